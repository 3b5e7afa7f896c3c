// Key parameters (CryptoAPI), key properties (CNG) and the public-key blobs of TNRProviderKey.
#include "TNRProviderKey.h"

#include <bcrypt.h>
#include <ncrypt.h>

#include <cstring>
#include <cwchar>

#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TNRPublicKeyBlob.h"
#include "TPlatTrace.h"

// Each return through NR_RET hands its status to TRACE_RET_STATUS and returns what that yields,
// cast back to int.
#define NR_RET(code) ((int)TRACE_RET_STATUS((long)(code)))

namespace {

const DWORD RSA1_MAGIC = 0x31415352; // "RSA1"
// The 8-byte PUBLICKEYSTRUC (type, version, reserved word, ALG_ID) plus the 12-byte RSAPUBKEY
// (magic, bit length, exponent).
const DWORD SIZE_HEADER = 20;        // PUBLICKEYSTRUC and RSAPUBKEY of a PUBLICKEYBLOB
const wchar_t RSA_NAME[] = L"RSA";
// The encipherment bits of the certificate's key usage (TCertificate::KeyUsage, its first byte).
const int KEY_USAGE_KEY_ENCIPHERMENT = 0x20;
// Tested against KeyUsage in GetKeyProperty. A key usage with neither bit set gives a key that can
// only sign, unless KeyUsage is 0.
const int KEY_USAGE_DATA_ENCIPHERMENT = 0x10;

// Writes the DWORD little-endian whatever the host order is, so 0x31415352 becomes 52 53 41 31. A
// failed append is caught by the callers, which check the blob's final length.
void PutDword(TArvoMemory *blob, DWORD value)
{
    const unsigned char bytes[4] = {(unsigned char)(value & 0xFF), (unsigned char)((value >> 8) & 0xFF),
                                    (unsigned char)((value >> 16) & 0xFF), (unsigned char)(value >> 24)};
    blob->Add(bytes, sizeof bytes);
}

} // namespace

// Follows the CryptoAPI sizing rule. A null paramValue asks only for the size, and a buffer that
// is too small gets ERROR_MORE_DATA with the needed size in *paramSize.
int TNRProviderKey::GetParam(DWORD paramGetType, BYTE *paramValue, DWORD *paramSize, DWORD dwFlags)
{
    TRACE_0("paramGetType=[%X] paramValue=[%p] paramSize=[%p] dwFlags=[%X]", (unsigned int)paramGetType,
            (void *)paramValue, (void *)paramSize, (unsigned int)dwFlags);
    if (!paramSize) {
        LOG_ERRO("Parametro invalido, paramSize=[%p]\n", (void *)paramSize);
        return NR_RET(NTE_BAD_HASH);
    }
    // Most values are a DWORD held in dwordValue. KP_CERTIFICATE instead points value at the
    // certificate's DER bytes.
    DWORD dwordValue = 0;
    const void *value = &dwordValue;
    DWORD sizeValue = sizeof dwordValue;
    switch (paramGetType) {
    case KP_PERMISSIONS:
        dwordValue = CRYPT_ENCRYPT | CRYPT_DECRYPT | CRYPT_EXPORT_KEY | CRYPT_IMPORT_KEY;
        LOG_INFO("Reading KP_PERMISSIONS=[%d]\n", (int)dwordValue);
        break;
    case KP_ALGID:
        dwordValue = AlgId;
        LOG_INFO("Reading KP_ALGID=[%X]\n", (unsigned int)dwordValue);
        break;
    case KP_BLOCKLEN:
    case KP_KEYLEN:
    case KP_CERTIFICATE:
        if (!CertificateKey) {
            LOG_ERRO("KeyType=[%d] não foi implementada\n", KeyType);
            return NR_RET(NTE_BAD_KEY);
        }
        if (paramGetType == KP_CERTIFICATE) {
            value = CertificateKey->CertDER.FileData;
            sizeValue = CertificateKey->CertDER.LenFileData;
        } else {
            // KP_BLOCKLEN and KP_KEYLEN both give the key length in bits, so a 256-byte key gives
            // 2048.
            dwordValue = (DWORD)CertificateKey->KeyLenght * 8;
            LOG_INFO("Reading KP_KEYLEN=[%d]\n", (int)dwordValue);
        }
        break;
    default:
        LOG_ERRO("paramGetType=[%X] não foi implementado '%s'\n", (unsigned int)paramGetType, "TNRProviderKey::GetParam");
        return NR_RET(NTE_BAD_TYPE);
    }
    // The needed size is written back even on this failure, so the caller can allocate and call
    // again.
    if (paramValue && *paramSize < sizeValue) {
        LOG_ERRO("Tamanho do parametro é maior do que o alocado, paramSize=[%d], SizeBuffReturn=[%d]\n",
                 (int)*paramSize, (int)sizeValue);
        *paramSize = sizeValue;
        return NR_RET(ERROR_MORE_DATA);
    }
    if (paramValue)
        memcpy(paramValue, value, sizeValue);
    *paramSize = sizeValue;
    return NR_RET(0);
}

// Only KP_PADDING changes the key. KP_MODE is always refused, and every other type is unsupported.
int TNRProviderKey::SetParam(DWORD paramSetType, const BYTE *paramValue, DWORD dwFlags)
{
    TRACE_0("paramSetType=[%X] paramValue=[%p] dwFlags=[%X]", (unsigned int)paramSetType, (const void *)paramValue,
            (unsigned int)dwFlags);
    if (!paramValue) {
        LOG_ERRO("Parametro HASH é nulo\n");
        return NR_RET(NTE_BAD_HASH);
    }
    if (paramSetType == KP_PADDING) {
        DWORD dwordTmp = 0;
        // The first four bytes are read with memcpy, so the caller's pointer need not be aligned.
        memcpy(&dwordTmp, paramValue, sizeof dwordTmp);
        // Only these three kinds can be set here. PKCS#1 and the other kinds are set elsewhere or
        // not at all.
        switch (dwordTmp) {
        case PKCS5_PADDING:
            KeyPadding = TKP_PAD_PKCS5;
            LOG_INFO("Setting ParamKeyPadding P_MODE=[PKCS5_PADDING][TKP_PAD_PKCS5]\n");
            return NR_RET(0);
        case RANDOM_PADDING:
            KeyPadding = TKP_PAD_RANDOM;
            LOG_INFO("Setting ParamKeyPadding=[RANDOM_PADDING][TKP_PAD_RANDOM]\n");
            return NR_RET(0);
        case ZERO_PADDING:
            KeyPadding = TKP_PAD_ZERO;
            LOG_INFO("Setting ParamKeyPadding=[ZERO_PADDING][TKP_PAD_ZERO]\n");
            return NR_RET(0);
        default:
            LOG_ERRO("Erro setting ParamKeyPadding dwordTmp=[%d] não é suportado\n", (int)dwordTmp);
            return NR_RET(NTE_BAD_FLAGS);
        }
    }
    // Certificate keys get NTE_BAD_TYPE, and other key types get NTE_SYS_ERR, so no KP_MODE value
    // is ever taken.
    if (paramSetType == KP_MODE) {
        if (KeyType == NRK_TCertificate) {
            LOG_ERRO("Não é possivel setar o KP_MODE quando o tipo da chave é NRK_TCertificate\n");
            return NR_RET(NTE_BAD_TYPE);
        }
        LOG_ERRO("KeyType=[%d] não foi implementada\n", KeyType);
        return NR_RET(NTE_SYS_ERR);
    }
    LOG_ERRO("paramSetType=[%X] não foi implementado.\n", (unsigned int)paramSetType);
    return NR_RET(NTE_BAD_TYPE);
}

// Follows the CNG property rule. A null output buffer asks only for the size, and a short buffer
// gets NTE_BUFFER_TOO_SMALL with the needed size.
int TNRProviderKey::GetKeyProperty(const wchar_t *nameProperty, BYTE *paramValueGet, DWORD lenMaxParamValueGet,
                                   DWORD *lenParamValueGet, DWORD dwFlags)
{
    TRACE_0("nameProperty=[%ls] paramValueGet=[%p] lenMaxParamValueGet=[%d] lenParamValueGet=[%p] dwFlags=[%X]",
            nameProperty ? nameProperty : L"", (void *)paramValueGet, (int)lenMaxParamValueGet,
            (void *)lenParamValueGet, (unsigned int)dwFlags);
    if (!nameProperty || !lenParamValueGet) {
        LOG_ERRO("Parametro invalido, nameProperty=[%p] lenParamValueGet=[%p]\n", (const void *)nameProperty,
                 (void *)lenParamValueGet);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    DWORD dwordValue = 0;
    const void *value = &dwordValue;
    DWORD sizeValue = sizeof dwordValue;
    TArvoMemory text; // a text value: UTF-16 with its terminator
    // Without a certificate keyBits is 0, and the length properties below then give a null value
    // that is refused.
    const DWORD keyBits = CertificateKey ? (DWORD)CertificateKey->KeyLenght * 8 : 0;
    // Minimum, maximum, increment and default: this key has one length.
    const NCRYPT_SUPPORTED_LENGTHS lengths = {keyBits, keyBits, 0, keyBits};
    if (wcscmp(nameProperty, NCRYPT_ALGORITHM_GROUP_PROPERTY) == 0) {
        if (KeyType != NRK_TCertificate) {
            LOG_ERRO("Não foi implementado NCRYPT_ALGORITHM_GROUP_PROPERTY para KeyType=[%d]\n", KeyType);
            return NR_RET(NTE_INVALID_PARAMETER);
        }
        value = RSA_NAME;
        // sizeof RSA_NAME includes the terminator, so four wide characters are returned.
        sizeValue = sizeof RSA_NAME;
    } else if (wcscmp(nameProperty, NCRYPT_NAME_PROPERTY) == 0 || wcscmp(nameProperty, NCRYPT_UNIQUE_NAME_PROPERTY) == 0) {
        // The container name: the serial number the key is opened by, upper-case.
        if (CertificateKey)
            text.AddStringToWide(CertificateKey->SerialNumber.Text(), -1);
        // Without a certificate text stays empty, and the size-0 check below refuses the property.
        value = text.FileData;
        sizeValue = text.LenFileData;
    } else if (wcscmp(nameProperty, NCRYPT_KEY_USAGE_PROPERTY) == 0) {
        // Signing always; decryption when the certificate allows enciphering (or says nothing).
        const int usage = CertificateKey ? CertificateKey->KeyUsage : 0;
        dwordValue = NCRYPT_ALLOW_SIGNING_FLAG;
        // With KeyUsage 0x80, 0x80 & 0x30 is 0, so only signing is given. With 0xA0 the 0x20 bit
        // also allows decryption.
        if (usage == 0 || (usage & (KEY_USAGE_KEY_ENCIPHERMENT | KEY_USAGE_DATA_ENCIPHERMENT)))
            dwordValue |= NCRYPT_ALLOW_DECRYPT_FLAG;
    } else if (wcscmp(nameProperty, NCRYPT_ALGORITHM_PROPERTY) == 0) {
        value = RSA_NAME;
        sizeValue = sizeof RSA_NAME;
    } else if (wcscmp(nameProperty, NCRYPT_EXPORT_POLICY_PROPERTY) == 0) {
        // No export flag is set, so the key reports that it cannot be exported.
        dwordValue = 0;
    } else if (wcscmp(nameProperty, NCRYPT_LENGTH_PROPERTY) == 0) {
        dwordValue = keyBits;
        // A zero length becomes a null value, so the property is refused instead of returned as 0.
        value = keyBits ? value : nullptr;
    } else if (wcscmp(nameProperty, NCRYPT_LENGTHS_PROPERTY) == 0) {
        value = keyBits ? &lengths : nullptr;
        sizeValue = sizeof lengths;
    } else if (wcscmp(nameProperty, NCRYPT_BLOCK_LENGTH_PROPERTY) == 0) {
        dwordValue = keyBits / 8;
        value = keyBits ? value : nullptr;
    } else if (wcscmp(nameProperty, NCRYPT_KEY_TYPE_PROPERTY) == 0) {
        dwordValue = 0; // a key of the user, not of the machine
    } else if (wcscmp(nameProperty, NCRYPT_PROVIDER_HANDLE_PROPERTY) == 0 && ProvHandle != 0) {
        value = &ProvHandle;
        sizeValue = sizeof ProvHandle;
    } else {
        LOG_ERRO("Parametro nameProperty=[%ls] na função GetKeyProperty não foi implementada\n", nameProperty);
        return NR_RET(NTE_NOT_SUPPORTED);
    }
    // This catches the empty name and the zero key lengths set above.
    if (!value || sizeValue == 0) {
        LOG_ERRO("Não foi definido o valor da propriedade para paramResult\n");
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    if (paramValueGet) {
        if (lenMaxParamValueGet < sizeValue) {
            LOG_ERRO("Buffer alocado par retorno é inferior ao esperdo, lenMaxParamValueGet=[%d] lenParamResult=[%d]",
                     (int)lenMaxParamValueGet, (int)sizeValue);
            *lenParamValueGet = sizeValue;
            return NR_RET(NTE_BUFFER_TOO_SMALL);
        }
        // The whole caller buffer is zeroed first, so any bytes after the value are 0.
        memset(paramValueGet, 0, lenMaxParamValueGet);
        memcpy(paramValueGet, value, sizeValue);
    }
    *lenParamValueGet = sizeValue;
    LOG_INFO("Retorando o tamanho do parametro, lenParamValueGet=[%d]\n", (int)sizeValue);
    return NR_RET(0);
}

// Takes only NCRYPT_WINDOW_HANDLE_PROPERTY and stores the handle as the parent window for prompts.
int TNRProviderKey::SetKeyProperty(const wchar_t *nameProperty, const BYTE *paramValueSet, DWORD lenParamValueSet,
                                   DWORD dwFlags)
{
    TRACE_0("nameProperty=[%ls] paramValueSet=[%p] lenParamValueSet=[%d] dwFlags=[%X]",
            nameProperty ? nameProperty : L"", (const void *)paramValueSet, (int)lenParamValueSet,
            (unsigned int)dwFlags);
    if (!nameProperty) {
        LOG_ERRO("Parametro invalido, nameProperty=[%p]\n", (const void *)nameProperty);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    if (wcscmp(nameProperty, NCRYPT_WINDOW_HANDLE_PROPERTY) != 0) {
        LOG_ERRO("Parametro nameProperty=[%ls] na função SetKeyProperty não foi implementada\n", nameProperty);
        return NR_RET(NTE_NOT_SUPPORTED);
    }
    // A window handle, as wide as a pointer of this process.
    HWND window = nullptr;
    // The value must be exactly pointer-sized: 8 bytes in a 64-bit process and 4 in a 32-bit one.
    if (!paramValueSet || lenParamValueSet != sizeof window) {
        LOG_ERRO("NCRYPT_WINDOW_HANDLE_PROPERTY: Tamanho lenParamValueSet diferente do esperado.\n");
        return NR_RET(NTE_FAIL);
    }
    memcpy(&window, paramValueSet, sizeof window);
    if (!ParentWin.ParentSetWND(window)) {
        LOG_ERRO("NCRYPT_WINDOW_HANDLE_PROPERTY: Falha ao salvar SetWND\n");
        return NR_RET(NTE_FAIL);
    }
    return NR_RET(0);
}

// Builds a CNG RSA public blob: six little-endian DWORDs (magic, bit length, exponent size,
// modulus size and two zero prime sizes), then the exponent and the modulus in their stored byte
// order.
int TNRProviderKey::BuildRSAPublicBlob(TArvoMemory *blob)
{
    TRACE_0("blob=[%p]", (void *)blob);
    if (!blob || !CertificateKey || CertificateKey->KeyModulus.LenFileData == 0)
        return NR_RET(NTE_BAD_KEY);
    const TArvoMemory &exponent = CertificateKey->KeyExponentPub;
    const TArvoMemory &modulus = CertificateKey->KeyModulus;
    blob->Clear();
    PutDword(blob, BCRYPT_RSAPUBLIC_MAGIC);
    PutDword(blob, (DWORD)CertificateKey->KeyLenght * 8);
    PutDword(blob, exponent.LenFileData);
    PutDword(blob, modulus.LenFileData);
    // A public blob carries no primes, so both prime sizes are zero.
    PutDword(blob, 0);
    PutDword(blob, 0);
    blob->AddMemory(&exponent);
    blob->AddMemory(&modulus);
    // The 24-byte header is six DWORDs. With a 3-byte exponent and a 256-byte modulus the blob
    // must be 283 bytes, and any failed append makes it shorter.
    if (blob->LenFileData != 24 + exponent.LenFileData + modulus.LenFileData) {
        blob->Clear();
        return NR_RET(NTE_NO_MEMORY);
    }
    return NR_RET(0);
}

// Builds a CryptoAPI PUBLICKEYBLOB: the 20-byte header, then the modulus in the little-endian
// order that this format stores.
int TNRProviderKey::BuildPublicKeyBlob(TArvoMemory *blob)
{
    TRACE_0("blob=[%p]", (void *)blob);
    // The header's bit length and the final size check both assume the modulus is exactly
    // KeyLenght bytes.
    if (!blob || !CertificateKey || CertificateKey->KeyModulus.LenFileData != CertificateKey->KeyLenght ||
        CertificateKey->KeyLenght == 0)
        return NR_RET(NTE_BAD_KEY);
    // The public exponent as one little-endian DWORD: at most four significant bytes.
    const TArvoMemory &exponent = CertificateKey->KeyExponentPub;
    DWORD pubexp = 0;
    for (unsigned int i = 0; i < exponent.LenFileData; i++) {
        // The test runs before each shift, so a fifth significant byte is refused rather than
        // shifted out. Leading zero bytes keep pubexp at 0 and are accepted. For example, 01 00 01
        // gives 0x00010001 = 65537.
        if (pubexp > 0x00FFFFFF) {
            LOG_ERRO("KeyExponentPub com mais de 4 bytes, LenFileData=[%d]\n", (int)exponent.LenFileData);
            return NR_RET(NTE_BAD_KEY);
        }
        pubexp = (pubexp << 8) | exponent.FileData[i];
    }
    blob->Clear();
    blob->AddByte(PUBLICKEYBLOB);
    blob->AddByte(CUR_BLOB_VERSION);
    blob->AddZeros(2);
    PutDword(blob, CALG_RSA_KEYX);
    PutDword(blob, RSA1_MAGIC);
    PutDword(blob, (DWORD)CertificateKey->KeyLenght * 8);
    PutDword(blob, pubexp);
    blob->AddInvert(CertificateKey->KeyModulus.FileData, CertificateKey->KeyModulus.LenFileData);
    // With a 256-byte key the blob must be 276 bytes. A shorter blob means an append failed.
    if (blob->LenFileData != SIZE_HEADER + CertificateKey->KeyLenght) {
        blob->Clear();
        return NR_RET(NTE_NO_MEMORY);
    }
    return NR_RET(0);
}

// Exports the CNG RSA public blob. Both accepted blob names give the same bytes, and the sizing
// follows CNG (NTE_BUFFER_TOO_SMALL).
int TNRProviderKey::ExportKey(const wchar_t *pszBlobType, const void *pParameterList, BYTE *pbOutput,
                              DWORD pdwDataLenMax, DWORD *pdwDataLen, DWORD dwFlags)
{
    TRACE_0("pszBlobType=[%ls] pParameterList=[%p] pbOutput=[%p] pdwDataLenMax=[%d] pdwDataLen=[%p] dwFlags=[%X]",
            pszBlobType ? pszBlobType : L"", pParameterList, (void *)pbOutput, (int)pdwDataLenMax, (void *)pdwDataLen,
            (unsigned int)dwFlags);
    if (!pszBlobType || !pdwDataLen) {
        LOG_ERRO("Parametro invalido, pszBlobType=[%p] pdwDataLen=[%p]\n", (const void *)pszBlobType,
                 (void *)pdwDataLen);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // The generic public blob of an RSA key is the RSA one.
    if (wcscmp(pszBlobType, BCRYPT_RSAPUBLIC_BLOB) != 0 && wcscmp(pszBlobType, BCRYPT_PUBLIC_KEY_BLOB) != 0) {
        LOG_ERRO("Parametro pszBlobType=[%ls] na função ExportKey não foi implementada\n", pszBlobType);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // The blob is rebuilt on every call, including a size query with a null pbOutput.
    TArvoMemory blob;
    int result = BuildRSAPublicBlob(&blob);
    if (result != 0)
        return NR_RET(result);
    if (pbOutput && pdwDataLenMax < blob.LenFileData) {
        LOG_ERRO("Tamanho do parametro é maior do que o alocado, pdwDataLen=[%d], LenFileData=[%d]\n",
                 (int)pdwDataLenMax, (int)blob.LenFileData);
        *pdwDataLen = blob.LenFileData;
        return NR_RET(NTE_BUFFER_TOO_SMALL);
    }
    if (pbOutput)
        memcpy(pbOutput, blob.FileData, blob.LenFileData);
    *pdwDataLen = blob.LenFileData;
    LOG_INFO("Retornando pdwDataLen=[%d]\n", (int)*pdwDataLen);
    return NR_RET(0);
}

// Exports the CryptoAPI PUBLICKEYBLOB only. Private, session and symmetric blob types get
// NTE_NOT_SUPPORTED, and the sizing follows CryptoAPI (ERROR_MORE_DATA).
int TNRProviderKey::ExportKeyBlob(DWORD dwBlobType, BYTE *pbData, DWORD *pdwDataLen)
{
    TRACE_0("dwBlobType=[%X] pbData=[%p] pdwDataLen=[%p]", (unsigned int)dwBlobType, (void *)pbData,
            (void *)pdwDataLen);
    if (!pdwDataLen) {
        LOG_ERRO("Parametro invalido, pdwDataLen=[%p]\n", (void *)pdwDataLen);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    switch (dwBlobType) {
    case PUBLICKEYBLOB:
        break;
    case SIMPLEBLOB:
    case PRIVATEKEYBLOB:
    case PLAINTEXTKEYBLOB:
    case SYMMETRICWRAPKEYBLOB:
        return NR_RET(NTE_NOT_SUPPORTED);
    default:
        LOG_ERRO("Parametro dwBlobType=[%X] não implemetnado\n", (unsigned int)dwBlobType);
        return NR_RET(NTE_NOT_SUPPORTED);
    }
    TArvoMemory blob;
    int result = BuildPublicKeyBlob(&blob);
    if (result != 0)
        return NR_RET(result);
    // The needed size is written back on this failure so that the caller can retry with a larger
    // buffer.
    if (pbData && *pdwDataLen < blob.LenFileData) {
        LOG_ERRO("Tamanho do parametro é maior do que o alocado, pdwDataLen=[%d], LenFileData=[%d]\n",
                 (int)*pdwDataLen, (int)blob.LenFileData);
        *pdwDataLen = blob.LenFileData;
        return NR_RET(ERROR_MORE_DATA);
    }
    if (pbData)
        memcpy(pbData, blob.FileData, blob.LenFileData);
    *pdwDataLen = blob.LenFileData;
    LOG_INFO("Retornando pdwDataLen=[%d]\n", (int)*pdwDataLen);
    return NR_RET(0);
}

int TNRProviderKey::ReadPublicKeyBlob(const BYTE *pbData, DWORD dwDataLen, TArvoMemory *KeyModulus,
                                      unsigned int *KeyExponent, unsigned int *KeyModuleCRC32)
{
    TRACE_0("pbData=[%p] dwDataLen=[%d] KeyModulus=[%p] KeyExponent=[%p] KeyModuleCRC32=[%p]", (const void *)pbData,
            (int)dwDataLen, (void *)KeyModulus, (void *)KeyExponent, (void *)KeyModuleCRC32);
    // Turns each TNRPublicKeyBlob::Read status into an NTE code. A short blob, a bad length and
    // any status not listed all become NTE_BAD_DATA.
    switch (TNRPublicKeyBlob::Read(pbData, dwDataLen, KeyModulus, KeyExponent, KeyModuleCRC32)) {
    case TNRPublicKeyBlob::BLOB_OK:
        return NR_RET(0);
    case TNRPublicKeyBlob::BLOB_BAD_PARAMETER:
        return NR_RET(NTE_INVALID_PARAMETER);
    case TNRPublicKeyBlob::BLOB_BAD_TYPE:
        return NR_RET(NTE_BAD_TYPE);
    case TNRPublicKeyBlob::BLOB_BAD_VERSION:
        return NR_RET(NTE_BAD_VER);
    case TNRPublicKeyBlob::BLOB_BAD_ALGID:
        return NR_RET(NTE_BAD_ALGID);
    case TNRPublicKeyBlob::BLOB_NO_MEMORY:
        return NR_RET(NTE_NO_MEMORY);
    case TNRPublicKeyBlob::BLOB_SHORT:
    case TNRPublicKeyBlob::BLOB_BAD_LENGTH:
    default:
        return NR_RET(NTE_BAD_DATA);
    }
}

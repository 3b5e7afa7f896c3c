// The implemented functions of the key storage provider's table: each checks its arguments and
// handles, calls the provider core and returns the core's code, inside the frame of kspCall.
#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "AppEdition.h"
#include "KSPCall.h"
#include "THashPaddingOIDInfo.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TNRProviderKey.h"
#include "TPlatTrace.h"

// Our padding descriptions are the toolchain's where it has them.
static_assert(sizeof(TKSPPaddingPKCS1) == sizeof(BCRYPT_PKCS1_PADDING_INFO), "PKCS#1 padding description");
// The padding casts below read the caller's structures through these types, so each size, and the
// offset of the last field, must match the SDK's layout; any mismatch stops the build.
static_assert(sizeof(TKSPPaddingPSS) == sizeof(BCRYPT_PSS_PADDING_INFO) &&
                  offsetof(TKSPPaddingPSS, cbSalt) == offsetof(BCRYPT_PSS_PADDING_INFO, cbSalt),
              "PSS padding description");
// OAEP is checked as well, although the only use of its structure in this file is a null test in
// callExt_Encrypt.
static_assert(sizeof(TKSPPaddingOAEP) == sizeof(BCRYPT_OAEP_PADDING_INFO) &&
                  offsetof(TKSPPaddingOAEP, cbLabel) == offsetof(BCRYPT_OAEP_PADDING_INFO, cbLabel),
              "OAEP padding description");
// Parameter lists reach ExportKey as TKSPBufferDesc, so both the descriptor and each buffer must
// have the SDK's size.
static_assert(sizeof(TKSPBufferDesc) == sizeof(NCryptBufferDesc) && sizeof(TKSPBuffer) == sizeof(NCryptBuffer),
              "parameter buffers");

namespace {

// Provider names are compared as UTF-16 text: each byte of the edition's name becomes one unit.
enum { KSP_NAME_UNITS = 260 };

// Widens one byte to one unit with no code-page conversion: byte 0xE9 becomes unit 0x00E9. It
// copies at most 259 characters and always terminates the text; a null name gives an empty one.
struct WideName {
    wchar_t text[KSP_NAME_UNITS];
    explicit WideName(const char *name)
    {
        size_t i = 0;
        for (; name && name[i] && i + 1 < KSP_NAME_UNITS; i++)
            text[i] = (wchar_t)(unsigned char)name[i];
        text[i] = 0;
    }
};

// Key names are serial numbers: the low byte of each unit.
std::string Narrow(const wchar_t *text)
{
    // The reverse of WideName, and exact only for units up to 0xFF: a unit of 0x0141 keeps just
    // its low byte and becomes 0x41.
    std::string narrow;
    for (; *text; text++)
        narrow += (char)(*text & 0xFF);
    return narrow;
}

int InvalidParameter()
{
    return (int)NTE_INVALID_PARAMETER;
}

// The flags each function knows, as the CNG documents them; any other bit is refused.
const DWORD SECURITY_INFO_FLAGS = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                  DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION;
const DWORD FLAGS_OPEN_PROVIDER = NCRYPT_SILENT_FLAG;
const DWORD FLAGS_OPEN_KEY = NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG;
// Reading a property accepts the security-information bits together with the persist-only and
// silent bits.
const DWORD FLAGS_GET_PROPERTY = NCRYPT_PERSIST_ONLY_FLAG | NCRYPT_SILENT_FLAG | SECURITY_INFO_FLAGS;
// Setting a property also accepts NCRYPT_PERSIST_FLAG, which a read refuses.
const DWORD FLAGS_SET_PROPERTY = NCRYPT_PERSIST_FLAG | NCRYPT_PERSIST_ONLY_FLAG | NCRYPT_SILENT_FLAG |
                                 SECURITY_INFO_FLAGS;
const DWORD FLAGS_EXPORT = NCRYPT_SILENT_FLAG;
// Each encryption padding bit is known here, but the switch in callExt_Encrypt accepts at most one
// of them in a single call.
const DWORD FLAGS_ENCRYPT = NCRYPT_NO_PADDING_FLAG | NCRYPT_PAD_PKCS1_FLAG | NCRYPT_PAD_OAEP_FLAG | NCRYPT_SILENT_FLAG;
// Signatures use the BCRYPT padding bits; ReadSignaturePadding then allows at most one of them.
const DWORD FLAGS_SIGNATURE = BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS | NCRYPT_SILENT_FLAG;

int CheckFlags(DWORD dwFlags, DWORD known)
{
    // Example: known = NCRYPT_SILENT_FLAG and dwFlags = NCRYPT_SILENT_FLAG |
    // NCRYPT_MACHINE_KEY_FLAG give NTE_BAD_FLAGS, and the log names only the machine-key bit.
    if (dwFlags & ~known) {
        LOG_ERRO("Parametro invalido dwFlags=[%X], flags desconhecidas=[%X]\n", (unsigned int)dwFlags,
                 (unsigned int)(dwFlags & ~known));
        return (int)NTE_BAD_FLAGS;
    }
    return 0;
}

// The padding of a signature (SignHash, VerifySignature), chosen by dwFlags without
// NCRYPT_SILENT_FLAG: the row of the hash algorithm, the padding kind and the PSS salt length.
struct SignaturePadding {
    // These defaults fit the flag-less case, PKCS#1 with no salt; row stays null until the lookup
    // fills it.
    const THashPaddingOIDInfo *row = nullptr;
    int kind = TKP_PAD_PKCS1;
    DWORD saltLen = 0;
};

int ReadSignaturePadding(const void *pPaddingInfo, DWORD dwFlags, SignaturePadding *padding)
{
    // Only the silent bit is masked off, so PKCS#1 and PSS bits set together reach the default
    // case and are refused.
    switch (dwFlags & ~(DWORD)NCRYPT_SILENT_FLAG) {
    case 0:
        LOG_INFO("Setting: ParamKeyPadding=[0][TKP_PAD_PKCS1]\n");
        // With no padding bit, pPaddingInfo is ignored, even when it is null, and the lookup is
        // made with THT_NONE in place of an algorithm name.
        return TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&padding->row, THT_NONE);
    case BCRYPT_PAD_PKCS1:
        // PKCS#1 requires the structure to be present, and its pszAlgId goes to the lookup as
        // given.
        if (!pPaddingInfo) {
            LOG_ERRO("Parametroi invalido para BCRYPT_PAD_PKCS1, pPaddingInfo=[%p]\n", pPaddingInfo);
            return InvalidParameter();
        }
        LOG_INFO("Setting: ParamKeyPadding=[BCRYPT_PAD_PKCS1][TKP_PAD_PKCS1]\n");
        return TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(
            &padding->row, static_cast<const TKSPPaddingPKCS1 *>(pPaddingInfo)->pszAlgId);
    case BCRYPT_PAD_PSS: {
        const TKSPPaddingPSS *pss = static_cast<const TKSPPaddingPSS *>(pPaddingInfo);
        // PSS requires both the structure and its algorithm name.
        if (!pss || !pss->pszAlgId) {
            LOG_ERRO("Parametroi invalido para BCRYPT_PAD_PSS, pPaddingInfo=[%p]\n", pPaddingInfo);
            return InvalidParameter();
        }
        // kind and saltLen are written before the lookup, so after a failed lookup they can still
        // hold PSS values; every caller stops on the error code.
        padding->kind = TKP_PAD_PSS;
        padding->saltLen = pss->cbSalt;
        LOG_INFO("Setting: ParamKeyPadding=[BCRYPT_PAD_PSS][TKP_PAD_PSS] cbSalt=[%u]\n", (unsigned int)pss->cbSalt);
        return TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&padding->row, pss->pszAlgId);
    }
    default:
        LOG_ERRO("Parametro invalido dwFlags=[%X]\n", (unsigned int)dwFlags);
        return InvalidParameter();
    }
}

// The checks a signature and its check share, in this order: the handles, the flags and the
// padding description.
int SignatureArguments(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, const void *pPaddingInfo, DWORD dwFlags,
                       TNRProvider **session, TNRProviderKey **key, SignaturePadding *padding)
{
    // One failure per call, in a fixed order: a bad handle is reported before bad flags, and bad
    // flags before a bad padding description.
    int result = kspKey(hProvider, hKey, session, key);
    if (result == 0)
        result = CheckFlags(dwFlags, FLAGS_SIGNATURE);
    if (result == 0)
        result = ReadSignaturePadding(pPaddingInfo, dwFlags, padding);
    return result;
}

// A result of `length` bytes that is only made after the user's authorization: a null output
// asks for the length, a shorter one is refused with the length. 0 when the call goes on.
int AnswerLengthFirst(DWORD length, const BYTE *pbOutput, DWORD cbOutput, DWORD *pcbResult, int *done)
{
    *done = 1;
    *pcbResult = length;
    // Size query: *pcbResult already holds the length and done stays 1, so the caller returns
    // success without asking the user anything.
    if (!pbOutput) {
        LOG_INFO("Retornando apenas o tamanho pcbResult=[%u]\n", (unsigned int)length);
        return 0;
    }
    // Also final. A 256-byte result with cbOutput 128 returns NTE_BUFFER_TOO_SMALL with *pcbResult
    // set to 256.
    if (cbOutput < length) {
        LOG_ERRO("Tamanho do buffer a ser retornado é menor do que o necessario, cbOutput=[%u] pcbResult=[%u]\n",
                 (unsigned int)cbOutput, (unsigned int)length);
        return (int)NTE_BUFFER_TOO_SMALL;
    }
    *done = 0;
    // done is 0 only here: the output exists and is large enough, so the caller goes on to the
    // authorization.
    return 0;
}

// The private key applied to a block of the key's length, after the authorization (silent when
// the key was opened silent or the call is), handed out big-endian.
int ApplyPrivateKey(TNRProvider *provider, TNRProvider *session, TNRProviderKey *key, TArvoMemory *block,
                    DWORD dwFlags, BYTE *pbOutput, DWORD cbOutput, DWORD *pcbResult)
{
    // Authorization comes first, so a refusal returns before any padding setting on the key is
    // changed.
    int result = key->VerifyLogin(key->IsSilent, dwFlags);
    if (result != 0)
        return result;
    // Both settings are written to the key object itself and stay in place after this call.
    key->KeyPaddingPKCS1Type = TKS1_Type1_PrivateKey;
    key->KeyPadding = TKP_PAD_NONE; // the block is complete
    TArvoMemory output;
    result = key->EncryptDecrypt(block, &output, 1, 1);
    if (result == 0)
        result = provider->CopyDataResult(session, &output, pbOutput, pcbResult, cbOutput, (int)NTE_BUFFER_TOO_SMALL);
    return result;
}

} // namespace

// Opens a new provider session and returns its handle in *phProvider.
KSP_STATUS WINAPI callExt_OpenStorageProvider(KSP_PROV_HANDLE *phProvider, LPCWSTR pszProviderName, DWORD dwFlags)
{
    TRACE_0("phProvider=[%p] pszProviderName=[%ls] dwFlags=[%X]", (void *)phProvider,
            pszProviderName ? pszProviderName : L"", (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        // Checked before the name, so a null pointer gives NTE_INVALID_PARAMETER whatever name was
        // passed.
        if (!pszProviderName || !phProvider) {
            LOG_ERRO("Parametro invalido, pszProviderName=[%p] hProvSession=[%p]\n", (const void *)pszProviderName,
                     (void *)phProvider);
            return InvalidParameter();
        }
        // The host may open this provider under either the CryptoAPI name or the KSP name. wcscmp
        // makes the match exact and case-sensitive.
        WideName cspName(NR_CSP_NAME), kspName(NR_KSP_NAME);
        if (wcscmp(pszProviderName, cspName.text) != 0 && wcscmp(pszProviderName, kspName.text) != 0) {
            LOG_ERRO("Provider esperado não é valido, pszProviderName=[%ls] WNR_CSP_NAME=[%ls] WNR_KSP_NAME=[%ls]\n",
                     pszProviderName, cspName.text, kspName.text);
            return (int)NTE_BAD_PROVIDER;
        }
        // Flags are checked only after the name, so a wrong name with bad flags is answered
        // NTE_BAD_PROVIDER.
        int result = CheckFlags(dwFlags, FLAGS_OPEN_PROVIDER);
        if (result != 0)
            return result;
        TNRProvider *session = nullptr;
        // The global provider creates the session; kspNewSession then gives it its own handle, and
        // frees the session if no handle can be had.
        result = provider->OpenStorageProvider(&session);
        if (result == 0)
            result = kspNewSession(session, phProvider);
        return result;
    }));
}

KSP_STATUS WINAPI callExt_OpenKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE *phKey, LPCWSTR pszKeyName,
                                  DWORD dwLegacyKeySpec, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] phKey=[%p] pszKeyName=[%ls] dwLegacyKeySpec=[%X] dwFlags=[%X]", (void *)hProvider,
            (void *)phKey, pszKeyName ? pszKeyName : L"", (unsigned int)dwLegacyKeySpec, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        TNRProvider *session = nullptr;
        // Here the handle is checked before the arguments, unlike in OpenStorageProvider, so a bad
        // handle is reported ahead of a null key name.
        int result = kspSession(hProvider, &session);
        if (result != 0)
            return result;
        if (!pszKeyName || !phKey) {
            LOG_ERRO("Parametro invalido, pszKeyName=[%p] phKey=[%p]\n", (const void *)pszKeyName, (void *)phKey);
            return InvalidParameter();
        }
        result = CheckFlags(dwFlags, FLAGS_OPEN_KEY);
        if (result != 0)
            return result;
        TNRProviderKey *key = nullptr;
        // The key name reaches the core after Narrow, so only the low byte of each unit counts.
        result = provider->OpenKey(session, &key, Narrow(pszKeyName).c_str(), dwLegacyKeySpec, dwFlags, 0);
        if (result == 0) {
            // Silent from its opening on: no operation of this key shows a window.
            key->IsSilent = (dwFlags & NCRYPT_SILENT_FLAG) != 0;
            // The key records the provider handle it was opened under.
            key->ProvHandle = hProvider;
            *phKey = session->ListProvKey.Handle(key);
        }
        return result;
    }));
}

KSP_STATUS WINAPI callExt_GetProviderProperty(KSP_PROV_HANDLE hProvider, LPCWSTR pszProperty, PBYTE pbOutput,
                                              DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] pszProperty=[%ls] pbOutput=[%p] cbOutput=[%u] pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, pszProperty ? pszProperty : L"", (void *)pbOutput, (unsigned int)cbOutput,
            (void *)pcbResult, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        TNRProvider *session = nullptr;
        int result = kspSession(hProvider, &session);
        if (result != 0)
            return result;
        // pbOutput is not checked here; CopyDataResult receives it as given, together with
        // cbOutput.
        if (!pszProperty || !pcbResult) {
            LOG_ERRO("Parametro invalido, pszProperty=[%p] pcbResult=[%p]\n", (const void *)pszProperty,
                     (void *)pcbResult);
            return InvalidParameter();
        }
        result = CheckFlags(dwFlags, FLAGS_GET_PROPERTY);
        if (result != 0)
            return result;
        TArvoMemory value;
        if (wcscmp(pszProperty, NCRYPT_NAME_PROPERTY) == 0) {
            // The CryptoAPI provider's name, under which the user's certificates are bound.
            WideName name(NR_CSP_NAME);
            // The length counts the terminating zero: a 10-character name gives 11 units.
            value.AddWide(name.text, (unsigned int)wcslen(name.text) + 1);
        } else if (wcscmp(pszProperty, NCRYPT_IMPL_TYPE_PROPERTY) == 0) {
            // Both implementation bits are reported together in one DWORD.
            DWORD implType = NCRYPT_IMPL_HARDWARE_FLAG | NCRYPT_IMPL_SOFTWARE_FLAG;
            value.Add(&implType, sizeof implType);
        } else {
            LOG_ERRO("Parametro pszProperty=[%ls] não implementado\n", pszProperty);
            // Any other property name is refused as not supported.
            return (int)NTE_NOT_SUPPORTED;
        }
        return provider->CopyDataResult(session, &value, pbOutput, pcbResult, cbOutput, (int)NTE_BUFFER_TOO_SMALL);
    }));
}

KSP_STATUS WINAPI callExt_GetKeyProperty(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                         PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pszProperty=[%ls] pbOutput=[%p] cbOutput=[%u] pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, pszProperty ? pszProperty : L"", (void *)pbOutput,
            (unsigned int)cbOutput, (void *)pcbResult, (unsigned int)dwFlags);
    // The global provider is not used here; the key object answers the property itself.
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *) -> int {
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result != 0)
            return result;
        if (!pszProperty) {
            LOG_ERRO("Parametro invalido, pszProperty=[%p]\n", (const void *)pszProperty);
            return InvalidParameter();
        }
        result = CheckFlags(dwFlags, FLAGS_GET_PROPERTY);
        // Flags are checked after the handles and the name, so a bad handle or a null name is
        // reported first.
        return result != 0 ? result : key->GetKeyProperty(pszProperty, pbOutput, cbOutput, pcbResult, dwFlags);
    }));
}

KSP_STATUS WINAPI callExt_SetKeyProperty(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                         PBYTE pbInput, DWORD cbInput, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pszProperty=[%ls] pbInput=[%p] cbInput=[%u] dwFlags=[%X]", (void *)hProvider,
            (void *)hKey, pszProperty ? pszProperty : L"", (void *)pbInput, (unsigned int)cbInput,
            (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *) -> int {
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result != 0)
            return result;
        if (!pszProperty) {
            LOG_ERRO("Parametro invalido, pszProperty=[%p]\n", (const void *)pszProperty);
            return InvalidParameter();
        }
        result = CheckFlags(dwFlags, FLAGS_SET_PROPERTY);
        // pbInput and cbInput reach the key unchecked, so the key decides what a null or empty
        // value means.
        return result != 0 ? result : key->SetKeyProperty(pszProperty, pbInput, cbInput, dwFlags);
    }));
}

KSP_STATUS WINAPI callExt_FreeProvider(KSP_PROV_HANDLE hProvider)
{
    TRACE_0("hProvider=[%p]", (void *)hProvider);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        TNRProvider *session = nullptr;
        int result = kspSession(hProvider, &session);
        if (result != 0)
            return result;
        // The handle is deleted on the next line whatever this returns, so a failed free still
        // spends it.
        result = provider->FreeProvider(session, nullptr);
        session->ListProvSession.Delete(hProvider); // spent, also while other sessions stay open
        if (result == 0)
            LOG_INFO("hProvSession=[%p] destruido com sucesso, nrProvider=[%p]\n", (void *)session, (void *)provider);
        return result;
    }));
}

KSP_STATUS WINAPI callExt_FreeKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey)
{
    TRACE_0("hProvider=[%p] hKey=[%p]", (void *)hProvider, (void *)hKey);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        // Only the key object checked from the handles is passed to the core.
        return result != 0 ? result : provider->FreeKey(session, key);
    }));
}

KSP_STATUS WINAPI callExt_Encrypt(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, PBYTE pbInput, DWORD cbInput,
                                  VOID *pPaddingInfo, PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                  DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pbInput=[%p] cbInput=[%u] pPaddingInfo=[%p] pbOutput=[%p] cbOutput=[%u] "
            "pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, (void *)pbInput, (unsigned int)cbInput, pPaddingInfo, (void *)pbOutput,
            (unsigned int)cbOutput, (void *)pcbResult, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        // Here the arguments are checked before the handles, unlike the property calls. Empty
        // input is refused, but a null pbOutput is allowed, since that asks for the size.
        if (!pbInput || !pcbResult || cbInput == 0) {
            LOG_ERRO("Parametro invalido, pbInput=[%p] cbInput=[%u] pcbResult=[%p]\n", (void *)pbInput,
                     (unsigned int)cbInput, (void *)pcbResult);
            return InvalidParameter();
        }
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result == 0)
            result = CheckFlags(dwFlags, FLAGS_ENCRYPT);
        if (result != 0)
            return result;

        int padding;
        // No padding bit means PKCS#1, the same as NCRYPT_PAD_PKCS1_FLAG; two padding bits
        // together fall to the default case and are refused.
        switch (dwFlags & ~(DWORD)NCRYPT_SILENT_FLAG) {
        case 0:
        case NCRYPT_PAD_PKCS1_FLAG:
            padding = TKP_PAD_PKCS1;
            LOG_INFO("Setting: ParamKeyPadding=[NCRYPT_PAD_PKCS1_FLAG][TKP_PAD_PKCS1]\n");
            break;
        case NCRYPT_NO_PADDING_FLAG:
            padding = TKP_PAD_NONE;
            LOG_INFO("Setting: ParamKeyPadding=[NCRYPT_NO_PADDING_FLAG][TKP_PAD_NONE]\n");
            break;
        case NCRYPT_PAD_OAEP_FLAG:
            if (!pPaddingInfo) {
                LOG_ERRO("Parametro invalido para NCRYPT_PAD_OAEP_FLAG, paddingOAEP=[%p]\n", pPaddingInfo);
                return InvalidParameter();
            }
            // Refused by the padding step: the service only applies the key.
            padding = TKP_PAD_OAEP;
            LOG_INFO("Setting: ParamKeyPadding=[NCRYPT_PAD_OAEP_FLAG][TKP_PAD_OAEP]\n");
            break;
        default:
            LOG_ERRO("Parametro invalido dwFlags=[%X]\n", (unsigned int)dwFlags);
            return InvalidParameter();
        }

        // The block is built and checked here, before anyone is asked for anything.
        key->KeyPaddingPKCS1Type = TKS1_Type1_PrivateKey;
        TDataEncryptDecrypt block;
        // Can fail only on allocation, which is answered as NTE_NO_MEMORY.
        if (!block.DataValue.Add(pbInput, cbInput))
            return (int)NTE_NO_MEMORY;
        // Builds block.DataValuePadded from DataValue with the chosen padding; the length of that
        // padded block is what a size query reports.
        result = key->EncryptDecryptPadding(&block, 1, padding);
        if (result != 0)
            return result;
        // The certificate's modulus, compared below byte by byte from the first byte, as a
        // big-endian number.
        const TArvoMemory &modulus = key->CertificateKey->KeyModulus;
        // Without padding, the input must be exactly the modulus length and smaller than the
        // modulus. For a 2048-bit key that means 256 bytes whose first differing byte is below the
        // modulus's; equal bytes, or any other length, give NTE_BAD_DATA.
        if (padding == TKP_PAD_NONE && (modulus.LenFileData != cbInput ||
                                        memcmp(pbInput, modulus.FileData, cbInput) >= 0)) {
            LOG_ERRO("Bloco não é menor que o modulo da chave, cbInput=[%u]\n", (unsigned int)cbInput);
            return (int)NTE_BAD_DATA;
        }
        int done = 0;
        // The size comes from the padded block, so even a size query goes through the padding and
        // modulus checks.
        result = AnswerLengthFirst(block.DataValuePadded.LenFileData, pbOutput, cbOutput, pcbResult, &done);
        if (done)
            return result;
        // The private key is applied to the padded block, never to the raw input.
        return ApplyPrivateKey(provider, session, key, &block.DataValuePadded, dwFlags, pbOutput, cbOutput,
                               pcbResult);
    }));
}

KSP_STATUS WINAPI callExt_ExportKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, KSP_KEY_HANDLE hExportKey,
                                    LPCWSTR pszBlobType, TKSPBufferDesc *pParameterList, PBYTE pbOutput,
                                    DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] hExportKey=[%p] pszBlobType=[%ls] pParameterList=[%p] pbOutput=[%p] "
            "cbOutput=[%u] pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, (void *)hExportKey, pszBlobType ? pszBlobType : L"",
            (void *)pParameterList, (void *)pbOutput, (unsigned int)cbOutput, (void *)pcbResult,
            (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *) -> int {
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result != 0)
            return result;
        if (!pszBlobType) {
            LOG_ERRO("Parametro invalido, pszBlobType=[%p]\n", (const void *)pszBlobType);
            return InvalidParameter();
        }
        result = CheckFlags(dwFlags, FLAGS_EXPORT);
        return result != 0 ? result
                           : key->ExportKey(pszBlobType, pParameterList, pbOutput, cbOutput, pcbResult, dwFlags);
    }));
}

KSP_STATUS WINAPI callExt_SignHash(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, VOID *pPaddingInfo,
                                   PBYTE pbHashValue, DWORD cbHashValue, PBYTE pbSignature, DWORD cbSignature,
                                   DWORD *pcbResult, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pPaddingInfo=[%p] pbHashValue=[%p] cbHashValue=[%u] pbSignature=[%p] "
            "cbSignature=[%u] pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, pPaddingInfo, (void *)pbHashValue, (unsigned int)cbHashValue,
            (void *)pbSignature, (unsigned int)cbSignature, (void *)pcbResult, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        // pbSignature may be null for a size query; only the hash, its length and the result
        // pointer are required.
        if (!pbHashValue || !pcbResult || cbHashValue == 0) {
            LOG_ERRO("Parametro invalido, pbHashValue=[%p] pcbResult=[%p] cbHashValue=[%u]\n", (void *)pbHashValue,
                     (void *)pcbResult, (unsigned int)cbHashValue);
            return InvalidParameter();
        }
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        SignaturePadding padding;
        int result = SignatureArguments(hProvider, hKey, pPaddingInfo, dwFlags, &session, &key, &padding);
        if (result != 0)
            return result;

        // The whole block is built and checked before anyone is asked for anything.
        TArvoMemory hash, block;
        if (!hash.Add(pbHashValue, cbHashValue))
            return (int)NTE_NO_MEMORY;
        // Builds the complete block to sign from the hash, the algorithm row, the padding kind and
        // the salt length; its length answers a size query.
        result = key->SignatureBlock(&hash, padding.row, padding.kind, padding.saltLen, &block);
        if (result != 0)
            return result;
        int done = 0;
        result = AnswerLengthFirst(block.LenFileData, pbSignature, cbSignature, pcbResult, &done);
        // Unlike in Encrypt, a final answer from AnswerLengthFirst still reaches the log line
        // below before returning.
        if (!done)
            result = ApplyPrivateKey(provider, session, key, &block, dwFlags, pbSignature, cbSignature, pcbResult);
        // *pcbResult is logged only on success or NTE_BUFFER_TOO_SMALL; any other error logs 0,
        // including a refused authorization after the length was already written.
        LOG_INFO("cbSignature=[%u] pcbResult=[%u]\n", (unsigned int)cbSignature,
                 result == 0 || result == (int)NTE_BUFFER_TOO_SMALL ? (unsigned int)*pcbResult : 0u);
        return result;
    }));
}

KSP_STATUS WINAPI callExt_VerifySignature(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, VOID *pPaddingInfo,
                                          PBYTE pbHashValue, DWORD cbHashValue, PBYTE pbSignature,
                                          DWORD cbSignature, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pPaddingInfo=[%p] pbHashValue=[%p] cbHashValue=[%u] pbSignature=[%p] "
            "cbSignature=[%u] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, pPaddingInfo, (void *)pbHashValue, (unsigned int)cbHashValue,
            (void *)pbSignature, (unsigned int)cbSignature, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *) -> int {
        // Both the hash and the signature must be present and non-empty; there is no output
        // buffer, so there is no size query.
        if (!pbHashValue || cbHashValue == 0 || !pbSignature || cbSignature == 0) {
            LOG_ERRO("Parametro invalido, pbHashValue=[%p] cbHashValue=[%u] pbSignature=[%p] cbSignature=[%u]\n",
                     (void *)pbHashValue, (unsigned int)cbHashValue, (void *)pbSignature, (unsigned int)cbSignature);
            return InvalidParameter();
        }
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        SignaturePadding padding;
        // The same checks in the same order as SignHash, so both calls accept the same flags and
        // padding descriptions.
        int result = SignatureArguments(hProvider, hKey, pPaddingInfo, dwFlags, &session, &key, &padding);
        if (result != 0)
            return result;
        // The certificate's public key, here: no authorization, no service.
        TArvoMemory hash, signature;
        if (!hash.Add(pbHashValue, cbHashValue) || !signature.Add(pbSignature, cbSignature))
            return (int)NTE_NO_MEMORY;
        // The key's answer is the call's status, and VerifyLogin is never called on this path,
        // whatever dwFlags holds.
        return key->VerifySignatureBlock(&hash, padding.row, padding.kind, padding.saltLen, &signature);
    }));
}

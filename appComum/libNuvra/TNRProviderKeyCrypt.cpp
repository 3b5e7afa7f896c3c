// Key cryptographic operations of TNRProviderKey: digest prefixes, block padding, the RSA
// operation (private key at the service, public key here) and signature checks.
#include "TNRProviderKey.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TNRTokenCache.h"
#include "TNuvra.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

// Each return through NR_RET hands its status to TRACE_RET_STATUS and returns what that yields,
// cast back to int, so each exit of a method is traced with its code.
#define NR_RET(code) ((int)TRACE_RET_STATUS((long)(code)))

namespace {
// OpenSSL's RSA_NO_PADDING: the public key is applied to the block as it is.
const int RSA_PADDING_NONE = 3;

// The service's status for an access token it does not take (revoked, or ended before its time).
const int STATUS_TOKEN_REFUSED = 401;

// Takes the data out of a PKCS#1 v1.5 block: 00, block type 1 (padding of FF bytes) or 2
// (padding of non-zero bytes), at least eight padding bytes, 00, the data. Any other block is
// refused whole: its data is never guessed at.
int RemovePaddingPKCS1(TArvoMemory *block)
{
    const unsigned char *b = block->FileData;
    const unsigned int len = block->LenFileData;
    const unsigned int MIN_PADDING = 8;
    // Eleven bytes is the shortest block that holds 00, the block type, eight padding bytes and
    // the 00 separator. Because the length test comes first, b[0] and b[1] are never read on a
    // shorter block.
    if (len < 3 + MIN_PADDING || b[0] != 0x00 || (b[1] != 0x01 && b[1] != 0x02)) {
        // The block type is printed only when at least two bytes exist, so a one-byte or empty
        // block never reads past its end.
        LOG_ERRO("Bloco PKCS#1 invalido, LenFileData=[%d] BlockType=[%02X]\n", (int)len, len >= 2 ? b[1] : 0);
        return NTE_BAD_DATA;
    }
    unsigned int end = 2;
    // For type 2 the scan passes any non-zero byte. For type 1 it passes only FF, so a stray byte
    // stops it on a non-zero value that the check below refuses. Example: 00 01 FF×8 00 D stops
    // with end = 10, which gives eight bytes of padding.
    while (end < len && b[end] != 0x00 && (b[1] == 0x02 || b[end] == 0xFF))
        end++;
    // end >= len means no separator was found, and end - 2 is the padding length. A 00 at b[5]
    // gives only three padding bytes and is refused.
    if (end >= len || b[end] != 0x00 || end - 2 < MIN_PADDING) {
        LOG_ERRO("Padding PKCS#1 invalido, BlockType=[%02X] LenPadding=[%d]\n", b[1], (int)(end - 2));
        return NTE_BAD_DATA;
    }
    LOG_INFO("Removendo Bytes count=[%d] LenFileData=[%d]\n", (int)end + 1, (int)len);
    // The 00, the block type, the padding and the separator (end + 1 bytes, 11 in the example
    // above) are deleted from the front of the buffer, so only the data stays in it. A failed
    // delete is reported as NTE_NO_MEMORY.
    return block->DeleteBytes(0, end + 1) ? 0 : NTE_NO_MEMORY;
}
} // namespace

// Scans HashPaddingOIDInfoTable in order and hands back the first row that matches, in one of
// three modes.
int TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, const wchar_t *searchName,
                                                        int searchHashAlgType, ALG_ID searchAlgId, int byAlgId)
{
    TRACE_0("row=[%p] searchName=[%ls] searchHashAlgType=[%d] searchAlgId=[%X] byAlgId=[%d]", (void *)row,
            searchName ? searchName : L"", searchHashAlgType, (unsigned int)searchAlgId, byAlgId);
    // On any failure *row is left as it was, so callers start it at nullptr and test the status,
    // not the pointer.
    if (!row)
        return NR_RET(NTE_INVALID_PARAMETER);
    for (int i = 0; i < HASH_PADDING_OID_COUNT; i++) {
        const THashPaddingOIDInfo *info = &HashPaddingOIDInfoTable[i];
        bool match;
        // The mode is chosen by precedence: byAlgId wins even when a name is given, and a name
        // wins over the hash type.
        if (byAlgId)
            match = info->AlgId == searchAlgId;
        else if (searchName)
            match = wcscmp(info->Name, searchName) == 0;
        else
            match = info->HashAlgType == searchHashAlgType;
        if (match) {
            LOG_INFO("Encontrou HashAlgType=[%X], HashPaddingOIDInfo[%d][%ls], LenHash[%d], LenBuffPaddingOID=[%d], "
                     "LenHash+LenBuffPaddingOID=[%d]\n",
                     info->HashAlgType, i, info->Name, (int)info->LenHash, (int)info->LenBuffPaddingOID,
                     (int)(info->LenHash + info->LenBuffPaddingOID));
            *row = info;
            return NR_RET(0);
        }
    }
    // The message names the key that was searched: the name, or otherwise the AlgId or hash type,
    // which share one field.
    if (!byAlgId && searchName)
        LOG_ERRO("Falha ao encontrar o Algoritimo pelo Nome, SearchFromHashAlgType=[%d] SearchFromHasPaddingDesc=[%ls]\n",
                 searchHashAlgType, searchName);
    else
        LOG_ERRO("Falha ao encontrar o Algoritimo pelo tipo, SearchFromHashAlgType=[%d] SearchFromHasPaddingDesc=[%p]\n",
                 byAlgId ? (int)searchAlgId : searchHashAlgType, (const void *)searchName);
    // No row matched. The status is NTE_FAIL, not NTE_INVALID_PARAMETER, so callers pass it on
    // unchanged.
    return NR_RET(NTE_FAIL);
}

// Looks a row up by hash type only.
int TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, int searchHashAlgType)
{
    return EncryptDecryptHashGetPaddingOIDInfo(row, nullptr, searchHashAlgType, 0, 0);
}

int TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfoAlgId(const THashPaddingOIDInfo **row, ALG_ID searchAlgId)
{
    // The -1 hash type is never compared, because byAlgId = 1 selects the AlgId mode.
    return EncryptDecryptHashGetPaddingOIDInfo(row, nullptr, -1, searchAlgId, 1);
}

int TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, const wchar_t *searchName)
{
    if (!searchName) {
        // The CNG padding information without an algorithm name: the bare hash.
        return EncryptDecryptHashGetPaddingOIDInfo(row, nullptr, THT_NONE, 0, 0);
    }
    // In name mode the -1 hash type is never compared.
    return EncryptDecryptHashGetPaddingOIDInfo(row, searchName, -1, 0, 0);
}

// Builds the DigestInfo that PKCS#1 signing pads: the row's prefix followed by the hash. A
// THT_NONE row adds no prefix, so its output is the bare hash.
int TNRProviderKey::EncryptDecryptHashPaddingOID(TArvoMemory *DataValue, TArvoMemory *DataValuePadding,
                                                 const THashPaddingOIDInfo *row, int IsEncrypt)
{
    TRACE_0("DataValue=[%p] DataValuePadding=[%p] row=[%p] IsEncrypt=[%d]", (void *)DataValue,
            (void *)DataValuePadding, (const void *)row, IsEncrypt);
    if (!DataValue || !DataValuePadding || !row)
        return NR_RET(NTE_INVALID_PARAMETER);
    // Only the building direction exists, so a decrypt call always returns NTE_FAIL with
    // DataValuePadding untouched.
    if (!IsEncrypt) {
        LOG_ERRO("Não foi implementado a remoção do PaddingOID, IsEncrypt=[%d]\n", IsEncrypt);
        return NR_RET(NTE_FAIL);
    }
    // A row with LenHash 0 takes a digest of any length. Otherwise the length must match exactly;
    // a SHA-256 row with LenHash 32, for example, refuses a 20-byte digest.
    if (row->LenHash != 0 && row->LenHash != DataValue->LenFileData) {
        LOG_ERRO("Tamanho do buffer não é igual ao esperado pelo PaddingOID, LenFileData=[%d] LenHash=[%d]\n",
                 (int)DataValue->LenFileData, (int)row->LenHash);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // The output is cleared first, so it holds only this call's bytes even when the caller reuses
    // a buffer.
    DataValuePadding->Clear();
    if (row->HashAlgType != THT_NONE && !DataValuePadding->Add(row->BuffPaddingOID, row->LenBuffPaddingOID)) {
        LOG_ERRO("Falha ao adicionar BuffPaddingOID no DataValuePadding\n");
        return NR_RET(NTE_FAIL);
    }
    // An empty hash appends nothing. A failed append clears the output so that no lone prefix is
    // left in it.
    if (DataValue->LenFileData > 0 && !DataValuePadding->Add(DataValue->FileData, DataValue->LenFileData)) {
        DataValuePadding->Clear();
        LOG_ERRO("Falha ao adicionar o hash no DataValuePadding\n");
        return NR_RET(NTE_FAIL);
    }
    return NR_RET(0);
}

// Builds DataValuePadded from DataValue so that it is exactly KeyLenght bytes, one RSA block, in
// the layout chosen by paddingKind.
int TNRProviderKey::EncryptDecryptPadding(TDataEncryptDecrypt *DataEncryptDecrypt, int IsEncrypt, int paddingKind)
{
    TRACE_0("DataEncryptDecrypt=[%p] IsEncrypt=[%d] KeyPadding=[%d]", (void *)DataEncryptDecrypt, IsEncrypt,
            paddingKind);
    if (!DataEncryptDecrypt || !CertificateKey) {
        LOG_ERRO("Parametro invalido, DataEncryptDecrypt=[%p] CertificateKey=[%p]\n", (void *)DataEncryptDecrypt,
                 (void *)CertificateKey);
        return NR_RET(NTE_FAIL);
    }
    const unsigned int k = CertificateKey->KeyLenght;
    TArvoMemory &input = DataEncryptDecrypt->DataValue;
    TArvoMemory &block = DataEncryptDecrypt->DataValuePadded;
    const unsigned int d = input.LenFileData;
    block.Clear();
    // Only a single block is built. For example, 300 bytes of data with a 256-byte key is refused.
    if (d > k) {
        LOG_ERRO("Não foi implementado a geração de pacotes multiplos LenFileData=[%d] KeyLenght=[%d]\n", (int)d, (int)k);
        return NR_RET(NTE_FAIL);
    }
    // A decrypt input is already a whole block of key length, so it is taken as it is and must
    // fill k exactly.
    if (!IsEncrypt)
        paddingKind = TKP_PAD_NONE;
    // r is how many bytes padding must add. With a 256-byte key and a 51-byte SHA-256 DigestInfo
    // (19 + 32), r = 205.
    const unsigned int r = k - d;
    LOG_INFO("LenDataWaitPadding=[%d] KeyLenght=[%d] DataValue.LenFileData=[%d]\n", (int)r, (int)k, (int)d);
    // Unpadded data must fill the block exactly, and every other kind needs at least one byte to
    // add.
    if (paddingKind == TKP_PAD_NONE && r != 0) {
        LOG_ERRO("Padding: Erro no TKP_PAD_NONE, não deve existir LenDataWaitPadding=[%d]\n", (int)r);
        return NR_RET(NTE_FAIL);
    }
    if (paddingKind != TKP_PAD_NONE && r == 0) {
        LOG_ERRO("Padding: Erro no KeyPadding != TKP_PAD_NONE, deve existir LenDataWaitPadding=[%d]\n", (int)r);
        return NR_RET(NTE_FAIL);
    }
    // Eleven is the same minimum that RemovePaddingPKCS1 requires: 00, block type, eight padding
    // bytes, 00.
    if (paddingKind == TKP_PAD_PKCS1 && r < 11) {
        LOG_ERRO("Padding: Erro no TKP_PAD_PKCS1, LenDataWaitPadding=[%d] não pode ser menor que 11 bytes.\n", (int)r);
        return NR_RET(NTE_FAIL);
    }

    // done starts at 1 so that a branch which appends nothing, such as ISO7816, is refused by the
    // length check and not by this flag.
    int done = 1;
    switch (paddingKind) {
    case TKP_PAD_NONE:
        done = block.AddMemory(&input);
        break;
    case TKP_PAD_PKCS1: {
        // 00 BT PS 00 D: PS of 0xFF bytes for block type 1, random non-zero bytes for type 2.
        const int isType2 = KeyPaddingPKCS1Type == TKS1_Type2_PublicKey;
        // The three fixed bytes 00, BT and 00 are taken out of r. In the example above r = 205
        // gives lenPS = 202, and 2 + 202 + 1 + 51 = 256.
        const int lenPS = (int)r - 3;
        done = block.AddByte(0x00) && block.AddByte(isType2 ? 0x02 : 0x01);
        if (done && isType2) {
            // RandomGenerateBuffer's return is compared with lenPS, so a short run fails here and
            // never reaches the length check with a partial block.
            int added = RandomGenerateBuffer(&block, lenPS, 0);
            if (added != lenPS) {
                LOG_ERRO("Falha ao gerar buffer randomico, LenBuffRandomAdded=[%d] LenBuffrandom=[%d]\n", added, lenPS);
                block.Clear();
                return NR_RET(NTE_FAIL);
            }
        } else {
            // The run goes in with one append: each append takes the buffer's lock.
            const std::string run((size_t)lenPS, '\xFF');
            done = block.Add(run.data(), (unsigned int)lenPS);
        }
        // The && chain stops at the first failed append, and the check below then clears the
        // block.
        done = done && block.AddByte(0x00) && block.AddMemory(&input);
        break;
    }
    case TKP_PAD_PKCS5:
        done = block.AddMemory(&input);
        if (done) {
            // Each added byte holds r's low eight bits. With r = 5 the data is followed by 05 05
            // 05 05 05.
            const std::string run((size_t)r, (char)(r & 0xFF));
            done = block.Add(run.data(), r);
        }
        break;
    case TKP_PAD_ISO7816:
        // Not built by any operation: the length check below refuses the empty block.
        break;
    case TKP_PAD_ZERO:
        // The data stays at the front of the block and the r zero bytes follow it.
        done = block.AddMemory(&input) && block.AddZeros(r);
        break;
    case TKP_PAD_RANDOM: {
        // Random bytes follow the data, and a short run is refused just as for PKCS#1 type 2.
        done = block.AddMemory(&input);
        int added = done ? RandomGenerateBuffer(&block, (int)r, 0) : 0;
        if (done && added != (int)r) {
            LOG_ERRO("Falha ao gerar buffer randomico, LenBuffRandomAdded=[%d] LenDataWaitPadding=[%d]\n", added,
                     (int)r);
            block.Clear();
            return NR_RET(NTE_FAIL);
        }
        break;
    }
    // The block was cleared above, so an unknown kind leaves it empty.
    default:
        LOG_ERRO("KeyPadding=[%d] não foi implementada\n", paddingKind);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // This single check catches a failed append, a short run and the empty ISO7816 block. The
    // block is cleared so that no partial block remains in DataValuePadded.
    if (!done || block.LenFileData != k) {
        LOG_ERRO("Falha ao fazer o padding, DataValuePadded.LenFileData=[%d] é diferente do KeyLenght=[%d] "
                 "IsAddBufferToDone=[%d]\n",
                 (int)block.LenFileData, (int)k, done);
        block.Clear();
        return NR_RET(NTE_FAIL);
    }
    return NR_RET(0);
}

// Runs the key operation through Operate and copies the kept DataResult into the caller's buffer.
// A repeat of the last input can be served from what is kept.
int TNRProviderKey::EncryptDecrypt(TArvoMemory *DataValueInput, TArvoMemory *DataValueOutput, int IsEncrypt,
                                   int IsUsePrivateKey)
{
    TRACE_0("DataValueInput=[%p] DataValueOutput=[%p] IsEncrypt=[%d] IsUsePrivateKey=[%d]", (void *)DataValueInput,
            (void *)DataValueOutput, IsEncrypt, IsUsePrivateKey);
    if (!DataValueInput || !DataValueOutput)
        return NR_RET(NTE_INVALID_PARAMETER);
    // Operate may return the result of the previous call when the input and all settings are the
    // same.
    int result = Operate(DataValueInput, IsEncrypt, IsUsePrivateKey);
    if (result != 0) {
        // A failed operation must not pass for a done one at the next call.
        TDataEncryptDecrypt::Clear();
        return NR_RET(result);
    }
    // A failed copy also drops the kept result, so the next call computes it again.
    if (!DataValueOutput->LoadFromMemory(DataResult.FileData, DataResult.LenFileData)) {
        TDataEncryptDecrypt::Clear();
        return NR_RET(NTE_NO_MEMORY);
    }
    // The dumps are written only after success, with the caller's input and the copied output.
    LOG_DUMP(DEBUG_INFO_0, "DataValueInput", DataValueInput->FileData, (int)DataValueInput->LenFileData);
    LOG_DUMP(DEBUG_INFO_0, "DataValueOutput", DataValueOutput->FileData, (int)DataValueOutput->LenFileData);
    return NR_RET(0);
}

// Serves a repeated input from the kept result. Otherwise it pads the input, then has the service
// apply the private key or applies the public key here, leaving the block in DataResult.
int TNRProviderKey::Operate(TArvoMemory *input, int IsEncrypt, int IsUsePrivateKey)
{
    // hashCalcMD5 fills input->HashMD5, which the comparison below needs.
    if (!input->hashCalcMD5()) {
        LOG_ERRO("Falha ao computar o MD5 do Buffer passado\n");
        return NTE_SYS_ERR;
    }
    // The digest only pre-checks: inputs of one MD5 digest can be made at will, so the kept
    // result is the input's only when the bytes are the same.
    if (DataValue.LenFileData > 0 && DataResult.LenFileData > 0 &&
        memcmp(input->HashMD5, DataValue.HashMD5, sizeof DataValue.HashMD5) == 0 &&
        input->LenFileData == DataValue.LenFileData &&
        memcmp(input->FileData, DataValue.FileData, DataValue.LenFileData) == 0 && LastIsEncrypt == IsEncrypt &&
        LastIsUsePrivateKey == IsUsePrivateKey && LastKeyPadding == KeyPadding &&
        LastKeyPaddingPKCS1Type == KeyPaddingPKCS1Type) {
        // A hit also needs the same direction, key side, padding kind and PKCS#1 type, since any
        // of these changes the result.
        LOG_INFO("Hash é identico ao assinado anterioremente\n");
        return 0;
    }

    // The old input and result are dropped before anything new is stored, so a failure from here
    // on leaves nothing that the check above could match.
    TDataEncryptDecrypt::Clear();
    ParentWin.Update();
    // The input is kept with its digest so that the next call can compare against it.
    if (!DataValue.LoadFromMemory(input->FileData, input->LenFileData) || !DataValue.hashCalcMD5()) {
        LOG_ERRO("Falha ao computar o MD5 do LastDataEncryptDecrypt.DataValueInput\n");
        return NTE_SYS_ERR;
    }
    // The settings are recorded before the operation. A failed operation still cannot produce a
    // hit, because the check also needs a non-empty DataResult.
    LastIsEncrypt = IsEncrypt;
    LastIsUsePrivateKey = IsUsePrivateKey;
    LastKeyPadding = KeyPadding;
    LastKeyPaddingPKCS1Type = KeyPaddingPKCS1Type;

    // this is passed as the TDataEncryptDecrypt, so its DataValue is padded into its own
    // DataValuePadded.
    int result = EncryptDecryptPadding(this, IsEncrypt, KeyPadding);
    if (result != 0)
        return result;
    // k is read only after padding succeeded, and padding has already refused a null
    // CertificateKey.
    const unsigned int k = CertificateKey->KeyLenght;

    if (IsUsePrivateKey) {
        // The private key is reached through nrNuvra's connection, so without it no request can be
        // made.
        if (!nrNuvra) {
            LOG_ERRO("Parametro invalido, nrNuvra=[%p]\n", (void *)nrNuvra);
            return NTE_SYS_ERR;
        }
        int result = RequestPrivateKey(IsEncrypt);
        if (result != 0)
            return result;
        // The service's answer counts only when it set IsSigned and is exactly one block of key
        // length.
        if (!IsSigned || DataResult.LenFileData != k) {
            LOG_ERRO("Resultado da Request_EncryptDecrypt invalido, IsSigned=[%d] LenFileData=[%d] KeyLenght=[%d]\n",
                     IsSigned, (int)DataResult.LenFileData, (int)k);
            return NTE_SYS_ERR;
        }
        return 0;
    }

    if (!ComputeHashID(0)) {
        LOG_ERRO("Falha na ComputeHashID\n");
        return NTE_SYS_ERR;
    }
    // DataResult is zero-filled to k bytes, and PublicKeyEncryptDecrypt then writes the block into
    // it in place.
    DataResult.Clear();
    if (!DataResult.AddZeros(k) ||
        !CertificateKey->PublicKeyEncryptDecrypt(IsEncrypt, DataValuePadded.FileData, DataResult.FileData, (int)k,
                                                 RSA_PADDING_NONE)) {
        LOG_ERRO("Erro na PublicKeyEncryptDecrypt.\n");
        return NTE_SYS_ERR;
    }
    // Only a public-key decrypt with PKCS#1 strips the padding. Encryption, and a decrypt with any
    // other kind, keeps the whole block.
    if (!IsEncrypt && KeyPadding == TKP_PAD_PKCS1) {
        LOG_INFO("Removendo padding, ParamKeyPadding=[%02X]\n", KeyPadding);
        int result = RemovePaddingPKCS1(&DataResult);
        if (result != 0)
            return result;
    }
    IsSigned = 1;
    return 0;
}

// Sends the padded block to the service. If the access token is refused, it logs in again once and
// retries once.
int TNRProviderKey::RequestPrivateKey(int IsEncrypt)
{
    TNRConex &conex = nrNuvra->Conex;
    // On success DataResult is left as the request filled it, and Operate checks it.
    if (conex.Request_EncryptDecrypt(this, IsEncrypt, ParentWin.ParentGetTitle()))
        return 0;
    if (conex.Request_CodErro == STATUS_TOKEN_REFUSED && CertificateKey) {
        // Revoked or ended before its time: no copy of it may serve again, and the user is asked
        // for a new one now instead of every operation failing until its timer passes.
        LOG_WARN("Token recusado pelo servidor, Request_MsgErro=[%s] SerialNumber=[%s]\n",
                 conex.Request_MsgErro ? conex.Request_MsgErro : "", CertificateKey->SerialNumber.Text());
        TNRTokenCache::Drop(CertificateKey->SerialNumber.Text());
        conex.TokenSign.Clear();
        // A failed login is returned as it is. A second refusal after a good login falls through
        // to NTE_SYS_ERR, so there is no loop.
        int result = VerifyLogin(LoginSilent, 0);
        if (result != 0)
            return result;
        if (conex.Request_EncryptDecrypt(this, IsEncrypt, ParentWin.ParentGetTitle()))
            return 0;
    }
    // The same error is reached by any failure other than a refused token, and by a refused token
    // on a key with no certificate.
    LOG_ERRO("Erro na Request_EncryptDecrypt, Request_CodErro=[%d], Request_MsgErro=[%s]\n", conex.Request_CodErro,
             conex.Request_MsgErro ? conex.Request_MsgErro : "");
    return NTE_SYS_ERR;
}

// Signs or encrypts a bare digest: finds the row for HashAlgType, prefixes the digest with it and
// runs the key operation on the result. Each step runs only when the one before it returned 0.
int TNRProviderKey::EncryptDecryptHash(TArvoMemory *DataValueHash, TArvoMemory *DataValueOutput, int HashAlgType,
                                       int IsEncrypt, int IsUsePrivateKey)
{
    TRACE_0("DataValueHash=[%p] DataValueOutput=[%p] HashAlgType=[%d] IsEncrypt=[%d] IsUsePrivateKey=[%d]",
            (void *)DataValueHash, (void *)DataValueOutput, HashAlgType, IsEncrypt, IsUsePrivateKey);
    if (!DataValueHash || !DataValueOutput)
        return NR_RET(NTE_INVALID_PARAMETER);
    const THashPaddingOIDInfo *row = nullptr;
    int result = EncryptDecryptHashGetPaddingOIDInfo(&row, HashAlgType);
    // The DigestInfo lives only for this call, but Operate keeps its own copy for the repeat
    // check.
    TArvoMemory digestInfo;
    if (result == 0)
        result = EncryptDecryptHashPaddingOID(DataValueHash, &digestInfo, row, IsEncrypt);
    if (result == 0)
        result = EncryptDecrypt(&digestInfo, DataValueOutput, IsEncrypt, IsUsePrivateKey);
    return NR_RET(result);
}

// Checks a signature by applying the public key with no padding removed, building the block that
// the hash should give, and comparing the two byte for byte.
int TNRProviderKey::VerifySignatureHash(TArvoMemory *DataValueHashPlain, TArvoMemory *DataHashSigned, int HashAlgType)
{
    TRACE_0("DataValueHashPlain=[%p] DataHashSigned=[%p] HashAlgType=[%d]", (void *)DataValueHashPlain,
            (void *)DataHashSigned, HashAlgType);
    if (!DataValueHashPlain || !DataHashSigned)
        return NR_RET(NTE_INVALID_PARAMETER);

    // The block the public key yields, whole: its padding is what is being checked.
    TArvoMemory DataResultPlain;
    const int keyPadding = KeyPadding;
    // With KeyPadding at TKP_PAD_NONE, Operate skips RemovePaddingPKCS1, so the recovered block
    // stays whole. The caller's padding is restored right after the call, whether it succeeded or
    // failed.
    KeyPadding = TKP_PAD_NONE;
    int result = EncryptDecrypt(DataHashSigned, &DataResultPlain, 0, 0);
    KeyPadding = keyPadding;
    if (result != 0)
        return NR_RET(result);

    const THashPaddingOIDInfo *row = nullptr;
    TDataEncryptDecrypt expected;
    result = EncryptDecryptHashGetPaddingOIDInfo(&row, HashAlgType);
    if (result == 0)
        result = EncryptDecryptHashPaddingOID(DataValueHashPlain, &expected.DataValue, row, 1);
    if (result == 0)
        result = EncryptDecryptPadding(&expected, 1, KeyPadding);
    if (result != 0)
        return NR_RET(result);

    const TArvoMemory &DataValuePadded = expected.DataValuePadded;
    // A length mismatch is refused before memcmp so that the comparison never reads past the
    // shorter block.
    if (DataValuePadded.LenFileData != DataResultPlain.LenFileData) {
        LOG_ERRO("Tamanho dos dados são invalido, DataValuePadded.LenFileData=[%d] DataResultPlain.LenFileData=[%d]\n",
                 (int)DataValuePadded.LenFileData, (int)DataResultPlain.LenFileData);
        result = NTE_BAD_SIGNATURE;
    } else if (memcmp(DataValuePadded.FileData, DataResultPlain.FileData, DataValuePadded.LenFileData) != 0) {
        LOG_ERRO("Dados do HASH são invalidos\n");
        result = NTE_BAD_SIGNATURE;
    }
    if (result != 0) {
        // Both blocks are dumped only on failure.
        LOG_DUMP(DEBUG_ERRO_0, "DataResultPlain", DataResultPlain.FileData, (int)DataResultPlain.LenFileData);
        LOG_DUMP(DEBUG_ERRO_0, "DataValuePadded", DataValuePadded.FileData, (int)DataValuePadded.LenFileData);
    }
    return NR_RET(result);
}

namespace {
// The hashes of a PSS signature, by the name OpenSSL's wrapper (TCertificate) takes.
const char *HashNamePSS(const THashPaddingOIDInfo *row)
{
    // Any other hash type gives nullptr, which SignatureBlock reports as NTE_NOT_SUPPORTED.
    switch (row->HashAlgType) {
    case THT_SHA1:
        return "SHA1";
    case THT_SHA256:
        return "SHA256";
    case THT_SHA384:
        return "SHA384";
    case THT_SHA512:
        return "SHA512";
    default:
        return nullptr;
    }
}
} // namespace

// Builds the k-byte block that a signature over DataValueHash encodes, either as a PKCS#1 type 1
// DigestInfo block or as a PSS encoding done by CertificateKey.
int TNRProviderKey::SignatureBlock(TArvoMemory *DataValueHash, const THashPaddingOIDInfo *row, int paddingKind,
                                   DWORD saltLen, TArvoMemory *block)
{
    TRACE_0("DataValueHash=[%p] row=[%p] paddingKind=[%d] saltLen=[%u] block=[%p]", (void *)DataValueHash,
            (const void *)row, paddingKind, (unsigned int)saltLen, (void *)block);
    if (!DataValueHash || !row || !block || !CertificateKey)
        return NR_RET(NTE_INVALID_PARAMETER);
    block->Clear();
    if (paddingKind == TKP_PAD_PKCS1) {
        // This setting stays on the key after the call and applies to later padding and to
        // Operate's repeat check.
        KeyPaddingPKCS1Type = TKS1_Type1_PrivateKey;
        TDataEncryptDecrypt built;
        int result = EncryptDecryptHashPaddingOID(DataValueHash, &built.DataValue, row, 1);
        if (result == 0)
            result = EncryptDecryptPadding(&built, 1, TKP_PAD_PKCS1);
        // The block is handed out only after it is built whole, so a failure leaves the caller's
        // buffer empty.
        if (result == 0 && !block->AddMemory(&built.DataValuePadded))
            result = NTE_NO_MEMORY;
        return NR_RET(result);
    }
    if (paddingKind != TKP_PAD_PSS) {
        LOG_ERRO("KeyPadding=[%d] não foi implementada\n", paddingKind);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    const char *hashName = HashNamePSS(row);
    if (!hashName) {
        LOG_ERRO("PSS não implementado para HashAlgType=[%d][%ls]\n", row->HashAlgType, row->Name);
        return NR_RET(NTE_NOT_SUPPORTED);
    }
    const unsigned int k = CertificateKey->KeyLenght;
    // A negative maximum means no salt fits this hash in this key. Any salt larger than the
    // maximum is refused below.
    const int maxSalt = CertificateKey->PublicKeyMaxSaltPSS((int)row->LenHash);
    // For PSS the digest must be exactly the hash length, with no DigestInfo prefix.
    if (DataValueHash->LenFileData != row->LenHash || maxSalt < 0 || saltLen > (DWORD)maxSalt) {
        LOG_ERRO("Parametro invalido para PSS, LenFileData=[%d] LenHash=[%d] saltLen=[%u] MaxSalt=[%d]\n",
                 (int)DataValueHash->LenFileData, (int)row->LenHash, (unsigned int)saltLen, maxSalt);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // The block is zero-filled to k bytes and encoded in place, and it is cleared if the encoding
    // fails.
    if (!block->AddZeros(k) ||
        !CertificateKey->PublicKeyPaddingPSS(hashName, DataValueHash->FileData, (int)DataValueHash->LenFileData,
                                             (int)saltLen, block->FileData, (int)k)) {
        LOG_ERRO("Falha ao fazer o padding PSS, KeyLenght=[%d]\n", (int)k);
        block->Clear();
        return NR_RET(NTE_FAIL);
    }
    return NR_RET(0);
}

// Checks a signature over DataValueHash with the same padding kind and salt that SignatureBlock
// takes.
int TNRProviderKey::VerifySignatureBlock(TArvoMemory *DataValueHash, const THashPaddingOIDInfo *row,
                                         int paddingKind, DWORD saltLen, const TArvoMemory *signature)
{
    TRACE_0("DataValueHash=[%p] row=[%p] paddingKind=[%d] saltLen=[%u] signature=[%p]", (void *)DataValueHash,
            (const void *)row, paddingKind, (unsigned int)saltLen, (const void *)signature);
    if (!DataValueHash || !row || !signature || !CertificateKey)
        return NR_RET(NTE_INVALID_PARAMETER);
    // The arguments are refused as a signature with them would be.
    TArvoMemory expected;
    // Building the expected block also checks the hash length and salt. For PKCS#1 it also sets
    // KeyPaddingPKCS1Type to type 1 on the key.
    int result = SignatureBlock(DataValueHash, row, paddingKind, saltLen, &expected);
    if (result != 0)
        return NR_RET(result);
    const unsigned int k = CertificateKey->KeyLenght;
    TArvoMemory recovered;
    // The signature must be exactly one block. The public key is applied with no padding, so the
    // whole encoded block is recovered.
    if (signature->LenFileData != k || !recovered.AddZeros(k) ||
        !CertificateKey->PublicKeyEncryptDecrypt(0, signature->FileData, recovered.FileData, (int)k,
                                                 RSA_PADDING_NONE)) {
        LOG_ERRO("Assinatura invalida, LenFileData=[%d] KeyLenght=[%d]\n", (int)signature->LenFileData, (int)k);
        return NR_RET(NTE_BAD_SIGNATURE);
    }
    bool valid;
    // For PSS the built block is not compared. PublicKeyVerifyPSS checks the recovered block
    // against the hash and salt, and only a return of 1 counts as valid.
    if (paddingKind == TKP_PAD_PSS)
        valid = CertificateKey->PublicKeyVerifyPSS(HashNamePSS(row), DataValueHash->FileData,
                                                   (int)DataValueHash->LenFileData, (int)saltLen, recovered.FileData,
                                                   (int)k) == 1;
    else
        valid = memcmp(expected.FileData, recovered.FileData, k) == 0;
    if (!valid) {
        LOG_ERRO("Dados do HASH são invalidos\n");
        LOG_DUMP(DEBUG_ERRO_0, "DataResultPlain", recovered.FileData, (int)k);
        return NR_RET(NTE_BAD_SIGNATURE);
    }
    return NR_RET(0);
}

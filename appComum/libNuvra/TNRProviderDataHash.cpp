/*
 * Keeps one CryptoAPI hash object's value, either computed here with OpenSSL's EVP digest
 * interface or taken as the caller gives it. HashData feeds bytes into a digest context that Start
 * creates on first need, Finish closes that context into DataValue and sets IsFinished, and
 * SetParam(HP_HASHVAL) drops any context and stores the caller's bytes as the final value.
 * GetParam answers the algorithm and size from the HashPaddingOIDInfo row and, for HP_HASHVAL,
 * calls Finish first, so reading the value ends the hashing. HashPaddingOIDInfo must be set before
 * any data is hashed.
 */
#include "TNRProviderDataHash.h"

#include <openssl/evp.h>

#include <cstring>

#include "TPlatTrace.h"

namespace {

// The digest this provider computes for a row of the table; null for the algorithms whose
// value only the application can give.
const EVP_MD *Digest(const THashPaddingOIDInfo *row)
{
    // A null row falls to the default like any algorithm not listed, so callers see null and
    // refuse the hashing as an algorithm this provider does not compute.
    switch (row ? row->HashAlgType : THT_NONE) {
    case THT_MD5:
        return EVP_md5();
    case THT_SHA1:
        return EVP_sha1();
    case THT_SHA256:
        return EVP_sha256();
    case THT_SHA384:
        return EVP_sha384();
    case THT_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

} // namespace

// Context starts null: no OpenSSL context exists until the first HashData or Finish, so a hash
// whose value is only ever set never allocates one.
TNRProviderDataHash::TNRProviderDataHash() : HashPaddingOIDInfo(nullptr), IsFinished(0), Context(nullptr)
{
    TRACE_0();
}

TNRProviderDataHash::~TNRProviderDataHash()
{
    TRACE_0();
    // Releases a context still open when the object goes before Finish or SetParam;
    // EVP_MD_CTX_free does nothing with null, so a hash never started is fine.
    FreeContext();
    DataValue.Clear();
}

void TNRProviderDataHash::FreeContext()
{
    EVP_MD_CTX_free(Context);
    // Back to null so a second call is harmless and Start knows a new context must be made.
    Context = nullptr;
}

int TNRProviderDataHash::HashData(const BYTE *data, DWORD len)
{
    TRACE_0("data=[%p] len=[%d]", (const void *)data, (int)len);
    if (!HashPaddingOIDInfo) {
        LOG_ERRO("Parametro invalido, HashPaddingOIDInfo=[%p]\n", (const void *)HashPaddingOIDInfo);
        return (int)TRACE_RET_STATUS(NTE_BAD_HASH);
    }
    // A null pointer is allowed only with len 0, which adds no bytes but still starts the context,
    // so hashing an empty message gives a real value.
    if (!data && len != 0) {
        LOG_ERRO("Parametro invalido, data=[%p] len=[%d]\n", (const void *)data, (int)len);
        return (int)TRACE_RET_STATUS(NTE_INVALID_PARAMETER);
    }
    if (IsFinished) {
        LOG_ERRO("O valor do hash já foi finalizado, não é possível adicionar dados\n");
        return (int)TRACE_RET_STATUS(NTE_BAD_HASH_STATE);
    }
    const EVP_MD *digest = Digest(HashPaddingOIDInfo);
    if (!digest) {
        LOG_ERRO("O algoritmo AlgId=[%X] não é calculado por este provedor\n", (unsigned int)HashPaddingOIDInfo->AlgId);
        return (int)TRACE_RET_STATUS(NTE_BAD_ALGID);
    }
    // Start does nothing when a context already exists, so successive calls keep adding to the
    // same running digest.
    const int started = Start(digest);
    if (started != 0)
        return (int)TRACE_RET_STATUS(started);
    // The update is skipped for zero bytes; e.g. HashData(nullptr, 0) and then Finish gives the
    // digest of empty data.
    if (len != 0 && !EVP_DigestUpdate(Context, data, len)) {
        LOG_ERRO("Falha ao calcular o hash, len=[%d]\n", (int)len);
        return (int)TRACE_RET_STATUS(NTE_FAIL);
    }
    return (int)TRACE_RET_STATUS(0);
}

int TNRProviderDataHash::Start(const EVP_MD *digest)
{
    // Already under way: the running context is reused and the digest argument is ignored.
    if (Context)
        return 0;
    Context = EVP_MD_CTX_new();
    // On a failed init the half-made context is freed so Context stays null and a later call can
    // try again; both failures answer NTE_NO_MEMORY.
    if (!Context || !EVP_DigestInit_ex(Context, digest, nullptr)) {
        FreeContext();
        LOG_ERRO("Falha ao iniciar o calculo do hash\n");
        return NTE_NO_MEMORY;
    }
    return 0;
}

int TNRProviderDataHash::Finish()
{
    TRACE_0("IsFinished=[%d] Context=[%p]", IsFinished, (void *)Context);
    // A value only the caller can give stays open until it is given.
    const EVP_MD *digest = Digest(HashPaddingOIDInfo);
    // For an algorithm without a digest here, IsFinished stays 0, which is how GetParam knows to
    // answer the length alone.
    if (IsFinished || !digest)
        return (int)TRACE_RET_STATUS(0);
    // Finish with no HashData before still creates a context, giving the digest of no data.
    const int started = Start(digest);
    if (started != 0)
        return (int)TRACE_RET_STATUS(started);
    // EVP_MAX_MD_SIZE bounds every digest's output, e.g. the 64 bytes of SHA-512.
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int lenValue = 0;
    const int done = EVP_DigestFinal_ex(Context, value, &lenValue);
    // The context is freed before the result is checked, so after a failure IsFinished stays 0 and
    // the next HashData starts a fresh digest without the data hashed before.
    FreeContext();
    if (!done || !DataValue.LoadFromMemory(value, lenValue)) {
        DataValue.Clear();
        LOG_ERRO("Falha ao finalizar o calculo do hash\n");
        return (int)TRACE_RET_STATUS(NTE_FAIL);
    }
    IsFinished = 1;
    LOG_DUMP(DEBUG_INFO_0, "Calculado HP_HASHVAL", DataValue.FileData, (int)DataValue.LenFileData);
    return (int)TRACE_RET_STATUS(0);
}

int TNRProviderDataHash::SetParam(DWORD paramType, const BYTE *paramValue, DWORD dwFlags)
{
    TRACE_0("paramType=[%X] paramValue=[%p] dwFlags=[%X]", (unsigned int)paramType, (const void *)paramValue,
            (unsigned int)dwFlags);
    if (!paramValue || !HashPaddingOIDInfo) {
        LOG_ERRO("Parametro invalido, paramValue=[%p] HashPaddingOIDInfo=[%p]\n", (const void *)paramValue,
                 (const void *)HashPaddingOIDInfo);
        return (int)TRACE_RET_STATUS(NTE_BAD_HASH);
    }
    if (paramType != HP_HASHVAL) {
        LOG_ERRO("Não é possive executar paramType=[%X]\n", (unsigned int)paramType);
        return (int)TRACE_RET_STATUS(NTE_BAD_TYPE);
    }
    // Setting the value discards any hashing under way, and the hash is final from here on, also
    // when the copy below fails.
    FreeContext();
    IsFinished = 1;
    DataValue.Clear();
    // Exactly LenHash bytes are read from paramValue, which must hold at least that many since no
    // length comes with it; a LenHash of 0 leaves DataValue empty.
    unsigned int lenHash = HashPaddingOIDInfo->LenHash;
    if (lenHash > 0 && !DataValue.Add(paramValue, lenHash)) {
        DataValue.Clear();
        LOG_ERRO("Falha ao adicionar dados no DataValue.Add, parametro HP_HASHVAL\n");
        return (int)TRACE_RET_STATUS(NTE_NO_MEMORY);
    }
    LOG_DUMP(DEBUG_INFO_0, "Setted HP_HASHVAL", DataValue.FileData, (int)DataValue.LenFileData);
    return (int)TRACE_RET_STATUS(0);
}

int TNRProviderDataHash::GetParam(DWORD paramType, BYTE *paramValue, DWORD *paramSize, DWORD dwFlags)
{
    TRACE_0("paramType=[%X] paramValue=[%p] paramSize=[%p] dwFlags=[%X]", (unsigned int)paramType,
            (void *)paramValue, (void *)paramSize, (unsigned int)dwFlags);
    if (!paramSize) {
        LOG_ERRO("Parametro invalido, paramSize=[%p]\n", (void *)paramSize);
        return (int)TRACE_RET_STATUS(NTE_BAD_HASH);
    }
    DWORD dwordValue = 0;
    const void *value = nullptr;
    DWORD sizeValue = 0;
    switch (paramType) {
    case HP_ALGID:
    case HP_HASHSIZE:
        if (!HashPaddingOIDInfo) {
            LOG_ERRO("Parametro invalido, HashPaddingOIDInfo=[%p]\n", (const void *)HashPaddingOIDInfo);
            return (int)TRACE_RET_STATUS(NTE_FAIL);
        }
        dwordValue = paramType == HP_ALGID ? HashPaddingOIDInfo->AlgId : HashPaddingOIDInfo->LenHash;
        value = &dwordValue;
        sizeValue = sizeof dwordValue;
        break;
    case HP_HASHVAL: {
        // Asked for, also for its length only, the value is final (as the system's providers do).
        const int finished = Finish();
        if (finished != 0)
            return (int)TRACE_RET_STATUS(finished);
        // After Finish returned 0, IsFinished still 0 means only the caller can give the value; an
        // empty DataValue is answered the same way.
        if (!IsFinished || DataValue.LenFileData == 0) {
            // Nothing set yet: the caller learns how long the value will be.
            if (!HashPaddingOIDInfo) {
                LOG_ERRO("Parametro invalido, HashPaddingOIDInfo=[%p]\n", (const void *)HashPaddingOIDInfo);
                return (int)TRACE_RET_STATUS(NTE_FAIL);
            }
            *paramSize = HashPaddingOIDInfo->LenHash;
            LOG_INFO("Retornando SizeBuffReturn=[%d]\n", (int)*paramSize);
            return (int)TRACE_RET_STATUS(0);
        }
        value = DataValue.FileData;
        sizeValue = DataValue.LenFileData;
        break;
    }
    default:
        LOG_ERRO("Não é possive executar paramType=[%X]\n", (unsigned int)paramType);
        return (int)TRACE_RET_STATUS(NTE_BAD_TYPE);
    }

    int result = 0;
    // A short buffer still gets *paramSize set to the needed size so the caller can retry; e.g. a
    // 20-byte value with *paramSize 16 gives ERROR_MORE_DATA and *paramSize 20.
    if (paramValue && *paramSize < sizeValue) {
        LOG_ERRO("Tamanho do parametro é maior do que o alocado, paramSize=[%d], SizeBuffReturn=[%d]\n",
                 (int)*paramSize, (int)sizeValue);
        result = ERROR_MORE_DATA;
    } else if (paramValue) {
        memcpy(paramValue, value, sizeValue);
    }
    *paramSize = sizeValue;
    LOG_INFO("Retornando SizeBuffReturn=[%d]\n", (int)sizeValue);
    return (int)TRACE_RET_STATUS(result);
}

int TNRProviderDataHash::ComputeHash(TArvoMemory *data)
{
    TRACE_0("data=[%p]", (void *)data);
    LOG_ERRO("Criar rotina para Computehash, calcular o hash com as informações da dataValue e colocar dentro do "
             "hProviderHash\n");
    return (int)TRACE_RET_STATUS(NTE_FAIL);
}

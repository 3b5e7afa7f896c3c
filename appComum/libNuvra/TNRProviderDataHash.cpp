#include "TNRProviderDataHash.h"

#include <cstring>

#include "TPlatTrace.h"

TNRProviderDataHash::TNRProviderDataHash() : HashPaddingOIDInfo(nullptr)
{
    TRACE_0();
}

TNRProviderDataHash::~TNRProviderDataHash()
{
    TRACE_0();
    DataValue.Clear();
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
    DataValue.Clear();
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
    case HP_HASHVAL:
        if (DataValue.LenFileData == 0) {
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
    default:
        LOG_ERRO("Não é possive executar paramType=[%X]\n", (unsigned int)paramType);
        return (int)TRACE_RET_STATUS(NTE_BAD_TYPE);
    }

    int result = 0;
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

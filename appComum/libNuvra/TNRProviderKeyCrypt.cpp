// Key cryptographic operations of TNRProviderKey: digest prefixes, block padding, the RSA
// operation (private key at the service, public key here) and signature checks.
#include "TNRProviderKey.h"

#include <cstring>
#include <cwchar>

#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TNuvra.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

#define NR_RET(code) ((int)TRACE_RET_STATUS((long)(code)))

int TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, const wchar_t *searchName,
                                                        int searchHashAlgType, ALG_ID searchAlgId, int byAlgId)
{
    TRACE_0("row=[%p] searchName=[%ls] searchHashAlgType=[%d] searchAlgId=[%X] byAlgId=[%d]", (void *)row,
            searchName ? searchName : L"", searchHashAlgType, (unsigned int)searchAlgId, byAlgId);
    if (!row)
        return NR_RET(NTE_INVALID_PARAMETER);
    for (int i = 0; i < HASH_PADDING_OID_COUNT; i++) {
        const THashPaddingOIDInfo *info = &HashPaddingOIDInfoTable[i];
        bool match;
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
    if (!byAlgId && searchName)
        LOG_ERRO("Falha ao encontrar o Algoritimo pelo Nome, SearchFromHashAlgType=[%d] SearchFromHasPaddingDesc=[%ls]\n",
                 searchHashAlgType, searchName);
    else
        LOG_ERRO("Falha ao encontrar o Algoritimo pelo tipo, SearchFromHashAlgType=[%d] SearchFromHasPaddingDesc=[%p]\n",
                 byAlgId ? (int)searchAlgId : searchHashAlgType, (const void *)searchName);
    return NR_RET(NTE_FAIL);
}

int TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, int searchHashAlgType)
{
    return EncryptDecryptHashGetPaddingOIDInfo(row, nullptr, searchHashAlgType, 0, 0);
}

int TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfoAlgId(const THashPaddingOIDInfo **row, ALG_ID searchAlgId)
{
    return EncryptDecryptHashGetPaddingOIDInfo(row, nullptr, -1, searchAlgId, 1);
}

int TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, const wchar_t *searchName)
{
    if (!searchName) {
        // The CNG padding information without an algorithm name: the bare hash.
        return EncryptDecryptHashGetPaddingOIDInfo(row, nullptr, THT_NONE, 0, 0);
    }
    return EncryptDecryptHashGetPaddingOIDInfo(row, searchName, -1, 0, 0);
}

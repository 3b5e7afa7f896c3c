#include "TNRListProviderDataHash.h"

#include <new>

#include "TNRProviderDataHash.h"
#include "TPlatTrace.h"

TNRListProviderDataHash::TNRListProviderDataHash()
{
    TRACE_0();
}

TNRListProviderDataHash::~TNRListProviderDataHash()
{
    TRACE_0();
    Clear();
}

int TNRListProviderDataHash::Add(TNRProviderDataHash *hash)
{
    TRACE_0("hash=[%p]", (void *)hash);
    if (!hash)
        return TRACE_RET(0);
    return TRACE_RET(List.Add(hash));
}

TNRProviderDataHash *TNRListProviderDataHash::AddNewHash()
{
    TRACE_0();
    TNRProviderDataHash *newHash = new (std::nothrow) TNRProviderDataHash;
    if (!newHash) {
        LOG_ERRO("Falha ao alocar TNRProviderDataHash\n");
        return TRACE_RET((TNRProviderDataHash *)nullptr);
    }
    if (!Add(newHash)) {
        LOG_ERRO("Falha ao adicionar newHash=[%p]\n", (void *)newHash);
        delete newHash;
        return TRACE_RET((TNRProviderDataHash *)nullptr);
    }
    return TRACE_RET(newHash);
}

TNRProviderDataHash *TNRListProviderDataHash::Get(int index)
{
    if (index < 0)
        return nullptr;
    return static_cast<TNRProviderDataHash *>(List.GetItem((unsigned int)index));
}

int TNRListProviderDataHash::Count()
{
    return List.Count;
}

int TNRListProviderDataHash::Contains(const void *hash)
{
    return hash && List.IndexOf(hash) >= 0 ? 1 : 0;
}

int TNRListProviderDataHash::Clear()
{
    TRACE_0();
    for (int i = 0; i < List.Count; i++)
        delete static_cast<TNRProviderDataHash *>(List.GetItem((unsigned int)i));
    return TRACE_RET(List.Clear());
}

int TNRListProviderDataHash::Delete(TNRProviderDataHash *hash)
{
    TRACE_0("hash=[%p]", (void *)hash);
    if (!hash)
        return TRACE_RET(0);
    return TRACE_RET(List.Delete(static_cast<void *>(hash)));
}

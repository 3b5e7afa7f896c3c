/*
 * Keeps the provider's hash objects in two structures at once: List holds them for indexed access,
 * and Handles maps each one to the number callers receive. Add keeps the two in step by taking the
 * object back out of List when no handle can be made. Delete removes an object from both without
 * destroying it, while Clear and the destructor destroy every object still listed.
 */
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
    if (!hash || !List.Add(hash))
        return TRACE_RET(0);
    // If Handles cannot list it, the object is taken back out of List, so every listed object
    // always has a handle.
    if (!Handles.Add(hash)) {
        List.Delete(static_cast<void *>(hash));
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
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
        // Add failed, so nothing else refers to the new object and it is destroyed here.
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

TNRProviderDataHash *TNRListProviderDataHash::Find(ULONG_PTR hProviderHash)
{
    return static_cast<TNRProviderDataHash *>(Handles.Find(hProviderHash));
}

ULONG_PTR TNRListProviderDataHash::Handle(const TNRProviderDataHash *hash)
{
    return Handles.HandleOf(hash);
}

int TNRListProviderDataHash::Clear()
{
    TRACE_0();
    // The objects are destroyed while List can still reach them by index; after Clear, no handle
    // from this list resolves.
    for (int i = 0; i < List.Count; i++)
        delete static_cast<TNRProviderDataHash *>(List.GetItem((unsigned int)i));
    Handles.Clear();
    return TRACE_RET(List.Clear());
}

int TNRListProviderDataHash::Delete(TNRProviderDataHash *hash)
{
    TRACE_0("hash=[%p]", (void *)hash);
    if (!hash || !List.Delete(static_cast<void *>(hash)))
        return TRACE_RET(0);
    // The handle is looked up before it is removed, so Find can no longer return the object once
    // it leaves List.
    Handles.Delete(Handles.HandleOf(hash));
    return TRACE_RET(1);
}

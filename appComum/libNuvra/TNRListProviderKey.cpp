/*
 * Keeps the provider's key objects in two structures at once: List holds them for indexed access,
 * and Handles maps each one to the number callers receive. Add keeps the two in step by removing
 * the key from List when no handle can be made. The certificate overload of AddNewKey builds on
 * the plain one and then marks the new key as a certificate key. Delete unlists a key without
 * destroying it, while Clear and the destructor destroy every key still listed.
 */
#include "TNRListProviderKey.h"

#include <new>

#include "TNRProviderKey.h"
#include "TPlatTrace.h"

TNRListProviderKey::TNRListProviderKey()
{
    TRACE_0();
}

TNRListProviderKey::~TNRListProviderKey()
{
    TRACE_0();
    Clear();
}

int TNRListProviderKey::Add(TNRProviderKey *key)
{
    TRACE_0("key=[%p]", (void *)key);
    if (!key || !List.Add(key))
        return TRACE_RET(0);
    // If Handles cannot list it, the key is taken back out of List, so every listed key always has
    // a handle.
    if (!Handles.Add(key)) {
        List.Delete(static_cast<void *>(key));
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

TNRProviderKey *TNRListProviderKey::AddNewKey()
{
    TRACE_0();
    TNRProviderKey *newKey = new (std::nothrow) TNRProviderKey;
    if (!newKey) {
        LOG_ERRO("Falha ao alocar TNRProviderKey\n");
        return TRACE_RET((TNRProviderKey *)nullptr);
    }
    if (!Add(newKey)) {
        LOG_ERRO("Falha ao adicionar newKey=[%p]\n", (void *)newKey);
        // Add failed, so nothing else refers to the new key and it is destroyed here.
        delete newKey;
        return TRACE_RET((TNRProviderKey *)nullptr);
    }
    return TRACE_RET(newKey);
}

TNRProviderKey *TNRListProviderKey::AddNewKey(TCertificate *certificate)
{
    TRACE_0("certificate=[%p]", (void *)certificate);
    TNRProviderKey *newKey = AddNewKey();
    if (!newKey) {
        LOG_ERRO("Falha ao criar nova chave para carregar o Certificate\n");
        return TRACE_RET((TNRProviderKey *)nullptr);
    }
    // Type and certificate are set only after the key is listed; the certificate pointer is stored
    // as given, without a null check.
    newKey->KeyType = NRK_TCertificate;
    newKey->CertificateKey = certificate;
    LOG_INFO("Adicionando uma Chave com KeyType=[%d]\n", newKey->KeyType);
    return TRACE_RET(newKey);
}

TNRProviderKey *TNRListProviderKey::Get(int index)
{
    if (index < 0)
        return nullptr;
    return static_cast<TNRProviderKey *>(List.GetItem((unsigned int)index));
}

int TNRListProviderKey::Count()
{
    return List.Count;
}

TNRProviderKey *TNRListProviderKey::Find(ULONG_PTR hProviderKey)
{
    return static_cast<TNRProviderKey *>(Handles.Find(hProviderKey));
}

ULONG_PTR TNRListProviderKey::Handle(const TNRProviderKey *key)
{
    return Handles.HandleOf(key);
}

int TNRListProviderKey::Clear()
{
    TRACE_0();
    // The keys are destroyed while List can still reach them by index; after Clear, no key handle
    // from this list resolves.
    for (int i = 0; i < List.Count; i++)
        delete static_cast<TNRProviderKey *>(List.GetItem((unsigned int)i));
    Handles.Clear();
    return TRACE_RET(List.Clear());
}

int TNRListProviderKey::Delete(TNRProviderKey *key)
{
    TRACE_0("key=[%p]", (void *)key);
    if (!key || !List.Delete(static_cast<void *>(key)))
        return TRACE_RET(0);
    // The handle is looked up and removed only after List.Delete succeeded, so Find stops
    // returning a key that has left List.
    Handles.Delete(Handles.HandleOf(key));
    return TRACE_RET(1);
}

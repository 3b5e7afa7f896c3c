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
    if (!key)
        return TRACE_RET(0);
    return TRACE_RET(List.Add(key));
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

int TNRListProviderKey::Contains(const void *key)
{
    return key && List.IndexOf(key) >= 0 ? 1 : 0;
}

int TNRListProviderKey::Clear()
{
    TRACE_0();
    for (int i = 0; i < List.Count; i++)
        delete static_cast<TNRProviderKey *>(List.GetItem((unsigned int)i));
    return TRACE_RET(List.Clear());
}

int TNRListProviderKey::Delete(TNRProviderKey *key)
{
    TRACE_0("key=[%p]", (void *)key);
    if (!key)
        return TRACE_RET(0);
    return TRACE_RET(List.Delete(static_cast<void *>(key)));
}

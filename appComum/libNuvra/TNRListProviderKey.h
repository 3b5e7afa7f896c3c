#pragma once
#include "TArvoList.h"
#include "TNRListHandle.h"

class TCertificate;
class TNRProviderKey;

// The key objects handed out by the provider session; a key handle is valid exactly while its
// object is listed here.
class TNRListProviderKey {
public:
    TArvoList List;
    TNRListHandle Handles; // the handle of every listed key

    TNRListProviderKey();
    ~TNRListProviderKey();
    TNRListProviderKey(const TNRListProviderKey &) = delete;
    TNRListProviderKey &operator=(const TNRListProviderKey &) = delete;

    // Lists key under a new handle.
    int Add(TNRProviderKey *key);
    // A new key object, listed; null (logged) when it cannot be created or listed.
    TNRProviderKey *AddNewKey();
    // The same, bound to certificate (not owned).
    TNRProviderKey *AddNewKey(TCertificate *certificate);
    TNRProviderKey *Get(int index);
    int Count();
    // The listed key of a handle, null for any other value.
    TNRProviderKey *Find(ULONG_PTR hProviderKey);
    // The handle of a listed key, 0 otherwise.
    ULONG_PTR Handle(const TNRProviderKey *key);
    // Destroys every listed object, then empties the list.
    int Clear();
    // Takes key out of the list without destroying it; its handle is spent. 0 when it was not
    // listed.
    int Delete(TNRProviderKey *key);
};

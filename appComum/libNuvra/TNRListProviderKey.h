#pragma once
#include "TArvoList.h"

class TCertificate;
class TNRProviderKey;

// The key objects handed out by the provider session; a key handle is valid exactly while its
// object is listed here.
class TNRListProviderKey {
public:
    TArvoList List;

    TNRListProviderKey();
    ~TNRListProviderKey();
    TNRListProviderKey(const TNRListProviderKey &) = delete;
    TNRListProviderKey &operator=(const TNRListProviderKey &) = delete;

    int Add(TNRProviderKey *key);
    // A new key object, listed; null (logged) when it cannot be created or listed.
    TNRProviderKey *AddNewKey();
    // The same, bound to certificate (not owned).
    TNRProviderKey *AddNewKey(TCertificate *certificate);
    TNRProviderKey *Get(int index);
    int Count();
    // 1 when key is listed. Compares addresses only: key is never dereferenced.
    int Contains(const void *key);
    // Destroys every listed object, then empties the list.
    int Clear();
    // Takes key out of the list without destroying it; 0 when it was not listed.
    int Delete(TNRProviderKey *key);
};

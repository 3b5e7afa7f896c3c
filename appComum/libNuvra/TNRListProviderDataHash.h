#pragma once
#include "TArvoList.h"
#include "TNRListHandle.h"

class TNRProviderDataHash;

// The hash objects handed out by the provider session; a hash handle is valid exactly while its
// object is listed here.
class TNRListProviderDataHash {
public:
    TArvoList List;
    TNRListHandle Handles; // the handle of every listed hash

    TNRListProviderDataHash();
    ~TNRListProviderDataHash();
    TNRListProviderDataHash(const TNRListProviderDataHash &) = delete;
    TNRListProviderDataHash &operator=(const TNRListProviderDataHash &) = delete;

    // Lists hash under a new handle.
    int Add(TNRProviderDataHash *hash);
    // A new hash object, listed; null (logged) when it cannot be created or listed.
    TNRProviderDataHash *AddNewHash();
    TNRProviderDataHash *Get(int index);
    int Count();
    // The listed hash of a handle, null for any other value.
    TNRProviderDataHash *Find(ULONG_PTR hProviderHash);
    // The handle of a listed hash, 0 otherwise.
    ULONG_PTR Handle(const TNRProviderDataHash *hash);
    // Destroys every listed object, then empties the list.
    int Clear();
    // Takes hash out of the list without destroying it; its handle is spent. 0 when it was not
    // listed.
    int Delete(TNRProviderDataHash *hash);
};

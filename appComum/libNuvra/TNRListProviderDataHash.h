#pragma once
#include "TArvoList.h"

class TNRProviderDataHash;

// The hash objects handed out by the provider session; a hash handle is valid exactly while its
// object is listed here.
class TNRListProviderDataHash {
public:
    TArvoList List;

    TNRListProviderDataHash();
    ~TNRListProviderDataHash();
    TNRListProviderDataHash(const TNRListProviderDataHash &) = delete;
    TNRListProviderDataHash &operator=(const TNRListProviderDataHash &) = delete;

    int Add(TNRProviderDataHash *hash);
    // A new hash object, listed; null (logged) when it cannot be created or listed.
    TNRProviderDataHash *AddNewHash();
    TNRProviderDataHash *Get(int index);
    int Count();
    // 1 when hash is listed. Compares addresses only: hash is never dereferenced.
    int Contains(const void *hash);
    // Destroys every listed object, then empties the list.
    int Clear();
    // Takes hash out of the list without destroying it; 0 when it was not listed.
    int Delete(TNRProviderDataHash *hash);
};

#pragma once
#include <windows.h>

#include "THashPaddingOIDInfo.h"
#include "TArvoMemory.h"

// A CryptoAPI hash object. It never hashes: the application sets the value computed elsewhere
// (HP_HASHVAL) and the object keeps it with the digest-prefix row of its algorithm. Also the
// input-gathering buffer of a key's CryptoAPI encryption and decryption (only DataValue used).
// Results are Windows result codes, 0 on success.
class TNRProviderDataHash {
public:
    TArvoMemory DataValue;
    const THashPaddingOIDInfo *HashPaddingOIDInfo; // null until the hash is created for an algorithm

    TNRProviderDataHash();
    ~TNRProviderDataHash();
    TNRProviderDataHash(const TNRProviderDataHash &) = delete;
    TNRProviderDataHash &operator=(const TNRProviderDataHash &) = delete;

    // HP_HASHVAL: takes exactly the row's LenHash bytes from paramValue.
    int SetParam(DWORD paramType, const BYTE *paramValue, DWORD dwFlags);
    // HP_ALGID, HP_HASHVAL, HP_HASHSIZE. A null paramValue asks only for the length; a shorter
    // *paramSize gives ERROR_MORE_DATA and copies nothing; *paramSize receives the value's size.
    int GetParam(DWORD paramType, BYTE *paramValue, DWORD *paramSize, DWORD dwFlags);
    // Hashing data is not done by this provider: always NTE_FAIL.
    int ComputeHash(TArvoMemory *data);
};

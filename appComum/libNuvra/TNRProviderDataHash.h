#pragma once
#include <windows.h>

#include "THashPaddingOIDInfo.h"
#include "TArvoMemory.h"

struct evp_md_ctx_st;
struct evp_md_st;

// A CryptoAPI hash object and its value: either hashed here from the data the application hands
// over (HashData, over any number of calls, for MD5, SHA-1 and the SHA-2 family; no data at all
// is the value of empty data) or set by the application as computed elsewhere (HP_HASHVAL, for
// every algorithm of the digest-prefix table; the only way for MD2 and the SSL 3 value). The
// value is final once asked for (HP_HASHVAL, or a signature made of it) or set: hashing more
// data into it is refused from then on. Also the input-gathering buffer of a key's
// CryptoAPI encryption and decryption (only DataValue used). Results are Windows result codes,
// 0 on success.
class TNRProviderDataHash {
public:
    TArvoMemory DataValue; // the final value (once IsFinished), or gathered input
    const THashPaddingOIDInfo *HashPaddingOIDInfo; // null until the hash is created for an algorithm
    int IsFinished; // DataValue holds the final value: no more data may be hashed

    TNRProviderDataHash();
    ~TNRProviderDataHash();
    TNRProviderDataHash(const TNRProviderDataHash &) = delete;
    TNRProviderDataHash &operator=(const TNRProviderDataHash &) = delete;

    // Hashes len more bytes of the application's data: NTE_BAD_HASH without an algorithm,
    // NTE_BAD_ALGID for one this provider does not compute, NTE_BAD_HASH_STATE once final.
    int HashData(const BYTE *data, DWORD len);
    // Makes the value final: the data hashed so far gives it. 0 also when it is final already or
    // when only the caller can give it (IsFinished stays 0 then).
    int Finish();
    // HP_HASHVAL: takes exactly the row's LenHash bytes from paramValue; the value is final.
    int SetParam(DWORD paramType, const BYTE *paramValue, DWORD dwFlags);
    // HP_ALGID, HP_HASHVAL, HP_HASHSIZE. A null paramValue asks only for the length; a shorter
    // *paramSize gives ERROR_MORE_DATA and copies nothing; *paramSize receives the value's size.
    // HP_HASHVAL makes the value final first; without one (only the caller can give it) the
    // length alone is answered.
    int GetParam(DWORD paramType, BYTE *paramValue, DWORD *paramSize, DWORD dwFlags);
    // The hash of an encryption's data is not computed by this provider: always NTE_FAIL.
    int ComputeHash(TArvoMemory *data);

private:
    evp_md_ctx_st *Context; // the hashing under way, null before the first data and once final
    int Start(const evp_md_st *digest);
    void FreeContext();
};

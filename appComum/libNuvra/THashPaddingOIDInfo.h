#pragma once
#include <windows.h>

// Hash kinds of the digest-prefix table, in table order.
enum {
    THT_NONE = 0,
    THT_MD2 = 1,
    THT_MD5 = 2,
    THT_SHA1 = 3,
    THT_SHA256 = 4,
    THT_SHA384 = 5,
    THT_SHA512 = 6,
    THT_SSL3_SHAMD5 = 7,
};

enum { HASH_PADDING_OID_COUNT = 8, HASH_PADDING_OID_MAX = 64 };

// One row of the digest-prefix table: a hash algorithm and the DER header of its PKCS#1 v1.5
// DigestInfo (RFC 8017, section 9.2, note 1), which is followed by the hash value itself.
struct THashPaddingOIDInfo {
    int HashAlgType;
    ALG_ID AlgId;          // CryptoAPI algorithm identifier
    const wchar_t *Name;   // CNG algorithm name
    unsigned int LenHash;  // bytes of the hash value
    unsigned int LenBuffPaddingOID;
    unsigned char BuffPaddingOID[HASH_PADDING_OID_MAX];
};

// The rows, searched in this order; row 0 (THT_NONE) has no prefix and takes a hash of any length.
// The SSL 3 value (the MD5 then the SHA-1 value of one input, 36 bytes) has no prefix either: it
// is signed as it is.
extern const THashPaddingOIDInfo HashPaddingOIDInfoTable[HASH_PADDING_OID_COUNT];

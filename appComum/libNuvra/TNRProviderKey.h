#pragma once
#include <windows.h>

#include "TDataEncryptDecrypt.h"
#include "THashPaddingOIDInfo.h"
#include "TNRProviderDataHash.h"
#include "TParentWin.h"

class TCertificate;
class TNRProvider;

// Kinds of key object.
enum { NRK_TCertificate = 1 };

// Padding kinds of the block given to the RSA operation.
enum {
    TKP_PAD_NONE = 0,
    TKP_PAD_PKCS1 = 1,
    TKP_PAD_PKCS5 = 2,
    TKP_PAD_ISO7816 = 3,
    TKP_PAD_ZERO = 4,
    TKP_PAD_RANDOM = 5,
    TKP_PAD_PSS = 6,
    TKP_PAD_OAEP = 7,
};

// PKCS#1 block types of TKP_PAD_PKCS1.
enum { TKS1_Type1_PrivateKey = 1, TKS1_Type2_PublicKey = 2 };

enum { NR_TOKEN_LOCAL_SIZE = 256 };

// One key handed out by the provider session: the private key of one of the user's certificates,
// held by the service. Results are Windows result codes, 0 on success. Every call runs with the
// session mutex held by the entry point.
class TNRProviderKey : public TDataEncryptDecrypt {
public:
    char TokenLocal[NR_TOKEN_LOCAL_SIZE]; // the token read from the registry copy, zero-terminated
    TParentWin ParentWin;                 // the calling application's window
    int KeyType;                          // NRK_TCertificate once bound to a certificate
    TCertificate *CertificateKey;         // not owned
    TNRProvider *ProvSession;
    int KeyPadding;                       // TKP_PAD_*, for the next operation
    int KeyPaddingPKCS1Type;              // TKS1_* for TKP_PAD_PKCS1
    ALG_ID AlgId;                         // answered to KP_ALGID
    TNRProviderDataHash dataToCipher;     // input gathered by CryptoAPI encryption calls
    TNRProviderDataHash dataToDecipher;   // input gathered by CryptoAPI decryption calls

    TNRProviderKey();
    ~TNRProviderKey() override;
    TNRProviderKey(const TNRProviderKey &) = delete;
    TNRProviderKey &operator=(const TNRProviderKey &) = delete;

    // ---- digest prefixes (TNRProviderKeyCrypt.cpp)
    // The first row of the table that matches: by algorithm identifier when byAlgId is set, else
    // by name when one is given (exact), else by HashAlgType. NTE_FAIL when none matches.
    static int EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, const wchar_t *searchName,
                                                   int searchHashAlgType, ALG_ID searchAlgId, int byAlgId);
    static int EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, int searchHashAlgType);
    static int EncryptDecryptHashGetPaddingOIDInfoAlgId(const THashPaddingOIDInfo **row, ALG_ID searchAlgId);
    static int EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, const wchar_t *searchName);
};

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
    ULONG_PTR ProvHandle;                 // the CNG provider handle the key was opened with (0 elsewhere)
    int KeyPadding;                       // TKP_PAD_*, for the next operation
    int KeyPaddingPKCS1Type;              // TKS1_* for TKP_PAD_PKCS1
    ALG_ID AlgId;                         // answered to KP_ALGID
    int IsSilent;                         // opened silent: no window for any operation on this key
    // The next item of each enumeration of the provider parameters asked through this key
    // (PP_ENUMALGS, PP_ENUMALGS_EX, PP_ENUMCONTAINERS); CRYPT_FIRST starts one again.
    int EnumNext[3] = {0, 0, 0};
    TNRProviderDataHash dataToCipher;     // input gathered by CryptoAPI encryption calls
    TNRProviderDataHash dataToDecipher;   // input gathered by CryptoAPI decryption calls

    TNRProviderKey();
    ~TNRProviderKey() override;
    TNRProviderKey(const TNRProviderKey &) = delete;
    TNRProviderKey &operator=(const TNRProviderKey &) = delete;

    // ---- login and authorization (TNRProviderKey.cpp)
    // 0 when a usable signing token for the key's certificate is at hand: the process's own
    // copy while current, else the registry copy, read again at every call; without one the
    // user is asked (PromptUser) unless the call is silent (HasFlagCryptSilent, NCRYPT_SILENT_FLAG
    // in dwFlags, or a process whose windows reach no user: NTE_SILENT_CONTEXT, nothing shown).
    int VerifyLogin(int HasFlagCryptSilent, DWORD dwFlags);
    // Installs the certificate's token in the connection: the copy this process keeps while its
    // timer lies in the future, else the registry copy while its "Timer" does and its "Token"
    // can be unprotected; either must fit TokenLocal with its terminator. The connection's token
    // is not valid otherwise. 0 unless the key has no certificate.
    int VerifyLogin_LoadLocalToken(TCertificate *certificate);
    // The authorization: version check, request at the service and the waiting dialog, with the
    // calling application's window disabled meanwhile.
    int PromptUser(const char *pszOperation);
    // The error dialog, with the calling application's window disabled meanwhile; null texts are
    // shown as "Não Definida".
    void ShowMessageError(int IsShowOpenInstaller, const char *title, const char *text);

    // ---- digest prefixes (TNRProviderKeyCrypt.cpp)
    // The first row of the table that matches: by algorithm identifier when byAlgId is set, else
    // by name when one is given (exact), else by HashAlgType. NTE_FAIL when none matches.
    static int EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, const wchar_t *searchName,
                                                   int searchHashAlgType, ALG_ID searchAlgId, int byAlgId);
    static int EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, int searchHashAlgType);
    static int EncryptDecryptHashGetPaddingOIDInfoAlgId(const THashPaddingOIDInfo **row, ALG_ID searchAlgId);
    static int EncryptDecryptHashGetPaddingOIDInfo(const THashPaddingOIDInfo **row, const wchar_t *searchName);
    // The DigestInfo (the row's prefix, then the hash value) into DataValuePadding; the bare hash
    // for THT_NONE. Only for IsEncrypt.
    static int EncryptDecryptHashPaddingOID(TArvoMemory *DataValue, TArvoMemory *DataValuePadding,
                                            const THashPaddingOIDInfo *row, int IsEncrypt);

    // ---- operations (TNRProviderKeyCrypt.cpp)
    // Builds DataValuePadded of DataEncryptDecrypt from its DataValue: one block of the key's
    // length with the padding kind (TKP_PAD_NONE when !IsEncrypt).
    int EncryptDecryptPadding(TDataEncryptDecrypt *DataEncryptDecrypt, int IsEncrypt, int paddingKind);
    // One RSA operation on the padded input: with the private key at the service, or with the
    // certificate's public key here (a decryption with TKP_PAD_PKCS1 then takes the data out of a
    // well-formed PKCS#1 block, NTE_BAD_DATA for any other). The same operation on the same input
    // as the last one gives the kept result without a second service request. The output is
    // written only on success.
    int EncryptDecrypt(TArvoMemory *DataValueInput, TArvoMemory *DataValueOutput, int IsEncrypt, int IsUsePrivateKey);
    // Signs a hash value: its DigestInfo by HashAlgType, then EncryptDecrypt.
    int EncryptDecryptHash(TArvoMemory *DataValueHash, TArvoMemory *DataValueOutput, int HashAlgType, int IsEncrypt,
                           int IsUsePrivateKey);
    // Checks a signature (big-endian) of the hash value with the certificate's public key: the
    // whole block must be the one this key's padding settings build. 0 or NTE_BAD_SIGNATURE.
    int VerifySignatureHash(TArvoMemory *DataValueHashPlain, TArvoMemory *DataHashSigned, int HashAlgType);
    // The block a CNG signature of the hash value is made of, built and checked here, without
    // the service: with TKP_PAD_PKCS1 the PKCS#1 v1.5 block of type 1 around the row's DigestInfo
    // (the bare hash for THT_NONE); with TKP_PAD_PSS the EMSA-PSS encoding with the row's hash
    // (SHA-1 or SHA-2) and a random salt of saltLen bytes. The private key applied to the block
    // (TKP_PAD_NONE) is the signature. NTE_INVALID_PARAMETER when the hash value does not have
    // the row's length or the salt is too long, NTE_FAIL when the block has no room for the
    // PKCS#1 padding, NTE_NOT_SUPPORTED for PSS with another hash.
    int SignatureBlock(TArvoMemory *DataValueHash, const THashPaddingOIDInfo *row, int paddingKind, DWORD saltLen,
                       TArvoMemory *block);
    // Checks a CNG signature (big-endian) of the hash value, made with the same settings, with
    // the certificate's public key. 0, NTE_BAD_SIGNATURE, or SignatureBlock's refusals.
    int VerifySignatureBlock(TArvoMemory *DataValueHash, const THashPaddingOIDInfo *row, int paddingKind,
                             DWORD saltLen, const TArvoMemory *signature);

    // ---- parameters, properties and public-key blobs (TNRProviderKeyParam.cpp)
    // CryptoAPI key parameters (KP_*). A null paramValue asks only for the length; a buffer
    // shorter than the value gives ERROR_MORE_DATA. *paramSize receives the value's length.
    int GetParam(DWORD paramGetType, BYTE *paramValue, DWORD *paramSize, DWORD dwFlags);
    // KP_PADDING (a DWORD) chooses the padding of the CryptoAPI encryption calls.
    int SetParam(DWORD paramSetType, const BYTE *paramValue, DWORD dwFlags);
    // CNG key properties by name. A null paramValueGet asks only for the length; a shorter
    // buffer gives NTE_BUFFER_TOO_SMALL. *lenParamValueGet receives the value's length.
    int GetKeyProperty(const wchar_t *nameProperty, BYTE *paramValueGet, DWORD lenMaxParamValueGet,
                       DWORD *lenParamValueGet, DWORD dwFlags);
    // Only "HWND Handle": the window the key's dialogs disable and whose title names requests;
    // any other name gives NTE_NOT_SUPPORTED.
    int SetKeyProperty(const wchar_t *nameProperty, const BYTE *paramValueSet, DWORD lenParamValueSet, DWORD dwFlags);
    // The CNG public key blob ("RSAPUBLICBLOB", or the generic "PUBLICBLOB" in the same layout);
    // a null pbOutput asks only for the length, a shorter one gives NTE_BUFFER_TOO_SMALL.
    // *pdwDataLen receives the blob's length.
    int ExportKey(const wchar_t *pszBlobType, const void *pParameterList, BYTE *pbOutput, DWORD pdwDataLenMax,
                  DWORD *pdwDataLen, DWORD dwFlags);
    // The CryptoAPI public key blob (PUBLICKEYBLOB only); a null pbData asks only for the length,
    // a shorter *pdwDataLen gives ERROR_MORE_DATA. *pdwDataLen receives the blob's length.
    int ExportKeyBlob(DWORD dwBlobType, BYTE *pbData, DWORD *pdwDataLen);
    // The blobs themselves, from the certificate.
    int BuildPublicKeyBlob(TArvoMemory *blob);
    int BuildRSAPublicBlob(TArvoMemory *blob);
    // Checks a PUBLICKEYBLOB of dwDataLen bytes (never reading beyond them) and gives its public
    // key: the modulus (big-endian), the exponent and the CRC-32 of the modulus.
    static int ReadPublicKeyBlob(const BYTE *pbData, DWORD dwDataLen, TArvoMemory *KeyModulus,
                                 unsigned int *KeyExponent, unsigned int *KeyModuleCRC32);

private:
    // Steps of EncryptDecrypt up to the result in DataResult; a code.
    int Operate(TArvoMemory *input, int IsEncrypt, int IsUsePrivateKey);

    // The private-key request at the service; a token the service refuses is dropped (both
    // copies) and the user asked once more, as the last VerifyLogin would, then it is sent again.
    int RequestPrivateKey(int IsEncrypt);

    int LoginSilent; // the last VerifyLogin was silent: no window for a new login either

    // The operation whose input and result the TDataEncryptDecrypt part keeps.
    int LastIsEncrypt;
    int LastIsUsePrivateKey;
    int LastKeyPadding;
    int LastKeyPaddingPKCS1Type;
};

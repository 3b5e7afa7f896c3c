#pragma once
#include <windows.h>

#include "TNRListHandle.h"
#include "TNRListProviderDataHash.h"
#include "TNRListProviderKey.h"
#include "TPlatMutex.h"

class TArvoMemory;
class TNRProviderDataHash;
class TNRProviderKey;

// The provider session shared by the CryptoAPI and the CNG provider libraries: one per process
// (nrProvider), created at start-up. It counts the open sessions, owns every key and hash object
// handed out and checks the handles that come back. Every handle handed out (a key, a hash, the
// CNG provider handle of a session) is a number of its list (TNRListHandle), never an address,
// and valid exactly while it is listed. Inside the core, a session is this object.
//
// Results are Windows result codes (0 success), the codes the CryptoAPI and CNG callers see.
// The core takes no lock of its own: every entry point holds `mutex` for its whole call.
class TNRProvider {
public:
    int QtdSession;
    TPlatMutex mutex;
    TNRListProviderKey ListProvKey;
    TNRListProviderDataHash ListProvDataHash;
    TNRListHandle ListProvSession; // the CNG provider handles of the open sessions, each mapped to this
    unsigned char HasFlagCryptSilent; // handed to VerifyLogin by the entry points; always false

    TNRProvider();
    ~TNRProvider();
    TNRProvider(const TNRProvider &) = delete;
    TNRProvider &operator=(const TNRProvider &) = delete;

    // Opens a session. The first one reads the machine identity (once) and the user's
    // certificates bound to our CryptoAPI provider.
    int OpenStorageProvider(TNRProvider **hProvSession);
    // Closes a session. The last one destroys every key and hash object, spends every session
    // handle and empties the certificate list; another one only drops hProviderKey (may be null).
    int FreeProvider(TNRProvider *hProvSession, TNRProviderKey *hProviderKey);
    // A new key object for the certificate whose serial number is pszKeyName (any letter case)
    // and, when not 0, whose modulus has the CRC-32 KeyModuleCRC32.
    int OpenKey(TNRProvider *hProvSession, TNRProviderKey **hProviderKey, const char *pszKeyName,
                DWORD dwLegacyKeySpec, DWORD dwFlags, unsigned int KeyModuleCRC32);
    // A new key object of no certificate: the context of CRYPT_VERIFYCONTEXT, which hashes and
    // checks signatures with imported public keys but holds no private key.
    int OpenVerifyContext(TNRProvider *hProvSession, TNRProviderKey **hProviderKey);
    // Releases the key and clears the signing token of the service connection.
    int FreeKey(TNRProvider *hProvSession, TNRProviderKey *hProviderKey);
    int CreateHash(TNRProvider *hProvSession, TNRProviderKey *hProviderKey, ALG_ID Algid, ULONG_PTR hKey,
                   DWORD dwFlags, TNRProviderDataHash **hProviderHash);
    int DestroyHash(TNRProvider *hProvSession, TNRProviderDataHash *hProviderHash);
    // The CryptoAPI provider parameters (PP_*). A null paramValue asks only for the length.
    int GetParam(TNRProvider *hProvSession, TNRProviderKey *hProviderKey, DWORD paramGetType, BYTE *paramValue,
                 DWORD *paramSize, DWORD dwFlags);
    // No provider parameter can be set.
    int SetParam(TNRProvider *hProvSession, TNRProviderKey *hProviderKey, DWORD paramSetType, const BYTE *paramValue,
                 DWORD dwFlags);
    // Hands a result to the caller: the length only without a buffer, CodeTooSmall (the caller's
    // convention: ERROR_MORE_DATA for CryptoAPI, NTE_BUFFER_TOO_SMALL for CNG) when
    // MaxLenBuffToCopy is too small, else the bytes (reversed with InvertBuffToCopy, the byte order
    // of CryptoAPI signatures). *LenBuffToCopy receives the result's length in every case.
    int CopyDataResult(TNRProvider *hProvSession, TArvoMemory *DataResult, BYTE *BuffToCopy, DWORD *LenBuffToCopy,
                       DWORD MaxLenBuffToCopy, int CodeTooSmall, int InvertBuffToCopy = 0);
    // A new key object for the user's certificate whose public key (modulus and exponent) is the
    // PUBLICKEYBLOB given: the blob's errors, NTE_NO_KEY when no certificate has that key.
    int ImportKey(TNRProvider *hProvSession, const BYTE *pbData, DWORD dwDataLen, TNRProviderKey **hProviderKey);
};

// Handle checks of the entry points, each giving NTE_INVALID_PARAMETER for a null handle and
// ERROR_INVALID_HANDLE for one that is not the session or not listed. A handle is only looked
// up in its list; the entry points take its object from there (Find) once it passed.
// The CryptoAPI provider handle is a key: its session.
int nrGetProvSessionFromKey(TNRProvider **hProvSessionResult, ULONG_PTR hProviderKey);
// The session of a CNG provider handle (ListProvSession).
int nrGetProvSession(TNRProvider **hProvSessionResult, ULONG_PTR hProvSession);
int nrCheckParamExt(TNRProvider *hProvSession, int checkKey, ULONG_PTR hProviderKey, int checkHash,
                    ULONG_PTR hProviderHash);
int nrCheckParamExt(TNRProvider *hProvSession);
int nrCheckParamExt(TNRProvider *hProvSession, ULONG_PTR hProviderKey);
int nrCheckParamExt(TNRProvider *hProvSession, ULONG_PTR hProviderKey, ULONG_PTR hProviderHash);

// A code in the CryptoAPI convention: FALSE with the code as the thread's last error, or TRUE.
BOOL nrConvResultNTE(int code);

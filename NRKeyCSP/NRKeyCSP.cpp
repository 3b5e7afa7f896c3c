// The 25 functions of the CryptoAPI provider library, exported by name (NRKeyCSP.def). Each one
// is a thin layer over the provider core: it checks what it is given, calls the core and hands
// the core's code to the caller (TRUE, or FALSE with the code as the thread's last error).
//
// The provider handle is itself a key object: CPAcquireContext opens the key of the container
// (the certificate whose serial number is the container name) and returns it as hProv.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <exception>

#include "AppEdition.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TNRProvider.h"
#include "TNRProviderCall.h"
#include "TNRProviderDataHash.h"
#include "TNRProviderKey.h"
#include "TPlatCriticalReport.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

// The provider description that the CryptoAPI hands to CPAcquireContext and that the provider
// fills in. The fields each version adds: 1 up to FuncReturnhWnd, 2 up to cbContextInfo, 3 the
// provider name (28 bytes in the 32-bit form).
struct NRVTableProvStruc {
    DWORD Version;
    FARPROC FuncVerifyImage;
    FARPROC FuncReturnhWnd;
    DWORD dwProvType;
    BYTE *pbContextInfo;
    DWORD cbContextInfo;
    LPSTR pszProvName;
};
static_assert(sizeof(void *) != 4 || sizeof(NRVTableProvStruc) == 28, "the 32-bit layout has 28 bytes");

namespace {

// Runs one implemented entry point: its trace records under the exported name, and the
// provider's frame (TNRProviderCall: the session mutex, ERROR_BUSY for a call made from inside
// another one on the same thread, an exception reported after the mutex is released). The
// body returns the core's code; the caller gets it in the CryptoAPI convention. The thread's
// last error is set after the exit record, so nothing written to the log can touch it.
template <class Body> BOOL CspCall(const char *name, Body body)
{
    int code;
    {
        TPlatTrace trace(DEBUG_HEAD_0, __FILE__, name, __LINE__);
        code = TNRProviderCall::Run(nrProvider, name, __LINE__, ERROR_BUSY, body);
        trace.RetStatus(code, __LINE__);
    }
    return nrConvResultNTE(code);
}

// The six functions this provider does not implement: no mutex, no look at the arguments.
BOOL CspNotSupported(const char *name)
{
    LOG_ERRO("Função '%s' não implementada\n", name);
    return nrConvResultNTE(NTE_NOT_SUPPORTED);
}

// The handles are numbers of the session's lists, never addresses: the object of a handle is
// looked up there (null for a handle that is not listed, so only after the checks below), and
// an object handed out is given its list's handle.
TNRProviderKey *Key(HCRYPTPROV handle)
{
    return nrProvider ? nrProvider->ListProvKey.Find(handle) : nullptr;
}

TNRProviderDataHash *Hash(HCRYPTHASH handle)
{
    return nrProvider ? nrProvider->ListProvDataHash.Find(handle) : nullptr;
}

HCRYPTKEY KeyHandle(const TNRProviderKey *key)
{
    return nrProvider ? nrProvider->ListProvKey.Handle(key) : 0;
}

HCRYPTHASH HashHandle(const TNRProviderDataHash *hash)
{
    return nrProvider ? nrProvider->ListProvDataHash.Handle(hash) : 0;
}

// The session of hProv, with hProv checked against it.
int ProvSession(HCRYPTPROV hProv, TNRProvider **session)
{
    int result = nrGetProvSessionFromKey(session, hProv);
    if (result == 0)
        result = nrCheckParamExt(*session, hProv);
    return result;
}

// The same, with another key handle checked too.
int ProvSessionKey(HCRYPTPROV hProv, HCRYPTKEY hKey, TNRProvider **session)
{
    int result = ProvSession(hProv, session);
    if (result == 0)
        result = nrCheckParamExt(*session, hKey);
    return result;
}

// The same, with a hash handle checked too.
int ProvSessionHash(HCRYPTPROV hProv, HCRYPTHASH hHash, TNRProvider **session)
{
    int result = nrGetProvSessionFromKey(session, hProv);
    if (result == 0)
        result = nrCheckParamExt(*session, hProv, hHash);
    return result;
}

// Flags of CPAcquireContext that are refused, in the order they are tested.
struct RefusedFlag {
    DWORD bits;
    const char *text;
};
const RefusedFlag REFUSED_ACQUIRE_FLAGS[] = {
    {CRYPT_NEWKEYSET, "Flag CRYPT_NEWKEYSET: Is not Implemented\n"},
    {CRYPT_DELETEKEYSET, "Flag CRYPT_DELETEKEYSET: Is not Implemented\n"},
    {CRYPT_MACHINE_KEYSET, "Flag CRYPT_MACHINE_KEYSET: Is not Implemented\n"},
    {0x80 /* CRYPT_DEFAULT_CONTAINER_OPTIONAL */, "Flag CRYPT_DEFAULT_CONTAINER_OPTIONAL: Is not Implemented\n"},
};

// A key object bound to a certificate, as every key operation needs: not the context of
// CRYPT_VERIFYCONTEXT, which has none.
int KeyWithCertificate(const TNRProviderKey *key)
{
    if (key->CertificateKey)
        return 0;
    LOG_ERRO("Chave sem certificado (CRYPT_VERIFYCONTEXT), CertificateKey=[%p]\n", (const void *)key->CertificateKey);
    return NTE_NO_KEY;
}

// Describes this provider in the caller's table, field by field as far as the caller's version
// has them, so a table of an older version is never written past its end. The two callbacks
// are the caller's to give, not ours to change: they are only read. The name is left
// as the caller gave it (the caller frees it with LocalFree once the context is released,
// after this library has been unloaded: a pointer into this library must never go there);
// only a missing name is filled, with a copy of our own on the local heap.
void FillVTable(NRVTableProvStruc *vtable)
{
    DWORD version = vtable->Version;
    if (version < 2)
        return;
    vtable->dwProvType = PROV_RSA_FULL;
    vtable->pbContextInfo = nullptr;
    vtable->cbContextInfo = 0;
    if (version < 3)
        return;
    vtable->Version = 3;
    if (!vtable->pszProvName) {
        size_t len = strlen(NR_CSP_NAME) + 1;
        char *name = static_cast<char *>(LocalAlloc(LMEM_FIXED, len));
        if (name) {
            memcpy(name, NR_CSP_NAME, len);
            vtable->pszProvName = name;
        }
    }
}

// The flags a signature or its check may carry: CRYPT_NOHASHOID (signing only) and
// CRYPT_TYPE2_FORMAT; CRYPT_X931_FORMAT and any other bit are refused.
int CheckSignFlags(DWORD dwFlags, DWORD allowed)
{
    if (dwFlags & CRYPT_X931_FORMAT) {
        LOG_ERRO("Checking dwFlags=[%X], CRYPT_X931_FORMAT Not Implemented\n", (unsigned int)dwFlags);
        return NTE_BAD_FLAGS;
    }
    if (dwFlags & ~allowed) {
        LOG_ERRO("Checking dwFlags=[%X], flags desconhecidas\n", (unsigned int)dwFlags);
        return NTE_BAD_FLAGS;
    }
    return 0;
}

// Signing and verifying both use PKCS#1 (block type 2 with CRYPT_TYPE2_FORMAT), for the one
// operation only: the key's own padding setting (KP_PADDING) is back afterwards, for the
// encryptions it serves.
class SignPadding {
public:
    SignPadding(TNRProviderKey *key, DWORD dwFlags)
        : key(key), padding(key->KeyPadding), pkcs1Type(key->KeyPaddingPKCS1Type)
    {
        key->KeyPadding = TKP_PAD_PKCS1;
        key->KeyPaddingPKCS1Type = TKS1_Type1_PrivateKey;
        LOG_INFO("Setting: ParamKeyPadding=[TKP_PAD_PKCS1]\n");
        if (dwFlags & CRYPT_TYPE2_FORMAT) {
            key->KeyPaddingPKCS1Type = TKS1_Type2_PublicKey;
            LOG_INFO("Checking dwFlags=[%X], CRYPT_TYPE2_FORMAT Is Setted, KeyPaddingPKCS1Type[TKS1_Type2_PublicKey]\n",
                     (unsigned int)dwFlags);
        }
    }
    ~SignPadding()
    {
        key->KeyPadding = padding;
        key->KeyPaddingPKCS1Type = pkcs1Type;
    }
    SignPadding(const SignPadding &) = delete;
    SignPadding &operator=(const SignPadding &) = delete;

private:
    TNRProviderKey *key;
    int padding;
    int pkcs1Type;
};

// The key length of a key object, in bytes: what a signature or an RSA block of it takes.
DWORD KeyBytes(const TNRProviderKey *key)
{
    return key->CertificateKey ? (DWORD)key->CertificateKey->KeyLenght : 0;
}

// CPEncrypt and CPDecrypt: the input is gathered on hKey until the final call, which takes
// everything gathered (the key keeps nothing of it afterwards, whatever the outcome) and runs one
// raw RSA operation on it with hKey, authorized for hKey's certificate (the service applies the
// private key for an encryption; the certificate's public key is applied here for a decryption).
// A final call without a buffer only asks for the length: the key's length, without any
// operation or authorization, and the gathered input stays for the call that follows.
int EncryptDecryptCall(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, BYTE *pbData,
                       DWORD *pdwDataLen, DWORD maxLen, bool isEncrypt)
{
    const char *bufferName = isEncrypt ? "dataToCipher" : "dataToDecipher";
    if (!pdwDataLen) {
        LOG_ERRO("Parametro invalido, pdwDataLen=[%p]\n", (void *)pdwDataLen);
        return NTE_INVALID_PARAMETER;
    }
    TNRProvider *session = nullptr;
    int result = ProvSessionKey(hProv, hKey, &session);
    if (result != 0)
        return result;
    TNRProviderKey *key = Key(hKey);
    result = KeyWithCertificate(key);
    if (result != 0)
        return result;
    TNRProviderDataHash &gathered = isEncrypt ? key->dataToCipher : key->dataToDecipher;
    if (pbData && *pdwDataLen != 0) {
        LOG_INFO("Adicionando dados para assinar, pdwDataLen=[%d]\n", (int)*pdwDataLen);
        if (!gathered.DataValue.Add(pbData, *pdwDataLen)) {
            LOG_ERRO("Falha ao adicionar dados %s, pdwDataLen=[%d]\n", bufferName, (int)*pdwDataLen);
            return NTE_NO_MEMORY;
        }
    }
    if (!Final)
        return 0;
    TArvoMemory input;
    if (pbData) {
        const int taken = input.AddMemory(&gathered.DataValue);
        gathered.DataValue.Clear();
        if (!taken) {
            LOG_ERRO("Falha ao copiar os dados %s\n", bufferName);
            return NTE_NO_MEMORY;
        }
    }
    if (hHash) {
        result = nrCheckParamExt(session, hProv, hHash);
        if (result == 0)
            result = Hash(hHash)->ComputeHash(pbData ? &input : &gathered.DataValue);
        if (result != 0)
            return result;
    }
    if (!pbData) {
        *pdwDataLen = KeyBytes(key);
        LOG_INFO("Retornando apenas o tamanho pdwDataLen=[%d]\n", (int)*pdwDataLen);
        return 0;
    }
    result = key->VerifyLogin(key->IsSilent, 0);
    if (result != 0)
        return result;
    TArvoMemory output;
    result = key->EncryptDecrypt(&input, &output, isEncrypt ? 1 : 0, isEncrypt ? 1 : 0);
    if (result != 0)
        return result;
    return session->CopyDataResult(session, &output, pbData, pdwDataLen, maxLen, ERROR_MORE_DATA);
}

} // namespace

extern "C" {

BOOL WINAPI CPAcquireContext(HCRYPTPROV *phProv, LPSTR szContainer, DWORD dwFlags, NRVTableProvStruc *pVTable)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("phProv=[%p] szContainer=[%s] dwFlags=[%X] pVTable=[%p]\n", (void *)phProv,
                 szContainer ? szContainer : "", (unsigned int)dwFlags, (void *)pVTable);
        // CRYPT_VERIFYCONTEXT (any of its bits) opens no container: none may be named.
        const bool verifyContext = (dwFlags & CRYPT_VERIFYCONTEXT) != 0;
        if (verifyContext && szContainer && *szContainer) {
            LOG_ERRO("Flag CRYPT_VERIFYCONTEXT com szContainer=[%s]\n", szContainer);
            return NTE_BAD_FLAGS;
        }
        if ((!szContainer && !verifyContext) || !phProv) {
            LOG_ERRO("Parametro invalido, pszKeyName=[%p] hProviderKey=[%p]\n", (void *)szContainer, (void *)phProv);
            return NTE_INVALID_PARAMETER;
        }
        if (!nrProvider) {
            LOG_ERRO("Parametro invalido, nrProvider=[%p]\n", (void *)nrProvider);
            return NTE_FAIL;
        }
        LOG_INFO("Opening the hProvSessionLocal\n");
        TNRProvider *session = nullptr;
        int result = nrProvider->OpenStorageProvider(&session);
        if (result != 0) {
            LOG_ERRO("Falha no OpenStorageProvider\n");
            return result;
        }
        for (const RefusedFlag &flag : REFUSED_ACQUIRE_FLAGS)
            if (result == 0 && (dwFlags & flag.bits)) {
                LOG_ERRO("%s", flag.text);
                result = NTE_BAD_FLAGS;
            }
        TNRProviderKey *key = nullptr;
        if (result == 0 && verifyContext)
            result = nrProvider->OpenVerifyContext(session, &key);
        else if (result == 0)
            result = nrProvider->OpenKey(session, &key, szContainer, 0, dwFlags, 0);
        if (result == 0) {
            // CRYPT_SILENT: no window for this context, nor for the keys opened through it.
            key->IsSilent = (dwFlags & CRYPT_SILENT) ? 1 : 0;
            *phProv = KeyHandle(key);
            if (pVTable) {
                // The window the application sets for the context names its requests.
                if (pVTable->Version >= 1)
                    key->ParentWin.ParentSetFuncReturnhWnd(
                        reinterpret_cast<TParentWinFuncReturnhWnd>(reinterpret_cast<void *>(pVTable->FuncReturnhWnd)));
                FillVTable(pVTable);
            }
        } else {
            nrProvider->FreeProvider(session, nullptr);
        }
        return result;
    });
}

BOOL WINAPI CPCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH *phHash)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] Algid=[%X] hKey=[%p] dwFlags=[%X] phHash=[%p]\n", (void *)hProv, (unsigned int)Algid,
                 (void *)hKey, (unsigned int)dwFlags, (void *)phHash);
        TNRProvider *session = nullptr;
        int result = ProvSession(hProv, &session);
        if (result != 0)
            return result;
        TNRProviderDataHash *hash = nullptr;
        result = session->CreateHash(session, Key(hProv), Algid, hKey, dwFlags, phHash ? &hash : nullptr);
        if (result == 0)
            *phHash = HashHandle(hash);
        return result;
    });
}

BOOL WINAPI CPDecrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE *pbData,
                      DWORD *pdwDataLen)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hKey=[%p] hHash=[%p] Final=[%d] dwFlags=[%X] pbData=[%p] pdwDataLen=[%p]\n",
                 (void *)hProv, (void *)hKey, (void *)hHash, (int)Final, (unsigned int)dwFlags, (void *)pbData,
                 (void *)pdwDataLen);
        return EncryptDecryptCall(hProv, hKey, hHash, Final, pbData, pdwDataLen, pdwDataLen ? *pdwDataLen : 0, false);
    });
}

BOOL WINAPI CPDeriveKey(HCRYPTPROV, ALG_ID, HCRYPTHASH, DWORD, HCRYPTKEY *)
{
    return CspNotSupported(__func__);
}

BOOL WINAPI CPDestroyHash(HCRYPTPROV hProv, HCRYPTHASH hHash)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hHash=[%p]\n", (void *)hProv, (void *)hHash);
        TNRProvider *session = nullptr;
        int result = ProvSessionHash(hProv, hHash, &session);
        return result != 0 ? result : session->DestroyHash(session, Hash(hHash));
    });
}

BOOL WINAPI CPDestroyKey(HCRYPTPROV hProv, HCRYPTKEY hKey)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hKey=[%p]\n", (void *)hProv, (void *)hKey);
        TNRProvider *session = nullptr;
        int result = ProvSessionKey(hProv, hKey, &session);
        return result != 0 ? result : session->FreeKey(session, Key(hKey));
    });
}

BOOL WINAPI CPDuplicateHash(HCRYPTPROV, HCRYPTHASH, DWORD *, DWORD, HCRYPTHASH *)
{
    return CspNotSupported(__func__);
}

BOOL WINAPI CPDuplicateKey(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD *pdwReserved, DWORD dwFlags, HCRYPTKEY *phKey)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hKey=[%p] pdwReserved=[%p] dwFlags=[%X] phKey=[%p]\n", (void *)hProv, (void *)hKey,
                 (void *)pdwReserved, (unsigned int)dwFlags, (void *)phKey);
        TNRProvider *session = nullptr;
        int result = ProvSessionKey(hProv, hKey, &session);
        if (result != 0)
            return result;
        result = KeyWithCertificate(Key(hKey));
        if (result != 0)
            return result;
        TNRProviderKey *newKey = nullptr;
        result = session->OpenKey(session, phKey ? &newKey : nullptr, Key(hKey)->CertificateKey->SerialNumber.Text(),
                                  0, 0, 0);
        if (result == 0) {
            newKey->IsSilent = Key(hProv)->IsSilent;
            *phKey = KeyHandle(newKey);
            LOG_INFO("Retornando hProviderNewKey=[%p]\n", (void *)newKey);
        }
        return result;
    });
}

BOOL WINAPI CPEncrypt(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE *pbData,
                      DWORD *pdwDataLen, DWORD dwBufLen)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hKey=[%p] hHash=[%p] Final=[%d] dwFlags=[%X] pbData=[%p] pdwDataLen=[%p] "
                 "dwBufLen=[%d]\n",
                 (void *)hProv, (void *)hKey, (void *)hHash, (int)Final, (unsigned int)dwFlags, (void *)pbData,
                 (void *)pdwDataLen, (int)dwBufLen);
        return EncryptDecryptCall(hProv, hKey, hHash, Final, pbData, pdwDataLen, dwBufLen, true);
    });
}

BOOL WINAPI CPExportKey(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD dwBlobType, DWORD dwFlags,
                        BYTE *pbData, DWORD *pdwDataLen)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hKey=[%p] hPubKey=[%p] dwBlobType=[%X] dwFlags=[%X] pbData=[%p] pdwDataLen=[%p]\n",
                 (void *)hProv, (void *)hKey, (void *)hPubKey, (unsigned int)dwBlobType, (unsigned int)dwFlags,
                 (void *)pbData, (void *)pdwDataLen);
        if (!pdwDataLen) {
            LOG_ERRO("Parametro invalido, pdwDataLen=[%p]\n", (void *)pdwDataLen);
            return NTE_INVALID_PARAMETER;
        }
        TNRProvider *session = nullptr;
        int result = ProvSessionKey(hProv, hKey, &session);
        return result != 0 ? result : Key(hKey)->ExportKeyBlob(dwBlobType, pbData, pdwDataLen);
    });
}

BOOL WINAPI CPGenKey(HCRYPTPROV, ALG_ID, DWORD, HCRYPTKEY *)
{
    return CspNotSupported(__func__);
}

BOOL WINAPI CPGenRandom(HCRYPTPROV, DWORD, BYTE *)
{
    return CspNotSupported(__func__);
}

BOOL WINAPI CPGetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                           DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hHash=[%p] dwParam=[%X] pbData=[%p] pdwDataLen=[%p] dwFlags=[%X]\n", (void *)hProv,
                 (void *)hHash, (unsigned int)dwParam, (void *)pbData, (void *)pdwDataLen, (unsigned int)dwFlags);
        TNRProvider *session = nullptr;
        int result = ProvSessionHash(hProv, hHash, &session);
        return result != 0 ? result : Hash(hHash)->GetParam(dwParam, pbData, pdwDataLen, dwFlags);
    });
}

BOOL WINAPI CPGetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen,
                          DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hKey=[%p] dwParam=[%X] pbData=[%p] pdwDataLen=[%p] dwFlags=[%X]\n", (void *)hProv,
                 (void *)hKey, (unsigned int)dwParam, (void *)pbData, (void *)pdwDataLen, (unsigned int)dwFlags);
        TNRProvider *session = nullptr;
        int result = ProvSessionKey(hProv, hKey, &session);
        return result != 0 ? result : Key(hKey)->GetParam(dwParam, pbData, pdwDataLen, dwFlags);
    });
}

BOOL WINAPI CPGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE *pbData, DWORD *pdwDataLen, DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] dwParam=[%X] pbData=[%p] pdwDataLen=[%p] dwFlags=[%X]\n", (void *)hProv,
                 (unsigned int)dwParam, (void *)pbData, (void *)pdwDataLen, (unsigned int)dwFlags);
        TNRProvider *session = nullptr;
        int result = ProvSession(hProv, &session);
        return result != 0 ? result : session->GetParam(session, Key(hProv), dwParam, pbData, pdwDataLen, dwFlags);
    });
}

BOOL WINAPI CPGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY *phUserKey)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] dwKeySpec=[%X] phUserKey=[%p]\n", (void *)hProv, (unsigned int)dwKeySpec,
                 (void *)phUserKey);
        TNRProvider *session = nullptr;
        int result = ProvSession(hProv, &session);
        if (result != 0)
            return result;
        result = KeyWithCertificate(Key(hProv));
        if (result != 0)
            return result;
        TNRProviderKey *userKey = nullptr;
        result = session->OpenKey(session, phUserKey ? &userKey : nullptr,
                                  Key(hProv)->CertificateKey->SerialNumber.Text(), dwKeySpec, 0, 0);
        if (result == 0) {
            userKey->IsSilent = Key(hProv)->IsSilent;
            *phUserKey = KeyHandle(userKey);
            LOG_INFO("Retornando hProviderUserKey=[%p]\n", (void *)userKey);
        }
        return result;
    });
}

BOOL WINAPI CPHashData(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE *pbData, DWORD dwDataLen, DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hHash=[%p] pbData=[%p] dwDataLen=[%d] dwFlags=[%X]\n", (void *)hProv, (void *)hHash,
                 (const void *)pbData, (int)dwDataLen, (unsigned int)dwFlags);
        if (dwFlags != 0) {
            LOG_ERRO("Checking dwFlags=[%X], flags desconhecidas\n", (unsigned int)dwFlags);
            return NTE_BAD_FLAGS;
        }
        TNRProvider *session = nullptr;
        int result = ProvSessionHash(hProv, hHash, &session);
        return result != 0 ? result : Hash(hHash)->HashData(pbData, dwDataLen);
    });
}

BOOL WINAPI CPHashSessionKey(HCRYPTPROV, HCRYPTHASH, HCRYPTKEY, DWORD)
{
    return CspNotSupported(__func__);
}

BOOL WINAPI CPImportKey(HCRYPTPROV hProv, const BYTE *pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                        HCRYPTKEY *phKey)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] pbData=[%p] dwDataLen=[%d] hPubKey=[%p] dwFlags=[%X] phKey=[%p]\n", (void *)hProv,
                 (const void *)pbData, (int)dwDataLen, (void *)hPubKey, (unsigned int)dwFlags, (void *)phKey);
        TNRProvider *session = nullptr;
        int result = nrGetProvSessionFromKey(&session, hProv);
        if (result == 0)
            result = nrCheckParamExt(session);
        if (result != 0)
            return result;
        TNRProviderKey *newKey = nullptr;
        result = session->ImportKey(session, pbData, dwDataLen, phKey ? &newKey : nullptr);
        if (result == 0) {
            newKey->IsSilent = Key(hProv)->IsSilent;
            *phKey = KeyHandle(newKey);
        }
        return result;
    });
}

BOOL WINAPI CPReleaseContext(HCRYPTPROV hProv, DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] dwFlags=[%X]\n", (void *)hProv, (unsigned int)dwFlags);
        TNRProvider *session = nullptr;
        int result = nrGetProvSessionFromKey(&session, hProv);
        if (result == 0)
            result = nrCheckParamExt(session);
        if (result == 0)
            result = session->FreeProvider(session, Key(hProv));
        if (result == 0)
            LOG_INFO("hProvSessionLocal=[%p] destruido com sucesso, nrProvider=[%p]\n", (void *)session,
                     (void *)nrProvider);
        return result;
    });
}

BOOL WINAPI CPSetHashParam(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwParam, const BYTE *pbData, DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hHash=[%p] dwParam=[%X] pbData=[%p] dwFlags=[%X]\n", (void *)hProv, (void *)hHash,
                 (unsigned int)dwParam, (const void *)pbData, (unsigned int)dwFlags);
        TNRProvider *session = nullptr;
        int result = ProvSessionHash(hProv, hHash, &session);
        return result != 0 ? result : Hash(hHash)->SetParam(dwParam, pbData, dwFlags);
    });
}

BOOL WINAPI CPSetKeyParam(HCRYPTPROV hProv, HCRYPTKEY hKey, DWORD dwParam, const BYTE *pbData, DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hKey=[%p] dwParam=[%X] pbData=[%p] dwFlags=[%X]\n", (void *)hProv, (void *)hKey,
                 (unsigned int)dwParam, (const void *)pbData, (unsigned int)dwFlags);
        TNRProvider *session = nullptr;
        int result = ProvSessionKey(hProv, hKey, &session);
        return result != 0 ? result : Key(hKey)->SetParam(dwParam, pbData, dwFlags);
    });
}

BOOL WINAPI CPSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE *pbData, DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] dwParam=[%X] pbData=[%p] dwFlags=[%X]\n", (void *)hProv, (unsigned int)dwParam,
                 (const void *)pbData, (unsigned int)dwFlags);
        TNRProvider *session = nullptr;
        int result = ProvSession(hProv, &session);
        return result != 0 ? result : session->SetParam(session, Key(hProv), dwParam, pbData, dwFlags);
    });
}

namespace {

// The session, key and hash object of a signature or its check: the handles, a hash that knows
// its algorithm and a key bound to a certificate.
int SignatureObjects(HCRYPTPROV hProv, HCRYPTHASH hHash, HCRYPTKEY hKey, TNRProvider **session,
                     TNRProviderKey **key, TNRProviderDataHash **hash)
{
    int result = ProvSessionHash(hProv, hHash, session);
    if (result == 0)
        result = nrCheckParamExt(*session, hKey);
    if (result != 0)
        return result;
    *key = Key(hKey);
    *hash = Hash(hHash);
    if (!(*hash)->HashPaddingOIDInfo) {
        LOG_ERRO("Parametro invalido, HashPaddingOIDInfo=[%p\n", (const void *)(*hash)->HashPaddingOIDInfo);
        return NTE_INVALID_PARAMETER;
    }
    return KeyWithCertificate(*key);
}

// The hash's final value, of its algorithm's length: the data hashed gives it, or the caller set it.
int FinalHashValue(TNRProviderDataHash *hash)
{
    int result = hash->Finish();
    if (result != 0)
        return result;
    const unsigned int lenHash = hash->HashPaddingOIDInfo->LenHash;
    if (!hash->IsFinished || (lenHash != 0 && hash->DataValue.LenFileData != lenHash)) {
        LOG_ERRO("O hash não tem valor, IsFinished=[%d] LenFileData=[%d] LenHash=[%d]\n", hash->IsFinished,
                 (int)hash->DataValue.LenFileData, (int)lenHash);
        return NTE_BAD_HASH_STATE;
    }
    return 0;
}

} // namespace

BOOL WINAPI CPSignHash(HCRYPTPROV hProv, HCRYPTHASH hHash, DWORD dwKeySpec, LPCWSTR sDescription, DWORD dwFlags,
                       BYTE *pbSignature, DWORD *pdwSigLen)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hHash=[%p] dwKeySpec=[%X] sDescription=[%ls] dwFlags=[%X] pbSignature=[%p] "
                 "pdwSigLen=[%p]\n",
                 (void *)hProv, (void *)hHash, (unsigned int)dwKeySpec, sDescription ? sDescription : L"",
                 (unsigned int)dwFlags, (void *)pbSignature, (void *)pdwSigLen);
        if (!pdwSigLen || !hHash) {
            LOG_ERRO("Parametro invalido, pdwSigLen=[%p] hProviderHash=[%p]\n", (void *)pdwSigLen, (void *)hHash);
            return NTE_INVALID_PARAMETER;
        }
        int result = CheckSignFlags(dwFlags, CRYPT_NOHASHOID | CRYPT_TYPE2_FORMAT);
        if (result != 0)
            return result;
        if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) {
            LOG_ERRO("Parametro invalido, dwKeySpec=[%X]\n", (unsigned int)dwKeySpec);
            return NTE_BAD_ALGID;
        }
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        TNRProviderDataHash *hash = nullptr;
        result = SignatureObjects(hProv, hHash, hProv, &session, &key, &hash);
        if (result != 0)
            return result;
        // The signature's length is the key's: a caller that only asks for it, or whose buffer
        // cannot hold it, learns it without a signature being made.
        const DWORD lenSignature = KeyBytes(key);
        if (!pbSignature || *pdwSigLen < lenSignature) {
            LOG_INFO("Retornando apenas o tamanho pdwSigLen=[%d]\n", (int)lenSignature);
            const int code = pbSignature ? ERROR_MORE_DATA : 0;
            *pdwSigLen = lenSignature;
            return code;
        }
        result = FinalHashValue(hash);
        if (result != 0)
            return result;
        // CRYPT_NOHASHOID signs the bare hash value this time; the hash object stays as it is.
        const THashPaddingOIDInfo *row = hash->HashPaddingOIDInfo;
        if (dwFlags & CRYPT_NOHASHOID) {
            LOG_INFO("Checking dwFlags=[%X], CRYPT_NOHASHOID Is Setted\n", (unsigned int)dwFlags);
            result = TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&row, THT_NONE);
            if (result != 0)
                return result;
        }
        result = key->VerifyLogin(key->IsSilent, 0);
        if (result != 0)
            return result;
        TArvoMemory signature;
        {
            SignPadding padding(key, dwFlags);
            result = key->EncryptDecryptHash(&hash->DataValue, &signature, row->HashAlgType, 1, 1);
        }
        if (result != 0)
            return result;
        // CryptoAPI signatures are little-endian.
        return session->CopyDataResult(session, &signature, pbSignature, pdwSigLen, *pdwSigLen, ERROR_MORE_DATA, 1);
    });
}

BOOL WINAPI CPVerifySignature(HCRYPTPROV hProv, HCRYPTHASH hHash, const BYTE *pbSignature, DWORD dwSigLen,
                              HCRYPTKEY hPubKey, LPCWSTR sDescription, DWORD dwFlags)
{
    return CspCall(__func__, [&]() -> int {
        LOG_INFO("hProv=[%p] hHash=[%p] pbSignature=[%p] dwSigLen=[%d] hPubKey=[%p] sDescription=[%ls] "
                 "dwFlags=[%X]\n",
                 (void *)hProv, (void *)hHash, (const void *)pbSignature, (int)dwSigLen, (void *)hPubKey,
                 sDescription ? sDescription : L"", (unsigned int)dwFlags);
        if (!pbSignature || !hHash) {
            LOG_ERRO("Parametro invalido, pbSignature=[%p] hProviderHash=[%p]\n", (const void *)pbSignature,
                     (void *)hHash);
            return NTE_INVALID_PARAMETER;
        }
        int result = CheckSignFlags(dwFlags, CRYPT_NOHASHOID | CRYPT_TYPE2_FORMAT);
        if (result != 0)
            return result;
        // The signature is checked with the public key the caller names.
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        TNRProviderDataHash *hash = nullptr;
        result = SignatureObjects(hProv, hHash, hPubKey, &session, &key, &hash);
        if (result == 0)
            result = FinalHashValue(hash);
        if (result != 0)
            return result;
        const THashPaddingOIDInfo *row = hash->HashPaddingOIDInfo;
        if (dwFlags & CRYPT_NOHASHOID) {
            result = TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&row, THT_NONE);
            if (result != 0)
                return result;
        }
        TArvoMemory signature;
        if (dwSigLen != 0 && !signature.AddInvert(pbSignature, dwSigLen))
            return NTE_NO_MEMORY;
        SignPadding padding(key, dwFlags);
        return key->VerifySignatureHash(&hash->DataValue, &signature, row->HashAlgType);
    });
}

} // extern "C"

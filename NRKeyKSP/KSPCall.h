#pragma once
#include <windows.h>

#include <exception>

#include "KSPInterface.h"
#include "TNRProvider.h"
#include "TNRProviderCall.h"
#include "TPlatCriticalReport.h"
#include "TPlatDebug.h"
#include "TPlatLock.h"
#include "nrAppGlobal.h"

// What a table function returns when an exception reached it (0x21E, as in the CryptoAPI
// provider library).
enum { KSP_RESULT_EXCEPTION = TNRProviderCall::RESULT_EXCEPTION };

// What a table function answers when the calling thread is already inside one (a host handler
// run by our modal wait): ERROR_BUSY in the CNG convention.
const KSP_STATUS KSP_RESULT_BUSY = (KSP_STATUS)HRESULT_FROM_WIN32(ERROR_BUSY);

// The frame of every table function: the provider's frame (TNRProviderCall: the session
// mutex, the busy answer to a call from inside another one on the same thread, an exception
// reported under the function's name after the mutex is released, as KSP_RESULT_EXCEPTION)
// around the body (checks, core call; its code is the result). Without a provider session
// (its creation failed at load) nothing can be served.
template <class Body> KSP_STATUS kspCall(const char *name, int line, Body body)
{
    TNRProvider *provider = nrProvider;
    if (!provider) {
        LOG_ERRO("%s: sessão do provider não existe, nrProvider=[%p]\n", name, (void *)provider);
        return (KSP_STATUS)NTE_FAIL;
    }
    return (KSP_STATUS)TNRProviderCall::Run(provider, name, line, (int)KSP_RESULT_BUSY,
                                            [&]() { return (int)body(provider); });
}

// The handles are numbers of the session's lists, never addresses (TNRListHandle). A provider
// handle names one opened session: each opening gets its own, spent when that session is freed.
inline int kspNewSession(TNRProvider *session, KSP_PROV_HANDLE *phProvider)
{
    KSP_PROV_HANDLE handle = session->ListProvSession.Add(session);
    if (!handle) {
        session->FreeProvider(session, nullptr);
        return (int)NTE_NO_MEMORY;
    }
    *phProvider = handle;
    return 0;
}

// The session of a provider handle, checked.
inline int kspSession(KSP_PROV_HANDLE hProvider, TNRProvider **session)
{
    return nrGetProvSession(session, hProvider);
}

// The session and the key object of the handles, both checked.
inline int kspKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, TNRProvider **session, TNRProviderKey **key)
{
    int result = kspSession(hProvider, session);
    if (result == 0)
        result = nrCheckParamExt(*session, hKey);
    if (result == 0)
        *key = (*session)->ListProvKey.Find(hKey);
    return result;
}

// The shared path of every function of the table that this provider does not implement.
KSP_STATUS kspNotImplemented(const char *name, int logIt);

// The table functions (KSPEntryPoints.cpp: the implemented ones; KSPFunctionTable.cpp: the
// others, the table and GetKeyStorageInterface).
KSP_STATUS WINAPI callExt_OpenStorageProvider(KSP_PROV_HANDLE *phProvider, LPCWSTR pszProviderName, DWORD dwFlags);
KSP_STATUS WINAPI callExt_OpenKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE *phKey, LPCWSTR pszKeyName,
                                  DWORD dwLegacyKeySpec, DWORD dwFlags);
KSP_STATUS WINAPI callExt_GetProviderProperty(KSP_PROV_HANDLE hProvider, LPCWSTR pszProperty, PBYTE pbOutput,
                                              DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags);
KSP_STATUS WINAPI callExt_GetKeyProperty(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                         PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags);
KSP_STATUS WINAPI callExt_SetKeyProperty(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                         PBYTE pbInput, DWORD cbInput, DWORD dwFlags);
KSP_STATUS WINAPI callExt_FreeProvider(KSP_PROV_HANDLE hProvider);
KSP_STATUS WINAPI callExt_FreeKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey);
KSP_STATUS WINAPI callExt_Encrypt(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, PBYTE pbInput, DWORD cbInput,
                                  VOID *pPaddingInfo, PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                  DWORD dwFlags);
KSP_STATUS WINAPI callExt_ExportKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, KSP_KEY_HANDLE hExportKey,
                                    LPCWSTR pszBlobType, TKSPBufferDesc *pParameterList, PBYTE pbOutput,
                                    DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags);
KSP_STATUS WINAPI callExt_SignHash(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, VOID *pPaddingInfo,
                                   PBYTE pbHashValue, DWORD cbHashValue, PBYTE pbSignature, DWORD cbSignature,
                                   DWORD *pcbResult, DWORD dwFlags);
KSP_STATUS WINAPI callExt_VerifySignature(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, VOID *pPaddingInfo,
                                          PBYTE pbHashValue, DWORD cbHashValue, PBYTE pbSignature,
                                          DWORD cbSignature, DWORD dwFlags);

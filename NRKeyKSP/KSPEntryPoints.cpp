// The implemented functions of the key storage provider's table: each checks its arguments and
// handles, calls the provider core and returns the core's code, inside the frame of kspCall.
#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>

#include <cwchar>
#include <string>

#include "AppEdition.h"
#include "KSPCall.h"
#include "THashPaddingOIDInfo.h"
#include "TArvoMemory.h"
#include "TNRProviderKey.h"
#include "TPlatTrace.h"

// Our padding descriptions are the toolchain's where it has them.
static_assert(sizeof(TKSPPaddingPKCS1) == sizeof(BCRYPT_PKCS1_PADDING_INFO), "PKCS#1 padding description");
static_assert(sizeof(TKSPPaddingPSS) == sizeof(BCRYPT_PSS_PADDING_INFO) &&
                  offsetof(TKSPPaddingPSS, cbSalt) == offsetof(BCRYPT_PSS_PADDING_INFO, cbSalt),
              "PSS padding description");
static_assert(sizeof(TKSPPaddingOAEP) == sizeof(BCRYPT_OAEP_PADDING_INFO) &&
                  offsetof(TKSPPaddingOAEP, cbLabel) == offsetof(BCRYPT_OAEP_PADDING_INFO, cbLabel),
              "OAEP padding description");
static_assert(sizeof(TKSPBufferDesc) == sizeof(NCryptBufferDesc) && sizeof(TKSPBuffer) == sizeof(NCryptBuffer),
              "parameter buffers");

namespace {

// Provider names are compared as UTF-16 text: each byte of the edition's name becomes one unit.
enum { KSP_NAME_UNITS = 260 };

struct WideName {
    wchar_t text[KSP_NAME_UNITS];
    explicit WideName(const char *name)
    {
        size_t i = 0;
        for (; name && name[i] && i + 1 < KSP_NAME_UNITS; i++)
            text[i] = (wchar_t)(unsigned char)name[i];
        text[i] = 0;
    }
};

// Key names are serial numbers: the low byte of each unit.
std::string Narrow(const wchar_t *text)
{
    std::string narrow;
    for (; *text; text++)
        narrow += (char)(*text & 0xFF);
    return narrow;
}

int InvalidParameter()
{
    return (int)NTE_INVALID_PARAMETER;
}

} // namespace

KSP_STATUS WINAPI callExt_OpenStorageProvider(KSP_PROV_HANDLE *phProvider, LPCWSTR pszProviderName, DWORD dwFlags)
{
    TRACE_0("phProvider=[%p] pszProviderName=[%ls] dwFlags=[%X]", (void *)phProvider,
            pszProviderName ? pszProviderName : L"", (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        if (!pszProviderName || !phProvider) {
            LOG_ERRO("Parametro invalido, pszProviderName=[%p] hProvSession=[%p]\n", (const void *)pszProviderName,
                     (void *)phProvider);
            return InvalidParameter();
        }
        WideName cspName(NR_CSP_NAME), kspName(NR_KSP_NAME);
        if (wcscmp(pszProviderName, cspName.text) != 0 && wcscmp(pszProviderName, kspName.text) != 0) {
            LOG_ERRO("Provider esperado não é valido, pszProviderName=[%ls] WNR_CSP_NAME=[%ls] WNR_KSP_NAME=[%ls]\n",
                     pszProviderName, cspName.text, kspName.text);
            return (int)NTE_BAD_PROVIDER;
        }
        TNRProvider *session = nullptr;
        int result = provider->OpenStorageProvider(&session);
        if (result == 0)
            result = kspNewSession(session, phProvider);
        return result;
    }));
}

KSP_STATUS WINAPI callExt_OpenKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE *phKey, LPCWSTR pszKeyName,
                                  DWORD dwLegacyKeySpec, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] phKey=[%p] pszKeyName=[%ls] dwLegacyKeySpec=[%X] dwFlags=[%X]", (void *)hProvider,
            (void *)phKey, pszKeyName ? pszKeyName : L"", (unsigned int)dwLegacyKeySpec, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        TNRProvider *session = nullptr;
        int result = kspSession(hProvider, &session);
        if (result != 0)
            return result;
        if (!pszKeyName || !phKey) {
            LOG_ERRO("Parametro invalido, pszKeyName=[%p] phKey=[%p]\n", (const void *)pszKeyName, (void *)phKey);
            return InvalidParameter();
        }
        TNRProviderKey *key = nullptr;
        result = provider->OpenKey(session, &key, Narrow(pszKeyName).c_str(), dwLegacyKeySpec, dwFlags, 0);
        if (result == 0)
            *phKey = session->ListProvKey.Handle(key);
        return result;
    }));
}

KSP_STATUS WINAPI callExt_GetProviderProperty(KSP_PROV_HANDLE hProvider, LPCWSTR pszProperty, PBYTE pbOutput,
                                              DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] pszProperty=[%ls] pbOutput=[%p] cbOutput=[%u] pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, pszProperty ? pszProperty : L"", (void *)pbOutput, (unsigned int)cbOutput,
            (void *)pcbResult, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        TNRProvider *session = nullptr;
        int result = kspSession(hProvider, &session);
        if (result != 0)
            return result;
        if (!pszProperty || !pcbResult) {
            LOG_ERRO("Parametro invalido, pszProperty=[%p] pcbResult=[%p]\n", (const void *)pszProperty,
                     (void *)pcbResult);
            return InvalidParameter();
        }
        TArvoMemory value;
        if (wcscmp(pszProperty, NCRYPT_NAME_PROPERTY) == 0) {
            // The CryptoAPI provider's name, under which the user's certificates are bound.
            WideName name(NR_CSP_NAME);
            value.AddWide(name.text, (unsigned int)wcslen(name.text) + 1);
        } else if (wcscmp(pszProperty, NCRYPT_IMPL_TYPE_PROPERTY) == 0) {
            DWORD implType = NCRYPT_IMPL_HARDWARE_FLAG | NCRYPT_IMPL_SOFTWARE_FLAG;
            value.Add(&implType, sizeof implType);
        } else {
            LOG_ERRO("Parametro pszProperty=[%ls] não implementado\n", pszProperty);
            return (int)NTE_NOT_SUPPORTED;
        }
        return provider->CopyDataResult(session, &value, pbOutput, pcbResult, cbOutput, (int)NTE_BUFFER_TOO_SMALL);
    }));
}

KSP_STATUS WINAPI callExt_GetKeyProperty(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                         PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pszProperty=[%ls] pbOutput=[%p] cbOutput=[%u] pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, pszProperty ? pszProperty : L"", (void *)pbOutput,
            (unsigned int)cbOutput, (void *)pcbResult, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *) -> int {
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result != 0)
            return result;
        if (!pszProperty) {
            LOG_ERRO("Parametro invalido, pszProperty=[%p]\n", (const void *)pszProperty);
            return InvalidParameter();
        }
        return key->GetKeyProperty(pszProperty, pbOutput, cbOutput, pcbResult, dwFlags);
    }));
}

KSP_STATUS WINAPI callExt_SetKeyProperty(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                         PBYTE pbInput, DWORD cbInput, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pszProperty=[%ls] pbInput=[%p] cbInput=[%u] dwFlags=[%X]", (void *)hProvider,
            (void *)hKey, pszProperty ? pszProperty : L"", (void *)pbInput, (unsigned int)cbInput,
            (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *) -> int {
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result != 0)
            return result;
        if (!pszProperty) {
            LOG_ERRO("Parametro invalido, pszProperty=[%p]\n", (const void *)pszProperty);
            return InvalidParameter();
        }
        return key->SetKeyProperty(pszProperty, pbInput, cbInput, dwFlags);
    }));
}

KSP_STATUS WINAPI callExt_FreeProvider(KSP_PROV_HANDLE hProvider)
{
    TRACE_0("hProvider=[%p]", (void *)hProvider);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        TNRProvider *session = nullptr;
        int result = kspSession(hProvider, &session);
        if (result != 0)
            return result;
        result = provider->FreeProvider(session, nullptr);
        session->ListProvSession.Delete(hProvider); // spent, also while other sessions stay open
        if (result == 0)
            LOG_INFO("hProvSession=[%p] destruido com sucesso, nrProvider=[%p]\n", (void *)session, (void *)provider);
        return result;
    }));
}

KSP_STATUS WINAPI callExt_FreeKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey)
{
    TRACE_0("hProvider=[%p] hKey=[%p]", (void *)hProvider, (void *)hKey);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        return result != 0 ? result : provider->FreeKey(session, key);
    }));
}

KSP_STATUS WINAPI callExt_Encrypt(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, PBYTE pbInput, DWORD cbInput,
                                  VOID *pPaddingInfo, PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult,
                                  DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pbInput=[%p] cbInput=[%u] pPaddingInfo=[%p] pbOutput=[%p] cbOutput=[%u] "
            "pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, (void *)pbInput, (unsigned int)cbInput, pPaddingInfo, (void *)pbOutput,
            (unsigned int)cbOutput, (void *)pcbResult, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        if (!pbInput || !pcbResult || cbInput == 0) {
            LOG_ERRO("Parametro invalido, pbInput=[%p] cbInput=[%u] pcbResult=[%p]\n", (void *)pbInput,
                     (unsigned int)cbInput, (void *)pcbResult);
            return InvalidParameter();
        }
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result == 0)
            result = key->VerifyLogin(provider->HasFlagCryptSilent, dwFlags);
        if (result != 0)
            return result;

        key->KeyPaddingPKCS1Type = TKS1_Type1_PrivateKey;
        switch (dwFlags) {
        case 0:
        case NCRYPT_PAD_PKCS1_FLAG:
            key->KeyPadding = TKP_PAD_PKCS1;
            LOG_INFO("Setting: ParamKeyPadding=[NCRYPT_PAD_PKCS1_FLAG][TKP_PAD_PKCS1]\n");
            break;
        case NCRYPT_NO_PADDING_FLAG:
            key->KeyPadding = TKP_PAD_NONE;
            LOG_INFO("Setting: ParamKeyPadding=[NCRYPT_NO_PADDING_FLAG][TKP_PAD_NONE]\n");
            break;
        case NCRYPT_PAD_OAEP_FLAG:
            if (!pPaddingInfo) {
                LOG_ERRO("Parametro invalido para NCRYPT_PAD_OAEP_FLAG, paddingOAEP=[%p]\n", pPaddingInfo);
                return InvalidParameter();
            }
            // Refused by the padding step: the service only applies the key.
            key->KeyPadding = TKP_PAD_OAEP;
            LOG_INFO("Setting: ParamKeyPadding=[NCRYPT_PAD_OAEP_FLAG][TKP_PAD_OAEP]\n");
            break;
        default:
            LOG_ERRO("Parametro invalido dwFlags=[%X]\n", (unsigned int)dwFlags);
            return InvalidParameter();
        }

        TArvoMemory input, output;
        if (!input.Add(pbInput, cbInput))
            return (int)NTE_NO_MEMORY;
        result = key->EncryptDecrypt(&input, &output, 1, 1);
        if (result == 0)
            result = provider->CopyDataResult(session, &output, pbOutput, pcbResult, cbOutput, (int)NTE_BUFFER_TOO_SMALL);
        return result;
    }));
}

KSP_STATUS WINAPI callExt_ExportKey(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, KSP_KEY_HANDLE hExportKey,
                                    LPCWSTR pszBlobType, TKSPBufferDesc *pParameterList, PBYTE pbOutput,
                                    DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] hExportKey=[%p] pszBlobType=[%ls] pParameterList=[%p] pbOutput=[%p] "
            "cbOutput=[%u] pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, (void *)hExportKey, pszBlobType ? pszBlobType : L"",
            (void *)pParameterList, (void *)pbOutput, (unsigned int)cbOutput, (void *)pcbResult,
            (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *) -> int {
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result != 0)
            return result;
        if (!pszBlobType) {
            LOG_ERRO("Parametro invalido, pszBlobType=[%p]\n", (const void *)pszBlobType);
            return InvalidParameter();
        }
        return key->ExportKey(pszBlobType, pParameterList, pbOutput, cbOutput, pcbResult, dwFlags);
    }));
}

KSP_STATUS WINAPI callExt_SignHash(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, VOID *pPaddingInfo,
                                   PBYTE pbHashValue, DWORD cbHashValue, PBYTE pbSignature, DWORD cbSignature,
                                   DWORD *pcbResult, DWORD dwFlags)
{
    TRACE_0("hProvider=[%p] hKey=[%p] pPaddingInfo=[%p] pbHashValue=[%p] cbHashValue=[%u] pbSignature=[%p] "
            "cbSignature=[%u] pcbResult=[%p] dwFlags=[%X]",
            (void *)hProvider, (void *)hKey, pPaddingInfo, (void *)pbHashValue, (unsigned int)cbHashValue,
            (void *)pbSignature, (unsigned int)cbSignature, (void *)pcbResult, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *provider) -> int {
        if (!pbHashValue || !pcbResult || cbHashValue == 0) {
            LOG_ERRO("Parametro invalido, pbHashValue=[%p] pcbResult=[%p] cbHashValue=[%u]\n", (void *)pbHashValue,
                     (void *)pcbResult, (unsigned int)cbHashValue);
            return InvalidParameter();
        }
        TNRProvider *session = nullptr;
        TNRProviderKey *key = nullptr;
        int result = kspKey(hProvider, hKey, &session, &key);
        if (result == 0)
            result = key->VerifyLogin(provider->HasFlagCryptSilent, dwFlags);
        if (result != 0)
            return result;

        // The flags are compared as a whole: NCRYPT_SILENT_FLAG with a padding is refused.
        key->KeyPaddingPKCS1Type = TKS1_Type1_PrivateKey;
        const THashPaddingOIDInfo *row = nullptr;
        switch (dwFlags) {
        case 0:
            result = TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&row, THT_NONE);
            key->KeyPadding = TKP_PAD_PKCS1;
            LOG_INFO("Setting: ParamKeyPadding=[0][TKP_PAD_PKCS1]\n");
            break;
        case BCRYPT_PAD_PKCS1:
            if (!pPaddingInfo) {
                LOG_ERRO("Parametroi invalido para BCRYPT_PAD_PKCS1, pPaddingInfo=[%p]\n", pPaddingInfo);
                return InvalidParameter();
            }
            result = TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(
                &row, static_cast<const TKSPPaddingPKCS1 *>(pPaddingInfo)->pszAlgId);
            key->KeyPadding = TKP_PAD_PKCS1;
            LOG_INFO("Setting: ParamKeyPadding=[BCRYPT_PAD_PKCS1][TKP_PAD_PKCS1]\n");
            break;
        case BCRYPT_PAD_PSS:
            if (!pPaddingInfo) {
                LOG_ERRO("Parametroi invalido para BCRYPT_PAD_PSS, pPaddingInfo=[%p]\n", pPaddingInfo);
                return InvalidParameter();
            }
            // Refused by the padding step: only PKCS#1 v1.5 blocks are built.
            result = TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(
                &row, static_cast<const TKSPPaddingPSS *>(pPaddingInfo)->pszAlgId);
            key->KeyPadding = TKP_PAD_PSS;
            LOG_INFO("Setting: ParamKeyPadding=[BCRYPT_PAD_PSS][TKP_PAD_PSS]\n");
            break;
        default:
            LOG_ERRO("Parametro invalido dwFlags=[%X]\n", (unsigned int)dwFlags);
            return InvalidParameter();
        }
        if (result != 0)
            return result;

        TArvoMemory hash, signature;
        if (!hash.Add(pbHashValue, cbHashValue))
            return (int)NTE_NO_MEMORY;
        result = key->EncryptDecryptHash(&hash, &signature, row->HashAlgType, 1, 1);
        if (result == 0)
            result = provider->CopyDataResult(session, &signature, pbSignature, pcbResult, cbSignature,
                                                  (int)NTE_BUFFER_TOO_SMALL);
        LOG_INFO("cbSignature=[%u] pcbResult=[%u]\n", (unsigned int)cbSignature,
                 result == 0 || result == (int)NTE_BUFFER_TOO_SMALL ? (unsigned int)*pcbResult : 0u);
        return result;
    }));
}

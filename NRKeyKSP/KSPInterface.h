/*
 * Gives this library and the system one shared binary layout for the provider interface. It
 * declares pointer-wide handle types, the buffer and padding structures carried by the calls, one
 * function-pointer typedef per table slot, and the table built from those typedefs, whose first
 * offset and total size are checked at compile time. Because each slot has its own typedef, a
 * provider function whose parameters differ from its slot fails to compile where the table is
 * initialized. The final typedef is the signature GetKeyStorageInterface must match.
 */
#pragma once
#include <windows.h>

#include <cstddef>

// The key storage provider interface of Windows CNG, as its published documentation lays it
// out: the function table a provider hands to the system through GetKeyStorageInterface, the
// functions' signatures, and the padding and parameter-buffer structures the callers pass.
// Declared here because the toolchain's headers have no provider side of the interface.
// Every function is WINAPI (stdcall on i686: the callee pops its arguments, so even a function
// that ignores them must have its exact parameter list).

typedef LONG KSP_STATUS; // SECURITY_STATUS

// Handles are ULONG_PTR so that they are as wide as a pointer: 4 bytes on i686 and 8 on x64.
typedef ULONG_PTR KSP_PROV_HANDLE;
typedef ULONG_PTR KSP_KEY_HANDLE;
typedef ULONG_PTR KSP_SECRET_HANDLE;

// Interface version of the table: 1.0.
struct TKSPInterfaceVersion {
    // Two USHORTs make 4 bytes. On i686 the first function pointer follows directly. On x64 it
    // follows 4 bytes of alignment padding, which is why the static_assert below compares its
    // offset with sizeof(void *) and not with 4.
    USHORT MajorVersion;
    USHORT MinorVersion;
};

// One parameter buffer, and their list (pParameterList of the export and derivation calls).
struct TKSPBuffer {
    // cbBuffer is the byte length of pvBuffer, and BufferType tells the receiver how to read those
    // bytes.
    ULONG cbBuffer;
    ULONG BufferType;
    void *pvBuffer;
};

struct TKSPBufferDesc {
    // cBuffers counts the TKSPBuffer entries at pBuffers; with cBuffers 0 there is nothing to read
    // there.
    ULONG ulVersion;
    ULONG cBuffers;
    TKSPBuffer *pBuffers;
};

// Padding descriptions of the signing and encryption calls (pPaddingInfo).
struct TKSPPaddingPKCS1 { // with BCRYPT_PAD_PKCS1
    // Hash algorithm identifier, a wide string, whose digest the PKCS#1 padding wraps.
    const wchar_t *pszAlgId;
};

struct TKSPPaddingPSS { // with BCRYPT_PAD_PSS
    const wchar_t *pszAlgId;
    // Salt length in bytes for PSS.
    ULONG cbSalt;
};

struct TKSPPaddingOAEP { // with NCRYPT_PAD_OAEP_FLAG
    const wchar_t *pszAlgId;
    // Optional OAEP label and its length in bytes, cbLabel.
    UCHAR *pbLabel;
    ULONG cbLabel;
};

// Items of the enumeration calls.
struct TKSPAlgorithmName {
    // One entry per algorithm that EnumAlgorithms returns.
    wchar_t *pszName;
    DWORD dwClass;
    DWORD dwAlgOperations;
    DWORD dwFlags;
};

// One entry per key that EnumKeys returns.
struct TKSPKeyName {
    wchar_t *pszName;
    wchar_t *pszAlgid;
    DWORD dwLegacyKeySpec;
    DWORD dwFlags;
};

// The parameter lists must match what the system passes exactly. Under stdcall on i686 the callee
// pops its own arguments, so a callee that declares one DWORD too few leaves 4 stray bytes on the
// caller's stack.
typedef KSP_STATUS(WINAPI *TKSPOpenProviderFn)(KSP_PROV_HANDLE *phProvider, LPCWSTR pszProviderName, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPOpenKeyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE *phKey, LPCWSTR pszKeyName,
                                          DWORD dwLegacyKeySpec, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPCreatePersistedKeyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE *phKey,
                                                     LPCWSTR pszAlgId, LPCWSTR pszKeyName, DWORD dwLegacyKeySpec,
                                                     DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPGetProviderPropertyFn)(KSP_PROV_HANDLE hProvider, LPCWSTR pszProperty, PBYTE pbOutput,
                                                      DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPGetKeyPropertyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                                 PBYTE pbOutput, DWORD cbOutput, DWORD *pcbResult, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPSetProviderPropertyFn)(KSP_PROV_HANDLE hProvider, LPCWSTR pszProperty, PBYTE pbInput,
                                                      DWORD cbInput, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPSetKeyPropertyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszProperty,
                                                 PBYTE pbInput, DWORD cbInput, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPFinalizeKeyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPDeleteKeyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPFreeProviderFn)(KSP_PROV_HANDLE hProvider);
typedef KSP_STATUS(WINAPI *TKSPFreeKeyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey);
// The only function with no provider handle: it gets just the buffer the provider gave out
// earlier.
typedef KSP_STATUS(WINAPI *TKSPFreeBufferFn)(PVOID pvInput);
typedef KSP_STATUS(WINAPI *TKSPEncryptFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, PBYTE pbInput,
                                          DWORD cbInput, VOID *pPaddingInfo, PBYTE pbOutput, DWORD cbOutput,
                                          DWORD *pcbResult, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPDecryptFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, PBYTE pbInput,
                                          DWORD cbInput, VOID *pPaddingInfo, PBYTE pbOutput, DWORD cbOutput,
                                          DWORD *pcbResult, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPIsAlgSupportedFn)(KSP_PROV_HANDLE hProvider, LPCWSTR pszAlgId, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPEnumAlgorithmsFn)(KSP_PROV_HANDLE hProvider, DWORD dwAlgOperations,
                                                 DWORD *pdwAlgCount, TKSPAlgorithmName **ppAlgList, DWORD dwFlags);
// ppEnumState carries the enumeration's position from one call to the next.
typedef KSP_STATUS(WINAPI *TKSPEnumKeysFn)(KSP_PROV_HANDLE hProvider, LPCWSTR pszScope, TKSPKeyName **ppKeyName,
                                           PVOID *ppEnumState, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPImportKeyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hImportKey,
                                            LPCWSTR pszBlobType, TKSPBufferDesc *pParameterList,
                                            KSP_KEY_HANDLE *phKey, PBYTE pbData, DWORD cbData, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPExportKeyFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey,
                                            KSP_KEY_HANDLE hExportKey, LPCWSTR pszBlobType,
                                            TKSPBufferDesc *pParameterList, PBYTE pbOutput, DWORD cbOutput,
                                            DWORD *pcbResult, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPSignHashFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, VOID *pPaddingInfo,
                                           PBYTE pbHashValue, DWORD cbHashValue, PBYTE pbSignature,
                                           DWORD cbSignature, DWORD *pcbResult, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPVerifySignatureFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, VOID *pPaddingInfo,
                                                  PBYTE pbHashValue, DWORD cbHashValue, PBYTE pbSignature,
                                                  DWORD cbSignature, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPPromptUserFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey, LPCWSTR pszOperation,
                                             DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPNotifyChangeKeyFn)(KSP_PROV_HANDLE hProvider, HANDLE *phEvent, DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPSecretAgreementFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hPrivKey,
                                                  KSP_KEY_HANDLE hPubKey, KSP_SECRET_HANDLE *phAgreedSecret,
                                                  DWORD dwFlags);
typedef KSP_STATUS(WINAPI *TKSPDeriveKeyFn)(KSP_PROV_HANDLE hProvider, KSP_SECRET_HANDLE hSharedSecret,
                                            LPCWSTR pwszKDF, TKSPBufferDesc *pParameterList, PBYTE pbDerivedKey,
                                            DWORD cbDerivedKey, DWORD *pcbResult, ULONG dwFlags);
// Releases a secret handle returned by SecretAgreement.
typedef KSP_STATUS(WINAPI *TKSPFreeSecretFn)(KSP_PROV_HANDLE hProvider, KSP_SECRET_HANDLE hSharedSecret);
typedef KSP_STATUS(WINAPI *TKSPKeyDerivationFn)(KSP_PROV_HANDLE hProvider, KSP_KEY_HANDLE hKey,
                                                TKSPBufferDesc *pParameterList, PUCHAR pbDerivedKey,
                                                DWORD cbDerivedKey, DWORD *pcbResult, ULONG dwFlags);

// The table, in the order the system reads it.
struct NCRYPT_KEY_STORAGE_FUNCTION_TABLE {
    // The version must come first: the system reads it before any function pointer.
    TKSPInterfaceVersion Version;
    TKSPOpenProviderFn OpenProvider;
    TKSPOpenKeyFn OpenKey;
    TKSPCreatePersistedKeyFn CreatePersistedKey;
    TKSPGetProviderPropertyFn GetProviderProperty;
    TKSPGetKeyPropertyFn GetKeyProperty;
    TKSPSetProviderPropertyFn SetProviderProperty;
    TKSPSetKeyPropertyFn SetKeyProperty;
    TKSPFinalizeKeyFn FinalizeKey;
    TKSPDeleteKeyFn DeleteKey;
    TKSPFreeProviderFn FreeProvider;
    TKSPFreeKeyFn FreeKey;
    TKSPFreeBufferFn FreeBuffer;
    TKSPEncryptFn Encrypt;
    TKSPDecryptFn Decrypt;
    TKSPIsAlgSupportedFn IsAlgSupported;
    TKSPEnumAlgorithmsFn EnumAlgorithms;
    TKSPEnumKeysFn EnumKeys;
    TKSPImportKeyFn ImportKey;
    TKSPExportKeyFn ExportKey;
    TKSPSignHashFn SignHash;
    TKSPVerifySignatureFn VerifySignature;
    TKSPPromptUserFn PromptUser;
    TKSPNotifyChangeKeyFn NotifyChangeKey;
    TKSPSecretAgreementFn SecretAgreement;
    TKSPDeriveKeyFn DeriveKey;
    TKSPFreeSecretFn FreeSecret;
    TKSPKeyDerivationFn KeyDerivation;
};

// Must equal the number of function fields below: OpenProvider through KeyDerivation are 27.
// Adding or removing a slot without changing this count trips the size assertion.
enum { KSP_FUNCTION_COUNT = 27 };

// The table's version 1.0 and its 27 functions: pointers right after the 4-byte version, as
// wide as a pointer each.
static_assert(offsetof(NCRYPT_KEY_STORAGE_FUNCTION_TABLE, OpenProvider) == sizeof(void *),
              "the first function follows the version, aligned as a pointer");
// The version takes one pointer-sized slot, so the count is 1 + 27 = 28 slots. That is 28 × 4 =
// 112 bytes on i686 and 28 × 8 = 224 bytes on x64.
static_assert(sizeof(NCRYPT_KEY_STORAGE_FUNCTION_TABLE) == (1 + KSP_FUNCTION_COUNT) * sizeof(void *),
              "27 functions after the version");

// The library's single export. The system calls it once after loading the library.
typedef KSP_STATUS(WINAPI *TKSPGetInterfaceFn)(LPCWSTR pszProviderName,
                                               NCRYPT_KEY_STORAGE_FUNCTION_TABLE **ppFunctionTable, DWORD dwFlags);

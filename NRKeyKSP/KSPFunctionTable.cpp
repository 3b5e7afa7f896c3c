// The key storage provider's function table, its unimplemented functions and the library's
// single export, GetKeyStorageInterface.
#include <windows.h>

#include "KSPCall.h"
#include "TPlatTrace.h"

// Runs through kspCall with the caller's name and this line, in a lambda that ignores the
// TNRProvider it is handed and always yields NTE_NOT_SUPPORTED. The table's unimplemented entries
// and FreeSecret share this one body, so their status and log format can't drift apart.
KSP_STATUS kspNotImplemented(const char *name, int logIt)
{
    return kspCall(name, __LINE__, [&](TNRProvider *) -> int {
        // logIt chooses whether an error line is written. The macro's functions pass 1 and
        // FreeSecret passes 0, so releasing a secret never adds to the error log even though it is
        // refused.
        if (logIt)
            LOG_ERRO("Função não implementada, '%s'\n", name);
        // The lambda's result type is int, so the status is cast down here and handed back as the
        // lambda's value.
        return (int)NTE_NOT_SUPPORTED;
    });
}

// A function of the table that this provider does not implement: NTE_NOT_SUPPORTED whatever its
// arguments, which it never looks at (its parameter list only keeps the calling convention).
#define KSP_NOT_IMPLEMENTED(Name, Params)                                                                   \
    static KSP_STATUS WINAPI callExt_##Name Params                                                            \
    {                                                                                                          \
        TRACE_0();                                                                                             \
        return TRACE_RET_STATUS(kspNotImplemented(__func__, 1));                                              \
    }

// Each line defines a static callExt_<Name> whose parameter list copies that slot's typedef in
// KSPInterface.h. Inside it __func__ reads, for example, "callExt_CreatePersistedKey", which
// becomes the name in the trace and the error log.
KSP_NOT_IMPLEMENTED(CreatePersistedKey, (KSP_PROV_HANDLE, KSP_KEY_HANDLE *, LPCWSTR, LPCWSTR, DWORD, DWORD))
KSP_NOT_IMPLEMENTED(SetProviderProperty, (KSP_PROV_HANDLE, LPCWSTR, PBYTE, DWORD, DWORD))
KSP_NOT_IMPLEMENTED(FinalizeKey, (KSP_PROV_HANDLE, KSP_KEY_HANDLE, DWORD))
KSP_NOT_IMPLEMENTED(DeleteKey, (KSP_PROV_HANDLE, KSP_KEY_HANDLE, DWORD))
KSP_NOT_IMPLEMENTED(FreeBuffer, (PVOID))
KSP_NOT_IMPLEMENTED(Decrypt, (KSP_PROV_HANDLE, KSP_KEY_HANDLE, PBYTE, DWORD, VOID *, PBYTE, DWORD, DWORD *, DWORD))
KSP_NOT_IMPLEMENTED(IsAlgSupported, (KSP_PROV_HANDLE, LPCWSTR, DWORD))
KSP_NOT_IMPLEMENTED(EnumAlgorithms, (KSP_PROV_HANDLE, DWORD, DWORD *, TKSPAlgorithmName **, DWORD))
KSP_NOT_IMPLEMENTED(EnumKeys, (KSP_PROV_HANDLE, LPCWSTR, TKSPKeyName **, PVOID *, DWORD))
KSP_NOT_IMPLEMENTED(ImportKey, (KSP_PROV_HANDLE, KSP_KEY_HANDLE, LPCWSTR, TKSPBufferDesc *, KSP_KEY_HANDLE *, PBYTE,
                                DWORD, DWORD))
KSP_NOT_IMPLEMENTED(PromptUser, (KSP_PROV_HANDLE, KSP_KEY_HANDLE, LPCWSTR, DWORD))
KSP_NOT_IMPLEMENTED(NotifyChangeKey, (KSP_PROV_HANDLE, HANDLE *, DWORD))
KSP_NOT_IMPLEMENTED(SecretAgreement, (KSP_PROV_HANDLE, KSP_KEY_HANDLE, KSP_KEY_HANDLE, KSP_SECRET_HANDLE *, DWORD))
KSP_NOT_IMPLEMENTED(DeriveKey, (KSP_PROV_HANDLE, KSP_SECRET_HANDLE, LPCWSTR, TKSPBufferDesc *, PBYTE, DWORD, DWORD *,
                                ULONG))
KSP_NOT_IMPLEMENTED(KeyDerivation, (KSP_PROV_HANDLE, KSP_KEY_HANDLE, TKSPBufferDesc *, PUCHAR, DWORD, DWORD *, ULONG))

// Freeing a secret writes only the entry and exit records.
static KSP_STATUS WINAPI callExt_FreeSecret(KSP_PROV_HANDLE, KSP_SECRET_HANDLE)
{
    // Unlike the macro's functions this one passes logIt 0, so no error line is written, yet the
    // caller still receives NTE_NOT_SUPPORTED.
    TRACE_0();
    return TRACE_RET_STATUS(kspNotImplemented(__func__, 0));
}

namespace {

// The aggregate initializer fills the fields in declaration order, so each pointer must sit in its
// own slot. Slots with identical signatures, such as FinalizeKey and DeleteKey or Encrypt and
// Decrypt, would still compile if swapped, so the order here must be checked by eye against the
// struct. The unnamed namespace keeps the table internal to this file.
const NCRYPT_KEY_STORAGE_FUNCTION_TABLE KSP_FUNCTION_TABLE = {
    {1, 0},
    callExt_OpenStorageProvider,
    callExt_OpenKey,
    callExt_CreatePersistedKey,
    callExt_GetProviderProperty,
    callExt_GetKeyProperty,
    callExt_SetProviderProperty,
    callExt_SetKeyProperty,
    callExt_FinalizeKey,
    callExt_DeleteKey,
    callExt_FreeProvider,
    callExt_FreeKey,
    callExt_FreeBuffer,
    callExt_Encrypt,
    callExt_Decrypt,
    callExt_IsAlgSupported,
    callExt_EnumAlgorithms,
    callExt_EnumKeys,
    callExt_ImportKey,
    callExt_ExportKey,
    callExt_SignHash,
    callExt_VerifySignature,
    callExt_PromptUser,
    callExt_NotifyChangeKey,
    callExt_SecretAgreement,
    callExt_DeriveKey,
    callExt_FreeSecret,
    callExt_KeyDerivation,
};

} // namespace

// Exported by name (NRKeyKSP.def). The table is constant: the system only reads it.
extern "C" KSP_STATUS WINAPI GetKeyStorageInterface(LPCWSTR pszProviderName,
                                                    NCRYPT_KEY_STORAGE_FUNCTION_TABLE **ppFunctionTable,
                                                    DWORD dwFlags)
{
    // A null provider name is traced as an empty string, because passing null to %ls is not
    // defined.
    TRACE_0("pszProviderName=[%ls] ppFunctionTable=[%p] dwFlags=[%X]", pszProviderName ? pszProviderName : L"",
            (void *)ppFunctionTable, (unsigned int)dwFlags);
    return TRACE_RET_STATUS(kspCall(__func__, __LINE__, [&](TNRProvider *) -> int {
        // With no place to write the table the call returns NTE_INVALID_PARAMETER and writes
        // nothing.
        if (!ppFunctionTable) {
            LOG_ERRO("ppFunctionTable is Null\n");
            return (int)NTE_INVALID_PARAMETER;
        }
        *ppFunctionTable = const_cast<NCRYPT_KEY_STORAGE_FUNCTION_TABLE *>(&KSP_FUNCTION_TABLE);
        return 0;
    }));
}

/*
 * Gives the handle of the module holding this code and shares one registration of the form window
 * class among forms, counted under a lock. Each successful AcquireFormClass adds a user, and each
 * ReleaseFormClass removes one; the class is unregistered when the count reaches zero.
 */
#include "TUIModule.h"

#include "PlatRotinas.h"
#include "TPlatLock.h"
#include "TPlatMutex.h"
#include "TPlatTrace.h"

namespace {

TPlatMutex *volatile classLock = nullptr;

TPlatMutex &ClassLock()
{
    return rot_ModuleLock(&classLock); // lives as long as the module: forms may outlive statics
}
ATOM formClass = 0;
int formClassUsers = 0;

} // namespace

HINSTANCE TUIModule::Handle()
{
    HMODULE module = nullptr;
    // The address of a function here names the module holding this code; if that lookup fails, the
    // executable's handle is used.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&TUIModule::Handle), &module))
        return GetModuleHandleW(nullptr);
    return module;
}

const wchar_t *TUIModule::FormClassName()
{
    return L"OrbelUIForm";
}

ATOM TUIModule::AcquireFormClass(WNDPROC wndProc)
{
    TRACE_L();
    TPlatLock lock(ClassLock());
    // Only the first caller's wndProc is registered, and later callers share it.
    if (formClass == 0) {
        WNDCLASSEXW wc;
        ZeroMemory(&wc, sizeof wc);
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = wndProc;
        wc.hInstance = Handle();
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        wc.lpszClassName = FormClassName();
        formClass = RegisterClassExW(&wc);
        if (formClass == 0) {
            LOG_ERRO("Falha ao registrar a classe das janelas, erro=[%lu]\n", GetLastError());
            // A failed registration adds no user, so its caller must not release.
            return TRACE_RET((unsigned int)0);
        }
    }
    formClassUsers++;
    return TRACE_RET((unsigned int)formClass);
}

void TUIModule::ReleaseFormClass()
{
    TRACE_L();
    TPlatLock lock(ClassLock());
    if (formClassUsers > 0 && --formClassUsers == 0 && formClass != 0) {
        UnregisterClassW(FormClassName(), Handle());
        formClass = 0;
    }
}

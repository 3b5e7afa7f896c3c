#include "DllEntryPoint.h"

#include <cstdlib>
#include <exception>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TPlatCriticalReport.h"
#include "TPlatDebug.h"
#include "nrAppGlobal.h"

#ifndef NR_DELIVERABLE_NAME
#error "NR_DELIVERABLE_NAME names the library (NRKeyCSP or NRKeyKSP)"
#endif

namespace {

class TLastErrorKeeper {
public:
    TLastErrorKeeper() : lastError(GetLastError()) {}
    ~TLastErrorKeeper() { SetLastError(lastError); }

private:
    DWORD lastError;
};

// The exception is only logged: the report's mail and window are not allowed under the
// loader lock.
BOOL Failed(const char *text)
{
    sysCathLogException(text, "DllEntryPoint", __LINE__);
    return FALSE;
}

} // namespace

// Libraries linked into this one (OpenSSL) register their teardown with _onexit and expect it
// to run when the library is unloaded, as it does with a library's own C runtime. The C
// runtime's _onexit here is the process's: it would call into this library at the process's
// exit, long after the library was unloaded, and crash the application. Registered here the
// functions run when this library is unloaded (from its own exit table, atexit), last
// registered first, keeping the caller's last error.
namespace {

const int MODULE_EXIT_MAX = 16;
_onexit_t moduleExitFunctions[MODULE_EXIT_MAX];
int moduleExitCount = 0;

void RunModuleExitFunctions()
{
    TLastErrorKeeper keepLastError;
    while (moduleExitCount > 0)
        moduleExitFunctions[--moduleExitCount]();
}

} // namespace

extern "C" _onexit_t __cdecl _onexit(_onexit_t func)
{
    if (!func || moduleExitCount >= MODULE_EXIT_MAX)
        return nullptr;
    if (moduleExitCount == 0 && atexit(RunModuleExitFunctions) != 0)
        return nullptr;
    moduleExitFunctions[moduleExitCount++] = func;
    return func;
}

BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // The library is often unloaded right after a failed call (the CryptoAPI does so when a
    // context cannot be acquired): the caller's last error must survive the teardown.
    TLastErrorKeeper keepLastError;
    if (platDebug)
        LOG_INFO("<%s hinst=[%p] reason=[%x] lpReserved=[%p]>\n", __func__, (void *)instance, (unsigned int)reason,
                 reserved);
    if (reason != DLL_PROCESS_ATTACH && reason != DLL_PROCESS_DETACH)
        return TRUE;
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            TMOD_SIGLA_SHOW = NR_DELIVERABLE_NAME;
            nrAppGlobal_Start();
            if (platDebug)
                LOG_INFO("<%s PLATFORM=[%s] reason=[DLL_PROCESS_ATTACH]>\n", __func__, rot_PlatformName());
        } else {
            nrAppGlobal_Stop();
        }
    } catch (const std::exception &e) {
        return Failed(e.what());
    } catch (...) {
        return Failed("exceção desconhecida");
    }
    return TRUE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    return DllEntryPoint(instance, reason, reserved);
}


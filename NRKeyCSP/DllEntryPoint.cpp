#include "DllEntryPoint.h"

#include <exception>

#include "AppEdition.h"
#include "ConexGlobal.h"
#include "PlatRotinas.h"
#include "TPlatCriticalReport.h"
#include "TPlatDebug.h"
#include "nrAppGlobal.h"

#ifndef NR_DELIVERABLE_NAME
#error "NR_DELIVERABLE_NAME names the library (NRKeyCSP or NRKeyKSP)"
#endif

namespace {

// The exception is only logged: the report's mail and window are not allowed under the
// loader lock.
BOOL Failed(const char *text)
{
    sysCathLogException(text, "DllEntryPoint", __LINE__);
    return FALSE;
}

} // namespace

BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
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
            // The end of the process: nothing may wait on what the stopped threads held.
            if (reserved)
                conex_SetProcessEnding();
            nrAppGlobal_Stop();
            // Unloaded by the application (not the end of the process): libcurl's state, the
            // Windows Sockets reference, OpenSSL's state and the module's own locks go with the
            // library, once nothing that holds them is left.
            if (!reserved) {
                conex_StopTransfer();
                conex_StopOpenSSL();
                rot_ReleaseAtUnload();
            }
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

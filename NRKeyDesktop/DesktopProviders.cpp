/*
 * Carries out the installer's two provider commands through the provider-registration object of
 * the global application state, passing the edition's provider and library names. When there is no
 * application state, each one logs the null pointer and returns false.
 */
#include "DesktopProviders.h"

#include "AppEdition.h"
#include "TNuvra.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

bool DesktopInstallProvider()
{
    TRACE_0();
    if (!nrNuvra) {
        LOG_ERRO("Parametro Invalido, nrNuvra=[%p]\n", (void *)nrNuvra);
        return TRACE_RET(false);
    }
    // The failing step is logged by the registration itself.
    return TRACE_RET(nrNuvra->CertProvider.InstallProvider(NR_KSP_NAME, NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL));
}

bool DesktopUninstallProvider()
{
    TRACE_0();
    if (!nrNuvra) {
        LOG_ERRO("Parametro Invalido, nrNuvra=[%p]\n", (void *)nrNuvra);
        return TRACE_RET(false);
    }
    return TRACE_RET(nrNuvra->CertProvider.UninstallProvider(NR_KSP_NAME, NR_CSP_NAME, true));
}

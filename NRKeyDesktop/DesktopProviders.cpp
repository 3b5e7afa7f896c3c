#include "DesktopProviders.h"

#include "AppEdition.h"
#include "TNuvra.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

void DesktopInstallProvider()
{
    TRACE_0();
    if (!nrNuvra) {
        LOG_ERRO("Parametro Invalido, nrNuvra=[%p]\n", (void *)nrNuvra);
        return;
    }
    // The outcome is logged by the registration itself; the installer goes on either way.
    nrNuvra->CertProvider.InstallProvider(NR_KSP_NAME, NR_CSP_NAME, NR_KSP_DLL, NR_CSP_DLL);
}

void DesktopUninstallProvider()
{
    TRACE_0();
    if (!nrNuvra) {
        LOG_ERRO("Parametro Invalido, nrNuvra=[%p]\n", (void *)nrNuvra);
        return;
    }
    nrNuvra->CertProvider.UninstallProvider(NR_KSP_NAME, NR_CSP_NAME, true);
}

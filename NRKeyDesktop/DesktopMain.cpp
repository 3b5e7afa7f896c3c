#include "DesktopMain.h"

#include <cstring>
#include <exception>

#include "AppEdition.h"
#include "DesktopProviders.h"
#include "NRKeyDesktop/forms/TFMessageError.h"
#include "PlatRotinas.h"
#include "TFMain.h"
#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPlatCriticalReport.h"
#include "TPlatMainThread.h"
#include "TPlatTrace.h"
#include "TUIForm.h"
#include "nrAppGlobal.h"

TDesktopCommand DesktopCommandOf(int argc, char **argv)
{
    if (argc < 2 || !argv || !argv[1])
        return DESKTOP_INTERACTIVE;
    // Locale-aware, the whole argument, then an exact comparison.
    const char *upper = rot_AnsiUpperCase(argv[1]);
    if (!upper)
        return DESKTOP_INTERACTIVE;
    if (strcmp(upper, "INSTALL_PROVIDER") == 0)
        return DESKTOP_INSTALL_PROVIDER;
    if (strcmp(upper, "UNINSTALL_PROVIDER") == 0)
        return DESKTOP_UNINSTALL_PROVIDER;
    return DESKTOP_INTERACTIVE;
}

namespace {

// The interactive application: the main window (with its splash), the error window, the
// handler of uncaught exceptions and the message loop until the main window closes.
void RunInteractive()
{
    TPlatMainThread::Init();
    TFMain *mainForm = new TFMain;
    programa::TFMessageError *messageError = new programa::TFMessageError;
    TPlatCriticalReport::SetErrorWindow(&programa::TFMessageError::ShowReport, messageError);
    TUIForm::SetExceptionHandler(&programa::TFMessageError::ExceptionHook);
    mainForm->ShowModal();
    TUIForm::SetExceptionHandler(nullptr);
    delete mainForm;
    TPlatCriticalReport::SetErrorWindow(nullptr, nullptr);
    delete messageError;
    TPlatMainThread::Close();
}

} // namespace

int DesktopMain(int argc, char **argv)
{
    TMOD_SIGLA_SHOW = "Desktop";
    nrAppGlobal_Start();
    if (nrNuvra)
        TPlatCriticalReport::SetContext(modAppConfig, &nrNuvra->Identify);
    LOG_INFO("\n\n");
    PLAT_LOG(DEBUG_HEAD_E, "<####_START_APPLICATION_Orbel_Desktop####################################>\n");
    // A provider command that did not complete (an exception included) ends with
    // DESKTOP_EXIT_FAILED, so that the installer sees it.
    int exitCode = DESKTOP_EXIT_FAILED;
    try {
        switch (DesktopCommandOf(argc, argv)) {
        case DESKTOP_INSTALL_PROVIDER:
            exitCode = DesktopInstallProvider() ? DESKTOP_EXIT_OK : DESKTOP_EXIT_FAILED;
            break;
        case DESKTOP_UNINSTALL_PROVIDER:
            exitCode = DesktopUninstallProvider() ? DESKTOP_EXIT_OK : DESKTOP_EXIT_FAILED;
            break;
        default:
            exitCode = DESKTOP_EXIT_OK;
            RunInteractive();
            break;
        }
    } catch (const std::exception &e) {
        sysCathShowException(e, "FMXmain", 46);
    } catch (...) {
        // Something thrown that is no exception object: reported as one with an empty text.
        sysCathShowException("", "FMXmain", 56);
    }
    PLAT_LOG(DEBUG_HEAD_E, "</####_DONE_APPLICATION_Orbel_Desktop####################################>\n\n");
    nrAppGlobal_Stop();
    return exitCode;
}

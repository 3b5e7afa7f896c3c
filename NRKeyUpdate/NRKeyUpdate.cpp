// The updater's entry: hands its command to the updater already running, or becomes the
// running one (window, pipe server, message loop).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "AppEdition.h"
#include "NRKeyDesktop/forms/TFMessageError.h"
#include "NRKeyUpdate/forms/TFMain.h"
#include "PlatRotinas.h"
#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPlatCriticalReport.h"
#include "TPlatMainThread.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

namespace {

// The first argument in upper case when it is one of the commands, else "OPEN".
std::string CommandOf(int argc, char **argv)
{
    static const char *const commands[] = {"UNINSTALL", "SILENT", "OPEN_SUCCESS", "OPEN_TOINSTALL"};
    if (argc > 1 && argv[1]) {
        const char *upper = rot_AnsiUpperCase(argv[1]);
        for (const char *command : commands)
            if (upper && strcmp(upper, command) == 0)
                return command;
    }
    return "OPEN";
}

// The message loop; an exception of a window's handler is reported and the loop goes on.
void RunMessageLoop()
{
    MSG msg;
    for (;;) {
        try {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0 || got == -1)
                return;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } catch (const std::exception &e) {
            programa::TFMessageError::ExceptionHook(e.what());
        } catch (...) {
            programa::TFMessageError::ExceptionHook("");
        }
    }
}

// false when the window had to be left to its update worker, still running at the time limit.
bool RunApplication(const std::string &command)
{
    TPlatMainThread::Init();
    atualizador::TFMain *form = new atualizador::TFMain(nrNuvra);
    programa::TFMessageError *messageError = new programa::TFMessageError;
    TPlatCriticalReport::SetContext(modAppConfig, nrNuvra ? &nrNuvra->Identify : nullptr);
    TPlatCriticalReport::SetErrorWindow(&programa::TFMessageError::ShowReport, messageError);
    if (form->ServesPipe()) {
        form->OpenWith(command.c_str());
        RunMessageLoop();
    }
    TPlatCriticalReport::SetErrorWindow(nullptr, nullptr);
    delete messageError;
    if (!atualizador::TFMain::DestroyForm(form))
        return false;
    TPlatMainThread::Close();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    TMOD_SIGLA_SHOW = "Update";
    nrAppGlobal_Start();
    LOG_INFO("\n\n");
    PLAT_LOG(DEBUG_HEAD_E, "<####_START_APPLICATION_%s####################################>\n", "Update");
    bool workerLeft = false;
    try {
        const std::string command = CommandOf(argc, argv);
        LOG_INFO("Comando=[%s]\n", command.c_str());
        // A running updater took the command, or this one was only to end it.
        if (nrAppGlobal_CheckInstance(nullptr, nullptr, command.c_str()) == 1 && command != "UNINSTALL")
            workerLeft = !RunApplication(command);
    } catch (const std::exception &e) {
        sysCathShowException(e, "FMXmain", 56);
    } catch (...) {
        sysCathShowException("", "FMXmain", 66);
    }
    PLAT_LOG(DEBUG_HEAD_E, "</####_DONE_APPLICATION_%s####################################>\n\n", "Update");
    if (workerLeft) {
        // The update worker still uses the process's objects: none of them is freed, and the
        // process ends with the worker.
        fflush(nullptr);
        ExitProcess(0);
    }
    nrAppGlobal_Stop();
    return 0;
}

// Downloads the installer on offer with the updater's own window and code, as a person does
// after "OPEN_TOINSTALL" with a click on "AVANÇAR", and reports how long it took and the
// process's peak working set:
//
//   benchDownload FOLDER
//
// FOLDER receives the installer (deleted afterwards). The client settings (Conex group) must
// point at the service. One line on standard output:
//   state=4 bytes=N transfer_s=R download_s=S total_s=T peak_ws_before=B peak_ws_after=A
// transfer_s runs from the start of the transfer (state 3) to the last byte written;
// download_s to the verified file (state 4), the MD5 check included; total_s from the click,
// the version check included.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "AppEdition.h"
#include "NRKeyUpdate/forms/TFMain.h"
#include "TPlatMainThread.h"
#include "TUILabel.h"
#include "TUITimer.h"
#include "nrAppGlobal.h"

namespace {

double Seconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to)
{
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    return (double)(to.QuadPart - from.QuadPart) / (double)freq.QuadPart;
}

unsigned long long PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.PeakWorkingSetSize;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "uso: benchDownload PASTA\n");
        return 2;
    }
    TMOD_SIGLA_SHOW = "Update";
    nrAppGlobal_Start();
    TPlatMainThread::Init();
    atualizador::TFMain *form = new atualizador::TFMain(nrNuvra);
    int status = 1;
    std::string downloaded;
    if (form->ServesPipe()) {
        form->PathUpdate = argv[1];
        form->OnTerminate = [] {};
        form->OpenWith("OPEN_TOINSTALL");
        TPlatMainThread::ProcessMessages(0);
        const unsigned long long peakBefore = PeakWorkingSet();
        LARGE_INTEGER click, started = {}, received = {}, ended = {};
        QueryPerformanceCounter(&click);
        form->bVerificarClick();
        for (DWORD begin = GetTickCount(); GetTickCount() - begin < 600000;) {
            const int state = form->State;
            if (state == atualizador::UPD_STATE_DOWNLOADING && started.QuadPart == 0)
                QueryPerformanceCounter(&started);
            // The view is refreshed when the last byte has been written: this loop wakes then.
            if (started.QuadPart && received.QuadPart == 0 && (double)form->DownloadedLength() >= form->TotalSize() &&
                form->TotalSize() > 0)
                QueryPerformanceCounter(&received);
            if (state == atualizador::UPD_STATE_READY || state == atualizador::UPD_STATE_FAILED) {
                QueryPerformanceCounter(&ended);
                // Measured, not installed: the installer is not started.
                form->tInstall->SetEnabled(false);
                break;
            }
            TPlatMainThread::ProcessMessages(5);
        }
        while (form->worker.IsRunning())
            TPlatMainThread::ProcessMessages(5);
        form->tInstall->SetEnabled(false);
        const int state = form->State;
        printf("state=%d bytes=%lld transfer_s=%.3f download_s=%.3f total_s=%.3f peak_ws_before=%llu "
               "peak_ws_after=%llu\n",
               state, form->DownloadedLength(), received.QuadPart ? Seconds(started, received) : 0.0,
               started.QuadPart ? Seconds(started, ended) : 0.0, Seconds(click, ended), peakBefore, PeakWorkingSet());
        if (state != atualizador::UPD_STATE_READY)
            fprintf(stderr, "benchDownload: the download did not end verified:\n%s\n", form->lInfo->Caption().c_str());
        downloaded = form->FileNameDownload;
        status = state == atualizador::UPD_STATE_READY ? 0 : 1;
    } else {
        fprintf(stderr, "benchDownload: another updater serves the pipe\n");
    }
    // The window holds the verified installer until it would start it: deleted once it is gone.
    atualizador::TFMain::DestroyForm(form);
    if (!downloaded.empty())
        DeleteFileA(downloaded.c_str());
    TPlatMainThread::Close();
    nrAppGlobal_Stop();
    fflush(stdout);
    return status;
}

#pragma once
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "NRKeyDesktop/forms/TFFormPadrao.h"
#include "TArquivoDownload.h"
#include "TPlatThread.h"
#include "TUIDragMove.h"

class TNuvra;
class TUIBusyIndicator;
class TUIImage;
class TUILabel;
class TUIPanel;
class TUIProgressBar;
class TUITimer;

namespace atualizador {

class TFMainButton;

// How long the end of the window waits for its update worker, in milliseconds.
enum { UPD_WORKER_STOP_WAIT_MS = 15000 };
// How long installers that are still running are tried again to be deleted, and how often.
enum { UPD_CLEAN_RETRY_MS = 60000, UPD_CLEAN_STEP_MS = 1000 };

// The window's states.
enum {
    UPD_STATE_ASK = 0,         // a new version is offered: "ATUALIZAR"
    UPD_STATE_VERIFYING = 1,   // checking before the download asked for by the user
    UPD_STATE_OFFER = 2,       // another program told us of a new version: "AVANÇAR"
    UPD_STATE_DOWNLOADING = 3, // the installer is being received
    UPD_STATE_READY = 4,       // downloaded and verified: the installer starts shortly
    UPD_STATE_FAILED = 5,      // failure text and detail; "VOLTAR"
    UPD_STATE_DONE = 6,        // the installer reported success: "CONCLUIR"
    UPD_STATE_CHECKING = 7,    // the automatic check of a plain start
};

// The updater's window. It serves the installation's pipe (ProcessCommand), checks for a new
// version, downloads the installer into a folder only the user can write (TPastaAtualizacao),
// resuming a file left by an interrupted download of the same version (whose name holds the
// digest), verifies it and starts it silently. From the verification to the installer's
// start the file is held open so that nobody can change it (TArquivoDownload). An installer
// it started is deleted once it has ended; one left by the installation that ended this
// updater is deleted by the next start with "OPEN_SUCCESS". It hides instead of closing: the
// process lives on, serving the pipe, until "UNINSTALL" arrives.
//
// Threads: the window is used on the main thread; ProcessUpdate runs on the worker and hands
// every view change to the main thread (SetState, ProgressDownload); ProcessCommand runs on
// the pipe's connection threads and posts its window actions to the main thread, answering
// at once; the deletion of installers runs on a thread of its own (cleaner) that uses nothing
// of the window.
//
// The worker and the pipe's connections use the window, so it is ended by DestroyForm, never
// by delete: DestroyForm stops the pipe server and the worker, waits for them within a time
// limit and frees the window (its file included) only once nothing runs on it any more.
class TFMain : public TFFormPadrao {
public:
    TUIImage *imgTopo;
    TUIImage *imgClose;
    TUILabel *lInfoVersao;
    TUILabel *lTitulo;
    TUILabel *lInfo;
    TUIImage *imgUpdater;
    TUIProgressBar *bProgress;
    TUIBusyIndicator *pVerify;
    TUIPanel *layButton;
    TFMainButton *bVerificar;
    TFMainButton *bVoltar;
    TFMainButton *bAvancar;
    TFMainButton *bConcluir;
    TUITimer *tInstall;

    volatile LONG State;
    // The folder the installer is saved in, no trailing "\" (TPastaAtualizacao::DefaultPath;
    // made safe again before each download).
    std::string PathUpdate;
    // The installer being downloaded; empty when none.
    std::string FileNameDownload;
    // The expected digest, upper-case hexadecimal.
    std::string HashHex;
    std::string ErrorDetail;
    // Set when the automatic check found no newer version; cleared by every view refresh.
    bool NoUpdateFound;
    // The command the window was last opened with (main thread only).
    char StartCommand[100];
    // The updater is ending: the window may close.
    volatile bool Terminating;
    bool FirstShow;
    // Runs ProcessUpdate.
    TPlatThread worker;
    // Deletes the installers that have run.
    TPlatThread cleaner;
    // Ends the application (main thread); by default ends the message loop.
    std::function<void()> OnTerminate;

    // nuvra: the application state whose service client and identity are used (the process's).
    explicit TFMain(TNuvra *nuvra);

    // Stops serving the pipe, cancels the update (its transfer ends, its view updates are
    // dropped) and waits up to milliseconds for the worker, then frees the window: true. When
    // the worker or a pipe handler still runs at the time limit, the window is left allocated
    // on purpose (logged), since they still use it and what it was given (the TNuvra), and the
    // result is false. A null form gives true.
    static bool DestroyForm(TFMain *form, unsigned int milliseconds = UPD_WORKER_STOP_WAIT_MS);

    // True when this window serves the pipe; false (logged) when it could not, and the
    // program must end.
    bool ServesPipe() const { return servesPipe; }

    // Opens the window with a command ("OPEN", "OPEN_TOINSTALL", "OPEN_SUCCESS"; "SILENT"
    // keeps it hidden). Main thread.
    void OpenWith(const char *command);
    void SetState(int state);
    void ShowUpdater(bool visible);
    void RefreshView();

    // The pipe handler. "UNINSTALL" is answered "ERROR" and ignored when the client runs below
    // medium integrity (or its integrity is unknown).
    static int ProcessCommand(void *context, char *request, int lenRequest, char *reply, int *lenReply);
    // The HTTPS client's write hook during the download.
    static int ProgressDownload(void *window, const void *data, size_t length);

    void bVerificarClick();
    void bVoltarClick();
    void imgCloseClick();
    void tInstallTimer();

    // The handle the downloaded installer is held open by from its verification to its start;
    // INVALID_HANDLE_VALUE at any other time.
    HANDLE VerifiedFile() const { return download.VerifyHandle(); }
    // The bytes of the installer written so far (the file's length).
    long long DownloadedLength() const { return lenFile; }
    double TotalSize() const { return totalSize; }
    // Starts ProcessUpdate on the worker; false while one runs.
    bool StartUpdate();

protected:
    void FormShow() override;
    void FormClose() override;
    void FormMouseDown(POINT screen) override;
    void FormMouseMove(POINT screen) override;
    void FormMouseUp(POINT screen) override;
    void FormMouseLeave() override;

private:
    // Only through DestroyForm.
    ~TFMain() override;

    TNuvra *nuvra;
    bool servesPipe;
    // The installer being downloaded or started.
    TArquivoDownload download;
    std::vector<unsigned char> expectedDigest;
    double totalSize;
    volatile long long lenFile;
    volatile bool downloadTooLarge;
    // Set when the window ends: cancels the download, also one that has not begun yet (the
    // connection's own flag is cleared by each new request).
    volatile unsigned char cancelDownload;
    // When the download's progress was last shown (tick count).
    DWORD lastProgressView;
    volatile LONG showPending;
    int closeIcon;
    TUIDragMove drag;

    static void ProcessUpdateThread(void *self, void *extra);
    static void RefreshViewCall(void *self);
    void ProcessUpdate();
    // Version check result -> digest, size and file name; false with ErrorDetail set.
    bool PrepareDownload();
    // Downloads and verifies; the next state.
    int Download(bool *failed, bool *keepFile);
    // The checks of the downloaded installer, made on the open handle of its file (the one the
    // installer is started from): its MD5 digest and, when the settings pin a publisher, its
    // Authenticode signature; false with the failure's detail in *detail.
    bool VerifyDownload(HANDLE file, std::string *detail);
    void RemoveDownload();
    // Starts the cleaner: once process (when given; the cleaner then owns it) has ended, it
    // deletes the complete installers in PathUpdate, trying again while one still runs.
    void StartCleaner(HANDLE process);
    static void CleanThread(void *self, void *job);
    void CenterButtons();
    void SetCloseIcon(int index);
    bool InControl(TUIControl *control, POINT screen) const;
    std::string ConexErrorText() const;
};

} // namespace atualizador

#include "TFMain.h"

#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TArvoIPC.h"
#include "TAuthenticode.h"
#include "TFMainButton.h"
#include "TFileCheckSum.h"
#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPastaAtualizacao.h"
#include "TPlatHASH.h"
#include "TPlatMainThread.h"
#include "TPlatTrace.h"
#include "TUIBusyIndicator.h"
#include "TUIImage.h"
#include "TUILabel.h"
#include "TUIPanel.h"
#include "TUIProgressBar.h"
#include "TUITimer.h"
#include "nrAppGlobal.h"

namespace atualizador {

namespace {

// imgListHeader: the per-edition headers, indexed by APP_COD_CLIENTE.
const char *const imgListHeader[] = {"ATU_TOPO_0", "ATU_TOPO_1", "ATU_TOPO_2", "ATU_TOPO_3", "ATU_TOPO_4"};
const int HEADER_COUNT = (int)(sizeof imgListHeader / sizeof imgListHeader[0]);
// imgAssocMenu: the close button, normal and under the cursor.
const char *const imgAssocMenu[] = {"ATU_FECHAR_0", "ATU_FECHAR_1"};
// imgIcone: done, warning, downloading.
const char *const imgIcone[] = {"ATU_ICONE_0", "ATU_ICONE_1", "ATU_ICONE_2"};

const int MD5_LENGTH = 16;
// The least time between two refreshes of the download's progress.
const DWORD PROGRESS_VIEW_MS = 100;

const char TEXT_FAILURE[] = "Ocorreu um erro ao realizar o processo de atualização.\nPor favor, tente novamente e caso "
                            "o erro persista, entre em contato com nosso suporte.";
const char TEXT_NO_UPDATE[] = "Nenhuma Atualização Disponivel";

// The window that serves the pipe; calls posted to the main thread check they still find it.
TFMain *volatile liveWindow = nullptr;

// A window action of the pipe handler, run on the main thread.
struct PostedCommand {
    TFMain *window;
    std::string command;
};

void RunPostedCommand(void *data)
{
    PostedCommand *posted = static_cast<PostedCommand *>(data);
    TFMain *window = posted->window;
    if (window && window == liveWindow) {
        if (posted->command == "UNINSTALL") {
            window->Terminating = true;
            if (window->OnTerminate)
                window->OnTerminate();
            window->RefreshView();
        } else {
            window->OpenWith(posted->command.c_str());
        }
    }
    delete posted;
}

bool IsOneOf(int state, std::initializer_list<int> states)
{
    for (int s : states)
        if (s == state)
            return true;
    return false;
}

// What the cleaner works on; it owns the process handle.
struct CleanJob {
    HANDLE process;
    std::string folder;
    std::string prefix; // the downloads' names begin with it
};

// The digest promised by a download's name, "<prefix><32 hexadecimal digits>.exe".
bool DigestOfName(const std::string &name, const std::string &prefix, unsigned char digest[MD5_LENGTH])
{
    const std::string suffix = ".exe";
    if (name.size() != prefix.size() + 2 * MD5_LENGTH + suffix.size() ||
        !rot_AnsiSameText(name.substr(0, prefix.size()).c_str(), prefix.c_str()) ||
        !rot_AnsiSameText(name.substr(name.size() - suffix.size()).c_str(), suffix.c_str()))
        return false;
    for (int i = 0; i < MD5_LENGTH; i++) {
        const int high = rot_HexValue(name[prefix.size() + 2 * i]), low = rot_HexValue(name[prefix.size() + 2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        digest[i] = (unsigned char)(high * 16 + low);
    }
    return true;
}

// The files of the folder that the updater no longer needs: downloads that are whole (their
// digest is the one their name promises) and downloads that failed and were moved aside.
// Partial downloads stay, to be resumed.
std::vector<std::string> FinishedDownloads(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return found;
    do {
        const std::string name = entry.cFileName;
        const std::string path = folder + "\\" + name;
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (name.size() > 4 && rot_AnsiSameText(name.substr(name.size() - 4).c_str(), ".old")) {
            found.push_back(path);
            continue;
        }
        unsigned char digest[MD5_LENGTH];
        std::wstring wide;
        if (!DigestOfName(name, prefix, digest) || !rot_AnsiToWide(path.c_str(), &wide))
            continue;
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        if (TFileCheckSum::Verify_MD5(file, digest, MD5_LENGTH) == TFileCheckSum::CHECK_EQUAL)
            found.push_back(path);
        CloseHandle(file);
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    return found;
}

// Waits up to milliseconds, in short steps; true as soon as the calling worker is asked to stop.
bool StopAsked(DWORD milliseconds)
{
    const DWORD step = 100;
    for (DWORD waited = 0;; waited += step) {
        if (TPlatThread::Terminated())
            return true;
        if (waited >= milliseconds)
            return false;
        Sleep(step);
    }
}

} // namespace

TFMain::TFMain(TNuvra *nuvraState)
    : State(UPD_STATE_ASK), NoUpdateFound(false), Terminating(false), FirstShow(true), nuvra(nuvraState),
      servesPipe(false), totalSize(0), lenFile(0), downloadTooLarge(false), cancelDownload(0), lastProgressView(0),
      showPending(0), closeIcon(-1)
{
    TRACE_0();
    StartCommand[0] = 0;
    OnTerminate = [] { PostQuitMessage(0); };
    SetBorder(BORDER_NONE);
    SetCaption("");
    SetColor(RGB(0xFF, 0xFF, 0xFF));
    SetClientSize(900, 500);

    imgTopo = new TUIImage(Client);
    imgTopo->SetBounds(0, 0, 900, 70);
    imgTopo->HitTest = false;
    imgTopo->Picture.LoadFromResource("ATU_TOPO");
    // The edition's own header when the list has one; the default stays otherwise.
    if (appEdition.APP_COD_CLIENTE >= 0 && appEdition.APP_COD_CLIENTE < HEADER_COUNT)
        imgTopo->Picture.LoadFromResource(imgListHeader[appEdition.APP_COD_CLIENTE]);

    imgClose = new TUIImage(Client);
    imgClose->SetBounds(857, 0, 43, 40);
    imgClose->SetHandCursor();
    imgClose->OnClick = [this] { imgCloseClick(); };

    lInfoVersao = new TUILabel(Client);
    lInfoVersao->SetBounds(20, 474, 860, 20);
    lInfoVersao->Font.Set("Arial", 12, false);
    lInfoVersao->Color = RGB(0x99, 0x99, 0x99);
    {
        const char *version = nuvra && nuvra->Conex.Config && nuvra->Conex.Config->VersionInstall
                                  ? nuvra->Conex.Config->VersionInstall
                                  : "";
        char text[256];
        snprintf(text, sizeof text, "%s / %s", appEdition.APP_NOME_CLIENTE, version);
        lInfoVersao->SetCaption(text);
    }

    imgUpdater = new TUIImage(Client);
    imgUpdater->SetBounds(402, 92, 96, 96);

    lTitulo = new TUILabel(Client);
    lTitulo->SetBounds(50, 200, 800, 36);
    lTitulo->Font.Set("Arial", 26, true);
    lTitulo->Color = RGB(0x33, 0x33, 0x33);
    lTitulo->Centered = true;

    lInfo = new TUILabel(Client);
    lInfo->SetBounds(60, 244, 780, 110);
    lInfo->Font.Set("Arial", 16, false);
    lInfo->Color = RGB(0x66, 0x66, 0x66);
    lInfo->Centered = true;
    lInfo->WordWrap = true;

    bProgress = new TUIProgressBar(Client);
    bProgress->SetBounds(150, 372, 600, 16);

    pVerify = new TUIBusyIndicator(Client);
    pVerify->SetBounds(425, 350, 50, 50);

    layButton = new TUIPanel(Client);
    layButton->SetBounds(0, 408, 900, 48);
    bVerificar = new TFMainButton(layButton, "ATUALIZAR");
    bVoltar = new TFMainButton(layButton, "VOLTAR");
    bAvancar = new TFMainButton(layButton, "AVANÇAR");
    bConcluir = new TFMainButton(layButton, "CONCLUIR");
    bVerificar->OnClick = [this] { bVerificarClick(); };
    bAvancar->OnClick = [this] { bVerificarClick(); };
    bVoltar->OnClick = [this] { bVoltarClick(); };
    bConcluir->OnClick = [this] { imgCloseClick(); };
    CenterButtons();

    tInstall = new TUITimer(this);
    tInstall->SetInterval(100);
    tInstall->OnTimer = [this] { tInstallTimer(); };

    // No other updater answered this process's own start: this window becomes the one that
    // serves the pipe.
    liveWindow = this;
    if (nrAppGlobal_CheckInstance(&TFMain::ProcessCommand, this, "OPEN") == 1 && nrIPCServer &&
        nrIPCServer->handlerContext == this) {
        servesPipe = true;
    } else {
        LOG_ERRO("Falha ao registrar a função para processar o IPC\n");
        liveWindow = nullptr;
        return;
    }

    SetStayOnTop(true);
    CenterOnScreen();
    FirstShow = true;
    PathUpdate = TPastaAtualizacao::DefaultPath();
    LOG_INFO("Setando diretorio PathUpdate=[%s]\n", PathUpdate.c_str());
    // Made now, so that it is the updater's own before anybody else could make it; it is
    // checked again before each download, where a failure is shown.
    std::string folderError;
    if (!TPastaAtualizacao::Prepare(PathUpdate, &folderError))
        LOG_ERRO("Pasta de atualização recusada: %s\n", folderError.c_str());
    if (nuvra)
        nuvra->Identify.Update();
    SetCloseIcon(0);
    SetState(UPD_STATE_ASK);
}

bool TFMain::DestroyForm(TFMain *form, unsigned int milliseconds)
{
    TRACE_0("form=[%p] milliseconds=[%u]", (void *)form, milliseconds);
    if (!form)
        return true;
    // No pipe command reaches the window any more, then the worker ends: its transfer is
    // cancelled and its view updates are dropped.
    if (liveWindow == form)
        liveWindow = nullptr;
    bool pipeEnded = true;
    if (nrIPCServer && nrIPCServer->handlerContext == form) {
        TArvoIPC *server = nrIPCServer;
        nrIPCServer = nullptr;
        server->StopTimeout = milliseconds;
        pipeEnded = server->StopServer();
        delete server;
    }
    form->cancelDownload = 1;
    if (form->nuvra)
        form->nuvra->Conex.IsUserCloseWindow = 1;
    form->worker.Stop();
    // The cleaner uses nothing of the window: it is only asked to stop, and given a moment.
    form->cleaner.Stop();
    unsigned int cleanerWait = UPD_CLEAN_STEP_MS;
    if (milliseconds < cleanerWait)
        cleanerWait = milliseconds;
    if (!form->cleaner.Join(cleanerWait))
        LOG_INFO("A limpeza dos instaladores segue até o fim do processo\n");
    if (!form->worker.Join(milliseconds) || !pipeEnded) {
        // Freeing it now would pull the window and its file from under the running worker.
        LOG_ERRO("O processo de atualização não terminou a tempo: a janela não será liberada, form=[%p]\n",
                 (void *)form);
        return false;
    }
    delete form;
    return true;
}

TFMain::~TFMain()
{
    TRACE_0();
    // DestroyForm has made sure that neither the worker nor a pipe handler runs any more.
    download.Close();
    Destroy();
    delete tInstall;
}

// ---- showing and hiding

void TFMain::OpenWith(const char *command)
{
    TRACE_0("command=[%s]", command ? command : "");
    snprintf(StartCommand, sizeof StartCommand, "%s", command ? command : "");
    // A silent start keeps the window hidden from the beginning.
    ShowUpdater(strcmp(StartCommand, "SILENT") != 0);
}

void TFMain::ShowUpdater(bool visible)
{
    TRACE_0("visible=[%d]", visible ? 1 : 0);
    if (visible) {
        Show();
    } else {
        Hide();
        InterlockedExchange(&showPending, 0);
    }
}

void TFMain::FormShow()
{
    TRACE_0("StartCommand=[%s] State=[%ld]", StartCommand, (long)State);
    FirstShow = false;
    const int state = State;
    if (strcmp(StartCommand, "SILENT") == 0) {
        ShowUpdater(false);
    } else if (strcmp(StartCommand, "OPEN_SUCCESS") == 0) {
        SetState(UPD_STATE_DONE);
        // The installation that ended the former updater left its installer here.
        StartCleaner(nullptr);
    } else if (strcmp(StartCommand, "OPEN_TOINSTALL") == 0) {
        // A download under way goes on.
        if (!IsOneOf(state, {UPD_STATE_VERIFYING, UPD_STATE_DOWNLOADING, UPD_STATE_READY}))
            SetState(UPD_STATE_OFFER);
    } else if (IsOneOf(state, {UPD_STATE_VERIFYING, UPD_STATE_DOWNLOADING, UPD_STATE_READY})) {
    } else if (state == UPD_STATE_OFFER) {
        SetState(UPD_STATE_ASK);
    } else {
        SetState(UPD_STATE_CHECKING);
        StartUpdate();
    }
}

void TFMain::FormClose()
{
    TRACE_0("Terminating=[%d]", Terminating ? 1 : 0);
    // Closing only hides: the process keeps serving the pipe.
    InterlockedExchange(&showPending, 0);
}

// ---- the pipe

int TFMain::ProcessCommand(void *context, char *request, int lenRequest, char *reply, int *lenReply)
{
    TFMain *self = static_cast<TFMain *>(context);
    std::string command(request, lenRequest > 0 ? (size_t)lenRequest : 0);
    TRACE_0("command=[%s]", command.c_str());
    bool handled = true;
    bool post = false;
    if (command == "UNINSTALL") {
        // Ending the updater is for the user's own programs, not for a sandboxed one.
        const DWORD integrity = TArvoIPClient::CallerIntegrity();
        if (integrity < SECURITY_MANDATORY_MEDIUM_RID) {
            LOG_ERRO("Comando UNINSTALL recusado: cliente abaixo da integridade media, Integridade=[0x%lX]\n",
                     (unsigned long)integrity);
            handled = false;
        } else {
            self->Terminating = true;
            post = true;
        }
    } else if ((self->Handle && IsWindowVisible(self->Handle)) || self->showPending) {
        // Already open: nothing changes.
    } else if (command == "OPEN_SUCCESS" || command == "OPEN_TOINSTALL" || command == "OPEN") {
        InterlockedExchange(&self->showPending, 1);
        post = true;
    } else if (command == "SILENT") {
    } else {
        handled = false;
    }
    if (post) {
        PostedCommand *posted = new PostedCommand{self, command};
        if (!TPlatMainThread::Post(&RunPostedCommand, posted)) {
            LOG_ERRO("Falha ao passar o comando=[%s] para a janela\n", command.c_str());
            delete posted;
            InterlockedExchange(&self->showPending, 0);
        }
    }
    // Replies travel with their terminating zero.
    const char *answer = handled ? "OK" : "ERROR";
    int len = (int)strlen(answer) + 1;
    if (lenReply && *lenReply >= len) {
        memcpy(reply, answer, (size_t)len);
        *lenReply = len;
    } else if (lenReply) {
        *lenReply = 0;
    }
    return 1;
}

// ---- states and the view

void TFMain::SetState(int state)
{
    TRACE_0("state=[%d]", state);
    InterlockedExchange(&State, state);
    // On the worker the view is updated on the main thread; elsewhere at once.
    worker.CallSynchronized(&TFMain::RefreshViewCall, this);
}

void TFMain::RefreshViewCall(void *self)
{
    static_cast<TFMain *>(self)->RefreshView();
}

void TFMain::RefreshView()
{
    const int state = State;
    const bool showIcon = IsOneOf(state, {UPD_STATE_ASK, UPD_STATE_OFFER, UPD_STATE_DOWNLOADING, UPD_STATE_DONE});
    const bool busy = state == UPD_STATE_VERIFYING || state == UPD_STATE_CHECKING;
    layButton->SetVisible(!busy);
    bVerificar->SetVisible(state == UPD_STATE_ASK || NoUpdateFound);
    bAvancar->SetVisible(state == UPD_STATE_OFFER);
    bVoltar->SetVisible(state == UPD_STATE_FAILED && !NoUpdateFound);
    bConcluir->SetVisible(state == UPD_STATE_DONE);
    bProgress->SetVisible(state == UPD_STATE_DOWNLOADING);
    pVerify->SetVisible(busy);
    pVerify->SetRunning(busy);
    imgUpdater->SetVisible(showIcon);
    imgUpdater->Picture.LoadFromResource(imgIcone[state == UPD_STATE_OFFER ? 1 : state == UPD_STATE_DOWNLOADING ? 2 : 0]);
    if (state == UPD_STATE_READY)
        tInstall->SetEnabled(true);

    if (state != UPD_STATE_FAILED) {
        ErrorDetail.clear();
    } else {
        bProgress->SetMax(0);
        bProgress->SetValue(0);
        totalSize = 0;
    }

    const std::string update = std::string(appEdition.APP_NOME) + " update";
    lTitulo->SetCaption(update.c_str());
    switch (state) {
    case UPD_STATE_ASK:
        lInfo->SetCaption((std::string("Existe uma nova versão para o ") + appEdition.APP_NOME +
                           " Desktop.\nPara realizar a atualização clique em \"Atualizar\"")
                              .c_str());
        break;
    case UPD_STATE_VERIFYING:
    case UPD_STATE_DOWNLOADING:
        lInfo->SetCaption("Baixando novas atualizações...");
        break;
    case UPD_STATE_OFFER:
        lTitulo->SetCaption("Existe uma nova versão disponível");
        lInfo->SetCaption("Para realizar o download e a instalação da nova versão clique em 'Avançar'.");
        break;
    case UPD_STATE_READY:
        lInfo->SetCaption("A nova versão já está disponível para instalação.\nPor favor, aguarde a instalação ser "
                          "iniciada.");
        break;
    case UPD_STATE_DONE:
        lTitulo->SetCaption("Tudo Pronto!");
        lInfo->SetCaption("A nova versão foi instalada com sucesso.");
        break;
    case UPD_STATE_CHECKING:
        lInfo->SetCaption("Verificando novas atualizações...");
        break;
    default:
        break;
    }
    if (state == UPD_STATE_DOWNLOADING) {
        bProgress->SetMax(totalSize);
        bProgress->SetValue(download.Writing() ? (double)lenFile : 0);
    }

    bVerificar->SetEnabled(state != UPD_STATE_FAILED);
    if (state == UPD_STATE_FAILED) {
        if (!NoUpdateFound)
            lInfo->SetCaption(TEXT_FAILURE);
        if (!ErrorDetail.empty())
            lInfo->SetCaption((lInfo->Caption() + "\n\n" + ErrorDetail).c_str());
        ErrorDetail.clear();
    }
    NoUpdateFound = false;
    CenterButtons();
    Realign();
    Repaint();
    ProcessMessages();
}

void TFMain::CenterButtons()
{
    const int width = 170, height = 42, gap = 20;
    TFMainButton *buttons[] = {bVerificar, bVoltar, bAvancar, bConcluir};
    int count = 0;
    for (TFMainButton *b : buttons)
        if (b->Visible())
            count++;
    int left = (layButton->Width - (count * width + (count > 0 ? (count - 1) * gap : 0))) / 2;
    for (TFMainButton *b : buttons) {
        b->SetBounds(left, (layButton->Height - height) / 2, width, height);
        if (b->Visible())
            left += width + gap;
    }
}

// ---- buttons, timer, mouse

void TFMain::bVerificarClick()
{
    TRACE_0();
    SetState(UPD_STATE_VERIFYING);
    Repaint();
    StartUpdate();
}

void TFMain::bVoltarClick()
{
    TRACE_0();
    SetState(UPD_STATE_ASK);
}

void TFMain::imgCloseClick()
{
    TRACE_0();
    Close();
}

void TFMain::tInstallTimer()
{
    TRACE_0("FileNameDownload=[%s]", FileNameDownload.c_str());
    tInstall->SetEnabled(false);
    // Only the file verified and held since: the shell's "open" lets the installer's own
    // manifest ask for elevation, and gives its process.
    std::wstring file, folder;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    bool started = false;
    if (download.VerifyHandle() == INVALID_HANDLE_VALUE || download.FileName() != FileNameDownload ||
        !rot_AnsiToWide(FileNameDownload.c_str(), &file) || !rot_AnsiToWide(PathUpdate.c_str(), &folder)) {
        LOG_ERRO("Instalador não verificado, FileNameDownload=[%s]\n", FileNameDownload.c_str());
    } else {
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.hwnd = Handle;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.lpParameters = L"/SILENT";
        info.lpDirectory = folder.c_str();
        info.nShow = SW_SHOWDEFAULT;
        started = ShellExecuteExW(&info) != FALSE;
        if (!started)
            LOG_ERRO("Falha ao iniciar o instalador, FileNameDownload=[%s] GetLastError=[%s]\n", FileNameDownload.c_str(),
                     rot_GetLastErrorText());
    }
    // The installer's process exists (or there is none): the file is let go.
    download.Close();
    if (started)
        StartCleaner(info.hProcess);
    else if (!FileNameDownload.empty())
        RemoveDownload();
    SetState(UPD_STATE_ASK);
    ShowUpdater(false);
}

bool TFMain::InControl(TUIControl *control, POINT screen) const
{
    POINT pt = screen;
    ScreenToClient(Handle, &pt);
    const RECT &r = control->BoundsInForm();
    return PtInRect(&r, pt) != FALSE;
}

void TFMain::SetCloseIcon(int index)
{
    if (closeIcon == index)
        return;
    closeIcon = index;
    imgClose->Picture.LoadFromResource(imgAssocMenu[index]);
    imgClose->Invalidate();
}

void TFMain::FormMouseDown(POINT screen)
{
    if (InControl(imgTopo, screen))
        drag.MouseDown(this, screen);
}

void TFMain::FormMouseMove(POINT screen)
{
    SetCloseIcon(InControl(imgClose, screen) ? 1 : 0);
    drag.MouseMove(this, screen);
}

void TFMain::FormMouseUp(POINT)
{
    drag.MouseUp(this);
}

void TFMain::FormMouseLeave()
{
    SetCloseIcon(0);
    drag.MouseUp(this);
}

// ---- the update

bool TFMain::StartUpdate()
{
    TRACE_0();
    if (!worker.Start(&TFMain::ProcessUpdateThread, this, nullptr)) {
        LOG_ERRO("Processo de atualização já em andamento\n");
        return false;
    }
    return true;
}

void TFMain::ProcessUpdateThread(void *self, void *)
{
    static_cast<TFMain *>(self)->ProcessUpdate();
}

std::string TFMain::ConexErrorText() const
{
    const char *msg = nuvra && nuvra->Conex.Request_MsgErro ? nuvra->Conex.Request_MsgErro : "";
    return "Código do Erro: '" + std::to_string(nuvra ? nuvra->Conex.Request_CodErro : 0) + "'\n" + msg;
}

bool TFMain::PrepareDownload()
{
    TPlatStringJSON &info = nuvra->infoGetNewVersion;
    const char *size = info.GetValue(0, "size");
    const char *hash = info.GetValue(0, "hash");
    int sizeValue = -1;
    try {
        sizeValue = size ? rot_StrToInt(size) : -1;
    } catch (const EConvertError &) {
        sizeValue = -1;
    }
    if (!hash) {
        ErrorDetail = "Campo 'hash' invalido";
        return false;
    }
    unsigned char *digest = nullptr;
    int lenDigest = 0;
    if (!TPlatHASH::Decode_Base64(hash, &digest, &lenDigest)) {
        ErrorDetail = "Falha ao decodificar HASH.";
        return false;
    }
    expectedDigest.assign(digest, digest + (lenDigest > 0 ? lenDigest : 0));
    free(digest);
    // Only a whole MD5 digest can vouch for the file: a shorter one would compare too few bytes.
    if (expectedDigest.size() != MD5_LENGTH) {
        LOG_ERRO("HASH com '%d' bytes, esperado '%d'\n", (int)expectedDigest.size(), MD5_LENGTH);
        expectedDigest.clear();
        ErrorDetail = "Campo 'hash' invalido";
        return false;
    }
    if (sizeValue < 0) {
        ErrorDetail = "Dados recebidos são invalidos.\n";
        return false;
    }
    totalSize = sizeValue;
    char *hex = rot_BinToHex(expectedDigest.data(), MD5_LENGTH);
    HashHex = hex ? hex : "";
    free(hex);
    char *upperName = rot_AnsiUpperCase(appEdition.APP_NOME);
    // The file itself is opened by the download, not by the check: a check that only asks the
    // user leaves nothing behind.
    FileNameDownload = PathUpdate + "\\" + (upperName ? upperName : "") + "_" + HashHex + ".exe";
    return true;
}

int TFMain::Download(bool *failed, bool *keepFile)
{
    TLibCurl &curl = nuvra->Conex.libCurl;
    // Nothing is written into a folder that is not (or no longer) the user's alone, nor into a
    // file the updater did not make; such a file is left as it is. An interrupted download of
    // the same version goes on from its end.
    std::string detail;
    if (!TPastaAtualizacao::Prepare(PathUpdate, &detail) || !download.OpenWrite(FileNameDownload, &detail)) {
        ErrorDetail = detail;
        *keepFile = true;
        return UPD_STATE_FAILED;
    }
    lenFile = download.Length();
    downloadTooLarge = false;
    lastProgressView = GetTickCount() - PROGRESS_VIEW_MS;
    LOG_INFO("Download de FileNameDownload=[%s] a partir de skip=[%s]\n", FileNameDownload.c_str(),
             std::to_string(lenFile).c_str());
    curl.FuncWriteData = &TFMain::ProgressDownload;
    curl.FuncWriteParam = this;
    // The transfer watches the window's own cancel flag: the end of the window cancels it even
    // when it came before the request began.
    const volatile unsigned char *connectionCancel = curl.CancelFlag;
    curl.CancelFlag = &cancelDownload;
    int result = 0;
    try {
        result = nuvra->Load_VersionDownload(&nuvra->Identify, &nuvra->infoGetNewVersion, lenFile);
    } catch (...) {
        curl.FuncWriteData = nullptr;
        curl.FuncWriteParam = nullptr;
        curl.CancelFlag = connectionCancel;
        throw;
    }
    curl.FuncWriteData = nullptr;
    curl.FuncWriteParam = nullptr;
    curl.CancelFlag = connectionCancel;

    if (downloadTooLarge) {
        ErrorDetail = "O arquivo recebido é maior que o tamanho informado.";
        download.Close();
        *failed = true;
        return UPD_STATE_FAILED;
    }
    if (!result) {
        // What arrived before the failure is a part of the installer: the next attempt goes
        // on from there.
        ErrorDetail = ConexErrorText();
        download.Close();
        *keepFile = true;
        return UPD_STATE_FAILED;
    }
    // From here to the installer's start the file is held open, unchangeable by anybody: what
    // is checked is what is started. A file found swapped under the name is not ours to delete.
    if (!download.OpenVerify(&detail)) {
        ErrorDetail = detail;
        *keepFile = true;
        return UPD_STATE_FAILED;
    }
    if (!VerifyDownload(download.VerifyHandle(), &detail)) {
        ErrorDetail = detail;
        download.Close();
        *failed = true;
        return UPD_STATE_FAILED;
    }
    return UPD_STATE_READY;
}

bool TFMain::VerifyDownload(HANDLE file, std::string *detail)
{
    TRACE_0("FileNameDownload=[%s]", FileNameDownload.c_str());
    // Digested piece by piece: an installer of any size takes the same memory.
    const TFileCheckSum::Result check = TFileCheckSum::Verify_MD5(file, expectedDigest.data(), expectedDigest.size());
    if (check == TFileCheckSum::CHECK_UNREADABLE) {
        *detail = "Falha ao calcular CheckSum do Arquivo.";
        return TRACE_RET(false);
    }
    if (check != TFileCheckSum::CHECK_EQUAL) {
        *detail = "Dados do Arquivo recebido é invalido ( CheckSum Diferente ).";
        return TRACE_RET(false);
    }
    // With a publisher pinned by the machine's settings, only an installer signed by it runs.
    const char *publisher = nuvra && nuvra->Conex.Config ? nuvra->Conex.Config->UPD_PublisherThumbprint : nullptr;
    if (publisher && publisher[0]) {
        std::string why;
        const TAuthenticode::Result signature = TAuthenticode::Verify(file, publisher, &why);
        if (signature != TAuthenticode::SIGN_VALID) {
            *detail = std::string("A assinatura do instalador recebido não é a do fornecedor (") +
                      TAuthenticode::ResultName(signature) + ").";
            return TRACE_RET(false);
        }
    }
    return TRACE_RET(true);
}

void TFMain::ProcessUpdate()
{
    TRACE_0();
    worker.CallSynchronized(&TFMain::RefreshViewCall, this);
    FileNameDownload.clear();
    expectedDigest.clear();
    bool failed = false;
    bool keepFile = false;
    bool verified = false;
    try {
        for (bool running = true; running && !TPlatThread::Terminated();) {
            const int state = State;
            if (!nuvra) {
                ErrorDetail = "Falha ao iniciar o processo de atualização.";
                SetState(UPD_STATE_FAILED);
                break;
            }
            switch (state) {
            case UPD_STATE_VERIFYING:
            case UPD_STATE_CHECKING:
                if (!nuvra->Load_VersionCheck_Thread(&nuvra->Identify)) {
                    ErrorDetail = ConexErrorText();
                    SetState(UPD_STATE_FAILED);
                } else if (!nuvra->IsNewVersion) {
                    if (state == UPD_STATE_CHECKING)
                        NoUpdateFound = true;
                    ErrorDetail = TEXT_NO_UPDATE;
                    SetState(UPD_STATE_FAILED);
                } else if (!PrepareDownload()) {
                    failed = true;
                    SetState(UPD_STATE_FAILED);
                } else {
                    SetState(state == UPD_STATE_CHECKING ? UPD_STATE_ASK : UPD_STATE_DOWNLOADING);
                }
                break;
            case UPD_STATE_DOWNLOADING: {
                const int next = Download(&failed, &keepFile);
                verified = next == UPD_STATE_READY;
                SetState(next);
                break;
            }
            default:
                running = false;
                break;
            }
        }
    } catch (const std::exception &e) {
        LOG_ERRO("Exceção no processo de atualização, Message=[%s]\n", e.what());
        failed = true;
        ErrorDetail = e.what();
        SetState(UPD_STATE_FAILED);
    } catch (...) {
        LOG_ERRO("Exceção no processo de atualização\n");
        failed = true;
        SetState(UPD_STATE_FAILED);
    }

    // A verified installer stays held until it is started (tInstallTimer).
    if (!verified)
        download.Close();
    const int state = State;
    if ((state == UPD_STATE_FAILED || state == UPD_STATE_DONE || failed) && !keepFile && !FileNameDownload.empty())
        RemoveDownload();
    if (state == UPD_STATE_ASK)
        expectedDigest.clear();
}

void TFMain::RemoveDownload()
{
    TRACE_0("FileNameDownload=[%s]", FileNameDownload.c_str());
    const std::string error = DeleteFileA(FileNameDownload.c_str()) ? "" : rot_GetLastErrorText();
    if (GetFileAttributesA(FileNameDownload.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    char renamed[MAX_PATH * 2];
    snprintf(renamed, sizeof renamed, "%s\\%s_%d.old", PathUpdate.c_str(), HashHex.c_str(), (int)GetTickCount());
    LOG_ERRO("Falha ao tentar apagar FileNameDownload=[%s] GetLastErrorMessage=[%s] FileNameToRename=[%s]\n",
             FileNameDownload.c_str(), error.c_str(), renamed);
    if (!MoveFileA(FileNameDownload.c_str(), renamed))
        LOG_ERRO("Falha ao tentar renomear o arquivo tambem\n");
}

void TFMain::StartCleaner(HANDLE process)
{
    TRACE_0("process=[%p]", (void *)process);
    char *upperName = rot_AnsiUpperCase(appEdition.APP_NOME);
    CleanJob *job = new CleanJob{process, PathUpdate, std::string(upperName ? upperName : "") + "_"};
    // A cleaner still busy is let go: the new one deletes what it would have.
    cleaner.Stop();
    if (!cleaner.Start(&TFMain::CleanThread, nullptr, job)) {
        LOG_ERRO("Falha ao iniciar a limpeza dos instaladores\n");
        if (process)
            CloseHandle(process);
        delete job;
    }
}

void TFMain::CleanThread(void *, void *data)
{
    std::unique_ptr<CleanJob> job(static_cast<CleanJob *>(data));
    TRACE_0("folder=[%s] process=[%p]", job->folder.c_str(), (void *)job->process);
    if (job->process) {
        // Usually the installer ends this updater before it ends itself; then the next start
        // with "OPEN_SUCCESS" deletes it.
        while (!TPlatThread::Terminated() && WaitForSingleObject(job->process, 250) == WAIT_TIMEOUT) {
        }
        CloseHandle(job->process);
        job->process = nullptr;
        if (TPlatThread::Terminated())
            return;
    }
    if (job->folder.empty())
        return;
    // An installer still running cannot be deleted yet: it is tried again for a while.
    std::vector<std::string> pending = FinishedDownloads(job->folder, job->prefix);
    const DWORD start = GetTickCount();
    while (!pending.empty()) {
        std::vector<std::string> left;
        for (const std::string &file : pending) {
            if (DeleteFileA(file.c_str()) || GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES)
                LOG_INFO("Instalador apagado, Arquivo=[%s]\n", file.c_str());
            else
                left.push_back(file);
        }
        pending.swap(left);
        if (pending.empty())
            break;
        if (GetTickCount() - start >= UPD_CLEAN_RETRY_MS) {
            LOG_ERRO("Instalador não apagado, Arquivo=[%s] GetLastErrorMessage=[%s]\n", pending[0].c_str(),
                     rot_GetLastErrorText());
            break;
        }
        if (StopAsked(UPD_CLEAN_STEP_MS))
            break;
    }
}

// ---- the download's write hook

int TFMain::ProgressDownload(void *window, const void *data, size_t length)
{
    TFMain *self = static_cast<TFMain *>(window);
    if (!self || !self->download.Writing() || !data || length == 0)
        return 0;
    // Never more than the announced size: what goes beyond it is no installer of that release.
    if (self->downloadTooLarge || (double)self->lenFile + (double)length > self->totalSize) {
        if (!self->downloadTooLarge)
            LOG_ERRO("Download maior que o tamanho informado, size=[%.0f]\n", self->totalSize);
        self->downloadTooLarge = true;
        if (self->nuvra)
            self->nuvra->Conex.IsUserCloseWindow = 1;
        return 0;
    }
    if (self->download.Write(data, length)) {
        self->lenFile += (long long)length;
        // The pieces are small (some KiB) and every view refresh waits for the window's
        // thread: shown for each piece, the progress would set the download's pace. It is
        // shown a few times a second, and when the last byte has arrived.
        const DWORD now = GetTickCount();
        if (now - self->lastProgressView >= PROGRESS_VIEW_MS || (double)self->lenFile >= self->totalSize) {
            self->lastProgressView = now;
            self->worker.CallSynchronized(&TFMain::RefreshViewCall, self);
        }
    } else {
        LOG_ERRO("Falha ao salvar dados no arquivo\n");
    }
    return 0;
}

} // namespace atualizador

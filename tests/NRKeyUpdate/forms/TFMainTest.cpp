#include <windows.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppEdition.h"
#include "FixturePath.h"
#include "NRKeyUpdate/forms/TFMain.h"
#include "NRKeyUpdate/forms/TFMainButton.h"
#include "TArvoIPC.h"
#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPlatHASH.h"
#include "TPlatMainThread.h"
#include "TUIBusyIndicator.h"
#include "TUIImage.h"
#include "TUILabel.h"
#include "TUIPanel.h"
#include "TUIProgressBar.h"
#include "TUITimer.h"
#include "TestScreen.h"
#include "TestService.h"
#include "TestSupport.h"
#include "nrAppGlobal.h"

using namespace testsupport;
using atualizador::TFMain;

namespace {

const char TEXT_FAILURE[] = "Ocorreu um erro ao realizar o processo de atualização.\nPor favor, tente novamente e caso "
                            "o erro persista, entre em contato com nosso suporte.";

std::string Base64(const std::string &bytes)
{
    char *text = TPlatHASH::Encode_Base64(bytes.data(), (int)bytes.size(), 1);
    std::string out = text ? text : "";
    free(text);
    return out;
}

std::string Md5(const std::string &bytes)
{
    TPlatHASH hash;
    hash.Add(bytes.data(), (int)bytes.size());
    unsigned char digest[16];
    hash.Compute_MD5(digest);
    return std::string((const char *)digest, sizeof digest);
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The stand-in installer: a program of the tests that records how it was started.
std::string FakeInstaller()
{
    return ReadFile(WinePath(ORBEL_FAKE_INSTALLER_EXE));
}

// One exchange over the installation's pipe, made on another thread while this one (the
// window's) keeps taking its messages; the reply with every byte, terminator included.
std::string SendCommand(const std::string &command)
{
    std::string reply;
    volatile bool done = false;
    std::thread client([&] {
        TArvoIPC ipc(APP_IPC_NAME);
        if (ipc.Connect()) {
            char buffer[256] = {};
            int len = (int)sizeof buffer;
            if (ipc.ProcessMessage(command.data(), (int)command.size(), buffer, &len))
                reply.assign(buffer, (size_t)len);
            ipc.Disconnect();
        }
        done = true;
    });
    for (int i = 0; i < 1000 && !done; i++)
        TPlatMainThread::ProcessMessages(10);
    client.join();
    TPlatMainThread::ProcessMessages(0);
    return reply;
}

// The updater's window on the reference service, its installer saved into a folder of the
// test; every state it passed through is recorded while the test waits.
class TFMainAtualizadorTest : public OrbelTest {
protected:
    TestService service;
    TempDir dir;
    TFMain *form = nullptr;
    int terminations = 0;
    std::vector<int> states;

    void SetUp() override
    {
        OrbelTest::SetUp();
        service.ConfigureRegistry();
        nrAppGlobal_Start();
        ASSERT_EQ(1, TPlatMainThread::Init());
        SetEnvironmentVariableA("ORBEL_INSTALADOR_REGISTRO", dir.File("instalador.txt").c_str());
        form = new TFMain(nrNuvra);
        ASSERT_TRUE(form->ServesPipe());
        form->PathUpdate = dir.Path();
        form->OnTerminate = [this] { terminations++; };
        service.Admin("requests/clear", "{}");
    }

    void TearDown() override
    {
        EXPECT_TRUE(TFMain::DestroyForm(form));
        service.Admin("version", R"({"version":null})");
        nrAppGlobal_Stop();
        TPlatMainThread::Close();
        SetEnvironmentVariableA("ORBEL_INSTALADOR_REGISTRO", nullptr);
        OrbelTest::TearDown();
    }

    void Offer(const std::string &installer, const std::string &announce = "")
    {
        std::string body = R"({"version":"9.9.9","installer_base64":")" + Base64(installer) + "\"";
        if (!announce.empty())
            body += ",\"announce\":" + announce;
        service.Admin("version", (body + "}").c_str());
    }

    // Takes the window's messages until done() holds (or the time is up), noting each state.
    bool WaitUntil(const std::function<bool()> &done, DWORD ms = 30000)
    {
        DWORD start = GetTickCount();
        for (;;) {
            int state = form->State;
            if (states.empty() || states.back() != state)
                states.push_back(state);
            if (done())
                return true;
            if (GetTickCount() - start > ms)
                return false;
            TPlatMainThread::ProcessMessages(10);
        }
    }

    bool WaitIdle(DWORD ms = 30000)
    {
        return WaitUntil([this] { return !form->worker.IsRunning(); }, ms);
    }

    std::string DownloadName(const std::string &digest) const
    {
        return dir.File(std::string("ORBEL_") + Hex(digest) + ".exe");
    }

    // The "skip" of every download request the service received, in order.
    std::vector<long long> SkipsReceived()
    {
        std::vector<long long> skips;
        const std::string all = service.Admin("requests?endpoint=download");
        const std::string key = "\\\"skip\\\":";
        for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1))
            skips.push_back(atoll(all.c_str() + at + key.size()));
        return skips;
    }

    // Runs the update as "AVANÇAR" does after "OPEN_TOINSTALL", with a click on the button.
    void ClickAdvance()
    {
        form->OpenWith("OPEN_TOINSTALL");
        ASSERT_EQ(atualizador::UPD_STATE_OFFER, form->State);
        ASSERT_TRUE(form->bAvancar->Showing());
        RECT r = form->bAvancar->BoundsInForm();
        PostMessageW(form->Handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.left + 5, r.top + 5));
        PostMessageW(form->Handle, WM_LBUTTONUP, 0, MAKELPARAM(r.left + 5, r.top + 5));
        ASSERT_TRUE(WaitUntil([this] { return form->State != atualizador::UPD_STATE_OFFER; }, 5000));
    }

    bool Seen(int state) const
    {
        for (int s : states)
            if (s == state)
                return true;
        return false;
    }
};

TEST_F(TFMainAtualizadorTest, EachStateShowsItsTextsAndControls)
{
    EXPECT_EQ(900, form->ClientWidth());
    EXPECT_EQ(500, form->ClientHeight());
    EXPECT_EQ("", form->Caption());
    EXPECT_EQ(std::string("Mirex / ") + nrNuvra->Conex.Config->VersionInstall, form->lInfoVersao->Caption());

    const std::string update = std::string(appEdition.APP_NOME) + " update";
    const std::string ask = std::string("Existe uma nova versão para o ") + appEdition.APP_NOME +
                            " Desktop.\nPara realizar a atualização clique em \"Atualizar\"";
    // Visible controls as letters: A ATUALIZAR, V VOLTAR, F AVANÇAR, C CONCLUIR, P progress,
    // B busy indicator (running), I icon, R the button row.
    struct Case {
        int state;
        std::string title;
        std::string info;
        const char *visible;
    } cases[] = {
        {0, update, ask, "AIR"},
        {1, update, "Baixando novas atualizações...", "B"},
        {2, "Existe uma nova versão disponível",
         "Para realizar o download e a instalação da nova versão clique em 'Avançar'.", "FIR"},
        {3, update, "Baixando novas atualizações...", "PIR"},
        {4, update, "A nova versão já está disponível para instalação.\nPor favor, aguarde a instalação ser iniciada.",
         "R"},
        {5, update, TEXT_FAILURE, "VR"},
        {6, "Tudo Pronto!", "A nova versão foi instalada com sucesso.", "CIR"},
        {7, update, "Verificando novas atualizações...", "B"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        form->SetState(c.state);
        EXPECT_EQ(c.title, form->lTitulo->Caption());
        EXPECT_EQ(c.info, form->lInfo->Caption());
        std::string visible;
        if (form->bVerificar->Visible())
            visible += 'A';
        if (form->bVoltar->Visible())
            visible += 'V';
        if (form->bAvancar->Visible())
            visible += 'F';
        if (form->bConcluir->Visible())
            visible += 'C';
        if (form->bProgress->Visible())
            visible += 'P';
        if (form->pVerify->Visible() && form->pVerify->Running())
            visible += 'B';
        EXPECT_EQ(form->pVerify->Visible(), form->pVerify->Running()) << "runs exactly while shown";
        if (form->imgUpdater->Visible())
            visible += 'I';
        if (form->layButton->Visible())
            visible += 'R';
        EXPECT_EQ(c.visible, visible);
        EXPECT_EQ(c.state != 5, form->bVerificar->Enabled());
        EXPECT_EQ(c.state == 4, form->tInstall->Enabled()) << "the installer starts from state 4 only";
        form->tInstall->SetEnabled(false);
        // The visible buttons sit centred in their row.
        for (atualizador::TFMainButton *b : {form->bVerificar, form->bVoltar, form->bAvancar, form->bConcluir}) {
            if (b->Visible()) {
                EXPECT_EQ(form->layButton->Width, b->Left + b->Left + b->Width) << b->Text();
            }
        }
    }

    // A failure's detail follows the failure text once; the next refresh shows the text alone.
    form->ErrorDetail = "Código do Erro: '404'\nNada";
    form->SetState(5);
    EXPECT_EQ(std::string(TEXT_FAILURE) + "\n\nCódigo do Erro: '404'\nNada", form->lInfo->Caption());
    EXPECT_TRUE(form->ErrorDetail.empty());
    form->RefreshView();
    EXPECT_EQ(TEXT_FAILURE, form->lInfo->Caption());
}

TEST_F(TFMainAtualizadorTest, TheHeaderDragsTheBorderlessWindowTheBodyDoesNot)
{
    form->OpenWith("OPEN_TOINSTALL");
    ASSERT_TRUE(form->IsShowing());
    HWND window = form->Handle;
    auto drag = [&](int x, int y, int dx, int dy) {
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        PostMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + dx, y + dy));
        PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x + dx, y + dy));
        TPlatMainThread::ProcessMessages(50);
    };
    const int left = form->Left(), top = form->Top();
    drag(300, 300, -40, -30); // the text in the middle
    EXPECT_EQ(left, form->Left());
    EXPECT_EQ(top, form->Top());
    drag(500, 30, -40, -30); // the header
    EXPECT_EQ(left - 40, form->Left());
    EXPECT_EQ(top - 30, form->Top());
    EXPECT_TRUE(form->IsShowing());
}

TEST_F(TFMainAtualizadorTest, ScreenshotsOfTheWindowAreNotBlank)
{
    form->OpenWith("OPEN_TOINSTALL");
    ASSERT_TRUE(form->IsShowing());
    struct Case {
        int state;
        const char *name;
    } cases[] = {{0, "TFMainUpdate_0"}, {3, "TFMainUpdate_3"}, {5, "TFMainUpdate_5"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->SetState(c.state);
        TPlatMainThread::ProcessMessages(50);
        RECT window;
        GetWindowRect(form->Handle, &window);
        Screenshot shot(c.name);
        ASSERT_TRUE(shot.Taken());
        EXPECT_GT(shot.DistinctColours(window), 20) << "the window is drawn";
        // The header picture at the top and the title's ink below it.
        RECT header = {window.left, window.top, window.left + 800, window.top + 70};
        EXPECT_GT(shot.DistinctColours(header), 3);
        RECT title = {window.left + 50, window.top + 200, window.left + 850, window.top + 236};
        EXPECT_GT(shot.DistinctColours(title), 1) << "the title is written";
    }
}

TEST_F(TFMainAtualizadorTest, VerifiedDownloadStartsTheInstallerSilently)
{
    const std::string installer = FakeInstaller();
    ASSERT_GT(installer.size(), 1000u);
    Offer(installer);
    ClickAdvance();
    ASSERT_TRUE(WaitUntil([this] { return FileExists(dir.File("instalador.txt")) && !form->worker.IsRunning(); }))
        << "the installer was started";
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_VERIFYING));
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_DOWNLOADING));
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_READY));
    WaitUntil([this] { return form->State == atualizador::UPD_STATE_ASK; }, 5000);
    EXPECT_EQ(atualizador::UPD_STATE_ASK, form->State);
    EXPECT_FALSE(form->IsShowing()) << "the window hides once the installer runs";

    const std::string file = DownloadName(Md5(installer));
    EXPECT_EQ(file, form->FileNameDownload);
    EXPECT_TRUE(ReadFile(file) == installer) << "the saved installer is the offered one";
    EXPECT_EQ((long long)installer.size(), form->DownloadedLength());
    EXPECT_EQ(std::vector<long long>{0}, SkipsReceived());

    const std::vector<std::string> lines = SplitLines(ReadFile(dir.File("instalador.txt")));
    ASSERT_EQ(2u, lines.size());
    // Started with the shell's "open" on the saved file, with "/SILENT" as its parameters.
    const std::string tail = " /SILENT";
    ASSERT_GT(lines[0].size(), tail.size());
    EXPECT_EQ(tail, lines[0].substr(lines[0].size() - tail.size())) << lines[0];
    EXPECT_TRUE(lstrcmpiA(("exe=" + file).c_str(), lines[1].c_str()) == 0) << lines[1];
}

TEST_F(TFMainAtualizadorTest, CutDownloadKeepsItsBytesAndTheNextRunResumesFromThem)
{
    const std::string installer = FakeInstaller();
    const size_t cut = installer.size() / 3;
    Offer(installer);
    service.Admin("faults", (R"({"endpoint":"download","kind":"cut","times":1,"bytes":)" + std::to_string(cut) + "}")
                                .c_str());
    ClickAdvance();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(atualizador::UPD_STATE_FAILED, form->State);
    EXPECT_EQ(0u, form->lInfo->Caption().find(std::string(TEXT_FAILURE) + "\n\nCódigo do Erro: "))
        << form->lInfo->Caption();
    EXPECT_TRUE(form->bVoltar->Visible());
    const std::string file = DownloadName(Md5(installer));
    EXPECT_TRUE(ReadFile(file) == installer.substr(0, cut)) << "the bytes before the cut stay";
    EXPECT_FALSE(FileExists(dir.File("instalador.txt")));

    form->bVoltarClick();
    EXPECT_EQ(atualizador::UPD_STATE_ASK, form->State);
    states.clear();
    form->bVerificarClick();
    ASSERT_TRUE(WaitUntil([this] { return FileExists(dir.File("instalador.txt")) && !form->worker.IsRunning(); }));
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_READY));
    EXPECT_TRUE(ReadFile(file) == installer) << "the rest was appended where the cut left off";
    EXPECT_EQ((std::vector<long long>{0, (long long)cut}), SkipsReceived()) << "the second request skips what is held";
}

TEST_F(TFMainAtualizadorTest, OpenToInstallDuringADownloadLetsItGoOn)
{
    const std::string installer = FakeInstaller();
    Offer(installer);
    service.Admin("faults", R"({"endpoint":"download","kind":"delay","times":1,"ms":2500})");
    ClickAdvance();
    ASSERT_TRUE(WaitUntil([this] { return form->State == atualizador::UPD_STATE_DOWNLOADING; }, 10000));
    // The window is closed meanwhile, and another program asks for the installation again.
    form->imgCloseClick();
    TPlatMainThread::ProcessMessages(20);
    EXPECT_FALSE(form->IsShowing());
    EXPECT_EQ(std::string("OK\0", 3), SendCommand("OPEN_TOINSTALL"));
    EXPECT_TRUE(form->IsShowing());
    EXPECT_EQ(atualizador::UPD_STATE_DOWNLOADING, form->State) << "the download goes on";
    ASSERT_TRUE(WaitUntil([this] { return FileExists(dir.File("instalador.txt")) && !form->worker.IsRunning(); }));
    EXPECT_TRUE(ReadFile(DownloadName(Md5(installer))) == installer);
    EXPECT_EQ(std::vector<long long>{0}, SkipsReceived()) << "one download, not a second one";
}

TEST_F(TFMainAtualizadorTest, DownloadsThatCannotBeTheInstallerFailAndAreDeleted)
{
    const std::string installer = FakeInstaller();
    const std::string other = Base64(Md5("another installer"));
    struct Case {
        const char *name;
        std::string announce;
        std::string detail;
        bool downloads; // the transfer was asked for
    } cases[] = {
        {"digest of another file", "{\"hash\":\"" + other + "\"}",
         "Dados do Arquivo recebido é invalido ( CheckSum Diferente ).", true},
        {"more bytes than announced", "{\"size\":" + std::to_string(installer.size() - 100) + "}",
         "O arquivo recebido é maior que o tamanho informado.", true},
        // Only a whole MD5 digest vouches for the file; a shorter one would compare too little.
        {"8-byte digest", "{\"hash\":\"" + Base64(Md5(installer).substr(0, 8)) + "\"}", "Campo 'hash' invalido", false},
        {"17-byte digest", "{\"hash\":\"" + Base64(Md5(installer) + "X") + "\"}", "Campo 'hash' invalido", false},
        {"digest not in Base64", "{\"hash\":\"not-base64\"}", "Falha ao decodificar HASH.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Offer(installer, c.announce);
        const size_t before = SkipsReceived().size();
        form->SetState(atualizador::UPD_STATE_ASK);
        form->bVerificarClick();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(atualizador::UPD_STATE_FAILED, form->State);
        EXPECT_EQ(std::string(TEXT_FAILURE) + "\n\n" + c.detail, form->lInfo->Caption());
        EXPECT_EQ(c.downloads ? before + 1 : before, SkipsReceived().size());
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(dir.File("*").c_str(), &found);
        std::vector<std::string> left;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                if (name != "." && name != "..")
                    left.push_back(name);
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        EXPECT_TRUE(left.empty()) << "nothing of the download is left: " << (left.empty() ? "" : left[0]);
    }
    EXPECT_FALSE(FileExists(dir.File("instalador.txt")));
}

TEST_F(TFMainAtualizadorTest, PlainStartChecksAndOffersOrSaysThereIsNothingNew)
{
    // Nothing on offer: the checking text stays, with the reason; ATUALIZAR shown disabled.
    form->OpenWith("OPEN");
    EXPECT_TRUE(form->IsShowing());
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_CHECKING));
    EXPECT_EQ(atualizador::UPD_STATE_FAILED, form->State);
    EXPECT_EQ("Verificando novas atualizações...\n\nNenhuma Atualização Disponivel", form->lInfo->Caption());
    EXPECT_TRUE(form->bVerificar->Visible());
    EXPECT_FALSE(form->bVerificar->Enabled());
    EXPECT_FALSE(form->bVoltar->Visible());

    // A release on offer: the user is asked, nothing is downloaded yet.
    Offer(FakeInstaller());
    form->ShowUpdater(false);
    states.clear();
    form->OpenWith("OPEN");
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_CHECKING));
    EXPECT_EQ(atualizador::UPD_STATE_ASK, form->State);
    EXPECT_TRUE(form->bVerificar->Visible());
    EXPECT_TRUE(form->bVerificar->Enabled());
    EXPECT_TRUE(SkipsReceived().empty());
}

TEST_F(TFMainAtualizadorTest, PipeCommandsAreAnsweredAndActOnTheWindow)
{
    const std::string OK("OK\0", 3), ERR("ERROR\0", 6);
    EXPECT_FALSE(form->IsShowing());
    EXPECT_EQ(OK, SendCommand("SILENT"));
    EXPECT_FALSE(form->IsShowing()) << "a silent start stays hidden";

    // Anything else is refused; the comparison is exact.
    for (const char *text : {"open", "OPEN ", "HELLO", "OPEN_SUCCESSX", "SILENT\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ERR, SendCommand(text));
    }
    EXPECT_FALSE(form->IsShowing());

    EXPECT_EQ(OK, SendCommand("OPEN_SUCCESS"));
    EXPECT_TRUE(form->IsShowing());
    EXPECT_EQ(atualizador::UPD_STATE_DONE, form->State);
    EXPECT_STREQ("OPEN_SUCCESS", form->StartCommand);

    // While the window shows, every text is taken and nothing changes.
    for (const char *text : {"OPEN_TOINSTALL", "OPEN", "HELLO"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(OK, SendCommand(text));
        EXPECT_EQ(atualizador::UPD_STATE_DONE, form->State);
        EXPECT_TRUE(form->IsShowing());
    }
    EXPECT_FALSE(form->worker.IsRunning()) << "no check was started";

    // CONCLUIR hides the window; the updater goes on serving the pipe.
    form->bConcluir->OnClick();
    TPlatMainThread::ProcessMessages(20);
    EXPECT_FALSE(form->IsShowing());
    EXPECT_EQ(0, terminations);
    EXPECT_EQ(OK, SendCommand("OPEN_TOINSTALL"));
    EXPECT_TRUE(form->IsShowing());
    EXPECT_EQ(atualizador::UPD_STATE_OFFER, form->State);

    // "UNINSTALL" from a client below medium integrity (here one whose integrity is unknown: no
    // pipe client at all) is refused and changes nothing; from ours it ends the updater.
    char request[16] = "UNINSTALL";
    int len = (int)sizeof request;
    EXPECT_EQ(1, TFMain::ProcessCommand(form, request, 9, request, &len));
    EXPECT_EQ(ERR, std::string(request, (size_t)len));
    TPlatMainThread::ProcessMessages(20);
    EXPECT_FALSE(form->Terminating);
    EXPECT_EQ(0, terminations);
    EXPECT_EQ(OK, SendCommand("UNINSTALL"));
    EXPECT_TRUE(form->Terminating);
    EXPECT_EQ(1, terminations);
}

// The window is freed only once its worker is gone: while the worker is still busy at the time
// limit (here held in a state report, which no cancelled transfer ends), the window, its file
// and its state stay where the worker finds them.
struct HeldReport {
    HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~HeldReport()
    {
        SetEvent(release);
        CloseHandle(entered);
        CloseHandle(release);
    }
    static int Report(void *owner, int, void *, void *)
    {
        HeldReport *held = static_cast<HeldReport *>(owner);
        SetEvent(held->entered);
        WaitForSingleObject(held->release, 10000);
        return 1;
    }
};

TEST_F(TFMainAtualizadorTest, EndingWhileTheWorkerRunsLeavesTheWindowToIt)
{
    HeldReport held;
    nrNuvra->SetFuncUpdateState({&HeldReport::Report, &held}, {nullptr, nullptr});
    form->bVerificarClick();
    ASSERT_TRUE(WaitUntil([&] { return WaitForSingleObject(held.entered, 0) == WAIT_OBJECT_0; }, 10000));
    const HWND window = form->Handle;

    EXPECT_FALSE(TFMain::DestroyForm(form, 200)) << "the worker was still running";
    EXPECT_TRUE(IsWindow(window)) << "the window was destroyed under the worker";
    EXPECT_EQ("", SendCommand("OPEN")) << "nobody serves the pipe any more";
    // Let go, the worker finds it was stopped and ends by itself, using the window to the end.
    SetEvent(held.release);
    ASSERT_EQ(1, form->worker.Join(10000));
    EXPECT_EQ(atualizador::UPD_STATE_FAILED, form->State);
    EXPECT_TRUE(TFMain::DestroyForm(form));
    EXPECT_FALSE(IsWindow(window));
    form = nullptr;
}

} // namespace

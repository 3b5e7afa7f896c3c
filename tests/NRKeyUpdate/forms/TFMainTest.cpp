#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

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
#include "NRKeyUpdate/forms/TPastaAtualizacao.h"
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
using atualizador::TPastaAtualizacao;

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

// 0 when the file opens with access (shared with everybody), else the error.
DWORD OpenError(const std::string &file, DWORD access)
{
    HANDLE h = CreateFileA(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return 0;
}

// The names in a folder, "." and ".." left out.
std::set<std::string> FolderNames(const std::string &folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..")
                names.insert(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    return names;
}

// The user the tests run as.
std::string UserSid()
{
    HANDLE token = nullptr;
    union {
        TOKEN_USER user;
        char room[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } info;
    DWORD len = 0;
    char *text = nullptr;
    std::string sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, &info, sizeof info, &len) && ConvertSidToStringSidA(info.user.User.Sid, &text))
        sid = text;
    LocalFree(text);
    if (token)
        CloseHandle(token);
    return sid;
}

// A folder's owner and its allowed entries (SID text -> access mask), as read back.
struct FolderSecurity {
    bool read = false;
    std::string owner;
    std::vector<std::pair<std::string, DWORD>> allowed;

    explicit FolderSecurity(const std::string &folder)
    {
        PSID ownerSid = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetNamedSecurityInfoA(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                  &ownerSid, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
            return;
        char *text = nullptr;
        if (ownerSid && ConvertSidToStringSidA(ownerSid, &text)) {
            owner = text;
            LocalFree(text);
        }
        for (DWORD i = 0; dacl && i < dacl->AceCount; i++) {
            ACE_HEADER *header = nullptr;
            if (!GetAce(dacl, i, (void **)&header) || header->AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            ACCESS_ALLOWED_ACE *ace = (ACCESS_ALLOWED_ACE *)header;
            text = nullptr;
            if (ConvertSidToStringSidA((PSID)&ace->SidStart, &text)) {
                allowed.emplace_back(text, ace->Mask);
                LocalFree(text);
            }
        }
        LocalFree(sd);
        read = dacl != nullptr;
    }

    // Everyone who may change the folder's content or its entries: none but these.
    std::set<std::string> Writers() const
    {
        const DWORD write = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                            WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
        std::set<std::string> who;
        for (const auto &entry : allowed)
            if (entry.second & write)
                who.insert(entry.first);
        return who;
    }
};

// The updater's window on the reference service, its installer saved into a folder of the
// test; every state it passed through is recorded while the test waits.
class TFMainAtualizadorTest : public OrbelTest {
protected:
    TestService service;
    TempDir dir;
    TFMain *form = nullptr;
    int terminations = 0;
    std::vector<int> states;
    // The download folder the window chose for itself, and the one of the test it uses.
    std::string defaultFolder;
    std::string folder;
    // The installer file's content when it was seen verified (state 4).
    std::string verifiedContent;

    void SetUp() override
    {
        OrbelTest::SetUp();
        service.ConfigureRegistry();
        nrAppGlobal_Start();
        ASSERT_EQ(1, TPlatMainThread::Init());
        SetEnvironmentVariableA("ORBEL_INSTALADOR_REGISTRO", dir.File("instalador.txt").c_str());
        form = new TFMain(nrNuvra);
        ASSERT_TRUE(form->ServesPipe());
        defaultFolder = form->PathUpdate;
        folder = dir.File("Atualizacao");
        form->PathUpdate = folder;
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
            if (state == atualizador::UPD_STATE_READY && verifiedContent.empty())
                verifiedContent = ReadFile(form->FileNameDownload);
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
        return folder + "\\ORBEL_" + Hex(digest) + ".exe";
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

// The verified file is held from its check to the installer's start: nobody can write,
// delete or rename it meanwhile. Once the installer's process exists it is let go, and once
// the installer has ended it is deleted.
TEST_F(TFMainAtualizadorTest, VerifiedDownloadIsHeldUntilTheInstallerStartsAndDeletedAfterItEnds)
{
    const std::string installer = FakeInstaller();
    ASSERT_GT(installer.size(), 1000u);
    // The stand-in installer runs until the test lets it end.
    HANDLE installerEnd = CreateEventA(nullptr, TRUE, FALSE, "orbel_teste_instalador_fim");
    ASSERT_NE(nullptr, installerEnd);
    SetEnvironmentVariableA("ORBEL_INSTALADOR_ESPERA", "orbel_teste_instalador_fim");
    Offer(installer);
    const std::string file = DownloadName(Md5(installer));
    DWORD writeError = 0, deleteError = 0, renameError = 0;
    bool renamed = false, held = false;
    ClickAdvance();
    ASSERT_TRUE(WaitUntil([&] {
        if (form->State == atualizador::UPD_STATE_READY && !held) {
            held = form->VerifiedFile() != INVALID_HANDLE_VALUE;
            writeError = OpenError(file, GENERIC_WRITE);
            deleteError = OpenError(file, DELETE);
            renamed = MoveFileA(file.c_str(), (file + ".outro").c_str()) != FALSE;
            renameError = GetLastError();
            if (renamed)
                MoveFileA((file + ".outro").c_str(), file.c_str());
        }
        return FileExists(dir.File("instalador.txt")) && !form->worker.IsRunning();
    })) << "the installer was started";
    SetEnvironmentVariableA("ORBEL_INSTALADOR_ESPERA", nullptr);
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_VERIFYING));
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_DOWNLOADING));
    EXPECT_TRUE(Seen(atualizador::UPD_STATE_READY));
    EXPECT_TRUE(held) << "the verified file is held open in state 4";
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, writeError) << "written while verified";
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, deleteError) << "opened for deletion while verified";
    EXPECT_FALSE(renamed) << "renamed while verified";
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, renameError);
    EXPECT_TRUE(verifiedContent == installer) << "the verified file is the offered installer";

    // The installer runs: the window hid and let the file go (what only a running program
    // holds allows opening it for deletion), the file is still there.
    WaitUntil([this] { return form->State == atualizador::UPD_STATE_ASK; }, 5000);
    EXPECT_EQ(atualizador::UPD_STATE_ASK, form->State);
    EXPECT_FALSE(form->IsShowing()) << "the window hides once the installer runs";
    EXPECT_EQ(INVALID_HANDLE_VALUE, form->VerifiedFile());
    EXPECT_EQ(0u, OpenError(file, DELETE)) << "the updater still holds the started installer";
    EXPECT_EQ(file, form->FileNameDownload);
    EXPECT_EQ((long long)installer.size(), form->DownloadedLength());
    EXPECT_EQ(std::vector<long long>{0}, SkipsReceived());
    const std::vector<std::string> lines = SplitLines(ReadFile(dir.File("instalador.txt")));
    ASSERT_EQ(2u, lines.size());
    // Started with the shell's "open" on the saved file, with "/SILENT" as its parameters.
    const std::string tail = " /SILENT";
    ASSERT_GT(lines[0].size(), tail.size());
    EXPECT_EQ(tail, lines[0].substr(lines[0].size() - tail.size())) << lines[0];
    EXPECT_TRUE(lstrcmpiA(("exe=" + file).c_str(), lines[1].c_str()) == 0) << lines[1];
    TPlatMainThread::ProcessMessages(500);
    EXPECT_TRUE(FileExists(file)) << "deleted while the installer still runs";

    // Ended, the installer is deleted; nothing else is left in the folder.
    SetEvent(installerEnd);
    EXPECT_TRUE(WaitUntil([&] { return !FileExists(file); }, 10000)) << "the installer that ran is deleted";
    EXPECT_TRUE(FolderNames(folder).empty());
    CloseHandle(installerEnd);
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
    EXPECT_TRUE(verifiedContent == installer) << "the rest was appended where the cut left off";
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
    EXPECT_TRUE(verifiedContent == installer);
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
        const std::set<std::string> left = FolderNames(folder);
        EXPECT_TRUE(left.empty()) << "nothing of the download is left: " << (left.empty() ? "" : *left.begin());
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
    // Only offered: no file, not even an empty one, until the user asks for the download.
    EXPECT_FALSE(FileExists(DownloadName(Md5(FakeInstaller()))));
    EXPECT_TRUE(FolderNames(folder).empty());
}

// The installers go into a folder of the user's local application data that the updater made
// its own: owned by the user, nobody but the user and SYSTEM may write it. (Wine keeps no
// access list of its own for files: it reads back what it made of the Unix permissions, so
// the "protected" flag cannot be read back here.)
TEST_F(TFMainAtualizadorTest, TheDownloadFolderIsWritableByTheUserAlone)
{
    char local[MAX_PATH] = "";
    ASSERT_EQ(S_OK, SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local));
    EXPECT_EQ(std::string(local) + "\\Arvo\\Orbel\\Atualizacao", defaultFolder);
    const std::string user = UserSid();
    ASSERT_FALSE(user.empty());
    const std::set<std::string> userAndSystem = {user, "S-1-5-18"};

    // Made by the window when it starts; and folders found already there, whoever made them.
    // (A null access list lets everyone do anything; Wine makes it mode 777.)
    const std::string openFolder = dir.File("aberta");
    ASSERT_TRUE(CreateDirectoryA(openFolder.c_str(), nullptr));
    std::string name = openFolder;
    ASSERT_EQ((DWORD)ERROR_SUCCESS, SetNamedSecurityInfoA(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                                          nullptr, nullptr, nullptr));
    ASSERT_TRUE(FolderSecurity(openFolder).Writers().count("S-1-1-0")) << "the fixture lets everyone write";
    ASSERT_TRUE(CreateDirectoryA(dir.File("comum").c_str(), nullptr));
    struct Case {
        const char *what;
        std::string folder;
    } cases[] = {
        {"made by the window", defaultFolder},
        {"there, open to everyone", openFolder},
        {"there, as folders are made", dir.File("comum")},
        {"missing, with a missing parent", dir.File("nova\\Atualizacao")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.folder != defaultFolder) {
            std::string detail;
            EXPECT_TRUE(TPastaAtualizacao::Prepare(c.folder, &detail)) << detail;
        }
        EXPECT_TRUE(GetFileAttributesA(c.folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
        const FolderSecurity security(c.folder);
        ASSERT_TRUE(security.read);
        EXPECT_EQ(user, security.owner);
        const std::set<std::string> writers = security.Writers();
        for (const std::string &sid : writers)
            EXPECT_TRUE(userAndSystem.count(sid)) << sid << " may write the folder";
        EXPECT_TRUE(writers.count(user)) << "the user may write it";
        // What the window makes itself grants nobody else anything. (Wine reads back the
        // permissions of others as an entry for Everyone, and gives others reading again when
        // an access list is applied to a folder already there, as to the window's own folder
        // made by an earlier test.)
        if (c.folder == dir.File("nova\\Atualizacao")) {
            for (const auto &entry : security.allowed)
                EXPECT_TRUE(userAndSystem.count(entry.first)) << entry.first << " may use the folder";
        }
    }
}

// What is at the folder's name and is no folder is refused, and so is the download.
TEST_F(TFMainAtualizadorTest, ADownloadFolderThatIsNoFolderIsRefused)
{
    ASSERT_TRUE(WriteBytes(folder, "not a folder"));
    std::string detail;
    EXPECT_FALSE(TPastaAtualizacao::Prepare(folder, &detail));
    EXPECT_EQ("A pasta de atualização '" + folder + "' não é um diretório comum e não será usada.", detail);

    Offer(FakeInstaller());
    ClickAdvance();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(atualizador::UPD_STATE_FAILED, form->State);
    EXPECT_EQ(std::string(TEXT_FAILURE) + "\n\n" + detail, form->lInfo->Caption());
    EXPECT_TRUE(SkipsReceived().empty()) << "nothing was downloaded";
    EXPECT_EQ("not a folder", ReadFile(folder));
}

// A file under the download's name that the updater cannot have made (here a second name of
// another file: Wine keeps the owner of every file the user's, whatever is asked, so a file
// of another owner cannot be made) is neither written nor deleted, and nothing is downloaded.
TEST_F(TFMainAtualizadorTest, AFilePlantedUnderTheDownloadNameIsRefusedAndLeftAsItIs)
{
    const std::string installer = FakeInstaller();
    ASSERT_TRUE(TPastaAtualizacao::Prepare(folder, nullptr));
    const std::string other = dir.File("outro.exe");
    const std::string planted = installer.substr(0, installer.size() / 2);
    ASSERT_TRUE(WriteBytes(other, planted));
    const std::string file = DownloadName(Md5(installer));
    std::wstring wideFile(file.begin(), file.end()), wideOther(other.begin(), other.end());
    ASSERT_TRUE(CreateHardLinkW(wideFile.c_str(), wideOther.c_str(), nullptr));

    Offer(installer);
    ClickAdvance();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(atualizador::UPD_STATE_FAILED, form->State);
    EXPECT_EQ(std::string(TEXT_FAILURE) + "\n\nO arquivo local '" + file +
                  "' não foi criado pelo atualizador e não será usado.",
              form->lInfo->Caption());
    EXPECT_TRUE(SkipsReceived().empty()) << "nothing was downloaded";
    EXPECT_TRUE(ReadFile(other) == planted) << "the other file was written";
    EXPECT_TRUE(ReadFile(file) == planted) << "the planted name was removed";
    EXPECT_FALSE(FileExists(dir.File("instalador.txt")));
}

// The installation that ended the updater started a new one with "OPEN_SUCCESS": the
// installers left in the folder are deleted, a running one as soon as it has ended; the
// partial download of another version and the files of other programs stay.
TEST_F(TFMainAtualizadorTest, OpenSuccessDeletesTheInstallersLeftInTheFolder)
{
    ASSERT_TRUE(TPastaAtualizacao::Prepare(folder, nullptr));
    const std::string installer = FakeInstaller();
    const std::string other = installer + std::string(64, 'x'); // another release, still a program
    const std::string next = "the next release, still arriving";
    const std::string running = DownloadName(Md5(installer)), idle = DownloadName(Md5(other));
    const std::string partial = DownloadName(Md5(next)), moved = folder + "\\" + Hex(Md5(other)) + "_1234.old";
    const std::string foreign = folder + "\\notas.txt";
    ASSERT_TRUE(WriteBytes(running, installer));
    ASSERT_TRUE(WriteBytes(idle, other));
    ASSERT_TRUE(WriteBytes(partial, next.substr(0, 10)));
    ASSERT_TRUE(WriteBytes(moved, other.substr(0, 100)));
    ASSERT_TRUE(WriteBytes(foreign, "kept"));

    HANDLE installerEnd = CreateEventA(nullptr, TRUE, FALSE, "orbel_teste_instalador_fim");
    ASSERT_NE(nullptr, installerEnd);
    SetEnvironmentVariableA("ORBEL_INSTALADOR_ESPERA", "orbel_teste_instalador_fim");
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string command = "\"" + running + "\" /SILENT";
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("ORBEL_INSTALADOR_ESPERA", nullptr);
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitUntil([this] { return FileExists(dir.File("instalador.txt")); }, 10000)) << "the installer runs";

    form->OpenWith("OPEN_SUCCESS");
    EXPECT_EQ(atualizador::UPD_STATE_DONE, form->State);
    EXPECT_TRUE(WaitUntil([&] { return !FileExists(idle) && !FileExists(moved); }, 10000))
        << "the installer that is not running is deleted at once";
    TPlatMainThread::ProcessMessages(1500);
    EXPECT_TRUE(FileExists(running)) << "a running installer cannot be deleted";

    SetEvent(installerEnd);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 10000));
    EXPECT_TRUE(WaitUntil([&] { return !FileExists(running); }, 10000)) << "deleted once it has ended";
    EXPECT_EQ((std::set<std::string>{"ORBEL_" + Hex(Md5(next)) + ".exe", "notas.txt"}), FolderNames(folder));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(installerEnd);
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

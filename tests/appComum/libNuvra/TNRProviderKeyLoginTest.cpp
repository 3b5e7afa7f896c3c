/*
 * Tests how a provider key's login gets a token from a test service, either by reusing an approved
 * token or by showing a waiting dialog. VerifyLogin first looks for a usable token in the
 * per-certificate registry copy or in the process's own copy held by TNRTokenCache. Only when
 * neither serves does it ask the user, through the dialogs bound with nrProviderDialogs_Bind.
 * FakeDialogs stands in for the user and the phone: it posts the phone's answer to the service and
 * then runs the real token poll. Some cases start this same executable again as a child process,
 * filtered to one disabled test, and judge the result by its exit code.
 */
#include <windows.h>
#include <ncrypt.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "TArvoIPC.h"
#include "TCertificate.h"
#include "TNRProvider.h"
#include "TNRProviderDialogs.h"
#include "TNRProviderKey.h"
#include "TNRTokenCache.h"
#include "TNuvra.h"
#include "TPlatHASH.h"
#include "TestProvider.h"
#include "nrAppGlobal.h"

using namespace testsupport;

namespace {

// Its presence marks a child run and its value is the path of the PEM file the child opens; the
// child tests skip themselves when it is absent.
const char CHILD_VARIABLE[] = "ORBEL_LOGIN_CHILD";
// Every error dialog in OutcomesOfTheWaitingDialog must carry exactly this text.
const char MSG_REJECTED[] = "A solicitação foi rejeitada por outro dispositivo.";

// The dialogs as the user meets them. While the waiting dialog is "shown", the phone gives
// `phone` at the service ("approve", "reject", "expire", "disabled") and the worker's token poll
// runs; "close" is the user closing the dialog before any answer.
struct FakeDialogs : TNRProviderDialogs {
    // Set in SetUp; RequestPush uses it for every answer except "close".
    const TestService *service = nullptr;
    std::string phone = "close";
    // When set, each dialog shown while this window is still enabled is counted in
    // parentEnabledWhileShown.
    HWND parent = nullptr;
    int pushShown = 0;
    int parentEnabledWhileShown = 0; // dialogs shown while the caller's window was usable
    struct Error {
        int installer;
        std::string title, text;
    };
    std::vector<Error> errors;

    // The "close" path never contacts the service and only marks the connection as closed by the
    // user. Other answers are recorded at the service first, so the synchronous Request_TokenSign
    // poll already finds them. If TokenSocket has no value, the authorization path ends in an
    // empty string.
    int RequestPush(TNRProviderKey *key) override
    {
        pushShown++;
        if (parent && IsWindowEnabled(parent))
            parentEnabledWhileShown++;
        TNRConex &conex = nrNuvra->Conex;
        if (phone == "close") {
            conex.IsUserCloseWindow = 1;
            return PUSH_RESULT_CLOSED_BY_USER;
        }
        service->Admin("authorizations/" + std::string(conex.TokenSocket.Value ? conex.TokenSocket.Value : ""),
                       ("{\"outcome\":\"" + phone + "\"}").c_str());
        // Returned unchanged if the poll does not write it, so any such case counts as not
        // approved.
        int resultRequest = PUSH_RESULT_NOT_APPROVED;
        conex.Request_TokenSign(key, &nrNuvra->Identify, &resultRequest);
        return resultRequest;
    }
    // Records every error with its installer flag and returns 1.
    int ErrorShow(int IsShowOpenInstaller, const char *title, const char *text) override
    {
        if (parent && IsWindowEnabled(parent))
            parentEnabledWhileShown++;
        errors.push_back({IsShowOpenInstaller, title, text});
        return 1;
    }
};

// A dialog that must not appear (the copy of the program that only reads the registry copy).
struct NoDialogs : TNRProviderDialogs {
    int shown = 0;
    // Each call counts, so a child that reaches any dialog exits with 1. Reporting "closed" makes
    // a stray login fail instead of waiting.
    int RequestPush(TNRProviderKey *) override { return ++shown, PUSH_RESULT_CLOSED_BY_USER; }
    int ErrorShow(int, const char *, const char *) override { return ++shown, 0; }
};

// The HKCU subkey, named by the certificate's serial number, where the registry copy of the token
// and its "Timer" live. Every access here uses the 64-bit registry view.
std::string CopyKey(TCertificate *certificate)
{
    return std::string("SOFTWARE\\Arvo\\Orbel\\") + certificate->SerialNumber.Text();
}

void DeleteCopy(TCertificate *certificate)
{
    // The result is ignored, so this also serves when no copy exists.
    RegDeleteKeyExA(HKEY_CURRENT_USER, CopyKey(certificate).c_str(), KEY_WOW64_64KEY, 0);
}

// Stores the bytes as they are, without the protection TNRTokenCache::Store applies, which is how
// a copy kept in the clear is made. Returns false when the key cannot be created or the value
// cannot be written.
bool WriteBinary(TCertificate *certificate, const char *name, const std::string &bytes)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, CopyKey(certificate).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE *>(bytes.data()),
                            (DWORD)bytes.size());
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

// Seconds since the epoch cut to 32 bits, the unit the "Timer" values are compared in.
unsigned int Now()
{
    return (unsigned int)time(nullptr);
}

class TNRProviderKeyLoginTest : public ProviderTest {
protected:
    FakeDialogs dialogs;
    std::string pem;
    TNRProviderKey *key = nullptr;
    HWND window = nullptr;

    // With no version on offer, the update check passes and the login reaches the dialog. The
    // dialogs must be bound before any key can ask.
    void SetUp() override
    {
        ProviderTest::SetUp();
        service.Admin("version", R"({"version":null})");
        dialogs.service = &service;
        nrProviderDialogs_Bind(&dialogs);
        key = OpenServiceKey(1024, &pem);
        ASSERT_NE(nullptr, key);
    }
    // Unbinding first keeps later code from reaching this fixture's dialogs after the fixture is
    // gone. Deleting the copy keeps one test's token from serving the next.
    void TearDown() override
    {
        nrProviderDialogs_Bind(nullptr);
        if (key)
            DeleteCopy(key->CertificateKey);
        if (window)
            DestroyWindow(window);
        service.Admin("version", R"({"version":null})");
        ProviderTest::TearDown();
    }
    // The calling application's window, handed to the key as CNG callers do.
    void GiveWindow()
    {
        // The window is created without WS_VISIBLE but stays enabled, so IsWindowEnabled shows
        // whether the key disabled it. The property receives the address of the handle and its
        // size.
        window = CreateWindowExA(0, "STATIC", "Janela de teste", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(0, key->SetKeyProperty(NCRYPT_WINDOW_HANDLE_PROPERTY, reinterpret_cast<const BYTE *>(&window),
                                         sizeof window, 0));
        dialogs.parent = window;
    }
    // The key's certificate in a file of the folder, for a copy of the program to open.
    std::string PemFile(const TempDir &dir)
    {
        std::string pemFile = dir.File("certificate.pem");
        FILE *f = fopen(pemFile.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (f) {
            fwrite(pem.data(), 1, pem.size(), f);
            fclose(f);
        }
        return pemFile;
    }
    // The hash of "documento" goes in as 32 bytes, and EncryptDecryptHash returns 0 when the
    // signature is made.
    int Sign(TNRProviderKey *k)
    {
        TArvoMemory hash, signature;
        unsigned char digest[32];
        TPlatHASH sha;
        sha.Add("documento");
        sha.Compute_SHA256(digest);
        hash.Add(digest, sizeof digest);
        return k->EncryptDecryptHash(&hash, &signature, THT_SHA256, 1, 1);
    }
};

// Runs only in a copy started by the login tests (RunChild): a new process with the start-up
// of a provider library opens the key of the certificate in the PEM file named by
// CHILD_VARIABLE; *none counts the dialogs it shows. 0, or 1 with a test failure.
TNRProviderKey *ChildKey(TNRProviderKey **key)
{
    // Returns nullptr when the variable is missing or its value does not fit MAX_PATH, because
    // GetEnvironmentVariableA returns the needed size when the buffer is too small.
    char pemFile[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(CHILD_VARIABLE, pemFile, sizeof pemFile);
    if (n == 0 || n >= sizeof pemFile)
        return nullptr;
    // Runs the same start-up as a loaded provider library, so the child has none of the parent's
    // in-process token copy.
    nrAppGlobal_Start();
    TNRProvider *session = nullptr;
    int result = nrProvider->OpenStorageProvider(&session);
    TCertificate *certificate = nrNuvra->listCertStore.AddNewCert();
    TArvoMemory data;
    data.AddString(ReadFile(pemFile).c_str());
    *key = nullptr;
    if (result == 0 && certificate->LoadCert_FromMemory(&data))
        nrProvider->OpenKey(session, key, certificate->SerialNumber.Text(), 0, 0, 0);
    return *key;
}

// ExitProcess bypasses gtest's own exit code, so the code passed here is the child's only verdict.
// Output is flushed first so it is not lost.
void ChildExit(int code)
{
    nrProviderDialogs_Bind(nullptr);
    nrAppGlobal_Stop();
    fflush(stdout);
    ExitProcess((UINT)code);
}

// A new process signs with the registry copy and asks nothing.
TEST(TNRProviderKeyLoginChild, DISABLED_SignWithTheRegistryCopy)
{
    if (GetEnvironmentVariableA(CHILD_VARIABLE, nullptr, 0) == 0)
        GTEST_SKIP() << "only for a copy started by the login tests";
    NoDialogs none;
    nrProviderDialogs_Bind(&none);
    TNRProviderKey *key = nullptr;
    // Each step runs only after the previous one returned 0.
    int result = ChildKey(&key) ? 0 : NTE_FAIL;
    if (result == 0)
        result = key->VerifyLogin(0, 0);
    TArvoMemory hash, signature;
    hash.AddZeros(32);
    if (result == 0)
        result = key->EncryptDecryptHash(&hash, &signature, THT_SHA256, 1, 1);
    // A 1024-bit key gives a 128-byte signature (1024 / 8); any dialog attempt or other length
    // exits with 1.
    ChildExit(result == 0 && none.shown == 0 && signature.LenFileData == 128 ? 0 : 1);
}

// A process whose window station is not visible (a service's) asks nothing: the login is
// silent although the call is not. Exit code 0 when so.
TEST(TNRProviderKeyLoginChild, DISABLED_HiddenWindowStationAsksNothing)
{
    if (GetEnvironmentVariableA(CHILD_VARIABLE, nullptr, 0) == 0)
        GTEST_SKIP() << "only for a copy started by the login tests";
    // A window station made by the process is not the interactive one, which is the case under
    // test. Exit code 2 tells the parent that it could not be made.
    HWINSTA station = CreateWindowStationA("OrbelSemJanelas", 0, WINSTA_ALL_ACCESS, nullptr);
    if (!station || !SetProcessWindowStation(station))
        ExitProcess(2);
    NoDialogs none;
    nrProviderDialogs_Bind(&none);
    TNRProviderKey *key = nullptr;
    int result = ChildKey(&key) ? key->VerifyLogin(0, 0) : NTE_FAIL;
    ChildExit(result == (int)NTE_SILENT_CONTEXT && none.shown == 0 ? 0 : 1);
}

// Returns the child's exit code, or (DWORD)-1 when it could not start. After a 60-second timeout
// the child is terminated and STILL_ACTIVE is returned, so a hung child also fails the caller's
// expectation of 0.
DWORD RunChild(const std::string &pemFile, const char *test)
{
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    // --gtest_also_run_disabled_tests is needed because both child tests carry the DISABLED_
    // prefix, which keeps them out of ordinary runs.
    std::string line = std::string("\"") + exe + "\" --gtest_filter=TNRProviderKeyLoginChild." + test +
                       " --gtest_also_run_disabled_tests";
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    // The child takes a copy of the environment when it is created, so the variable is set only
    // around CreateProcessA and cleared right after. This keeps the parent from ever looking like
    // a child.
    SetEnvironmentVariableA(CHILD_VARIABLE, pemFile.c_str());
    // CreateProcessA may write into the command line, hence the writable buffer.
    BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(CHILD_VARIABLE, nullptr);
    if (!started)
        return (DWORD)-1;
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// After one approval, three readers must get the token without a second prompt: the same key, a
// reopened key, and a new process. Reopening leaves TokenSign invalid, which proves the second
// login took the registry copy.
TEST_F(TNRProviderKeyLoginTest, RegistryCopyServesWithoutAskingHereAndInANewProcess)
{
    dialogs.phone = "approve";
    ASSERT_EQ(0, key->VerifyLogin(0, 0));
    EXPECT_EQ(1, dialogs.pushShown);
    EXPECT_EQ(1, nrNuvra->Conex.TokenSign.IsValid);
    ASSERT_EQ(0, Sign(key)) << "the approved token serves the operation that asked for it";

    // The next operation takes the registry copy, even after the key that asked is gone.
    ASSERT_EQ(0, nrProvider->FreeKey(session, key));
    key = OpenKey(nrNuvra->listCertStore.Get(0));
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(0, nrNuvra->Conex.TokenSign.IsValid);
    ASSERT_EQ(0, key->VerifyLogin(0, 0));
    EXPECT_EQ(1, dialogs.pushShown) << "no second prompt";
    EXPECT_EQ(key->TokenLocal, nrNuvra->Conex.TokenSign.Value);
    EXPECT_EQ(0, Sign(key)) << "the registry copy is the service's token";

    TempDir dir;
    EXPECT_EQ(0u, RunChild(PemFile(dir), "DISABLED_SignWithTheRegistryCopy"))
        << "a new process signs with the copy and asks nothing";

    // A "Timer" of the current second has run out: the user is asked again (once this
    // process's own copy is gone, as in a new process).
    TNRTokenCache::Forget(key->CertificateKey->SerialNumber.Text());
    DWORD now = Now();
    ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, CopyKey(key->CertificateKey), "Timer", KEY_WOW64_64KEY, now));
    dialogs.phone = "close";
    EXPECT_EQ((int)NTE_FAIL, key->VerifyLogin(0, 0));
    EXPECT_EQ(2, dialogs.pushShown);
}

// Each row wipes the copy, builds one kind of copy and checks whether the login prompts; `asked`
// counts the prompts expected so far. For example, a 255-byte token plus its terminator fills 256
// bytes and still serves, while 256 bytes do not.
TEST_F(TNRProviderKeyLoginTest, UnusableRegistryCopiesAskAgain)
{
    TCertificate *cert = key->CertificateKey;
    const std::string serial = cert->SerialNumber.Text();
    struct Case {
        const char *what;
        std::string token; // protected for the user when `sealed`
        bool sealed;
        int timerFromNow;  // 0x7FFF: no "Timer"
        bool asks;
    } cases[] = {
        {"current", std::string(64, 'A'), true, 3600, false},
        {"255 bytes", std::string(255, 'B'), true, 3600, false},
        {"256 bytes leave no room for the terminator", std::string(256, 'C'), true, 3600, true},
        {"Timer is now", std::string(64, 'D'), true, 0, true},
        {"Timer has passed", std::string(64, 'E'), true, -1, true},
        {"stored in the clear", std::string(64, 'F'), false, 3600, true},
        {"no Token", "", false, 3600, true},
        {"no Timer", std::string(64, 'G'), true, 0x7FFF, true},
    };
    int asked = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a row would find the previous row's copy.
        DeleteCopy(cert);
        if (c.sealed) {
            ASSERT_EQ(1, TNRTokenCache::Store(serial.c_str(), c.token.c_str(), Now() + c.timerFromNow));
        } else if (!c.token.empty()) {
            ASSERT_TRUE(WriteBinary(cert, "Token", c.token));
        }
        // A copy written in the clear gets no "Timer" from Store, so one is written here.
        if (!c.sealed && c.timerFromNow != 0x7FFF) {
            ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, CopyKey(cert), "Timer", KEY_WOW64_64KEY,
                                      Now() + c.timerFromNow));
        }
        // Store always writes a "Timer", so the "no Timer" row removes it afterwards.
        if (c.timerFromNow == 0x7FFF) {
            HKEY k;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, CopyKey(cert).c_str(), 0,
                                                   KEY_ALL_ACCESS | KEY_WOW64_64KEY, &k));
            RegDeleteValueA(k, "Timer");
            RegCloseKey(k);
        }

        int result = key->VerifyLogin(0, 0);
        // The phone keeps its default "close", so a prompt ends in NTE_FAIL.
        if (c.asks) {
            EXPECT_EQ((int)NTE_FAIL, result) << "the user closed the dialog";
            EXPECT_EQ(++asked, dialogs.pushShown);
            EXPECT_EQ(0, nrNuvra->Conex.TokenSign.IsValid);
        } else {
            EXPECT_EQ(0, result);
            EXPECT_EQ(asked, dialogs.pushShown);
            EXPECT_STREQ(c.token.c_str(), nrNuvra->Conex.TokenSign.Value);
            EXPECT_EQ(cert, nrNuvra->Conex.TokenSocket.Certificate);
        }
    }

    // A copy of another certificate does not serve this one.
    std::string otherPem = NewServiceCertificatePem(service, 1024);
    TNRProviderKey *other = OpenKey(AddCertificate(otherPem));
    ASSERT_NE(nullptr, other);
    DeleteCopy(cert);
    // The copy is stored under this certificate's serial number, so the other certificate's key
    // finds nothing and must prompt.
    ASSERT_EQ(1, TNRTokenCache::Store(serial.c_str(), std::string(64, 'H').c_str(), Now() + 3600));
    EXPECT_EQ((int)NTE_FAIL, other->VerifyLogin(0, 0));
    EXPECT_EQ(++asked, dialogs.pushShown);
    DeleteCopy(other->CertificateKey);
}

// Each form of silent call, whether the first argument or NCRYPT_SILENT_FLAG even mixed with other
// bits, fails with NTE_SILENT_CONTEXT. None of them shows anything or opens a request at the
// service.
TEST_F(TNRProviderKeyLoginTest, SilentCallsWithoutATokenShowNothing)
{
    key->DataValue.AddString("kept");
    EXPECT_EQ((int)NTE_SILENT_CONTEXT, key->VerifyLogin(1, 0));
    EXPECT_EQ((int)NTE_SILENT_CONTEXT, key->VerifyLogin(0, NCRYPT_SILENT_FLAG));
    EXPECT_EQ((int)NTE_SILENT_CONTEXT, key->VerifyLogin(0, NCRYPT_SILENT_FLAG | BCRYPT_PAD_PKCS1));
    EXPECT_EQ(0, dialogs.pushShown);
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(0, ServiceRequests("devicecode", key->CertificateKey)) << "no authorization was requested";
    EXPECT_EQ(0u, key->DataValue.LenFileData) << "a failed login forgets the kept operation";

    // Ten minutes of validity is enough for the next line.
    ASSERT_EQ(1, TNRTokenCache::Store(key->CertificateKey->SerialNumber.Text(), "token", Now() + 600));
    EXPECT_EQ(0, key->VerifyLogin(0, NCRYPT_SILENT_FLAG)) << "with a usable copy a silent call succeeds";
    EXPECT_EQ(0, dialogs.pushShown);

    // A key built directly has no provider or certificate behind it and is refused with
    // NTE_SYS_ERR.
    TNRProviderKey unbound;
    EXPECT_EQ((int)NTE_SYS_ERR, unbound.VerifyLogin(0, 0));
    EXPECT_EQ((int)NTE_SYS_ERR, unbound.PromptUser("teste"));
}

// A token the service refuses in a silent call: NTE_SILENT_CONTEXT, nothing shown, and neither
// copy of it is left to be sent again.
TEST_F(TNRProviderKeyLoginTest, TokenRefusedInASilentCallIsDroppedWithoutAsking)
{
    const char *serial = key->CertificateKey->SerialNumber.Text();
    dialogs.phone = "approve";
    ASSERT_EQ(0, key->VerifyLogin(0, 0));
    ASSERT_EQ(0, Sign(key));
    // The service now refuses the issued access token while both local copies still hold it.
    service.Admin("tokens/expire", R"({"kind":"access"})");

    ASSERT_EQ(0, key->VerifyLogin(0, NCRYPT_SILENT_FLAG)) << "the copies look usable until the service says not";
    key->TDataEncryptDecrypt::Clear(); // no kept result: the service is asked again
    // Signing after the silent login meets the refusal and returns NTE_SILENT_CONTEXT rather than
    // prompting again.
    EXPECT_EQ((int)NTE_SILENT_CONTEXT, Sign(key));
    EXPECT_EQ(1, dialogs.pushShown);
    EXPECT_TRUE(dialogs.errors.empty());
    std::string token;
    unsigned int timer = 0;
    EXPECT_EQ(0, TNRTokenCache::Load(serial, &token, &timer)) << "the registry copy is gone";
    EXPECT_EQ(0, TNRTokenCache::Recall(serial, &token, &timer)) << "the process's copy is gone";
    EXPECT_EQ((int)NTE_SILENT_CONTEXT, key->VerifyLogin(0, NCRYPT_SILENT_FLAG));
}

TEST_F(TNRProviderKeyLoginTest, ProcessWithoutAVisibleWindowStationIsSilent)
{
    TempDir dir;
    // The child exits with 0 only when the login returned NTE_SILENT_CONTEXT with no dialog shown.
    EXPECT_EQ(0u, RunChild(PemFile(dir), "DISABLED_HiddenWindowStationAsksNothing"))
        << "NTE_SILENT_CONTEXT and no dialog (2: no window station could be made)";
    EXPECT_EQ(0, ServiceRequests("devicecode", key->CertificateKey)) << "no authorization was requested";
}

// The request names this application even when another one owns the foreground window.
TEST_F(TNRProviderKeyLoginTest, RequestNeverNamesAnotherProcesssForegroundWindow)
{
    // Skipped on a display where no window of another process can take the foreground, since there
    // is then nothing to check.
    ForeignForegroundWindow foreign("Janela de outro processo");
    if (!foreign.InForeground())
        GTEST_SKIP() << "no window of another process reaches the foreground on this display";
    dialogs.phone = "approve";
    ASSERT_EQ(0, key->VerifyLogin(0, 0));
    std::string requests = service.Admin("requests?endpoint=devicecode");
    EXPECT_EQ(std::string::npos, requests.find("Janela de outro processo")) << requests;
    EXPECT_NE(std::string::npos, requests.find("applicationName\\\":\\\"orbel\\\\u005ftests.exe"))
        << "without a window of its own the program's name: " << requests;
}

// Rows run in order on the same key, so the error count is cumulative. Reject and expire each add
// one error dialog, while close, disabled and approve add none, giving 1, 2, 2, 2, 2.
TEST_F(TNRProviderKeyLoginTest, OutcomesOfTheWaitingDialog)
{
    GiveWindow();
    struct Case {
        const char *phone;
        int result;
        size_t errors; // error dialogs shown so far
    } cases[] = {
        {"reject", (int)NTE_FAIL, 1}, {"expire", (int)NTE_FAIL, 2}, {"close", (int)NTE_FAIL, 2},
        {"disabled", (int)NTE_FAIL, 2}, {"approve", 0, 2},
    };
    int shown = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phone);
        dialogs.phone = c.phone;
        EXPECT_EQ(c.result, key->VerifyLogin(0, 0));
        EXPECT_EQ(++shown, dialogs.pushShown);
        EXPECT_EQ(c.errors, dialogs.errors.size());
        EXPECT_TRUE(IsWindowEnabled(window)) << "the caller's window is usable again";
    }
    for (const FakeDialogs::Error &e : dialogs.errors) {
        EXPECT_EQ(0, e.installer) << "no installer button";
        EXPECT_EQ("Orbel", e.title);
        EXPECT_EQ(MSG_REJECTED, e.text);
    }
    // Every dialog, waiting or error, must have found the caller's window disabled.
    EXPECT_EQ(0, dialogs.parentEnabledWhileShown) << "every dialog had the caller's window disabled";
    std::string requests = service.Admin("requests?endpoint=devicecode");
    EXPECT_NE(std::string::npos, requests.find("Janela de teste")) << "the request names the caller's window";
}

// A running updater: records the commands.
struct Updater {
    std::vector<std::string> commands;
    // Stores each command, answers with the two bytes "OK" and returns 1, standing in for a
    // running updater.
    static int Handler(void *context, char *request, int lenRequest, char *reply, int *lenReply)
    {
        static_cast<Updater *>(context)->commands.emplace_back(request, (size_t)lenRequest);
        memcpy(reply, "OK", 2);
        *lenReply = 2;
        return 1;
    }
};

// Every row fails with NTE_SYS_ERR before any waiting dialog appears, and the caller's window is
// enabled again afterwards. Each fault applies to one call ("times":1). Only the row offering a
// new version sends the updater a command, which is why the count stays at 1.
TEST_F(TNRProviderKeyLoginTest, FailuresBeforeTheDialog)
{
    GiveWindow();
    Updater updater;
    TArvoIPC server(APP_IPC_NAME);
    ASSERT_TRUE(server.CreateServer(&Updater::Handler, &updater));
    struct Case {
        const char *what;
        const char *version; // a release on offer
        const char *fault;
        size_t commands;     // commands the updater received so far
    } cases[] = {
        {"new version required", R"({"version":"9.9.9","installer_size":1000})", nullptr, 1},
        {"version check fails", nullptr, R"({"endpoint":"versioncheck","kind":"status","status":500,"times":1})", 1},
        {"machine refused", nullptr, R"({"endpoint":"desktopauth","kind":"status","status":401,"times":1})", 1},
        {"request not opened", nullptr, R"({"endpoint":"devicecode","kind":"status","status":404,"times":1})", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        service.Admin("version", c.version ? c.version : R"({"version":null})");
        if (c.fault)
            service.Admin("faults", c.fault);
        EXPECT_EQ((int)NTE_SYS_ERR, key->VerifyLogin(0, 0));
        EXPECT_EQ(c.commands, updater.commands.size());
        EXPECT_TRUE(IsWindowEnabled(window)) << "the caller's window is usable again";
    }
    ASSERT_EQ(1u, updater.commands.size());
    EXPECT_EQ("OPEN_TOINSTALL", updater.commands[0]);
    EXPECT_EQ(0, dialogs.pushShown) << "no waiting dialog";
    EXPECT_TRUE(dialogs.errors.empty());
    // The devicecode request reaches the service only in the row whose reply is the 404.
    EXPECT_EQ(1, ServiceRequests("devicecode", key->CertificateKey)) << "only the refused one reached the service";
}

} // namespace

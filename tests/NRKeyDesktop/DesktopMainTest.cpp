#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "DesktopMain.h"
#include "FixturePath.h"
#include "TCertificateProvider.h"
#include "TCertificateStore.h"
#include "TestSupport.h"
#include "UserCertStores.h"

using namespace testsupport;

namespace {

TEST(DesktopMainTest, OnlyTheFirstArgumentCountsInAnyLetterCase)
{
    struct Case {
        std::vector<const char *> args; // after the program's name
        TDesktopCommand command;
    } cases[] = {
        {{}, DESKTOP_INTERACTIVE},
        {{"INSTALL_PROVIDER"}, DESKTOP_INSTALL_PROVIDER},
        {{"install_provider"}, DESKTOP_INSTALL_PROVIDER},
        {{"Uninstall_Provider", "ignorado"}, DESKTOP_UNINSTALL_PROVIDER},
        {{"UNINSTALL_PROVIDER", "INSTALL_PROVIDER"}, DESKTOP_UNINSTALL_PROVIDER},
        {{"abrir", "INSTALL_PROVIDER"}, DESKTOP_INTERACTIVE},
        {{"INSTALL_PROVIDERS"}, DESKTOP_INTERACTIVE},
        {{" INSTALL_PROVIDER"}, DESKTOP_INTERACTIVE},
        {{""}, DESKTOP_INTERACTIVE},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv = {const_cast<char *>("NRKeyDesktop.exe")};
        std::string shown;
        for (const char *a : c.args) {
            argv.push_back(const_cast<char *>(a));
            shown += std::string("[") + a + "]";
        }
        argv.push_back(nullptr);
        EXPECT_EQ(c.command, DesktopCommandOf((int)argv.size() - 1, argv.data())) << shown;
    }
}

struct FindWindowOf {
    DWORD pid;
    bool found;
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM param)
{
    FindWindowOf *find = reinterpret_cast<FindWindowOf *>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == find->pid && IsWindowVisible(window))
        find->found = true;
    return TRUE;
}

// Runs the program with a command line; its exit code, or -1 when it did not end in time.
int RunDesktop(const std::string &arguments, DWORD limit, bool *sawWindow)
{
    std::string line = "\"" + WinePath(ORBEL_DESKTOP_EXE) + "\" " + arguments;
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "could not start " << line << ": " << GetLastError();
        return -1;
    }
    // Looks for a window of the program while it runs.
    *sawWindow = false;
    DWORD start = GetTickCount();
    DWORD waited = WAIT_TIMEOUT;
    while (GetTickCount() - start < limit) {
        waited = WaitForSingleObject(pi.hProcess, 50);
        FindWindowOf find = {pi.dwProcessId, false};
        EnumWindows(&FindVisibleWindow, reinterpret_cast<LPARAM>(&find));
        *sawWindow = *sawWindow || find.found;
        if (waited == WAIT_OBJECT_0)
            break;
    }
    DWORD code = (DWORD)-1;
    if (waited == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return waited == WAIT_OBJECT_0 ? (int)code : -1;
}

const std::string PROVIDER_KEY = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

// Whether the platform's CNG unregisters a provider it has just registered (a test name).
bool PlatformUnregisters()
{
    std::wstring name = L"Orbel Teste Registro KSP";
    std::wstring image = L"Arvo_NRKSP_Teste.dll", function = L"KEY_STORAGE";
    wchar_t *functions[1] = {&function[0]};
    TCryptInterfaceReg itf = {NR_NCRYPT_KEY_STORAGE_INTERFACE, NR_CRYPT_LOCAL, 1, functions};
    TCryptInterfaceReg *interfaces[1] = {&itf};
    TCryptImageReg um = {&image[0], 1, interfaces};
    TCryptProviderReg reg = {0, nullptr, &um, nullptr};
    TCertificateProviderCNG platform;
    return platform.RegisterProvider(name.c_str(), 0, &reg) >= 0 && platform.UnregisterProvider(name.c_str()) >= 0;
}

class DesktopProgramTest : public OrbelTest {
protected:
    void TearDown() override
    {
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY})
            RegDeleteKeyExA(HKEY_LOCAL_MACHINE, (PROVIDER_KEY + NR_CSP_NAME).c_str(), view, 0);
        OrbelTest::TearDown();
    }
};

TEST_F(DesktopProgramTest, ProviderCommandsRegisterAndRemoveWithoutAWindow)
{
    AppEdition_FormatTexts("Desktop"); // the provider names, as the program forms them
    struct Case {
        const char *arguments;
        bool registered; // the CSP's key in both registry views afterwards
        int exitCode;
    };
    // The removal's code follows the platform's unregistration of a registered provider (this
    // Wine's answers "not implemented" to every unregistration).
    const int removed = PlatformUnregisters() ? DESKTOP_EXIT_OK : DESKTOP_EXIT_FAILED;
    const Case cases[] = {
        {"install_provider", true, DESKTOP_EXIT_OK},
        {"UNINSTALL_PROVIDER segundo", false, removed},
        {"Install_Provider UNINSTALL_PROVIDER", true, DESKTOP_EXIT_OK},
        {"uninstall_provider", false, removed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        bool sawWindow = true;
        EXPECT_EQ(c.exitCode, RunDesktop(c.arguments, 30000, &sawWindow));
        EXPECT_FALSE(sawWindow);
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            std::string image;
            bool exists = RegReadString(HKEY_LOCAL_MACHINE, PROVIDER_KEY + NR_CSP_NAME, "Image Path", view, &image);
            EXPECT_EQ(c.registered, exists) << "view " << view;
            if (c.registered) {
                EXPECT_EQ(std::string("%SystemRoot%\\System32\\") + NR_CSP_DLL, image);
            }
        }
    }
}

TEST_F(DesktopProgramTest, ARegistrationThatCannotBeWrittenEndsWithTheFailureCode)
{
    AppEdition_FormatTexts("Desktop");
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        SCOPED_TRACE(view == KEY_WOW64_32KEY ? "32-bit view" : "64-bit view");
        DeniedRegistryKey denied(HKEY_LOCAL_MACHINE, PROVIDER_KEY + NR_CSP_NAME, view);
        ASSERT_TRUE(denied.Ready());
        bool sawWindow = true;
        EXPECT_EQ(DESKTOP_EXIT_FAILED, RunDesktop("INSTALL_PROVIDER", 30000, &sawWindow));
        EXPECT_FALSE(sawWindow);
    }
}

// The certificates of this edition's provider and the test PKI's authorities are cleaned
// before and after: the prefix's stores outlive the test process.
class DesktopCertificatesTest : public DesktopProgramTest {
protected:
    TCertificateStore store;

    void SetUp() override
    {
        DesktopProgramTest::SetUp();
        AppEdition_FormatTexts("Desktop"); // the provider names, as the program forms them
        Clean();
    }
    void TearDown() override
    {
        Clean();
        DesktopProgramTest::TearDown();
    }
    void Clean()
    {
        store.RemoveAllCertProvider("MY", NR_CSP_NAME);
        DeleteTestAuthorities();
    }
};

// What the uninstaller runs takes the user's certificates of our provider and the authorities
// the product installed with them, also where the platform does not unregister the key storage
// provider (this Wine); the registration command before it leaves them all in place.
TEST_F(DesktopCertificatesTest, UninstallCommandRemovesOurCertificatesAndAuthoritiesTheInstallCommandKeeps)
{
    InstalledChain chain;
    InstallTestChain(chain, NR_CSP_NAME);
    ASSERT_FALSE(HasFatalFailure());
    const int removed = PlatformUnregisters() ? DESKTOP_EXIT_OK : DESKTOP_EXIT_FAILED;
    struct Case {
        const char *arguments;
        int exitCode;
        unsigned present; // each certificate in its store afterwards
    } cases[] = {
        {"INSTALL_PROVIDER", DESKTOP_EXIT_OK, 1},
        {"UNINSTALL_PROVIDER", removed, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        bool sawWindow = true;
        EXPECT_EQ(c.exitCode, RunDesktop(c.arguments, 30000, &sawWindow));
        EXPECT_FALSE(sawWindow);
        EXPECT_EQ(c.present, PrintsIn("MY").count(chain.user)) << "the user's certificate";
        EXPECT_EQ(c.present, PrintsIn("ROOT").count(chain.root)) << "the root";
        EXPECT_EQ(c.present, PrintsIn("CA").count(chain.inter)) << "the intermediate";
    }
}

TEST_F(DesktopProgramTest, AnyOtherArgumentOpensTheWindow)
{
    // The splash shows at once; the program is then ended from here.
    bool sawWindow = false;
    EXPECT_EQ(-1, RunDesktop("abrir", 4000, &sawWindow)) << "the interactive program keeps running";
    EXPECT_TRUE(sawWindow);
}

} // namespace

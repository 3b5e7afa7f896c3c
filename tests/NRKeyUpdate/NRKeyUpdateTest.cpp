/*
 * Tests the updater program as a running process: only one copy stays to serve the app's named
 * pipe, and later copies pass it their command and exit. `Updater` starts a copy with a command
 * line and ends it at scope exit if it still runs. `Send` does one pipe exchange, and `WaitServed`
 * polls it until some copy answers. `ShowsWindow` and `WaitShowsWindow` look for a visible
 * top-level window owned by a process. The tests assume no copy runs beforehand and check this
 * first.
 */
#include <windows.h>

#include <string>

#include "AppEdition.h"
#include "FixturePath.h"
#include "TArvoIPC.h"
#include "TestSupport.h"
#include "nrAppGlobal.h"

using namespace testsupport;

namespace {

// A copy of the updater program, started with a command line; ended at the end of the test if
// it still runs.
class Updater {
public:
    explicit Updater(const std::string &argument)
    {
        // The path is quoted so spaces in it stay one argument; `CreateProcessA` may write into
        // the command line, hence the mutable buffer from `&commandLine[0]`.
        std::string commandLine = "\"" + WinePath(ORBEL_UPDATER_EXE) + "\" " + argument;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        // Only the process handle is used, so the thread handle is closed at once; on failure
        // `hProcess` is cleared so `Started` reports false and the destructor does nothing.
        if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            CloseHandle(pi.hThread);
        else
            pi.hProcess = nullptr;
    }
    ~Updater()
    {
        if (pi.hProcess) {
            // A zero-time wait returning `WAIT_TIMEOUT` means the copy still runs; it is killed
            // with code 99 so no leftover copy serves the pipe when the next test asserts nobody
            // does.
            if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
                TerminateProcess(pi.hProcess, 99);
                WaitForSingleObject(pi.hProcess, 5000);
            }
            CloseHandle(pi.hProcess);
        }
    }
    bool Started() const { return pi.hProcess != nullptr; }
    // True with its exit code once it ended within ms.
    bool Ended(DWORD ms, DWORD *exitCode = nullptr) const
    {
        // False both for a copy that never started and for one still running after `ms`;
        // `Ended(0)` is a plain poll.
        if (!pi.hProcess || WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0)
            return false;
        if (exitCode)
            GetExitCodeProcess(pi.hProcess, exitCode);
        return true;
    }
    DWORD Id() const { return pi.dwProcessId; }

private:
    PROCESS_INFORMATION pi = {};
};

// Sends text over the pipe; the reply's bytes, "" when nobody serves it.
std::string Send(const std::string &text)
{
    TArvoIPC ipc(APP_IPC_NAME);
    // An empty reply is how the tests tell that no copy serves the pipe.
    if (!ipc.Connect())
        return "";
    char buffer[256] = {};
    // On input `len` is the buffer's capacity, on output the reply's byte count, so a trailing
    // terminator is kept, as in the 6 bytes of "ERROR\0".
    int len = (int)sizeof buffer;
    std::string reply;
    if (ipc.ProcessMessage(text.data(), (int)text.size(), buffer, &len))
        reply.assign(buffer, (size_t)len);
    ipc.Disconnect();
    return reply;
}

bool WaitServed(DWORD ms)
{
    // Polls every 100 ms, so 20000 ms allows about 200 tries; any non-empty reply counts as
    // served.
    for (DWORD waited = 0; waited < ms; waited += 100) {
        if (!Send("SILENT").empty())
            return true;
        Sleep(100);
    }
    return false;
}

// Whether the process shows a window of its own.
struct WindowSearch {
    DWORD processId;
    bool found;
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM param)
{
    WindowSearch *search = reinterpret_cast<WindowSearch *>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window))
        search->found = true;
    // Returning FALSE stops `EnumWindows` at the first visible window of the process.
    return !search->found;
}

bool ShowsWindow(DWORD processId)
{
    WindowSearch search = {processId, false};
    EnumWindows(&FindVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WaitShowsWindow(DWORD processId, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 100) {
        if (ShowsWindow(processId))
            return true;
        Sleep(100);
    }
    return false;
}

class NRKeyUpdateTest : public OrbelTest {};

TEST_F(NRKeyUpdateTest, SecondCopyHandsItsCommandOverAndUninstallEndsTheFirst)
{
    ASSERT_EQ("", Send("SILENT")) << "no updater runs before the test";
    Updater first("silent");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitServed(20000)) << "the first copy serves the pipe";
    EXPECT_FALSE(ShowsWindow(first.Id())) << "a silent start shows nothing";
    // Text the updater does not know is answered with "ERROR" plus its terminator.
    EXPECT_EQ(std::string("ERROR\0", 6), Send("HELLO"));

    // A second copy hands "OPEN_SUCCESS" over and ends at once, without a window.
    Updater second("open_success");
    ASSERT_TRUE(second.Started());
    // Preset to 1 so an exit code that was never read cannot pass as 0.
    DWORD code = 1;
    EXPECT_TRUE(second.Ended(20000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(WaitShowsWindow(first.Id(), 10000)) << "the first copy opened its window";
    EXPECT_FALSE(first.Ended(0));

    // "UNINSTALL" from a third copy ends both.
    Updater third("UNINSTALL");
    EXPECT_TRUE(third.Ended(20000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_TRUE(first.Ended(20000, &code)) << "the running updater ended";
    EXPECT_EQ(0u, code);
    EXPECT_EQ("", Send("SILENT")) << "nobody serves the pipe any more";
}

TEST_F(NRKeyUpdateTest, UninstallWithNoUpdaterRunningStartsNothing)
{
    ASSERT_EQ("", Send("SILENT"));
    Updater updater("uninstall");
    ASSERT_TRUE(updater.Started());
    DWORD code = 1;
    EXPECT_TRUE(updater.Ended(20000, &code));
    EXPECT_EQ(0u, code);
    EXPECT_EQ("", Send("SILENT")) << "it did not stay to serve the pipe";
}

} // namespace

/*
 * Shared helpers for the tests: clearing the Arvo registry keys, temporary folders and plain file
 * access, registry reads and writes in a chosen 32- or 64-bit view, and keys whose DACL refuses
 * writes. It also holds a base fixture, a log writer installed as the process-wide platDebug, a
 * window of a second copy of this program held in the foreground, and a per-thread count of
 * created windows. Shared state is platDebug, which OrbelTest and LogCapture set and clear, and
 * one window counter that every WindowsCreated resets. The foreign window relies on
 * ForeignWindowChild.DISABLED_Show at the end, which the copy runs with its title passed in an
 * environment variable.
 */
#include "TestSupport.h"

#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testsupport {

void ResetArvoRegistry()
{
    // HKLM SOFTWARE differs per view under WOW64, so both the 32- and 64-bit keys are cleared; the
    // HKCU key is opened without a view flag.
    const REGSAM views[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
    for (REGSAM view : views) {
        HKEY software;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
            RegDeleteTreeA(software, "Arvo");
            RegCloseKey(software);
        }
    }
    HKEY software;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_ALL_ACCESS, &software) == ERROR_SUCCESS) {
        RegDeleteTreeA(software, "Arvo");
        RegCloseKey(software);
    }
}

static void RemoveTree(const std::string &path)
{
    // Works depth first because RemoveDirectoryA only removes an empty folder; failures of single
    // deletions are not reported.
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            // The listing includes entries for the folder itself and its parent, which must be
            // skipped or the walk would climb out of path.
            if (name == "." || name == "..")
                continue;
            std::string full = path + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileA(full.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(path.c_str());
}

TempDir::TempDir()
{
    // Process id plus a per-process counter keeps names apart between TempDir objects and between
    // test processes running at once, e.g. orbel_1234_1, orbel_1234_2.
    static int counter = 0;
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    char name[MAX_PATH + 64];
    snprintf(name, sizeof name, "%sorbel_%lu_%d", base, (unsigned long)GetCurrentProcessId(), ++counter);
    // A folder of that name left by an earlier process with the same id is cleared, so the new one
    // starts empty.
    RemoveTree(name);
    CreateDirectoryA(name, nullptr);
    path = name;
}

TempDir::~TempDir()
{
    RemoveTree(path);
}

std::string ReadFile(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened yields an empty string, which callers such as TestService read
    // as absent.
    ss << in.rdbuf();
    return ss.str();
}

bool WriteBytes(const std::string &name, const std::string &bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    // Checked after close, so an error while flushing the last bytes also counts as failure.
    out.close();
    return !out.fail();
}

bool FileExists(const std::string &name)
{
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": no entry after a final newline, none for an empty text,
    // and carriage returns stay in the lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

static bool OpenKey(HKEY root, const std::string &key, REGSAM access, HKEY *out, bool create)
{
    if (create)
        return RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, access, nullptr, out, nullptr) == ERROR_SUCCESS;
    return RegOpenKeyExA(root, key.c_str(), 0, access, out) == ERROR_SUCCESS;
}

bool RegReadDword(HKEY root, const std::string &key, const std::string &name, REGSAM view, DWORD *value)
{
    HKEY k;
    if (!OpenKey(root, key, KEY_READ | view, &k, false))
        return false;
    DWORD type = 0, len = sizeof(DWORD);
    LONG r = RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(value), &len);
    RegCloseKey(k);
    // Only a REG_DWORD value counts; any other type or a missing value returns false.
    return r == ERROR_SUCCESS && type == REG_DWORD;
}

bool RegReadString(HKEY root, const std::string &key, const std::string &name, REGSAM view, std::string *value,
                   DWORD *typeOut)
{
    HKEY k;
    if (!OpenKey(root, key, KEY_READ | view, &k, false))
        return false;
    char buf[4096];
    // Values over 4095 bytes do not fit, so the query fails and the read returns false.
    DWORD type = 0, len = sizeof buf - 1;
    LONG r = RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(buf), &len);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS)
        return false;
    value->assign(buf, len);
    // REG_SZ data normally ends in the terminator written with it (see RegWriteString), which is
    // dropped; other types keep their raw bytes.
    if (type == REG_SZ && !value->empty() && value->back() == 0)
        value->pop_back();
    if (typeOut)
        *typeOut = type;
    return true;
}

bool RegWriteDword(HKEY root, const std::string &key, const std::string &name, REGSAM view, DWORD value)
{
    HKEY k;
    // Writing creates the key and its path when they are missing.
    if (!OpenKey(root, key, KEY_ALL_ACCESS | view, &k, true))
        return false;
    LONG r = RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

bool RegWriteString(HKEY root, const std::string &key, const std::string &name, REGSAM view,
                    const std::string &value)
{
    HKEY k;
    if (!OpenKey(root, key, KEY_ALL_ACCESS | view, &k, true))
        return false;
    LONG r = RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                            (DWORD)value.size() + 1);
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

bool RegKeyExists(HKEY root, const std::string &key, REGSAM view)
{
    HKEY k;
    // Existence means the key opens for reading in that view; a key that is present but unreadable
    // also reports false.
    if (!OpenKey(root, key, KEY_READ | view, &k, false))
        return false;
    RegCloseKey(k);
    return true;
}

namespace {

bool SetKeyAccess(HKEY root, const std::string &key, REGSAM view, const char *sddl)
{
    HKEY k;
    // Only WRITE_DAC is requested, the one right needed to replace the DACL.
    if (RegOpenKeyExA(root, key.c_str(), 0, WRITE_DAC | view, &k) != ERROR_SUCCESS)
        return false;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The SDDL text becomes a self-relative descriptor, released with LocalFree; only its DACL is
    // applied.
    bool ok = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd, nullptr) &&
              RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
    if (sd)
        LocalFree(sd);
    RegCloseKey(k);
    return ok;
}

} // namespace

DeniedRegistryKey::DeniedRegistryKey(HKEY root, const std::string &key, REGSAM view)
    : root(root), key(key), view(view)
{
    HKEY k;
    // The key is created and closed with full access first, since after the DACL change it could
    // no longer be made that way.
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return;
    RegCloseKey(k);
    // Everyone: setting values (0x2), creating subkeys (0x4) and deleting (0x10000) denied,
    // the rest allowed.
    if (!SetKeyAccess(root, key, view, "D:(D;;0x10006;;;WD)(A;;KA;;;WD)"))
        return;
    DWORD value = 1;
    LONG opened = RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE | view, &k);
    // Ready only when a fresh write attempt is refused, either when opening with KEY_SET_VALUE or
    // when setting a value, so an unenforced DACL shows up as not ready.
    ready = opened != ERROR_SUCCESS ||
            RegSetValueExA(k, "Teste", 0, REG_DWORD, reinterpret_cast<BYTE *>(&value), sizeof value) != ERROR_SUCCESS;
    if (opened == ERROR_SUCCESS)
        RegCloseKey(k);
}

DeniedRegistryKey::~DeniedRegistryKey()
{
    // Full access is given back first, because deletion is one of the denied rights and
    // RegDeleteKeyExA would fail otherwise.
    SetKeyAccess(root, key, view, "D:(A;;KA;;;WD)");
    RegDeleteKeyExA(root, key.c_str(), view, 0);
}

void OrbelTest::SetUp()
{
    // Cleared before the test so values from an earlier test or run cannot leak in, and again in
    // TearDown so none outlive it.
    ResetArvoRegistry();
    // Drops any log writer a previous test left installed.
    platDebug = nullptr;
}

void OrbelTest::TearDown()
{
    ResetArvoRegistry();
}

// Members are built in declaration order, dir before file before writer, so dir.File can be used
// here; reordering the fields in the class would break this.
LogCapture::LogCapture(int levelMask, int headInfo, const char *fileName)
    : file(dir.File(fileName)), writer(new TPlatDebug)
{
    TPlatDebugSettings s;
    // Zeroed first so every setting not assigned below is 0.
    memset(&s, 0, sizeof s);
    s.TypeOut = DEBUG_OUT_FILE;
    s.HeadInfo = headInfo;
    s.Level = levelMask;
    s.Flush = 1;
    // snprintf cuts a path longer than FilePath instead of writing past it.
    snprintf(s.FilePath, sizeof s.FilePath, "%s", file.c_str());
    writer->Config(1, &s);
    platDebug = writer;
}

LogCapture::~LogCapture()
{
    // Clears the global only when it still points at this writer, so a writer installed later
    // stays in place.
    if (platDebug == writer)
        platDebug = nullptr;
    delete writer;
}

namespace {
const char FOREIGN_WINDOW_VARIABLE[] = "ORBEL_FOREIGN_WINDOW";
} // namespace

ForeignForegroundWindow::ForeignForegroundWindow(const std::string &title) : hwnd(nullptr)
{
    memset(&process, 0, sizeof process);
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    // The copy runs only the disabled child test, which the second flag allows to run.
    std::string line = std::string("\"") + exe +
                       "\" --gtest_filter=ForeignWindowChild.DISABLED_Show --gtest_also_run_disabled_tests";
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    // Set only around CreateProcessA: the child inherits this process's environment, and clearing
    // it right after keeps later children from seeing the title.
    SetEnvironmentVariableA(FOREIGN_WINDOW_VARIABLE, title.c_str());
    BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process);
    SetEnvironmentVariableA(FOREIGN_WINDOW_VARIABLE, nullptr);
    if (!started) {
        ADD_FAILURE() << "no copy of the program started: " << GetLastError();
        return;
    }
    // Waits up to 500 × 20 ms = 10 s for a top-level window with the title to appear.
    for (int i = 0; i < 500 && !hwnd; i++) {
        Sleep(20);
        hwnd = FindWindowA(nullptr, title.c_str());
    }
    // Then tries for up to 100 × 20 ms = 2 s to make it the foreground window; InForeground()
    // tells whether that worked.
    for (int i = 0; i < 100 && hwnd && GetForegroundWindow() != hwnd; i++) {
        SetForegroundWindow(hwnd);
        Sleep(20);
    }
}

ForeignForegroundWindow::~ForeignForegroundWindow()
{
    // Nothing to clean up when the copy never started.
    if (!process.hProcess)
        return;
    if (hwnd)
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
    // The copy gets 10 s to close after WM_CLOSE; otherwise it is ended with exit code 99.
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

namespace {
// One counter serves all WindowsCreated objects; each constructor resets it, so objects alive at
// the same time share one count.
int windowsCreated = 0;

LRESULT CALLBACK CountCreations(int code, WPARAM wParam, LPARAM lParam)
{
    // HCBT_CREATEWND arrives once for each window about to be created on the hooked thread.
    if (code == HCBT_CREATEWND)
        windowsCreated++;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
} // namespace

// A thread hook with no module handle, on the calling thread only, so windows made by other
// threads are not counted.
WindowsCreated::WindowsCreated() : hook(SetWindowsHookExW(WH_CBT, CountCreations, nullptr, GetCurrentThreadId()))
{
    windowsCreated = 0;
}

WindowsCreated::~WindowsCreated()
{
    if (hook)
        UnhookWindowsHookEx(hook);
}

int WindowsCreated::Count() const
{
    return windowsCreated;
}

} // namespace testsupport

// The other process of ForeignForegroundWindow: shows its window in the foreground until it is
// closed (at most a minute).
TEST(ForeignWindowChild, DISABLED_Show)
{
    char title[256];
    DWORD n = GetEnvironmentVariableA("ORBEL_FOREIGN_WINDOW", title, sizeof title);
    // A result of the buffer size or more means the title did not fit; either way this run is not
    // a copy started with a usable title.
    if (n == 0 || n >= sizeof title)
        GTEST_SKIP() << "only for a copy started by ForeignForegroundWindow";
    HWND hwnd = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
    if (!hwnd)
        ExitProcess(2);
    SetForegroundWindow(hwnd);
    // A 60 s thread timer ends the loop if nobody closes the window.
    SetTimer(nullptr, 0, 60000, nullptr);
    MSG msg;
    while (IsWindow(hwnd) && GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != WM_TIMER) {
        // The WM_CLOSE posted by the destructor reaches this loop with the window's handle and
        // ends it before dispatch.
        if (msg.message == WM_CLOSE && msg.hwnd == hwnd)
            break;
        DispatchMessageA(&msg);
    }
    // Ends the copy at once without returning to the test runner; exit code 2 above means the
    // window could not be made.
    ExitProcess(0);
}

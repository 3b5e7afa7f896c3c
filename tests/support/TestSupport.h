#pragma once
#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TPlatDebug.h"

namespace testsupport {

// Removes HKLM\SOFTWARE\Arvo (both views) and HKCU\SOFTWARE\Arvo.
void ResetArvoRegistry();

// A new empty folder under the Windows temporary folder, removed with its files on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &Path() const { return path; }
    std::string File(const std::string &name) const { return path + "\\" + name; }

private:
    std::string path;
};

std::string ReadFile(const std::string &name);
// Writes the bytes as the whole file; false when that failed.
bool WriteBytes(const std::string &name, const std::string &bytes);
bool FileExists(const std::string &name);
std::vector<std::string> SplitLines(const std::string &text);

// Registry access as any other program sees it, in the given view (KEY_WOW64_32KEY / _64KEY).
bool RegReadDword(HKEY root, const std::string &key, const std::string &name, REGSAM view, DWORD *value);
bool RegReadString(HKEY root, const std::string &key, const std::string &name, REGSAM view, std::string *value,
                   DWORD *type = nullptr);
bool RegWriteDword(HKEY root, const std::string &key, const std::string &name, REGSAM view, DWORD value);
bool RegWriteString(HKEY root, const std::string &key, const std::string &name, REGSAM view,
                    const std::string &value);
bool RegKeyExists(HKEY root, const std::string &key, REGSAM view);

// Denies the current user the right to change a key (its values and subkeys), as HKLM is for
// an ordinary user or HKCU for a low-integrity process; the destructor lifts it again.
class RegDenyWrite {
public:
    RegDenyWrite(HKEY root, const std::string &keyPath, REGSAM view)
        : root(root), path(keyPath), view(view), applied(false)
    {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD len = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &len);
        user.resize(len);
        BOOL ok = GetTokenInformation(token, TokenUser, user.data(), len, &len);
        CloseHandle(token);
        if (!ok)
            return;
        EXPLICIT_ACCESSA deny = {};
        deny.grfAccessPermissions = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
        deny.grfAccessMode = DENY_ACCESS;
        deny.grfInheritance = NO_INHERITANCE;
        deny.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        deny.Trustee.TrusteeType = TRUSTEE_IS_USER;
        deny.Trustee.ptstrName = static_cast<LPSTR>(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
        EXPLICIT_ACCESSA allow = {};
        allow.grfAccessPermissions = KEY_ALL_ACCESS;
        allow.grfAccessMode = GRANT_ACCESS;
        allow.grfInheritance = NO_INHERITANCE;
        allow.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        allow.Trustee.TrusteeType = TRUSTEE_IS_USER;
        allow.Trustee.ptstrName = deny.Trustee.ptstrName;
        EXPLICIT_ACCESSA entries[] = {deny, allow};
        applied = SetDacl(2, entries);
    }
    ~RegDenyWrite()
    {
        if (applied)
            SetDacl(0, nullptr);
    }
    bool Applied() const { return applied; }

private:
    HKEY root;
    std::string path;
    REGSAM view;
    std::vector<char> user;
    bool applied;

    // Replaces the key's DACL by these entries; none at all means full access for everyone.
    bool SetDacl(ULONG count, EXPLICIT_ACCESSA *entries)
    {
        HKEY k;
        if (RegOpenKeyExA(root, path.c_str(), 0, WRITE_DAC | READ_CONTROL | view, &k) !=
            ERROR_SUCCESS)
            return false;
        PACL acl = nullptr;
        bool ok = count == 0 || SetEntriesInAclA(count, entries, nullptr, &acl) == ERROR_SUCCESS;
        SECURITY_DESCRIPTOR sd;
        ok = ok && InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) &&
             RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
        if (acl)
            LocalFree(acl);
        RegCloseKey(k);
        return ok;
    }
};

// A visible window of another process (a copy of this test program) brought to the
// foreground, as the window of another application the user works in; closed on destruction.
class ForeignForegroundWindow {
public:
    explicit ForeignForegroundWindow(const std::string &title);
    ~ForeignForegroundWindow();
    ForeignForegroundWindow(const ForeignForegroundWindow &) = delete;
    ForeignForegroundWindow &operator=(const ForeignForegroundWindow &) = delete;
    // The window is there and is the foreground window.
    bool InForeground() const { return hwnd && GetForegroundWindow() == hwnd; }

private:
    PROCESS_INFORMATION process;
    HWND hwnd;
};

// A registry key (created for the test) whose values nobody may set and in which nobody may
// create a subkey or that nobody may delete, until the object goes; the key is then deleted.
// Ready: a write to it was seen refused.
class DeniedRegistryKey {
public:
    DeniedRegistryKey(HKEY root, const std::string &key, REGSAM view);
    ~DeniedRegistryKey();
    bool Ready() const { return ready; }

private:
    HKEY root;
    std::string key;
    REGSAM view;
    bool ready = false;
};

// Counts the windows created on the calling thread while it lives (a CBT hook of the thread):
// the providers make their dialogs on the thread of the call.
class WindowsCreated {
public:
    WindowsCreated();
    ~WindowsCreated();
    WindowsCreated(const WindowsCreated &) = delete;
    WindowsCreated &operator=(const WindowsCreated &) = delete;
    bool Hooked() const { return hook != nullptr; }
    int Count() const;

private:
    HHOOK hook;
};

// Every test starts from a clean Arvo registry and no process-wide log writer.
class OrbelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A log writer installed as the process-wide one, writing to a file of its own.
class LogCapture {
public:
    explicit LogCapture(int levelMask, int headInfo = 0, const char *fileName = "capture.log");
    ~LogCapture();
    std::string Text() const { return ReadFile(file); }
    std::vector<std::string> Lines() const { return SplitLines(Text()); }
    const std::string &FileName() const { return file; }
    TPlatDebug *Writer() { return writer; }

private:
    TempDir dir;
    std::string file;
    TPlatDebug *writer;
};

} // namespace testsupport

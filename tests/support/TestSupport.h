#pragma once
#include <windows.h>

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

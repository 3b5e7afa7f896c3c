/*
 * Converts Linux paths into the form a Windows program under Wine opens, and builds on that for
 * fixture files under ORBEL_FIXTURES. FixturePath adds the folder, ReadFixture reads the file, and
 * PkiExpected looks up "name=value" lines in one fixture whose text is read once and kept.
 */
#include "FixturePath.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace testsupport {

std::string WinePath(const std::string &unixPath)
{
    std::string path = unixPath;
    // Every slash becomes a backslash, so "/home/t/f" becomes "\home\t\f" and then "Z:\home\t\f",
    // while a relative "pki/a.pem" becomes "pki\a.pem".
    for (char &c : path)
        if (c == '/')
            c = '\\';
    // An absolute Linux path is reached through the Z: drive.
    if (!path.empty() && path[0] == '\\')
        path = "Z:" + path;
    return path;
}

std::string FixturePath(const std::string &relative)
{
    return WinePath(std::string(ORBEL_FIXTURES) + "/" + relative);
}

std::string ReadFixture(const std::string &relative)
{
    std::string path = FixturePath(relative);
    EXPECT_TRUE(FileExists(path)) << "fixture missing: " << path;
    return ReadFile(path);
}

std::string PkiExpected(const std::string &name)
{
    // Read on the first call and kept for the process's life; later tests see the same text even
    // if the file changes.
    static std::string text = ReadFixture("pki/expected.txt");
    for (const std::string &raw : SplitLines(text)) {
        std::string line = raw;
        // A trailing carriage return is dropped so files with CRLF line ends match the same way.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        // Both checks together require an exact name: looking for "root" does not match a line
        // "rootKey=x". The first matching line wins.
        if (line.compare(0, eq, name) == 0 && eq == name.size())
            return line.substr(eq + 1);
    }
    ADD_FAILURE() << "no value " << name << " in pki/expected.txt";
    return std::string();
}

} // namespace testsupport

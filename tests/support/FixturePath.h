#pragma once
#include <string>

namespace testsupport {

// A Linux path as a Windows program under Wine sees it (absolute paths through the Z: drive).
std::string WinePath(const std::string &unixPath);

// The Windows path of a file under tests/fixtures/ (the Linux folder seen through Wine's Z: drive),
// e.g. FixturePath("pki/root.pem").
std::string FixturePath(const std::string &relative);

// The whole content of a fixture file; fails the current test when it cannot be read.
std::string ReadFixture(const std::string &relative);

// A value recorded by tests/fixtures/make-pki.sh in pki/expected.txt ("name=value" lines);
// fails the current test when the name is missing.
std::string PkiExpected(const std::string &name);

} // namespace testsupport

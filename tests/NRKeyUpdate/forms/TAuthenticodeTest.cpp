/*
 * Tests `TAuthenticode::Verify`, which checks the Authenticode signature of a file read through
 * the caller's handle against a pinned certificate thumbprint and returns a `Result` with a text
 * detail. Signed fixture programs and their expected thumbprints come from a build folder. The
 * first test pairs each fixture with a pin and its expected verdict. The second patches single
 * fields of a valid signed 64-bit program's PE headers and certificate table to get malformed
 * inputs. The third covers bad handles, reading regardless of the file pointer, and what is
 * logged.
 */
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "FixturePath.h"
#include "NRKeyUpdate/forms/TAuthenticode.h"
#include "TestSupport.h"

using namespace testsupport;
using atualizador::TAuthenticode;

namespace {

// The signed programs made at build time by tests/tools/make-authenticode-fixtures.py.
std::string Fixture(const std::string &name)
{
    return WinePath(std::string(ORBEL_AUTHENTICODE_FIXTURES) + "/" + name);
}

// The certificates' thumbprints, from the fixtures' expected.txt ("name=value").
const std::map<std::string, std::string> &Thumbprints()
{
    // Loaded once on first use; if the file yields no entries the map stays empty and the file is
    // read again on each call.
    static std::map<std::string, std::string> values;
    if (values.empty()) {
        for (const std::string &line : SplitLines(ReadFile(Fixture("expected.txt")))) {
            const size_t eq = line.find('=');
            // Skips blank lines, lines starting with '#', and lines without '='; the value is
            // everything after the first '=', and a name given twice keeps its last value.
            if (!line.empty() && line[0] != '#' && eq != std::string::npos)
                values[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return values;
}

std::string Thumbprint(const std::string &name)
{
    const auto &values = Thumbprints();
    const auto found = values.find(name);
    // `EXPECT`, not `ASSERT`, so a missing name fails the test but still returns "", which
    // `Verify` treats as no pin.
    EXPECT_NE(values.end(), found) << "no thumbprint " << name << " in " << Fixture("expected.txt")
                                   << " (the build makes it with openssl and osslsigncode)";
    return found == values.end() ? "" : found->second;
}

// "AB12..." as "ab:12:..." and as "AB 12 ...".
std::string WithSeparators(const std::string &hex, char separator, bool lower)
{
    std::string text;
    for (size_t i = 0; i < hex.size(); i++) {
        // A separator goes before every byte pair except the first: "AB12CD" with ':' and lower
        // gives "ab:12:cd".
        if (i > 0 && i % 2 == 0)
            text += separator;
        // The cast to unsigned char keeps `tolower` defined for bytes above 127.
        text += lower ? (char)tolower((unsigned char)hex[i]) : hex[i];
    }
    return text;
}

// Opens the program as the updater holds a downloaded installer: read access, no writer allowed.
TAuthenticode::Result VerifyFile(const std::string &path, const std::string &pin, std::string *detail = nullptr)
{
    // Sharing read only means nobody can open the file for writing while it is checked.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only `EXPECT`: a failed open still reaches `Verify` with `INVALID_HANDLE_VALUE`, which the
    // last test shows yields `SIGN_MALFORMED`.
    EXPECT_NE(INVALID_HANDLE_VALUE, file) << path << " GetLastError=" << GetLastError();
    std::string ignored;
    const TAuthenticode::Result result = TAuthenticode::Verify(file, pin.c_str(), detail ? detail : &ignored);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return result;
}

uint32_t U16(const std::string &bytes, size_t offset)
{
    uint16_t value = 0;
    // `memcpy` reads an unaligned field in host byte order, which matches the little-endian PE
    // fields on Windows; the caller keeps `offset` within the bytes.
    memcpy(&value, bytes.data() + offset, 2);
    return value;
}

uint32_t U32(const std::string &bytes, size_t offset)
{
    uint32_t value = 0;
    memcpy(&value, bytes.data() + offset, 4);
    return value;
}

void PutU16(std::string *bytes, size_t offset, uint16_t value)
{
    // No bounds check: `offset + 2` must lie within the string.
    memcpy(&(*bytes)[offset], &value, 2);
}

void PutU32(std::string *bytes, size_t offset, uint32_t value)
{
    memcpy(&(*bytes)[offset], &value, 4);
}

class TAuthenticodeTest : public OrbelTest {
protected:
    TempDir dir;
};

TEST_F(TAuthenticodeTest, EachSignedProgramGetsItsVerdict)
{
    struct Case {
        const char *what;
        const char *file;
        std::string pin;
        TAuthenticode::Result expected;
    } cases[] = {
        {"signed by the pinned publisher", "assinado-publicador.exe", Thumbprint("publicador_sha1"),
         TAuthenticode::SIGN_VALID},
        {"pinned by its SHA-256 thumbprint", "assinado-publicador.exe", Thumbprint("publicador_sha256"),
         TAuthenticode::SIGN_VALID},
        {"pin in lower case with colons", "assinado-publicador.exe",
         WithSeparators(Thumbprint("publicador_sha1"), ':', true), TAuthenticode::SIGN_VALID},
        {"pin with spaces", "assinado-publicador.exe", WithSeparators(Thumbprint("publicador_sha256"), ' ', false),
         TAuthenticode::SIGN_VALID},
        {"image digest in SHA-1", "assinado-publicador-sha1.exe", Thumbprint("publicador_sha1"),
         TAuthenticode::SIGN_VALID},
        {"checksum changed (not part of the image digest)", "checksum-alterado.exe", Thumbprint("publicador_sha1"),
         TAuthenticode::SIGN_VALID},
        {"publisher under the pinned authority", "assinado-emitido.exe", Thumbprint("ac_sha1"),
         TAuthenticode::SIGN_VALID},
        {"authority pinned by SHA-256", "assinado-emitido.exe", Thumbprint("ac_sha256"), TAuthenticode::SIGN_VALID},
        {"the issued signer itself pinned", "assinado-emitido.exe", Thumbprint("emitido_sha1"),
         TAuthenticode::SIGN_VALID},

        {"unrelated signer", "assinado-estranho.exe", Thumbprint("publicador_sha1"), TAuthenticode::SIGN_NOT_PUBLISHER},
        {"another publisher pinned", "assinado-publicador.exe", Thumbprint("estranho_sha1"),
         TAuthenticode::SIGN_NOT_PUBLISHER},
        {"issued signer, another publisher pinned", "assinado-emitido.exe", Thumbprint("publicador_sha1"),
         TAuthenticode::SIGN_NOT_PUBLISHER},
        {"the pinned authority carried by a signer it did not issue", "assinado-estranho-com-ac.exe",
         Thumbprint("ac_sha1"), TAuthenticode::SIGN_NOT_PUBLISHER},
        {"the pinned authority missing from the signature", "assinado-emitido-sem-ac.exe", Thumbprint("ac_sha1"),
         TAuthenticode::SIGN_NOT_PUBLISHER},
        {"no pin", "assinado-publicador.exe", "", TAuthenticode::SIGN_NOT_PUBLISHER},
        {"a pin one digit short", "assinado-publicador.exe", Thumbprint("publicador_sha1").substr(1),
         TAuthenticode::SIGN_NOT_PUBLISHER},
        {"a pin with a letter that is no digit", "assinado-publicador.exe",
         "G" + Thumbprint("publicador_sha1").substr(1), TAuthenticode::SIGN_NOT_PUBLISHER},

        {"expired signer", "assinado-expirado.exe", Thumbprint("ac_sha1"), TAuthenticode::SIGN_BAD_SIGNATURE},
        {"signer not for code signing", "assinado-servidor.exe", Thumbprint("ac_sha1"),
         TAuthenticode::SIGN_BAD_SIGNATURE},
        {"a byte of the signature value changed", "assinatura-alterada.exe", Thumbprint("publicador_sha1"),
         TAuthenticode::SIGN_BAD_SIGNATURE},
        {"a byte of a section changed", "secao-alterada.exe", Thumbprint("publicador_sha1"),
         TAuthenticode::SIGN_BAD_IMAGE_DIGEST},
        {"unsigned", "sem-assinatura.exe", Thumbprint("publicador_sha1"), TAuthenticode::SIGN_UNSIGNED},
        {"bytes appended after the signature", "bytes-depois.exe", Thumbprint("publicador_sha1"),
         TAuthenticode::SIGN_MALFORMED},
        {"truncated inside the signature", "truncado.exe", Thumbprint("publicador_sha1"), TAuthenticode::SIGN_MALFORMED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + c.file + ")");
        std::string detail;
        // Verdicts are compared as `ResultName` strings so a failure prints readable names, with
        // `Verify`'s detail after them.
        EXPECT_EQ(TAuthenticode::ResultName(c.expected),
                  std::string(TAuthenticode::ResultName(VerifyFile(Fixture(c.file), c.pin, &detail))))
            << detail;
        // Every verdict, valid or not, must come with a non-empty explanation.
        EXPECT_FALSE(detail.empty());
    }
}

// The signed program with its headers or its certificate table damaged in one place.
TEST_F(TAuthenticodeTest, DamagedHeadersAndTablesAreRefusedAsMalformed)
{
    const std::string signedProgram = ReadFile(Fixture("assinado-publicador.exe"));
    ASSERT_GT(signedProgram.size(), 4096u);
    // The DOS header field at 0x3C holds the file offset of the PE header.
    const size_t pe = U32(signedProgram, 0x3C);
    // Skips the 4-byte PE signature and the 20-byte file header.
    const size_t optional = pe + 24;
    // 0x20B is the PE32+ optional header magic; the offsets below assume that layout.
    ASSERT_EQ(0x20Bu, U16(signedProgram, optional)) << "a 64-bit program";
    // In PE32+ the directory count sits at 108 and the directories at 112, 8 bytes each; entry 4
    // is the certificate table, whose address is a file offset.
    const size_t count = optional + 108, entry = optional + 112 + 4 * 8;
    const uint32_t table = U32(signedProgram, entry), tableSize = U32(signedProgram, entry + 4);
    // Because the table ends the file, growing its size or its entry length by 8 reaches past the
    // end.
    ASSERT_EQ(signedProgram.size(), (size_t)table + tableSize) << "the signature ends the file";
    const std::string pin = Thumbprint("publicador_sha1");

    // Each factory captures offset and value by copy and returns the damage as a closure, applied
    // later to a fresh copy of the program.
    const auto put16 = [](size_t offset, uint16_t value) {
        return [=](std::string &bytes) { PutU16(&bytes, offset, value); };
    };
    const auto put32 = [](size_t offset, uint32_t value) {
        return [=](std::string &bytes) { PutU32(&bytes, offset, value); };
    };
    const auto cut = [](size_t size) { return [=](std::string &bytes) { bytes.resize(size); }; };
    struct Case {
        const char *what;
        std::function<void(std::string &)> damage;
        TAuthenticode::Result expected;
    } cases[] = {
        {"header offset past the end", put32(0x3C, 0xFFFFFFF0u), TAuthenticode::SIGN_MALFORMED},
        {"header offset at the last bytes", put32(0x3C, (uint32_t)signedProgram.size() - 6), TAuthenticode::SIGN_MALFORMED},
        {"no PE signature", put16(pe, 0x4550 + 1), TAuthenticode::SIGN_MALFORMED},
        {"unknown optional header", put16(optional, 0x30B), TAuthenticode::SIGN_MALFORMED},
        {"optional header larger than the file", put16(pe + 4 + 16, 0xFFFF), TAuthenticode::SIGN_MALFORMED},
        {"four directories only", put32(count, 4), TAuthenticode::SIGN_MALFORMED},
        {"table offset that overflows 32 bits with its size", put32(entry, 0xFFFFFFF8u), TAuthenticode::SIGN_MALFORMED},
        {"table size past the end", put32(entry + 4, tableSize + 8), TAuthenticode::SIGN_MALFORMED},
        {"table inside the headers", put32(entry, 0x40), TAuthenticode::SIGN_MALFORMED},
        {"table not aligned", put32(entry, table + 4), TAuthenticode::SIGN_MALFORMED},
        {"table offset without size", put32(entry + 4, 0), TAuthenticode::SIGN_MALFORMED},
        {"table shorter than the file's rest", put32(entry + 4, tableSize - 8), TAuthenticode::SIGN_MALFORMED},
        {"entry length under its header", put32(table, 7), TAuthenticode::SIGN_MALFORMED},
        {"entry length past the table", put32(table, tableSize + 8), TAuthenticode::SIGN_MALFORMED},
        {"entry length leaving room for another entry", put32(table, tableSize - 16), TAuthenticode::SIGN_MALFORMED},
        {"a second entry after the signature",
         [&](std::string &bytes) {
             // WIN_CERTIFICATE {16, 2.0, PKCS_SIGNED_DATA} and 8 bytes, counted in the table.
             bytes += std::string("\x10\0\0\0\0\x02\x02\0", 8) + std::string(8, 'x');
             // The 16-byte entry (8-byte header plus 8 bytes) is counted in the directory size, so
             // the table still ends the file and only the second entry is at fault.
             PutU32(&bytes, entry + 4, tableSize + 16);
         },
         TAuthenticode::SIGN_MALFORMED},
        {"entry of revision 1.0", put16(table + 4, 0x0100), TAuthenticode::SIGN_MALFORMED},
        {"entry holding an X.509 certificate", put16(table + 6, 0x0001), TAuthenticode::SIGN_MALFORMED},
        {"signature not DER", put32(table + 8, 0xFFFFFFFFu), TAuthenticode::SIGN_MALFORMED},
        {"directory entry cleared: the signature is mere trailing data",
         [&](std::string &bytes) {
             // With the directory zeroed the verdict is `SIGN_UNSIGNED`, not `SIGN_MALFORMED`:
             // bytes after the image are not searched for a signature.
             PutU32(&bytes, entry, 0);
             PutU32(&bytes, entry + 4, 0);
         },
         TAuthenticode::SIGN_UNSIGNED},
        {"cut inside the headers", cut(optional + 40), TAuthenticode::SIGN_MALFORMED},
        {"cut after the DOS header", cut(64), TAuthenticode::SIGN_MALFORMED},
        {"only a few bytes", cut(10), TAuthenticode::SIGN_MALFORMED},
        {"empty", cut(0), TAuthenticode::SIGN_MALFORMED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case damages its own copy of the untouched program, written over the same file
        // name.
        std::string bytes = signedProgram;
        c.damage(bytes);
        const std::string file = dir.File("programa.exe");
        ASSERT_TRUE(WriteBytes(file, bytes));
        std::string detail;
        EXPECT_EQ(TAuthenticode::ResultName(c.expected), std::string(TAuthenticode::ResultName(VerifyFile(file, pin, &detail))))
            << detail;
    }
}

TEST_F(TAuthenticodeTest, ReadsThroughTheCallersHandleAndLogsWhyAFileIsRefused)
{
    const std::string pin = Thumbprint("publicador_sha1");
    std::string detail;
    // Both an invalid and a null handle give `SIGN_MALFORMED`, and a null detail pointer is
    // accepted.
    EXPECT_EQ(TAuthenticode::SIGN_MALFORMED, TAuthenticode::Verify(INVALID_HANDLE_VALUE, pin.c_str(), &detail));
    EXPECT_EQ(TAuthenticode::SIGN_MALFORMED, TAuthenticode::Verify(nullptr, pin.c_str(), nullptr));

    // The check reads at offsets: where the caller's file pointer stands does not matter.
    HANDLE file = CreateFileA(Fixture("assinado-publicador.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // The pointer is moved to offset 12345 first, so a `Verify` that read from the current
    // position would fail.
    ASSERT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(file, 12345, nullptr, FILE_BEGIN));
    EXPECT_EQ(TAuthenticode::SIGN_VALID, TAuthenticode::Verify(file, pin.c_str(), &detail)) << detail;
    // A second call on the same handle must succeed too, so `Verify` leaves nothing on the handle
    // that hinders the next check.
    EXPECT_EQ(TAuthenticode::SIGN_VALID, TAuthenticode::Verify(file, pin.c_str(), &detail)) << "twice on one handle";
    EXPECT_NE(std::string::npos, detail.find("Orbel Teste Publicador")) << detail;
    CloseHandle(file);

    // `LogCapture` collects the log text at the error and info levels while it is alive; the
    // checks below read it with `Text()`.
    LogCapture log(DEBUG_ERRO_0 | DEBUG_INFO_0);
    EXPECT_EQ(TAuthenticode::SIGN_BAD_IMAGE_DIGEST, VerifyFile(Fixture("secao-alterada.exe"), pin));
    EXPECT_EQ(TAuthenticode::SIGN_NOT_PUBLISHER, VerifyFile(Fixture("assinado-estranho.exe"), pin));
    const std::string text = log.Text();
    // The digest failure is logged with its reason, and the publisher failure with the name of the
    // signer found.
    EXPECT_NE(std::string::npos, text.find("BAD_IMAGE_DIGEST: resumo da imagem SHA256 difere do assinado")) << text;
    EXPECT_NE(std::string::npos, text.find("NOT_PUBLISHER")) << text;
    EXPECT_NE(std::string::npos, text.find("Assinante Estranho")) << text;
}

} // namespace

#include <windows.h>

#include <cstdio>
#include <string>

#include "NRKeyUpdate/forms/TFileCheckSum.h"
#include "TestSupport.h"

using namespace testsupport;
using atualizador::TFileCheckSum;

namespace {

std::string FromHex(const char *hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out += (char)std::stoi(std::string(hex + i, 2), nullptr, 16);
    return out;
}

// The check of the file at name, made through a handle opened as the updater opens it.
TFileCheckSum::Result Verify(const std::string &name, const std::string &digest, size_t chunk = 0)
{
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    const TFileCheckSum::Result result =
        TFileCheckSum::Verify_MD5(file, (const unsigned char *)digest.data(), digest.size(), chunk);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return result;
}

class TFileCheckSumTest : public OrbelTest {
protected:
    TempDir dir;
};

// Digests known from the MD5 test suite, so the pieces must be joined exactly right: a piece
// lost, repeated or cut short at a boundary gives another digest.
TEST_F(TFileCheckSumTest, DigestOfAFileReadInPiecesIsTheDigestOfItsBytes)
{
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    const std::string million(1000000, 'a');
    struct Case {
        const char *what;
        const std::string &content;
        size_t chunk;
        const char *md5;
    } cases[] = {
        {"smaller than one piece", fox, 0, "9e107d9d372bb6826bd81d3542a419d6"},
        {"pieces that do not divide it", fox, 5, "9e107d9d372bb6826bd81d3542a419d6"},
        {"one byte per piece", fox, 1, "9e107d9d372bb6826bd81d3542a419d6"},
        {"many default pieces, the last one short", million, 0, "7707d6ae4e027c70eea2a935c2296f21"},
        {"pieces that divide it exactly", million, 1000, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.File("instalador.exe");
        ASSERT_TRUE(WriteBytes(file, c.content));
        const std::string digest = FromHex(c.md5);
        EXPECT_EQ(TFileCheckSum::CHECK_EQUAL, Verify(file, digest, c.chunk));
    }
}

TEST_F(TFileCheckSumTest, AnotherDigestOrAnUnreadableFileFails)
{
    const std::string million(1000000, 'a');
    const std::string file = dir.File("instalador.exe");
    ASSERT_TRUE(WriteBytes(file, million));
    std::string digest = FromHex("7707d6ae4e027c70eea2a935c2296f21");
    std::string lastBitFlipped = digest;
    lastBitFlipped[15] ^= 1;
    EXPECT_EQ(TFileCheckSum::CHECK_DIFFERENT, Verify(file, lastBitFlipped));
    // A shorter expected digest is not compared over fewer bytes.
    EXPECT_EQ(TFileCheckSum::CHECK_DIFFERENT, Verify(file, digest.substr(0, 15)));
    // One byte more in the file (a download that went on past the installer).
    ASSERT_TRUE(WriteBytes(file, million + "a"));
    EXPECT_EQ(TFileCheckSum::CHECK_DIFFERENT, Verify(file, digest));

    // An empty file and a missing one cannot be checked at all.
    const std::string empty = FromHex("d41d8cd98f00b204e9800998ecf8427e");
    ASSERT_TRUE(WriteBytes(file, ""));
    EXPECT_EQ(TFileCheckSum::CHECK_UNREADABLE, Verify(file, empty));
    EXPECT_EQ(TFileCheckSum::CHECK_UNREADABLE, Verify(dir.File("nenhum.exe"), digest));
}

} // namespace

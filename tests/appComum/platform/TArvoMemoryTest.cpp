#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TArvoMemory.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

std::string Content(const TArvoMemory &m)
{
    return m.FileData ? std::string(reinterpret_cast<const char *>(m.FileData), m.LenFileData) : std::string();
}

// The content and the zero byte that always follows it.
void ExpectContent(const TArvoMemory &m, const std::string &expected)
{
    EXPECT_EQ(expected, Content(m));
    ASSERT_NE(nullptr, m.FileData);
    EXPECT_EQ(0, m.FileData[m.LenFileData]);
}

class TArvoMemoryTest : public OrbelTest {};

TEST_F(TArvoMemoryTest, AppendOperations)
{
    struct Case {
        const char *what;
        std::function<int(TArvoMemory &)> op;
        int result;
        std::string content; // after "ab"
    } cases[] = {
        {"Add 0 bytes", [](TArvoMemory &m) { return m.Add("xyz", 0); }, 1, "ab"},
        {"Add", [](TArvoMemory &m) { return m.Add("xyz", 3); }, 1, "abxyz"},
        {"AddInvert", [](TArvoMemory &m) { return m.AddInvert("\x01\x02\x03", 3); }, 1, "ab\x03\x02\x01"},
        {"AddZeros", [](TArvoMemory &m) { return m.AddZeros(2); }, 1, std::string("ab\0\0", 4)},
        {"AddString", [](TArvoMemory &m) { return m.AddString("cd"); }, 1, "abcd"},
        {"AddString null", [](TArvoMemory &m) { return m.AddString(nullptr); }, 0, "ab"},
        {"AddByte", [](TArvoMemory &m) { return m.AddByte(0xE3); }, 1, "ab\xE3"},
        {"AddWide", [](TArvoMemory &m) { return m.AddWide(L"c", 1); }, 1, std::string("abc\0", 4)},
        {"AddStringToWide", [](TArvoMemory &m) { return m.AddStringToWide("ab", -1); }, 1,
         std::string("aba\0b\0\0\0", 8)},
        {"AddStringToWide Latin-1", [](TArvoMemory &m) { return m.AddStringToWide("\xE7xx", 1); }, 1,
         std::string("ab\xE7\0\0\0", 6)},
        {"AddStringToWide empty", [](TArvoMemory &m) { return m.AddStringToWide("", -1); }, 0, "ab"},
        {"AddStringToWide null", [](TArvoMemory &m) { return m.AddStringToWide(nullptr, 3); }, 0, "ab"},
        {"AddFormat", [](TArvoMemory &m) { return m.AddFormat("%d-%s", 7, "x"); }, 1, "ab7-x"},
        {"AddFormat nothing", [](TArvoMemory &m) { return m.AddFormat("%s", ""); }, 1, "ab"},
        {"AddFormat null", [](TArvoMemory &m) { return m.AddFormat(nullptr); }, 0, "ab"},
        {"XOR mask wraps", [](TArvoMemory &m) { return m.AddWithXOR(0, "\x01\x02", 2, "\x10\x10\x10", 3, 0); }, 1,
         "ab\x11\x12\x11"},
        {"XOR mask, len 0", [](TArvoMemory &m) { return m.AddWithXOR(0, "\x01", 1, "\x10", 0, 0); }, 0, "ab"},
        {"insert at position", [](TArvoMemory &m) { return m.AddWithXOR(1, nullptr, 0, "XY", 2, 0); }, 1, "aXYb"},
        {"insert inverted", [](TArvoMemory &m) { return m.AddWithXOR(1, nullptr, 0, "XY", 2, 1); }, 1, "aYXb"},
        {"null source appends zeros", [](TArvoMemory &m) { return m.AddWithXOR(1, nullptr, 0, nullptr, 1, 0); }, 1,
         std::string("ab\0", 3)},
        {"position past the end appends", [](TArvoMemory &m) { return m.AddWithXOR(9, nullptr, 0, "Z", 1, 0); }, 1,
         "abZ"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TArvoMemory m;
        ASSERT_EQ(1, m.AddString("ab"));
        EXPECT_EQ(c.result, c.op(m));
        ExpectContent(m, c.content);
    }
}

TEST_F(TArvoMemoryTest, AddOfNothingToAnEmptyBufferStillHoldsATerminator)
{
    TArvoMemory m;
    EXPECT_EQ(nullptr, m.FileData);
    EXPECT_EQ(1, m.Add("x", 0));
    ExpectContent(m, "");
    EXPECT_EQ(1, m.LoadFromMemory("", 0));
    ExpectContent(m, "");
    EXPECT_EQ(1, m.LoadFromMemory("\0z", 2));
    ExpectContent(m, std::string("\0z", 2));
    EXPECT_EQ(1, m.Clear());
    EXPECT_EQ(nullptr, m.FileData);
    EXPECT_EQ(0u, m.LenFileData);
}

TEST_F(TArvoMemoryTest, Insert)
{
    struct Case {
        const char *what;
        std::string start;
        unsigned int pos;
        const char *add;
        unsigned int len;
        int result;
        std::string content;
    } cases[] = {
        {"front", "cd", 0, "ab", 2, 1, "abcd"},
        {"middle", "ad", 1, "bc", 2, 1, "abcd"},
        {"at the length appends", "ab", 2, "cd", 2, 1, "abcd"},
        {"past the end appends", "ab", 7, "cd", 2, 1, "abcd"},
        {"into an empty buffer", "", 3, "ab", 2, 1, "ab"},
        {"null source inside", "ab", 1, nullptr, 2, 0, "ab"},
        {"nothing inside", "ab", 1, "x", 0, 0, "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TArvoMemory m;
        m.Add(c.start.data(), (unsigned int)c.start.size());
        EXPECT_EQ(c.result, m.Insert(c.pos, c.add, c.len));
        ExpectContent(m, c.content);
    }
}

TEST_F(TArvoMemoryTest, InvalidInsertIsLogged)
{
    LogCapture log(271, 0);
    TArvoMemory m;
    m.AddString("abc");
    EXPECT_EQ(0, m.Insert(1, nullptr, 4));
    EXPECT_EQ(std::vector<std::string>{"Parametros invalidos, PosInicial=[1] LenFileData=[3] BuffAdd=[0000000000000000] "
                                       "LenBuffAdd=[4]"},
              log.Lines());
}

TEST_F(TArvoMemoryTest, DeleteBytesAndDeleteString)
{
    TArvoMemory m;
    m.AddString("0123456789");
    EXPECT_EQ(0, m.DeleteBytes(8, 3)) << "past the end";
    ExpectContent(m, "0123456789");
    EXPECT_EQ(1, m.DeleteBytes(2, 3));
    ExpectContent(m, "0156789");
    EXPECT_EQ(1, m.DeleteBytes(5, 2)) << "up to the end";
    ExpectContent(m, "01567");
    EXPECT_EQ(1, m.DeleteBytes(0, m.LenFileData));
    ExpectContent(m, "");

    struct Case {
        std::string start;
        const char *pattern;
        int result;
        std::string content;
    } cases[] = {
        {"aabb", "ab", 1, ""}, // removing the inner pair joins a new one
        {"xabyab", "ab", 1, "xy"},
        {"abc", "zz", 1, "abc"},
        {"abc", "", 0, "abc"},
        {"abc", nullptr, 0, "abc"},
        {std::string("ab\0ab", 5), "ab", 1, std::string("\0ab", 3)}, // the search stops at a zero byte
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        TArvoMemory d;
        d.Add(c.start.data(), (unsigned int)c.start.size());
        EXPECT_EQ(c.result, d.DeleteString(c.pattern));
        ExpectContent(d, c.content);
    }
}

TEST_F(TArvoMemoryTest, HashCalcMD5)
{
    LogCapture log(271, 0);
    TArvoMemory m;
    EXPECT_EQ(0, m.hashCalcMD5());
    EXPECT_EQ(std::vector<std::string>{"N\xE3o existe nenhum dados no TArvoMemory para calcular o MD5"}, log.Lines());
    unsigned char zero[16] = {};
    EXPECT_EQ(0, memcmp(zero, m.HashMD5, 16));

    m.AddString("abc");
    ASSERT_EQ(1, m.hashCalcMD5());
    const unsigned char expected[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                        0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(0, memcmp(expected, m.HashMD5, 16));
    m.Clear();
    EXPECT_EQ(0, memcmp(zero, m.HashMD5, 16));
}

TEST_F(TArvoMemoryTest, SaveToFileAppends)
{
    TempDir dir;
    std::string file = dir.File("saida.bin");
    TArvoMemory m;
    m.Add("a\0b", 3);
    EXPECT_EQ(1, m.SaveToFile(file.c_str()));
    EXPECT_EQ(1, m.SaveToFile(file.c_str()));
    EXPECT_EQ(std::string("a\0ba\0b", 6), ReadFile(file));
    TArvoMemory empty;
    EXPECT_EQ(0, empty.SaveToFile(file.c_str())) << "writing nothing is a failure";
}

TEST_F(TArvoMemoryTest, LockedAppendsFromManyThreadsLoseNothing)
{
    TArvoMemory m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&m, t] {
            for (int i = 0; i < 500; i++)
                m.AddByte((unsigned char)('a' + t));
        });
    for (std::thread &t : threads)
        t.join();
    ASSERT_EQ(2000u, m.LenFileData);
    int counts[4] = {};
    for (unsigned int i = 0; i < m.LenFileData; i++)
        counts[m.FileData[i] - 'a']++;
    for (int c : counts)
        EXPECT_EQ(500, c);
    EXPECT_EQ(0, m.FileData[m.LenFileData]);
}

} // namespace

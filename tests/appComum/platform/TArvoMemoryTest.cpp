/*
 * Tests TArvoMemory, a growable byte buffer whose FileData always holds a zero byte at index
 * LenFileData. Table-driven cases start from a small content, apply one append, insert or delete
 * operation, and check both the return value (1 done, 0 refused) and the exact resulting bytes.
 * Further cases cover lengths near 2^32, sources that point into the buffer while it grows or
 * shifts, the time DeleteString takes on megabytes of text, the MD5 of the content, appending to a
 * file, and AddByte called from several threads at once.
 */
#include <windows.h>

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
    // Reads exactly LenFileData bytes, so embedded zeros count; a buffer with no block reads as
    // empty.
    return m.FileData ? std::string(reinterpret_cast<const char *>(m.FileData), m.LenFileData) : std::string();
}

// The content and the zero byte that always follows it.
void ExpectContent(const TArvoMemory &m, const std::string &expected)
{
    EXPECT_EQ(expected, Content(m));
    // The assertion comes after the content check, so a failure still reports the mismatch before
    // the null check stops the test. The terminator must be present even for empty content.
    ASSERT_NE(nullptr, m.FileData);
    EXPECT_EQ(0, m.FileData[m.LenFileData]);
}

class TArvoMemoryTest : public OrbelTest {};

// Every case starts from "ab". AddInvert reverses the source. AddWide and AddStringToWide append
// two bytes per character, with a zero high byte; AddStringToWide also appends a wide terminator,
// and with -1 it takes the text up to its terminator. An empty, null or failing source returns 0
// and adds nothing.
TEST_F(TArvoMemoryTest, AppendOperations)
{
    struct Case {
        const char *what;
        std::function<int(TArvoMemory &)> op;
        int result;
        // AddWithXOR(pos, key, keyLen, src, len, invert) repeats the key over the source:
        // "\x01\x02" against three 0x10 bytes gives 0x11 0x12 0x11. A nonzero position inside the
        // content inserts there, reversed when invert is 1. A position past the end appends. A
        // null source appends zero bytes at the end even when a position is given.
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

// Adding 0 bytes to a buffer with no block still allocates one, so FileData[0] is a terminator.
// Clear goes back to a null FileData and a length of 0.
TEST_F(TArvoMemoryTest, AddOfNothingToAnEmptyBufferStillHoldsATerminator)
{
    TArvoMemory m;
    EXPECT_EQ(nullptr, m.FileData);
    EXPECT_EQ(1, m.Add("x", 0));
    ExpectContent(m, "");
    EXPECT_EQ(1, m.LoadFromMemory("", 0));
    ExpectContent(m, "");
    // The leading zero byte does not shorten the load: both bytes are kept.
    EXPECT_EQ(1, m.LoadFromMemory("\0z", 2));
    ExpectContent(m, std::string("\0z", 2));
    EXPECT_EQ(1, m.Clear());
    EXPECT_EQ(nullptr, m.FileData);
    EXPECT_EQ(0u, m.LenFileData);
}

// Positions at or past the length append, even into an empty buffer at position 3. Inside the
// content, a null source or a length of 0 is refused with 0 and the content is left unchanged.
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
    // The capture collects error lines so the refusal message for a null source can be compared
    // exactly.
    LogCapture log(271, 0);
    TArvoMemory m;
    m.AddString("abc");
    EXPECT_EQ(0, m.Insert(1, nullptr, 4));
    // A null pointer prints as zeros as wide as a pointer: 8 digits in the 32-bit build, 16 in the 64-bit one.
    EXPECT_EQ(std::vector<std::string>{"Parametros invalidos, PosInicial=[1] LenFileData=[3] BuffAdd=[" +
                                       std::string(2 * sizeof(void *), '0') + "] LenBuffAdd=[4]"},
              log.Lines());
}

// DeleteBytes(pos, len) needs pos + len to stay within the content: 8 + 3 = 11 exceeds 10 and is
// refused, while on "0156789" 5 + 2 = 7 equals the length and removes "89".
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

    // An empty or null pattern returns 0. A pattern that is not found returns 1 with the content
    // unchanged. Removal repeats until no occurrence is left, so "aabb" loses its inner "ab",
    // which leaves "ab", and that goes too. Only the bytes before the first zero byte are
    // searched.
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
        {std::string("xab\0abab", 8), "ab", 1, std::string("x\0abab", 6)},
        {"aaaaa", "aa", 1, "a"},      // overlapping occurrences
        {"abab", "ab", 1, ""},        // adjacent ones
        {"abcabc", "ab", 1, "cc"},
        {"aaabbb", "ab", 1, ""},      // each removal joins the next one
        {"ababa", "aba", 1, "ba"},    // the first occurrence goes first
        {"xaabbaabby", "ab", 1, "xy"},
        {"abx", "ab", 1, "x"},        // at the start
        {"xab", "ab", 1, "x"},        // at the end
        {"ab", "ab", 1, ""},          // the whole content
        {"a", "ab", 1, "a"},          // the pattern longer than the content
        {"a\r\nb\r\n", "\r\n", 1, "ab"},
        {"\r\r\n\n", "\r\n", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        TArvoMemory d;
        d.Add(c.start.data(), (unsigned int)c.start.size());
        EXPECT_EQ(c.result, d.DeleteString(c.pattern));
        ExpectContent(d, c.content);
    }
}

TEST_F(TArvoMemoryTest, DeleteStringIsOnePassOverLargeText)
{
    // A PEM text of 4 MiB, its line breaks removed as the certificate load does; one search
    // from the start per occurrence would take hours here.
    const std::string line = std::string(64, 'M') + "\r\n";
    std::string text;
    // text is built of whole 66-byte lines, so text.size() / line.size() is the exact line count,
    // and expected holds 64 M characters for each line.
    while (text.size() < 4u * 1024 * 1024)
        text += line;
    std::string expected;
    for (size_t i = 0; i < text.size() / line.size(); i++)
        expected += line.substr(0, 64);
    TArvoMemory m;
    ASSERT_EQ(1, m.Add(text.data(), (unsigned int)text.size()));
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(1, m.DeleteString("\r"));
    EXPECT_EQ(1, m.DeleteString("\n"));
    // 20000 ms is far above what one pass over 4 MiB needs, so the bound only fails when the work
    // grows with every occurrence.
    EXPECT_LT(GetTickCount64() - start, 20000u) << "far longer than one pass";
    ExpectContent(m, expected);

    std::string breaks;
    // 2 Mi pairs make 4 MiB of nothing but separators, where each removal joins no new pair and
    // all of them must go.
    for (int i = 0; i < 2 * 1024 * 1024; i++)
        breaks += "\r\n";
    // LoadFromMemory replaces the current content instead of appending to it.
    ASSERT_EQ(1, m.LoadFromMemory(breaks.data(), (unsigned int)breaks.size()));
    start = GetTickCount64();
    EXPECT_EQ(1, m.DeleteString("\r\n"));
    EXPECT_LT(GetTickCount64() - start, 20000u) << "far longer than one pass";
    ExpectContent(m, "");
}

// A buffer whose length claims almost 4 GiB over a real block of a few bytes: an operation
// that gets past the size checks touches memory far behind the block (or reallocates it to
// a wrapped size), so only a refusal before any change passes.
class ClaimedLength {
public:
    explicit ClaimedLength(unsigned int claimed)
    {
        // The real block holds "abc" and its terminator; only LenFileData is then overwritten with
        // the claimed value.
        m.AddString("abc");
        block = m.FileData;
        m.LenFileData = claimed;
    }
    // Restores the length that matches the block, so TArvoMemory's own destructor sees a
    // consistent size.
    ~ClaimedLength() { m.LenFileData = m.FileData ? 3 : 0; }
    TArvoMemory m;
    unsigned char *block;
};

// Each operation must return 0 and leave both FileData and the claimed length unchanged. For
// example, 0xFFFFFFF0 + 15 is 0xFFFFFFFF, and one more byte for the terminator makes 2^32, which
// is 0 in 32 bits; adding 32 instead wraps to 0x10. ReallocFileData is tried with a plain length
// of 3 and a requested size of 0xFFFFFFFF.
TEST_F(TArvoMemoryTest, TotalsPastThirtyTwoBitsAreRefused)
{
    static const char text[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    TArvoMemory other;
    // other holds 32 bytes, so AddMemory asks for the same total as the Add that wraps.
    other.Add(text, 32);
    struct Case {
        const char *what;
        unsigned int claimed;
        std::function<int(TArvoMemory &)> op;
    } cases[] = {
        // A content of 0xFFFFFFFF bytes would need a block of 2^32 bytes: realloc(p, 0) on i686.
        {"Add to a total of exactly 0xFFFFFFFF", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.Add(text, 15); }},
        {"AddByte to 0xFFFFFFFF", 0xFFFFFFFEu, [](TArvoMemory &m) { return m.AddByte('x'); }},
        {"Add that wraps", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.Add(text, 32); }},
        {"AddInvert", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.AddInvert(text, 32); }},
        {"AddZeros", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.AddZeros(32); }},
        {"AddString", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.AddString(text); }},
        {"AddFormat", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.AddFormat("%s", text); }},
        {"AddMemory", 0xFFFFFFF0u, [&other](TArvoMemory &m) { return m.AddMemory(&other); }},
        {"AddWithXOR with a mask", 0xFFFFFFF0u,
         [](TArvoMemory &m) { return m.AddWithXOR(0, "\x01", 1, text, 32, 0); }},
        {"AddWithXOR at a position", 0xFFFFFFF0u,
         [](TArvoMemory &m) { return m.AddWithXOR(1, nullptr, 0, text, 32, 0); }},
        {"AddWide", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.AddWide(L"abcdefgh", 8); }},
        {"AddStringToWide", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.AddStringToWide("abcdefgh", -1); }},
        {"Insert to a total of exactly 0xFFFFFFFF", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.Insert(1, text, 15); }},
        {"Insert that wraps", 0xFFFFFFF0u, [](TArvoMemory &m) { return m.Insert(1, text, 32); }},
        {"ReallocFileData to 0xFFFFFFFF", 3u, [](TArvoMemory &m) { return m.ReallocFileData(0xFFFFFFFFu, text, 1, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClaimedLength huge(c.claimed);
        EXPECT_EQ(0, c.op(huge.m));
        EXPECT_EQ(huge.block, huge.m.FileData) << "the block stays";
        EXPECT_EQ(c.claimed, huge.m.LenFileData);
    }
}

// AddWide of 0x80000002 units needs 0x100000004 bytes, which is 4 in 32 bits. AddStringToWide of
// 0x7FFFFFFF characters needs 0xFFFFFFFE bytes plus a 2-byte terminator, exactly 2^32. Each
// operation must return 0 and leave "xyz" with its terminator.
TEST_F(TArvoMemoryTest, CountsWhoseByteSizeWrapsAreRefused)
{
    // Each of these asks for 2^32 bytes or more, which 32-bit arithmetic turns into a few.
    struct Case {
        const char *what;
        std::function<int(TArvoMemory &)> op;
    } cases[] = {
        {"AddWide of 2^31 + 2 units", [](TArvoMemory &m) { return m.AddWide(L"abcd", 0x80000002u); }},
        {"AddStringToWide of INT_MAX bytes", [](TArvoMemory &m) { return m.AddStringToWide("abcd", 0x7FFFFFFF); }},
        {"Insert of 0xFFFFFFFF bytes", [](TArvoMemory &m) { return m.Insert(1, "abcd", 0xFFFFFFFFu); }},
        {"AddWithXOR of 0xFFFFFFFF bytes", [](TArvoMemory &m) { return m.AddWithXOR(1, nullptr, 0, "ab", 0xFFFFFFFFu, 0); }},
        {"LoadFromMemory of 0xFFFFFFFF bytes", [](TArvoMemory &m) { return m.LoadFromMemory("abcd", 0xFFFFFFFFu); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TArvoMemory m;
        m.AddString("xyz");
        EXPECT_EQ(0, c.op(m));
        ExpectContent(m, "xyz");
    }
}

// Content of n bytes, none of them zero, that does not repeat within a short distance.
std::string Pattern(size_t n)
{
    std::string text(n, '\0');
    for (size_t i = 0; i < n; i++)
        text[i] = (char)(1 + (i * 7 + i / 253) % 255);
    return text;
}

TEST_F(TArvoMemoryTest, SourceInsideTheBufferIsReadBeforeItMoves)
{
    // Large enough that the heap gives the block pages of its own: growing it moves it and
    // releases the old pages, so reading a source left behind there faults instead of
    // quietly finding the old bytes.
    const size_t BIG = 3u * 1024 * 1024;
    const std::string content = Pattern(BIG);
    struct Case {
        const char *what;
        size_t offset; // of the source in the content
        size_t len;
        std::function<int(TArvoMemory &, const unsigned char *, unsigned int)> op;
    } cases[] = {
        {"Add", 100, BIG - 200, [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.Add(s, n); }},
        {"AddInvert", 0, BIG, [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.AddInvert(s, n); }},
        {"AddString", BIG / 2, 0,
         [](TArvoMemory &m, const unsigned char *s, unsigned int) { return m.AddString((const char *)s); }},
        {"AddStringToWide", 5, BIG / 2,
         [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.AddStringToWide((const char *)s, (int)n); }},
        {"AddWithXOR, source and mask inside", 1, BIG - 1,
         [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.AddWithXOR(0, s + 3, 4096, s, n, 0); }},
        {"AddWithXOR at a position before the source", 7, BIG / 2,
         [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.AddWithXOR(3, nullptr, 0, s, n, 0); }},
        {"AddWithXOR at a position inside the source, inverted", 0, BIG,
         [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.AddWithXOR(BIG / 2, nullptr, 0, s, n, 1); }},
        {"Insert before the source", 1000, BIG / 3,
         [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.Insert(10, s, n); }},
        {"Insert inside the source", 0, BIG,
         [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.Insert(BIG / 2, s, n); }},
        {"LoadFromMemory", 11, BIG / 2,
         [](TArvoMemory &m, const unsigned char *s, unsigned int n) { return m.LoadFromMemory(s, n); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same operation with the source copied out first gives the expected content.
        std::string copy = content.substr(c.offset); // with the zero byte behind it
        TArvoMemory expected;
        // expected is built from a separate copy of the source, which does not move while expected
        // grows, so its result is the reference.
        ASSERT_EQ(1, expected.Add(content.data(), (unsigned int)BIG));
        ASSERT_EQ(1, c.op(expected, (const unsigned char *)copy.c_str(), (unsigned int)c.len));

        TArvoMemory m;
        ASSERT_EQ(1, m.Add(content.data(), (unsigned int)BIG));
        // Here the source points into m's own block at the case's offset. The result must equal
        // the reference even though growing may move that block.
        EXPECT_EQ(1, c.op(m, m.FileData + c.offset, (unsigned int)c.len));
        ASSERT_EQ(expected.LenFileData, m.LenFileData);
        EXPECT_TRUE(Content(m) == Content(expected)) << "the content differs";
        EXPECT_EQ(0, m.FileData[m.LenFileData]);
    }

    TArvoMemory m;
    ASSERT_EQ(1, m.Add(content.data(), (unsigned int)BIG));
    // AddMemory of itself must double the content, reading all of the original bytes even though
    // the block grows underneath them.
    EXPECT_EQ(1, m.AddMemory(&m));
    EXPECT_TRUE(Content(m) == content + content) << "AddMemory of itself";
    EXPECT_EQ(0, m.FileData[m.LenFileData]);
}

TEST_F(TArvoMemoryTest, SmallSourceInsideTheBuffer)
{
    // Whether or not the block moves, an insertion shifts the bytes behind it before they
    // are copied.
    struct Case {
        // Traced on "ABCDEF": Insert(1, FileData + 3, 2) copies "DE" and gives "A" + "DE" +
        // "BCDEF". Insert(2, FileData + 1, 3) copies "BCD" and gives "AB" + "BCD" + "CDEF". Add of
        // 7 bytes includes the old terminator, so the content becomes 13 bytes.
        const char *what;
        std::function<int(TArvoMemory &)> op;
        std::string content; // after "ABCDEF"
    } cases[] = {
        {"Insert from behind the position", [](TArvoMemory &m) { return m.Insert(1, m.FileData + 3, 2); }, "ADEBCDEF"},
        {"Insert across the position", [](TArvoMemory &m) { return m.Insert(2, m.FileData + 1, 3); }, "ABBCDCDEF"},
        {"AddWithXOR from behind the position", [](TArvoMemory &m) { return m.AddWithXOR(1, nullptr, 0, m.FileData + 4, 2, 0); },
         "AEFBCDEF"},
        {"Add of the content and its terminator", [](TArvoMemory &m) { return m.Add(m.FileData, 7); },
         std::string("ABCDEFABCDEF\0", 13)},
        {"AddMemory of itself", [](TArvoMemory &m) { return m.AddMemory(&m); }, "ABCDEFABCDEF"},
        {"LoadFromMemory of a part", [](TArvoMemory &m) { return m.LoadFromMemory(m.FileData + 2, 3); }, "CDE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TArvoMemory m;
        ASSERT_EQ(1, m.AddString("ABCDEF"));
        EXPECT_EQ(1, c.op(m));
        ExpectContent(m, c.content);
    }
}

TEST_F(TArvoMemoryTest, HashCalcMD5)
{
    // On an empty buffer hashCalcMD5 returns 0, logs exactly one line and leaves HashMD5 all zero.
    // After a successful hash, Clear sets HashMD5 back to zeros.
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

// SaveToFile appends rather than truncating: two saves of 3 bytes give 6, with the embedded zero
// kept each time. Saving an empty buffer returns 0.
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

// Four threads each add 500 copies of their own letter. All 2000 bytes must arrive, 500 of each
// letter, with the terminator still in place; the order across threads is not checked.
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

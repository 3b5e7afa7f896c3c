/*
 * Checks the Windows helper routines behind PlatRotinas.h: text and byte conversions, per-thread
 * rings of temporary strings, number parsing, CRC-32, random fills of a TArvoMemory, file and
 * directory helpers, system texts, the module lock and the interactive-session rule. Each test
 * feeds table-driven cases to one routine and compares the results with gtest expectations.
 * LogCapture from TestSupport catches what a routine logs on bad input, and TempDir holds the
 * files it touches. Tests that start threads only count failures or store results there, and check
 * them after join.
 */
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "PlatRotinas.h"
#include "ProcessCounters.h"
#include "TArvoMemory.h"
#include "TPlatLock.h"
#include "TPlatMutex.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Empty fixture, so every TEST_F below runs with the OrbelTest base's setup and teardown.
class PlatRotinasTest : public OrbelTest {};

TEST_F(PlatRotinasTest, HexadecimalTextAndBytes)
{
    // The third case holds a zero byte, so it is built with an explicit length of 2; a plain
    // literal would stop at the zero and give an empty string.
    struct {
        std::string bytes;
        const char *text;
    } toText[] = {{"\x0A\xFF", "0AFF"}, {"", ""}, {std::string("\0\x7F", 2), "007F"}};
    for (const auto &c : toText) {
        // The text is released with free, and the empty case is compared with STREQ, so the result
        // is never null, even for no bytes.
        char *text = rot_BinToHex(c.bytes.data(), (unsigned int)c.bytes.size());
        EXPECT_STREQ(c.text, text);
        free(text);
    }

    // Lower- and upper-case digits decode alike, a non-hex digit still yields a byte ("0G" gives
    // 0x00), and an odd trailing digit is dropped ("ABC" gives the single byte 0xAB).
    struct {
        const char *text;
        std::string bytes;
    } toBytes[] = {{"0aFF", "\x0A\xFF"}, {"0G", std::string("\0", 1)}, {"ABC", "\xAB"}, {"", ""}};
    for (const auto &c : toBytes) {
        // len starts at 99 so each case proves rot_HexToBin overwrites it, with 0 for empty text.
        unsigned int len = 99;
        const unsigned char *bytes = rot_HexToBin(c.text, &len);
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char *>(bytes), len)) << c.text;
    }
    // 3000 hex digits would decode to 1500 bytes; only 1024 are reported, so output is capped and
    // longer text is cut.
    std::string longText(3000, 'F');
    unsigned int len = 0;
    rot_HexToBin(longText.c_str(), &len);
    EXPECT_EQ(1024u, len) << "at most the size of the shared block";
}

TEST_F(PlatRotinasTest, InvertBytes)
{
    unsigned char dest[3] = {};
    // The return value is the count written; the bytes land in reverse order.
    EXPECT_EQ(3, memcpy_InverterBytes(dest, "\x01\x02\x03", 3));
    EXPECT_EQ(0, memcmp(dest, "\x03\x02\x01", 3));
    // Source and destination are the same buffer: a plain forward copy would give 4 3 3 4, so the
    // result 4 3 2 1 shows an in-place reversal.
    unsigned char inPlace[4] = {1, 2, 3, 4};
    EXPECT_EQ(4, memcpy_InverterBytes(inPlace, inPlace, 4));
    EXPECT_EQ(0, memcmp(inPlace, "\x04\x03\x02\x01", 4));

    // Catches the log so the null-destination failure can be checked: exactly one line, starting
    // with the routine's message.
    LogCapture log(271, 0);
    EXPECT_EQ(0, memcpy_InverterBytes(nullptr, dest, 3));
    ASSERT_EQ(1u, log.Lines().size());
    EXPECT_EQ(0u, log.Lines()[0].find("Parametro invalido na Falha memcpy_InverterBytes, buffDest=["));
}

TEST_F(PlatRotinasTest, WideningAndComparison)
{
    wchar_t wide[8];
    // Length -1 reads up to the terminator, and each byte becomes a unit of its unsigned value, so
    // 0xE7 widens to U+00E7 and not a sign-extended unit.
    rot_Widen(wide, "a\xE7z", -1);
    EXPECT_EQ(std::wstring(L"a\x00E7z"), std::wstring(wide));
    // With length 2 only "ab" is converted, yet the wide text is still terminated, since
    // std::wstring(wide) reads no further.
    rot_Widen(wide, "abcdef", 2);
    EXPECT_EQ(std::wstring(L"ab"), std::wstring(wide));

    // 0 means equal and -1 means the narrow side sorts first: "MY" against "My" is -1 because 'Y'
    // (89) is below 'y' (121), and a narrow text that is a prefix of the wide one is -1 as well.
    struct {
        const char *narrow;
        const wchar_t *wide;
        int result;
    } cases[] = {
        {"MY", L"MY", 0}, {"MY", L"My", -1}, {"MY", L"MYX", -1}, {"", L"", 0},
        {"\xE7", L"\x00E7", -1}, // bytes compare as signed values
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, rot_CompareNarrowWide(c.narrow, c.wide)) << c.narrow;
}

TEST_F(PlatRotinasTest, TemporaryStringsComeFromARingOfFifty)
{
    char *first = rot_TempNarrow(L"primeiro");
    EXPECT_STREQ("primeiro", first);
    EXPECT_STREQ("\xE7", rot_TempNarrow(std::wstring(1, (wchar_t)0x01E7))) << "low byte of each unit";
    // The two calls so far plus 48 more fill the 50 slots the test name speaks of, so the next two
    // calls reuse slots and must still hold their own text.
    for (int i = 0; i < 48; i++)
        rot_TempNarrow(L"x");
    char *fiftyFirst = rot_TempNarrow(L"outro");
    char *fiftySecond = rot_TempNarrow(L"mais");
    EXPECT_STREQ("outro", fiftyFirst);
    EXPECT_STREQ("mais", fiftySecond);
    EXPECT_EQ(nullptr, rot_AnsiUpperCase(nullptr));
    // Upper-casing maps the accented bytes 0xE7 to 0xC7 and 0xE3 to 0xC3, besides ASCII letters,
    // and leaves the digit, blank and '_' as they are.
    EXPECT_STREQ("A\xC7\xC3O STATUS_1", rot_AnsiUpperCase("a\xE7\xE3o status_1"));
}

TEST_F(PlatRotinasTest, EveryThreadHasTemporaryStringsOfItsOwn)
{
    // A thread's temporary string stays as it was until that thread has made 50 more, whatever
    // other threads convert meanwhile.
    const int QTD_THREADS = 6;
    // Threads only count failures; gtest checks happen once, after every thread has joined.
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < QTD_THREADS; t++) {
        threads.emplace_back([t, &wrong] {
            for (int round = 0; round < 400; round++) {
                std::string expected = "t" + std::to_string(t) + "-" + std::to_string(round);
                // kept is the first string of the round; 49 more follow, one short of a full ring,
                // so kept must still read as expected.
                char *kept = rot_TempNarrow(std::wstring(expected.begin(), expected.end()));
                for (int i = 0; i < 49; i++) {
                    // Length 20+t+i and first letter 'a'+t belong to this thread alone, so a
                    // string written by another thread over one of these slots shows up as a wrong
                    // length or letter.
                    char *other = rot_TempNarrow(std::wstring(20 + t + i, L'a' + (wchar_t)t));
                    if (!other || strlen(other) != (size_t)(20 + t + i) || other[0] != 'a' + t)
                        wrong++;
                }
                if (!kept || expected != kept)
                    wrong++;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(PlatRotinasTest, TemporaryStringsOfAnEndedThreadAreReleased)
{
    // A block this large comes straight from the system and goes back to it when freed.
    const size_t LEN_BIG = 4u << 20;
    // The pointer outlives the worker so the block's state can be queried after the thread has
    // ended.
    char *kept = nullptr;
    DWORD stateInThread = 0;
    std::thread worker([&] {
        // 4u << 20 wide units give a narrow text of 4 MiB plus its terminator.
        kept = rot_TempNarrow(std::wstring(LEN_BIG, L'x'));
        MEMORY_BASIC_INFORMATION info = {};
        // Inside the thread the block must be committed, so the check after join tells a real
        // release from memory that was never committed.
        if (kept && VirtualQuery(kept, &info, sizeof info))
            stateInThread = info.State;
    });
    worker.join();
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ((DWORD)MEM_COMMIT, stateInThread);
    MEMORY_BASIC_INFORMATION info = {};
    ASSERT_NE(0u, VirtualQuery(kept, &info, sizeof info));
    // The block is no longer usable after join, so only its state is queried, never its bytes.
    EXPECT_NE((DWORD)MEM_COMMIT, info.State) << "the ended thread's temporary strings were freed";
}

TEST_F(PlatRotinasTest, SameTextComparesAsTheUpperCaseFormsDo)
{
    // 0xE7 and 0xE3 differ even after upper-casing; a null on either side gives 0, even when both
    // are null.
    struct {
        const char *a;
        const char *b;
        int same;
    } cases[] = {
        {"status", "STATUS", 1}, {"Status", "status", 1}, {"a\xE7\xE3o", "A\xC7\xC3O", 1}, {"", "", 1},
        {"status", "statu", 0},  {"statu", "status", 0},  {"a_1", "A_1", 1},               {"a", "b", 0},
        {"\xE7", "\xE3", 0},     {"x", nullptr, 0},       {nullptr, nullptr, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.same, rot_AnsiSameText(c.a, c.b)) << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)");
        // For non-null pairs rot_AnsiSameText must agree with comparing the upper-case forms; the
        // first form is copied into a std::string before the second call, so the comparison does
        // not depend on where the second result is stored.
        if (c.a && c.b) {
            std::string upperA = rot_AnsiUpperCase(c.a);
            EXPECT_EQ(upperA == rot_AnsiUpperCase(c.b), c.same == 1) << c.a << " / " << c.b;
        }
    }
}

TEST_F(PlatRotinasTest, NumbersFromText)
{
    // The leading blank is skipped and parsing stops at the first non-digit; -1 means the whole
    // text.
    EXPECT_EQ(42, rot_TextToInt(" 42abc", -1));
    EXPECT_EQ(-7, rot_TextToInt("-7", 2));
    // Length 2 limits parsing to "12".
    EXPECT_EQ(12, rot_TextToInt("12345", 2));
    // The 22-character text is cut to its first 19: nine zeros then 1234567890, so the trailing
    // 999 never counts.
    EXPECT_EQ(1234567890, rot_TextToInt("0000000001234567890999", -1)) << "19 characters at most";
    EXPECT_DOUBLE_EQ(3.5, rot_TextToFloat("3.5"));
    // Text without a number gives 0.0 rather than an error.
    EXPECT_DOUBLE_EQ(0.0, rot_TextToFloat("abc"));

    // rot_StrToInt is strict: a leading blank and '+' pass, but a trailing blank, a decimal point,
    // a bare sign, empty or null text and 2147483648 (one above INT_MAX) all throw EConvertError.
    struct {
        const char *text;
        bool ok;
        int value;
    } cases[] = {
        {"200", true, 200}, {" -15", true, -15}, {"+3", true, 3}, {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"", false, 0}, {"12a", false, 0}, {"1.5", false, 0}, {"-", false, 0},
        {"abc", false, 0}, {"20 ", false, 0}, {nullptr, false, 0},
    };
    for (const auto &c : cases) {
        if (c.ok)
            EXPECT_EQ(c.value, rot_StrToInt(c.text)) << c.text;
        else
            EXPECT_THROW(rot_StrToInt(c.text), EConvertError) << (c.text ? c.text : "(null)");
    }
}

TEST_F(PlatRotinasTest, Crc32)
{
    // 0xCBF43926 for "123456789" is the standard CRC-32 check value; no bytes give 0.
    EXPECT_EQ(0xCBF43926u, rot_CRC32("123456789", 9));
    EXPECT_EQ(0u, rot_CRC32("", 0));
    // A single zero byte with explicit length 1 must change the result, so the routine goes by the
    // length, not by a terminator.
    EXPECT_EQ(0xD202EF8Du, rot_CRC32("\0", 1));
}

TEST_F(PlatRotinasTest, RandomBytes)
{
    // Large blocks, so that a generator that leaves out a value or lets a zero through shows it;
    // with a sound generator every check below holds whatever it draws (a value is missing from
    // 64 KiB with a chance of about 256 * e^-256).
    const int LEN = 65536;
    // canZero selects whether zero bytes may be drawn; firstValue is where the coverage loop
    // starts.
    struct Case {
        int canZero;
        int firstValue; // the smallest value that must occur
    } cases[] = {{0, 1}, {1, 0}};
    std::string previous;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.canZero);
        TArvoMemory m;
        // Existing content "ab" lets the test prove the random bytes are appended behind it rather
        // than written over it.
        m.AddString("ab");
        ASSERT_EQ(LEN, RandomGenerateBuffer(&m, LEN, c.canZero));
        ASSERT_EQ(2u + LEN, m.LenFileData);
        EXPECT_EQ(0, memcmp(m.FileData, "ab", 2)) << "appended behind the content";
        int counts[256] = {};
        for (int i = 0; i < LEN; i++)
            counts[m.FileData[2 + i]]++;
        if (!c.canZero) {
            EXPECT_EQ(0, counts[0]) << "no zero byte when zeros are not allowed";
        }
        // With canZero 0 each value from 1 to 255 must appear at least once; with canZero 1 all
        // 256 must.
        for (int v = c.firstValue; v < 256; v++)
            EXPECT_GT(counts[v], 0) << "value " << v << " never drawn";
        std::string block(reinterpret_cast<const char *>(m.FileData + 2), LEN);
        // previous is empty on the first pass, so this check only bites on the second block.
        EXPECT_NE(previous, block) << "two draws gave the same bytes";
        // No block repeats inside the output (the old generator repeated every ten bytes
        // within one second).
        EXPECT_EQ(std::string::npos, block.find(block.substr(0, 16), 1));
        previous = block;
    }

    // Error path: a null buffer and lengths 0 and -3 each return 0 and append nothing; the log
    // must begin with the null-buffer message for length 5, followed at once by the next failure's
    // message.
    LogCapture log(DEBUG_ERRO_0, 0);
    TArvoMemory m;
    EXPECT_EQ(0, RandomGenerateBuffer(nullptr, 5, 0));
    EXPECT_EQ(0, RandomGenerateBuffer(&m, 0, 0));
    EXPECT_EQ(0, RandomGenerateBuffer(&m, -3, 0));
    EXPECT_EQ(0u, m.LenFileData);
    EXPECT_EQ(0u, log.Text().find("Parametro invalido, BuffToAppend=[0000000000000000] LenBuffrandom=[5]"
                                  "Parametro invalido, BuffToAppend=["));
}

TEST_F(PlatRotinasTest, FilesLoadAndAppend)
{
    TempDir dir;
    std::string file = dir.File("dados.bin");
    unsigned char *data = nullptr;
    unsigned int len = 0;
    // A missing file returns 0.
    EXPECT_EQ(0, rot_LoadFileToMemory(file.c_str(), &data, &len)) << "missing file";
    // A 0-byte write returns 0; the load after it also returns 0 with data still null, so no file
    // and an empty file look the same.
    EXPECT_EQ(0, rot_AppendSaveFileToMemory(file.c_str(), "x", 0, "ab")) << "writing 0 bytes fails";
    EXPECT_EQ(0, rot_LoadFileToMemory(file.c_str(), &data, &len)) << "empty file";
    EXPECT_EQ(nullptr, data);

    // The modes read as fopen modes: "ab" appends, as the 5-byte read-back shows, and "wb"
    // replaces the content.
    EXPECT_EQ(1, rot_AppendSaveFileToMemory(file.c_str(), "a\0b", 3, "ab"));
    EXPECT_EQ(1, rot_AppendSaveFileToMemory(file.c_str(), "cd", 2, "ab"));
    ASSERT_EQ(1, rot_LoadFileToMemory(file.c_str(), &data, &len));
    EXPECT_EQ(5u, len);
    // Six bytes are compared: the five loaded ones plus a zero terminator the loader puts behind
    // them.
    EXPECT_EQ(0, memcmp(data, "a\0bcd", 6)) << "content and the zero byte behind it";
    free(data);

    EXPECT_EQ(1, rot_AppendSaveFileToMemory(file.c_str(), "novo", 4, "wb"));
    EXPECT_EQ("novo", ReadFile(file));
    // The parent folder does not exist, so opening fails and 0 is returned.
    EXPECT_EQ(0, rot_AppendSaveFileToMemory(dir.File("nao\\existe.bin").c_str(), "x", 1, "ab"));
}

TEST_F(PlatRotinasTest, CreatePathMakesOneLevel)
{
    TempDir dir;
    std::string one = dir.File("um");
    CreatePath(one.c_str());
    EXPECT_TRUE(FileExists(one));
    CreatePath(one.c_str()); // already there: only logged
    std::string deep = dir.File("dois\\tres");
    // Only the last level is made: with "dois" missing, "dois\tres" is not created.
    CreatePath(deep.c_str());
    EXPECT_FALSE(FileExists(deep)) << "the parent must exist";
}

TEST_F(PlatRotinasTest, SystemTexts)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    // ERROR_FILE_NOT_FOUND is 2, so the text is the code as eight hex digits, ": ", then the
    // system message with no trailing CR or LF.
    std::string text = rot_GetLastErrorText();
    EXPECT_EQ(0u, text.find("0x00000002: ")) << text;
    EXPECT_GT(text.size(), 12u);
    EXPECT_NE('\n', text.back());
    EXPECT_NE('\r', text.back());
    SetLastError(0x2000FFFF);
    // A code the system has no message for gives only the hex code, without the ": " separator.
    EXPECT_STREQ("0x2000FFFF", rot_GetLastErrorText()) << "no system text";

    EXPECT_STREQ("WIN32", rot_PlatformName());

    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    // regex_match must cover the whole text, so the version has exactly three numeric fields.
    std::string version = rot_GetFileVersion((std::string(system) + "\\kernel32.dll").c_str());
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d{1,5}\.\d{1,5}\.\d{1,5})"))) << version;
    EXPECT_STREQ("", rot_GetFileVersion("C:\\nao\\existe.dll"));
    EXPECT_STREQ("", rot_GetOwnVersion()) << "the test program has no version resource";

    rot_SetApplicationTitle("Orbel Tests");
    EXPECT_STREQ("Orbel Tests", rot_GetApplicationTitle());
    // Own version is empty, so the title version is the title plus " - "; it is fixed at the first
    // call, and the later title change does not show.
    EXPECT_STREQ("Orbel Tests - ", rot_GetTitleVersion());
    rot_SetApplicationTitle("Outro");
    EXPECT_STREQ("Orbel Tests - ", rot_GetTitleVersion()) << "computed once";
}

// Threads that reach a module lock at once all get the one lock; the unload of a library gives
// it back (its handle with it) and the next use makes a new one.
TEST_F(PlatRotinasTest, ModuleLockIsMadeOnceAndGoesAtTheUnload)
{
    // The slot starts null; rot_ModuleLock fills it at first use, and every thread must come back
    // with the mutex it holds.
    static TPlatMutex *volatile slot = nullptr;
    const int THREADS = 8;
    TPlatMutex *seen[THREADS] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++)
        threads.emplace_back([&, i] {
            // A barrier: each thread spins until all eight have arrived, so their calls to
            // rot_ModuleLock come as close together as possible and a race on creating the lock
            // would show.
            ready++;
            while (ready < THREADS)
                Sleep(0);
            seen[i] = &rot_ModuleLock(&slot);
        });
    for (std::thread &thread : threads)
        thread.join();
    // The counts are taken before any check writes its output.
    const size_t handlesMade = ProcessCounters::Now().handles;
    TPlatMutex *made = slot;
    // The unload must free the mutex and set the slot back to null, dropping the handle count by
    // exactly one.
    rot_ReleaseAtUnload();
    const size_t handlesReleased = ProcessCounters::Now().handles;

    ASSERT_NE(nullptr, made);
    for (int i = 0; i < THREADS; i++)
        EXPECT_EQ(made, seen[i]) << "thread " << i;
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(handlesMade - 1, handlesReleased) << "the mutex goes at the unload";
    // Holding the recreated mutex through TPlatLock also proves the new lock can be taken.
    TPlatLock again(rot_ModuleLock(&slot));
    EXPECT_NE(nullptr, slot) << "made again at the next use";
}

} // namespace

// Whether windows of the process can reach a user: a hidden window station or session 0 (the
// services' session, which Wine never gives a process) means they cannot.
TEST_F(PlatRotinasTest, InteractiveSessionDecision)
{
    // The rules the cases fix: session 0 is never interactive, a known station without WSF_VISIBLE
    // is not either, and an unknown fact counts as interactive unless the known one rules it out.
    struct Case {
        const char *what;
        int stationKnown;
        unsigned long stationFlags;
        int sessionKnown;
        unsigned long sessionId;
        int interactive;
    } cases[] = {
        {"visible station, user session", 1, WSF_VISIBLE, 1, 1, 1},
        {"hidden station", 1, 0, 1, 1, 0},
        {"visible station in session 0", 1, WSF_VISIBLE, 1, 0, 0},
        {"hidden station in session 0", 1, 0, 1, 0, 0},
        {"station unknown, session 0", 0, 0, 1, 0, 0},
        {"station unknown, user session", 0, 0, 1, 2, 1},
        {"visible station, session unknown", 1, WSF_VISIBLE, 0, 0, 1},
        {"nothing known", 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.interactive, rot_InteractiveDecide(c.stationKnown, c.stationFlags, c.sessionKnown, c.sessionId))
            << c.what;
    EXPECT_EQ(1, rot_IsInteractiveSession()) << "a test process runs on the visible window station";
}

/*
 * Checks the debug writer through the logging macros and through direct Print calls. Most tests
 * install a writer with testsupport::LogCapture, giving it a level and a header mask, then compare
 * the captured lines. Lines() returns one entry per line feed, without the line feed. The tests
 * cover how headers are built, trace indentation, disabled levels, records that continue a line,
 * byte dumps and header cutting. They also cover Config failures, GetLevel after Close or a failed
 * write, appending on reopen, and the static FunctionName and SourceName helpers.
 */
#include <windows.h>

#include <cstdio>
#include <regex>

#include "TPlatDebug.h"
#include "TPlatTrace.h"
#include "TestSupport.h"

using testsupport::LogCapture;

// Gives the mask test a known function for the function-name header part, which the expected
// pattern shows as Reporter::Report.
struct Reporter {
    static void Report() { LOG_ERRO("erro na linha\n"); }
};

namespace {

class TPlatDebugTest : public testsupport::OrbelTest {};

// When no writer is installed, every macro must return without output or crash. Reaching SUCCEED
// is the whole check.
TEST_F(TPlatDebugTest, NullWriterMakesEveryCallANoOp)
{
    ASSERT_EQ(nullptr, platDebug);
    LOG_ERRO("nada %d\n", 1);
    LOG_DUMP(DEBUG_INFO_0, "dump", "abc", 3);
    TRACE_0("x=[%d]", 1);
    SUCCEED();
}

TEST_F(TPlatDebugTest, DefaultHeaderHasThreadProcessTimeAndLevel)
{
    // Mask 7 adds the thread/process part to the time (0x04) and level (0x01) parts, which the
    // mask test shows separately. The regex below fixes their order.
    LogCapture log(271, 7);
    LOG_ERRO("Não foi encontrado a janela\n");
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    std::smatch m;
    // Groups: 1 thread id, 2 process id (uppercase hex, at least four digits), 3 date yyyymmdd, 4
    // time hhmmss, 5 a four-digit fraction, 6 the message.
    ASSERT_TRUE(std::regex_match(lines[0], m,
                                 std::regex(R"(\[TID_([0-9A-F]{4,})\]\[PID_([0-9A-F]{4,})\])"
                                            R"(\[(\d{8})_(\d{6})\.(\d{4})\]\[DBERRO_0\]:(.*))")))
        << lines[0];
    char tid[16], pid[16];
    // "%04X" gives the same zero-padded uppercase form as the header, so the ids compare as text.
    snprintf(tid, sizeof tid, "%04X", (unsigned)GetCurrentThreadId());
    snprintf(pid, sizeof pid, "%04X", (unsigned)GetCurrentProcessId());
    EXPECT_EQ(tid, m[1].str());
    EXPECT_EQ(pid, m[2].str());
    // Only the date is compared, because the time of day has moved on by the time the test reads
    // the clock.
    SYSTEMTIME t;
    GetLocalTime(&t);
    char day[16];
    snprintf(day, sizeof day, "%04d%02d%02d", t.wYear, t.wMonth, t.wDay);
    EXPECT_EQ(day, m[3].str());
    // Narrow texts are 8-bit Windows text: ã is the single byte E3.
    EXPECT_EQ("N\xE3o foi encontrado a janela", m[6].str());
}

TEST_F(TPlatDebugTest, HeaderMaskSelectsPartsInFixedOrder)
{
    // Each mask is paired with a regex for the whole line. With mask 0 only the message remains.
    // The combined case shows the order: level, source, function, line number, then ":" and the
    // message.
    struct Case {
        int mask;
        const char *pattern;
    } cases[] = {
        {0, R"(erro na linha)"},
        {0x01, R"(\[DBERRO_0\]:erro na linha)"},
        {0x20 | 0x01, R"(\[DBERRO_0\]\[\d+\]:erro na linha)"},
        {0x08, R"(\[\.\.\\\.\.\\tests\\appComum\\platform\\TPlatDebugTest\]:erro na linha)"},
        {0x40 | 0x08 | 0x20 | 0x01,
         R"(\[DBERRO_0\]\[[^\]]*TPlatDebugTest\]\[Reporter::Report\]\[\d+\]:erro na linha)"},
        {0x04, R"(\[\d{8}_\d{6}\.\d{4}\]:erro na linha)"},
    };
    // A new capture per case, so each capture holds exactly the one record written by
    // Reporter::Report.
    for (const Case &c : cases) {
        LogCapture log(271, c.mask);
        Reporter::Report();
        std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(1u, lines.size()) << "mask " << c.mask;
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.pattern))) << "mask " << c.mask << ": " << lines[0];
    }
}

TEST_F(TPlatDebugTest, TraceLevelsIndentWhatHappensInside)
{
    // Worked example with mask 0: each depth step is two spaces, and a head record gets one extra
    // space. Fora prints at depth 0 (1 space), Dentro at depth 1 (3), falha at depth 2 (4). Each
    // closing record returns to the depth its opening record printed at.
    LogCapture log(0xFFFFFFFF, 0);
    platDebug->Print(DEBUG_HEAD_0, __FILE__, __PRETTY_FUNCTION__, __LINE__, "<%s>\n", "Fora");
    platDebug->Print(DEBUG_HEAD_L, __FILE__, __PRETTY_FUNCTION__, __LINE__, "<%s>\n", "Dentro");
    LOG_ERRO("falha\n");
    platDebug->Print(DEBUG_HEAD_L, __FILE__, __PRETTY_FUNCTION__, __LINE__, "</%s result=[%d]>\n", "Dentro", 0);
    platDebug->Print(DEBUG_HEAD_0, __FILE__, __PRETTY_FUNCTION__, __LINE__, "</%s>\n", "Fora");
    platDebug->Print(DEBUG_HEAD_0, __FILE__, __PRETTY_FUNCTION__, __LINE__, "</%s>\n", "Sobra");
    LOG_INFO("depois\n");
    std::vector<std::string> expected = {
        " <Fora>", "   <Dentro>", "    falha", "   </Dentro result=[0]>", " </Fora>",
        " </Sobra>", // an unmatched exit does not take the depth below 0
        "depois",
    };
    EXPECT_EQ(expected, log.Lines());
}

TEST_F(TPlatDebugTest, DisabledLevelsWriteNothingAndKeepTheDepth)
{
    // Under level 271 the list-head and INFO_U levels are off and WARN_0 is on, as the results
    // show. Print returns 0 for a level that writes nothing. The skipped "<Lista>" also leaves the
    // depth alone, so the warning has no indent.
    LogCapture log(271, 1);
    EXPECT_EQ(0, platDebug->Print(DEBUG_HEAD_L, __FILE__, __PRETTY_FUNCTION__, __LINE__, "<%s>\n", "Lista"));
    EXPECT_EQ(0, platDebug->Print(DEBUG_INFO_U, __FILE__, __PRETTY_FUNCTION__, __LINE__, "trace\n"));
    EXPECT_EQ(1, platDebug->Print(DEBUG_WARN_0, __FILE__, __PRETTY_FUNCTION__, __LINE__, "aviso\n"));
    EXPECT_EQ(std::vector<std::string>{"[DBWARN_0]:aviso"}, log.Lines());
}

TEST_F(TPlatDebugTest, MessageWithoutLineFeedContinuesOnTheNextRecord)
{
    // A record whose text ends without a line feed leaves the line open, so the next record's
    // header follows on the same line. Level 0x80 gets the tag [UNDEFINE].
    LogCapture log(0xFFFFFFFF, 1);
    LOG_ERRO("sem fim ");
    LOG_INFO("fim\n");
    platDebug->Print(0x80, __FILE__, __PRETTY_FUNCTION__, __LINE__, "nivel estranho\n");
    std::vector<std::string> expected = {"[DBERRO_0]:sem fim [DBINFO_0]:fim", "[UNDEFINE]:nivel estranho"};
    EXPECT_EQ(expected, log.Lines());
}

TEST_F(TPlatDebugTest, PrintDumpWritesSixteenBytesPerLine)
{
    // 18 bytes give a title line and then rows of at most 16 bytes. Each row starts with its
    // four-hex-digit offset (0x0000, 0x0010), and every byte is written as 0x%02X followed by a
    // comma.
    LogCapture log(0xFFFFFFFF, 0);
    unsigned char bytes[18];
    for (int i = 0; i < 18; i++)
        bytes[i] = (unsigned char)(0xF0 + i);
    LOG_DUMP(DEBUG_INFO_L, "assinatura", bytes, 18);
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(3u, lines.size());
    char title[128];
    snprintf(title, sizeof title, "-> assinatura, buffDump=[%p], lenDump=[18]", (void *)bytes);
    EXPECT_EQ(title, lines[0]);
    EXPECT_EQ("---> [0x0000]:0xF0,0xF1,0xF2,0xF3,0xF4,0xF5,0xF6,0xF7,0xF8,0xF9,0xFA,0xFB,0xFC,0xFD,0xFE,0xFF,",
              lines[1]);
    EXPECT_EQ("---> [0x0010]:0x00,0x01,", lines[2]);
}

TEST_F(TPlatDebugTest, LongHeadersAreCut)
{
    // A 600-character source path under mask 0x08 is cut so the header is 254 characters. The ":"
    // and the message follow, giving 256 characters in all.
    LogCapture log(0xFFFFFFFF, 0x08);
    std::string longPath(600, 'p');
    platDebug->Print(DEBUG_ERRO_0, longPath.c_str(), "f", 1, "x\n");
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(254u + 2u, lines[0].size()) << "254 header characters, the colon and the message";
    EXPECT_EQ(":x", lines[0].substr(254));
}

TEST_F(TPlatDebugTest, ConfigFailuresLeaveTheWriterInactive)
{
    testsupport::TempDir dir;
    TPlatDebug writer;
    // The settings are zero-initialised apart from the fields set here. The file holds only the
    // message text, with no header.
    TPlatDebugSettings s = {};
    s.TypeOut = DEBUG_OUT_FILE;
    s.Level = 0xFFFFFFFF;
    snprintf(s.FilePath, sizeof s.FilePath, "%s\\nao_existe\\x.log", dir.Path().c_str());
    // Config returns 0 when the file cannot be created, and the writer then refuses every Print.
    EXPECT_EQ(0, writer.Config(1, &s)) << "the folder does not exist";
    EXPECT_EQ(0, writer.Print(DEBUG_ERRO_0, "f", "f", 1, "x\n"));

    snprintf(s.FilePath, sizeof s.FilePath, "%s\\x.log", dir.Path().c_str());
    // Only DEBUG_OUT_FILE writes. TypeOut 2 makes Config return 0 and creates no file.
    s.TypeOut = 2;
    EXPECT_EQ(0, writer.Config(1, &s)) << "only the file output writes";
    EXPECT_FALSE(testsupport::FileExists(s.FilePath));

    s.TypeOut = DEBUG_OUT_FILE;
    EXPECT_EQ(1, writer.Config(1, &s));
    EXPECT_EQ(1, writer.Print(DEBUG_ERRO_0, "f", "f", 1, "um\n"));
    // Config(0, nullptr) closes the writer and returns 1. Later records are dropped, so the file
    // keeps only "um\n".
    EXPECT_EQ(1, writer.Config(0, nullptr));
    EXPECT_EQ(0, writer.Print(DEBUG_ERRO_0, "f", "f", 1, "dois\n"));
    EXPECT_EQ("um\n", testsupport::ReadFile(s.FilePath));
}

TEST_F(TPlatDebugTest, ClosedOrFailedWriterReportsNoLevel)
{
    // Other modules read the level to decide whether to prepare records at all (the transfer
    // trace of the HTTPS client): a writer that writes nothing must not claim a level.
    testsupport::TempDir dir;
    TPlatDebugSettings s = {};
    s.TypeOut = DEBUG_OUT_FILE;
    s.Level = 0x10F;
    s.Flush = 1;
    snprintf(s.FilePath, sizeof s.FilePath, "%s\\x.log", dir.Path().c_str());
    TPlatDebug writer;
    // GetLevel reports 0 whenever the writer cannot write: before Config, after Close, and after a
    // failed write. IsEnabled then reports every level as off.
    EXPECT_EQ(0u, writer.GetLevel()) << "before Config";
    ASSERT_EQ(1, writer.Config(1, &s));
    EXPECT_EQ(0x10Fu, writer.GetLevel());
    writer.Close();
    EXPECT_EQ(0u, writer.GetLevel()) << "after Close";
    EXPECT_EQ(0, writer.IsEnabled(DEBUG_ERRO_0));

    // A log whose reader goes away: the next write fails.
    snprintf(s.FilePath, sizeof s.FilePath, "\\\\.\\pipe\\orbel_log_%lu", (unsigned long)GetCurrentProcessId());
    // One inbound instance with a 65536-byte input buffer, so the writer's first record completes
    // even though nothing reads the pipe.
    HANDLE reader = CreateNamedPipeA(s.FilePath, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 65536, 0,
                                     nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    ASSERT_EQ(1, writer.Config(1, &s));
    EXPECT_EQ(1, writer.Print(DEBUG_ERRO_0, "f", "f", 1, "um\n"));
    EXPECT_EQ(0x10Fu, writer.GetLevel());
    // Closing the server end breaks the pipe. The next Print fails, returns 0 and drops the level
    // to 0.
    CloseHandle(reader);
    EXPECT_EQ(0, writer.Print(DEBUG_ERRO_0, "f", "f", 1, "dois\n"));
    EXPECT_EQ(0u, writer.GetLevel()) << "after a failed write";
    EXPECT_EQ(0, writer.IsEnabled(DEBUG_ERRO_0));
}

TEST_F(TPlatDebugTest, ReopeningAppendsToTheSameFile)
{
    testsupport::TempDir dir;
    TPlatDebugSettings s = {};
    s.TypeOut = DEBUG_OUT_FILE;
    s.Level = DEBUG_INFO_0;
    snprintf(s.FilePath, sizeof s.FilePath, "%s\\x.log", dir.Path().c_str());
    // Each writer lives only for one loop pass and closes on destruction. The second writer
    // appends to the file instead of truncating it.
    for (const char *text : {"primeiro\n", "segundo\n"}) {
        TPlatDebug writer;
        writer.Config(1, &s);
        writer.Print(DEBUG_INFO_0, "f", "f", 1, "%s", text);
    }
    EXPECT_EQ("primeiro\nsegundo\n", testsupport::ReadFile(s.FilePath));
}

TEST(TPlatDebugNames, FunctionNameDropsReturnTypeAndArguments)
{
    // Each case pairs a signature with the name FunctionName must give. The return type,
    // "virtual", the argument list, a "[with ...]" suffix and an "{anonymous}::" prefix are all
    // removed. Template arguments of the class stay, and text without parentheses passes through
    // unchanged.
    struct Case {
        const char *signature;
        const char *name;
    } cases[] = {
        {"int TArvoList::Add(void*)", "TArvoList::Add"},
        {"TArvoList::TArvoList()", "TArvoList::TArvoList"},
        {"virtual int TArvoAppConfig::Load(int)", "TArvoAppConfig::Load"},
        {"const char* TPlatDebug::LevelTag(unsigned int)", "TPlatDebug::LevelTag"},
        {"T* ns::Holder<T, U>::Get(int) [with T = int; U = char]", "ns::Holder<T, U>::Get"},
        {"void plainFunction()", "plainFunction"},
        {"callExt_SignHash", "callExt_SignHash"},
        {"void {anonymous}::Helper::Run()", "Helper::Run"},
    };
    for (const Case &c : cases) {
        char out[128];
        // The returned pointer is compared as a C string. Every expected name fits the 128-byte
        // buffer.
        EXPECT_STREQ(c.name, TPlatDebug::FunctionName(c.signature, out, sizeof out)) << c.signature;
    }
}

TEST(TPlatDebugNames, SourceNameUsesBackslashesWithoutExtension)
{
    char out[128];
    // '/' becomes '\' and the extension after the last dot of the final component is removed.
    // "dir.v2" keeps its dot because it is a folder, and "Modulo" has no extension to remove.
    EXPECT_STREQ("..\\..\\appComum\\platform\\TArvoMemory",
                 TPlatDebug::SourceName("../../appComum/platform/TArvoMemory.cpp", out, sizeof out));
    EXPECT_STREQ("..\\dir.v2\\Modulo", TPlatDebug::SourceName("../dir.v2/Modulo", out, sizeof out));
}

} // namespace

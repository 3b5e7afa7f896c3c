/*
 * Checks that the trace macros write an entry record with the function name and arguments and an
 * exit record with the returned value. The Traced functions use the macros the way the system's
 * modules do. Each test captures the log with LogCapture and compares whole lines, where a nested
 * log line has one more leading space than the records around it.
 */
#include <string>

#include "TPlatTrace.h"
#include "TestSupport.h"

using testsupport::LogCapture;

// Functions traced the way every module of the system traces itself.
struct Traced {
    static int Sum(const void *BuffMem, int LenBuffMem)
    {
        TRACE_L("BuffMem=[%p] LenBuffMem=[%d]", BuffMem, LenBuffMem);
        if (!BuffMem)
            return TRACE_RET(0);
        LOG_INFO("somando\n");
        // TRACE_RET passes the value through unchanged while writing the exit record, so
        // Sum(&data, 3) returns 4 and logs result=[4].
        return TRACE_RET(LenBuffMem + 1);
    }
    static std::string Title()
    {
        TRACE_0();
        char local[16] = "janela"; // gone before the exit record is written
        return TRACE_RET_STR(local);
    }
    static void *Find(void *p)
    {
        TRACE_0();
        return TRACE_RET(p);
    }
    // TRACE_E writes both the entry and the exit record of a void function.
    static void Nothing() { TRACE_E(); }
};

namespace {

class TPlatTraceTest : public testsupport::OrbelTest {};

TEST_F(TPlatTraceTest, EntryAndExitRecordsCarryNameArgumentsAndResult)
{
    LogCapture log(0xFFFFFFFF, 0);
    int data = 0;
    EXPECT_EQ(4, Traced::Sum(&data, 3));
    EXPECT_EQ("janela", Traced::Title());
    EXPECT_EQ(&data, Traced::Find(&data));
    Traced::Nothing();

    char entry[128], found[128];
    // The %p text depends on the platform, so the expected line is built with the same format the
    // trace uses.
    snprintf(entry, sizeof entry, " <Traced::Sum BuffMem=[%p] LenBuffMem=[3]>", (void *)&data);
    snprintf(found, sizeof found, " </Traced::Find result=[%p]>", (void *)&data);
    std::vector<std::string> expected = {
        entry,
        "  somando",
        " </Traced::Sum result=[4]>",
        " <Traced::Title>",
        " </Traced::Title result=[janela]>",
        " <Traced::Find>",
        found,
        " <Traced::Nothing>",
        " </Traced::Nothing>",
    };
    EXPECT_EQ(expected, log.Lines());
}

TEST_F(TPlatTraceTest, ExitRecordShowsTheLineOfTheReturn)
{
    // With these header flags, each line starts with a tag and a source line number, which sscanf
    // reads back.
    LogCapture log(0xFFFFFFFF, 0x20 | 0x01);
    Traced::Sum(nullptr, 0);
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(2u, lines.size());
    int entryLine = 0, exitLine = 0;
    ASSERT_EQ(1, sscanf(lines[0].c_str(), "[DBHEAD_L][%d]", &entryLine));
    ASSERT_EQ(1, sscanf(lines[1].c_str(), "[DBHEAD_L][%d]", &exitLine));
    // The null-buffer return sits two lines below TRACE_L, so the exit record carries the line of
    // the return, not the line of the entry.
    EXPECT_EQ(entryLine + 2, exitLine);
}

TEST_F(TPlatTraceTest, DisabledTraceLevelWritesNeitherRecord)
{
    LogCapture log(271, 0); // HEAD_L is off by default
    Traced::Sum(nullptr, 0);
    LOG_ERRO("sem recuo\n");
    // No entry record is written, so the error line has no nesting indent.
    EXPECT_EQ(std::vector<std::string>{"sem recuo"}, log.Lines());
}

} // namespace

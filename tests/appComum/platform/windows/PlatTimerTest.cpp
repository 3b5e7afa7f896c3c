#include <windows.h>

#include "PlatTimer.h"
#include "TestSupport.h"

namespace {

TEST(PlatTimer, StartStoresTheTickCounter)
{
    DWORD before = GetTickCount();
    unsigned int mark = 0;
    TimerStart(mark);
    DWORD after = GetTickCount();
    EXPECT_LE(mark - before, after - before);
}

TEST(PlatTimer, CheckCountsTheElapsedTimeModuloTheCounterWidth)
{
    struct Case {
        unsigned int ago; // how long before now the mark was taken
        unsigned int milliseconds;
        int expected;
    } cases[] = {
        {0, 0, 1},
        {5000, 3000, 1},
        {3000, 3000, 1}, // at least the time asked for
        {1000, 3000, 0},
        // A mark just above the current reading: the counter has wrapped since it was taken.
        {0xFFFFFFF0u, 3000, 1},
        {0xFFFFFFF0u, 0xFFFFFFFFu, 0},
    };
    for (const Case &c : cases) {
        unsigned int mark = (unsigned int)GetTickCount() - c.ago;
        EXPECT_EQ(c.expected, TimerCheck(mark, c.milliseconds)) << "ago " << c.ago << " ms " << c.milliseconds;
    }
}

class PlatTimerTest : public testsupport::OrbelTest {};

TEST_F(PlatTimerTest, CheckTurnsTrueOnceTheTimeHasPassedAndNothingIsLogged)
{
    testsupport::LogCapture log(0xFFFFFFFF, 0);
    unsigned int mark;
    TimerStart(mark);
    EXPECT_EQ(1, TimerCheck(mark, 0));
    EXPECT_EQ(0, TimerCheck(mark, 300));
    Sleep(350);
    EXPECT_EQ(1, TimerCheck(mark, 300));
    EXPECT_EQ("", log.Text()) << "the timers sit in tight loops";
}

} // namespace

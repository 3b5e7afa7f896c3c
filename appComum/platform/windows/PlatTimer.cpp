/*
 * Millisecond timeouts measured from a saved system tick count mark.
 */
#include "PlatTimer.h"

#include <windows.h>

void TimerStart(unsigned int &mark)
{
    mark = (unsigned int)GetTickCount();
}

int TimerCheck(unsigned int mark, unsigned int milliseconds)
{
    // Unsigned subtraction survives the tick counter wrapping: mark 0xFFFFFFF0, now 0x10 gives 32.
    unsigned int elapsed = (unsigned int)GetTickCount() - mark;
    return elapsed >= milliseconds ? 1 : 0;
}

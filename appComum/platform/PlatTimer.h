#pragma once

// Millisecond timers on the system tick counter (32 bits: it wraps about every 49.7 days).
// They write nothing to the log, so they can sit in tight loops:
//
//     unsigned int mark;
//     TimerStart(mark);
//     while (IsBusy() && !TimerCheck(mark, 3000))
//         ...;

// Stores the tick counter's current reading (milliseconds) into mark.
void TimerStart(unsigned int &mark);

// 1 when at least `milliseconds` have passed since mark, else 0. The elapsed time is taken
// modulo 2^32, so a mark taken before the counter wrapped still counts correctly.
int TimerCheck(unsigned int mark, unsigned int milliseconds);

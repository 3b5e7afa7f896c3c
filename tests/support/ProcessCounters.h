#pragma once
#include <cstddef>
#include <string>

namespace testsupport {

// What this process holds at one moment.
struct ProcessCounters {
    // The handles of every kind (events, mutexes, threads, keys, files…), as the system's
    // handle table lists them (NtQuerySystemInformation, SystemHandleInformation, filtered by
    // the process id). Not GetProcessHandleCount: under Wine it answers 0 whatever the process
    // holds.
    size_t handles;
    // The bytes allocated from the process's heaps (every block in use, as HeapWalk finds it).
    size_t heapBytes;
    // The committed private memory in bytes (GetProcessMemoryInfo's PagefileUsage: under Wine
    // the resident anonymous memory; its PrivateUsage stays 0 there).
    size_t privateBytes;

    // The counters now; a test failure when they cannot be read.
    static ProcessCounters Now();
};

// The Windows Sockets references the process holds (WSAStartup calls not yet matched by
// WSACleanup), counted by giving them back one at a time and taking them again: call it while
// no socket is in use.
int WinsockReferences();

// The counters around a run of loads and unloads of one library.
struct LoadCycleCounters {
    ProcessCounters start;             // before the first cycle
    ProcessCounters afterFirstHundred; // after cycle 100
    ProcessCounters beforeLastHundred; // before the last 100 cycles
    ProcessCounters end;               // after the last cycle
};

// Loads the library (a Windows path) and unloads it `cycles` times (at least 200), checking
// that each load works and that each unload takes the library out of the process; the
// counters go into *counters. false (with a test failure) when a cycle failed.
bool LoadAndUnloadRepeatedly(const std::string &path, int cycles, LoadCycleCounters *counters);

// A test failure unless the cycles after the first hundred leave the handle count where the
// first hundred left it (2 handles of slack) and grow neither the heaps nor the private memory
// by more than 1 MB (about a kilobyte a cycle over a thousand cycles). The figures go to the
// test's output.
void ExpectFlatCounters(const LoadCycleCounters &counters);

} // namespace testsupport

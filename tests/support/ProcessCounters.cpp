/*
 * Measures what this process holds (handles, heap blocks in use, committed private memory) and
 * uses those figures to find leaks across repeated library loads. ProcessCounters::Now samples the
 * three helpers; LoadAndUnloadRepeatedly takes four samples around a run of load and unload
 * cycles; ExpectFlatCounters then compares the last samples with those after the first hundred
 * cycles. Helpers report read failures as test failures and return 0.
 */
#include "ProcessCounters.h"

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

// The system handle table as NtQuerySystemInformation gives it for SystemHandleInformation:
// a count followed by one entry per open handle of every process, the process id kept in 16
// bits.
const ULONG SYSTEM_HANDLE_INFORMATION_CLASS = 16;
// The status returned when the buffer is too small for the table.
const LONG STATUS_INFO_LENGTH_MISMATCH_CODE = (LONG)0xC0000004L;

// The entry's layout must match the system's exactly, since entries are read by indexing into the
// returned buffer.
struct HandleTableEntry {
    USHORT UniqueProcessId;
    USHORT CreatorBackTraceIndex;
    UCHAR ObjectTypeIndex;
    UCHAR HandleAttributes;
    USHORT HandleValue;
    PVOID Object;
    ULONG GrantedAccess;
};

struct HandleTable {
    ULONG NumberOfHandles;
    // Declared with one entry but indexed up to NumberOfHandles, reading past it into the rest of
    // the buffer.
    HandleTableEntry Handles[1];
};

typedef LONG(NTAPI *QuerySystemInformationFn)(ULONG infoClass, PVOID info, ULONG length, PULONG returned);

size_t HandleCount()
{
    auto query = reinterpret_cast<QuerySystemInformationFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) {
        ADD_FAILURE() << "NtQuerySystemInformation not found";
        return 0;
    }
    // The table may grow between two calls while other processes open handles: ask again, larger.
    std::vector<unsigned char> buffer(1 << 16);
    LONG status;
    for (;;) {
        ULONG returned = 0;
        status = query(SYSTEM_HANDLE_INFORMATION_CLASS, buffer.data(), (ULONG)buffer.size(), &returned);
        if (status != STATUS_INFO_LENGTH_MISMATCH_CODE || buffer.size() >= (1u << 28))
            break;
        // Grows to the reported size plus 4 KB when that is larger, else doubles: a report of
        // 100000 bytes on a 65536-byte buffer gives 104096.
        buffer.resize(returned > buffer.size() ? returned + 4096 : buffer.size() * 2);
    }
    // A negative status is an error; success and warnings both pass.
    if (status < 0) {
        ADD_FAILURE() << "NtQuerySystemInformation(SystemHandleInformation) failed: 0x" << std::hex << status;
        return 0;
    }
    const HandleTable *table = reinterpret_cast<const HandleTable *>(buffer.data());
    // Cut to 16 bits to match the entry's field, so only the low 16 bits of the id are compared.
    const USHORT self = (USHORT)GetCurrentProcessId();
    size_t count = 0;
    for (ULONG i = 0; i < table->NumberOfHandles; i++)
        if (table->Handles[i].UniqueProcessId == self)
            count++;
    if (count == 0)
        ADD_FAILURE() << "the handle table lists no handle of this process";
    return count;
}

size_t HeapBytes()
{
    // The first call only counts heaps; 16 more slots allow for heaps made before the second call,
    // and the resize keeps just the count that call returned.
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps((DWORD)heaps.size(), heaps.data()));
    size_t total = 0;
    for (HANDLE heap : heaps) {
        // The heap is locked so its blocks do not change during the walk; a heap that cannot be
        // locked is skipped.
        if (!HeapLock(heap))
            continue;
        // A zeroed entry starts HeapWalk at the heap's first block; only blocks marked busy are
        // added.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heap, &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        HeapUnlock(heap);
    }
    if (total == 0)
        ADD_FAILURE() << "HeapWalk found no block in use";
    return total;
}

size_t PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) || counters.PagefileUsage == 0) {
        ADD_FAILURE() << "GetProcessMemoryInfo failed: " << GetLastError();
        return 0;
    }
    return counters.PagefileUsage;
}

std::string Describe(const ProcessCounters &from, const ProcessCounters &to)
{
    char text[200];
    snprintf(text, sizeof text, "handles %zu -> %zu, heaps %.1f KB -> %.1f KB, private memory %.1f KB -> %.1f KB",
             from.handles, to.handles, from.heapBytes / 1024.0, to.heapBytes / 1024.0, from.privateBytes / 1024.0,
             to.privateBytes / 1024.0);
    return text;
}

} // namespace

ProcessCounters ProcessCounters::Now()
{
    ProcessCounters counters;
    counters.handles = HandleCount();
    counters.heapBytes = HeapBytes();
    counters.privateBytes = PrivateBytes();
    return counters;
}

int WinsockReferences()
{
    int count = 0;
    // WSACleanup returns 0 while a reference remains: after two unmatched WSAStartup calls it
    // succeeds twice and fails the third time, giving 2, and the loop below takes both references
    // back.
    while (WSACleanup() == 0)
        count++;
    for (int i = 0; i < count; i++) {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            ADD_FAILURE() << "WSAStartup failed while restoring the references";
    }
    return count;
}

bool LoadAndUnloadRepeatedly(const std::string &path, int cycles, LoadCycleCounters *counters)
{
    // Fewer than 200 cycles would make the first and last hundred overlap.
    if (cycles < 200) {
        ADD_FAILURE() << "at least 200 cycles: a first and a last hundred";
        return false;
    }
    counters->start = ProcessCounters::Now();
    for (int i = 0; i < cycles; i++) {
        // With 1000 cycles this sample is taken at i = 900, before that cycle's load; with 200 it
        // follows the first-hundred sample at once.
        if (i == cycles - 100)
            counters->beforeLastHundred = ProcessCounters::Now();
        HMODULE module = LoadLibraryA(path.c_str());
        if (!module) {
            ADD_FAILURE() << "load " << i << ": " << GetLastError();
            return false;
        }
        if (!FreeLibrary(module)) {
            ADD_FAILURE() << "unload " << i << ": " << GetLastError();
            return false;
        }
        // A handle still found after FreeLibrary means some reference is left, so the unload would
        // not be measured.
        if (GetModuleHandleA(path.c_str())) {
            ADD_FAILURE() << "still loaded after unload " << i;
            return false;
        }
        // Taken after cycle 100 finishes, so the first hundred's one-time growth is counted in the
        // baseline, not as a leak.
        if (i == 99)
            counters->afterFirstHundred = ProcessCounters::Now();
    }
    counters->end = ProcessCounters::Now();
    return true;
}

void ExpectFlatCounters(const LoadCycleCounters &counters)
{
    // 1 << 20 is 1 MB, the allowed growth for both the heap and private memory figures.
    const size_t handleSlack = 2, memorySlack = 1 << 20;
    const std::string first = Describe(counters.start, counters.afterFirstHundred);
    const std::string last = Describe(counters.beforeLastHundred, counters.end);
    printf("first hundred cycles: %s\nlast hundred cycles: %s\n", first.c_str(), last.c_str());
    // The end is compared with the state after the first hundred, not with the start, so work done
    // once on the first loads is not reported as a leak.
    EXPECT_LE(counters.end.handles, counters.afterFirstHundred.handles + handleSlack)
        << "a handle kept per cycle shows as one per cycle\nfirst hundred: " << first << "\nlast hundred: " << last;
    EXPECT_LE(counters.end.heapBytes, counters.afterFirstHundred.heapBytes + memorySlack)
        << "heap memory kept per cycle\nfirst hundred: " << first << "\nlast hundred: " << last;
    EXPECT_LE(counters.end.privateBytes, counters.afterFirstHundred.privateBytes + memorySlack)
        << "private memory kept per cycle\nfirst hundred: " << first << "\nlast hundred: " << last;
}

} // namespace testsupport

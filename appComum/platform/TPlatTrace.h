#pragma once
#include <cstdint>

#include "TPlatDebug.h"

// Entry and exit trace records of one function call. The constructor writes
// "<Class::Method>" (or "<Class::Method Name=[value] ...>"), the destructor the exit
// record: "</Class::Method result=[%d]>", "[%p]", "[%s]" or "</Class::Method>" depending on
// what TRACE_RET recorded. Nothing is formatted when the level is disabled.
class TPlatTrace {
public:
    TPlatTrace(unsigned int level, const char *file, const char *signature, int line);
    TPlatTrace(unsigned int level, const char *file, const char *signature, int line, const char *argsFormat, ...)
        __attribute__((format(printf, 6, 7)));
    ~TPlatTrace();
    TPlatTrace(const TPlatTrace &) = delete;
    TPlatTrace &operator=(const TPlatTrace &) = delete;

    int Ret(int value, int line);
    long Ret(long value, int line) { Ret(static_cast<int>(value), line); return value; }
    unsigned int Ret(unsigned int value, int line) { Ret(static_cast<int>(value), line); return value; }
    unsigned long Ret(unsigned long value, int line) { Ret(static_cast<int>(value), line); return value; }
    bool Ret(bool value, int line) { return Ret(value ? 1 : 0, line) != 0; }
    template <class T> T *Ret(T *value, int line) { RetPointer(reinterpret_cast<const void *>(value), line); return value; }
    const char *RetStr(const char *value, int line);
    // Status codes are shown as "%p", like pointers.
    long RetStatus(long value, int line);

private:
    enum { RESULT_NONE, RESULT_INT, RESULT_POINTER, RESULT_STRING };
    unsigned int level;
    const char *file;
    const char *signature;
    int line;
    int enabled;
    int resultKind;
    intptr_t resultValue;
    char resultText[256];

    void Begin(unsigned int lvl, const char *srcFile, const char *sig, int ln);
    void RetPointer(const void *value, int line);
};

#define PLAT_TRACE(level, ...) TPlatTrace platTrace_((level), __FILE__, __PRETTY_FUNCTION__, __LINE__, ##__VA_ARGS__)
// Foundation classes, application modules, exported entry points, WebSocket shell.
#define TRACE_L(...) PLAT_TRACE(DEBUG_HEAD_L, ##__VA_ARGS__)
#define TRACE_0(...) PLAT_TRACE(DEBUG_HEAD_0, ##__VA_ARGS__)
#define TRACE_E(...) PLAT_TRACE(DEBUG_HEAD_E, ##__VA_ARGS__)
#define TRACE_C(...) PLAT_TRACE(DEBUG_HEAD_C, ##__VA_ARGS__)
#define TRACE_RET(value) platTrace_.Ret((value), __LINE__)
#define TRACE_RET_STR(value) platTrace_.RetStr((value), __LINE__)
#define TRACE_RET_STATUS(value) platTrace_.RetStatus((value), __LINE__)

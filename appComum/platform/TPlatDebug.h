#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "TPlatMutex.h"

// Log levels: one bit each; every record carries exactly one.
enum : unsigned int {
    DEBUG_HEAD_0 = 0x00000001,
    DEBUG_ERRO_0 = 0x00000002,
    DEBUG_WARN_0 = 0x00000004,
    DEBUG_INFO_0 = 0x00000008,
    DEBUG_HEAD_C = 0x00000010,
    DEBUG_WARN_C = 0x00000020,
    DEBUG_INFO_C = 0x00000040,
    DEBUG_HEAD_E = 0x00000100,
    DEBUG_INFO_U = 0x00000200,
    DEBUG_HEAD_L = 0x10000000,
    DEBUG_WARN_L = 0x20000000,
    DEBUG_INFO_L = 0x40000000,
};

// Parts of the record header, selected by the header mask.
enum : unsigned int {
    DEBUG_HEADER_LEVEL = 0x01,
    DEBUG_HEADER_THREAD = 0x02,
    DEBUG_HEADER_TIME = 0x04,
    DEBUG_HEADER_FILE = 0x08,
    DEBUG_HEADER_LINE = 0x20,
    DEBUG_HEADER_FUNCTION = 0x40,
};

enum { DEBUG_OUT_FILE = 1 };

struct TPlatDebugSettings {
    int TypeOut;
    int HeadInfo;
    int Level;
    int Flush;
    char FilePath[1024];
};

// The process's log writer; reached through platDebug.
class TPlatDebug {
public:
    TPlatDebug();
    ~TPlatDebug();
    TPlatDebug(const TPlatDebug &) = delete;
    TPlatDebug &operator=(const TPlatDebug &) = delete;

    int Print(unsigned int level, const char *file, const char *func, int line, const char *format, ...)
        __attribute__((format(printf, 6, 7)));
    int PrintV(unsigned int level, const char *file, const char *func, int line, const char *format, va_list args);
    int PrintDump(unsigned int level, const char *file, const char *func, int line, const char *title,
                  const void *buffDump, int lenDump);
    int Config(int enable, const TPlatDebugSettings *newSettings);
    void Close();

    // The level mask in force; 0 while the writer is not active (before Config, after Close or a
    // failed write).
    unsigned int GetLevel();
    // 1 when a record of this level would be written now.
    int IsEnabled(unsigned int level);

    static const char *LevelTag(unsigned int level);
    static int IsHeadLevel(unsigned int level);
    // "Class::Method" out of a compiler function signature.
    static const char *FunctionName(const char *signature, char *out, int outSize);
    // A source path as the records show it: backslashes, no extension.
    static const char *SourceName(const char *path, char *out, int outSize);

private:
    FILE *file;
    int active;
    // The levels written now (settings.Level while active, else 0), readable without the
    // mutex: the check that every trace and log call makes must not cost a wait on it.
    std::atomic<unsigned int> levelsOn;
    int depth;
    TPlatMutex mutex;
    TPlatDebugSettings settings;

    void SetActive(int on);
    int Write(const char *data, size_t len);
    int WriteHeader(unsigned int level, const char *srcFile, const char *func, int line);
    int WriteRecord(unsigned int level, const char *srcFile, const char *func, int line, const char *message);
};

extern TPlatDebug *platDebug;

// Free-text records; each call site passes constant strings.
#define PLAT_LOG(level, ...)                                                          \
    do {                                                                              \
        if (platDebug)                                                                \
            platDebug->Print((level), __FILE__, __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__); \
    } while (0)
#define LOG_ERRO(...) PLAT_LOG(DEBUG_ERRO_0, __VA_ARGS__)
#define LOG_WARN(...) PLAT_LOG(DEBUG_WARN_0, __VA_ARGS__)
#define LOG_INFO(...) PLAT_LOG(DEBUG_INFO_0, __VA_ARGS__)
#define LOG_INFO_L(...) PLAT_LOG(DEBUG_INFO_L, __VA_ARGS__)
#define LOG_DUMP(level, title, buff, len)                                                    \
    do {                                                                                     \
        if (platDebug)                                                                       \
            platDebug->PrintDump((level), __FILE__, __PRETTY_FUNCTION__, __LINE__, (title), (buff), (len)); \
    } while (0)

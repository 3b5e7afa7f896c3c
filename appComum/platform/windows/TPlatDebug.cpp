/*
 * Writes leveled log records to one file through a writer shared as the global platDebug. Config
 * opens the file in append mode and sets the level mask. Print, PrintV and PrintDump format a
 * record under the mutex; WriteRecord adds a header built from the HeadInfo bits and indents head
 * levels by their nesting, and Write sends the bytes to the file. The atomic levelsOn mirrors
 * settings.Level only while the writer is active, so IsEnabled can reject a level without the
 * lock. A failed write closes the file and turns every level off until the next Config.
 */
#include "TPlatDebug.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "TPlatLock.h"

// This stays null until a writer is created and assigned; sysCathLogException logs only when it is
// set.
TPlatDebug *platDebug = nullptr;

namespace {

struct LevelTagEntry {
    unsigned int level;
    const char *tag;
};

// These are the tags written when DEBUG_HEADER_LEVEL is set; a level missing from the table, or a
// value with several bits, gets "[UNDEFINE]".
const LevelTagEntry levelTags[] = {
    {DEBUG_HEAD_0, "[DBHEAD_0]"}, {DEBUG_ERRO_0, "[DBERRO_0]"}, {DEBUG_WARN_0, "[DBWARN_0]"},
    {DEBUG_INFO_0, "[DBINFO_0]"}, {DEBUG_HEAD_C, "[DBHEAD_C]"}, {DEBUG_WARN_C, "[DBWARN_C]"},
    {DEBUG_INFO_C, "[DBINFO_C]"}, {DEBUG_HEAD_E, "[DBHEAD_E]"}, {DEBUG_INFO_U, "[DBINFO_U]"},
    {DEBUG_HEAD_L, "[DBHEAD_L]"}, {DEBUG_WARN_L, "[DBWARN_L]"}, {DEBUG_INFO_L, "[DBINFO_L]"},
};

// This is the header's length limit without the terminator; head holds HEADER_MAX + 1 bytes.
const int HEADER_MAX = 254;

// Appends printf-style text to a fixed header, cutting what does not fit.
void headerAppend(char *head, int &len, const char *format, ...) __attribute__((format(printf, 3, 4)));
void headerAppend(char *head, int &len, const char *format, ...)
{
    if (len >= HEADER_MAX)
        return;
    va_list args;
    va_start(args, format);
    // The size passed includes the terminator, so at most HEADER_MAX - len characters land. n is
    // the full length wanted, which is why len is clamped: with len 250 and a 10-character field,
    // only 4 characters are written and len becomes 254, after which further appends are skipped.
    int n = vsnprintf(head + len, HEADER_MAX + 1 - len, format, args);
    va_end(args);
    if (n > 0)
        len = (len + n > HEADER_MAX) ? HEADER_MAX : len + n;
}

} // namespace

// The writer starts off, with no file and no levels on, until Config.
TPlatDebug::TPlatDebug() : file(nullptr), active(0), levelsOn(0), depth(0), settings()
{
}

void TPlatDebug::SetActive(int on)
{
    active = on;
    // levelsOn is the only state IsEnabled reads, so clearing it makes every level fail that check
    // without taking the lock.
    levelsOn.store(on ? (unsigned int)settings.Level : 0u);
}

TPlatDebug::~TPlatDebug()
{
    Close();
}

const char *TPlatDebug::LevelTag(unsigned int level)
{
    for (const LevelTagEntry &e : levelTags)
        if (e.level == level)
            return e.tag;
    return "[UNDEFINE]";
}

int TPlatDebug::IsHeadLevel(unsigned int level)
{
    // These four levels open and close the indented blocks in WriteRecord.
    return level == DEBUG_HEAD_0 || level == DEBUG_HEAD_C || level == DEBUG_HEAD_E || level == DEBUG_HEAD_L;
}

const char *TPlatDebug::FunctionName(const char *signature, char *out, int outSize)
{
    if (outSize <= 0)
        return out;
    out[0] = 0;
    if (!signature)
        return out;
    // The name ends at the first '(' outside template brackets and starts after the last
    // space before it (outside template brackets), which drops the return type.
    int nest = 0, start = 0, end = -1;
    for (int i = 0; signature[i]; i++) {
        char c = signature[i];
        if (c == '<')
            nest++;
        else if (c == '>' && nest > 0)
            nest--;
        else if (nest == 0 && c == ' ')
            start = i + 1;
        else if (nest == 0 && c == '(' && i > start) {
            end = i;
            break;
        }
    }
    if (end < 0)
        end = (int)strlen(signature);
    int len = end - start;
    // The name is cut to outSize - 1 characters, so out stays terminated.
    if (len >= outSize)
        len = outSize - 1;
    memcpy(out, signature + start, len);
    out[len] = 0;
    // Unnamed namespaces say nothing useful in a log.
    static const char anonymous[] = "{anonymous}::";
    // Each occurrence is removed in place, and its terminator moves too. The search resumes at the
    // same spot because the following text has moved there; for example, "{anonymous}::Helper"
    // becomes "Helper".
    for (char *p = strstr(out, anonymous); p; p = strstr(p, anonymous))
        memmove(p, p + sizeof anonymous - 1, strlen(p + sizeof anonymous - 1) + 1);
    return out;
}

const char *TPlatDebug::SourceName(const char *path, char *out, int outSize)
{
    if (outSize <= 0)
        return out;
    int len = 0;
    // Forward slashes become backslashes, so the extension test below sees a single kind of
    // separator; the copy stops at outSize - 1 characters.
    for (; path && path[len] && len < outSize - 1; len++)
        out[len] = path[len] == '/' ? '\\' : path[len];
    out[len] = 0;
    char *dot = strrchr(out, '.');
    // Only a dot in the last path component marks an extension: "src/a.b/TPlat.cpp" gives
    // "src\a.b\TPlat", while "src/a.b/Makefile" is kept whole.
    if (dot && !strchr(dot, '\\'))
        *dot = 0;
    return out;
}

int TPlatDebug::Write(const char *data, size_t len)
{
    // Any output type but a file turns the writer off rather than writing somewhere else.
    if (settings.TypeOut != DEBUG_OUT_FILE || !file) {
        SetActive(0);
        return 0;
    }
    // A failed write ends the log until the next Config; the file is closed now, since the
    // calls that find the log off no longer come here to close it.
    if ((len > 0 && fwrite(data, 1, len, file) != len) || (settings.Flush == 1 && fflush(file) != 0)) {
        fclose(file);
        file = nullptr;
        SetActive(0);
        return 0;
    }
    return 1;
}

int TPlatDebug::WriteHeader(unsigned int level, const char *srcFile, const char *func, int line)
{
    // Each DEBUG_HEADER_* bit adds one bracketed field in the fixed order below, and the whole
    // header is cut at HEADER_MAX characters.
    unsigned int mask = (unsigned int)settings.HeadInfo;
    char head[HEADER_MAX + 1];
    int len = 0;
    head[0] = 0;
    if (mask & DEBUG_HEADER_THREAD)
        headerAppend(head, len, "[TID_%04X][PID_%04X]", (unsigned int)GetCurrentThreadId(),
                     (unsigned int)GetCurrentProcessId());
    if (mask & DEBUG_HEADER_TIME) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        headerAppend(head, len, "[%04d%02d%02d_%02d%02d%02d.%04d]", t.wYear, t.wMonth, t.wDay, t.wHour,
                     t.wMinute, t.wSecond, t.wMilliseconds);
    }
    if (mask & DEBUG_HEADER_LEVEL)
        headerAppend(head, len, "%s", LevelTag(level));
    if (mask & DEBUG_HEADER_FILE) {
        char name[512];
        headerAppend(head, len, "[%s]", SourceName(srcFile, name, sizeof name));
    }
    if (mask & DEBUG_HEADER_FUNCTION) {
        char name[256];
        headerAppend(head, len, "[%s]", FunctionName(func, name, sizeof name));
    }
    if (mask & DEBUG_HEADER_LINE)
        headerAppend(head, len, "[%d]", line);
    // When no fields are selected, neither the header nor the ":" separator is written.
    if (len == 0)
        return 1;
    return Write(head, len) && Write(":", 1);
}

int TPlatDebug::WriteRecord(unsigned int level, const char *srcFile, const char *func, int line, const char *message)
{
    int isHead = IsHeadLevel(level);
    // A head-level message that starts with "</" closes the block opened by the last head message.
    // The message must not be null; PrintV passes "" for an empty one.
    int isExit = isHead && strncmp(message, "</", 2) == 0;
    int ok = 1;
    // A header is written for any text and for every head record, even an empty one, unless
    // HeadInfo is 0.
    if ((message[0] || isHead) && settings.HeadInfo != 0)
        ok = WriteHeader(level, srcFile, func, line);
    // Depth drops before the indentation, so a closing line lines up with its opening line. An
    // opening record increments depth after it is written, which indents the following records by
    // two more spaces.
    if (isExit && depth > 0)
        depth--;
    for (int i = 0; ok && i < depth; i++)
        ok = Write("  ", 2);
    if (ok && message[0]) {
        if (isHead)
            ok = Write(" ", 1);
        if (ok)
            ok = Write(message, strlen(message));
    }
    if (isHead && !isExit)
        depth++;
    return ok;
}

int TPlatDebug::PrintV(unsigned int level, const char *srcFile, const char *func, int line, const char *format,
                       va_list args)
{
    // This first check runs without the lock; the state is checked again once the lock is held.
    if (!IsEnabled(level))
        return 0;
    TPlatLock lock(mutex);
    if (!active) {
        // A failed write ends the log until the next Config.
        if (file) {
            fclose(file);
            file = nullptr;
        }
        return 0;
    }
    // The level must also be in the configured mask, which Config may have changed since the check
    // without the lock.
    if (!(level & (unsigned int)settings.Level))
        return 0;

    char *message = nullptr;
    // A null or empty format leaves only the header and indentation, which head records use.
    if (format && format[0]) {
        va_list measure;
        // The copy is consumed by the measuring call, which leaves args for the real formatting; n
        // excludes the terminator, hence n + 1.
        va_copy(measure, args);
        int n = vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (n < 0)
            return 0;
        message = (char *)calloc((size_t)n + 1, 1);
        if (!message)
            return 0;
        vsnprintf(message, (size_t)n + 1, format, args);
    }
    int ok = WriteRecord(level, srcFile, func, line, message ? message : "");
    free(message);
    return ok;
}

int TPlatDebug::Print(unsigned int level, const char *srcFile, const char *func, int line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ok = PrintV(level, srcFile, func, line, format, args);
    va_end(args);
    return ok;
}

int TPlatDebug::PrintDump(unsigned int level, const char *srcFile, const char *func, int line, const char *title,
                          const void *buffDump, int lenDump)
{
    if (!IsEnabled(level))
        return 0;
    TPlatLock lock(mutex); // keeps the dump's lines together
    if (!IsEnabled(level))
        return 0;
    int ok = Print(level, srcFile, func, line, "-> %s, buffDump=[%p], lenDump=[%d]\n", title ? title : "", buffDump,
                   lenDump);
    const unsigned char *bytes = static_cast<const unsigned char *>(buffDump);
    // Each row holds 16 bytes: the prefix "---> [0x0000]:" is 14 characters and each byte such as
    // "0xAB," is 5, so a full row is 95 characters with the newline, inside the 98-byte buffer.
    // The loop stops at the first failed Print, and a null buffer prints only the title line.
    for (int offset = 0; ok && bytes && offset < lenDump; offset += 16) {
        char row[16 + 16 * 5 + 2];
        int len = snprintf(row, sizeof row, "---> [0x%04X]:", offset);
        for (int i = offset; i < lenDump && i < offset + 16; i++)
            len += snprintf(row + len, sizeof row - len, "0x%02X,", bytes[i]);
        snprintf(row + len, sizeof row - len, "\n");
        ok = Print(level, srcFile, func, line, "%s", row);
    }
    return ok;
}

int TPlatDebug::Config(int enable, const TPlatDebugSettings *newSettings)
{
    TPlatLock lock(mutex);
    // Any value but 1 closes the file and reports success.
    if (enable != 1) {
        Close();
        return 1;
    }
    // A missing setting, or one that is not file output, leaves the current file and state as they
    // were.
    if (!newSettings || newSettings->TypeOut != DEBUG_OUT_FILE)
        return 0;
    if (file)
        fclose(file);
    // The log is appended to. The old file is closed first even when the new one cannot be opened;
    // in that case the old settings stay, but the writer is off.
    file = fopen(newSettings->FilePath, "ab");
    if (file) {
        settings = *newSettings;
        // The copied path is forced to end with a terminator.
        settings.FilePath[sizeof settings.FilePath - 1] = 0;
    }
    SetActive(file ? 1 : 0);
    // The result is 1 only when the file opened.
    return active;
}

void TPlatDebug::Close()
{
    TPlatLock lock(mutex);
    if (file)
        fclose(file);
    file = nullptr;
    // SetActive(0) also zeroes levelsOn, so callers on other threads stop at IsEnabled.
    SetActive(0);
}

unsigned int TPlatDebug::GetLevel()
{
    // A closed writer (or one whose last write failed) writes nothing at any level.
    return levelsOn.load();
}

int TPlatDebug::IsEnabled(unsigned int level)
{
    // A level is enabled when it shares any bit with the active mask; every level is off while the
    // writer is inactive.
    return (levelsOn.load() & level) ? 1 : 0;
}

// The few platform services the portable sources call, for the native fuzzing build: the
// re-entrant mutex, the log writer, the Latin-1 name comparison, the code page conversion and the
// OpenSSL start. The Windows build has its own in appComum/platform/windows and
// appComum/conex/windows.
//
// The log writer formats every record it is asked for into memory and drops it, so the format
// strings and their arguments run under the sanitizers too. It is silent unless
// ORBEL_FUZZ_TRACE is set in the environment (all levels then), which costs speed.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <openssl/crypto.h>

#include "ConexGlobal.h"
#include "PlatRotinas.h"
#include "TPlatDebug.h"
#include "TPlatMutex.h"

// ---------------------------------------------------------------- mutex

TPlatMutex::TPlatMutex() : hMutex(new std::recursive_mutex) {}

TPlatMutex::~TPlatMutex()
{
    delete static_cast<std::recursive_mutex *>(hMutex);
}

int TPlatMutex::Lock()
{
    static_cast<std::recursive_mutex *>(hMutex)->lock();
    return 1;
}

int TPlatMutex::TryLock(unsigned int)
{
    return static_cast<std::recursive_mutex *>(hMutex)->try_lock() ? 1 : 0;
}

int TPlatMutex::Unlock()
{
    static_cast<std::recursive_mutex *>(hMutex)->unlock();
    return 1;
}

// ---------------------------------------------------------------- log writer

namespace {

TPlatDebug nativeDebug;

struct TraceSwitch {
    TraceSwitch()
    {
        if (getenv("ORBEL_FUZZ_TRACE")) {
            TPlatDebugSettings settings = {};
            settings.TypeOut = DEBUG_OUT_FILE;
            settings.Level = -1;
            nativeDebug.Config(1, &settings);
        }
        platDebug = &nativeDebug;
    }
} traceSwitch;

} // namespace

TPlatDebug *platDebug = nullptr;

TPlatDebug::TPlatDebug() : file(nullptr), active(0), levelsOn(0), depth(0), settings() {}

TPlatDebug::~TPlatDebug()
{
    Close();
}

int TPlatDebug::PrintV(unsigned int level, const char *, const char *, int, const char *format, va_list args)
{
    if (!IsEnabled(level) || !format)
        return 0;
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return 0;
    char *message = static_cast<char *>(calloc((size_t)n + 1, 1));
    if (!message)
        return 0;
    vsnprintf(message, (size_t)n + 1, format, args);
    free(message);
    return 1;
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
    const unsigned char *bytes = static_cast<const unsigned char *>(buffDump);
    unsigned int sum = 0;
    for (int i = 0; bytes && i < lenDump; i++)
        sum += bytes[i];
    return Print(level, srcFile, func, line, "-> %s, lenDump=[%d] sum=[%u]\n", title ? title : "", lenDump, sum);
}

int TPlatDebug::Config(int enable, const TPlatDebugSettings *newSettings)
{
    active = enable == 1 && newSettings ? 1 : 0;
    if (active)
        settings = *newSettings;
    return active;
}

void TPlatDebug::Close()
{
    active = 0;
}

unsigned int TPlatDebug::GetLevel()
{
    return active ? (unsigned int)settings.Level : 0u;
}

int TPlatDebug::IsEnabled(unsigned int level)
{
    return active && (level & (unsigned int)settings.Level) ? 1 : 0;
}

const char *TPlatDebug::FunctionName(const char *signature, char *out, int outSize)
{
    if (outSize > 0)
        snprintf(out, (size_t)outSize, "%s", signature ? signature : "");
    return out;
}

// ---------------------------------------------------------------- text

namespace {

// The upper-case form of a Latin-1 character (0 to 255), as the system's conversion gives it.
unsigned int UpperLatin1(unsigned char c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 0x20u;
    if (c == 0xFF)
        return 0x178;
    if (c == 0xB5)
        return 0x39C;
    return c;
}

} // namespace

int rot_AnsiSameText(const char *first, const char *second)
{
    if (!first || !second)
        return 0;
    for (;; first++, second++) {
        unsigned char a = (unsigned char)*first, b = (unsigned char)*second;
        if (a != b && UpperLatin1(a) != UpperLatin1(b))
            return 0;
        if (a == 0 || b == 0)
            return a == b ? 1 : 0;
    }
}

// The system's code page of a Western Windows, Windows-1252: Latin-1 but for 0x80 to 0x9F,
// which hold typographic characters (the five bytes it leaves undefined keep their C1 code).
int rot_AnsiToWide(const char *text, std::wstring *wide)
{
    static const unsigned short high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    if (!text || !wide)
        return 0;
    wide->clear();
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        wide->push_back((wchar_t)(*p >= 0x80 && *p < 0xA0 ? high[*p - 0x80] : *p));
    return 1;
}

const char *rot_PlatformName()
{
    return "NATIVE";
}

// ---------------------------------------------------------------- OpenSSL

int conex_InitOpenSSL()
{
    // No configuration file, as in the Windows build.
    static const int ready = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    return ready;
}

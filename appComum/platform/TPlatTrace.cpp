/*
 * Writes the entry and exit trace records of one call through platDebug. Begin decides once
 * whether the level is enabled, and every later step checks that flag, so a disabled trace formats
 * nothing. The Ret methods record a result kind and the returning line, and the destructor prints
 * them in the exit record.
 */
#include "TPlatTrace.h"

#include <cstdio>
#include <cstdlib>

namespace {
const int NAME_MAX_LEN = 160;
}

void TPlatTrace::Begin(unsigned int lvl, const char *srcFile, const char *sig, int ln)
{
    level = lvl;
    file = srcFile;
    signature = sig;
    line = ln;
    // A call that never reaches TRACE_RET keeps RESULT_NONE and gets the plain "</name>" exit
    // record.
    resultKind = RESULT_NONE;
    resultValue = 0;
    resultText[0] = 0;
    enabled = platDebug && platDebug->IsEnabled(lvl);
}

TPlatTrace::TPlatTrace(unsigned int lvl, const char *srcFile, const char *sig, int ln)
{
    Begin(lvl, srcFile, sig, ln);
    if (!enabled)
        return;
    char name[NAME_MAX_LEN];
    platDebug->Print(level, file, signature, line, "<%s>\n", TPlatDebug::FunctionName(signature, name, sizeof name));
}

TPlatTrace::TPlatTrace(unsigned int lvl, const char *srcFile, const char *sig, int ln, const char *argsFormat, ...)
{
    Begin(lvl, srcFile, sig, ln);
    if (!enabled)
        return;
    char name[NAME_MAX_LEN];
    TPlatDebug::FunctionName(signature, name, sizeof name);
    va_list args;
    va_start(args, argsFormat);
    va_list measure;
    // A va_list cannot be read twice, so the length is measured on a copy. A failed measure or
    // allocation logs the call with empty arguments.
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, argsFormat, measure);
    va_end(measure);
    char *argsText = n >= 0 ? static_cast<char *>(calloc((size_t)n + 1, 1)) : nullptr;
    if (argsText)
        vsnprintf(argsText, (size_t)n + 1, argsFormat, args);
    va_end(args);
    platDebug->Print(level, file, signature, line, "<%s %s>\n", name, argsText ? argsText : "");
    free(argsText);
}

TPlatTrace::~TPlatTrace()
{
    // platDebug is tested again because the exit record needs it to still exist at exit.
    if (!enabled || !platDebug)
        return;
    char name[NAME_MAX_LEN];
    TPlatDebug::FunctionName(signature, name, sizeof name);
    switch (resultKind) {
    case RESULT_INT:
        platDebug->Print(level, file, signature, line, "</%s result=[%d]>\n", name, (int)resultValue);
        break;
    case RESULT_POINTER:
        platDebug->Print(level, file, signature, line, "</%s result=[%p]>\n", name, (void *)resultValue);
        break;
    case RESULT_STRING:
        platDebug->Print(level, file, signature, line, "</%s result=[%s]>\n", name, resultText);
        break;
    default:
        platDebug->Print(level, file, signature, line, "</%s>\n", name);
        break;
    }
}

int TPlatTrace::Ret(int value, int ln)
{
    resultKind = RESULT_INT;
    resultValue = value;
    // The exit record then points at the line the function returned from.
    line = ln;
    return value;
}

void TPlatTrace::RetPointer(const void *value, int ln)
{
    resultKind = RESULT_POINTER;
    resultValue = reinterpret_cast<intptr_t>(value);
    line = ln;
}

const char *TPlatTrace::RetStr(const char *value, int ln)
{
    // Copied now: the text may live in a local that is gone when the exit record is written.
    resultKind = RESULT_STRING;
    // Copied only when traced; a longer text is cut to 255 characters.
    if (enabled)
        snprintf(resultText, sizeof resultText, "%s", value ? value : "");
    line = ln;
    return value;
}

long TPlatTrace::RetStatus(long value, int ln)
{
    // Status codes take the pointer path so the exit record shows them in hex.
    RetPointer(reinterpret_cast<const void *>((intptr_t)value), ln);
    return value;
}

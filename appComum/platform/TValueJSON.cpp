#include "TValueJSON.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PlatMask.h"
#include "PlatRotinas.h"
#include "TPlatTrace.h"

namespace {

// Characters the service accepts as they are inside a string value.
int IsPlainChar(wchar_t c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return 1;
    // Zero is excluded because strchr would match the terminator. Wide characters from 0x80 up are
    // excluded because strchr compares only the low byte; without that bound, a unit ending in
    // 0x2B would pass as '+'.
    return c > 0 && c < 0x80 && strchr(" ()+,-./=", (int)c) != nullptr;
}

const char *Shown(const char *text)
{
    return text ? text : "(null)";
}

} // namespace

TValueJSON::TValueJSON() : NameVar(nullptr), Value(nullptr), ScapeValue(nullptr), IsObjectValue(0), IsScapeUnicode(0)
{
    TRACE_L();
}

TValueJSON::~TValueJSON()
{
    TRACE_L();
    Clear();
}

int TValueJSON::Clear()
{
    TRACE_L();
    free(NameVar);
    free(Value);
    free(ScapeValue);
    NameVar = nullptr;
    Value = nullptr;
    ScapeValue = nullptr;
    IsObjectValue = 0;
    IsScapeUnicode = 0;
    return TRACE_RET(1);
}

int TValueJSON::SetValue(const char *SetNameVar, const char *SetValue, const char *SetScapeValue,
                         int SetIsObjectValue, int IsScapeUnicodeValue)
{
    // The value as the records may show it (secrets hidden, nested ones too); made only when traced.
    const std::string shownValue = platDebug && platDebug->IsEnabled(DEBUG_HEAD_L)
                                       ? rot_MaskMember(SetNameVar, SetValue, SetIsObjectValue)
                                       : std::string();
    TRACE_L("SetNameVar=[%s] SetValue=[%s] SetScapeValue=[%s] SetIsObjectValue=[%d] IsScapeUnicodeValue=[%d]",
            Shown(SetNameVar), shownValue.c_str(), Shown(SetScapeValue), SetIsObjectValue, IsScapeUnicodeValue);
    if (!SetNameVar) {
        LOG_ERRO("Parametro invalido, SetNameVar=[%p]\n", (const void *)SetNameVar);
        return TRACE_RET(0);
    }

    char *newValue = nullptr;
    // Escaping applies only to a non-null, non-nested value with the flag exactly 1. A nested
    // value given the flag is stored as it is, with IsScapeUnicode 0.
    const int escaped = SetValue && SetIsObjectValue == 0 && IsScapeUnicodeValue == 1;
    if (SetValue) {
        if (escaped) {
            if (!ScapeUnicode(SetValue, &newValue)) {
                LOG_ERRO("Falha no ScapeUnicode SetValue=[%s]\n",
                         rot_MaskMember(SetNameVar, SetValue, SetIsObjectValue).c_str());
                return TRACE_RET(0);
            }
        } else {
            newValue = strdup(SetValue);
        }
    }
    char *newName = strdup(SetNameVar);
    char *newScape = SetScapeValue ? strdup(SetScapeValue) : nullptr;
    if (!newName || (SetValue && !newValue) || (SetScapeValue && !newScape)) {
        LOG_ERRO("Falha ao alocar memoria, NameVar=[%s] Value=[%s] ScapeValue=[%s]\n", SetNameVar,
                 rot_MaskMember(SetNameVar, SetValue, SetIsObjectValue).c_str(), Shown(SetScapeValue));
        free(newName);
        free(newValue);
        free(newScape);
        return TRACE_RET(0);
    }

    // The old strings are freed only after every copy succeeded.
    Clear();
    NameVar = newName;
    Value = newValue;
    ScapeValue = newScape;
    IsObjectValue = SetIsObjectValue ? 1 : 0;
    IsScapeUnicode = escaped ? 1 : 0;
    return TRACE_RET(1);
}

int TValueJSON::ScapeUnicode(const char *DataInput, char **DataOutput)
{
    TRACE_0("DataInput=[%p] DataOutput=[%p]", (const void *)DataInput, (void *)DataOutput);
    if (!DataInput || !DataOutput) {
        LOG_ERRO("Parametro invalido, DataInput=[%p] DataOutput=[%p]\n", (const void *)DataInput, (void *)DataOutput);
        return TRACE_RET(0);
    }

    // The bytes are characters of the system's code page (window titles, computer and user names):
    // each one is written as the character it stands for.
    std::wstring wide;
    // Empty input converts to an empty wide string. The result is then a one-byte empty string.
    if (!rot_AnsiToWide(DataInput, &wide)) {
        LOG_ERRO("Falha ao converter DataInput da pagina de codigo, lenInput=[%d]\n", (int)strlen(DataInput));
        return TRACE_RET(0);
    }
    int qtdCarScape = 0;
    for (wchar_t c : wide)
        if (!IsPlainChar(c))
            qtdCarScape++;

    // Each escaped character takes six.
    size_t lenValueResult = wide.size() + 5 * (size_t)qtdCarScape + 1;
    char *valueResult = static_cast<char *>(calloc(lenValueResult, 1));
    if (!valueResult) {
        LOG_ERRO("Falha ao alocar valueResult, lenValueResult=[%d] qtdCarScape=[%d]\n", (int)lenValueResult,
                 qtdCarScape);
        return TRACE_RET(0);
    }

    static const char hexDigits[] = "0123456789abcdef";
    char *out = valueResult;
    for (wchar_t c : wide) {
        if (IsPlainChar(c)) {
            *out++ = (char)c;
            continue;
        }
        // A unit beyond 0xFFFF is already a surrogate pair in the UTF-16 string, and each half
        // gets its own escape. Shifts 12, 8, 4, 0 write the high digit first: 0xe7 becomes 00e7.
        const unsigned int unit = (unsigned int)c & 0xFFFF;
        *out++ = '\\';
        *out++ = 'u';
        for (int shift = 12; shift >= 0; shift -= 4)
            *out++ = hexDigits[(unit >> shift) & 0x0F];
    }

    *DataOutput = valueResult;
    LOG_INFO("ScapeUnicode: qtdCarScape=[%d]\n", qtdCarScape);
    return TRACE_RET(1);
}

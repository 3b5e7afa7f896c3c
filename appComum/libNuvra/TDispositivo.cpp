/*
 * Holds a device's IMEI, name, association date and nickname as C-heap strings owned by the
 * object. SetInfo replaces all four at once: the IMEI is copied as given, while the name, the
 * nickname and the date are converted from UTF-8 to one byte per character. The date is also
 * checked and rewritten from "yyyy-mm-dd hh:nn:ss" to "dd/mm/yyyy hh:nn:ss". Clear, which the
 * destructor also calls, frees every field and nulls it.
 */
#include "TDispositivo.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TPlatTrace.h"

namespace {

// Returns null when allocation fails; text must not be null.
char *Copy(const char *text)
{
    size_t len = strlen(text);
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy)
        memcpy(copy, text, len + 1);
    return copy;
}

// n decimal digits at text; -1 when any is not a digit.
int Digits(const char *text, int n)
{
    int value = 0;
    for (int i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

TDispositivo::TDispositivo() : IMEI(nullptr), Nome(nullptr), DataAssociacao(nullptr), Apelido(nullptr)
{
}

TDispositivo::~TDispositivo()
{
    Clear();
}

void TDispositivo::Clear()
{
    TRACE_L();
    free(IMEI);
    free(Nome);
    free(DataAssociacao);
    free(Apelido);
    IMEI = Nome = DataAssociacao = Apelido = nullptr;
}

char *TDispositivo::NarrowUtf8(const char *utf8)
{
    if (!utf8)
        return nullptr;
    // UTF-16 units are counted first and then converted into a buffer one element longer, so
    // data() is valid even when there are no units.
    int lenUtf8 = (int)strnlen(utf8, 0x7FFFFFF0);
    int units = lenUtf8 ? MultiByteToWideChar(CP_UTF8, 0, utf8, lenUtf8, nullptr, 0) : 0;
    if (units < 0)
        units = 0;
    std::vector<wchar_t> wide((size_t)units + 1, L'\0');
    if (units)
        MultiByteToWideChar(CP_UTF8, 0, utf8, lenUtf8, wide.data(), units);
    // Never more units than bytes.
    char *out = static_cast<char *>(malloc((size_t)units + 1));
    if (!out)
        return nullptr;
    // Keeps the low byte of each UTF-16 unit, so "ç" (bytes C3 A7) becomes the single unit U+00E7
    // and then the byte 0xE7. A conversion that fails returns 0 units and gives an empty string.
    for (int i = 0; i < units; i++)
        out[i] = (char)(wide[(size_t)i] & 0xFF);
    out[units] = 0;
    return out;
}

char *TDispositivo::FormatDate(const char *text)
{
    if (!text)
        return nullptr;
    // yyyy-mm-dd hh:nn:ss, then optionally "." and fractions of a second.
    size_t len = strlen(text);
    // The separators must sit at fixed offsets, which also forces exactly four year digits.
    if (len < 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return nullptr;
    if (len > 19) {
        // After the seconds, only "." followed by one to three digits is accepted; the fraction is
        // dropped from the output.
        if (text[19] != '.' || len == 20 || Digits(text + 20, (int)(len - 20)) < 0 || len - 20 > 3)
            return nullptr;
    }
    int year = Digits(text, 4), month = Digits(text + 5, 2), day = Digits(text + 8, 2);
    int hour = Digits(text + 11, 2), minute = Digits(text + 14, 2), second = Digits(text + 17, 2);
    // February allows 29 here; the leap-year rule below rejects 29 in non-leap years. A non-digit
    // field gives -1 and fails these range checks.
    static const int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DAYS[month - 1] || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return nullptr;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return nullptr;
    // Nineteen characters plus the terminator.
    char *out = static_cast<char *>(malloc(20));
    if (out)
        snprintf(out, 20, "%02d/%02d/%04d %02d:%02d:%02d", day, month, year, hour, minute, second);
    return out;
}

void TDispositivo::SetInfo(const char *SetIMEI, const char *SetNome, const char *SetDataAssociacao,
                           const char *SetApelido)
{
    TRACE_L("SetIMEI=[%p], SetNome=[%p], SetDataAssociacao=[%p], SetApelido=[%p]", (const void *)SetIMEI,
            (const void *)SetNome, (const void *)SetDataAssociacao, (const void *)SetApelido);
    // Clearing first makes every absent parameter leave its field null.
    Clear();
    if (SetIMEI)
        IMEI = Copy(SetIMEI);
    if (SetNome)
        Nome = NarrowUtf8(SetNome);
    if (SetDataAssociacao) {
        char *date = FormatDate(SetDataAssociacao);
        // An invalid date gives null, and NarrowUtf8 passes null through, so the field stays null
        // and only the log records it.
        DataAssociacao = NarrowUtf8(date);
        free(date);
        if (!DataAssociacao)
            LOG_ERRO("Data de associação invalida [%s]\n", SetDataAssociacao);
    }
    if (SetApelido)
        Apelido = NarrowUtf8(SetApelido);
}

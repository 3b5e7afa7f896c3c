// The common routines that need nothing of the system; those that do are in windows/PlatRotinas.cpp.
#include "PlatRotinas.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TPlatTrace.h"

// ---------------------------------------------------------------- files

int rot_AppendSaveFileToMemory(const char *FileName, const void *FileInMemory, unsigned int LenFileInMemory,
                               const char *mode)
{
    TRACE_0("FileName=[%s] LenFileInMemory=[%d] mode=[%s]", FileName ? FileName : "", (int)LenFileInMemory,
            mode ? mode : "");
    if (!FileName || !mode || !FileInMemory || LenFileInMemory == 0)
        return TRACE_RET(0);
    FILE *f = fopen(FileName, mode);
    if (!f)
        return TRACE_RET(0);
    size_t written = fwrite(FileInMemory, 1, LenFileInMemory, f);
    int closed = fclose(f) == 0;
    return TRACE_RET(written == LenFileInMemory && closed ? 1 : 0);
}

// ---------------------------------------------------------------- bytes and text

char *rot_BinToHex(const void *buff, unsigned int len)
{
    char *text = static_cast<char *>(calloc((size_t)len * 2 + 1, 1));
    if (!text)
        return nullptr;
    const unsigned char *bytes = static_cast<const unsigned char *>(buff);
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned int i = 0; bytes && i < len; i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

int rot_HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A character that is no hexadecimal digit counts as 0.
static int HexDigit(char c)
{
    const int value = rot_HexValue(c);
    return value < 0 ? 0 : value;
}

const unsigned char *rot_HexToBin(const char *hex, unsigned int *lenOut)
{
    static unsigned char block[1024];
    memset(block, 0, sizeof block);
    size_t n = hex ? strlen(hex) / 2 : 0;
    if (n > sizeof block)
        n = sizeof block;
    for (size_t i = 0; i < n; i++)
        block[i] = (unsigned char)(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
    if (lenOut)
        *lenOut = (unsigned int)n;
    return block;
}

int memcpy_InverterBytesNoCheck(void *buffDest, const void *buffOrigem, int len)
{
    unsigned char *dest = static_cast<unsigned char *>(buffDest);
    const unsigned char *src = static_cast<const unsigned char *>(buffOrigem);
    if (len <= 0)
        return len < 0 ? 0 : len;
    if (dest < src + len && src < dest + len) {
        // Overlapping areas (an in-place reversal among them): reverse through a copy.
        unsigned char *copy = static_cast<unsigned char *>(malloc((size_t)len));
        if (!copy)
            return 0;
        memcpy(copy, src, (size_t)len);
        for (int i = 0; i < len; i++)
            dest[i] = copy[len - 1 - i];
        free(copy);
        return len;
    }
    for (int i = 0; i < len; i++)
        dest[i] = src[len - 1 - i];
    return len;
}

int memcpy_InverterBytes(void *buffDest, const void *buffOrigem, int len)
{
    if (!buffDest || !buffOrigem) {
        LOG_ERRO("Parametro invalido na Falha memcpy_InverterBytes, buffDest=[%p] buffOrigem=[%p]\n", buffDest,
                 buffOrigem);
        return 0;
    }
    return memcpy_InverterBytesNoCheck(buffDest, buffOrigem, len);
}

void rot_Widen(wchar_t *dest, const char *src, int len)
{
    if (!dest)
        return;
    if (!src)
        len = 0;
    else if (len < 0)
        len = (int)strlen(src);
    for (int i = 0; i < len; i++)
        dest[i] = (wchar_t)(unsigned char)src[i];
    dest[len] = 0;
}

int rot_CompareNarrowWide(const char *narrow, const wchar_t *wide)
{
    if (!narrow || !wide)
        return -1;
    size_t i = 0;
    for (; narrow[i] && wide[i]; i++)
        if ((int)(signed char)narrow[i] != (int)wide[i])
            return -1;
    return narrow[i] == 0 && wide[i] == 0 ? 0 : -1;
}

int rot_TextToInt(const char *text, int length)
{
    if (!text)
        return 0;
    char part[20] = {};
    int n = length < 0 ? 19 : (length < 19 ? length : 19);
    strncpy(part, text, (size_t)n);
    return atoi(part);
}

double rot_TextToFloat(const char *text)
{
    if (!text)
        return 0;
    char part[20] = {};
    strncpy(part, text, 19);
    return strtod(part, nullptr);
}

int rot_StrToInt(const char *text)
{
    if (!text)
        throw EConvertError("'' is not a valid integer value");
    const char *p = text;
    while (*p == ' ')
        p++;
    const char *digits = (*p == '+' || *p == '-') ? p + 1 : p;
    bool ok = *digits >= '0' && *digits <= '9';
    for (const char *d = digits; ok && *d; d++)
        ok = *d >= '0' && *d <= '9';
    if (ok) {
        errno = 0;
        long long value = strtoll(p, nullptr, 10);
        if (errno == 0 && value >= INT_MIN && value <= INT_MAX)
            return (int)value;
    }
    throw EConvertError(std::string("'") + text + "' is not a valid integer value");
}

// ---------------------------------------------------------------- checksums

unsigned int rot_CRC32(const void *buff, unsigned int len)
{
    static unsigned int table[256];
    static bool ready = false;
    if (!ready) {
        for (unsigned int i = 0; i < 256; i++) {
            unsigned int c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    const unsigned char *bytes = static_cast<const unsigned char *>(buff);
    unsigned int crc = 0xFFFFFFFFu;
    for (unsigned int i = 0; bytes && i < len; i++)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

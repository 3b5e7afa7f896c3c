/*
 * Converts between Windows-1252 bytes and wide text in two passes: first it asks for the needed
 * length, then it converts into a string of exactly that size.
 */
#include "TUIText.h"

#include <windows.h>

#include <cstring>

namespace {
const UINT CP_WINDOWS_1252 = 1252;
}

std::wstring TUIText::Widen(const char *text)
{
    if (!text || !text[0])
        return std::wstring();
    int len = (int)strnlen(text, 0x7FFFFFF);
    // The length passed leaves out the terminator, so the result holds no trailing null.
    int need = MultiByteToWideChar(CP_WINDOWS_1252, 0, text, len, nullptr, 0);
    // A conversion the system rejects gives an empty string.
    if (need <= 0)
        return std::wstring();
    std::wstring out((size_t)need, L'\0');
    MultiByteToWideChar(CP_WINDOWS_1252, 0, text, len, &out[0], need);
    return out;
}

std::string TUIText::Narrow(const wchar_t *text)
{
    if (!text || !text[0])
        return std::string();
    int len = (int)wcsnlen(text, 0x7FFFFFF);
    int need = WideCharToMultiByte(CP_WINDOWS_1252, 0, text, len, nullptr, 0, "?", nullptr);
    if (need <= 0)
        return std::string();
    std::string out((size_t)need, '\0');
    WideCharToMultiByte(CP_WINDOWS_1252, 0, text, len, &out[0], need, "?", nullptr);
    return out;
}

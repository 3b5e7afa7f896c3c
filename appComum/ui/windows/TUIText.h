#pragma once
#include <string>

// Our narrow texts are Windows-1252 (the sources are compiled with that execution character
// set). Windows draws wide text, and the ANSI functions would read the bytes in whatever code
// page the machine has; so every text shown on screen is widened here as Windows-1252,
// which keeps "Você", "solicitação" and the typographic quotation marks right everywhere.
class TUIText {
public:
    // The text widened from Windows-1252; null gives "".
    static std::wstring Widen(const char *text);
    // Back to Windows-1252 (characters it lacks become "?").
    static std::string Narrow(const wchar_t *text);
};

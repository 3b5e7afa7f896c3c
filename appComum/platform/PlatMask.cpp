/*
 * Decides which JSON member names hold secrets and replaces their values with "***" before a text
 * reaches the log. Names are decoded from their JSON escapes and then compared in any letter case
 * against a fixed list. Masking of whole texts is left to TPlatMaskStream.
 */
#include "PlatMask.h"

#include <cstring>

#include "PlatRotinas.h"
#include "TPlatMaskStream.h"

namespace {

const char *const MASK = "***";

const char *const secretMembers[] = {"accessToken", "token", "code", "content", "password", "pass", "dna", "reqValue"};

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

// Lengths must match first; case folding covers only ASCII letters.
int SameNoCase(const char *text, size_t len, const char *name)
{
    if (strlen(name) != len)
        return 0;
    for (size_t i = 0; i < len; i++)
        if (Lower(text[i]) != Lower(name[i]))
            return 0;
    return 1;
}

// The text of a name written between quotes, JSON escapes decoded; 0 when it cannot be a secret
// name (too long, or a character outside Latin-1).
int DecodeName(const char *raw, char *out, size_t outSize, size_t *lenOut)
{
    size_t n = 0;
    for (const char *p = raw; *p; p++) {
        unsigned int code = (unsigned char)*p;
        // A backslash at the very end of the text is kept as a literal character.
        if (*p == '\\' && p[1]) {
            p++;
            switch (*p) {
            case 'b': code = '\b'; break;
            case 'f': code = '\f'; break;
            case 'n': code = '\n'; break;
            case 'r': code = '\r'; break;
            case 't': code = '\t'; break;
            case 'u': {
                code = 0;
                for (int k = 0; k < 4; k++) {
                    int digit = rot_HexValue(p[1]);
                    if (digit < 0)
                        return 0;
                    code = code * 16 + (unsigned int)digit;
                    p++;
                }
                break;
            }
            default: code = (unsigned char)*p; break;
            }
        }
        // Codes above 0xFF cannot name a secret; n + 1 leaves room for the terminator, so names of
        // up to 39 characters fit the 40-byte buffers.
        if (code > 0xFF || n + 1 >= outSize)
            return 0;
        out[n++] = (char)code;
    }
    out[n] = 0;
    *lenOut = n;
    return 1;
}

} // namespace

std::string rot_MaskSecrets(const char *text, size_t len)
{
    if (!text)
        return std::string();
    TPlatMaskStream stream;
    return stream.Mask(text, len);
}

std::string rot_MaskSecrets(const char *text)
{
    return text ? rot_MaskSecrets(text, strlen(text)) : std::string();
}

int rot_IsSecretNameText(const char *name, size_t len)
{
    if (!name)
        return 0;
    for (const char *m : secretMembers)
        if (SameNoCase(name, len, m))
            return 1;
    return 0;
}

int rot_IsSecretName(const char *name)
{
    char decoded[40];
    size_t len = 0;
    return name && DecodeName(name, decoded, sizeof decoded, &len) && rot_IsSecretNameText(decoded, len);
}

const char *rot_MaskNamedValue(const char *name, const char *value)
{
    if (!value)
        return "";
    return rot_IsSecretName(name) ? MASK : value;
}

std::string rot_MaskMember(const char *name, const char *value, int isNested)
{
    if (!value)
        return std::string();
    if (rot_IsSecretName(name)) {
        char decoded[40];
        size_t len = 0;
        // Only a "content" member holding a nested object or array stays readable, and its inside
        // is still masked below.
        const int isContent = DecodeName(name, decoded, sizeof decoded, &len) && SameNoCase(decoded, len, "content");
        if (!(isNested && isContent))
            return value[0] ? MASK : "";
    }
    return rot_MaskSecrets(value);
}

const char *rot_MaskValue(const char *secret)
{
    return secret && secret[0] ? MASK : "";
}

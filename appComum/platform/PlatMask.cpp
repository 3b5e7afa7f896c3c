#include "PlatMask.h"

#include <cstring>

namespace {

const char *const MASK = "***";

const char *const secretMembers[] = {"accessToken", "token", "code", "content", "password", "pass"};
const char *const secretHeaders[] = {"Auth:", "Authorization:"};

bool StartsWithNoCase(const std::string &s, size_t at, const char *prefix)
{
    size_t n = strlen(prefix);
    if (at + n > s.size())
        return false;
    for (size_t i = 0; i < n; i++) {
        char a = s[at + i], b = prefix[i];
        if (a >= 'A' && a <= 'Z')
            a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = (char)(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Header lines: everything after the name up to the end of the line.
std::string MaskHeaders(const std::string &in)
{
    std::string out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t end = in.find('\n', pos);
        if (end == std::string::npos)
            end = in.size();
        std::string line = in.substr(pos, end - pos);
        for (const char *h : secretHeaders) {
            if (StartsWithNoCase(line, 0, h)) {
                bool cr = !line.empty() && line.back() == '\r';
                line = std::string(h) + " " + MASK + (cr ? "\r" : "");
                break;
            }
        }
        out += line;
        if (end < in.size())
            out += '\n';
        pos = end + 1;
    }
    return out;
}

// "name" : "value" -> "name" : "***" for the secret members (names compared exactly).
std::string MaskMembers(const std::string &in)
{
    std::string out;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t quote = in.find('"', pos);
        if (quote == std::string::npos) {
            out.append(in, pos, std::string::npos);
            break;
        }
        size_t close = in.find('"', quote + 1);
        if (close == std::string::npos) {
            out.append(in, pos, std::string::npos);
            break;
        }
        std::string name = in.substr(quote + 1, close - quote - 1);
        out.append(in, pos, close + 1 - pos);
        pos = close + 1;
        bool secret = false;
        for (const char *m : secretMembers)
            secret = secret || name == m;
        if (!secret)
            continue;
        size_t p = pos;
        while (p < in.size() && in[p] == ' ')
            p++;
        if (p >= in.size() || in[p] != ':')
            continue;
        p++;
        while (p < in.size() && in[p] == ' ')
            p++;
        if (p >= in.size() || in[p] != '"')
            continue;
        size_t valueEnd = in.find('"', p + 1);
        if (valueEnd == std::string::npos)
            valueEnd = in.size() - 1; // a cut value is hidden up to the end
        out.append(in, pos, p + 1 - pos);
        out += MASK;
        out += '"';
        pos = valueEnd + 1;
    }
    return out;
}

} // namespace

std::string rot_MaskSecrets(const char *text, size_t len)
{
    if (!text)
        return std::string();
    return MaskMembers(MaskHeaders(std::string(text, len)));
}

std::string rot_MaskSecrets(const char *text)
{
    return text ? rot_MaskSecrets(text, strlen(text)) : std::string();
}

const char *rot_MaskNamedValue(const char *name, const char *value)
{
    if (!value)
        return "";
    for (const char *m : secretMembers)
        if (name && strcmp(name, m) == 0)
            return MASK;
    return value;
}

const char *rot_MaskValue(const char *secret)
{
    return secret && secret[0] ? MASK : "";
}

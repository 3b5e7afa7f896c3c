#include "TPlatMaskStream.h"

#include "PlatMask.h"

namespace {

const char *const MASK = "***";

// Header names as they start a line, lower case, colon included.
const char *const secretHeaders[] = {"auth:", "authorization:"};
const unsigned ALL_HEADERS = (1u << (sizeof secretHeaders / sizeof secretHeaders[0])) - 1;

enum { HEADER_NONE, HEADER_BLANKS, HEADER_VALUE };

// What the JSON scanner hands the query scanner for a character inside a quoted text, besides
// the character itself: nothing yet (an escape goes on), or the character an escape stood for.
enum { SEEN_IN_ESCAPE = -1, SEEN_ESCAPED = 0x100 };
enum { QUERY_NONE, QUERY_NAME, QUERY_VALUE };

// What the JSON scanner is in.
enum {
    JSON_OUT,          // between tokens
    JSON_STRING,       // a quoted text that may turn out to be a member name
    JSON_AFTER_STRING, // behind a quoted text: a colon makes it a member name
    JSON_SECRET_VALUE, // behind the colon of a secret member, before its value
    JSON_HIDE_STRING,  // inside the quoted value of a secret member
    JSON_HIDE_WORD,    // inside the number or word value of a secret member
    JSON_HIDE_NESTED,  // inside the object or array value of a secret member
};

int IsJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

int IsContent(const char *name, int len)
{
    static const char content[] = "content";
    if (len != (int)sizeof content - 1)
        return 0;
    for (int i = 0; i < len; i++)
        if (Lower(name[i]) != content[i])
            return 0;
    return 1;
}

int IsHexDigit(char c, unsigned int *value)
{
    if (c >= '0' && c <= '9')
        *value = (unsigned int)(c - '0');
    else if (c >= 'a' && c <= 'f')
        *value = (unsigned int)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        *value = (unsigned int)(c - 'A' + 10);
    else
        return 0;
    return 1;
}

int IsQueryNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// What ends the value of a query parameter.
int EndsQueryValue(char c)
{
    return (unsigned char)c <= ' ' || c == '&' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>';
}

} // namespace

TPlatMaskStream::TPlatMaskStream()
{
    Reset();
}

void TPlatMaskStream::Reset()
{
    StartLine();
    header = HEADER_NONE;
    query = QUERY_NONE;
    lenQueryName = 0;
    queryName[0] = 0;
    json = JSON_OUT;
    lenName = 0;
    name[0] = 0;
    nameUnusable = 0;
    escape = 0;
    unicode = 0;
    nameIsSecret = 0;
    nameIsContent = 0;
    depth = 0;
    nestedInString = 0;
    nestedEscape = 0;
}

void TPlatMaskStream::StartLine()
{
    linePos = 0;
    headerMatch = ALL_HEADERS;
}

void TPlatMaskStream::NameChar(unsigned int code)
{
    // Secret names are plain ASCII: anything longer or outside Latin-1 is no secret name.
    if (code > 0xFF || lenName >= NAME_MAX - 1) {
        nameUnusable = 1;
        return;
    }
    name[lenName++] = (char)code;
}

int TPlatMaskStream::MaskJSON(char c, int *seen)
{
    for (;;) {
        switch (json) {
        case JSON_OUT:
            if (c == '"') {
                json = JSON_STRING;
                lenName = 0;
                nameUnusable = 0;
                escape = 0;
            }
            return 0;

        case JSON_STRING:
            if (escape == 1) {
                escape = 0;
                unsigned int decoded = (unsigned char)c; // \" \\ \/ and what JSON does not know
                switch (c) {
                case 'u':
                    escape = 2;
                    unicode = 0;
                    *seen = SEEN_IN_ESCAPE;
                    return 0;
                case 'b': decoded = '\b'; break;
                case 'f': decoded = '\f'; break;
                case 'n': decoded = '\n'; break;
                case 'r': decoded = '\r'; break;
                case 't': decoded = '\t'; break;
                }
                NameChar(decoded);
                *seen = SEEN_ESCAPED | (int)decoded;
                return 0;
            }
            if (escape >= 2) {
                unsigned int digit = 0;
                if (IsHexDigit(c, &digit)) {
                    unicode = unicode * 16 + digit;
                    *seen = SEEN_IN_ESCAPE;
                    if (++escape == 6) {
                        escape = 0;
                        NameChar(unicode);
                        // Only ASCII means something to an address; any other character is as good as 0x80.
                        *seen = SEEN_ESCAPED | (int)(unicode < 0x80 ? unicode : 0x80);
                    }
                    return 0;
                }
                // A broken \u: no name of ours, and the character counts as it is.
                escape = 0;
                nameUnusable = 1;
                *seen = (unsigned char)c;
                continue;
            }
            if (c == '\\') {
                escape = 1;
                *seen = SEEN_IN_ESCAPE;
            } else if (c == '"') {
                name[lenName] = 0;
                nameIsSecret = !nameUnusable && rot_IsSecretNameText(name, (size_t)lenName);
                nameIsContent = nameIsSecret && IsContent(name, lenName);
                json = JSON_AFTER_STRING;
            } else {
                NameChar((unsigned char)c);
            }
            return 0;

        case JSON_AFTER_STRING:
            if (IsJsonSpace(c))
                return 0;
            if (c == ':') {
                json = nameIsSecret ? JSON_SECRET_VALUE : JSON_OUT;
                return 0;
            }
            json = JSON_OUT;
            continue;

        case JSON_SECRET_VALUE:
            if (IsJsonSpace(c))
                return 0;
            if (c == '"') {
                json = JSON_HIDE_STRING;
                escape = 0;
                return 0;
            }
            if (c == '{' || c == '[') {
                if (nameIsContent) { // the envelope's content: its own members are judged one by one
                    json = JSON_OUT;
                    return 0;
                }
                json = JSON_HIDE_NESTED;
                depth = 1;
                nestedInString = 0;
                nestedEscape = 0;
                return 1;
            }
            if (c == ',' || c == '}' || c == ']') { // no value at all
                json = JSON_OUT;
                continue;
            }
            json = JSON_HIDE_WORD;
            return 1;

        case JSON_HIDE_STRING:
            if (escape) {
                escape = 0;
                return 1;
            }
            if (c == '\\') {
                escape = 1;
                return 1;
            }
            if (c == '"') {
                json = JSON_OUT;
                return 0;
            }
            return 1;

        case JSON_HIDE_WORD:
            if (IsJsonSpace(c) || c == ',' || c == '}' || c == ']' || c == '"') {
                json = JSON_OUT;
                continue;
            }
            return 1;

        case JSON_HIDE_NESTED:
            if (nestedInString) {
                if (nestedEscape)
                    nestedEscape = 0;
                else if (c == '\\')
                    nestedEscape = 1;
                else if (c == '"')
                    nestedInString = 0;
            } else if (c == '"') {
                nestedInString = 1;
            } else if (c == '{' || c == '[') {
                depth++;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                json = JSON_OUT;
            }
            return 1;

        default:
            json = JSON_OUT;
            continue;
        }
    }
}

int TPlatMaskStream::MaskQuery(char c)
{
    if (query == QUERY_VALUE) {
        if (!EndsQueryValue(c))
            return 1;
        query = QUERY_NONE;
    } else if (query == QUERY_NAME) {
        if (c == '=') {
            queryName[lenQueryName] = 0;
            query = rot_IsSecretNameText(queryName, (size_t)lenQueryName) ? QUERY_VALUE : QUERY_NONE;
            return 0;
        }
        if (IsQueryNameChar(c) && lenQueryName < QUERY_NAME_MAX - 1) {
            queryName[lenQueryName++] = c;
            return 0;
        }
        query = QUERY_NONE;
    }
    if (c == '?' || c == '&') {
        query = QUERY_NAME;
        lenQueryName = 0;
    }
    return 0;
}

void TPlatMaskStream::HeaderPrefix(char c)
{
    if (linePos < 0)
        return;
    const char lower = Lower(c);
    for (unsigned i = 0; i < sizeof secretHeaders / sizeof secretHeaders[0]; i++)
        if ((headerMatch & (1u << i)) && secretHeaders[i][linePos] != lower)
            headerMatch &= ~(1u << i);
    linePos++;
    for (unsigned i = 0; i < sizeof secretHeaders / sizeof secretHeaders[0]; i++)
        if ((headerMatch & (1u << i)) && secretHeaders[i][linePos] == 0)
            header = HEADER_BLANKS;
    if (!headerMatch || header != HEADER_NONE)
        linePos = -1;
}

std::string TPlatMaskStream::Mask(const char *data, size_t len)
{
    std::string out;
    if (!data)
        return out;
    out.reserve(len);
    int hiding = 0; // the last character written was the mark of a hidden run
    for (size_t i = 0; i < len; i++) {
        const char c = data[i];
        int hide = 0;
        if (header == HEADER_BLANKS && (c == ' ' || c == '\t')) {
            hide = 0;
        } else if (header != HEADER_NONE && c != '\r' && c != '\n') {
            // A secret header's value, to the end of its line, whatever it holds.
            header = HEADER_VALUE;
            hide = 1;
        } else {
            if (c == '\n')
                header = HEADER_NONE;
            if (header == HEADER_NONE) {
                // Both scanners see every character, so each keeps its own view of the text; inside
                // a quoted text the query scanner sees what an escape stands for (an address in a
                // JSON value may write "&" as \u0026).
                int seen = (unsigned char)c;
                const int hideJSON = MaskJSON(c, &seen);
                int hideQuery;
                if (seen == (unsigned char)c) {
                    hideQuery = MaskQuery(c);
                } else {
                    // The characters of an escape belong to the secret value they stand in, if one
                    // is open, down to the one that ends it.
                    hideQuery = query == QUERY_VALUE;
                    if (seen != SEEN_IN_ESCAPE)
                        MaskQuery((char)(seen & 0xFF));
                }
                hide = hideQuery || hideJSON;
                HeaderPrefix(c);
            }
            if (c == '\n')
                StartLine();
        }
        if (hide) {
            if (!hiding)
                out += MASK;
            hiding = 1;
        } else {
            out += c;
            hiding = 0;
        }
    }
    return out;
}

// The log masking, by its property: no character of a secret member's value survives. The input
// drives a generator of JSON documents (nesting, escapes, any letter case and escaped letters in
// the secret names, JSON whitespace around the colons); every value that must be hidden carries
// a mark ('Z' in texts, '9' in numbers) that nothing else in the document holds, so a mark in the
// output is a leak. The text is also masked in input-chosen chunks, which must hide the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "PlatMask.h"
#include "TArvoList.h"
#include "TPlatMaskStream.h"
#include "TPlatStringJSON.h"
#include "TValueJSON.h"

namespace {

struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at;
    unsigned int Byte() { return at < size ? data[at++] : 0u; }
    bool More() const { return at < size; }
};

const char *const secretNames[] = {"accessToken", "token", "code", "content", "password", "pass", "dna", "reqValue"};
const char *const plainNames[] = {"status", "message", "id", "tokens", "contents", "passe", "x", "data"};

struct Generator {
    Reader &in;
    std::string out;

    void Space()
    {
        static const char spaces[] = {' ', ' ', ' ', '\t', '\r', '\n'};
        for (unsigned int n = in.Byte() % 3; n > 0; n--)
            out += spaces[in.Byte() % sizeof spaces];
    }

    // A quoted text: the mark somewhere in it when marked; quotes, backslashes, brackets and
    // escapes (none of which spells a mark) otherwise too.
    void Text(bool marked)
    {
        static const char *const pieces[] = {"a", "b", "x", " ", ":", ",", "{", "}", "[", "]", "\\\"", "\\\\",
                                             "\\/", "\\n", "\\t", "\\u0041", "\\u007b", "\\u0022", "?dna=", "&"};
        out += '"';
        unsigned int n = in.Byte() % 8;
        unsigned int markAt = marked ? in.Byte() % (n + 1) : n + 1;
        for (unsigned int i = 0; i <= n; i++) {
            if (i == markAt)
                out += 'Z';
            if (i < n)
                out += pieces[in.Byte() % (sizeof pieces / sizeof pieces[0])];
        }
        out += '"';
    }

    void Number(bool marked)
    {
        static const char digits[] = "012345678";
        if (in.Byte() & 1)
            out += '-';
        unsigned int n = in.Byte() % 4 + 1;
        unsigned int markAt = marked ? in.Byte() % n : n;
        for (unsigned int i = 0; i < n; i++)
            out += i == markAt ? '9' : digits[in.Byte() % 9];
        if (in.Byte() % 4 == 0)
            out += marked ? ".9e9" : ".5e3";
    }

    // A secret name as a sender may write it: any letter case, letters escaped.
    void SecretName(const char *name)
    {
        out += '"';
        for (const char *p = name; *p; p++) {
            char c = *p;
            unsigned int how = in.Byte() % 4;
            if (how == 1 && c >= 'a' && c <= 'z')
                c = (char)(c - 'a' + 'A');
            else if (how == 1 && c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
            if (how == 2) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, (in.Byte() & 1) ? "\\u%04x" : "\\u%04X", (unsigned char)c);
                out += escaped;
            } else {
                out += c;
            }
        }
        out += '"';
    }

    // A value; hidden when it belongs to a secret member (or lies inside one).
    void Value(int depth, bool hidden)
    {
        unsigned int kind = in.Byte() % (depth < 5 ? 6 : 4);
        switch (kind) {
        case 0: Text(hidden); break;
        case 1: Number(hidden); break;
        case 2: out += hidden ? "\"Z\"" : ((in.Byte() & 1) ? "true" : "null"); break;
        case 3: Text(hidden); break;
        case 4: Object(depth + 1, hidden); break;
        default: Array(depth + 1, hidden); break;
        }
    }

    void Object(int depth, bool hidden)
    {
        out += '{';
        unsigned int n = in.Byte() % 4;
        for (unsigned int i = 0; i < n && in.More(); i++) {
            if (i > 0)
                out += ',';
            Space();
            bool secret = (in.Byte() & 1) != 0;
            unsigned int which = in.Byte() % 8;
            if (secret)
                SecretName(secretNames[which]);
            else
                out += std::string("\"") + plainNames[which] + "\"";
            Space();
            out += ':';
            Space();
            // The envelope's "content" holding an object or array stays readable: its own
            // members are judged one by one.
            const bool isContent = secret && which == 3;
            if (secret && !isContent) {
                Value(depth, true);
            } else if (isContent) {
                unsigned int kind = in.Byte() % 3;
                if (kind == 0)
                    Object(depth + 1, hidden);
                else if (kind == 1)
                    Array(depth + 1, hidden);
                else if (in.Byte() & 1) // a plain value is hidden like any secret one
                    Text(true);
                else
                    Number(true);
            } else {
                Value(depth, hidden);
            }
            Space();
        }
        out += '}';
    }

    void Array(int depth, bool hidden)
    {
        out += '[';
        unsigned int n = in.Byte() % 4;
        for (unsigned int i = 0; i < n && in.More(); i++) {
            if (i > 0)
                out += ',';
            Space();
            Value(depth, hidden);
            Space();
        }
        out += ']';
    }
};

bool HasMark(const std::string &text)
{
    return text.find_first_of("Z9") != std::string::npos;
}

// Runs of hidden characters split across chunks show one mark per chunk: one mark is kept.
std::string OneMarkPerRun(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "***") == 0) {
            out += "***";
            while (text.compare(i, 3, "***") == 0)
                i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The raw input as a text: headers, query parameters and broken JSON must not upset the
    // scanners. Each hidden run becomes one mark of three characters between visible ones, so
    // the text at most doubles.
    const std::string raw = rot_MaskSecrets(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(raw.size() <= 2 * size + 1);

    Reader in{data, size, 0};
    Generator gen{in, std::string()};
    if (in.Byte() & 1)
        gen.Array(0, false);
    else
        gen.Object(0, false);
    const std::string &doc = gen.out;

    const std::string whole = rot_MaskSecrets(doc.c_str(), doc.size());
    if (HasMark(whole)) {
        fprintf(stderr, "document: %s\nmasked:   %s\n", doc.c_str(), whole.c_str());
        FUZZ_CHECK(!HasMark(whole));
    }

    // The same text in chunks through one stream.
    TPlatMaskStream stream;
    std::string chunked;
    for (size_t at = 0; at < doc.size();) {
        size_t n = 1 + in.Byte() % 16;
        if (n > doc.size() - at)
            n = doc.size() - at;
        chunked += stream.Mask(doc.data() + at, n);
        at += n;
    }
    FUZZ_CHECK(!HasMark(chunked));
    FUZZ_CHECK(OneMarkPerRun(chunked) == OneMarkPerRun(whole));

    // The members as the trace records show them, once parsed.
    TPlatStringJSON parsed;
    if (parsed.LoadFromMemory(doc.c_str())) {
        for (int i = 0; i < parsed.GetQtdArray(); i++) {
            TArvoList *values = parsed.GetListValue(i);
            for (int k = 0; values && k < values->Count; k++) {
                TValueJSON *v = static_cast<TValueJSON *>(values->GetItem((unsigned int)k));
                FUZZ_CHECK(!HasMark(rot_MaskMember(v->NameVar, v->Value, v->IsObjectValue)));
                if (!v->IsObjectValue)
                    FUZZ_CHECK(!HasMark(rot_MaskNamedValue(v->NameVar, v->Value)));
            }
        }
        if (parsed.TextJSON)
            FUZZ_CHECK(!HasMark(rot_MaskSecrets(parsed.TextJSON)));
    }
    return 0;
}

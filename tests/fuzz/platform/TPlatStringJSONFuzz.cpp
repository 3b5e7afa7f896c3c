// The JSON parser on arbitrary text: what it accepts must encode, parse again and encode to
// the same text, member for member; every reader must hold up on what it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "FuzzCheck.h"
#include "PlatRotinas.h"
#include "TArvoList.h"
#include "TPlatStringJSON.h"
#include "TValueJSON.h"

namespace {

std::string Text(const char *s)
{
    return s ? std::string(s) : std::string("<null>");
}

// Both documents hold the same objects with the same members, in the same order.
void CheckSame(TPlatStringJSON &a, TPlatStringJSON &b)
{
    FUZZ_CHECK(a.GetQtdArray() == b.GetQtdArray());
    for (int i = 0; i < a.GetQtdArray(); i++) {
        TArvoList *la = a.GetListValue(i);
        TArvoList *lb = b.GetListValue(i);
        FUZZ_CHECK(la && lb && la->Count == lb->Count);
        for (int k = 0; k < la->Count; k++) {
            TValueJSON *va = static_cast<TValueJSON *>(la->GetItem((unsigned int)k));
            TValueJSON *vb = static_cast<TValueJSON *>(lb->GetItem((unsigned int)k));
            FUZZ_CHECK(va && vb && va->NameVar && vb->NameVar);
            FUZZ_CHECK(strcmp(va->NameVar, vb->NameVar) == 0);
            FUZZ_CHECK(Text(va->Value) == Text(vb->Value));
            FUZZ_CHECK(va->IsObjectValue == vb->IsObjectValue);
        }
    }
}

// Every reader of every member, and every nested value loaded the way the service client does.
void ReadAll(TPlatStringJSON &doc, int depth)
{
    for (int i = 0; i < doc.GetQtdArray(); i++) {
        TArvoList *values = doc.GetListValue(i);
        FUZZ_CHECK(values);
        for (int k = 0; k < values->Count; k++) {
            TValueJSON *v = static_cast<TValueJSON *>(values->GetItem((unsigned int)k));
            FUZZ_CHECK(v && v->NameVar);
            TValueJSON *found = doc.GetValueJSON(i, v->NameVar);
            FUZZ_CHECK(found);
            doc.GetValue(i, v->NameVar, "default");
            try {
                doc.GetValue_Int(v->NameVar, 7);
            } catch (const std::exception &) {
            }
            doc.GetValue_Float(v->NameVar, 1.5);
            if (v->IsObjectValue && v->Value && depth < 4) {
                TPlatStringJSON nested;
                if (nested.LoadFromMemory(v->Value))
                    ReadAll(nested, depth + 1);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses how the text is read; the rest is the text.
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    // The escape leaves only the characters it lets through, and \uxxxx for every other character
    // of the code page; read back, it is the text again.
    char *escaped = nullptr;
    FUZZ_CHECK(TValueJSON::ScapeUnicode(text.c_str(), &escaped) == 1 && escaped);
    std::wstring plain;
    for (const char *p = escaped; *p;) {
        if (*p == '\\') {
            FUZZ_CHECK(strncmp(p, "\\u", 2) == 0 && strspn(p + 2, "0123456789abcdef") >= 4);
            plain += (wchar_t)strtol(std::string(p + 2, 4).c_str(), nullptr, 16);
            p += 6;
        } else {
            FUZZ_CHECK(strchr(" ()+,-./=", *p) || (*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') ||
                       (*p >= 'a' && *p <= 'z'));
            plain += (wchar_t)*p++;
        }
    }
    free(escaped);
    std::wstring wide;
    FUZZ_CHECK(rot_AnsiToWide(text.c_str(), &wide) == 1 && plain == wide);

    TPlatStringJSON first;
    first.IsScapeUnicode = (mode & 1) ? 1 : 0;
    int loaded = (mode & 2) ? first.LoadFromMemory(text.c_str(), '{') : first.LoadFromMemory(text.c_str());
    if (!loaded) {
        // A refused text leaves nothing behind to read, and the document stays usable.
        first.GetValue("status");
        FUZZ_CHECK(first.Add("a", "b") == 1);
        FUZZ_CHECK(first.EncodeJSON(0) == 1);
        return 0;
    }
    FUZZ_CHECK(first.TextJSON);
    const std::string encoded = first.TextJSON;

    // What the parser stored, written and read again, is the same text (escaped texts are
    // written as ScapeUnicode made them, and read back decoded: once more, they stay).
    TPlatStringJSON second;
    FUZZ_CHECK(second.LoadFromMemory(encoded.c_str()) == 1);
    FUZZ_CHECK(second.TextJSON);
    if (!first.IsScapeUnicode) {
        FUZZ_CHECK(encoded == second.TextJSON);
        CheckSame(first, second);
    }
    TPlatStringJSON third;
    FUZZ_CHECK(third.LoadFromMemory(second.TextJSON) == 1);
    FUZZ_CHECK(third.TextJSON && std::string(second.TextJSON) == third.TextJSON);
    CheckSame(second, third);

    FUZZ_CHECK(first.EncodeJSON(1) == 1);
    TPlatStringJSON forced;
    FUZZ_CHECK(forced.LoadFromMemory(first.TextJSON) == 1);
    FUZZ_CHECK(forced.GetQtdArray() == second.GetQtdArray());

    ReadAll(second, 0);

    // The document as a nested value of another one, read back.
    TPlatStringJSON outer;
    FUZZ_CHECK(outer.Add("list", &second) == 1);
    FUZZ_CHECK(outer.EncodeJSON(0) == 1);
    TPlatStringJSON outerAgain;
    FUZZ_CHECK(outerAgain.LoadFromMemory(outer.TextJSON) == 1);
    const char *list = outerAgain.GetValue("list");
    FUZZ_CHECK(list);
    TPlatStringJSON inner;
    FUZZ_CHECK(inner.LoadFromMemory(list) == 1);
    FUZZ_CHECK(inner.GetQtdArray() == second.GetQtdArray());
    return 0;
}

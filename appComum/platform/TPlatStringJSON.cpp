#include "TPlatStringJSON.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "PlatRotinas.h"
#include "TArvoList.h"
#include "TArvoMemory.h"
#include "PlatMask.h"
#include "TPlatTrace.h"
#include "TValueJSON.h"

namespace {

// What the value being parsed is.
enum {
    VALUE_QUOTED, // "text"
    VALUE_NESTED, // {...} or [...], kept as text
    VALUE_PLAIN,  // number, true, false, null
};

// Scanners over the text being parsed. Each gets the index of the first character of its token
// and returns the index just behind the token, or -1 with *errorAt set to the offending
// character (errorAt == len: the text ended inside the token).

// Between tokens the space is the only whitespace.
int SkipSpaces(const char *text, int len, int at)
{
    while (at < len && text[at] == ' ')
        at++;
    return at;
}

// A quoted text: text[at] is its opening quote. Returns the index of the closing quote. Escapes
// are followed (a backslash-quote does not end the text) but kept as they are written.
int ScanString(const char *text, int len, int at, int *errorAt)
{
    for (at++; at < len; at++) {
        const unsigned char c = (unsigned char)text[at];
        if (c == '"')
            return at;
        if (c < 0x20) {
            *errorAt = at;
            return -1;
        }
        if (c != '\\')
            continue;
        if (++at >= len)
            break;
        const char escaped = text[at];
        if (escaped == 'u') {
            for (int k = 0; k < 4; k++) {
                if (++at >= len) {
                    *errorAt = len;
                    return -1;
                }
                if (rot_HexValue(text[at]) < 0) {
                    *errorAt = at;
                    return -1;
                }
            }
        } else if (!escaped || !strchr("\"\\/bfnrt", escaped)) {
            *errorAt = at;
            return -1;
        }
    }
    *errorAt = len;
    return -1;
}

// The four hexadecimal digits of a \u escape at text[at] (already checked by ScanString).
unsigned int EscapedUnit(const char *text, int at)
{
    unsigned int unit = 0;
    for (int k = 2; k < 6; k++)
        unit = unit * 16 + (unsigned int)rot_HexValue(text[at + k]);
    return unit;
}

char *PutUtf8(char *out, unsigned int code)
{
    if (code < 0x80) {
        *out++ = (char)code;
    } else if (code < 0x800) {
        *out++ = (char)(0xC0 | (code >> 6));
        *out++ = (char)(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = (char)(0xE0 | (code >> 12));
        *out++ = (char)(0x80 | ((code >> 6) & 0x3F));
        *out++ = (char)(0x80 | (code & 0x3F));
    } else {
        *out++ = (char)(0xF0 | (code >> 18));
        *out++ = (char)(0x80 | ((code >> 12) & 0x3F));
        *out++ = (char)(0x80 | ((code >> 6) & 0x3F));
        *out++ = (char)(0x80 | (code & 0x3F));
    }
    return out;
}

// Decodes, in place, the escapes of the quoted text text[from..to) that ScanString accepted: the
// value is the text the string stands for, a \u escape becoming its character in UTF-8 (the
// encoding of the document's own bytes; a surrogate without its pair becomes U+FFFD). Returns
// the new end, or -1 with *errorAt at the escape when the text holds \u0000, which no C string
// can carry.
int DecodeString(char *text, int from, int to, int *errorAt)
{
    char *out = text + from;
    for (int at = from; at < to;) {
        if (text[at] != '\\') {
            *out++ = text[at++];
            continue;
        }
        const char escaped = text[at + 1];
        if (escaped != 'u') {
            const char *codes = "\"\\/bfnrt";
            const char *plain = "\"\\/\b\f\n\r\t";
            *out++ = plain[strchr(codes, escaped) - codes];
            at += 2;
            continue;
        }
        unsigned int code = EscapedUnit(text, at);
        if (code == 0) {
            *errorAt = at;
            return -1;
        }
        int next = at + 6;
        if (code >= 0xD800 && code <= 0xDBFF && next + 6 <= to && text[next] == '\\' && text[next + 1] == 'u') {
            const unsigned int low = EscapedUnit(text, next);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                next += 6;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        out = PutUtf8(out, code);
        at = next;
    }
    return (int)(out - text);
}

int ScanDigits(const char *text, int len, int at, int *errorAt)
{
    if (at >= len || text[at] < '0' || text[at] > '9') {
        *errorAt = at < len ? at : len;
        return -1;
    }
    while (at < len && text[at] >= '0' && text[at] <= '9')
        at++;
    return at;
}

// true, false, null or a number.
int ScanLiteral(const char *text, int len, int at, int *errorAt)
{
    for (const char *word : {"true", "false", "null"}) {
        if (text[at] != word[0])
            continue;
        for (int k = 1; word[k]; k++) {
            if (at + k >= len || text[at + k] != word[k]) {
                *errorAt = at + k < len ? at + k : len;
                return -1;
            }
        }
        return at + (int)strlen(word);
    }
    if (text[at] == '-')
        at++;
    if (at < len && text[at] == '0')
        at++;
    else if ((at = ScanDigits(text, len, at, errorAt)) < 0)
        return -1;
    if (at < len && text[at] == '.' && (at = ScanDigits(text, len, at + 1, errorAt)) < 0)
        return -1;
    if (at < len && (text[at] == 'e' || text[at] == 'E')) {
        at++;
        if (at < len && (text[at] == '+' || text[at] == '-'))
            at++;
        if ((at = ScanDigits(text, len, at, errorAt)) < 0)
            return -1;
    }
    return at;
}

// A nested object or array: text[at] is its opening bracket. Every value inside is checked (empty
// objects and arrays and arrays of plain values are allowed here); no recursion, so any depth is
// safe. Returns the index just behind the closing bracket.
int ScanNested(const char *text, int len, int at, int *errorAt)
{
    enum { VALUE, VALUE_OR_CLOSE, NAME, NAME_OR_CLOSE, COLON, COMMA_OR_CLOSE };
    std::vector<char> open; // the brackets still open, innermost last
    int expect = VALUE;
    for (;;) {
        at = SkipSpaces(text, len, at);
        if (at >= len) {
            *errorAt = len;
            return -1;
        }
        const char c = text[at];
        int endedValue = 0;
        switch (expect) {
        case VALUE:
        case VALUE_OR_CLOSE:
            if (c == ']' && expect == VALUE_OR_CLOSE) {
                open.pop_back();
                at++;
                endedValue = 1;
            } else if (c == '{' || c == '[') {
                open.push_back(c);
                at++;
                expect = c == '{' ? NAME_OR_CLOSE : VALUE_OR_CLOSE;
            } else if (c == '"') {
                if ((at = ScanString(text, len, at, errorAt)) < 0)
                    return -1;
                at++;
                endedValue = 1;
            } else {
                if ((at = ScanLiteral(text, len, at, errorAt)) < 0)
                    return -1;
                endedValue = 1;
            }
            break;
        case NAME:
        case NAME_OR_CLOSE:
            if (c == '}' && expect == NAME_OR_CLOSE) {
                open.pop_back();
                at++;
                endedValue = 1;
            } else if (c == '"') {
                if ((at = ScanString(text, len, at, errorAt)) < 0)
                    return -1;
                at++;
                expect = COLON;
            } else {
                *errorAt = at;
                return -1;
            }
            break;
        case COLON:
            if (c != ':') {
                *errorAt = at;
                return -1;
            }
            at++;
            expect = VALUE;
            break;
        case COMMA_OR_CLOSE:
            if (c == ',') {
                at++;
                expect = open.back() == '{' ? NAME : VALUE;
            } else if (c == (open.back() == '{' ? '}' : ']')) {
                open.pop_back();
                at++;
                endedValue = 1;
            } else {
                *errorAt = at;
                return -1;
            }
            break;
        }
        if (endedValue) {
            if (open.empty())
                return at;
            expect = COMMA_OR_CLOSE;
        }
    }
}

// Appends a text as JSON writes it between quotes: the quote, the backslash and the control
// characters escaped, every other byte as it is.
void PutJSONText(std::string &out, const char *text)
{
    static const char hexDigits[] = "0123456789abcdef";
    for (const char *p = text; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hexDigits[c >> 4];
                out += hexDigits[c & 0x0F];
            } else {
                out += (char)c;
            }
        }
    }
}

} // namespace

TPlatStringJSON::TPlatStringJSON() : records(new TArvoList), IndiceAddArray(0), TextJSON(nullptr), IsScapeUnicode(0)
{
    TRACE_L();
}

TPlatStringJSON::~TPlatStringJSON()
{
    TRACE_L();
    Clear();
    delete records;
}

int TPlatStringJSON::Clear()
{
    TRACE_L();
    for (int countArray = 0; countArray < records->Count; countArray++) {
        TArvoList *values = static_cast<TArvoList *>(records->GetItem(countArray));
        if (!values)
            continue;
        for (int count = 0; count < values->Count; count++)
            delete static_cast<TValueJSON *>(values->GetItem(count));
        values->Clear();
        delete values;
    }
    records->Clear();
    free(TextJSON);
    TextJSON = nullptr;
    IndiceAddArray = 0;
    return TRACE_RET(1);
}

int TPlatStringJSON::NewArray()
{
    // Entry and exit records are written here rather than by TRACE_L: the exit record also
    // shows the object Add appends to from now on.
    char name[160] = "";
    int traced = platDebug && platDebug->IsEnabled(DEBUG_HEAD_L);
    if (traced) {
        TPlatDebug::FunctionName(__PRETTY_FUNCTION__, name, sizeof name);
        PLAT_LOG(DEBUG_HEAD_L, "<%s>\n", name);
    }

    int result = 0;
    TArvoList *values = new (std::nothrow) TArvoList;
    if (!values) {
        LOG_ERRO("Falha ao alocar memoria\n");
    } else if (!records->Add(values)) {
        LOG_ERRO("Falha ao adicionar o array, QtdArray=[%d]\n", records->Count);
        delete values;
    } else {
        IndiceAddArray = records->Count - 1;
        result = 1;
    }

    if (traced)
        PLAT_LOG(DEBUG_HEAD_L, "</%s result=[%d] IndiceAddArray=[%d]>\n", name, result, IndiceAddArray);
    return result;
}

int TPlatStringJSON::AddValue(const char *NameVar, const char *Value, const char *ScapeValue, int IsObjectValue)
{
    TRACE_L("NameVar=[%s] IsObjectValue=[%d]", NameVar ? NameVar : "", IsObjectValue);
    if (records->Count == 0 && !NewArray())
        return TRACE_RET(0);

    TValueJSON *valueJSON = new (std::nothrow) TValueJSON;
    if (!valueJSON) {
        LOG_ERRO("Falha ao alocar memoria\n");
        return TRACE_RET(0);
    }
    if (!valueJSON->SetValue(NameVar, Value, ScapeValue, IsObjectValue, IsScapeUnicode)) {
        delete valueJSON;
        return TRACE_RET(0);
    }
    TArvoList *values = GetListValue(IndiceAddArray);
    if (!values || !values->Add(valueJSON)) {
        LOG_ERRO("Falha ao adicionar o valor, IndiceAddArray=[%d] NameVar=[%s]\n", IndiceAddArray, NameVar);
        delete valueJSON;
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TPlatStringJSON::Add(const char *NameVar, const char *Value)
{
    const std::string shownValue =
        platDebug && platDebug->IsEnabled(DEBUG_HEAD_L) ? rot_MaskMember(NameVar, Value, 0) : std::string();
    TRACE_L("NameVar=[%s] Value=[%s]", NameVar ? NameVar : "", shownValue.c_str());
    return TRACE_RET(AddValue(NameVar, Value, "\"", 0));
}

int TPlatStringJSON::Add(const char *NameVar, TPlatStringJSON *Value)
{
    TRACE_L("NameVar=[%s] Value=[%p]", NameVar ? NameVar : "", (void *)Value);
    if (!Value) {
        LOG_ERRO("Parametro invalido Value=[%p]\n", (void *)Value);
        return TRACE_RET(0);
    }
    if (!Value->EncodeJSON(1) || !Value->TextJSON) {
        LOG_ERRO("Falha ao criar JSON do value passado\n");
        return TRACE_RET(0);
    }
    return TRACE_RET(AddValue(NameVar, Value->TextJSON, nullptr, 1));
}

int TPlatStringJSON::AddNumber(const char *NameVar, long long Value)
{
    TRACE_L("NameVar=[%s] Value=[%lld]", NameVar ? NameVar : "", Value);
    char text[32];
    snprintf(text, sizeof text, "%lld", Value);
    return TRACE_RET(AddValue(NameVar, text, "", 0));
}

int TPlatStringJSON::EncodeJSON(int forceArray)
{
    TRACE_L("forceArray=[%d]", forceArray);
    free(TextJSON);
    TextJSON = nullptr;

    const int qtdArray = records->Count;
    const int isArray = forceArray || qtdArray > 1;
    TArvoMemory text;
    int ok = 1;
    if (isArray)
        ok = text.AddByte('[');
    else if (qtdArray == 0)
        ok = text.AddString("{}");

    for (int countArray = 0; ok && countArray < qtdArray; countArray++) {
        TArvoList *values = static_cast<TArvoList *>(records->GetItem(countArray));
        if (!values) {
            LOG_ERRO("Falha ao recuperar a lista countArray=[%d]\n", countArray);
            return TRACE_RET(0);
        }
        ok = text.AddString(countArray > 0 ? ",{" : "{");
        // One append per member: every append takes the buffer's lock.
        std::string member;
        for (int count = 0; ok && count < values->Count; count++) {
            TValueJSON *ValueTmp = static_cast<TValueJSON *>(values->GetItem(count));
            if (!ValueTmp) {
                LOG_ERRO("Falha ao recuperar Valor, ValueTmp is NULL count=[%d]\n", count);
                return TRACE_RET(0);
            }
            member.assign(count > 0 ? ",\"" : "\"");
            PutJSONText(member, ValueTmp->NameVar ? ValueTmp->NameVar : "");
            member += "\":";
            const char *scape = ValueTmp->ScapeValue ? ValueTmp->ScapeValue : "";
            if (!ValueTmp->Value) {
                member += "null";
            } else if (scape[0] == '"' && !ValueTmp->IsScapeUnicode) {
                // A string value: its text written as JSON writes it.
                member += '"';
                PutJSONText(member, ValueTmp->Value);
                member += '"';
            } else {
                // Numbers, words and nested JSON are JSON text already, and so is what
                // ScapeUnicode escaped.
                member += scape;
                member += ValueTmp->Value;
                member += scape;
            }
            ok = text.AddString(member.c_str());
        }
        ok = ok && text.AddByte('}');
    }
    if (ok && isArray)
        ok = text.AddByte(']');

    if (ok)
        TextJSON = strdup(text.Text());
    if (!TextJSON) {
        LOG_ERRO("Falha ao alocar memoria para o JSON, LenFileData=[%d]\n", (int)text.LenFileData);
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TPlatStringJSON::LoadFromMemory(const char *BuffInput)
{
    TRACE_L("BuffInput=[%p]", (const void *)BuffInput);
    Clear();
    if (!BuffInput) {
        LOG_ERRO("Parametro invalido BuffInput=[%p]\n", (const void *)BuffInput);
        return TRACE_RET(0);
    }

    // Names and values are cut out of a private copy; the caller's text stays as it is.
    size_t lenInput = strlen(BuffInput);
    if (lenInput > 0x7FFFFFF0u) {
        LOG_ERRO("Texto JSON muito grande, lenInput=[%u]\n", (unsigned int)lenInput);
        return TRACE_RET(0);
    }
    char *BuffParse = static_cast<char *>(malloc(lenInput + 1));
    if (!BuffParse) {
        LOG_ERRO("Falha ao alocar memoria, lenInput=[%d]\n", (int)lenInput);
        return TRACE_RET(0);
    }
    memcpy(BuffParse, BuffInput, lenInput + 1);
    int result = ParseJSON(BuffParse, (int)lenInput);
    free(BuffParse);

    if (result)
        result = EncodeJSON(0);
    // A refused text leaves nothing behind that could be read as its content.
    if (!result)
        Clear();
    return TRACE_RET(result);
}

int TPlatStringJSON::LoadFromMemory(const char *BuffInput, char FindFirstChar)
{
    TRACE_L("BuffInput=[%p] FindFirstChar=[%02X]", (const void *)BuffInput, (unsigned char)FindFirstChar);
    const char *BuffStart = (BuffInput && FindFirstChar) ? strchr(BuffInput, FindFirstChar) : nullptr;
    if (!BuffStart) {
        LOG_ERRO("Caractere inicial nao encontrado, FindFirstChar=[%02X]\n", (unsigned char)FindFirstChar);
        return TRACE_RET(0);
    }
    return TRACE_RET(LoadFromMemory(BuffStart));
}

int TPlatStringJSON::ParseJSON(char *BuffParse, int LenBuffParse)
{
    TRACE_L("LenBuffParse=[%d]", LenBuffParse);
    // The document is one object, or objects between "[" and "]". Every member is checked before it
    // is stored; a text that ends before the document does, or holds anything but spaces and line
    // ends behind it, is refused: a reply cut short must never pass for a complete one.
    const char *const text = BuffParse;
    const int len = LenBuffParse;
    int StepParse = 0;
    int count = SkipSpaces(text, len, 0);
    int errorAt = -1;
    int isArrayMode = 0;
    if (count < len && text[count] == '[') {
        isArrayMode = 1;
        count++;
    }

    for (int isDocumentEnd = 0; !isDocumentEnd && errorAt < 0;) {
        StepParse = 0; // expecting an object
        count = SkipSpaces(text, len, count);
        if (count >= len || text[count] != '{') {
            errorAt = count;
            break;
        }
        if (!NewArray())
            return TRACE_RET(0);
        count++;

        for (int isObjectEnd = 0; !isObjectEnd;) {
            StepParse = 1; // member name
            count = SkipSpaces(text, len, count);
            if (count >= len || text[count] != '"') {
                errorAt = count;
                break;
            }
            const int posName = count + 1;
            const int posEndName = ScanString(text, len, count, &errorAt);
            if (posEndName < 0)
                break;

            StepParse = 2;
            count = SkipSpaces(text, len, posEndName + 1);
            if (count >= len || text[count] != ':') {
                errorAt = count;
                break;
            }

            StepParse = 3; // the value
            count = SkipSpaces(text, len, count + 1);
            if (count >= len) {
                errorAt = count;
                break;
            }
            int kindValue = VALUE_PLAIN;
            int posValue = count;
            int posEndValue = -1;
            if (text[count] == '"') {
                kindValue = VALUE_QUOTED;
                posValue = count + 1;
                posEndValue = ScanString(text, len, count, &errorAt);
                count = posEndValue + 1;
            } else if (text[count] == '{' || text[count] == '[') {
                kindValue = VALUE_NESTED;
                count = ScanNested(text, len, count, &errorAt);
            } else {
                count = ScanLiteral(text, len, count, &errorAt);
                posEndValue = count; // a number or word is its token alone, whatever blanks follow
            }
            if (errorAt >= 0)
                break;

            StepParse = 4; // ending the member
            count = SkipSpaces(text, len, count);
            if (count >= len || (text[count] != ',' && text[count] != '}')) {
                errorAt = count;
                break;
            }
            // A nested value keeps the spaces behind it, up to the terminator.
            if (kindValue == VALUE_NESTED)
                posEndValue = count;
            isObjectEnd = text[count] == '}';
            // Names and quoted values are stored as the texts they stand for, escapes decoded.
            StepParse = 1;
            const int endName = DecodeString(BuffParse, posName, posEndName, &errorAt);
            if (endName < 0)
                break;
            StepParse = 3;
            if (kindValue == VALUE_QUOTED && (posEndValue = DecodeString(BuffParse, posValue, posEndValue, &errorAt)) < 0)
                break;
            BuffParse[endName] = 0;
            BuffParse[posEndValue] = 0;
            if (!AddValue(BuffParse + posName, BuffParse + posValue, kindValue == VALUE_QUOTED ? "\"" : "",
                          kindValue == VALUE_NESTED)) {
                LOG_ERRO("Parse JSON, falha ao adicionar o valor, count=[%d]\n", count);
                return TRACE_RET(0);
            }
            count++;
        }
        if (errorAt >= 0)
            break;
        if (!isArrayMode)
            break;

        StepParse = 5; // after an object in array mode
        count = SkipSpaces(text, len, count);
        if (count < len && text[count] == ',') {
            count++;
        } else if (count < len && text[count] == ']') {
            count++;
            isDocumentEnd = 1;
        } else {
            errorAt = count;
        }
    }

    if (errorAt >= len) {
        LOG_ERRO("Parse JSON, texto terminou antes do fim do documento, StepParse=[%d], count=[%d]\n", StepParse, len);
        return TRACE_RET(0);
    }
    if (errorAt >= 0) {
        const char BuffAtual = text[errorAt];
        if (StepParse == 1)
            LOG_ERRO("Parse JSON, Caracteres Invalidos, StepParse=[%d], count=[%d], BuffAtual=[%c][%02X]\n", StepParse,
                     errorAt, BuffAtual, (unsigned char)BuffAtual);
        else
            LOG_ERRO("Parse JSON, Caracteres invalido, StepParse=[%d], count=[%d], BuffAtual=[%c][%02X]\n", StepParse,
                     errorAt, BuffAtual, (unsigned char)BuffAtual);
        return TRACE_RET(0);
    }
    // Behind the document only whitespace may follow (a reply often ends with a line break).
    while (count < len && (text[count] == ' ' || text[count] == '\t' || text[count] == '\r' || text[count] == '\n'))
        count++;
    if (count < len) {
        LOG_ERRO("Parse JSON, texto depois do fim do documento, count=[%d], BuffAtual=[%c][%02X]\n", count,
                 text[count], (unsigned char)text[count]);
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

TArvoList *TPlatStringJSON::GetListValue(int index)
{
    TRACE_L("index=[%d]", index);
    return TRACE_RET(static_cast<TArvoList *>(records->GetItem((unsigned int)index)));
}

int TPlatStringJSON::GetQtdArray()
{
    TRACE_L();
    return TRACE_RET(records->Count);
}

TValueJSON *TPlatStringJSON::GetValueJSON(int index, const char *NameVar)
{
    TRACE_L("index=[%d] NameVar=[%s]", index, NameVar ? NameVar : "");
    TArvoList *values = GetListValue(index);
    if (!values || !NameVar)
        return TRACE_RET((TValueJSON *)nullptr);

    TValueJSON *found = nullptr;
    for (int count = 0; !found && count < values->Count; count++) {
        TValueJSON *ValueTmp = static_cast<TValueJSON *>(values->GetItem(count));
        if (ValueTmp && ValueTmp->NameVar && rot_AnsiSameText(ValueTmp->NameVar, NameVar))
            found = ValueTmp;
    }
    return TRACE_RET(found);
}

const char *TPlatStringJSON::GetValue(int index, const char *NameVar, const char *defaultValue)
{
    TRACE_L("index=[%d] NameVar=[%s]", index, NameVar ? NameVar : "");
    if (!NameVar)
        return TRACE_RET((const char *)nullptr);
    TValueJSON *valueJSON = GetValueJSON(index, NameVar);
    if (!valueJSON) {
        LOG_ERRO("Não foi encontrado a NameVar=[%s], retornando valor default\n", NameVar);
        return TRACE_RET(defaultValue);
    }
    return TRACE_RET((const char *)valueJSON->Value);
}

const char *TPlatStringJSON::GetValue(const char *NameVar)
{
    TRACE_L("NameVar=[%s]", NameVar ? NameVar : "");
    return TRACE_RET(GetValue(0, NameVar, nullptr));
}

int TPlatStringJSON::GetValue_Int(const char *NameVar, int defaultValue)
{
    TRACE_L("NameVar=[%s] defaultValue=[%d]", NameVar ? NameVar : "", defaultValue);
    char textDefault[16];
    snprintf(textDefault, sizeof textDefault, "%i", defaultValue);
    const char *text = GetValue(0, NameVar, textDefault);
    if (!text) {
        // A member holding null is no integer either.
        LOG_ERRO("Valor nulo para NameVar=[%s]\n", NameVar ? NameVar : "");
        throw EConvertError("null is not a valid integer value");
    }
    return TRACE_RET(rot_StrToInt(text));
}

double TPlatStringJSON::GetValue_Float(const char *NameVar, double defaultValue)
{
    TRACE_L("NameVar=[%s]", NameVar ? NameVar : "");
    const char *text = GetValue(0, NameVar, nullptr);
    if (!text)
        return defaultValue;
    return rot_TextToFloat(text);
}

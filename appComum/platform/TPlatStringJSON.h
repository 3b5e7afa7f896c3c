#pragma once

class TArvoList;
class TValueJSON;

// The JSON of every message exchanged with the service, in a small flat model: a document is
// a sequence of objects (the "arrays" below), each object a list of named values, and every
// value is held as text. A nested object or array stays as its raw JSON text; load that text
// into another TPlatStringJSON to read it.
//
// Names and string values are held as the texts they stand for. The builder writes them as JSON
// requires (quote, backslash and control characters escaped), or, with IsScapeUnicode, string
// values wholly escaped by TValueJSON::ScapeUnicode; numbers and nested documents as they are.
// The parser accepts this subset:
//   - one object, or "[" objects separated by "," "]", followed by nothing but whitespace;
//   - members "name":value, where value is a quoted text, a nested object or array (checked
//     whole, kept as text), or a number, true, false or null (kept without the blanks around it);
//   - quoted texts follow JSON's escapes and are stored decoded, a \u escape as its character in
//     UTF-8; \u0000, which a C string cannot hold, is refused;
//   - the space is the only whitespace allowed between tokens; empty objects and arrays are
//     rejected at the top level.
// Anything else, and a text that ends before the document does, is refused as a whole.
class TPlatStringJSON {
public:
    // One TArvoList per object; each holds TValueJSON pointers in insertion order.
    TArvoList *records;
    // The object Add appends to.
    int IndiceAddArray;
    // The text of the last EncodeJSON (also after a successful LoadFromMemory); null before.
    char *TextJSON;
    // 1: string values stored from now on (by Add or the parser) are escaped with ScapeUnicode.
    // Not reset by Clear.
    unsigned char IsScapeUnicode;

    TPlatStringJSON();
    ~TPlatStringJSON();
    TPlatStringJSON(const TPlatStringJSON &) = delete;
    TPlatStringJSON &operator=(const TPlatStringJSON &) = delete;

    int Clear();
    // Appends an empty object; Add appends to it from now on.
    int NewArray();
    // A string value (written between double quotes).
    int Add(const char *NameVar, const char *Value);
    // The other document, encoded as an array, as a nested value.
    int Add(const char *NameVar, TPlatStringJSON *Value);
    // A number value (written without quotes, as the parser keeps an unquoted value).
    int AddNumber(const char *NameVar, long long Value);

    // Builds TextJSON: a single object stands alone unless forceArray is 1; several objects
    // are always written as an array. A document without objects is "{}" ("[]" when forced).
    int EncodeJSON(int forceArray);

    // Replaces the document by the parsed text. The caller's text is never changed. A text that
    // is not one complete document leaves the document empty and gives 0.
    int LoadFromMemory(const char *BuffInput);
    // The same from the first occurrence of FindFirstChar; 0, document untouched, without one.
    int LoadFromMemory(const char *BuffInput, char FindFirstChar);

    // The values of object index, or null.
    TArvoList *GetListValue(int index);
    int GetQtdArray();
    // The first member of object index with this name (compared upper-cased), or null.
    TValueJSON *GetValueJSON(int index, const char *NameVar);
    // The member's text; valid until the document is cleared, loaded again or destroyed.
    // A missing member logs and gives defaultValue; a null name gives null.
    const char *GetValue(int index, const char *NameVar, const char *defaultValue = nullptr);
    const char *GetValue(const char *NameVar);
    // The member of object 0 as an integer (defaultValue when missing). Text that is no
    // integer, and a member whose value is null, throw EConvertError.
    int GetValue_Int(const char *NameVar, int defaultValue = 0);
    // The member of object 0 as a number (its first 19 characters; 0 without a number),
    // defaultValue when missing.
    double GetValue_Float(const char *NameVar, double defaultValue);

private:
    int AddValue(const char *NameVar, const char *Value, const char *ScapeValue, int IsObjectValue);
    int ParseJSON(char *BuffParse, int LenBuffParse);
};

#pragma once

// One named member of a JSON object. Every value is held as text: a nested object or
// array is its raw JSON text. Owns its three strings (C heap).
class TValueJSON {
public:
    // Never null in a stored value.
    char *NameVar;
    // Null is written as the literal null.
    char *Value;
    // Written before and after the value when encoding: a double quote for string values,
    // "" for unquoted parsed values, null (nothing) for nested JSON added by the builder.
    char *ScapeValue;
    // 1 when Value is the text of a nested object or array.
    unsigned char IsObjectValue;
    // 1 when Value was stored escaped by ScapeUnicode: it is written as it is, never escaped again.
    unsigned char IsScapeUnicode;

    TValueJSON();
    ~TValueJSON();
    TValueJSON(const TValueJSON &) = delete;
    TValueJSON &operator=(const TValueJSON &) = delete;

    int Clear();
    // Replaces the member by copies of the strings (a null value or delimiter stays null).
    // With IsScapeUnicodeValue 1 a non-nested, non-null value is stored escaped by ScapeUnicode.
    // On failure the member is left as it was.
    int SetValue(const char *SetNameVar, const char *SetValue, const char *SetScapeValue, int SetIsObjectValue,
                 int IsScapeUnicodeValue);

    // DataInput, text of the system's code page, with every character outside [ ()+,-./=0-9A-Za-z]
    // written as \uxxxx (its UTF-16 unit in lower-case hex: the byte 80 of Windows-1252 is \u20ac),
    // as a new C-heap string the caller frees.
    static int ScapeUnicode(const char *DataInput, char **DataOutput);
};

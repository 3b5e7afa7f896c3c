#pragma once
#include <cstddef>
#include <string>

// Hides secrets in a text on its way to the log, chunk by chunk: what one chunk leaves open (a
// header whose value comes in the next chunk, a JSON value cut in two) is carried to the next.
// Hidden are:
//   - the value of a header line "Auth:" or "Authorization:" (any letter case), up to the line end;
//   - the value of a JSON member whose name is a secret one (rot_IsSecretName: any letter case,
//     escapes decoded), with any JSON whitespace around the colon: a quoted value between its
//     quotes, a number or word, a nested object or array as a whole. A "content" holding an
//     object or array stays readable, with its own secret members hidden;
//   - the value of a URL query parameter with a secret name ("?dna=", "&code="), also inside a
//     quoted JSON text whose "?" or "&" is written as an escape (\u003f, \u0026).
// Quoted texts are followed with JSON's escapes, so a quote inside an earlier value does not shift
// what counts as a name. Each hidden run shows as "***".
//
// Plain state, no heap: an instance may live in thread-local storage.
class TPlatMaskStream {
public:
    TPlatMaskStream();
    // Forgets what earlier chunks left open.
    void Reset();
    // The masked form of the next chunk.
    std::string Mask(const char *data, size_t len);

private:
    enum { NAME_MAX = 40, QUERY_NAME_MAX = 16 };

    // header lines
    int linePos;        // characters of the line seen while it may still be a secret header, else -1
    unsigned headerMatch; // one bit per secret header that the line still matches
    int header;         // HEADER_NONE, HEADER_BLANKS (after its colon), HEADER_VALUE

    // URL query parameters
    int query; // QUERY_NONE, QUERY_NAME, QUERY_VALUE
    char queryName[QUERY_NAME_MAX];
    int lenQueryName;

    // JSON
    int json;                 // what the scanner is in, see the .cpp
    char name[NAME_MAX];      // the decoded text of the quoted text being read
    int lenName;
    int nameUnusable;         // too long, or holds a character no secret name has
    int escape;               // 0, 1 after a backslash, 2 to 5 inside the hex digits of \u
    unsigned int unicode;
    int nameIsSecret;         // the quoted text just read names a secret member
    int nameIsContent;        // ... the member "content"
    int depth;                // open brackets of a nested value being hidden
    int nestedInString;
    int nestedEscape;

    void StartLine();
    // 1 when c is to be hidden. *seen is set to what the query scanner is to see instead of c
    // inside a quoted text (see the .cpp).
    int MaskJSON(char c, int *seen);
    int MaskQuery(char c);
    void HeaderPrefix(char c);
    void NameChar(unsigned int code);
};

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "TValueJSON.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TValueJSONTest : public OrbelTest {};

// Requires ScapeUnicode to return 1 and frees its buffer with free. A missing output becomes
// "<null>", so a failure shows as a mismatch instead of a crash.
std::string Escaped(const char *input)
{
    char *out = nullptr;
    EXPECT_EQ(1, TValueJSON::ScapeUnicode(input, &out)) << input;
    std::string result = out ? out : "<null>";
    free(out);
    return result;
}

TEST_F(TValueJSONTest, ScapeUnicodeKeepsThePlainSetAndWritesEveryOtherCharacterAsLowerHex)
{
    // The text is of the system's code page; these tests run with the Western one.
    ASSERT_EQ(1252u, GetACP());
    struct Case {
        const char *input;
        const char *output;
    } cases[] = {
        {"", ""},
        {"Az09 ()+,-./=", "Az09 ()+,-./="},
        {"a\"b", "a\\u0022b"},
        {"\\", "\\u005c"},
        {"k:v_w", "k\\u003av\\u005fw"},
        {"\t\r\n", "\\u0009\\u000d\\u000a"},
        {"{}[]", "\\u007b\\u007d\\u005b\\u005d"},
        {"a\xE7\xE3o", "a\\u00e7\\u00e3o"},
        {"ação", "a\\u00e7\\u00e3o"}, // the literal is Windows-1252 text
        {"\x7F\xA0\xFF", "\\u007f\\u00a0\\u00ff"},
        // 80 to 9F of Windows-1252 are no control characters: the euro, dashes, curly quotes...
        {"\x80 5", "\\u20ac 5"},
        {"\x93Relat\xF3rio\x94 \x96 Word", "\\u201cRelat\\u00f3rio\\u201d \\u2013 Word"},
        {"\x85\x8C\x97\x99\x9F", "\\u2026\\u0152\\u2014\\u2122\\u0178"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.output, Escaped(c.input)) << c.input;
}

TEST_F(TValueJSONTest, ScapeUnicodeReportsTheCountAndRejectsNullPointers)
{
    // The info record counts the escaped characters: the two quotes in "x" give qtdCarScape=[2].
    LogCapture log(DEBUG_ERRO_0 | DEBUG_INFO_0);
    EXPECT_EQ("\\u0022x\\u0022", Escaped("\"x\""));

    char *out = nullptr;
    const char *input = "x";
    // A null input returns 0 and leaves out untouched, and each null pointer writes one error
    // record.
    EXPECT_EQ(0, TValueJSON::ScapeUnicode(nullptr, &out));
    EXPECT_EQ(nullptr, out);
    // A null output pointer is rejected the same way, even with valid input.
    EXPECT_EQ(0, TValueJSON::ScapeUnicode(input, nullptr));

    char first[128], second[128];
    snprintf(first, sizeof first, "Parametro invalido, DataInput=[%p] DataOutput=[%p]", (void *)nullptr,
             (void *)&out);
    snprintf(second, sizeof second, "Parametro invalido, DataInput=[%p] DataOutput=[%p]", (const void *)input,
             (void *)nullptr);
    std::vector<std::string> expected = {"ScapeUnicode: qtdCarScape=[2]", first, second};
    EXPECT_EQ(expected, log.Lines());
}

TEST_F(TValueJSONTest, SetValueCopiesTheStringsAndEscapesOnlyPlainValuesWhenAsked)
{
    // Escaping applies only when unicode is exactly 1 and isObject is 0. It then covers the whole
    // stored value, braces and quotes included.
    struct Case {
        const char *scape;
        int isObject;
        int unicode;
        const char *stored;
    } cases[] = {
        {"\"", 0, 0, "{\"k\":\"ç\"}"},
        {"\"", 0, 1, "\\u007b\\u0022k\\u0022\\u003a\\u0022\\u00e7\\u0022\\u007d"},
        {nullptr, 1, 0, "{\"k\":\"ç\"}"},
        {nullptr, 1, 1, "{\"k\":\"ç\"}"}, // nested JSON is never escaped
        {"", 0, 2, "{\"k\":\"ç\"}"},       // only 1 asks for escaping
    };
    for (const Case &c : cases) {
        char name[] = "Nome";
        char value[] = "{\"k\":\"ç\"}";
        TValueJSON v;
        ASSERT_EQ(1, v.SetValue(name, value, c.scape, c.isObject, c.unicode));
        // The caller's buffers are changed after the call, so the checks below pass only if
        // SetValue kept its own copies.
        name[0] = 'X';
        value[0] = 'X';
        EXPECT_STREQ("Nome", v.NameVar);
        EXPECT_STREQ(c.stored, v.Value) << c.isObject << c.unicode;
        if (c.scape) {
            EXPECT_STREQ(c.scape, v.ScapeValue);
            EXPECT_NE(c.scape, v.ScapeValue) << "a copy, not the caller's pointer";
        } else {
            EXPECT_EQ(nullptr, v.ScapeValue);
        }
        EXPECT_EQ(c.isObject, v.IsObjectValue);
    }
}

TEST_F(TValueJSONTest, NullValueStaysNullEvenWhenEscaping)
{
    TValueJSON v;
    // A null value is stored as null with no escaping, and SetValue still returns 1.
    ASSERT_EQ(1, v.SetValue("n", nullptr, "\"", 0, 1));
    EXPECT_STREQ("n", v.NameVar);
    EXPECT_EQ(nullptr, v.Value);
    EXPECT_STREQ("\"", v.ScapeValue);
}

TEST_F(TValueJSONTest, SetValueReplacesAndANullNameFailsLeavingTheMemberAsItWas)
{
    LogCapture log(DEBUG_ERRO_0);
    TValueJSON v;
    ASSERT_EQ(1, v.SetValue("a", "1", "\"", 1, 0));
    // The second call replaces every field: ScapeValue goes back to null and IsObjectValue to 0.
    ASSERT_EQ(1, v.SetValue("b", "2", nullptr, 0, 0));
    EXPECT_STREQ("b", v.NameVar);
    EXPECT_STREQ("2", v.Value);
    EXPECT_EQ(nullptr, v.ScapeValue);
    EXPECT_EQ(0, v.IsObjectValue);

    // A null name returns 0 and writes one error record, and the earlier name and value stay in
    // place.
    EXPECT_EQ(0, v.SetValue(nullptr, "3", "\"", 0, 0));
    EXPECT_STREQ("b", v.NameVar);
    EXPECT_STREQ("2", v.Value);
    char expected[64];
    snprintf(expected, sizeof expected, "Parametro invalido, SetNameVar=[%p]", (void *)nullptr);
    EXPECT_EQ(std::vector<std::string>{expected}, log.Lines());

    // Clear returns 1 and resets all four fields.
    EXPECT_EQ(1, v.Clear());
    EXPECT_EQ(nullptr, v.NameVar);
    EXPECT_EQ(nullptr, v.Value);
    EXPECT_EQ(nullptr, v.ScapeValue);
    EXPECT_EQ(0, v.IsObjectValue);
}

TEST_F(TValueJSONTest, SetValueTraceNeverShowsASecretNestedOrNot)
{
    // The entry record masks secrets as ***. In nested JSON, only keys such as accessToken or
    // token are masked. A sensitive name, such as Password, DNA or an escaped accessToken, masks
    // the whole value. A dna= parameter inside a URL masks only that parameter.
    struct Case {
        const char *name;
        const char *value;
        int isObject;
        const char *shown; // what the entry record shows as SetValue
    } cases[] = {
        {"content", R"({"accessToken":"SEGREDO","status":3})", 1, R"({"accessToken":"***","status":3})"},
        {"lista", R"([{"id":"1","token":"SEGREDO"}] )", 1, R"([{"id":"1","token":"***"}] )"},
        {"token", R"({"v":"SEGREDO"})", 1, "***"},
        {"Password", "SEGREDO", 0, "***"},
        {"accessToke\\u006e", "SEGREDO", 0, "***"},
        {"DNA", "SEGREDO", 0, "***"},
        {"url", "https://h/l?dna=SEGREDO", 0, "https://h/l?dna=***"},
        {"nome", "visivel", 0, "visivel"},
    };
    for (const Case &c : cases) {
        // A new capture for each case keeps one case's record from satisfying another.
        LogCapture log(DEBUG_HEAD_L, 0);
        TValueJSON v;
        ASSERT_EQ(1, v.SetValue(c.name, c.value, "", c.isObject, 0));
        EXPECT_STREQ(c.value, v.Value) << "only the record is masked";
        std::string text = log.Text();
        EXPECT_EQ(std::string::npos, text.find("SEGREDO")) << text;
        // The surrounding " SetValue=[" and "] " force an exact match, including the trailing
        // space kept in the list value.
        EXPECT_NE(std::string::npos, text.find(std::string(" SetValue=[") + c.shown + "] ")) << text;
    }
}

} // namespace

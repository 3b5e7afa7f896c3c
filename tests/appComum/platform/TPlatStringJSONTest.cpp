/*
 * Checks TPlatStringJSON as a builder, a parser and a reader. Add, AddNumber and NewArray fill a
 * list of objects (records), each a TArvoList of TValueJSON members. EncodeJSON writes TextJSON
 * from those objects, and LoadFromMemory parses text into them and sets TextJSON to a compact
 * encoding. GetValue, GetValue_Int, GetValue_Float and GetValueJSON find members by name, ignoring
 * case. Error records go through the debug writer and are captured with LogCapture. The last tests
 * put cut, mutated and random text at the end of a guarded page and check the invariants in
 * CheckLoaded.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PlatRotinas.h"
#include "TArvoList.h"
#include "TPlatStringJSON.h"
#include "TValueJSON.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TPlatStringJSONTest : public OrbelTest {};

// A null string value (a bare nullptr would also match the nested-document Add).
const char *const NO_TEXT = nullptr;

// Maps a null TextJSON to "<null>", so comparisons never build a std::string from a null pointer.
std::string Text(const TPlatStringJSON &doc)
{
    return doc.TextJSON ? doc.TextJSON : "<null>";
}

// Returns -1 when there is no object at the index, so a missing object can be told apart from an
// empty one (0).
int QtdValues(TPlatStringJSON &doc, int index)
{
    TArvoList *values = doc.GetListValue(index);
    return values ? values->Count : -1;
}

// Rebuilds the exact error record the parser writes. Step 1 uses a different wording and
// capitalisation from the other steps. The offending character is shown raw and as two hex digits.
std::string ParseError(int step, int count, char c)
{
    char line[160];
    snprintf(line, sizeof line, "Parse JSON, %s, StepParse=[%d], count=[%d], BuffAtual=[%c][%02X]",
             step == 1 ? "Caracteres Invalidos" : "Caracteres invalido", step, count, c, (unsigned char)c);
    return line;
}

// Text whose terminating zero is the last byte of a read-only page followed by an
// inaccessible one: the parser faults if it writes to the caller's text or reads past it.
class GuardedText {
public:
    // Reserves and commits two pages and makes the second one inaccessible. If VirtualAlloc fails,
    // base is null and Put returns nullptr, which every caller asserts against.
    GuardedText()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
        base = static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base)
            VirtualProtect(base + page, page, PAGE_NOACCESS, &old);
    }
    // MEM_RELEASE requires size 0 and the base address, and frees both pages at once.
    ~GuardedText()
    {
        if (base)
            VirtualFree(base, 0, MEM_RELEASE);
    }
    // Returns nullptr unless the text and its terminating zero fit in one page. The first page is
    // writable only while the text is copied to its very end. Each call overwrites the previous
    // text, so a returned pointer is valid only until the next Put.
    const char *Put(const std::string &text)
    {
        if (!base || text.size() >= page)
            return nullptr;
        DWORD old;
        VirtualProtect(base, page, PAGE_READWRITE, &old);
        char *at = base + page - text.size() - 1;
        memcpy(at, text.c_str(), text.size() + 1);
        VirtualProtect(base, page, PAGE_READONLY, &old);
        return at;
    }

private:
    // Start of the two-page block; the second page is inaccessible.
    char *base;
    // System page size.
    size_t page;
};

// What every load must leave, whatever the text: a result of 0 with an empty document, or a
// document whose encoding parses back to the same encoding.
void CheckLoaded(TPlatStringJSON &doc, int result, const std::string &input)
{
    // A load must give exactly 0 or 1.
    ASSERT_TRUE(result == 0 || result == 1) << input;
    if (result == 0) {
        EXPECT_EQ(nullptr, doc.TextJSON) << input;
        EXPECT_EQ(0, doc.GetQtdArray()) << input;
        return;
    }
    ASSERT_NE(nullptr, doc.TextJSON) << input;
    ASSERT_GE(doc.GetQtdArray(), 1) << input;
    // Every kept object has at least one member, and every member has a name and a value. An empty
    // object is never left behind.
    for (int i = 0; i < doc.GetQtdArray(); i++) {
        TArvoList *values = doc.GetListValue(i);
        ASSERT_NE(nullptr, values) << input;
        ASSERT_GE(values->Count, 1) << input;
        for (int j = 0; j < values->Count; j++) {
            TValueJSON *v = static_cast<TValueJSON *>(values->GetItem(j));
            ASSERT_NE(nullptr, v) << input;
            ASSERT_NE(nullptr, v->NameVar) << input;
            ASSERT_NE(nullptr, v->Value) << input;
        }
    }
    // Parsing the encoding again must give the same encoding, so the text the parser produced is
    // itself valid input.
    TPlatStringJSON again;
    EXPECT_EQ(1, again.LoadFromMemory(doc.TextJSON)) << input << "\n -> " << doc.TextJSON;
    EXPECT_EQ(Text(doc), Text(again)) << input;
}

// ------------------------------------------------------------------------------ builder

TEST_F(TPlatStringJSONTest, EncodeWritesCompactTextAndAnArrayWhenForcedOrSeveral)
{
    // Each case fills a document and gives the expected text. forceArray 1 always wraps the
    // objects in brackets. Without it, brackets appear only for two or more objects, and an empty
    // document gives "{}".
    struct Case {
        const char *what;
        std::function<void(TPlatStringJSON &)> fill;
        int forceArray;
        const char *text;
    } cases[] = {
        {"nothing", [](TPlatStringJSON &) {}, 0, "{}"},
        {"nothing forced", [](TPlatStringJSON &) {}, 1, "[]"},
        {"one object", [](TPlatStringJSON &d) { d.Add("a", "1"); d.Add("b", NO_TEXT); }, 0,
         R"({"a":"1","b":null})"},
        {"one object forced", [](TPlatStringJSON &d) { d.Add("a", "1"); d.Add("b", NO_TEXT); }, 1,
         R"([{"a":"1","b":null}])"},
        {"two objects", [](TPlatStringJSON &d) {
             d.Add("a", "1");
             d.NewArray();
             d.Add("b", "2");
             d.Add("c", "");
         },
         0, R"([{"a":"1"},{"b":"2","c":""}])"},
        {"empty objects", [](TPlatStringJSON &d) { d.NewArray(); d.NewArray(); }, 0, "[{},{}]"},
        // names and texts as JSON writes them: whatever they hold, the document stays one document
        {"escaped", [](TPlatStringJSON &d) { d.Add("q\"", "a\\\"b\n\x01/\xE7"); }, 0,
         "{\"q\\\"\":\"a\\\\\\\"b\\n\\u0001/\xE7\"}"},
        {"common name", [](TPlatStringJSON &d) { d.Add("SubjectName", "a\\\"},{\"x"); }, 0,
         R"({"SubjectName":"a\\\"},{\"x"})"},
    };
    for (const Case &c : cases) {
        TPlatStringJSON doc;
        c.fill(doc);
        // EncodeJSON returns 1 and replaces TextJSON with the new text.
        EXPECT_EQ(1, doc.EncodeJSON(c.forceArray)) << c.what;
        EXPECT_EQ(c.text, Text(doc)) << c.what;
    }
}

TEST_F(TPlatStringJSONTest, NumbersAreWrittenUnquotedAndReadBackAsTheParserKeepsThem)
{
    struct Case {
        // The values include 0, -1, a value just above 32 bits and the smallest long long.
        long long value;
        const char *text;
    } cases[] = {{0, "0"}, {-1, "-1"}, {4294967295LL, "4294967295"}, {-9223372036854775807LL - 1, "-9223372036854775808"}};
    for (const Case &c : cases) {
        TPlatStringJSON doc;
        ASSERT_EQ(1, doc.Add("a", "x"));
        // AddNumber writes the value without quotes. Parsed back, GetValue gives the digits, and
        // re-encoding the parsed document gives the same text.
        ASSERT_EQ(1, doc.AddNumber("n", c.value));
        ASSERT_EQ(1, doc.EncodeJSON(0));
        EXPECT_EQ(std::string("{\"a\":\"x\",\"n\":") + c.text + "}", doc.TextJSON);
        TPlatStringJSON back;
        ASSERT_EQ(1, back.LoadFromMemory(doc.TextJSON)) << c.text;
        EXPECT_STREQ(c.text, back.GetValue(0, "n"));
        back.EncodeJSON(0);
        EXPECT_STREQ(doc.TextJSON, back.TextJSON) << "the parsed number is written the same way";
    }
}

TEST_F(TPlatStringJSONTest, NestedDocumentIsStoredAsItsArrayTextAndNeverEscaped)
{
    TPlatStringJSON inner, empty, outer;
    inner.Add("a", "1");
    inner.Add("b", NO_TEXT);
    outer.IsScapeUnicode = 1;
    // Adding a nested document encodes it on the spot, always as an array, so a single object
    // becomes "[{...}]". The value is stored without quote delimiters or escaping, even with
    // IsScapeUnicode on, and an empty nested document gives "[]".
    ASSERT_EQ(1, outer.Add("list", &inner));
    ASSERT_EQ(1, outer.Add("vazio", &empty));
    EXPECT_EQ(R"([{"a":"1","b":null}])", Text(inner)) << "the nested document is encoded as an array";

    TValueJSON *list = outer.GetValueJSON(0, "list");
    ASSERT_NE(nullptr, list);
    // A null ScapeValue marks a value written with no delimiter; IsObjectValue marks it as nested
    // JSON.
    EXPECT_EQ(nullptr, list->ScapeValue);
    EXPECT_EQ(1, list->IsObjectValue);
    ASSERT_EQ(1, outer.EncodeJSON(0));
    EXPECT_EQ(R"({"list":[{"a":"1","b":null}],"vazio":[]})", Text(outer));
}

TEST_F(TPlatStringJSONTest, AddAppendsToTheObjectAtIndiceAddArray)
{
    TPlatStringJSON doc;
    EXPECT_EQ(0, doc.GetQtdArray());
    EXPECT_EQ(nullptr, doc.GetListValue(0));
    // On an empty document, Add creates object 0 and points IndiceAddArray at it.
    ASSERT_EQ(1, doc.Add("a", "1")) << "the first object is created by Add";
    EXPECT_EQ(1, doc.GetQtdArray());
    EXPECT_EQ(0, doc.IndiceAddArray);

    // NewArray appends an object and moves IndiceAddArray to it.
    ASSERT_EQ(1, doc.NewArray());
    EXPECT_EQ(1, doc.IndiceAddArray);
    ASSERT_EQ(1, doc.Add("b", "2"));
    ASSERT_EQ(1, doc.NewArray());
    EXPECT_EQ(2, doc.IndiceAddArray);
    // IndiceAddArray is public. Setting it back sends later Adds to an earlier object, so "c"
    // joins "a" and object 2 stays empty as {}.
    doc.IndiceAddArray = 0;
    ASSERT_EQ(1, doc.Add("c", "3"));

    EXPECT_EQ(3, doc.GetQtdArray());
    EXPECT_EQ(2, QtdValues(doc, 0));
    EXPECT_EQ(1, QtdValues(doc, 1));
    EXPECT_EQ(0, QtdValues(doc, 2));
    // Indexes past the end or below 0 give nullptr.
    EXPECT_EQ(nullptr, doc.GetListValue(3));
    EXPECT_EQ(nullptr, doc.GetListValue(-1));
    ASSERT_EQ(1, doc.EncodeJSON(0));
    EXPECT_EQ(R"([{"a":"1","c":"3"},{"b":"2"},{}])", Text(doc));
}

TEST_F(TPlatStringJSONTest, FailedAddsStoreNothingAndSayWhy)
{
    // The one-argument capture keeps only error records, written without a header.
    LogCapture log(DEBUG_ERRO_0);
    TPlatStringJSON doc, broken;
    // Appending a null to the public records list leaves object 0 unfetchable, so encoding broken
    // fails.
    broken.records->Add(nullptr); // an object that cannot be fetched
    // A null name, a null nested document and a nested document that cannot encode are each
    // refused with 0, and no member is stored.
    EXPECT_EQ(0, doc.Add(nullptr, "x"));
    EXPECT_EQ(0, doc.Add("x", static_cast<TPlatStringJSON *>(nullptr)));
    EXPECT_EQ(0, doc.Add("x", &broken));
    EXPECT_EQ(0, QtdValues(doc, 0));

    char invalidName[64], invalidValue[64];
    snprintf(invalidName, sizeof invalidName, "Parametro invalido, SetNameVar=[%p]", (void *)nullptr);
    snprintf(invalidValue, sizeof invalidValue, "Parametro invalido Value=[%p]", (void *)nullptr);
    // The failed nested Add writes two records: the nested encode failure, then the outer Add's
    // own message.
    std::vector<std::string> expected = {
        invalidName,
        invalidValue,
        "Falha ao recuperar a lista countArray=[0]",
        "Falha ao criar JSON do value passado",
    };
    EXPECT_EQ(expected, log.Lines());
}

TEST_F(TPlatStringJSONTest, EncodeFailsWithoutTextWhenAnObjectOrValueIsMissing)
{
    struct Case {
        // Each case first encodes successfully, then breaks the document: a null object appended
        // after object 0, or a null member appended to object 0.
        std::function<void(TPlatStringJSON &)> breakIt;
        const char *message;
    } cases[] = {
        {[](TPlatStringJSON &d) { d.records->Add(nullptr); }, "Falha ao recuperar a lista countArray=[1]"},
        {[](TPlatStringJSON &d) { d.GetListValue(0)->Add(nullptr); },
         "Falha ao recuperar Valor, ValueTmp is NULL count=[1]"},
    };
    for (const Case &c : cases) {
        LogCapture log(DEBUG_ERRO_0);
        TPlatStringJSON doc;
        doc.Add("a", "1");
        ASSERT_EQ(1, doc.EncodeJSON(0));
        c.breakIt(doc);
        EXPECT_EQ(0, doc.EncodeJSON(0)) << c.message;
        // A failed encode leaves TextJSON null instead of keeping the text from the earlier
        // encode.
        EXPECT_EQ(nullptr, doc.TextJSON) << "the previous text is gone";
        EXPECT_EQ(std::vector<std::string>{c.message}, log.Lines());
    }
}

TEST_F(TPlatStringJSONTest, ScapeUnicodeAppliesToStringValuesStoredAfterItIsSetAndSurvivesClear)
{
    TPlatStringJSON doc;
    // Stored before IsScapeUnicode is set, so this value stays raw.
    doc.Add("antes", "ç");
    doc.IsScapeUnicode = 1;
    doc.Add("nome_x", "ç:\xE3");
    ASSERT_EQ(1, doc.EncodeJSON(0));
    EXPECT_EQ("{\"antes\":\"\xE7\",\"nome_x\":\"\\u00e7\\u003a\\u00e3\"}", Text(doc)) << "names are never escaped";

    // Clear returns 1, removes every object, nulls TextJSON and resets IndiceAddArray, but keeps
    // IsScapeUnicode.
    EXPECT_EQ(1, doc.Clear());
    EXPECT_EQ(0, doc.GetQtdArray());
    EXPECT_EQ(nullptr, doc.TextJSON);
    EXPECT_EQ(0, doc.IndiceAddArray);
    EXPECT_EQ(1, doc.IsScapeUnicode);
    doc.Add("x", "\"");
    EXPECT_STREQ("\\u0022", doc.GetValue("x"));

    // A window title of the system's code page reaches the reader as the same characters.
    TPlatStringJSON body, read;
    body.IsScapeUnicode = 1;
    // Code-page bytes are escaped as their Unicode code points while letters and spaces stay. The
    // parser turns those escapes into UTF-8, as the expected bytes show.
    ASSERT_EQ(1, body.Add("applicationName", "\x93Relat\xF3rio\x94 \x96 Word"));
    ASSERT_EQ(1, body.EncodeJSON(0));
    EXPECT_EQ(R"({"applicationName":"\u201cRelat\u00f3rio\u201d \u2013 Word"})", Text(body));
    ASSERT_EQ(1, read.LoadFromMemory(body.TextJSON));
    EXPECT_STREQ("\xE2\x80\x9CRelat\xC3\xB3rio\xE2\x80\x9D \xE2\x80\x93 Word", read.GetValue("applicationName"));
}

TEST_F(TPlatStringJSONTest, NewArrayExitRecordShowsTheIndexAddAppendsTo)
{
    TPlatStringJSON doc;
    // Runs before the capture, so only the second NewArray is traced.
    doc.NewArray();
    LogCapture log(0xFFFFFFFF, 0);
    // NewArray's entry and exit records are head records with one leading space. The exit record
    // shows the result and the index that later Adds go to.
    ASSERT_EQ(1, doc.NewArray());
    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(" <TPlatStringJSON::NewArray>", lines.front());
    EXPECT_EQ(" </TPlatStringJSON::NewArray result=[1] IndiceAddArray=[1]>", lines.back());
}

// ------------------------------------------------------------------------------ parser

TEST_F(TPlatStringJSONTest, ParsesTheServiceStatusReply)
{
    TPlatStringJSON doc;
    ASSERT_EQ(1, doc.LoadFromMemory(R"({"status":200,"message":"ok"})"));
    EXPECT_EQ(1, doc.GetQtdArray());
    // GetValue_Int ignores case in the name. The calls without an index read object 0.
    EXPECT_EQ(200, doc.GetValue_Int("STATUS"));
    EXPECT_STREQ("ok", doc.GetValue("message"));

    TValueJSON *status = doc.GetValueJSON(0, "status");
    TValueJSON *message = doc.GetValueJSON(0, "message");
    ASSERT_NE(nullptr, status);
    ASSERT_NE(nullptr, message);
    // An unquoted value has an empty ScapeValue, and a quoted value has a quote as its delimiter.
    EXPECT_STREQ("", status->ScapeValue);
    EXPECT_STREQ("\"", message->ScapeValue);
    EXPECT_EQ(0, status->IsObjectValue);
    EXPECT_EQ(R"({"status":200,"message":"ok"})", Text(doc));
}

TEST_F(TPlatStringJSONTest, ParsedValuesKeepTheirExactTextAndReEncodeCompactly)
{
    // Each case gives the input, the expected object count and the expected TextJSON.
    struct Case {
        const char *input;
        int qtdArray;
        const char *text; // TextJSON: each value between its delimiters, exactly as stored
    } cases[] = {
        {R"(  { "a" : " x " , "n":  5 ,"t":true,"z":null})", 1, R"({"a":" x ","n":5,"t":true,"z":null})"},
        {R"({"a":"1","b":-2.5e3,"c":0,"d":-0.25E+2})", 1, R"({"a":"1","b":-2.5e3,"c":0,"d":-0.25E+2})"},
        {R"({"o":{"k":"v","n":{"m":1}},"b":1})", 1, R"({"o":{"k":"v","n":{"m":1}},"b":1})"},
        {R"({"list":[{"id":"1"},{"id":"2"}] })", 1, R"({"list":[{"id":"1"},{"id":"2"}] })"},
        {R"({"a":[1,[2]],"b":[],"c":{},"d":[{},[],"",null]})", 1, R"({"a":[1,[2]],"b":[],"c":{},"d":[{},[],"",null]})"},
        {R"([{"a":1}, {"a":2} ])", 2, R"([{"a":1},{"a":2}])"},
        {R"( [ {"a":1} ])", 1, R"({"a":1})"},
        {"{\"a\":1}\r\n", 1, R"({"a":1})"}, // a reply may end with a line break
        // texts are held decoded and written back in the form JSON needs
        {R"({"":"","e":"\"\\\/\b\f\n\r\t\u00e3\uD83D"})", 1, "{\"\":\"\",\"e\":\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA3\xEF\xBF\xBD\"}"},
    };
    for (const Case &c : cases) {
        TPlatStringJSON doc;
        EXPECT_EQ(1, doc.LoadFromMemory(c.input)) << c.input;
        EXPECT_EQ(c.qtdArray, doc.GetQtdArray()) << c.input;
        EXPECT_EQ(c.text, Text(doc)) << c.input;
    }

    TPlatStringJSON doc;
    ASSERT_EQ(1, doc.LoadFromMemory(R"({"n": 5 ,"z":null})"));
    EXPECT_STREQ("5", doc.GetValue("n"));
    // An unquoted null is kept as the four-letter text "null".
    EXPECT_STREQ("null", doc.GetValue("z")) << "unquoted null is text, not a null pointer";
}

TEST_F(TPlatStringJSONTest, QuotedTextEndsAtItsClosingQuoteWhateverItHolds)
{
    // A certificate subject may hold brackets and escaped quotes: they must neither end the value
    // nor close a nested list early, or the list would lose its members while loading "fine".
    struct Case {
        const char *input;
        const char *name;
        const char *value;
    } cases[] = {
        {R"({"a":"x\"y","b":1})", "a", "x\"y"},
        {R"({"a":"x\"y","b":1})", "b", "1"},
        {R"({"a":"\\","b":"2"})", "b", "2"},
        {R"({"a":"\\","b":"2"})", "a", "\\"},
        {R"({"o":{"s":"}"},"b":1})", "o", R"({"s":"}"})"},
        {R"({"o":{"s":"}"},"b":1})", "b", "1"},
        {R"({"l":[{"subject":"CN=A]B,O=\"C}\""},{"id":"2"}],"n":3})", "l",
         R"([{"subject":"CN=A]B,O=\"C}\""},{"id":"2"}])"},
        {R"({"l":[{"subject":"CN=A]B,O=\"C}\""},{"id":"2"}],"n":3})", "n", "3"},
    };
    // Besides each value, the load must re-encode to exactly its input, so quoted brackets and
    // escaped quotes stay inside their values.
    for (const Case &c : cases) {
        TPlatStringJSON doc;
        ASSERT_EQ(1, doc.LoadFromMemory(c.input)) << c.input;
        EXPECT_STREQ(c.value, doc.GetValue(c.name)) << c.input;
        EXPECT_EQ(c.input, Text(doc)) << "the text parses back as it came";
    }

    TPlatStringJSON doc, list;
    ASSERT_EQ(1, doc.LoadFromMemory(R"({"l":[{"subject":"CN=A]B"},{"id":"2"}]})"));
    // A nested list value loads as its own document with one object per element.
    ASSERT_EQ(1, list.LoadFromMemory(doc.GetValue("l")));
    EXPECT_EQ(2, list.GetQtdArray());
    EXPECT_STREQ("CN=A]B", list.GetValue(0, "subject"));
    EXPECT_STREQ("2", list.GetValue(1, "id"));
}

TEST_F(TPlatStringJSONTest, NamesAndTextsAreReadAsTheTextsTheyStandFor)
{
    // Any encoder may escape what it likes: "/" as \/ (Base64 signatures are full of them), any
    // character as \u. What reaches the reader is the text itself, \u escapes in UTF-8.
    struct Case {
        const char *input;
        const char *name;
        const char *value;
    } cases[] = {
        {R"({"raw_signature":"q83v\/wAB\/\/8="})", "raw_signature", "q83v/wAB//8="},
        {R"({"a":"x\\y\"z"})", "a", "x\\y\"z"},
        {R"({"a":"\b\f\n\r\t"})", "a", "\b\f\n\r\t"},
        {R"({"a":"\u0041\u00e7\u00C3\u20ac"})", "a", "A\xC3\xA7\xC3\x83\xE2\x82\xAC"},
        {R"({"a":"\ud83d\ude00"})", "a", "\xF0\x9F\x98\x80"},
        {R"({"a":"\ud83d"})", "a", "\xEF\xBF\xBD"}, // a surrogate without its pair
        {R"({"a":"\ude00\ud83dx"})", "a", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        {R"({"a":"\ud83d\u0041"})", "a", "\xEF\xBF\xBD" "A"},
        {R"({"st\u0061tus":"1"})", "status", "1"},
        {R"({"\"q\"":"1"})", "\"q\"", "1"},
    };
    for (const Case &c : cases) {
        TPlatStringJSON doc;
        ASSERT_EQ(1, doc.LoadFromMemory(c.input)) << c.input;
        EXPECT_STREQ(c.value, doc.GetValue(c.name)) << c.input;
        // Written again, the same text comes back.
        TPlatStringJSON again;
        // Decoded values are escaped again on encode, so a second load gives the same value.
        ASSERT_EQ(1, again.LoadFromMemory(doc.TextJSON)) << doc.TextJSON;
        EXPECT_STREQ(c.value, again.GetValue(c.name)) << doc.TextJSON;
    }
}

TEST_F(TPlatStringJSONTest, RejectsWhatIsNotOneWellFormedDocumentAndKeepsNothing)
{
    // Each case gives the input, the parser step and the offset of the offending character in the
    // error record.
    struct Case {
        const char *input;
        int step;
        int count;
    } cases[] = {
        {"\n{\"a\":1}", 0, 0},
        {"x{\"a\":1}", 0, 0},
        {"[]", 0, 1},
        {"[[{\"a\":1}]]", 0, 1},
        {"[[{\"a\":1},{]", 0, 1},
        {"{}", 1, 1},
        {"{\r\n\"a\":1}", 1, 1},
        {"{\"a\":1,}", 1, 7},
        {"{\"a\\x\":1}", 1, 4}, // an escape JSON does not have
        {"{\"a\"\t:1}", 2, 4},
        {"{\"a\":1, \"b\" 2}", 2, 12},
        {"{\"a\":}", 3, 5},
        {"{\"a\":abc}", 3, 5},
        {"{\"a\":01}", 4, 6},
        {"{\"a\":1.}", 3, 7},
        {"{\"a\":truex}", 4, 9},
        {"{\"a\":\"tab\there\"}", 3, 9}, // a control character inside a quoted text
        {"{\"a\":\"\\u00G0\"}", 3, 10},
        {"{\"a\":\"x\\u0000\"}", 3, 7}, // a text no C string can hold
        {"{\"a\\u0000\":1}", 1, 3},
        {"{\"a\":[1,]}", 3, 8},
        {"{\"o\":{\"a\"}}", 3, 9},
        {"{\"o\":{\"a\":1,}}", 3, 12},
        {"{\"o\":[1}}", 3, 7},
        {"{\"a\":\"1\"xyz ,\"b\":2}", 4, 8}, // stray characters behind a value
        {"{\"o\":{\"a\":1} x,\"b\":2}", 4, 13},
        {"{\"a\":1]}", 4, 6},
        {"[{\"a\":1}\n,{\"a\":2}]", 5, 8},
        {"[{\"a\":1}{\"b\":2}]", 5, 8},
        {"[{\"a\":1},{\"b\":2}}", 5, 16},
    };
    for (const Case &c : cases) {
        LogCapture log(DEBUG_ERRO_0);
        TPlatStringJSON doc;
        EXPECT_EQ(0, doc.LoadFromMemory(c.input)) << c.input;
        EXPECT_EQ(nullptr, doc.TextJSON) << c.input;
        EXPECT_EQ(0, doc.GetQtdArray()) << c.input << ": what was read before the error is dropped";
        // The log holds exactly one record: the parse error, nothing else.
        EXPECT_EQ(ParseError(c.step, c.count, c.input[c.count]) + "\n", log.Text()) << c.input;
    }

    // Text behind the document.
    for (const char *input : {"{\"a\":1}trailing", "[{\"a\":1}] ]", "{\"a\":1}{\"b\":2}"}) {
        LogCapture log(DEBUG_ERRO_0);
        TPlatStringJSON doc;
        EXPECT_EQ(0, doc.LoadFromMemory(input)) << input;
        EXPECT_EQ(0, doc.GetQtdArray()) << input;
        EXPECT_NE(std::string::npos, log.Text().find("Parse JSON, texto depois do fim do documento")) << log.Text();
    }
}

TEST_F(TPlatStringJSONTest, TextEndingBeforeTheDocumentEndsIsRefused)
{
    // A reply cut short, even right behind a complete member or object, must not pass for a whole one.
    const char *inputs[] = {"", "   ", "[", "{", "{\"a\"", "{\"a\":\"1\"", "{\"o\":{\"a\":1}",
                            "{\"a\":\"1\",\"b\":\"2", "{\"a\":1,", "[{\"a\":1},{\"b\":", "[{\"a\":1},{",
                            "[{\"a\":1},", "[{\"a\":1}", "{\"a\":\"x\\\"}", "{\"a\":tru", "{\"a\":-", "{\"a\":\"\\u00",
                            "{\"a\":12"};
    for (const char *input : inputs) {
        LogCapture log(DEBUG_ERRO_0);
        TPlatStringJSON doc;
        EXPECT_EQ(0, doc.LoadFromMemory(input)) << input;
        EXPECT_EQ(nullptr, doc.TextJSON) << input;
        EXPECT_EQ(0, doc.GetQtdArray()) << input;
        char expected[128];
        // For cut text the record's count equals the input length, which is where the text ran
        // out.
        snprintf(expected, sizeof expected, "count=[%d]\n", (int)strlen(input));
        // The cut-text message must be the first record.
        EXPECT_EQ(0u, log.Text().find("Parse JSON, texto terminou antes do fim do documento, StepParse=[")) << log.Text();
        EXPECT_NE(std::string::npos, log.Text().find(expected)) << log.Text();
    }

    // Every cut of a real reply.
    const std::string reply = R"([{"status":200,"message":"ok","list":[{"id":"1","s":"a]\"}"},{"id":"2"}] ,)"
                              R"("o":{"a":{"b":[1,2.5e1,true,null]}},"n": -5 ,"z":null},{"q":"a\"b","e":""}])";
    TPlatStringJSON whole;
    ASSERT_EQ(1, whole.LoadFromMemory(reply.c_str()));
    // Each strict prefix of a reply that loads whole must be refused and leave no objects.
    for (size_t len = 0; len < reply.size(); len++) {
        TPlatStringJSON doc;
        EXPECT_EQ(0, doc.LoadFromMemory(reply.substr(0, len).c_str())) << reply.substr(0, len);
        EXPECT_EQ(0, doc.GetQtdArray());
    }
}

TEST_F(TPlatStringJSONTest, NestedValuesLoadIntoASecondDocument)
{
    TPlatStringJSON doc;
    ASSERT_EQ(1, doc.LoadFromMemory(R"({"o":{"k":"v"},"list":[{"id":"1"},{"id":"2"}] ,"plain":[1,2]})"));
    TValueJSON *o = doc.GetValueJSON(0, "o");
    ASSERT_NE(nullptr, o);
    // A nested object is stored verbatim, with an empty ScapeValue and IsObjectValue set.
    EXPECT_EQ(1, o->IsObjectValue);
    EXPECT_STREQ("", o->ScapeValue);

    TPlatStringJSON object;
    ASSERT_EQ(1, object.LoadFromMemory(o->Value));
    EXPECT_STREQ("v", object.GetValue("k"));

    TPlatStringJSON list;
    // The stored list text keeps the space that followed it in the input.
    EXPECT_STREQ(R"([{"id":"1"},{"id":"2"}] )", doc.GetValue("list"));
    ASSERT_EQ(1, list.LoadFromMemory(doc.GetValue("list")));
    EXPECT_EQ(2, list.GetQtdArray());
    EXPECT_STREQ("1", list.GetValue(0, "id"));
    EXPECT_STREQ("2", list.GetValue(1, "id"));

    LogCapture log(DEBUG_ERRO_0);
    TPlatStringJSON plain;
    // An array of plain values is not a document. It fails at step 0 on its first element.
    EXPECT_EQ(0, plain.LoadFromMemory(doc.GetValue("plain")));
    EXPECT_EQ(ParseError(0, 1, '1') + "\n", log.Text());
}

TEST_F(TPlatStringJSONTest, LoadFromTheFirstCharacterSkipsLeadingTextOrLeavesTheDocument)
{
    TPlatStringJSON doc;
    // With '{' as the second argument, parsing starts at the first '{', skipping the leading text
    // even though it holds brackets.
    ASSERT_EQ(1, doc.LoadFromMemory("HTTP/1.1 200 [x]\r\n\r\n{\"a\":\"1\"}", '{'));
    EXPECT_STREQ("1", doc.GetValue("a"));

    const char *const text = doc.TextJSON;
    // If no '{' is found, or the text is null, this form returns 0 and leaves the document as it
    // was, down to the same TextJSON pointer.
    EXPECT_EQ(0, doc.LoadFromMemory("sem chaves [1]", '{'));
    EXPECT_EQ(0, doc.LoadFromMemory(nullptr, '{'));
    EXPECT_EQ(text, doc.TextJSON) << "the document is untouched";
    EXPECT_STREQ("1", doc.GetValue("a"));

    // The one-argument form clears the document before it looks at the text.
    EXPECT_EQ(0, doc.LoadFromMemory(nullptr));
    EXPECT_EQ(0, doc.GetQtdArray()) << "a plain load clears first, even without text";
    EXPECT_EQ(nullptr, doc.TextJSON);
}

TEST_F(TPlatStringJSONTest, ParserEscapesStringValuesWhenAsked)
{
    TPlatStringJSON doc;
    doc.IsScapeUnicode = 1;
    // With IsScapeUnicode set, loading escapes only quoted texts. Numbers and nested objects are
    // stored as read.
    ASSERT_EQ(1, doc.LoadFromMemory("{\"a\":\"x\xE7\" ,\"n\":12 ,\"o\":{\"k\":\"v\"}}"));
    EXPECT_STREQ("x\\u00e7", doc.GetValue("a"));
    EXPECT_STREQ("12", doc.GetValue("n"));
    EXPECT_STREQ("{\"k\":\"v\"}", doc.GetValue("o"));
}

// ------------------------------------------------------------------------------ readers

TEST_F(TPlatStringJSONTest, GetValueFindsTheFirstMemberIgnoringCaseOrGivesTheDefault)
{
    LogCapture log(DEBUG_ERRO_0);
    TPlatStringJSON doc;
    // Object 0 comes from the text and object 1 from NewArray, with one member whose value is
    // null.
    ASSERT_EQ(1, doc.LoadFromMemory(R"({"Nome":"a","nome":"b","ação":"x"})"));
    doc.NewArray();
    doc.Add("nulo", NO_TEXT);

    struct Case {
        int index;
        const char *name;
        const char *defaultValue;
        const char *expected;
    } cases[] = {
        {0, "NOME", nullptr, "a"},
        {0, "nOmE", "d", "a"},
        {0, "AÇÃO", nullptr, "x"},
        {1, "Nome", "d", "d"},
        {2, "Nome", "d", "d"},
        {0, "falta", nullptr, nullptr},
        {0, nullptr, "d", nullptr},
        {1, "NULO", "d", nullptr},
    };
    for (const Case &c : cases) {
        const char *got = doc.GetValue(c.index, c.name, c.defaultValue);
        if (c.expected)
            EXPECT_STREQ(c.expected, got) << c.index << " " << c.name;
        else
            EXPECT_EQ(nullptr, got) << c.index << " " << (c.name ? c.name : "(null)");
    }
    // GetValue returns a pointer into the stored member, the same one GetValueJSON reaches.
    EXPECT_EQ(doc.GetValueJSON(0, "nome")->Value, doc.GetValue("nome")) << "points into the stored member";
    EXPECT_EQ(nullptr, doc.GetValue("falta"));

    // The four records come from the two "Nome" lookups in objects 1 and 2, the "falta" case and
    // the "falta" lookup just above.
    std::vector<std::string> expected = {
        "N\xE3o foi encontrado a NameVar=[Nome], retornando valor default",
        "N\xE3o foi encontrado a NameVar=[Nome], retornando valor default",
        "N\xE3o foi encontrado a NameVar=[falta], retornando valor default",
        "N\xE3o foi encontrado a NameVar=[falta], retornando valor default",
    };
    EXPECT_EQ(expected, log.Lines());
}

TEST_F(TPlatStringJSONTest, GetValueIntConvertsOrThrowsEConvertError)
{
    TPlatStringJSON doc;
    ASSERT_EQ(1, doc.LoadFromMemory(R"({"status":200,"neg":" -5","abc":"abc","vazio":"","grande":2147483648})"));
    doc.Add("nulo", NO_TEXT);

    // Leading blanks are accepted (" -5"). A missing name gives the default, or 0 when none is
    // given.
    EXPECT_EQ(200, doc.GetValue_Int("status"));
    EXPECT_EQ(-5, doc.GetValue_Int("neg"));
    EXPECT_EQ(7, doc.GetValue_Int("falta", 7));
    EXPECT_EQ(0, doc.GetValue_Int("falta"));
    EXPECT_EQ(-3, doc.GetValue_Int("falta", -3));
    // Non-numeric text, empty text, a value beyond int range and a null value all throw
    // EConvertError.
    for (const char *name : {"abc", "vazio", "grande", "nulo"})
        EXPECT_THROW(doc.GetValue_Int(name), EConvertError) << name;
}

TEST_F(TPlatStringJSONTest, NumbersAndWordsAreReadWhateverBlanksSurroundThem)
{
    struct Case {
        const char *input;
        const char *name;
        int number;
    } cases[] = {
        {R"({"status":200 ,"message":"ok"})", "status", 200},
        {R"({"status":  200  ,"message":"ok"})", "status", 200},
        {R"({"message":"ok","status":200 })", "status", 200},
        {R"({"code":"A","pollingInterval":5 ,"expiresIn":"1h"})", "pollingInterval", 5},
        {R"({"n":-12 })", "n", -12},
    };
    for (const Case &c : cases) {
        TPlatStringJSON doc;
        ASSERT_EQ(1, doc.LoadFromMemory(c.input)) << c.input;
        int number = 0;
        EXPECT_NO_THROW(number = doc.GetValue_Int(c.name)) << c.input;
        EXPECT_EQ(c.number, number) << c.input;
    }

    TPlatStringJSON doc, content;
    // Blanks before commas and before the closing brace are dropped in a nested object too, so its
    // numbers and words read cleanly.
    ASSERT_EQ(1, doc.LoadFromMemory(R"({"status":200 ,"content":{"pollingInterval":2 ,"ok":true ,"z":null }})"));
    ASSERT_EQ(1, content.LoadFromMemory(doc.GetValue("content")));
    EXPECT_EQ(2, content.GetValue_Int("pollingInterval"));
    EXPECT_STREQ("true", content.GetValue("ok"));
    EXPECT_STREQ("null", content.GetValue("z"));
}

TEST_F(TPlatStringJSONTest, GetValueFloatConvertsOrGivesTheDefault)
{
    TPlatStringJSON doc;
    ASSERT_EQ(1, doc.LoadFromMemory(R"({"x":3.25,"s":"-0.5e1","abc":"abc"})"));
    doc.Add("nulo", NO_TEXT);

    // Quoted numeric text converts. Non-numeric text gives 0.0, not the default, while a missing
    // member or a null value gives the default.
    EXPECT_DOUBLE_EQ(3.25, doc.GetValue_Float("X", 1.5));
    EXPECT_DOUBLE_EQ(-5.0, doc.GetValue_Float("s", 1.5));
    EXPECT_DOUBLE_EQ(0.0, doc.GetValue_Float("abc", 1.5));
    EXPECT_DOUBLE_EQ(1.5, doc.GetValue_Float("falta", 1.5));
    EXPECT_DOUBLE_EQ(1.5, doc.GetValue_Float("nulo", 1.5));
}

TEST_F(TPlatStringJSONTest, TracingAReplyOrABodyShowsNoSecret)
{
    // Full trace. The values of the members named accessToken, Password and dna must not appear in
    // it, while an ordinary value must, which proves the trace is running.
    LogCapture log(0xFFFFFFFF, 0);
    TPlatStringJSON reply, content, body;
    ASSERT_EQ(1, reply.LoadFromMemory(R"({"status":200,"content":{"status":3,"accessToken":"SEGREDO1","expiresIn":"1h"}})"));
    ASSERT_EQ(1, content.LoadFromMemory(reply.GetValue("content")));
    EXPECT_STREQ("SEGREDO1", content.GetValue("ACCESSTOKEN"));
    ASSERT_EQ(1, body.Add("Password", "SEGREDO2"));
    ASSERT_EQ(1, body.Add("dna", "SEGREDO3"));
    ASSERT_EQ(1, body.Add("nome", "visivel"));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("visivel")) << "the trace is on";
    for (const char *secret : {"SEGREDO1", "SEGREDO2", "SEGREDO3"})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
}

TEST_F(TPlatStringJSONTest, LookupsInManyThreadsAtOnceFindTheirOwnMembers)
{
    // Every name lookup compares names without regard to case. Threads that each read their own
    // document at the same time must neither see each other's names nor harm the heap.
    const int QTD_THREADS = 8;
    const int ROUNDS = 500;
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < QTD_THREADS; t++) {
        // Each thread builds its own text from its index, with an accented name written in
        // code-page bytes and looked up with its uppercase bytes. Any mismatch in any round is
        // counted.
        threads.emplace_back([t, &wrong] {
            char text[200];
            snprintf(text, sizeof text, "{\"status\":%d,\"Mensagem\":\"m%d\",\"a\xE7\xE3o\":\"x%d\",\"vazio\":\"\"}",
                     200 + t, t, t);
            TPlatStringJSON doc;
            if (!doc.LoadFromMemory(text)) {
                wrong++;
                return;
            }
            char message[16], action[16];
            snprintf(message, sizeof message, "m%d", t);
            snprintf(action, sizeof action, "x%d", t);
            for (int round = 0; round < ROUNDS; round++) {
                // Odd and even rounds use different case, and "falta" must never be found.
                const char *m = doc.GetValue(round % 2 ? "MENSAGEM" : "mensagem");
                const char *a = doc.GetValue("A\xC7\xC3O");
                if (!m || strcmp(m, message) != 0 || !a || strcmp(a, action) != 0 ||
                    doc.GetValue_Int("Status") != 200 + t || doc.GetValueJSON(0, "falta") != nullptr)
                    wrong++;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}

// ------------------------------------------------------------------------------ hostile text

TEST_F(TPlatStringJSONTest, CutAndMutatedRepliesNeverReachOutsideTheText)
{
    // Two replies with nested values, quoted brackets and stray text behind a value.
    const std::string replies[] = {
        R"([{"status":200,"message":"ok","list":[{"id":"1"},{"id":"2"}] ,"o":{"a":{"b":[1,2]}} x,"n": 5 ,)"
        R"("z":null},{"q":"a\"b","e":"","t":true}])",
        R"({"a":"1","b":{"c":"}"},"d":[1],"e":"[{"})",
    };
    const std::string alphabet = "{}[]\",: \n"; // every character with a meaning to the parser
    GuardedText guarded;
    for (const std::string &reply : replies) {
        std::vector<std::string> inputs;
        // Inputs are every prefix of each reply, plus every single-character replacement by each
        // character in the alphabet.
        for (size_t len = 0; len <= reply.size(); len++)
            inputs.push_back(reply.substr(0, len));
        for (size_t pos = 0; pos < reply.size(); pos++)
            for (char c : alphabet) {
                std::string mutated = reply;
                mutated[pos] = c;
                inputs.push_back(mutated);
            }
        for (const std::string &input : inputs) {
            // Each input ends exactly at the inaccessible page, so reading past its terminator, or
            // writing into it, faults.
            const char *at = guarded.Put(input);
            ASSERT_NE(nullptr, at);
            TPlatStringJSON doc;
            int result = doc.LoadFromMemory(at);
            // ASSERT_NO_FATAL_FAILURE stops the test at the first input that breaks CheckLoaded.
            ASSERT_NO_FATAL_FAILURE(CheckLoaded(doc, result, input));
        }
    }
}

TEST_F(TPlatStringJSONTest, RandomTextNeverReachesOutsideTheText)
{
    const char *tokens[] = {"{", "}", "[", "]", ",", ":", " ", "\"a\"", "\"\"", "\"x,}]\"", "1", "null",
                            "\n", "\\\"", "{\"k\":", "\"v\"", "\xFF"};
    // A fixed seed makes every run try the same inputs.
    std::mt19937 random(20240611u);
    GuardedText guarded;
    for (int round = 0; round < 4000; round++) {
        std::string input;
        int len = (int)(random() % 48);
        for (int i = 0; i < len; i++) {
            // Odd rounds join parser tokens, even rounds take random bytes from 1 to 255. A zero
            // byte never appears, so the text is never cut short. Lengths run from 0 to 47 pieces.
            if (round % 2)
                input += tokens[random() % (sizeof tokens / sizeof tokens[0])];
            else
                input += (char)(1 + random() % 255);
        }
        const char *at = guarded.Put(input);
        ASSERT_NE(nullptr, at);
        TPlatStringJSON doc;
        int result = doc.LoadFromMemory(at);
        ASSERT_NO_FATAL_FAILURE(CheckLoaded(doc, result, input));
    }
}

} // namespace

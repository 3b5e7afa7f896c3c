/*
 * Tests the masking of secrets in text meant for logs: rot_MaskSecrets over a whole text, the name
 * check and the single-member helpers, and TPlatMaskStream, which keeps state between chunks. A
 * seeded random document builder then produces many JSON texts with secret members in odd
 * spellings and places. Each one is masked whole and again in random chunks, and the result is
 * searched for any piece of a secret value.
 */
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "PlatMask.h"
#include "TestSupport.h"

namespace {

TEST(PlatMask, SecretsNeverReachTheText)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"Auth: eyJhbGciOi.abc\r\n", "Auth: ***\r\n"},
        {"GET /x HTTP/1.1\r\nAuthorization: Bearer tok123\r\nHost: h\r\n",
         "GET /x HTTP/1.1\r\nAuthorization: ***\r\nHost: h\r\n"},
        {"authorization:\tBearer tok123\nAUTH:x", "authorization:\t***\nAUTH:***"},
        {"X-Auth: fica\r\nAuthor: fica\r\n", "X-Auth: fica\r\nAuthor: fica\r\n"},
        {R"({"status":200,"content":"desktop-token-1"})", R"({"status":200,"content":"***"})"},
        {R"({"status":200,"content":{"status":3,"accessToken":"abc","expiresIn":"1h"}})",
         R"({"status":200,"content":{"status":3,"accessToken":"***","expiresIn":"1h"}})"},
        {R"({"content":[{"token":"a"},{"id":"2","code":"b"}]})", R"({"content":[{"token":"***"},{"id":"2","code":"***"}]})"},
        {R"({"code":"DEV-42"})", R"({"code":"***"})"},
        {R"({"code" : "DEV-42","dna":"AB"})", R"({"code" : "***","dna":"***"})"},
        {R"({"dna":"ABCDEF","serialNumber":"0A"})", R"({"dna":"***","serialNumber":"0A"})"},
        {R"({"code":123456,"token":null,"pass":true})", R"({"code":***,"token":***,"pass":***})"},
        {R"({"token":{"v":"a","w":["b"]},"x":1})", R"({"token":***,"x":1})"},
        {R"({"token":"","x":1})", R"({"token":"","x":1})"},
        {R"({"password":"segredo)", R"({"password":"***)"}, // cut in the middle of the value
        {R"({"status":"code","message":"token: x"})", R"({"status":"code","message":"token: x"})"},
        // the reproducers found by fuzzing
        {R"({"id":"\"}x","accessToken":"SECRET"})", R"({"id":"\"}x","accessToken":"***"})"},
        {R"({"accessToken":"A}\"","accessToken":"SECRET"})", R"({"accessToken":"***","accessToken":"***"})"},
        {"{\"accessToken\"\t:\n\"SECRET\"}", "{\"accessToken\"\t:\n\"***\"}"},
        {"{\"accessToken\":\r\n\t\"SECRET\"}", "{\"accessToken\":\r\n\t\"***\"}"},
        {R"({"accessToke\u006e":"SECRET"})", R"({"accessToke\u006e":"***"})"},
        {R"({"\u0061ccess\u0054OKEN":"SECRET"})", R"({"\u0061ccess\u0054OKEN":"***"})"},
        {R"({"Password":"SECRET","PASS":"S2","AccessToken":"S3","DNA":"S4"})",
         R"({"Password":"***","PASS":"***","AccessToken":"***","DNA":"***"})"},
        {R"({"a":"x\\","token":"SECRET"})", R"({"a":"x\\","token":"***"})"},
        {R"({"token":"x\"y\\\"z"})", R"({"token":"***"})"},
        // the machine digest in an address
        {"GET /l?dna=0123ABCD HTTP/1.1\r\n", "GET /l?dna=*** HTTP/1.1\r\n"},
        {"https://h/v?version=1.2&DNA=0123&x=1", "https://h/v?version=1.2&DNA=***&x=1"},
        {"https://h/v?dnax=1&adna=2&code=C0D3#f", "https://h/v?dnax=1&adna=2&code=***#f"},
        // ... inside a JSON text, whose "&" and "?" may be written as escapes
        {R"({"url":"https://h/cb?a=1\u0026code=SECRET"})", R"({"url":"https://h/cb?a=1\u0026code=***"})"},
        {R"({"url":"https://h/cb\u003Fdna=SECRET\u0026x=1"})", R"({"url":"https://h/cb\u003Fdna=***x=1"})"},
        {R"({"url":"https://h/cb?a=1\u0026c\u006fde=SECRET"})", R"({"url":"https://h/cb?a=1\u0026c\u006fde=***"})"},
        {R"({"url":"https://h/cb?code=SE\u0043RET\/X\"y"})", R"({"url":"https://h/cb?code=***y"})"},
        {R"({"url":"https://h/cb?a=\u0026\u0026code=S\nx"})", R"({"url":"https://h/cb?a=\u0026\u0026code=***x"})"},
        {"plain text", "plain text"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, rot_MaskSecrets(c.in)) << c.in;
    // A null text gives an empty result; a non-empty value becomes "***", while an empty one stays
    // empty.
    EXPECT_EQ("", rot_MaskSecrets(nullptr));
    EXPECT_STREQ("***", rot_MaskValue("x"));
    EXPECT_STREQ("", rot_MaskValue(""));
}

TEST(PlatMask, SecretNamesInAnyCaseAndWrittenWithEscapes)
{
    struct Case {
        const char *name;
        int secret;
    } cases[] = {
        {"accessToken", 1},   {"ACCESSTOKEN", 1}, {"accessToke\\u006e", 1}, {"\\u0044na", 1}, {"Password", 1},
        {"pass", 1},          {"code", 1},        {"content", 1},            {"token", 1},    {"status", 0},
        {"accessToken2", 0},  {"tok", 0},         {"", 0},                   {nullptr, 0},    {"co\\u0064\\u0065", 1},
        {"tok\\u0065n\\", 0}, {"\\u0100ode", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.secret, rot_IsSecretName(c.name)) << (c.name ? c.name : "(null)");

    EXPECT_STREQ("***", rot_MaskNamedValue("Password", "x"));
    EXPECT_STREQ("x", rot_MaskNamedValue("nome", "x"));
    EXPECT_STREQ("", rot_MaskNamedValue("token", nullptr));

    // With 1 the value is read as JSON: a secret name hides it whole, while "content" and other
    // names have their secret members masked inside. With 0 a secret's text is hidden whole, and
    // an address has its dna parameter masked.
    EXPECT_EQ("***", rot_MaskMember("TOKEN", "abc", 0));
    EXPECT_EQ("***", rot_MaskMember("token", R"({"a":"b"})", 1)) << "a secret's nested value is hidden whole";
    EXPECT_EQ(R"({"accessToken":"***","status":3})", rot_MaskMember("content", R"({"accessToken":"x","status":3})", 1));
    EXPECT_EQ("***", rot_MaskMember("content", "desktop-token", 0));
    EXPECT_EQ(R"([{"code":"***"}])", rot_MaskMember("lista", R"([{"code":"x"}])", 1));
    EXPECT_EQ("https://h/?dna=***", rot_MaskMember("url", "https://h/?dna=AB", 0));
    EXPECT_EQ("", rot_MaskMember("token", "", 0));
    EXPECT_EQ("", rot_MaskMember("nome", nullptr, 0));
}

TEST(PlatMask, ValueCutBetweenChunksStaysHidden)
{
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> masked;
    } cases[] = {
        {{"POST /x HTTP/1.1\r\nAuth:", " SEGREDO\r\nHost: h\r\n"}, {"POST /x HTTP/1.1\r\nAuth:", " ***\r\nHost: h\r\n"}},
        {{"Au", "thorization: Bearer SEG", "REDO\r\nX: 1\r\n"}, {"Au", "thorization: ***", "***\r\nX: 1\r\n"}},
        {{"{\"code\":\"AB", "CD\",\"x\":\"1\"}"}, {"{\"code\":\"***", "***\",\"x\":\"1\"}"}},
        {{"{\"accessTo", "ken\"", "\n:", " \"S", "\\\"X\"}"}, {"{\"accessTo", "ken\"", "\n:", " \"***", "***\"}"}},
        {{"{\"accessToke\\u00", "6e\":\"SEGREDO\"}"}, {"{\"accessToke\\u00", "6e\":\"***\"}"}},
        {{"GET /l?dn", "a=0123", "ABCD HTTP/1.1\r\n"}, {"GET /l?dn", "a=***", "*** HTTP/1.1\r\n"}},
        {{"{\"token\":{\"a\":\"}", "\",\"b\":1},\"x\":2}"}, {"{\"token\":***", "***,\"x\":2}"}},
        {{"{\"u\":\"h?a=1\\u00", "26code=SEGR", "EDO\"}"}, {"{\"u\":\"h?a=1\\u00", "26code=***", "***\"}"}},
        {{"{\"u\":\"h?code=SE\\u00", "43RET\\u0026b=1\"}"}, {"{\"u\":\"h?code=***", "***b=1\"}"}},
    };
    // Each chunk is masked on its own, and a value still open at the end of a chunk keeps being
    // masked in the next, so "SEG" and "REDO" become "***" and "***".
    for (const Case &c : cases) {
        TPlatMaskStream stream;
        std::vector<std::string> masked;
        for (const std::string &chunk : c.chunks)
            masked.push_back(stream.Mask(chunk.data(), chunk.size()));
        EXPECT_EQ(c.masked, masked) << c.chunks[0];
    }

    TPlatMaskStream stream;
    // Leaves a code value open; Reset must drop that state, or "CD" in the next text would be
    // masked.
    stream.Mask("{\"code\":\"AB", 11);
    stream.Reset();
    EXPECT_EQ("{\"x\":\"CD\"}", stream.Mask("{\"x\":\"CD\"}", 10)) << "Reset forgets the open value";
}

// ------------------------------------------------------------------------------ property

// Documents with secret members in every position, written in every way JSON allows, among values
// that hold quotes, backslashes, brackets, colons and names of secrets. Secret values are made of
// letters that appear nowhere else, so any four of them in a row in the masked text are a leak.
class SecretDocument {
public:
    // A fixed seed makes every document sequence repeatable.
    explicit SecretDocument(unsigned int seed) : random(seed) {}

    // The last document built and the secret values it holds; Make clears both first.
    std::string text;
    std::vector<std::string> secrets;

    void Make()
    {
        text.clear();
        secrets.clear();
        Blanks();
        if (Pick(3) == 0) {
            text += "[";
            for (int i = 0, n = 1 + Pick(3); i < n; i++) {
                if (i)
                    text += ",";
                Object(0);
            }
            text += "]";
        } else {
            Object(0);
        }
    }

private:
    std::mt19937 random;

    // Gives a number from 0 to n-1.
    int Pick(int n) { return (int)(random() % (unsigned int)n); }

    void Blanks()
    {
        static const char blanks[] = " \t\r\n";
        // Pick(4)-1 ranges from -1 to 2, so zero to two blank characters are added.
        for (int i = Pick(4) - 1; i > 0; i--)
            text += blanks[Pick(4)];
    }

    std::string Secret()
    {
        static const char letters[] = "QXZJKV";
        std::string secret;
        // Six to fifteen letters from a set of six.
        for (int i = 0, n = 6 + Pick(10); i < n; i++)
            secret += letters[Pick(6)];
        return secret;
    }

    // A secret name in any letter case, some of its letters written as \u escapes.
    std::string SecretName(const std::string &plain)
    {
        std::string name;
        for (char c : plain) {
            char letter = Pick(2) ? (char)(c & ~0x20) : c;
            if (Pick(5) == 0) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, Pick(2) ? "\\u%04x" : "\\u%04X", (unsigned char)letter);
                name += escaped;
            } else {
                name += letter;
            }
        }
        return name;
    }

    // An ordinary quoted text that tries to look like the end of something.
    std::string OrdinaryString()
    {
        static const char *const pieces[] = {"a", "\\\"", "\\\\", "}", "]", "{", "[", ",", ":", "\\u0022", "token",
                                             "\\\":\\\"", "x y", "\\n", "?dna", "=", "&"};
        std::string s = "\"";
        // Zero to five pieces, among them escaped quotes and backslashes, brackets, separators and
        // words a masker might take for a secret name or parameter.
        for (int i = 0, n = Pick(6); i < n; i++)
            s += pieces[Pick(17)];
        return s + "\"";
    }

    void Member(int depth)
    {
        static const char *const names[] = {"accessToken", "token", "code", "content", "password", "pass", "dna"};
        // One member in three is secret; the others are named "id" or "status".
        const int secret = Pick(3) == 0;
        const std::string plainName = secret ? names[Pick(7)] : (Pick(2) ? "id" : "status");
        text += "\"" + (secret ? SecretName(plainName) : plainName) + "\"";
        Blanks();
        text += ":";
        Blanks();
        if (!secret) {
            Value(depth);
            return;
        }
        // A secret's value: a text, or a nested value whose every text is a secret ("content" holding
        // an object is read member by member, so it gets a text here).
        const std::string value = Secret();
        secrets.push_back(value);
        // The choices are a plain text, a text with an escaped quote after its third letter, a
        // text ending in an escaped backslash, or a nested value. Nesting is left out for
        // "content" and at depth 3 or more, where Pick(3) gives only the first three.
        switch (Pick(plainName == "content" || depth >= 3 ? 3 : 4)) {
        case 0:
            text += "\"" + value + "\"";
            break;
        case 1:
            text += "\"" + value.substr(0, 3) + "\\\"" + value.substr(3) + "\"";
            break;
        case 2:
            text += "\"" + value + "\\\\\"";
            break;
        default:
            text += Pick(2) ? "{\"v\":\"" + value + "\"}" : "[\"" + value + "\",{\"w\":[\"" + value + "\"]}]";
            break;
        }
    }

    void Value(int depth)
    {
        // From depth 3 only a text is chosen, which bounds the recursion.
        switch (depth < 3 ? Pick(4) : 0) {
        case 0:
            text += OrdinaryString();
            break;
        case 1:
            text += Pick(2) ? "200" : "null";
            break;
        case 2:
            Object(depth + 1);
            break;
        default:
            text += "[";
            for (int i = 0, n = Pick(3); i < n; i++) {
                if (i)
                    text += ",";
                Blanks();
                Value(depth + 1);
            }
            text += "]";
            break;
        }
    }

    void Object(int depth)
    {
        text += "{";
        // One to four members each, with blanks around every member.
        for (int i = 0, n = 1 + Pick(4); i < n; i++) {
            if (i)
                text += ",";
            Blanks();
            Member(depth);
            Blanks();
        }
        text += "}";
        Blanks();
    }
};

::testing::AssertionResult NoSecretIn(const std::string &masked, const SecretDocument &doc)
{
    // Every secret has at least six letters, so each gives at least three four-letter windows, and
    // any window found in the masked text fails with both texts.
    for (const std::string &secret : doc.secrets)
        for (size_t i = 0; i + 4 <= secret.size(); i++)
            if (masked.find(secret.substr(i, 4)) != std::string::npos)
                return ::testing::AssertionFailure() << "secret " << secret << " leaked\n in:  " << doc.text
                                                     << "\n out: " << masked;
    return ::testing::AssertionSuccess();
}

TEST(PlatMask, NoSecretValueSurvivesWhateverSurroundsIt)
{
    SecretDocument doc(20240611u);
    std::mt19937 cuts(7u);
    // A second fixed seed picks the cut sizes, so each round can be rebuilt.
    for (int round = 0; round < 3000; round++) {
        doc.Make();
        ASSERT_TRUE(NoSecretIn(rot_MaskSecrets(doc.text.c_str()), doc));

        // The same text in chunks of any size.
        TPlatMaskStream stream;
        std::string masked;
        for (size_t at = 0; at < doc.text.size();) {
            // Chunks of 1 to 9 bytes; the last one is clipped to what is left of the text.
            size_t len = 1 + cuts() % 9;
            masked += stream.Mask(doc.text.data() + at, std::min(len, doc.text.size() - at));
            at += len;
        }
        ASSERT_TRUE(NoSecretIn(masked, doc));
    }
}

} // namespace

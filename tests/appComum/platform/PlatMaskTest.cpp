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
        {R"({"status":200,"content":"desktop-token-1"})", R"({"status":200,"content":"***"})"},
        {R"({"status":200,"content":{"status":3,"accessToken":"abc","expiresIn":"1h"}})",
         R"({"status":200,"content":{"status":3,"accessToken":"***","expiresIn":"1h"}})"},
        {R"({"code":"DEV-42"})", R"({"code":"***"})"},
        {R"({"code" : "DEV-42","dna":"AB"})", R"({"code" : "***","dna":"AB"})"},
        {R"({"dna":"ABCDEF","serialNumber":"0A"})", R"({"dna":"ABCDEF","serialNumber":"0A"})"},
        {R"({"password":"segredo)", R"({"password":"***")"}, // cut in the middle of the value
        {"plain text", "plain text"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, rot_MaskSecrets(c.in)) << c.in;
    EXPECT_EQ("", rot_MaskSecrets(nullptr));
    EXPECT_STREQ("***", rot_MaskValue("x"));
    EXPECT_STREQ("", rot_MaskValue(""));
}

} // namespace

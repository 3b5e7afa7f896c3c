#include <windows.h>

#include <string>

#include "TNRTokenCache.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

const char SERIAL[] = "7A01C3";
const std::string KEY = std::string("SOFTWARE\\Arvo\\Orbel\\") + SERIAL;

class TNRTokenCacheTest : public OrbelTest {
protected:
    // Whether each of the two values is in the certificate's key.
    static bool Has(const char *name)
    {
        std::string text;
        DWORD dword = 0;
        return std::string(name) == "Timer" ? RegReadDword(HKEY_CURRENT_USER, KEY, name, KEY_WOW64_64KEY, &dword)
                                            : RegReadString(HKEY_CURRENT_USER, KEY, name, KEY_WOW64_64KEY, &text);
    }
};

TEST_F(TNRTokenCacheTest, StoredTokenReadsBackAndAnEmptyOneRemovesThePair)
{
    LogCapture log(DEBUG_ERRO_0);
    ASSERT_EQ(1, TNRTokenCache::Store(SERIAL, "TOKEN-ANTERIOR", 1234567));
    std::string token;
    unsigned int timer = 0;
    ASSERT_EQ(1, TNRTokenCache::Load(SERIAL, &token, &timer));
    EXPECT_EQ("TOKEN-ANTERIOR", token);
    EXPECT_EQ(1234567u, timer);

    // A token that is no token is refused, and the earlier one does not survive as if it
    // were the new one.
    EXPECT_EQ(0, TNRTokenCache::Store(SERIAL, "", 7654321));
    EXPECT_FALSE(Has("Timer"));
    EXPECT_FALSE(Has("Token"));
    EXPECT_EQ(0, TNRTokenCache::Load(SERIAL, &token, &timer));
    EXPECT_NE(std::string::npos, log.Text().find("Token com tamanho invalido")) << log.Text();
    EXPECT_EQ(std::string::npos, log.Text().find("TOKEN-ANTERIOR")) << "no token in the log";
}

} // namespace

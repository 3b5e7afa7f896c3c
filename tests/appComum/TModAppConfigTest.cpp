/*
 * Checks that constructing TModAppConfig reads its settings from HKEY_LOCAL_MACHINE through the
 * 32-bit registry view, under the base key and its Conex subkey, and writes defaults for values
 * that are missing. Each test prepares registry values with the TestSupport helpers before
 * building the object. It then compares the public fields, the GetValueStr and GetValueInt
 * lookups, and what the registry holds afterwards. Three Conex switches choose a main host and a
 * version host, and every service URL is built on one of the two. The last test checks that the
 * addresses appear as the final lines of the info log.
 */
#include <cstring>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "TModAppConfig.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Both keys are opened with KEY_WOW64_32KEY under HKEY_LOCAL_MACHINE throughout; CONEX is the
// subkey of BASE that holds the connection settings.
const char *const BASE = "SOFTWARE\\Arvo\\Orbel";
const char *const CONEX = "SOFTWARE\\Arvo\\Orbel\\Conex";

class TModAppConfigTest : public OrbelTest {};

TEST_F(TModAppConfigTest, FirstStartWritesTheDefaultsAndAddressesProduction)
{
    // The checks below expect nothing stored beforehand, so every value read back is one the
    // constructor itself wrote as a default.
    TModAppConfig config;

    std::string text;
    DWORD type = 0;
    // The default is stored as REG_SZ text, and the same text is reachable through the field and
    // through the name lookup.
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, BASE, "VersionInstall", KEY_WOW64_32KEY, &text, &type));
    EXPECT_EQ("UNDEFINED", text);
    EXPECT_EQ((DWORD)REG_SZ, type);
    EXPECT_STREQ("UNDEFINED", config.VersionInstall);
    EXPECT_STREQ("UNDEFINED", config.GetValueStr("VersionInstall"));
    // No publisher is pinned until an installer pins one.
    ASSERT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, BASE, "UPD_PublisherThumbprint", KEY_WOW64_32KEY, &text, &type));
    EXPECT_EQ("", text);
    EXPECT_EQ((DWORD)REG_SZ, type);
    EXPECT_STREQ("", config.UPD_PublisherThumbprint);

    // Each row pairs a registry value with its expected default and with the member's value, which
    // is copied into the row here, after construction.
    struct {
        const char *key;
        const char *name;
        DWORD value;
        int member;
    } numbers[] = {
        {BASE, "SYS_ShowMenuAux", 0, config.SYS_ShowMenuAux},
        {CONEX, "CNX_SetHomolog", 0, config.CNX_SetHomolog},
        {CONEX, "CNX_SetDesenv", 0, config.CNX_SetDesenv},
        {CONEX, "CNX_SetHomolog_EndPointVersion", 0, config.CNX_SetHomolog_EndPointVersion},
        {CONEX, "CNX_TO_MS_HTTP_Request", 10000, config.CNX_TO_MS_HTTP_Request},
        {CONEX, "CNX_TO_MS_WebSocekt_Internal", 10000, config.CNX_TO_MS_WebSocekt_Internal},
        {CONEX, "CNX_TO_MS_PushNotification", 300000, config.CNX_TO_MS_PushNotification},
    };
    for (const auto &n : numbers) {
        // 0xDEAD is a sentinel: a read that reports success without writing would leave it in
        // place and fail the comparison rather than pass as 0.
        DWORD read = 0xDEAD;
        EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, n.key, n.name, KEY_WOW64_32KEY, &read)) << n.name;
        EXPECT_EQ(n.value, read) << n.name;
        EXPECT_EQ((int)n.value, n.member) << n.name;
        EXPECT_EQ((int)n.value, config.GetValueInt(n.name)) << n.name;
    }
    // The Conex key must be absent from the 64-bit view, so the defaults were written only through
    // the 32-bit view.
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, CONEX, KEY_WOW64_64KEY)) << "settings live in the 32-bit view";
    EXPECT_EQ(0, config.LOG_Enabled) << "the base variables are still there";

    // memcmp over 18 bytes checks the 16 characters of the domain plus two zero bytes, so the
    // buffer must be zero past its terminator, not merely terminated.
    EXPECT_EQ(0, memcmp(config.HostDomain, "orbelnet.example\0\0", 18));
    EXPECT_STREQ("mirex.orbelnet.example", config.HostService);
    EXPECT_STREQ("mirex.orbelnet.example", config.HostServiceVersion);
    // With all three switches at 0, every URL, version check and download included, is built on
    // the production host.
    struct {
        const char *field;
        const char *expected;
    } urls[] = {
        {config.URL_GetDeviceCode,
         "https://mirex.orbelnet.example/Service/Microservice/DesktopOAuth/api/desktop/oauth/devicecode"},
        {config.URL_GetStatusAuth,
         "https://mirex.orbelnet.example/Service/Microservice/DesktopOAuth/api/desktop/oauth/token"},
        {config.URL_GetTokenAuthentic,
         "https://mirex.orbelnet.example/Service/Microservice/Authentication/api/authorization/desktopauth"},
        {config.URL_SignHash, "https://mirex.orbelnet.example/Service/Microservice/HSM/api/hsm/oauth/signature"},
        {config.URL_ListCert, "https://mirex.orbelnet.example/Service/Microservice/Certificate/api/certificate/list"},
        {config.URL_ListDisp, "https://mirex.orbelnet.example/Service/Microservice/Device/api/mobile/list"},
        {config.URL_VerCheck, "https://mirex.orbelnet.example/Service/Microservice/Release/api/version/check"},
        {config.URL_VerDownload, "https://mirex.orbelnet.example/Service/Microservice/Release/api/version/download"},
        {config.URL_Portal, "https://mirex.orbelnet.example/Portal"},
    };
    for (const auto &u : urls)
        EXPECT_STREQ(u.expected, u.field);
}

TEST_F(TModAppConfigTest, EnvironmentSwitchesChooseTheHosts)
{
    const std::string prod = "mirex.orbelnet.example";
    const std::string homolog = "mirex-homologacao.orbelnet.example";
    const std::string desenv = "mirex-desenv.orbelnet.example";
    // The cases fix the precedence: a non-zero homolog puts both hosts on homologation; otherwise
    // a non-zero endPointVersion keeps the main host on production and moves only the version
    // host, even over desenv; otherwise a non-zero desenv moves both. For example {0, 1, 1} gives
    // prod and homolog, while {0, 1, 0} gives desenv for both.
    struct {
        DWORD homolog, desenv, endPointVersion;
        std::string main, version;
    } cases[] = {
        {0, 0, 0, prod, prod},
        {1, 0, 0, homolog, homolog},
        {1, 1, 1, homolog, homolog},
        {1, 0, 1, homolog, homolog},
        {0, 1, 0, desenv, desenv},
        {0, 0, 1, prod, homolog},
        {0, 1, 1, prod, homolog},
        {0, 7, 0, desenv, desenv}, // any non-zero value switches
    };
    for (const auto &c : cases) {
        // The registry is reset and all three switches are written before each object is built, so
        // one case's values never carry into the next.
        ResetArvoRegistry();
        ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, CONEX, "CNX_SetHomolog", KEY_WOW64_32KEY, c.homolog));
        ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, CONEX, "CNX_SetDesenv", KEY_WOW64_32KEY, c.desenv));
        ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, CONEX, "CNX_SetHomolog_EndPointVersion", KEY_WOW64_32KEY,
                                  c.endPointVersion));
        TModAppConfig config;
        std::string what = "homolog=" + std::to_string(c.homolog) + " desenv=" + std::to_string(c.desenv) +
                           " endPointVersion=" + std::to_string(c.endPointVersion);
        EXPECT_EQ(c.main, config.HostService) << what;
        EXPECT_EQ(c.version, config.HostServiceVersion) << what;
        // Signature, device code and portal follow the main host; only version check and download
        // follow the version host.
        EXPECT_EQ("https://" + c.main + "/Service/Microservice/HSM/api/hsm/oauth/signature", config.URL_SignHash)
            << what;
        EXPECT_EQ("https://" + c.main + "/Service/Microservice/DesktopOAuth/api/desktop/oauth/devicecode",
                  config.URL_GetDeviceCode)
            << what;
        EXPECT_EQ("https://" + c.main + "/Portal", config.URL_Portal) << what;
        EXPECT_EQ("https://" + c.version + "/Service/Microservice/Release/api/version/check", config.URL_VerCheck)
            << what;
        EXPECT_EQ("https://" + c.version + "/Service/Microservice/Release/api/version/download",
                  config.URL_VerDownload)
            << what;
    }
}

TEST_F(TModAppConfigTest, StoredValuesAreReadAndKept)
{
    // Values written before construction must be read as stored and not replaced by defaults,
    // while values left unwritten, such as CNX_TO_MS_HTTP_Request, still get theirs.
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "VersionInstall", KEY_WOW64_32KEY, "2.4.1"));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, BASE, "SYS_ShowMenuAux", KEY_WOW64_32KEY, 1));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, CONEX, "CNX_TO_MS_PushNotification", KEY_WOW64_32KEY, 60000));
    const char *const pin = "17E39ECAC37544F9452B2B5C781B6099AA721733";
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, BASE, "UPD_PublisherThumbprint", KEY_WOW64_32KEY, pin));
    // The user's own key, which the user writes, pins nothing.
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, BASE, "UPD_PublisherThumbprint", KEY_WOW64_32KEY,
                               "B6A81EAD86D990BC4E423D4FC124335919D12022"));
    TModAppConfig config;
    EXPECT_STREQ(pin, config.UPD_PublisherThumbprint);
    EXPECT_STREQ("2.4.1", config.GetValueStr("VersionInstall"));
    EXPECT_STREQ("2.4.1", config.VersionInstall);
    EXPECT_EQ(1, config.GetValueInt("SYS_ShowMenuAux"));
    EXPECT_EQ(60000, config.CNX_TO_MS_PushNotification);
    EXPECT_EQ(10000, config.CNX_TO_MS_HTTP_Request) << "the missing ones get their defaults";
    DWORD read = 0;
    // A missing value is not only defaulted in memory but also written back to the registry, here
    // 10000 under Conex.
    EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, CONEX, "CNX_TO_MS_HTTP_Request", KEY_WOW64_32KEY, &read));
    EXPECT_EQ(10000u, read);
    std::string text;
    EXPECT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, BASE, "VersionInstall", KEY_WOW64_32KEY, &text));
    EXPECT_EQ("2.4.1", text);
}

TEST_F(TModAppConfigTest, AddressesAreLoggedInOrder)
{
    // desenv=1 together with endPointVersion=1 puts the main URLs on production and the version
    // URLs on homologation, as p and v below show.
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, CONEX, "CNX_SetDesenv", KEY_WOW64_32KEY, 1));
    ASSERT_TRUE(RegWriteDword(HKEY_LOCAL_MACHINE, CONEX, "CNX_SetHomolog_EndPointVersion", KEY_WOW64_32KEY, 1));
    // Capture starts after the registry setup, and the object is built and destroyed only for what
    // it logs.
    LogCapture log(DEBUG_INFO_0);
    delete new TModAppConfig;
    const std::string p = "https://mirex.orbelnet.example/Service/Microservice/";
    const std::string v = "https://mirex-homologacao.orbelnet.example/Service/Microservice/";
    // The three switches are logged as read, then one line per URL in a fixed order, each with its
    // label, the member name and the bracketed address.
    std::vector<std::string> expected = {
        "CNX_SetHomolog=[0]",
        "CNX_SetDesenv=[1]",
        "CNX_SetHomolog_EndPointVersion=[1]",
        "GERAR DEVICE CODE.....: URL_GetDeviceCode....:[" + p + "DesktopOAuth/api/desktop/oauth/devicecode]",
        "VERIFY STATUS AUTH....: URL_GetStatusAuth....:[" + p + "DesktopOAuth/api/desktop/oauth/token]",
        "GERAR TOKEN DESKTOP...: URL_GetTokenAuthentic:[" + p + "Authentication/api/authorization/desktopauth]",
        "HSM...................: URL_SignHash.........:[" + p + "HSM/api/hsm/oauth/signature]",
        "CERTIFICATE...........: URL_ListCert.........:[" + p + "Certificate/api/certificate/list]",
        "DISPOSITIVO...........: URL_ListDisp.........:[" + p + "Device/api/mobile/list]",
        "VERSION CHECK.........: URL_VerCheck.........:[" + v + "Release/api/version/check]",
        "VERSION DOWNLOAD......: URL_VerDownload......:[" + v + "Release/api/version/download]",
        "PORTAL................: URL_Portal...........:[https://mirex.orbelnet.example/Portal]",
    };
    // The base class may log its directories first.
    std::vector<std::string> lines = log.Lines();
    // This guard keeps lines.end() - expected.size() from pointing before the start; the
    // comparison then takes only the last expected.size() lines.
    ASSERT_GE(lines.size(), expected.size()) << log.Text();
    EXPECT_EQ(expected, std::vector<std::string>(lines.end() - expected.size(), lines.end()));
}

} // namespace

/*
 * Tests the web-info report path: a standalone Triple-DES CBC check of TLibWebInfo::Encipher, then
 * a fixture that loads PEM certificates into one shared list and points the registry at a local
 * TestService. The tests call Report_ListCert and read back what the service recorded through its
 * admin requests ("reports/last" for the decoded report, "requests" for raw bodies). SetUp
 * refreshes the machine identity before each test, so every TLibWebInfo built later sees a filled
 * identify. Settings go into the registry before a TModAppConfig is built, and each registry
 * change is followed by a fresh TModAppConfig and TLibWebInfo.
 */
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "FixturePath.h"
#include "PlatRotinas.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TLibWebInfo.h"
#include "TListCertificate.h"
#include "TModAppConfig.h"
#include "TNRIdentify.h"
#include "TPlatStringJSON.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

const char *const WEBINFO_KEY = "SOFTWARE\\Arvo\\Orbel\\WebInfo";
const char REPORT_KEY[] = "0123456789ABCDEFFEDCBA9876543210";
const char REPORT_IV[] = "1122334455667788";

// Turns pairs of hex digits into bytes, for example "11AB" into {0x11, 0xAB}; an odd trailing
// digit is dropped because the loop needs two characters left.
std::vector<unsigned char> Bytes(const std::string &hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((unsigned char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Writes each byte as two upper-case hex digits, for example {0x0A, 0xFF} into "0AFF"; pair has
// room for the two digits and the terminator that snprintf writes.
std::string Hex(const unsigned char *data, size_t len)
{
    std::string out;
    char pair[3];
    for (size_t i = 0; i < len; i++) {
        snprintf(pair, sizeof pair, "%02X", data[i]);
        out += pair;
    }
    return out;
}

// Expects the library call to succeed, then returns its output as upper-case hex, so 8 enciphered
// bytes come back as 16 characters. A 32-digit key becomes 16 bytes, which is the two-key form.
std::string Encipher(const std::string &keyHex, const std::string &ivHex, const std::vector<unsigned char> &plain)
{
    std::vector<unsigned char> key = Bytes(keyHex), iv = Bytes(ivHex);
    TArvoMemory out;
    EXPECT_EQ(1, TLibWebInfo::Encipher(key.data(), iv.data(), plain.data(), (unsigned int)plain.size(), &out));
    return Hex(out.FileData, out.LenFileData);
}

// The published two-key vector (keys 0123456789ABCDEF and FEDCBA9876543210, "Now is the time
// for all " in ECB mode) turned into CBC cases: a block XORed with the previous cipher block
// (or the IV) before the cipher gives the ECB block again.
TEST(TLibWebInfoCipher, TwoKeyTripleDesCbcAgainstThePublishedVector)
{
    const std::string key = "0123456789ABCDEFFEDCBA9876543210";
    const std::string plain = "4E6F77206973207468652074696D6520666F7220616C6C20";
    const std::string ecb = "D80A0D8B2BAE5E4E6A0094171ABCFC2775D2235A706E232C";
    std::vector<unsigned char> p = Bytes(plain), c = Bytes(ecb);
    std::vector<unsigned char> chained = p;
    // Bytes 8..15 are XORed with cipher bytes 0..7 and bytes 16..23 with cipher bytes 8..15, so
    // CBC with a zero IV undoes each XOR and yields the ECB blocks. A zero IV leaves the first
    // block as it is.
    for (int i = 8; i < 24; i++)
        chained[i] ^= c[i - 8];
    std::vector<unsigned char> firstWithIV(p.begin(), p.begin() + 8);
    std::vector<unsigned char> iv = Bytes("1122334455667788");
    // Only the first block is pre-XORed with the IV, so the expected result is just the first ECB
    // block, the first 16 hex characters.
    for (int i = 0; i < 8; i++)
        firstWithIV[i] ^= iv[i];

    struct Case {
        const char *what;
        std::string iv;
        std::vector<unsigned char> plain;
        std::string cipher;
    } cases[] = {
        {"three chained blocks, a multiple of 8 adds no block", "0000000000000000", chained, ecb},
        {"one block from a non-zero IV", "1122334455667788", firstWithIV, ecb.substr(0, 16)},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.cipher, Encipher(key, k.iv, k.plain)) << k.what;

    // A short last block is filled with zero bytes, never with a padding block.
    std::vector<unsigned char> shortText(p.begin(), p.begin() + 20);
    // 20 bytes take three blocks: 24 bytes, 48 hex characters, the same as enciphering the text
    // followed by four zero bytes.
    std::vector<unsigned char> filled = shortText;
    filled.resize(24, 0);
    std::string shortCipher = Encipher(key, "0000000000000000", shortText);
    EXPECT_EQ(48u, shortCipher.size());
    EXPECT_EQ(Encipher(key, "0000000000000000", filled), shortCipher);
    EXPECT_EQ("", Encipher(key, "0000000000000000", {})) << "nothing in, nothing out";
}

// The certificate list lives for the whole test, so the order of Fixture calls sets each
// certificate's index in it.
class TLibWebInfoTest : public OrbelTest {
protected:
    TListCertificate certs;
    TNRIdentify identify;

    void SetUp() override
    {
        OrbelTest::SetUp();
        // ASSERT in SetUp stops the test before its body when the identity cannot be read.
        ASSERT_EQ(1, identify.Update());
    }

    // Loads "pki/<name>.pem" into a new entry of the shared list. A load failure is only an
    // EXPECT, so the entry is still returned and the test goes on.
    TCertificate *Fixture(const std::string &name)
    {
        std::string pem = ReadFixture("pki/" + name + ".pem");
        TCertificate *cert = certs.AddNewCert();
        EXPECT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size())) << name;
        return cert;
    }

    // Points the configuration at the reference service's report path.
    void ConfigureReport(const TestService &service, const std::string &host)
    {
        // The key and IV are written to the registry for the client and also sent to the service,
        // so the service can decipher what the client sends. All three values go to the 32-bit
        // registry view.
        service.ConfigureRegistry();
        ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, WEBINFO_KEY, "WEB_ReportHost", KEY_WOW64_32KEY, host));
        ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, WEBINFO_KEY, "WEB_ReportKey", KEY_WOW64_32KEY, REPORT_KEY));
        ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, WEBINFO_KEY, "WEB_ReportIV", KEY_WOW64_32KEY, REPORT_IV));
        std::string body = std::string("{\"key\":\"") + REPORT_KEY + "\",\"iv\":\"" + REPORT_IV + "\"}";
        service.Admin("reports/key", body.c_str());
    }

    // What the service recorded at the report path (the last 50 requests, each with its time
    // and body): unchanged when nothing was sent.
    static std::string Received(const TestService &service) { return service.Admin("requests?endpoint=webinfo"); }
};

// Building a TModAppConfig is enough to create the three values, empty. The reads must overwrite
// the preset "x", so a missing value fails both checks.
TEST_F(TLibWebInfoTest, SettingsComeWithEmptyDefaultsAndNothingIsSentWithoutAHost)
{
    TModAppConfig config;
    for (const char *name : {"WEB_ReportHost", "WEB_ReportKey", "WEB_ReportIV"}) {
        std::string value = "x";
        EXPECT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, WEBINFO_KEY, name, KEY_WOW64_32KEY, &value)) << name;
        EXPECT_EQ("", value) << name;
    }
    TestService service;
    ASSERT_TRUE(service.Ready());
    ConfigureReport(service, "");
    std::string before = Received(service);
    TModAppConfig noHost;
    TLibWebInfo web(&identify, &noHost);
    Fixture("ee2048");
    // With an empty host the call returns 0, and the service's request log must match the copy
    // taken before the call.
    EXPECT_EQ(0, web.Report_ListCert(&certs));
    EXPECT_EQ(before, Received(service));
}

TEST_F(TLibWebInfoTest, ReportTravelsEncipheredAndTheServiceReadsItsMembersInOrder)
{
    TestService service;
    ASSERT_TRUE(service.Ready());
    ConfigureReport(service, "mirex.orbelnet.example");
    TModAppConfig config;
    TLibWebInfo web(&identify, &config);
    TCertificate *ee2048 = Fixture("ee2048");
    Fixture("root");
    Fixture("inter");
    // The list now holds ee2048, root, inter and ee3072, in that order, so index 1 is the root
    // certificate.
    TCertificate *ee3072 = Fixture("ee3072");
    ASSERT_EQ(CERT_KIND_USER, ee2048->CertKind);
    ASSERT_NE(CERT_KIND_USER, certs.Get(1)->CertKind);

    ASSERT_EQ(1, web.Report_ListCert(&certs)) << "the service answers \"true\" in lower case";

    std::string last = service.Admin("reports/last");
    EXPECT_EQ("", JsonMember(last, "rejected")) << last;
    // The service reports the member names and JSON types of the outer envelope and of the inner
    // report in the order they arrived, so a reordering in the client fails these checks.
    EXPECT_EQ("reqType,reqValue,reqCheck,reqHomolog,reqDesenv", JsonMember(last, "outerNames"));
    EXPECT_EQ("number,text,text,number,number", JsonMember(last, "outerTypes"));
    EXPECT_EQ("1", JsonMember(last, "outer.reqType"));
    EXPECT_EQ("0", JsonMember(last, "outer.reqHomolog"));
    EXPECT_EQ("random,HostName,UserName,dna,VersionInstall,Version_OS,Version_Desktop,Version_CSP,"
              "Version_System32,Version_SysWOW64,APP_COD_CLIENTE,APP_NOME,APP_NOME_CLIENTE,content",
              JsonMember(last, "innerNames"));
    EXPECT_EQ("number,text,text,text,text,text,text,text,text,text,number,text,text,text", JsonMember(last, "innerTypes"));
    EXPECT_EQ(identify.HostName, JsonMember(last, "inner.HostName"));
    EXPECT_EQ(identify.UserName, JsonMember(last, "inner.UserName"));
    EXPECT_EQ(identify.hashDNA.digestHexAscii, JsonMember(last, "inner.dna"));
    EXPECT_EQ("UNDEFINED", JsonMember(last, "inner.VersionInstall"));
    EXPECT_EQ(std::to_string(appEdition.APP_COD_CLIENTE), JsonMember(last, "inner.APP_COD_CLIENTE"));
    EXPECT_EQ(appEdition.APP_NOME, JsonMember(last, "inner.APP_NOME"));
    EXPECT_EQ(appEdition.APP_NOME_CLIENTE, JsonMember(last, "inner.APP_NOME_CLIENTE"));
    EXPECT_EQ(0u, JsonMember(last, "inner.Version_OS").find("Windows (Version "));
    const std::string certNames = "SerialNumber,PrintSHA1,PrintSHA256,SubjectName,DateNotAfter,DateNotBefore";
    // Four certificates were loaded, but only the two end-entity ones appear, in list order:
    // ee2048 as content.0 and ee3072 as content.1.
    EXPECT_EQ(certNames + "|" + certNames, JsonMember(last, "contentNames")) << "authority certificates are left out";
    EXPECT_EQ(ee2048->SerialNumber.Text(), JsonMember(last, "content.0.SerialNumber"));
    EXPECT_EQ(ee2048->PrintSHA256.Text(), JsonMember(last, "content.0.PrintSHA256"));
    EXPECT_EQ(ee2048->DateNotAfter.Text(), JsonMember(last, "content.0.DateNotAfter"));
    EXPECT_EQ(ee3072->SubjectCN.Text(), JsonMember(last, "content.1.SubjectName"));
    EXPECT_GT(atoi(JsonMember(last, "bodyLines").c_str()), 1) << "Base64 with line breaks";

    // The report goes over HTTPS, and its body says nothing in the clear.
    std::string recorded = Received(service);
    ASSERT_NE("[]", recorded);
    // Not "[]" means at least one raw request was recorded; the digest must not appear in any of
    // the recorded bodies.
    EXPECT_EQ(std::string::npos, recorded.find(identify.hashDNA.digestHexAscii)) << recorded;
}

// The report carries the dna inside hexadecimal texts: no log level may show it, in either form.
TEST_F(TLibWebInfoTest, NoLogLevelShowsTheMachineDigest)
{
    TestService service;
    ASSERT_TRUE(service.Ready());
    ConfigureReport(service, "mirex.orbelnet.example");
    TModAppConfig config;
    Fixture("ee2048");
    std::string text;
    {
        // The capture covers building the reporter and sending the report; the text is taken
        // before the capture ends with the scope.
        LogCapture log((int)0x7FFFFFFF);
        TLibWebInfo web(&identify, &config);
        ASSERT_EQ(1, web.Report_ListCert(&certs));
        text = log.Text();
    }
    ASSERT_NE(std::string::npos, text.find("Report_WebInfo")) << "the trace was on";
    const std::string dna = identify.hashDNA.digestHexAscii;
    EXPECT_EQ(std::string::npos, text.find(dna));
    // The hex form spells each character of the digest as two digits, for example "AB" as "4142".
    EXPECT_EQ(std::string::npos, text.find(Hex((const unsigned char *)dna.data(), dna.size()))) << "hexadecimal form";
}

TEST_F(TLibWebInfoTest, ReplyCountsOnlyWhenResultIsTrueInAnyCase)
{
    TestService service;
    ASSERT_TRUE(service.Ready());
    ConfigureReport(service, "mirex.orbelnet.example");
    TModAppConfig config;
    TLibWebInfo web(&identify, &config);
    Fixture("ee2048");
    struct Case {
        const char *reply;
        int result;
    } cases[] = {
        {"{\"result\":\"TRUE\"}", 1}, {"{\"result\":\"True\"}", 1}, {"{\"result\":\"FALSE\"}", 0},
        {"{\"result\":\"yes\"}", 0},  {"{\"other\":\"TRUE\"}", 0},  {"<html>", 0},
    };
    // Each case tells the service to answer the next webinfo request, once, with the given body.
    // Quotes are escaped because the body travels inside a JSON string.
    for (const Case &c : cases) {
        std::string fault = std::string("{\"endpoint\":\"webinfo\",\"kind\":\"body\",\"times\":1,\"text\":\"");
        for (const char *p = c.reply; *p; p++) {
            if (*p == '"')
                fault += '\\';
            fault += *p;
        }
        fault += "\"}";
        service.Admin("faults", fault.c_str());
        EXPECT_EQ(c.result, web.Report_ListCert(&certs)) << c.reply;
    }

    // A report the service cannot read is answered "FALSE".
    RegWriteString(HKEY_LOCAL_MACHINE, WEBINFO_KEY, "WEB_ReportKey", KEY_WOW64_32KEY, "00112233445566778899AABBCCDDEEFF");
    TModAppConfig otherKey;
    TLibWebInfo wrong(&identify, &otherKey);
    EXPECT_EQ(0, wrong.Report_ListCert(&certs));
    EXPECT_NE("", JsonMember(service.Admin("reports/last"), "rejected"));
}

TEST_F(TLibWebInfoTest, OnlyAuthorityCertificatesOrNoIdentityOrABadKeySendNothing)
{
    TestService service;
    ASSERT_TRUE(service.Ready());
    ConfigureReport(service, "mirex.orbelnet.example");
    std::string before = Received(service);
    Fixture("root");
    Fixture("inter");
    TModAppConfig config;
    TLibWebInfo web(&identify, &config);
    // Only authority certificates: the report builder returns 0 entries, and the sender returns 0
    // without sending.
    EXPECT_EQ(0, web.Report_ListCert(&certs));
    TPlatStringJSON report;
    EXPECT_EQ(0, TLibWebInfo::BuildCertReport(&certs, &report));
    EXPECT_EQ(0, web.Report_ListCert(nullptr));

    TLibWebInfo noIdentity(nullptr, &config);
    Fixture("ee2048");
    // One end-entity certificate gives one entry, yet a reporter built with no identity still
    // returns 0.
    EXPECT_EQ(1, TLibWebInfo::BuildCertReport(&certs, &report));
    EXPECT_EQ(0, noIdentity.Report_InfoAssociarCert(&report));

    // A key that is too short, one with a non-hex character, and one with 33 digits must all be
    // refused before anything is sent; the request log is compared once after the loop.
    for (const char *key : {"0123", "0123456789ABCDEFFEDCBA987654321G", "0123456789ABCDEFFEDCBA98765432100"}) {
        RegWriteString(HKEY_LOCAL_MACHINE, WEBINFO_KEY, "WEB_ReportKey", KEY_WOW64_32KEY, key);
        TModAppConfig badKey;
        TLibWebInfo bad(&identify, &badKey);
        EXPECT_EQ(0, bad.Report_ListCert(&certs)) << key;
    }
    EXPECT_EQ(before, Received(service));
}

// A 32-bit process reads the provider libraries of the native System32 with the file-system
// redirection off; the exchange with the report host (certificate files, libraries loaded by the
// transfer) runs with it as the process had it.
TEST_F(TLibWebInfoTest, RedirectionIsOffOnlyAroundTheLibraryVersionReads)
{
    TestService service;
    ASSERT_TRUE(service.Ready());
    ConfigureReport(service, "mirex.orbelnet.example");
    TModAppConfig config;
    Fixture("ee2048");
    std::vector<std::string> lines;
    {
        LogCapture log((int)0x7FFFFFFF, 0);
        TLibWebInfo web(&identify, &config);
        ASSERT_EQ(1, web.Report_ListCert(&certs));
        lines = log.Lines();
    }
    // Each switch-off line must come when every earlier one has been restored, and each restore
    // must bring the counts level again. Each transfer line must come while the counts are level,
    // that is, with redirection restored.
    int off = 0, restored = 0, requests = 0;
    for (const std::string &line : lines) {
        if (line.find("Redirecionamento de arquivos WOW64 desligado=") != std::string::npos) {
            EXPECT_EQ(off, restored) << "switched off once at a time";
            off++;
        } else if (line.find("Redirecionamento de arquivos WOW64 restaurado=") != std::string::npos) {
            restored++;
            EXPECT_EQ(off, restored);
        } else if (line.find("<TLibCurl::Request ") != std::string::npos) {
            requests++;
            EXPECT_EQ(off, restored) << "the report is sent with the redirection restored";
        }
    }
    EXPECT_GE(requests, 1);
    EXPECT_GE(off, 1) << "the library versions are read with the redirection off";
    EXPECT_EQ(off, restored);
}

// The report names the certificates by their subject's common name, which holds whatever the
// issuer wrote: quotes and backslashes must reach the report host as the same text.
TEST_F(TLibWebInfoTest, CertificateReportCarriesAnyCommonName)
{
    TestService service;
    ASSERT_TRUE(service.Ready());
    ConfigureReport(service, "mirex.orbelnet.example");
    TModAppConfig config;
    TLibWebInfo web(&identify, &config);
    // Names with quotes, backslashes, JSON-like punctuation, a newline and a tab.
    const char *names[] = {"Ana \"Bia\" Souza", "ACME\\Filial", "a\\\"},{\"x", "linha\nnova\ttab"};
    for (const char *name : names) {
        TCertificate *cert = Fixture("ee2048");
        cert->SubjectCN.Clear();
        ASSERT_EQ(1, cert->SubjectCN.AddString(name));
    }

    TPlatStringJSON report, back;
    // The report is encoded and parsed again, and each SubjectName must come back unchanged, in
    // list order.
    ASSERT_EQ(4, TLibWebInfo::BuildCertReport(&certs, &report));
    ASSERT_EQ(1, report.EncodeJSON(1));
    ASSERT_EQ(1, back.LoadFromMemory(report.TextJSON)) << report.TextJSON;
    ASSERT_EQ(4, back.GetQtdArray());
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(names[i], back.GetValue(i, "SubjectName")) << report.TextJSON;

    ASSERT_EQ(1, web.Report_ListCert(&certs)) << "the report host reads the report";
    TPlatStringJSON last;
    // The service parses the report too; an empty "rejected" means it read it, and each name must
    // reach it unchanged.
    ASSERT_EQ(1, last.LoadFromMemory(service.Admin("reports/last").c_str()));
    EXPECT_STREQ("", last.GetValue("rejected"));
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(names[i], last.GetValue(("content." + std::to_string(i) + ".SubjectName").c_str())) << i;
}

TEST_F(TLibWebInfoTest, LibraryVersionIsEmptyForAMissingFile)
{
    TempDir windows;
    ASSERT_TRUE(CreateDirectoryA(windows.File("System32").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(windows.File("SysWOW64").c_str(), nullptr));
    char systemDir[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(systemDir, sizeof systemDir), 0u);
    const std::string source = std::string(systemDir) + "\\crypt32.dll";
    const std::string expected = rot_GetFileVersion(source.c_str());
    ASSERT_NE("", expected) << "a system library with a version resource";
    ASSERT_TRUE(CopyFileA(source.c_str(), windows.File("System32\\" + std::string(NR_KSP_DLL)).c_str(), FALSE));

    TModAppConfig config;
    TLibWebInfo web(&identify, &config);
    // Pointing WindowsDir at the temporary folder makes LibraryVersion look there instead of the
    // real system folders.
    snprintf(web.WindowsDir, sizeof web.WindowsDir, "%s", windows.Path().c_str());
    EXPECT_EQ(expected, web.LibraryVersion("System32", NR_KSP_DLL));
    // SysWOW64 is empty and the CSP file is not there yet, so both reads give an empty text.
    EXPECT_EQ("", std::string(web.LibraryVersion("SysWOW64", NR_KSP_DLL)));
    EXPECT_EQ("", std::string(web.LibraryVersion("System32", NR_CSP_DLL)));
    DeleteFileA(windows.File("System32\\" + std::string(NR_KSP_DLL)).c_str());

    // Our own library shows the build's version.
    unsigned n[3] = {0, 0, 0};
    // sscanf must fill at least the first number; parts it does not fill stay 0, so "5.2" is shown
    // as "5.2.0".
    ASSERT_GE(sscanf(ORBEL_VERSION_INSTALL, "%u.%u.%u", &n[0], &n[1], &n[2]), 1);
    const std::string shown = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]);
    ASSERT_TRUE(CopyFileA(WinePath(ORBEL_CSP_DLL).c_str(), windows.File("System32\\" + std::string(NR_CSP_DLL)).c_str(),
                          FALSE));
    EXPECT_EQ(shown, web.LibraryVersion("System32", NR_CSP_DLL));
    DeleteFileA(windows.File("System32\\" + std::string(NR_CSP_DLL)).c_str());
}

} // namespace

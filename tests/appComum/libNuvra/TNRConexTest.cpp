/*
 * Tests TNRConex, the client of the signing service. It covers the envelope check on parsed
 * replies and URL formatting. It also covers the exchanges with a local reference service: the
 * desktop token, the device code, polling for the signing token, and the signature request itself.
 * Client builds the config and identity that TNRConex reads, and SigningClient extends it to an
 * approved signing token. Tests steer the service through its admin endpoints and read back what
 * it received, and LogCapture checks that tokens, device codes and the machine digest stay out of
 * the log. Request_TokenAuthentication precedes a certificate's requests, and Request_TokenSocket
 * precedes Request_TokenSign.
 */
#include <windows.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "AppEdition.h"
#include "TCertificate.h"
#include "TDataEncryptDecrypt.h"
#include "TListSignHash.h"
#include "TPlatHASH.h"
#include "TModAppConfig.h"
#include "TNRConex.h"
#include "TNRIdentify.h"
#include "TNRTokenCache.h"
#include "TParentWin.h"
#include "TPlatStringJSON.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// The log around a secret that should not be there, to show who wrote it.
::testing::AssertionResult NotInLog(const std::string &log, const std::string &secret)
{
    // An empty secret always passes, because find would report it at position 0. On a hit the
    // excerpt starts up to 300 characters before it and spans 400: a hit at 1000 shows substr(700,
    // 400).
    size_t at = log.find(secret);
    if (secret.empty() || at == std::string::npos)
        return ::testing::AssertionSuccess();
    size_t from = at > 300 ? at - 300 : 0;
    return ::testing::AssertionFailure() << "found in the log: ..." << log.substr(from, 400) << "...";
}

class TNRConexTest : public OrbelTest {};

TEST_F(TNRConexTest, CheckReturnJudgesTheEnvelope)
{
    // On success the message stays the default text. A status sent as the string "401" is read as
    // 401, while "abc" gives 0 and keeps the message. 204 counts as a failure with its own
    // message.
    struct Case {
        const char *response;
        int result;
        int status;
        const char *message;
    } cases[] = {
        {R"({"status":200,"content":"abc"})", 1, 200, "Ocorreu um erro interno. Tente novamente."},
        // UTF-8 from the service comes out as one Latin-1 byte per letter.
        {"{\"status\":\"401\",\"message\":\"Sess\xC3\xA3o inv\xC3\xA1lida\"}", 0, 401, "Sess\xE3o inv\xE1lida"},
        {R"({"status":500})", 0, 500, "'Message' n\xE3o informada."},
        {R"({"status":"abc","message":"falhou"})", 0, 0, "falhou"},
        {R"({"status":200 ,"message":"x"})", 1, 200, "Ocorreu um erro interno. Tente novamente."}, // a blank behind
        {R"({"content":"x"})", 0, 0, "'Status' n\xE3o informado."},
        {"{\"status\":204,\"message\":\"Sem vers\xC3\xA3o nova\"}", 0, 204, "Sem vers\xE3o nova"},
    };
    // A TNRConex with no config or identity is enough here, since these checks parse a given reply
    // and make no transfer.
    TNRConex conex(nullptr, nullptr);
    for (const Case &c : cases) {
        TPlatStringJSON response;
        ASSERT_EQ(1, response.LoadFromMemory(c.response)) << c.response;
        conex.Request_Clear();
        EXPECT_EQ(c.result, conex.Request_CheckReturn(&response)) << c.response;
        EXPECT_EQ(c.status, conex.Request_CodErro) << c.response;
        EXPECT_STREQ(c.message, conex.Request_MsgErro) << c.response;
    }
    conex.Request_Clear();
    // A null reply fails outright.
    EXPECT_EQ(0, conex.Request_CheckReturn(nullptr));
    EXPECT_STREQ("Ocorreu um erro interno. Tente novamente.", conex.Request_MsgErro)
        << "a new request starts from the default message";
}

TEST_F(TNRConexTest, StatusNoContentIsAWarningNotAnError)
{
    LogCapture log(DEBUG_ERRO_0 | DEBUG_WARN_0, 1);
    TNRConex conex(nullptr, nullptr);
    TPlatStringJSON response;
    response.LoadFromMemory(R"({"status":204,"message":"nada"})");
    conex.Request_Clear();
    conex.Request_CheckReturn(&response);
    // The position must be 0, not merely found: the warning has to be the first text logged, so no
    // error line may come before it.
    EXPECT_EQ(0u, log.Text().find("[DBWARN_0]:Servidor retornado um valor de erro no status=[204].")) << log.Text();
}

TEST_F(TNRConexTest, CheckReturnLogsTheResponseWithoutItsSecrets)
{
    // Each reply fails for a different reason (no status, no message, an error status), so every
    // failing path is checked for masking its secret members while still logging the reply.
    const char *responses[] = {
        R"({"content":"SEGREDO-DESKTOP"})", // no status
        R"({"status":500,"content":{"accessToken":"SEGREDO","Password":"SEGREDO"}})", // no message
        R"({"status":401,"dna":"SEGREDO"})",
    };
    TNRConex conex(nullptr, nullptr);
    for (const char *text : responses) {
        TPlatStringJSON response;
        ASSERT_EQ(1, response.LoadFromMemory(text)) << text;
        LogCapture log(DEBUG_ERRO_0, 0);
        conex.Request_Clear();
        EXPECT_EQ(0, conex.Request_CheckReturn(&response));
        EXPECT_NE(std::string::npos, log.Text().find("ValueJSON=[{")) << "the response is still logged";
        EXPECT_TRUE(NotInLog(log.Text(), "SEGREDO")) << text;
    }
}

TEST_F(TNRConexTest, CheckTokenCodeNeedsEveryRequestedRecord)
{
    TNRConex conex(nullptr, nullptr);
    conex.TokenAuthentication.IsValid = 1;
    conex.TokenSocket.IsValid = 1;
    conex.TokenSign.IsValid = 0;
    // Only the third record is invalid here. Any case raising the third flag fails, while the
    // first two flags pass alone or together.
    struct {
        int a, s, g, result;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 1, 0}, {0, 0, 1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(c.result, conex.Request_CheckTokenCode(c.a, c.s, c.g)) << c.a << c.s << c.g;
    conex.TokenSign.IsValid = 1;
    EXPECT_EQ(0, conex.Request_CheckTokenCode(0, 0, 0)) << "no record asked, even when all are valid";
}

// A client configured for the reference service, with this machine's identity.
struct Client {
    TestService service;
    TModAppConfig *config = nullptr;
    TNRIdentify identify;
    TNRConex *conex = nullptr;

    // The registry is set for the reference service before TModAppConfig is built from it.
    // identify.Update fills the machine digest before TNRConex is handed the identity.
    Client()
    {
        service.ConfigureRegistry();
        config = new TModAppConfig;
        identify.Update();
        conex = new TNRConex(config, &identify);
    }
    ~Client()
    {
        // conex goes first because it was built with a pointer to config.
        delete conex;
        delete config;
    }
    // A new certificate of the demo account, loaded as the providers load it. This computer
    // is associated with the account first (the demo account takes every computer that asks
    // for a desktop token), so that it may ask for the certificate's authorization.
    bool NewCertificate(TCertificate *cert, bool enabled = true)
    {
        if (!conex->Request_TokenAuthentication(&identify))
            return false;
        std::string view = service.Admin("accounts/demo/certificates",
                                         enabled ? R"({"bits":2048})" : R"({"bits":2048,"enabled":false})");
        // The admin answer carries the PEM with its line breaks escaped as \n, and they are turned
        // back into real line breaks before loading.
        std::string pem = std::regex_replace(JsonMember(view, "pem"), std::regex(R"(\\n)"), "\n");
        TArvoMemory data;
        data.AddString(pem.c_str());
        return !pem.empty() && cert->LoadCert_FromMemory(&data);
    }
};

TEST_F(TNRConexTest, FormatURLAddsTheDnaOrTheInstalledVersion)
{
    Client c;
    LogCapture log(0xFFFFFFFF, 0);
    // A second argument of 0 appends the dna and 1 appends the installed version, which this test
    // expects to be UNDEFINED.
    std::string withDna = c.conex->Request_FormatURL(c.config->URL_ListCert, 0);
    EXPECT_TRUE(NotInLog(log.Text(), c.identify.hashDNA.digestHexAscii)) << "the dna alone obtains a desktop token";
    EXPECT_NE(std::string::npos, log.Text().find("?dna=***]>")) << log.Text();
    EXPECT_TRUE(std::regex_match(withDna, std::regex(std::string(c.config->URL_ListCert) + R"(\?dna=[0-9A-F]{64})")))
        << withDna;
    EXPECT_EQ(std::string(c.config->URL_VerCheck) + "?version=UNDEFINED",
              c.conex->Request_FormatURL(c.config->URL_VerCheck, 1));
}

TEST_F(TNRConexTest, DesktopTokenFromTheService)
{
    Client c;
    // Every level is captured, so a token written at any level would be caught.
    LogCapture log(0xFFFFFFFF, 1);
    ASSERT_EQ(1, c.conex->Request_TokenAuthentication(&c.identify)) << c.conex->Request_MsgErro;
    ASSERT_NE(nullptr, c.conex->TokenAuthentication.Value);
    std::string token = c.conex->TokenAuthentication.Value;
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9A-F]{64}"))) << token;
    EXPECT_EQ(1, c.conex->Request_CheckTokenCode(1, 0, 0));
    EXPECT_TRUE(NotInLog(log.Text(), token)) << "the token must not reach the log";
    EXPECT_TRUE(NotInLog(log.Text(), c.identify.hashDNA.digestHexAscii)) << "nor the machine digest it was sent";
    EXPECT_NE(std::string::npos, log.Text().find("=> Send header")) << "the transfer trace is on";

    // The service's own record must still hold the dna: it was sent and only kept out of the log.
    std::string received = c.service.Admin("requests?endpoint=desktopauth");
    EXPECT_NE(std::string::npos, received.find(c.identify.hashDNA.digestHexAscii)) << "the dna was sent";
    EXPECT_NE(std::string::npos, received.find("Orbel ")) << "the edition's User-Agent";
}

TEST_F(TNRConexTest, ServiceErrorsReachStatusAndMessage)
{
    Client c;
    TNRIdentify nobody; // never updated: an empty dna
    EXPECT_EQ(0, c.conex->Request_TokenAuthentication(&nobody));
    EXPECT_EQ(400, c.conex->Request_CodErro);
    EXPECT_GT(strlen(c.conex->Request_MsgErro), 0u);
    EXPECT_EQ(0, c.conex->TokenAuthentication.IsValid);

    // times 1 limits the fault to a single request, so the third call goes through.
    c.service.Admin("faults", R"({"endpoint":"desktopauth","kind":"not_json","times":1})");
    EXPECT_EQ(0, c.conex->Request_TokenAuthentication(&c.identify));
    EXPECT_STREQ("Ocorreu um erro interno. Tente novamente.", c.conex->Request_MsgErro);
    EXPECT_EQ(1, c.conex->Request_TokenAuthentication(&c.identify)) << "the fault was for one request";
}

TEST_F(TNRConexTest, UntrustedServiceIsRefused)
{
    Client c;
    // Without the development CA the service's certificate does not verify.
    RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arvo\\Orbel\\Conex", "CNX_CAFile", KEY_WOW64_32KEY, "");
    TModAppConfig config;
    TNRConex conex(&config, &c.identify);
    EXPECT_EQ(0, conex.Request_TokenAuthentication(&c.identify));
    EXPECT_EQ(60, conex.libCurl.ResultCurl) << "CURLE_PEER_FAILED_VERIFICATION";
}

struct SignCase {
    const char *outcome;
    int resultCode;
};

TEST_F(TNRConexTest, SigningAuthorizationOutcomes)
{
    Client c;
    c.service.Admin("settings", R"({"polling_interval":0})");
    TCertificate cert;
    ASSERT_TRUE(c.NewCertificate(&cert));
    // A resultCode of 1 is approval, reject and expire both give 5, and a disabled certificate
    // gives 3.
    SignCase cases[] = {{"approve", 1}, {"reject", 5}, {"expire", 5}, {"disabled", 3}};
    for (const SignCase &sc : cases) {
        SCOPED_TRACE(sc.outcome);
        // Each case asks for a fresh device code and sets that code's outcome before polling it,
        // so no case sees another's authorization.
        ASSERT_EQ(1, c.conex->Request_TokenSocket(nullptr, &c.identify, &cert)) << c.conex->Request_MsgErro;
        EXPECT_EQ(0, c.conex->TokenSocket.PollingInterval);
        std::string code = c.conex->TokenSocket.Value;
        c.service.Admin("authorizations/" + code, (std::string(R"({"outcome":")") + sc.outcome + R"(","after_polls":1})").c_str());
        int resultCode = 0;
        c.conex->Request_TokenSign(&cert, &c.identify, &resultCode);
        EXPECT_EQ(sc.resultCode, resultCode);
        // Each poll ends the token of the one before, whose documents it reloads.
        EXPECT_EQ(sc.resultCode == 1 ? 1 : 0, c.conex->TokenSign.IsValid);
        EXPECT_EQ(sc.resultCode == 1, c.conex->TokenSign.Value != nullptr);
    }
}

TEST_F(TNRConexTest, ApprovedTokenIsStoredProtectedForTheCertificate)
{
    Client c;
    c.service.Admin("settings", R"({"polling_interval":1})");
    TCertificate cert;
    ASSERT_TRUE(c.NewCertificate(&cert));
    c.service.Admin("outcomes", R"({"outcome":"approve"})"); // for the next authorization
    // The whole run is logged: the device code arrives in the first exchange.
    LogCapture log(0xFFFFFFFF, 1);
    ASSERT_EQ(1, c.conex->Request_TokenSocket(nullptr, &c.identify, &cert));
    int resultCode = 0;
    ASSERT_EQ(1, c.conex->Request_TokenSign(&cert, &c.identify, &resultCode));
    ASSERT_EQ(1, resultCode);
    ASSERT_NE(nullptr, c.conex->TokenSign.Value);
    std::string token = c.conex->TokenSign.Value;

    std::string serial = cert.SerialNumber.Text();
    std::string stored;
    unsigned int timer = 0;
    ASSERT_EQ(1, TNRTokenCache::Load(serial.c_str(), &stored, &timer));
    EXPECT_EQ(token, stored);
    // With polling_interval 1 and, for example, a lifetime of 3600 s answered at time T, the
    // stored expiry is T + 3599, with 5 s allowed for the time the exchange took.
    long long expected = (long long)time(nullptr) + c.conex->TokenSign.ExpiresInSeconds - 1;
    EXPECT_NEAR((double)expected, (double)timer, 5.0) << "expiry = now + expiresInSeconds - pollingInterval";

    std::string raw;
    // The raw registry value under the certificate's serial is read to show that it differs from
    // the token.
    ASSERT_TRUE(RegReadString(HKEY_CURRENT_USER, "SOFTWARE\\Arvo\\Orbel\\" + serial, "Token", KEY_WOW64_64KEY, &raw));
    EXPECT_EQ(std::string::npos, raw.find(token)) << "the registry never holds the token in the clear";
    EXPECT_TRUE(NotInLog(log.Text(), token)) << "nor does the log";
    EXPECT_TRUE(NotInLog(log.Text(), c.conex->TokenSocket.Value)) << "nor the device code";
    EXPECT_TRUE(NotInLog(log.Text(), c.identify.hashDNA.digestHexAscii)) << "nor the machine digest";
    EXPECT_NE(std::string::npos, log.Text().find("=> Send data")) << "the transfer trace is on";
}

TEST_F(TNRConexTest, PollingIntervalIsTakenOffTheStoredExpiry)
{
    Client c;
    c.service.Admin("settings", R"({"access_token_seconds":3600})");
    TCertificate cert;
    ASSERT_TRUE(c.NewCertificate(&cert));
    // With a 3600 s token, an interval of 0 stores about now + 3600 and an interval of 45 stores
    // about now + 3555.
    const int intervals[] = {0, 45};
    for (int interval : intervals) {
        SCOPED_TRACE(interval);
        c.service.Admin("settings", ("{\"polling_interval\":" + std::to_string(interval) + "}").c_str());
        ASSERT_EQ(1, c.conex->Request_TokenSocket(nullptr, &c.identify, &cert));
        ASSERT_EQ(interval, c.conex->TokenSocket.PollingInterval);
        c.service.Admin("authorizations/" + std::string(c.conex->TokenSocket.Value), R"({"outcome":"approve"})");
        int resultCode = 0;
        ASSERT_EQ(1, c.conex->Request_TokenSign(&cert, &c.identify, &resultCode)) << "approved at the first poll";
        ASSERT_EQ(1, resultCode);
        long long now = (long long)time(nullptr);
        int lifetime = c.conex->TokenSign.ExpiresInSeconds; // what is left of it when answered
        EXPECT_NEAR(3600.0, (double)lifetime, 5.0);

        std::string stored;
        unsigned int timer = 0;
        ASSERT_EQ(1, TNRTokenCache::Load(cert.SerialNumber.Text(), &stored, &timer));
        EXPECT_EQ(std::string(c.conex->TokenSign.Value), stored);
        EXPECT_NEAR((double)(now + lifetime - interval), (double)timer, 2.0);
    }
    c.service.Admin("settings", R"({"polling_interval":5})");
}

TEST_F(TNRConexTest, ApprovalWithoutAnAccessTokenIsNoApproval)
{
    Client c;
    c.service.Admin("settings", R"({"polling_interval":0})");
    TCertificate cert;
    ASSERT_TRUE(c.NewCertificate(&cert));
    // The bodies are pre-escaped because they travel as a JSON string in the fault's text member.
    // Both approve (content status 3) with a missing or empty accessToken.
    const char *answers[] = {
        R"({\"status\":200,\"content\":{\"status\":3,\"expiresInSeconds\":3600}})",
        R"({\"status\":200,\"content\":{\"status\":3,\"accessToken\":\"\",\"expiresInSeconds\":3600}})",
    };
    for (const char *answer : answers) {
        SCOPED_TRACE(answer);
        ASSERT_EQ(1, c.conex->Request_TokenSocket(nullptr, &c.identify, &cert));
        c.service.Admin("faults", (std::string(R"({"endpoint":"token","kind":"body","times":1,"text":")") + answer + "\"}")
                                      .c_str());
        LogCapture log(DEBUG_ERRO_0);
        int resultCode = 0;
        // An approval without a token must fail with resultCode 3, leaving the sign record invalid
        // and nothing cached.
        EXPECT_EQ(0, c.conex->Request_TokenSign(&cert, &c.identify, &resultCode));
        EXPECT_EQ(3, resultCode);
        EXPECT_EQ(0, c.conex->TokenSign.IsValid);
        EXPECT_EQ(nullptr, c.conex->TokenSign.Value);
        EXPECT_NE(std::string::npos, log.Text().find("aprovada sem o 'accessToken'")) << log.Text();
        std::string stored;
        unsigned int timer = 0;
        EXPECT_EQ(0, TNRTokenCache::Load(cert.SerialNumber.Text(), &stored, &timer)) << "nothing was stored";
    }
}

TEST_F(TNRConexTest, ClosingTheWaitEndsThePoll)
{
    Client c;
    c.service.Admin("settings", R"({"polling_interval":0})");
    TCertificate cert;
    ASSERT_TRUE(c.NewCertificate(&cert));
    ASSERT_EQ(1, c.conex->Request_TokenSocket(nullptr, &c.identify, &cert));
    // The flag is raised from a second thread 1.5 s into the poll. The thread is joined before the
    // checks so that its reference to c does not outlive the test.
    std::thread closer([&] {
        Sleep(1500);
        c.conex->IsUserCloseWindow = 1;
    });
    int resultCode = 0;
    DWORD start = GetTickCount();
    c.conex->Request_TokenSign(&cert, &c.identify, &resultCode);
    DWORD took = GetTickCount() - start;
    closer.join();
    EXPECT_EQ(3, resultCode);
    EXPECT_LT(took, 5000u);
}

TEST_F(TNRConexTest, ClosingTheWaitEndsTheExchangeUnderWay)
{
    Client c;
    c.service.Admin("settings", R"({"polling_interval":0})");
    TCertificate cert;
    ASSERT_TRUE(c.NewCertificate(&cert));
    ASSERT_EQ(1, c.conex->Request_TokenSocket(nullptr, &c.identify, &cert));
    // The service holds its answer to the poll far longer than the user waits.
    c.service.Admin("faults", R"({"endpoint":"token","kind":"delay","ms":30000,"times":1})");
    std::thread closer([&] {
        Sleep(800);
        c.conex->IsUserCloseWindow = 1;
    });
    int resultCode = 0;
    DWORD start = GetTickCount();
    EXPECT_EQ(0, c.conex->Request_TokenSign(&cert, &c.identify, &resultCode));
    DWORD took = GetTickCount() - start;
    closer.join();
    EXPECT_EQ(TOKEN_SIGN_NOT_APPROVED, resultCode);
    EXPECT_EQ(42, c.conex->libCurl.ResultCurl) << "CURLE_ABORTED_BY_CALLBACK";
    EXPECT_LT(took, 3000u);
}

TEST_F(TNRConexTest, StalledServiceHitsTheConfiguredTimeOut)
{
    // The time-out is written before Client builds its TModAppConfig, which reads it from the
    // registry, as the assertion that follows confirms.
    RegWriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arvo\\Orbel\\Conex", "CNX_TO_MS_HTTP_Request", KEY_WOW64_32KEY,
                  2000);
    Client c;
    ASSERT_EQ(2000, c.config->CNX_TO_MS_HTTP_Request);
    c.service.Admin("faults", R"({"endpoint":"desktopauth","kind":"delay","ms":30000,"times":1})");
    DWORD start = GetTickCount();
    EXPECT_EQ(0, c.conex->Request_TokenAuthentication(&c.identify));
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(28, c.conex->libCurl.ResultCurl) << "CURLE_OPERATION_TIMEDOUT";
    // libcurl judges the speed over its last five seconds, the request's own bytes included:
    // up to about six seconds more than the limit.
    EXPECT_GE(took, 1500u);
    EXPECT_LT(took, 10000u);
    EXPECT_EQ(1, c.conex->Request_TokenAuthentication(&c.identify)) << "the next exchange goes through";
}

// The text of the JSON string that starts at text[at] (its opening quote), escapes undone;
// non-ASCII characters come out as UTF-8.
std::string JsonStringAt(const std::string &text, size_t at)
{
    std::string out;
    // The loop reads from just after the opening quote up to the next unescaped quote. An escaped
    // quote never stops it, because the backslash branch consumes it.
    for (size_t i = at + 1; i < text.size() && text[i] != '"'; i++) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        char e = text[++i];
        if (e == 'u') {
            unsigned int cp = (unsigned int)strtoul(text.substr(i + 1, 4).c_str(), nullptr, 16);
            i += 4;
            if (cp < 0x80) {
                out += (char)cp;
            } else if (cp < 0x800) {
                out += (char)(0xC0 | (cp >> 6));
                out += (char)(0x80 | (cp & 0x3F));
            } else {
                out += (char)(0xE0 | (cp >> 12));
                out += (char)(0x80 | ((cp >> 6) & 0x3F));
                out += (char)(0x80 | (cp & 0x3F));
            }
        } else {
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
    }
    return out;
}

// The string member "name" of the last object holding it in an admin answer.
std::string LastMember(const std::string &answer, const std::string &name)
{
    // rfind takes the last occurrence and expects a colon followed by one space. Adding
    // name.size() + 4 (quote, name, quote, colon, space) lands on the value's opening quote.
    size_t at = answer.rfind("\"" + name + "\": \"");
    return at == std::string::npos ? "<none>" : JsonStringAt(answer, at + name.size() + 4);
}

TEST_F(TNRConexTest, AuthorizationRequestNamesTheCallingWindow)
{
    Client c;
    TCertificate cert;
    ASSERT_TRUE(c.NewCertificate(&cert));
    // Accents, quotes, a backslash, a colon and an underscore: all travel escaped.
    const char *title = "Or\xE7" "amento \"final\" - C:\\docs\\contrato_v2.pdf";
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrbelJanelaDoPedido";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    ASSERT_NE(nullptr, window);
    TParentWin parent;
    // Update reads the window's title into parent, and Request_TokenSocket sends it as
    // applicationName.
    parent.ParentSetWND(window);
    parent.Update();
    ASSERT_STREQ(title, parent.ParentGetTitle());

    ASSERT_EQ(1, c.conex->Request_TokenSocket(&parent, &c.identify, &cert)) << c.conex->Request_MsgErro;
    DestroyWindow(window);
    std::string expected = std::string(R"({"applicationName":"Or\u00e7amento \u0022final\u0022 - C\u003a\u005cdocs)") +
                           R"(\u005ccontrato\u005fv2.pdf","dna":")" + c.identify.hashDNA.digestHexAscii +
                           R"(","serialNumber":")" + cert.SerialNumber.Text() + R"("})";
    EXPECT_EQ(expected, LastMember(c.service.Admin("requests?endpoint=devicecode"), "body"));
    // What the service read from it: the title itself.
    EXPECT_EQ("Or\xC3\xA7" "amento \"final\" - C:\\docs\\contrato_v2.pdf",
              LastMember(c.service.Admin("authorizations/" + std::string(c.conex->TokenSocket.Value)), "applicationName"));
}

TEST_F(TNRConexTest, DeviceCodeAnswersThatCannotBePolledInvalidateTheCode)
{
    Client c;
    TCertificate cert;
    ASSERT_TRUE(c.NewCertificate(&cert));
    struct Case {
        const char *what;
        const char *content;
        const char *record;
    } cases[] = {
        {"pollingInterval not an integer", R"({\"code\":\"AB\",\"pollingInterval\":\"cinco\"})",
         "Falha ao validar dados recebidos do Request_TokenSocket Message=["},
        {"no code", R"({\"expiresIn\":\"2030-01-01T00:00:00Z\",\"pollingInterval\":5})",
         "N\xE3o foi encontrado o 'code'"},
        {"empty code", R"({\"code\":\"\",\"pollingInterval\":5})", "N\xE3o foi encontrado o 'code'"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The content is pre-escaped because the whole reply travels as the fault's text string.
        // Each case replaces only the next devicecode answer.
        c.service.Admin("faults", (std::string(R"({"endpoint":"devicecode","kind":"body","times":1,)") +
                                   R"("text":"{\"status\":200,\"content\":)" + k.content + "}\"}")
                                      .c_str());
        LogCapture log(DEBUG_ERRO_0, 0);
        EXPECT_EQ(0, c.conex->Request_TokenSocket(nullptr, &c.identify, &cert));
        EXPECT_EQ(0, c.conex->TokenSocket.IsValid);
        EXPECT_NE(std::string::npos, log.Text().find(k.record)) << log.Text();
    }
}

// The PKCS#1 v1.5 signature block of a SHA-256 digest for a key of keyLength bytes.
std::string Pkcs1Sha256Block(const std::string &message, int keyLength)
{
    // The fixed header bytes go before the 32-byte digest, making 51 bytes.
    static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    TPlatHASH hash;
    hash.Add(message.data(), (int)message.size());
    unsigned char digest[32];
    hash.Compute_SHA256(digest);
    std::string digestInfo(reinterpret_cast<const char *>(prefix), sizeof prefix);
    digestInfo.append(reinterpret_cast<const char *>(digest), 32);
    std::string block("\x00\x01", 2);
    // Layout: 00 01, then FF padding, then 00, then header and digest. The padding is keyLength -
    // 3 - 51, so a 256-byte key gets 202 FF bytes; keyLength must be at least 54 or the size_t
    // count wraps.
    block.append((size_t)keyLength - 3 - digestInfo.size(), '\xFF');
    block += '\0';
    return block + digestInfo;
}

// A client holding an approved signing token for a new certificate of the demo account.
struct SigningClient : Client {
    TCertificate cert;
    bool ready = false;
    SigningClient()
    {
        // On any failed step ready stays false, and every test using this client asserts it first.
        // The approval is set on the new device code before the single Request_TokenSign.
        service.Admin("settings", R"({"polling_interval":0})");
        if (!NewCertificate(&cert) || !conex->Request_TokenSocket(nullptr, &identify, &cert))
            return;
        service.Admin("authorizations/" + std::string(conex->TokenSocket.Value), R"({"outcome":"approve"})");
        int resultCode = 0;
        conex->Request_TokenSign(&cert, &identify, &resultCode);
        ready = resultCode == 1;
    }
};

TEST_F(TNRConexTest, ServiceSignatureVerifiesWithTheCertificate)
{
    SigningClient c;
    ASSERT_TRUE(c.ready);
    std::string block = Pkcs1Sha256Block("documento a assinar", c.cert.KeyLenght);
    TDataEncryptDecrypt data;
    data.DataValue.Add("documento", 9);
    data.DataValuePadded.Add(block.data(), (unsigned int)block.size());
    ASSERT_EQ(1, c.conex->Request_EncryptDecrypt(&data, 1, "Janela de teste")) << c.conex->Request_MsgErro;
    ASSERT_EQ(1, data.IsSigned);
    ASSERT_EQ((unsigned int)c.cert.KeyLenght, data.DataResult.LenFileData);

    // The raw public operation undoes no padding, so the recovered bytes equal the whole block
    // only if the service applied the private key matching the certificate.
    std::string recovered(c.cert.KeyLenght, '\0');
    ASSERT_EQ(1, c.cert.PublicKeyEncryptDecrypt(0, data.DataResult.FileData,
                                                reinterpret_cast<unsigned char *>(&recovered[0]), c.cert.KeyLenght,
                                                3 /* no padding: the raw public operation */));
    EXPECT_EQ(block, recovered) << "the service applied the certificate's private key";

    // The body: one element, as an array, its id the MD5 of "ID0" and the value.
    TPlatHASH id;
    id.Add("ID0");
    id.Add("documento");
    id.Compute_MD5(nullptr);
    EXPECT_STREQ(id.digestHexAscii, data.HashID.Text());
    std::string received = c.service.Admin("requests?endpoint=signature");
    // The service's record holds the body as a JSON string, quotes escaped.
    EXPECT_NE(std::string::npos, received.find(std::string(R"(\"hashes\":[{\"id\":\")") + id.digestHexAscii))
        << received;
}

// Has the service answer the next request of an endpoint with this body.
void AnswerNextWith(const TestService &service, const std::string &endpoint, const std::string &body)
{
    // Only quotes and backslashes are escaped, so the body can sit inside the fault's JSON text
    // string and be served once as the endpoint's answer.
    std::string escaped;
    for (char ch : body) {
        if (ch == '"' || ch == '\\')
            escaped += '\\';
        escaped += ch;
    }
    service.Admin("faults", (R"({"endpoint":")" + endpoint + R"(","kind":"body","times":1,"text":")" + escaped + "\"}")
                                .c_str());
}

std::string Signature(const std::string &id, const std::string &raw)
{
    return R"({"id":")" + id + R"(","raw_signature":")" + raw + "\"}";
}

TEST_F(TNRConexTest, SignatureAnswersAreCheckedElementByElement)
{
    Client c;
    // The token records are filled by hand rather than obtained from the service, since every
    // case's answer is scripted.
    c.conex->TokenSocket.IsValid = 1;
    c.conex->TokenSign.IsValid = 1;
    c.conex->TokenSign.Value = "token-de-teste";
    TDataEncryptDecrypt a, b;
    a.DataValue.AddString("mesmo");
    b.DataValue.AddString("mesmo");
    a.DataValuePadded.AddString("AAAA");
    b.DataValuePadded.AddString("BBBB");
    a.ComputeHashID(0);
    // The same value at indices 0 and 1 gets two ids, so a reply can address each item apart.
    b.ComputeHashID(1);
    const std::string idA = a.HashID.Text(), idB = b.HashID.Text();
    ASSERT_NE(idA, idB) << "the same value at two positions gets two ids";
    // The expected texts "sigA" and "sigB" are these two raw signatures decoded.
    const std::string sigA = Signature(idA, "c2lnQQ=="), sigB = Signature(idB, "c2lnQg==");
    struct Case {
        const char *what;
        std::string signatures;
        int result;
        const char *log;
        bool aSigned, bSigned;
    } cases[] = {
        {"both answered", "[" + sigA + "," + sigB + "]", 1, nullptr, true, true},
        {"only one answered", "[" + sigB + "]", 1, nullptr, false, true},
        {"unknown id", "[" + Signature("FFFF", "c2lnQQ==") + "]", 0, "N\xE3o foi encontrado o Objeto com HasID=[FFFF]",
         false, false},
        {"duplicate id", "[" + sigA + "," + sigA + "]", 0, "j\xE1 foi assinado, lista duplicada", true, false},
        {"empty array", "[]", 0, "N\xE3o foi possivel fazer o parse do dataSignatures", false, false},
        {"member missing", R"([{"id":")" + idA + "\"}]", 0, "N\xE3o foi encontrado objetos esperados", false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        AnswerNextWith(c.service, "signature", R"({"status":200,"content":{"signatures":)" + k.signatures + "}}");
        TListSignHash list;
        // a and b live on the stack and are reused by every case, so the list must not clear them.
        // Each case expects them unsigned unless its own reply signed them, so a call starts them
        // afresh.
        list.ClearInDestroy = 0;
        list.Add(&a);
        list.Add(&b);
        LogCapture log(DEBUG_ERRO_0, 0);
        EXPECT_EQ(k.result, c.conex->Request_EncryptDecrypt(&list, 1, "alias"));
        if (k.log) {
            EXPECT_NE(std::string::npos, log.Text().find(k.log)) << log.Text();
        }
        EXPECT_EQ(k.aSigned, a.IsSigned == 1);
        EXPECT_EQ(k.bSigned, b.IsSigned == 1);
        EXPECT_EQ(k.aSigned ? "sigA" : "", std::string(a.DataResult.Text()));
        EXPECT_EQ(k.bSigned ? "sigB" : "", std::string(b.DataResult.Text()));
    }
}

TEST_F(TNRConexTest, EncryptAndDecryptSendTheSameBody)
{
    SigningClient c;
    ASSERT_TRUE(c.ready);
    std::string block = Pkcs1Sha256Block("x", c.cert.KeyLenght);
    std::string bodies[2];
    for (int isEncrypt = 0; isEncrypt < 2; isEncrypt++) {
        TDataEncryptDecrypt data;
        data.DataValuePadded.Add(block.data(), (unsigned int)block.size());
        ASSERT_EQ(1, c.conex->Request_EncryptDecrypt(&data, isEncrypt, "alias"));
        std::string received = c.service.Admin("requests?endpoint=signature");
        // The body is cut from the last recorded certificate_alias to the next closing brace, so
        // each pass compares the newest request.
        size_t at = received.rfind("certificate_alias");
        ASSERT_NE(std::string::npos, at);
        bodies[isEncrypt] = received.substr(at, received.find('}', at) - at);
    }
    EXPECT_EQ(bodies[0], bodies[1]);
    TListSignHash empty;
    // An empty list gives 0, as no element is there to send.
    EXPECT_EQ(0, c.conex->Request_EncryptDecrypt(&empty, 1, "alias"));
}

} // namespace

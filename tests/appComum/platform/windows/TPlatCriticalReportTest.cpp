/*
 * Exercises the critical-error report: the mail settings and the stored password, the report code
 * derived from the day number, and delivery to a local mail sink whose recorded messages are read
 * back as JSON files. A static context (config and identity) and an error-window callback are set
 * before each report and cleared in TearDown. The tests check that the report body holds the
 * expected lines in order and that the password never appears in the body, the log or the
 * registry. They also check that mail goes only over STARTTLS and that the log and window still
 * happen when no mail can be sent.
 */
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FixturePath.h"
#include "PlatRotinas.h"
#include "TArvoAppConfigField.h"
#include "TModAppConfig.h"
#include "TNRIdentify.h"
#include "TPlatCriticalReport.h"
#include "TPlatHASH.h"
#include "TestScreen.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TPlatCriticalReportTest : public OrbelTest {
protected:
    // The context and the window callback are static and hold raw pointers to a config or recorder
    // that each test frees, so they are reset here before the next test can reach them.
    void TearDown() override
    {
        TPlatCriticalReport::SetContext(nullptr, nullptr);
        TPlatCriticalReport::SetErrorWindow(nullptr, nullptr);
        OrbelTest::TearDown();
    }
};

// Fixed credentials, so the tests can search the mail, the logs and the registry for them.
const char *const PASSWORD = "Sen#a-do-Reporte13";
const char *const MAILBOX = "reporte@mirex.example";

// The JSON string member name of text, unescaped.
std::string JsonText(const std::string &json, const std::string &name)
{
    // The value begins right after the searched pattern, which is name.size() + 5 characters long;
    // for "data" that is the 9 characters `"data": "`. A missing member gives "".
    size_t at = json.find("\"" + name + "\": \"");
    if (at == std::string::npos)
        return "";
    std::string out;
    // The copy ends at the first unescaped quote; \n, \r and \t are turned back into control
    // characters, and any other escaped character is kept as is.
    for (size_t i = at + name.size() + 5; i < json.size() && json[i] != '"'; i++) {
        if (json[i] != '\\') {
            out += json[i];
            continue;
        }
        char e = json[++i];
        if (e == 'n')
            out += '\n';
        else if (e == 'r')
            out += '\r';
        else if (e == 't')
            out += '\t';
        else if (e == 'u') {
            out += (char)strtol(json.substr(i + 1, 4).c_str(), nullptr, 16);
            i += 4;
        } else
            out += e;
    }
    return out;
}

// A sink of the reference service: its port and the messages it recorded. The stripped one
// never offers STARTTLS, as a server looks when something on the way removes the offer.
struct MailSink {
    std::string dir;
    int port = 0;
    explicit MailSink(bool stripped = false)
    {
        // The service writes its ports and mail folders into state.json; the stripped sink uses
        // the plain port and its own folder.
        std::string state = ReadFile(WinePath(std::string(ORBEL_SERVICE_STATE) + "/state.json"));
        port = atoi(JsonMember(state, stripped ? "smtp_plain_port" : "smtp_port").c_str());
        dir = JsonMember(state, stripped ? "mail_plain_dir" : "mail_dir");
        EXPECT_GT(port, 0) << "the service runs without its mail sink";
    }
    // Messages are files numbered from 1 with no gaps; the first missing or empty file ends the
    // list, so the returned size is the count recorded so far.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (int n = 1;; n++) {
            char name[16];
            // %04d pads to four digits, so n = 12 gives "/0012.json".
            snprintf(name, sizeof name, "/%04d.json", n);
            std::string text = ReadFile(WinePath(dir + name));
            if (text.empty())
                return out;
            out.push_back(text);
        }
    }
};

// The report's settings pointed at the sink; the password stored as an administrator would.
TModAppConfig *ConfigForSink(const TestService &service, const MailSink &sink, const char *host,
                             const char *password = PASSWORD)
{
    // The sink's host, port and mailbox are written before the TModAppConfig is created. The
    // password goes through SetReportPassword, the same path an administrator's setting would
    // take, and the caller owns and deletes the returned object.
    service.ConfigureRegistry();
    const std::string key = "SOFTWARE\\Arvo\\Orbel\\Reporte";
    RegWriteString(HKEY_LOCAL_MACHINE, key, "RPT_MailHost", KEY_WOW64_32KEY, host);
    RegWriteDword(HKEY_LOCAL_MACHINE, key, "RPT_MailPort", KEY_WOW64_32KEY, (DWORD)sink.port);
    RegWriteString(HKEY_LOCAL_MACHINE, key, "RPT_MailBox", KEY_WOW64_32KEY, MAILBOX);
    TModAppConfig *config = new TModAppConfig;
    EXPECT_EQ(1, config->SetReportPassword(password));
    return config;
}

struct WindowRecorder {
    std::vector<std::string> shown;
    // Matches the window callback that SetErrorWindow takes: owner is the recorder passed
    // alongside it, and a null message is recorded as "".
    static void Show(void *owner, const char *message)
    {
        static_cast<WindowRecorder *>(owner)->shown.push_back(message ? message : "");
    }
};

std::string Base64(const std::string &data)
{
    // The encoded text is heap memory released here with free; a null result becomes "".
    char *text = TPlatHASH::Encode_Base64(data.data(), (int)data.size(), 1);
    std::string out = text ? text : "";
    free(text);
    return out;
}

// The last four configuration fields must be the mail ones, in this order, after the edition's own
// fields. The defaults are port 25 and an empty host. The password must round-trip through fresh
// TModAppConfig objects and be cleared by setting "".
TEST_F(TPlatCriticalReportTest, MailSettingsComeAfterTheEditionsOwnWithTheirDefaults)
{
    TModAppConfig config;
    const char *const names[] = {"RPT_MailHost", "RPT_MailPort", "RPT_MailBox", "RPT_MailPassword"};
    int count = config.listFields->Count;
    ASSERT_GT(count, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_STREQ(names[i], static_cast<TArvoAppConfigField *>(config.listFields->GetItem(count - 4 + i))->name);
    const std::string key = "SOFTWARE\\Arvo\\Orbel\\Reporte";
    DWORD port = 0;
    std::string host = "x";
    EXPECT_TRUE(RegReadDword(HKEY_LOCAL_MACHINE, key, "RPT_MailPort", KEY_WOW64_32KEY, &port));
    EXPECT_EQ(25u, port);
    EXPECT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, key, "RPT_MailHost", KEY_WOW64_32KEY, &host));
    EXPECT_EQ("", host) << "no mail server unless one is set";

    std::string password = "x";
    EXPECT_EQ(1, config.GetReportPassword(&password));
    EXPECT_EQ("", password);
    ASSERT_EQ(1, config.SetReportPassword(PASSWORD));
    TModAppConfig reloaded; // another process reads it back
    EXPECT_EQ(1, reloaded.GetReportPassword(&password));
    EXPECT_EQ(PASSWORD, password);
    ASSERT_EQ(1, reloaded.SetReportPassword(""));
    TModAppConfig cleared;
    EXPECT_EQ(1, cleared.GetReportPassword(&password));
    EXPECT_EQ("", password);
}

// CodeFor prints the day number with six decimals and returns the CRC32 of that text as uppercase
// hex with no padding; for example, 46000.5 becomes the text "46000.500000" before the CRC.
TEST_F(TPlatCriticalReportTest, CodeIsTheCrcOfTheDayNumberText)
{
    struct Case {
        double day;
        const char *text;
    } cases[] = {{46000.5, "46000.500000"}, {0.0, "0.000000"}, {45321.1234567, "45321.123457"}};
    for (const Case &c : cases) {
        char expected[16];
        snprintf(expected, sizeof expected, "%X", rot_CRC32(c.text, (unsigned int)strlen(c.text)));
        EXPECT_EQ(expected, TPlatCriticalReport::CodeFor(c.day)) << c.text;
    }
    // Within one millionth of a day the text, and so the code, stays the same.
    EXPECT_EQ(TPlatCriticalReport::CodeFor(46000.1234561), TPlatCriticalReport::CodeFor(46000.1234564));
    EXPECT_NE(TPlatCriticalReport::CodeFor(46000.123456), TPlatCriticalReport::CodeFor(46000.123457));
    // A CRC below 0x10000000 gives a shorter code, never a leading zero.
    bool sawShort = false;
    // Stepping one millionth of a day at a time, at most 2000 times, until some CRC gives fewer
    // than 8 hex digits.
    for (int i = 0; i < 2000 && !sawShort; i++) {
        std::string code = TPlatCriticalReport::CodeFor(46000.0 + i / 1000000.0);
        ASSERT_FALSE(code.empty());
        EXPECT_NE('0', code[0]) << code;
        sawShort = code.size() < 8;
    }
    EXPECT_TRUE(sawShort);
    double now = TPlatCriticalReport::DayNumberNow();
    EXPECT_GT(now, 44927.0) << "after 2023-01-01";
}

TEST_F(TPlatCriticalReportTest, MailReachesTheSinkOverStartTlsAndThePasswordStaysSecret)
{
    TestService service;
    MailSink sink;
    TModAppConfig *config = ConfigForSink(service, sink, "localhost");
    TNRIdentify identify;
    identify.Update();
    TPlatCriticalReport::SetContext(config, &identify);
    size_t before = sink.Messages().size();
    HWND shownWindow = nullptr;
    std::string windowText;
    // This helper thread plays the user: it polls up to 1000 times, 20 ms apart, for a visible
    // window of that class, then takes a screenshot and posts WM_CLOSE so the shown window is
    // closed.
    std::thread user([&] { // the provider libraries' window, closed by the user
        for (int i = 0; i < 1000 && !shownWindow; i++) {
            HWND w = FindWindowW(L"OrbelUIForm", nullptr);
            if (w && IsWindowVisible(w))
                shownWindow = w;
            else
                Sleep(20);
        }
        if (!shownWindow)
            return;
        Sleep(300);
        Screenshot("sysCathShowException");
        PostMessageW(shownWindow, WM_CLOSE, 0, 0);
    });
    std::string logText;
    {
        LogCapture log(0xFFFFFFFF, 1);
        sysCathShowException("Falha de teste: Você", "CPSignHash", 123);
        logText = log.Text();
    }
    user.join();
    EXPECT_NE(nullptr, shownWindow) << "the error window was shown";

    std::vector<std::string> messages = sink.Messages();
    // On failure only the last 3000 characters of the log are printed.
    ASSERT_EQ(before + 1, messages.size()) << logText.substr(logText.size() > 3000 ? logText.size() - 3000 : 0);
    const std::string &m = messages.back();
    EXPECT_EQ("true", JsonMember(m, "tls"));
    EXPECT_EQ("true", JsonMember(m, "auth_tls")) << "the login happened inside TLS";
    EXPECT_EQ(MAILBOX, JsonMember(m, "auth_user"));
    EXPECT_EQ(PASSWORD, JsonText(m, "auth_password"));
    std::string data = JsonText(m, "data");
    size_t at = data.find("Subject: ORBEL / CRITICAL ERROR / REPORT: (");
    ASSERT_NE(std::string::npos, at) << data;
    // 43 is the length of "Subject: ORBEL / CRITICAL ERROR / REPORT: (", so the code is the text
    // between it and the next ')'.
    std::string code = data.substr(at + 43, data.find(')', at) - at - 43);
    EXPECT_FALSE(code.empty());
    EXPECT_NE(std::string::npos, data.find("Content-Type: text/html"));
    // The message's accented letter is expected in the mail body as the single byte \xEA.
    for (const std::string &line :
         {std::string("<html><body>\r\n"), std::string("<br>##########################<br>\r\n"),
          std::string("Message:<br>\r\nFalha de teste: Voc\xEA<br>\r\n"), std::string("Function:CPSignHash<br>\r\n"),
          std::string("Line....:123<br>\r\n"), std::string("PlatForm........: WIN32<br>\r\n"),
          "HostName........: " + std::string(identify.HostName) + "<br>\r\n",
          std::string("APP_NOME........: Orbel<br>\r\n"), std::string("CNX_SetHomolog................: 0<br>\r\n"),
          "URL_Portal...........: " + std::string(config->URL_Portal) + "<br>\r\n",
          std::string("<o:p></o:p></span></p>\r\n</body></html>\r\n")})
        EXPECT_NE(std::string::npos, data.find(line)) << line;
    EXPECT_LT(data.find("Message:"), data.find("Function:"));
    EXPECT_LT(data.find("Line....:"), data.find("PlatForm"));
    // If APP_NOME_CLIENTE were missing, find would return npos, which is larger than any position,
    // so this check would fail.
    EXPECT_LT(data.find("APP_NOME_CLIENTE"), data.find("CNX_SetHomolog"));
    // The machine's digest would get whoever reads the mail a desktop token of this computer.
    ASSERT_NE(nullptr, identify.hashDNA.digestHexAscii);
    EXPECT_EQ(std::string::npos, data.find(identify.hashDNA.digestHexAscii)) << "the machine's digest is in the mail";
    EXPECT_EQ(std::string::npos, data.find("dna"));

    EXPECT_NE(std::string::npos, logText.find("Exception: Function=[CPSignHash][123], exception=[Falha de teste: Voc"));
    EXPECT_EQ(std::string::npos, logText.find(PASSWORD)) << "the password is in no log";
    // Beyond the plain text, the log must not hold the password in the two base64 forms an SMTP
    // login sends: AUTH PLAIN's NUL, mailbox, NUL, password, and AUTH LOGIN's password alone.
    EXPECT_EQ(std::string::npos, logText.find(Base64(std::string("\0", 1) + MAILBOX + std::string("\0", 1) + PASSWORD)));
    EXPECT_EQ(std::string::npos, logText.find(Base64(PASSWORD)));
    std::string stored;
    // The stored value must exist but must not contain the password in readable form.
    RegReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Arvo\\Orbel\\Reporte", "RPT_MailPassword", KEY_WOW64_32KEY, &stored);
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(std::string::npos, stored.find(PASSWORD)) << "nor in the clear in the registry";
    delete config;
}

// The mail goes inside TLS or not at all, with a login or without one: a server (or a path)
// that does not offer STARTTLS gets nothing.
TEST_F(TPlatCriticalReportTest, MailGoesOnlyInsideTls)
{
    struct Case {
        const char *what;
        bool stripped;
        const char *password;
    } cases[] = {
        {"STARTTLS offered, with a login", false, PASSWORD},
        {"STARTTLS offered, no login", false, ""},
        {"STARTTLS stripped, with a login", true, PASSWORD},
        {"STARTTLS stripped, no login", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestService service;
        MailSink sink(c.stripped);
        TModAppConfig *config = ConfigForSink(service, sink, "localhost", c.password);
        // SendMail needs only the config, so no identity is passed.
        TPlatCriticalReport::SetContext(config, nullptr);
        size_t before = sink.Messages().size();
        // SendMail returns 1 when the mail went out and 0 when the server offers no STARTTLS; the
        // sink's "auth_user" reads "null" when no password was set and so no login took place.
        EXPECT_EQ(c.stripped ? 0 : 1, TPlatCriticalReport::SendMail("assunto", "<html>corpo</html>"));
        std::vector<std::string> messages = sink.Messages();
        if (c.stripped) {
            EXPECT_EQ(before, messages.size()) << "a mail went in the clear";
        } else {
            ASSERT_EQ(before + 1, messages.size());
            EXPECT_EQ("true", JsonMember(messages.back(), "tls"));
            EXPECT_EQ(c.password[0] ? MAILBOX : "null", JsonMember(messages.back(), "auth_user"));
        }
        // The context is cleared before the config is deleted, so no round leaves a freed pointer
        // set.
        TPlatCriticalReport::SetContext(nullptr, nullptr);
        delete config;
    }
}

TEST_F(TPlatCriticalReportTest, UncaughtExceptionReportHasNoFunctionAndNoLogRecord)
{
    TestService service;
    MailSink sink;
    TModAppConfig *config = ConfigForSink(service, sink, "localhost");
    TPlatCriticalReport::SetContext(config, nullptr);
    WindowRecorder window;
    TPlatCriticalReport::SetErrorWindow(&WindowRecorder::Show, &window);
    size_t before = sink.Messages().size();
    std::string code;
    std::string logText;
    {
        LogCapture log(DEBUG_ERRO_0, 0);
        code = TPlatCriticalReport::Report("Access violation", nullptr, 0);
        logText = log.Text();
    }
    std::vector<std::string> messages = sink.Messages();
    ASSERT_EQ(before + 1, messages.size());
    std::string data = JsonText(messages.back(), "data");
    EXPECT_NE(std::string::npos, data.find("REPORT: (" + code + ")"));
    EXPECT_EQ(std::string::npos, data.find("Function:"));
    EXPECT_EQ(std::string::npos, data.find("Line....:"));
    EXPECT_EQ(std::string::npos, logText.find("Exception:"));
    ASSERT_EQ(1u, window.shown.size());
    EXPECT_EQ("Ocorreu uma falha no sistema!\n\nConsulte o suporte para maiores informações.\n\nCódigo do Reporte: ( " +
                  code + " )",
              window.shown[0]);
    delete config;
}

// In each case no mail is sent, yet the window is still shown once and the exception is still
// logged.
TEST_F(TPlatCriticalReportTest, WithoutAMailTheReportStillLogsAndShows)
{
    struct Case {
        const char *what;
        const char *host;
        bool trustTheSink;
    } cases[] = {
        {"no mail server set", "", true},
        {"sink not trusted (no CA file)", "localhost", false},
        {"nothing listening", "localhost", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestService service;
        MailSink sink;
        int port = sink.port;
        if (std::string(c.what) == "nothing listening")
            sink.port = 1; // a loopback port with no server
        TModAppConfig *config = ConfigForSink(service, sink, c.host);
        sink.port = port;
        if (!c.trustTheSink)
            config->SetValueStr("CNX_CAFile", "");
        TPlatCriticalReport::SetContext(config, nullptr);
        WindowRecorder window;
        TPlatCriticalReport::SetErrorWindow(&WindowRecorder::Show, &window);
        size_t before = sink.Messages().size();
        std::string logText;
        {
            LogCapture log(0xFFFFFFFF, 0);
            sysCathShowException("Falha sem email", "CPAcquireContext", 7);
            logText = log.Text();
        }
        EXPECT_EQ(before, sink.Messages().size()) << "no mail";
        EXPECT_EQ(1u, window.shown.size()) << "the window is still shown";
        EXPECT_NE(std::string::npos, logText.find("Exception: Function=[CPAcquireContext][7]"));
        EXPECT_EQ(std::string::npos, logText.find(PASSWORD));
        delete config;
    }
}

} // namespace

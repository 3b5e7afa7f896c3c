/*
 * Runs TNuvra's background loaders against the reference service that TestService drives through
 * its admin calls. The certificate load installs the account's end-entity certificates in the
 * user's "MY" store, bound to the provider with the serial as container name, and reports them.
 * The tests also show that failed, stopped or refused loads leave the store as it was. States
 * records the progress callbacks and shows they are raised on the loader thread and delivered on
 * the main thread. The store is read back by a second process of this same executable, which runs
 * the disabled probe test. Further tests cover the device load, the rule of one load at a time,
 * and TDispositivo's date and name conversion.
 */
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppEdition.h"
#include "TCertificate.h"
#include "TDispositivo.h"
#include "TModAppConfig.h"
#include "TNuvra.h"
#include "TPlatMainThread.h"
#include "TPlatStringJSON.h"
#include "TValueJSON.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Environment variable that passes the probe process the path of its output file.
const char PROBE_VARIABLE[] = "ORBEL_LOADERS_PROBE_OUT";
// Upper bound, in milliseconds, for waiting on the probe process.
const DWORD CHILD_WAIT_LIMIT = 60000;
// The report service's key and initialisation vector (development values).
const char REPORT_KEY[] = "0123456789ABCDEFFEDCBA9876543210";
// The same key and IV are written to the registry and given to the service, so the service can
// read the reports it receives.
const char REPORT_IV[] = "1122334455667788";

// A bare Base64 certificate from a PEM as the admin interface sends it in JSON (line breaks
// escaped as \n).
std::string BareBase64(std::string pem)
{
    // Removes the PEM markers, escaped "\n" sequences and real line breaks, leaving only the
    // Base64 body.
    for (const char *cut : {"-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", "\\n", "\n", "\r"}) {
        for (size_t at; (at = pem.find(cut)) != std::string::npos;)
            pem.erase(at, strlen(cut));
    }
    return pem;
}

// Whether one of the current user's stores holds the certificate (bare Base64); with remove it
// is deleted from there (committed), whoever put it there.
bool InUserStore(const char *storeName, const std::string &base64, bool remove = false)
{
    // The first call only sizes the DER; a failure or a zero length means the text is not a usable
    // certificate.
    DWORD len = 0;
    if (!CryptStringToBinaryA(base64.c_str(), 0, CRYPT_STRING_BASE64, nullptr, &len, nullptr, nullptr) || !len)
        return false;
    std::vector<BYTE> der(len);
    if (!CryptStringToBinaryA(base64.c_str(), 0, CRYPT_STRING_BASE64, der.data(), &len, nullptr, nullptr))
        return false;
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), len);
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
    // CERT_FIND_EXISTING matches a certificate with the same encoding as the one decoded, wherever
    // it came from.
    PCCERT_CONTEXT found =
        wanted && s ? CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr) : nullptr;
    bool there = found != nullptr;
    // CertDeleteCertificateFromStore frees the found context itself, so that context is freed by
    // hand only when nothing is deleted.
    if (found && remove) {
        EXPECT_TRUE(CertDeleteCertificateFromStore(found));
        EXPECT_TRUE(CertControlStore(s, 0, CERT_STORE_CTRL_COMMIT, nullptr));
    } else if (found) {
        CertFreeCertificateContext(found);
    }
    if (wanted)
        CertFreeCertificateContext(wanted);
    if (s)
        CertCloseStore(s, 0);
    return there;
}

// What the owner sees: each state recorded on the loader thread, taken over on the main thread.
struct States {
    // One progress state: its two arguments, the thread that reported it and the thread that
    // delivered it.
    struct Seen {
        int state;
        intptr_t a, b;
        DWORD reporter, synced;
    };
    // The state most recently reported; OnSync records it, which relies on each report being
    // delivered before the next one arrives.
    Seen pending = {};
    std::vector<Seen> seen;
    int refuse = -1; // the state the owner answers 0 to

    // Reporting callback; the value it returns decides whether the loader goes on, and 0 is
    // returned only for the state in refuse.
    static int OnState(void *owner, int state, void *a, void *b)
    {
        States *w = static_cast<States *>(owner);
        w->pending = {state, reinterpret_cast<intptr_t>(a), reinterpret_cast<intptr_t>(b), GetCurrentThreadId(), 0};
        return state == w->refuse ? 0 : 1;
    }
    // Delivery callback; it stamps the delivering thread and appends the pending state to the
    // list.
    static void OnSync(void *owner)
    {
        States *w = static_cast<States *>(owner);
        w->pending.synced = GetCurrentThreadId();
        w->seen.push_back(w->pending);
    }
    // "0 1/0/4 1/1/4 2 5/1" with a and b of states 1, a of the final states.
    std::string Text() const
    {
        std::string out;
        for (const Seen &s : seen) {
            out += out.empty() ? "" : " ";
            out += std::to_string(s.state);
            // Only state 1 shows both arguments (index and count); states 5, 7 and 9 show their
            // first argument; other states show the number alone.
            if (s.state == 1)
                out += "/" + std::to_string(s.a) + "/" + std::to_string(s.b);
            else if (s.state == 5 || s.state == 7 || s.state == 9)
                out += "/" + std::to_string(s.a);
        }
        return out;
    }
};

// The reports handed to the installation report, as JSON texts.
std::vector<std::string> reportsSent;
int CatchReport(TNRIdentify *identify, TPlatStringJSON *content)
{
    reportsSent.push_back(content && content->EncodeJSON(1) ? content->TextJSON : "<none>");
    return 1;
}

// The certificates of the user's "MY" store bound to our CryptoAPI provider, as a second copy
// of this program reads them: "serial container provider" per certificate, sorted.
std::set<std::string> SeenByAnotherProcess()
{
    std::set<std::string> seen;
    TempDir dir;
    std::string outFile = dir.File("my.txt");
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string line = std::string("\"") + exe +
                       "\" --gtest_filter=TNuvraLoadersProbe.DISABLED_DumpMyStore --gtest_also_run_disabled_tests";
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    // The variable is set just for the CreateProcess call, which the child inherits, and removed
    // right after.
    SetEnvironmentVariableA(PROBE_VARIABLE, outFile.c_str());
    BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(PROBE_VARIABLE, nullptr);
    EXPECT_TRUE(started) << GetLastError();
    if (!started)
        return seen;
    DWORD waited = WaitForSingleObject(pi.hProcess, CHILD_WAIT_LIMIT);
    // On a timeout the process is terminated and code stays STILL_ACTIVE, which fails the
    // exit-code expectation.
    DWORD code = STILL_ACTIVE;
    if (waited == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(0u, code) << "the reading process failed";
    // One line per certificate; blank lines are dropped.
    for (const std::string &entry : SplitLines(ReadFile(outFile)))
        if (!entry.empty())
            seen.insert(entry);
    return seen;
}

// Run by SeenByAnotherProcess only.
TEST(TNuvraLoadersProbe, DISABLED_DumpMyStore)
{
    char out[MAX_PATH] = {0};
    // Fails when the test is run by hand without the output path.
    ASSERT_NE(0u, GetEnvironmentVariableA(PROBE_VARIABLE, out, sizeof out - 1));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, "MY");
    ASSERT_NE(nullptr, store);
    std::string text;
    PCCERT_CONTEXT ctx = nullptr;
    while ((ctx = CertEnumCertificatesInStore(store, ctx)) != nullptr) {
        DWORD len = 0;
        // Certificates without key-provider information are not bound to any provider and are
        // skipped.
        if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &len))
            continue;
        std::vector<unsigned char> buffer(len);
        if (!CertGetCertificateContextProperty(ctx, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &len))
            continue;
        const CRYPT_KEY_PROV_INFO *info = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(buffer.data());
        std::string provider, container;
        // Wide names are narrowed by keeping each character's low byte, which is enough to compare
        // with the ASCII provider name.
        for (const wchar_t *c = info->pwszProvName; c && *c; c++)
            provider.push_back((char)*c);
        for (const wchar_t *c = info->pwszContainerName; c && *c; c++)
            container.push_back((char)*c);
        if (provider != NR_CSP_NAME)
            continue;
        std::string serial;
        const CRYPT_INTEGER_BLOB &sn = ctx->pCertInfo->SerialNumber;
        char hex[3];
        // CryptoAPI keeps the serial least-significant byte first, so the hex is built from the
        // last byte back. Leading "00" pairs are then cut while more than one byte is left. For
        // example, bytes 01 10 00 give "001001", then "1001".
        for (DWORD i = sn.cbData; i > 0; i--) {
            snprintf(hex, sizeof hex, "%02X", sn.pbData[i - 1]);
            serial += hex;
        }
        while (serial.size() > 2 && serial.compare(0, 2, "00") == 0)
            serial.erase(0, 2);
        text += serial + " " + container + " " + provider + "\n";
    }
    CertCloseStore(store, 0);
    // Written even when empty, so the parent reads an empty set rather than a missing file.
    HANDLE h = CreateFileA(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    WriteFile(h, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(h);
}

// A TNuvra for the reference service with the machine associated to an account of its own
// (as the phone does it), moved back to the demonstration account at the end; no certificate
// of our provider stays in the store.
class TNuvraLoadersTest : public OrbelTest {
protected:
    // Reference service the loaders talk to, and its admin interface used to arrange the accounts
    // and faults.
    TestService service;
    TModAppConfig *config = nullptr;
    TNuvra *nuvra = nullptr;
    std::string account;
    // Progress states recorded through the callbacks registered in SetUp.
    States states;

    void SetUp() override
    {
        OrbelTest::SetUp();
        service.ConfigureRegistry();
        // The installation report goes to the reference service's report path.
        const std::string webInfo = "SOFTWARE\\Arvo\\Orbel\\WebInfo";
        // The report settings are written to the 32-bit registry view under WebInfo.
        RegWriteString(HKEY_LOCAL_MACHINE, webInfo, "WEB_ReportHost", KEY_WOW64_32KEY, "mirex.orbelnet.example");
        RegWriteString(HKEY_LOCAL_MACHINE, webInfo, "WEB_ReportKey", KEY_WOW64_32KEY, REPORT_KEY);
        RegWriteString(HKEY_LOCAL_MACHINE, webInfo, "WEB_ReportIV", KEY_WOW64_32KEY, REPORT_IV);
        service.Admin("reports/key", (std::string("{\"key\":\"") + REPORT_KEY + "\",\"iv\":\"" + REPORT_IV + "\"}").c_str());
        config = new TModAppConfig;
        nuvra = new TNuvra(config);
        // The identity JSON built here is what associates the machine with the account and, in
        // TearDown, back with the demo account.
        ASSERT_EQ(1, nuvra->Identify.Update());
        nuvra->CertStore.RemoveAllCertProvider("MY", NR_CSP_NAME);
        // A fresh account for each test, so that its certificates and devices are the only ones
        // listed.
        account = JsonMember(service.Admin("accounts", R"({"name":"Conta dos carregadores"})"), "id");
        ASSERT_FALSE(account.empty());
        service.Admin("accounts/" + account + "/associate", nuvra->Identify.jsonIdentify.TextJSON);
        reportsSent.clear();
        nuvra->Conex.funcReportCert = CatchReport;
        // Each callback is registered together with the States object as its owner argument.
        nuvra->SetFuncUpdateState({&States::OnState, &states}, {&States::OnSync, &states});
        ASSERT_EQ(1, TPlatMainThread::Init());
    }
    void TearDown() override
    {
        // Sends the machine back to the demonstration account, then removes the provider's
        // certificates before destroying the TNuvra.
        if (nuvra && nuvra->Identify.jsonIdentify.TextJSON)
            service.Admin("accounts/demo/associate", nuvra->Identify.jsonIdentify.TextJSON);
        if (nuvra)
            nuvra->CertStore.RemoveAllCertProvider("MY", NR_CSP_NAME);
        EXPECT_EQ(1, TNuvra::Destroy(nuvra));
        // The configuration is deleted only after the TNuvra that was given it has been destroyed.
        delete config;
        TPlatMainThread::Close();
        OrbelTest::TearDown();
    }
    // A new certificate of the account: its serial and its bare Base64.
    std::pair<std::string, std::string> AddCertificate(const char *subjectCN)
    {
        // The service issues a 1024-bit certificate to the account; the answer gives its serial
        // and PEM.
        std::string answer = service.Admin("accounts/" + account + "/certificates",
                                           (std::string(R"({"bits":1024,"subjectCN":")") + subjectCN + "\"}").c_str());
        return {JsonMember(answer, "serial"), BareBase64(JsonMember(answer, "pem"))};
    }
    // Waits (taking the main thread's messages) for the running load to end.
    void WaitLoad()
    {
        // Main-thread messages are processed in 20 ms slices so that OnSync deliveries run while
        // the load works; the unsigned tick subtraction stays correct when the counter wraps.
        DWORD start = GetTickCount();
        while (nuvra->Thread.IsRunning() && GetTickCount() - start < 60000)
            TPlatMainThread::ProcessMessages(20);
        ASSERT_EQ(0, nuvra->Thread.IsRunning()) << "the load did not end";
    }
};

TEST_F(TNuvraLoadersTest, CertificateLoadInstallsWhatTheServiceSends)
{
    auto first = AddCertificate("Carregador Um");
    auto second = AddCertificate("Carregador Dois");
    ASSERT_FALSE(first.first.empty());
    // Container equals serial, provider is the CSP, one entry per end-entity certificate.
    std::set<std::string> expectedStore = {first.first + " " + first.first + " " + NR_CSP_NAME,
                                           second.first + " " + second.first + " " + NR_CSP_NAME};
    struct Case {
        const char *what;
        std::string answer; // of the certificate list; "" the service's own (root, intermediate, both)
        const char *states;
        size_t listed;
    } cases[] = {
        {"the account's list with its chain", "", "0 1/0/4 1/1/4 1/2/4 1/3/4 2 3 4 5/1", 4},
        {"exactly two certificates",
         R"({\"status\":200,\"content\":[{\"content\":\")" + first.second +
             R"(\",\"certificateAuthorityId\":3},{\"content\":\")" + second.second + R"(\"}]})",
         "0 1/0/2 1/1/2 2 3 4 5/1", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nuvra->CertStore.RemoveAllCertProvider("MY", NR_CSP_NAME);
        states.seen.clear();
        reportsSent.clear();
        // Replaces the service's list answer with the given body, for one request only.
        if (!c.answer.empty())
            service.Admin("faults", (R"({"endpoint":"certificates","kind":"body","times":1,"text":")" + c.answer + "\"}").c_str());
        ASSERT_EQ(1, nuvra->Load_CertServer());
        WaitLoad();
        EXPECT_EQ(c.states, states.Text()) << nuvra->Conex.Request_MsgErro;
        for (const States::Seen &s : states.seen) {
            EXPECT_NE(GetCurrentThreadId(), s.reporter) << "state " << s.state << " comes from the loader";
            EXPECT_EQ(GetCurrentThreadId(), s.synced) << "state " << s.state << " is shown on the main thread";
        }
        EXPECT_EQ((int)c.listed, nuvra->listCertServer.Count());
        // Only the two end-entity certificates reach listCertStore, however many the list holds.
        ASSERT_EQ(2, nuvra->listCertStore.Count()) << "both end-entity certificates are installed";
        EXPECT_EQ(expectedStore, SeenByAnotherProcess()) << "bound to the CSP, container = serial";

        // One report of the two end-entity certificates, members in order; a certificate
        // without "certificateAuthorityId" counts as the end-entity certificate it is.
        ASSERT_EQ(1u, reportsSent.size());
        std::string expected = "[";
        for (int i = 0; i < nuvra->listCertServer.Count(); i++) {
            TCertificate *cert = nuvra->listCertServer.Get(i);
            // Only end-entity certificates are reported; the expected JSON is built in list order
            // with the members in the order the report uses.
            if (cert->CertKind != CERT_KIND_USER)
                continue;
            expected += std::string(expected.size() > 1 ? "," : "") + "{\"SerialNumber\":\"" + cert->SerialNumber.Text() +
                        "\",\"PrintSHA1\":\"" + cert->PrintSHA1.Text() + "\",\"PrintSHA256\":\"" +
                        cert->PrintSHA256.Text() + "\",\"SubjectName\":\"" + cert->SubjectCN.Text() +
                        "\",\"DateNotAfter\":\"" + cert->DateNotAfter.Text() + "\",\"DateNotBefore\":\"" +
                        cert->DateNotBefore.Text() + "\"}";
        }
        expected += "]";
        EXPECT_EQ(expected, reportsSent[0]);
        EXPECT_NE(std::string::npos, expected.find("Carregador Dois"));
    }

    // Without a hook the report reaches the report service, which reads both certificates.
    nuvra->Conex.funcReportCert = nullptr;
    std::string before = service.Admin("requests?endpoint=webinfo");
    ASSERT_EQ(1, nuvra->Load_CertServer());
    WaitLoad();
    EXPECT_NE(before, service.Admin("requests?endpoint=webinfo")) << "a report was posted";
    std::string last = service.Admin("reports/last");
    EXPECT_EQ("", JsonMember(last, "rejected")) << last;
    EXPECT_EQ("1", JsonMember(last, "outer.reqType"));
    std::set<std::string> reported = {JsonMember(last, "content.0.SerialNumber"), JsonMember(last, "content.1.SerialNumber")};
    EXPECT_EQ((std::set<std::string>{first.first, second.first}), reported) << last;
    EXPECT_EQ("", JsonMember(last, "content.2.SerialNumber")) << "only the end-entity certificates";
}

TEST_F(TNuvraLoadersTest, FailedOrStoppedLoadsLeaveTheStore)
{
    // One certificate installed first, so the test can show that later failures neither remove it
    // nor add to it.
    AddCertificate("Carregador Antigo");
    ASSERT_EQ(1, nuvra->Load_CertServer());
    WaitLoad();
    const std::set<std::string> installed = SeenByAnotherProcess();
    ASSERT_EQ(1u, installed.size());

    struct Case {
        const char *what;
        const char *fault; // null: none
        int refuse;        // the state the owner answers 0 to
        const char *states;
        bool askedForTheList;
    } cases[] = {
        {"list request fails", R"({"endpoint":"certificates","kind":"status","status":500,"message":"Falha","times":1})",
         -1, "0 5/0", true},
        {"a certificate that does not load",
         R"({"endpoint":"certificates","kind":"body","times":1,"text":"{\"status\":200,\"content\":[{\"content\":\"MIIB\",\"certificateAuthorityId\":2}]}"})",
         -1, "0 1/0/1 5/0", true},
        {"owner stops at state 0", nullptr, 0, "0 5/0", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        states.seen.clear();
        states.refuse = c.refuse;
        reportsSent.clear();
        if (c.fault)
            service.Admin("faults", c.fault);
        std::string before = service.Admin("requests?endpoint=certificates");
        ASSERT_EQ(1, nuvra->Load_CertServer());
        WaitLoad();
        EXPECT_EQ(c.states, states.Text());
        EXPECT_EQ(installed, SeenByAnotherProcess()) << "the store is untouched";
        EXPECT_TRUE(reportsSent.empty());
        // The service's request log for the list changes only when the load actually asked for it.
        EXPECT_EQ(c.askedForTheList, before != service.Admin("requests?endpoint=certificates"));
    }
}

// Each kind of failure at each request of a certificate load (the desktop token, then the
// list): the load ends in state 5 with 0, the connection tells why, and the store keeps what
// it held. A list whose certificates cannot be read installs nothing either.
TEST_F(TNuvraLoadersTest, FaultsAtEachRequestOfACertificateLoadLeaveTheStore)
{
    const char MSG_DEFAULT[] = "Ocorreu um erro interno. Tente novamente.";
    AddCertificate("Carregador Falhas");
    ASSERT_EQ(1, nuvra->Load_CertServer());
    WaitLoad();
    const std::set<std::string> installed = SeenByAnotherProcess();
    ASSERT_EQ(1u, installed.size());
    // A short limit for the slow answers (libcurl still counts a stall over its last seconds).
    config->CNX_TO_MS_HTTP_Request = 1000;

    // Builds a fault on one endpoint that applies to a single request.
    auto one = [](const std::string &endpoint, const std::string &rest) {
        return "{\"endpoint\":\"" + endpoint + "\",\"times\":1," + rest + "}";
    };
    struct Case {
        std::string what;
        std::vector<std::string> faults;
        const char *states;
        int codErro;
        std::string msgErro;
    };
    std::vector<Case> cases;
    const char *requests[] = {"desktopauth", "certificates"};
    // Each fault kind is tried on the token request and again on the list request.
    for (int i = 0; i < 2; i++) {
        const std::string e = requests[i];
        cases.push_back({"status 500 at " + e, {one(e, R"("kind":"status")")}, "0 5/0", 500,
                         "Erro interno do servidor. Tente novamente mais tarde."});
        cases.push_back({"status 500 without message at " + e,
                         {one(e, R"("kind":"status")"), one(e, R"("kind":"drop","member":"message")")}, "0 5/0", 500,
                         "'Message' não informada."});
        cases.push_back({"not JSON at " + e, {one(e, R"("kind":"not_json")")}, "0 5/0", 0, MSG_DEFAULT});
        cases.push_back({"slow answer at " + e, {one(e, R"("kind":"delay","ms":9000)")}, "0 5/0", 0, MSG_DEFAULT});
        cases.push_back({"cut mid-body at " + e, {one(e, R"("kind":"cut","bytes":6)")}, "0 5/0", 0, MSG_DEFAULT});
        cases.push_back({"wrong certificate at " + e,
                         {i == 0 ? std::string(R"({"kind":"wrong_cert"})") : one("desktopauth", R"("kind":"wrong_cert")")},
                         "0 5/0", 0, MSG_DEFAULT});
        cases.push_back({e + " without status", {one(e, R"("kind":"drop","member":"status")")}, "0 5/0", 0,
                         "'Status' não informado."});
    }
    // Without content in the token answer, the load reports 401 and the message asking for the
    // authentication token.
    cases.push_back({"desktopauth without content", {one("desktopauth", R"("kind":"drop","member":"content")")},
                     "0 5/0", 401, "Cabe\xE7" "alho 'Auth' ausente: \xE9 necess\xE1rio o token de autentica\xE7\xE3o."});
    cases.push_back({"certificates without content", {one("certificates", R"("kind":"drop","member":"content")")},
                     "0 5/0", 200, MSG_DEFAULT});
    // When every certificate's content is dropped, each entry is still counted in state 1, but
    // with none loaded the load ends in 5/0.
    cases.push_back({"certificates without each certificate",
                     {one("certificates", R"("kind":"drop","member":"content.content")")},
                     "0 1/0/3 1/1/3 1/2/3 5/0", 200, MSG_DEFAULT});
    // Without the authority numbers the certificates tell their kind themselves: only the
    // user's certificate goes to "MY".
    cases.push_back({"certificates without their authority number",
                     {one("certificates", R"("kind":"drop","member":"content.certificateAuthorityId")")},
                     "0 1/0/3 1/1/3 1/2/3 2 3 4 5/1", 200, MSG_DEFAULT});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Faults left over from the previous case are cleared before the new ones are added.
        service.Admin("faults/clear", "{}");
        states.seen.clear();
        for (const std::string &f : c.faults)
            service.Admin("faults", f.c_str());
        DWORD started = GetTickCount();
        ASSERT_EQ(1, nuvra->Load_CertServer());
        WaitLoad();
        EXPECT_LT(GetTickCount() - started, 15000u);
        EXPECT_EQ(c.states, states.Text());
        // The error code and message set by the failed request, checked together with the
        // untouched store.
        EXPECT_EQ(c.codErro, nuvra->Conex.Request_CodErro);
        EXPECT_EQ(c.msgErro, nuvra->Conex.Request_MsgErro ? nuvra->Conex.Request_MsgErro : "(null)");
        EXPECT_EQ(installed, SeenByAnotherProcess()) << "nothing removed, nothing half installed";
    }
    service.Admin("faults/clear", "{}");
}

// An entry of the list that does not load costs that entry only: the others are installed,
// and only then goes what the list no longer holds.
TEST_F(TNuvraLoadersTest, ABadEntryOfTheListCostsOnlyThatEntry)
{
    auto kept = AddCertificate("Carregador Mantido");
    auto dropped = AddCertificate("Carregador Retirado");
    auto added = AddCertificate("Carregador Novo");
    // Builds a one-time list body from the given Base64 contents, each marked with authority
    // number 3.
    auto body = [](const std::vector<std::string> &contents) {
        std::string items;
        for (const std::string &content : contents)
            items += std::string(items.empty() ? "" : ",") + R"({\"content\":\")" + content +
                     R"(\",\"certificateAuthorityId\":3})";
        return R"({"endpoint":"certificates","kind":"body","times":1,"text":"{\"status\":200,\"content\":[)" + items +
               "]}\"}";
    };
    auto entry = [](const std::pair<std::string, std::string> &cert) {
        return cert.first + " " + cert.first + " " + NR_CSP_NAME;
    };
    // The first load installs kept and dropped, which sets up the state that the second load
    // changes.
    service.Admin("faults", body({kept.second, dropped.second}).c_str());
    ASSERT_EQ(1, nuvra->Load_CertServer());
    WaitLoad();
    ASSERT_EQ((std::set<std::string>{entry(kept), entry(dropped)}), SeenByAnotherProcess());

    states.seen.clear();
    // The second list drops one certificate, holds an entry that does not load, and adds a new
    // one. The load still succeeds: kept stays, added is installed and dropped is removed.
    service.Admin("faults", body({kept.second, "MIIB", added.second}).c_str());
    ASSERT_EQ(1, nuvra->Load_CertServer());
    WaitLoad();
    EXPECT_EQ("0 1/0/3 1/1/3 1/2/3 2 3 4 5/1", states.Text()) << nuvra->Conex.Request_MsgErro;
    EXPECT_EQ((std::set<std::string>{entry(kept), entry(added)}), SeenByAnotherProcess());
    EXPECT_EQ(2, nuvra->listCertStore.Count());
}

// The service's root and intermediate anchor the account's certificate: they are installed
// with it, and removed with it.
TEST_F(TNuvraLoadersTest, TheServicesAuthoritiesComeAndGoWithTheCertificates)
{
    std::string answer = service.Admin("accounts/" + account + "/certificates",
                                       R"({"bits":1024,"subjectCN":"Carregador Cadeia"})");
    // The service's answer also gives the root and intermediate that anchor the new certificate.
    const std::string root = BareBase64(JsonMember(answer, "rootPem"));
    const std::string inter = BareBase64(JsonMember(answer, "intermediatePem"));
    ASSERT_FALSE(root.empty());
    ASSERT_FALSE(inter.empty());
    // Whatever an earlier run left there would count as the user's own.
    InUserStore("ROOT", root, true);
    InUserStore("CA", inter, true);

    ASSERT_EQ(1, nuvra->Load_CertServer());
    WaitLoad();
    ASSERT_EQ(1, nuvra->listCertStore.Count()) << nuvra->Conex.Request_MsgErro;
    // The load puts the root in the user's "ROOT" store and the intermediate in "CA".
    EXPECT_TRUE(InUserStore("ROOT", root));
    EXPECT_TRUE(InUserStore("CA", inter));

    // Removing the store empties both lists and takes the root and intermediate away with the
    // certificate.
    EXPECT_EQ(1, nuvra->Remove_CertStore());
    EXPECT_EQ(0, nuvra->listCertStore.Count());
    EXPECT_EQ(0, nuvra->listCertServer.Count());
    EXPECT_TRUE(SeenByAnotherProcess().empty());
    EXPECT_FALSE(InUserStore("ROOT", root));
    EXPECT_FALSE(InUserStore("CA", inter));
}

TEST_F(TNuvraLoadersTest, OneLoadAtATime)
{
    // Delaying the token request keeps the certificate load running while the other loads are
    // tried; each of them returns 0.
    service.Admin("faults", R"({"endpoint":"desktopauth","kind":"delay","ms":1500,"times":1})");
    ASSERT_EQ(1, nuvra->Load_CertServer());
    EXPECT_EQ(0, nuvra->Load_DispServer());
    EXPECT_EQ(0, nuvra->Load_CertServer());
    EXPECT_EQ(0, nuvra->Load_VersionCheck());
    WaitLoad();
    ASSERT_FALSE(states.seen.empty());
    for (const States::Seen &s : states.seen)
        EXPECT_LE(s.state, 5) << "only the certificate load ran";
    EXPECT_EQ(5, states.seen.back().state);
    // Once it has ended the next one starts.
    states.seen.clear();
    ASSERT_EQ(1, nuvra->Load_DispServer());
    WaitLoad();
    EXPECT_EQ(7, states.seen.back().state);
}

TEST_F(TNuvraLoadersTest, DeviceLoad)
{
    // "name" with ç and ã (two bytes each in UTF-8); the second device has no nickname.
    service.Admin("accounts/" + account + "/devices",
                  "{\"imei\":\"356938035643809\",\"name\":\"Telefone da Concei\xC3\xA7\xC3\xA3o\",\"nickname\":\"Meu\","
                  "\"associationDate\":\"2021-12-31 23:59:59\"}");
    service.Admin("accounts/" + account + "/devices",
                  R"({"imei":"490154203237518","name":"Tablet","associationDate":"2023-05-10 14:03:22"})");
    ASSERT_EQ(1, nuvra->Load_DispServer());
    WaitLoad();
    // State 6 starts the device load, each device gives state 1 with index and count, and 7/1 ends
    // it successfully.
    EXPECT_EQ("6 1/0/2 1/1/2 7/1", states.Text()) << nuvra->Conex.Request_MsgErro;
    ASSERT_EQ(2, nuvra->listDisp.Count());
    TDispositivo *phone = nuvra->listDisp.Get(0);
    EXPECT_STREQ("356938035643809", phone->IMEI);
    // The UTF-8 name is stored as single Latin-1 bytes.
    EXPECT_STREQ("Telefone da Concei\xE7\xE3o", phone->Nome);
    EXPECT_STREQ("Meu", phone->Apelido);
    // The service's date and time come back as day/month/year with the same time.
    EXPECT_STREQ("31/12/2021 23:59:59", phone->DataAssociacao);
    TDispositivo *tablet = nuvra->listDisp.Get(1);
    EXPECT_STREQ("Tablet", tablet->Nome);
    // A device without a nickname gets a null nickname.
    EXPECT_EQ(nullptr, tablet->Apelido);
    EXPECT_STREQ("10/05/2023 14:03:22", tablet->DataAssociacao);
    EXPECT_EQ(nullptr, nuvra->listDisp.Get(2));

    // A failed request keeps the list; an answer whose "content" is unusable empties it.
    struct Case {
        const char *what;
        const char *fault;
        int count;
    } cases[] = {
        {"service error", R"({"endpoint":"devices","kind":"status","status":500,"message":"Falha","times":1})", 2},
        {"empty content array",
         R"({"endpoint":"devices","kind":"body","times":1,"text":"{\"status\":200,\"content\":[]}"})", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        states.seen.clear();
        service.Admin("faults", c.fault);
        ASSERT_EQ(1, nuvra->Load_DispServer());
        WaitLoad();
        // Both cases end in 7/0; only the count of devices differs.
        EXPECT_EQ("6 7/0", states.Text());
        EXPECT_EQ(c.count, nuvra->listDisp.Count());
    }
}

TEST(TDispositivoTest, DatesAndNames)
{
    // A date as received and as stored, or null when SetInfo refuses it.
    struct Case {
        const char *received;
        const char *stored; // null: refused
    } dates[] = {
        {"2021-12-31 23:59:59", "31/12/2021 23:59:59"},
        {"2023-05-10 14:03:22.45", "10/05/2023 14:03:22"},
        {"2024-02-29 00:00:00", "29/02/2024 00:00:00"},
        {"2023-02-29 00:00:00", nullptr},
        {"2023-13-01 00:00:00", nullptr},
        {"2023-05-10T14:03:22", nullptr},
        {"10/05/2023 14:03:22", nullptr},
        {"2023-05-10", nullptr},
        {"", nullptr},
    };
    for (const Case &c : dates) {
        SCOPED_TRACE(c.received);
        TDispositivo d;
        // SetInfo takes IMEI, name, association date and nickname in that order; a refused date
        // leaves the other fields set.
        d.SetInfo("1", nullptr, c.received, nullptr);
        if (c.stored)
            EXPECT_STREQ(c.stored, d.DataAssociacao);
        else
            EXPECT_EQ(nullptr, d.DataAssociacao);
        EXPECT_STREQ("1", d.IMEI);
        EXPECT_EQ(nullptr, d.Nome);
    }
    // Beyond Latin-1 only the low byte stays (U+0141 is 41, "A").
    TDispositivo d;
    d.SetInfo(nullptr, "\xC5\x81" "b", nullptr, "\xC3\xA7");
    EXPECT_STREQ("Ab", d.Nome);
    EXPECT_STREQ("\xE7", d.Apelido);
    d.SetInfo(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(nullptr, d.Apelido) << "SetInfo starts from a clear device";
}

} // namespace

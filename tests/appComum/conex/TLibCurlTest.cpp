/*
 * Exercises TLibCurl::Request against a local TestService, sending requests for the production
 * host name to it through ConnectTo and verifying them with the service's own CA file. The fixture
 * wires each test's client to the service and reads back what the service saw through its admin
 * calls: the recorded desktopauth requests, and counters of connections and requests. The tests
 * cover how the body picks the method, what counts as a completed transfer, the write hook, log
 * text and masking, timeouts and cancellation, and connection reuse, including reuse from several
 * threads.
 */
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TArvoMemory.h"
#include "FixturePath.h"
#include "TLibCurl.h"
#include "TPlatStringJSON.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

const char *const DESKTOPAUTH = "https://mirex.orbelnet.example/Service/Microservice/Authentication/api/authorization/desktopauth";

class TLibCurlTest : public OrbelTest {
protected:
    TestService service;
    TLibCurl curl;
    std::string connectTo;

    void SetUp() override
    {
        OrbelTest::SetUp();
        connectTo = service.ConnectTo();
        curl.ConnectTo = connectTo.c_str();
        service.Admin("requests", nullptr); // touch: the service is up
    }
    // The admin reply lists the recorded desktopauth requests, and callers search it with rfind so
    // that they match the most recent one.
    std::string LastRequest() { return service.Admin("requests?endpoint=desktopauth"); }
    // Connections that carried service requests, and the requests to the desktopauth path, so far.
    int ServiceConnections() { return atoi(JsonMember(service.Admin("counters"), "service_connections").c_str()); }
    int DesktopauthRequests()
    {
        // The request counter is keyed by path: skipping the 30 characters of the scheme and host
        // leaves "/Service/Microservice/Authentication/api/authorization/desktopauth".
        return atoi(JsonMember(service.Admin("counters"), DESKTOPAUTH + strlen("https://mirex.orbelnet.example")).c_str());
    }
    // Sends the one-member JSON body by POST and returns Request's result, which the tests treat
    // as 1 for a completed transfer and 0 for a failed one.
    int Desktopauth(TLibCurl &client, const char *caFile)
    {
        TArvoMemory recv, body;
        body.AddString(R"({"dna":"00"})");
        return client.Request(1, DESKTOPAUTH, caFile, nullptr, &recv, &body);
    }
};

// Adds each chunk's length to the size_t behind param and returns 0, which, as the test below
// shows, keeps nothing of the chunk in the receiving buffer.
int DeclineEveryChunk(void *param, const void *, size_t lenChunk)
{
    *static_cast<size_t *>(param) += lenChunk;
    return 0;
}

TEST_F(TLibCurlTest, BodyDecidesBetweenPostAndGet)
{
    TArvoMemory recv, empty, body;
    body.AddString(R"({"dna":"00"})");
    // Method 1 with an empty body goes out as GET; the server's 405 reply is still stored and the
    // call still returns 1, and the stored text ends with a zero byte that LenFileData counts.
    ASSERT_EQ(1, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &empty));
    EXPECT_NE(std::string::npos, LastRequest().rfind(R"("method": "GET")")) << "a POST without body goes out as a GET";
    EXPECT_NE(std::string::npos, std::string(recv.Text()).find("\"status\":405")) << "whatever the server answers is the result";
    EXPECT_EQ(0, recv.FileData[recv.LenFileData - 1]) << "the received text ends with a counted zero byte";

    LogCapture log(DEBUG_ERRO_0, 0);
    // Method 0 with a body logs exactly one error line and sends the request with an empty body.
    ASSERT_EQ(1, curl.Request(0, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
    EXPECT_EQ("IMPLEMENTAR AQUI A PASSAGEM DE PARAMETROS NA URL\n", log.Text());
    std::string last = LastRequest();
    EXPECT_NE(std::string::npos, last.rfind(R"("body": "")")) << "a GET sends no body";
}

TEST_F(TLibCurlTest, ServerErrorStatusIsStillATransfer)
{
    // The service is asked to answer the next desktopauth request with status 500, once; Request
    // still returns 1, and the reply carries that status.
    service.Admin("faults", R"({"endpoint":"desktopauth","kind":"status","status":500,"times":1})");
    TArvoMemory recv, body;
    body.AddString(R"({"dna":"00"})");
    EXPECT_EQ(1, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
    EXPECT_NE(std::string::npos, std::string(recv.Text()).find("\"status\":500"));
}

TEST_F(TLibCurlTest, HookDecidesWhatIsKept)
{
    size_t seen = 0;
    curl.FuncWriteData = DeclineEveryChunk;
    curl.FuncWriteParam = &seen;
    TArvoMemory recv, body;
    body.AddString(R"({"dna":"00"})");
    // With the hook set, the transfer completes and the hook sees the bytes, yet recv holds only
    // the one zero byte that Request appends.
    ASSERT_EQ(1, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
    EXPECT_GT(seen, 0u) << "every chunk reached the hook";
    EXPECT_EQ(1u, recv.LenFileData) << "only the appended zero byte";

    TPlatStringJSON json, send;
    send.Add("dna", "00");
    send.EncodeJSON(0);
    // Into a JSON object the same empty result returns 0, because nothing parses; with the hook
    // cleared, the reply reaches the object and its status reads 400.
    EXPECT_EQ(0, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &json, &send))
        << "nothing kept: nothing to parse";
    curl.FuncWriteData = nullptr;
    EXPECT_EQ(1, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &json, &send));
    EXPECT_STREQ("400", json.GetValue("status"));
}

TEST_F(TLibCurlTest, MissingCAFileSendsNothing)
{
    LogCapture log(DEBUG_ERRO_0, 0);
    TArvoMemory recv;
    // A CA path that does not exist makes Request return 0 and log one error line naming the path;
    // no body is given here.
    EXPECT_EQ(0, curl.Request(1, DESKTOPAUTH, "C:\\nao\\existe.pem", nullptr, &recv, nullptr));
    EXPECT_EQ("N\xE3o foi possivel encontrar a CA para verificar o Peer, FileName_CAPeer=[C:\\nao\\existe.pem]\n",
              log.Text());
}

TEST_F(TLibCurlTest, TransferTraceTitlesEachKindOnceAndHidesSecrets)
{
    LogCapture log(DEBUG_INFO_U, 0);
    TArvoMemory recv, body, header;
    header.AddString("Auth: segredo-do-desktop");
    body.AddString(R"({"dna":"00"})");
    // The extra header carries a secret: the trace must show the header name followed by *** and
    // never the value, and must print each direction's title once, the send title before the
    // request line.
    ASSERT_EQ(1, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), &header, &recv, &body));
    std::string text = log.Text();
    size_t sendTitle = text.find("=> Send header\n");
    size_t recvTitle = text.find("<= Recv header:\n");
    ASSERT_NE(std::string::npos, sendTitle);
    ASSERT_NE(std::string::npos, recvTitle);
    EXPECT_EQ(std::string::npos, text.find("=> Send header\n", sendTitle + 1)) << "one title for the request headers";
    EXPECT_EQ(std::string::npos, text.find("<= Recv header:\n", recvTitle + 1))
        << "one title before the first of several response header lines";
    EXPECT_LT(sendTitle, text.find("POST /Service/Microservice/Authentication"));
    EXPECT_NE(std::string::npos, text.find("Auth: ***"));
    EXPECT_EQ(std::string::npos, text.find("segredo-do-desktop"));
}

// A server that takes the connection and never says a word: the TLS handshake never ends.
class SilentServer {
public:
    // Binding loopback port 0 lets the system choose a free port, which getsockname reads back;
    // port stays 0 if any step fails, and the test checks for that.
    SilentServer()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        if (listener != INVALID_SOCKET && bind(listener, (sockaddr *)&addr, sizeof addr) == 0 &&
            listen(listener, 4) == 0 && getsockname(listener, (sockaddr *)&addr, &len) == 0)
            port = ntohs(addr.sin_port);
    }
    // The listener never accepts and never writes, so a client's TLS handshake gets no reply until
    // the listener is closed here; the WSAStartup of the constructor is paired with this
    // WSACleanup.
    ~SilentServer()
    {
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        WSACleanup();
    }
    std::string ConnectTo() const { return "::127.0.0.1:" + std::to_string(port); }
    int port = 0;

private:
    SOCKET listener = INVALID_SOCKET;
};

TEST_F(TLibCurlTest, ServerThatNeverAnswersHitsTheConnectLimit)
{
    SilentServer silent;
    ASSERT_NE(0, silent.port);
    std::string to = silent.ConnectTo();
    // With TimeOutMs at 1500 the call must end within 1 to 4 s; with 0 the 10 s default applies,
    // checked within 9 to 14 s; either way ResultCurl must be 28.
    struct Case {
        int timeOutMs;
        DWORD atLeast, atMost;
    } cases[] = {
        {1500, 1000, 4000},
        {0, 9000, 14000}, // none given: 10 s
    };
    for (const Case &c : cases) {
        TLibCurl curl;
        curl.ConnectTo = to.c_str();
        curl.TimeOutMs = c.timeOutMs;
        TArvoMemory recv, body;
        body.AddString(R"({"dna":"00"})");
        DWORD start = GetTickCount();
        EXPECT_EQ(0, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
        DWORD took = GetTickCount() - start;
        EXPECT_EQ(28, curl.ResultCurl) << "CURLE_OPERATION_TIMEDOUT, TimeOutMs=" << c.timeOutMs;
        EXPECT_GE(took, c.atLeast) << c.timeOutMs;
        EXPECT_LE(took, c.atMost) << c.timeOutMs;
    }
}

TEST_F(TLibCurlTest, CancelFlagEndsAWaitingTransfer)
{
    // The service holds the next desktopauth reply for 20 s, once, while a thread sets the flag
    // after 700 ms; Request must return 0 within 2.5 s with ResultCurl 42, and log the
    // interruption as info rather than as a perform error.
    service.Admin("faults", R"({"endpoint":"desktopauth","kind":"delay","ms":20000,"times":1})");
    volatile unsigned char cancel = 0;
    curl.CancelFlag = &cancel;
    std::thread setter([&cancel] {
        Sleep(700);
        cancel = 1;
    });
    TArvoMemory recv, body;
    body.AddString(R"({"dna":"00"})");
    LogCapture log(DEBUG_ERRO_0 | DEBUG_INFO_0);
    DWORD start = GetTickCount();
    EXPECT_EQ(0, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
    DWORD took = GetTickCount() - start;
    setter.join();
    EXPECT_EQ(42, curl.ResultCurl) << "CURLE_ABORTED_BY_CALLBACK";
    EXPECT_LT(took, 2500u);
    EXPECT_NE(std::string::npos, log.Text().find("Transferencia interrompida a pedido\n")) << log.Text();
    EXPECT_EQ(std::string::npos, log.Text().find("Erro curl_easy_perform")) << "a cancel is no error";

    // Still set: the next transfer does not even wait for its answer.
    start = GetTickCount();
    EXPECT_EQ(0, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
    EXPECT_LT(GetTickCount() - start, 2500u);
    // Only clearing the flag lets the client transfer again, since the call above shows that the
    // flag is still in force between calls.
    cancel = 0;
    EXPECT_EQ(1, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
}

} // namespace

TEST_F(TLibCurlTest, RequestsOfOneObjectShareOneConnection)
{
    // Counters are read before and after, so only the changes this test causes count: five
    // requests over one new connection, then one more connection for a second object.
    const int connections = ServiceConnections(), requests = DesktopauthRequests();
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(1, Desktopauth(curl, service.CAFile().c_str())) << i;
    EXPECT_EQ(5, DesktopauthRequests() - requests);
    EXPECT_EQ(1, ServiceConnections() - connections) << "one TCP connection and TLS handshake for all five";

    // Another object has connections of its own.
    TLibCurl other;
    other.ConnectTo = connectTo.c_str();
    ASSERT_EQ(1, Desktopauth(other, service.CAFile().c_str()));
    EXPECT_EQ(2, ServiceConnections() - connections);
}

TEST_F(TLibCurlTest, ConnectionIsNotReusedUnderOtherVerificationSettings)
{
    // A connection verified against the service's CA must not carry a request that names
    // another CA, or none (the Windows root store alone): those fail their own verification.
    const std::string serviceCA = service.CAFile(), otherCA = FixturePath("pki/root.pem");
    struct Case {
        const char *caFile;
        int result;
    } cases[] = {
        {serviceCA.c_str(), 1}, {otherCA.c_str(), 0}, {nullptr, 0}, {serviceCA.c_str(), 1}, {otherCA.c_str(), 0},
    };
    // Failed verifications carry no request and so add no connection; one new connection means the
    // fourth case reused the first case's connection despite the failures in between.
    const int connections = ServiceConnections();
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, Desktopauth(curl, c.caFile)) << (c.caFile ? c.caFile : "(none)");
        if (!c.result) {
            EXPECT_EQ(60, curl.ResultCurl) << "CURLE_PEER_FAILED_VERIFICATION, " << (c.caFile ? c.caFile : "(none)");
        }
    }
    EXPECT_EQ(1, ServiceConnections() - connections) << "the verified connection served both requests that named its CA";
}

// Four threads each send ten requests through the same object; every request must succeed and be
// counted, and at least one connection must be opened.
TEST_F(TLibCurlTest, TransfersOfOneObjectFromSeveralThreads)
{
    const int requests = DesktopauthRequests(), connections = ServiceConnections();
    const int threads = 4, each = 10;
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([this, t, &failures] {
            for (int i = 0; i < each; i++)
                if (Desktopauth(curl, service.CAFile().c_str()) != 1)
                    failures[t]++;
        });
    for (std::thread &w : workers)
        w.join();
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(0, failures[t]) << "thread " << t;
    EXPECT_EQ(threads * each, DesktopauthRequests() - requests);
    const int opened = ServiceConnections() - connections;
    EXPECT_GE(opened, 1);
    // The kept handle came through the crowd with its connection: the next request opens none.
    ASSERT_EQ(1, Desktopauth(curl, service.CAFile().c_str()));
    EXPECT_EQ(opened, ServiceConnections() - connections);
}

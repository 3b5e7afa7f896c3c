#include <winsock2.h>
#include <windows.h>

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ConexGlobal.h"
#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TLibCurl.h"
#include "TLibCurlSMTP.h"
#include "TLibWebSocket.h"
#include "TNRConex.h"
#include "TPlatConexTCP.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

const char *const DESKTOPAUTH =
    "https://mirex.orbelnet.example/Service/Microservice/Authentication/api/authorization/desktopauth";

// Whether this process can make a socket, which needs Windows Sockets started.
bool SocketsStarted()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return WSAGetLastError() != WSANOTINITIALISED;
    closesocket(s);
    return true;
}

// The objects of the service client are built at library attach in the providers, under the
// loader lock: building and destroying them must start no library.
TEST(ConexGlobal, BuildingTheClientStartsNothingTheFirstTransferStartsIt)
{
    // Whatever this process started before (when the tests share one process) is undone for
    // the check and given back afterwards.
    int before = 0;
    while (WSACleanup() == 0)
        before++;
    ASSERT_FALSE(SocketsStarted());

    delete new TPlatConexTCP;
    delete new TLibWebSocket;
    delete new TLibCurl;
    delete new TNRConex(nullptr, nullptr);
    bool startedByObjects = SocketsStarted();
    for (int i = 0; i < before; i++) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    EXPECT_FALSE(startedByObjects) << "Windows Sockets (and libcurl with it) started by a constructor";

    TestService service;
    TLibCurl curl;
    std::string connectTo = service.ConnectTo();
    curl.ConnectTo = connectTo.c_str();
    TArvoMemory recv, body;
    body.AddString(R"({"dna":"00"})");
    EXPECT_EQ(1, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
    EXPECT_TRUE(SocketsStarted()) << "the first transfer starts what it needs";
    EXPECT_EQ(0, conex_InitTransfer());
}

// The critical-error mail is a transfer like the others: it starts what every transfer needs
// once for the process, and the end of its object undoes none of it, since other threads of
// the host may be transferring.
TEST(ConexGlobal, MailStartsWhatEveryTransferNeedsAndItsEndUndoesNothing)
{
    ASSERT_FALSE(SocketsStarted()) << "a fresh process";
    {
        TLibCurlSMTP smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = 1; // nobody listens there: the exchange ends at the connection
        smtp.MailBox = "reporte@mirex.example";
        smtp.ConnectTimeoutMs = 5000;
        EXPECT_EQ(0, smtp.Send("assunto", "corpo"));
        EXPECT_NE(0, smtp.ResultCurl);
    }
    EXPECT_TRUE(SocketsStarted()) << "Windows Sockets (and libcurl with it) ended with the mail's object";
    EXPECT_EQ(0, conex_InitTransfer());
}

// A configuration file the host process names in OPENSSL_CONF; read, it would define an object
// name that OpenSSL does not know otherwise.
class HostOpenSSLConf {
public:
    HostOpenSSLConf()
    {
        file = dir.File("openssl.cnf");
        FILE *f = fopen(file.c_str(), "wb");
        fputs("openssl_conf = orbel_init\n"
              "[orbel_init]\n"
              "oid_section = orbel_oids\n"
              "[orbel_oids]\n"
              "orbelConfigLida = 1.3.6.1.4.1.55555.7\n",
              f);
        fclose(f);
        SetEnvironmentVariableA("OPENSSL_CONF", file.c_str());
        _putenv_s("OPENSSL_CONF", file.c_str());
    }
    ~HostOpenSSLConf()
    {
        SetEnvironmentVariableA("OPENSSL_CONF", nullptr);
        _putenv_s("OPENSSL_CONF", "");
    }
    // Whether OpenSSL read the file: asking for the name makes OpenSSL load its configuration
    // unless that was settled before.
    static bool Read() { return OBJ_txt2nid("orbelConfigLida") != NID_undef; }

private:
    TempDir dir;
    std::string file;
};

// Each runs in a fresh process under ctest: the first use of OpenSSL is the one named.
TEST(ConexGlobal, CertificateLoadNeverReadsTheHostsOpenSSLConfiguration)
{
    HostOpenSSLConf conf;
    TArvoMemory pem;
    pem.AddString(ReadFixture("pki/ee2048.pem").c_str());
    TCertificate cert;
    ASSERT_EQ(1, cert.LoadCert_FromMemory(&pem));
    EXPECT_FALSE(HostOpenSSLConf::Read());
}

TEST(ConexGlobal, TransferNeverReadsTheHostsOpenSSLConfiguration)
{
    HostOpenSSLConf conf;
    TestService service;
    TLibCurl curl;
    std::string connectTo = service.ConnectTo();
    curl.ConnectTo = connectTo.c_str();
    TArvoMemory recv, body;
    body.AddString(R"({"dna":"00"})");
    ASSERT_EQ(1, curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body));
    EXPECT_FALSE(HostOpenSSLConf::Read());
}

// The blocks OpenSSL holds, counted from its first allocation in the process.
std::atomic<long> openSSLBlocks{0};

void *CountedMalloc(size_t size, const char *, int)
{
    void *block = malloc(size);
    if (block)
        openSSLBlocks++;
    return block;
}

void CountedFree(void *block, const char *, int)
{
    if (block)
        openSSLBlocks--;
    free(block);
}

void *CountedRealloc(void *block, size_t size, const char *file, int line)
{
    if (!block)
        return CountedMalloc(size, file, line);
    if (size == 0) {
        CountedFree(block, file, line);
        return nullptr;
    }
    return realloc(block, size);
}

// OpenSSL keeps an error queue and random generators per thread. Threads of the host that
// loaded certificates and made transfers end: what OpenSSL kept for them goes with them.
TEST(ConexGlobal, OpenSSLStateOfAThreadGoesWhenTheThreadEnds)
{
    // Each runs in a fresh process under ctest: nothing was allocated by OpenSSL yet.
    ASSERT_EQ(1, CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree));
    TestService service;
    const std::string connectTo = service.ConnectTo();
    const std::string pemText = ReadFixture("pki/ee2048.pem");
    std::atomic<int> failures{0};
    auto work = [&] {
        TArvoMemory pem;
        pem.AddString(pemText.c_str());
        TCertificate cert; // the formats it tries first fail: errors are queued
        TLibCurl curl;
        curl.ConnectTo = connectTo.c_str();
        TArvoMemory recv, body;
        body.AddString(R"({"dna":"00"})");
        if (cert.LoadCert_FromMemory(&pem) != 1 ||
            curl.Request(1, DESKTOPAUTH, service.CAFile().c_str(), nullptr, &recv, &body) != 1)
            failures++;
    };
    // What the first uses set up once for the process stays.
    for (int i = 0; i < 2; i++)
        std::thread(work).join();
    const long before = openSSLBlocks;

    const int THREADS = 20;
    for (int i = 0; i < THREADS; i++)
        std::thread(work).join();

    EXPECT_EQ(0, failures.load());
    EXPECT_LT(openSSLBlocks - before, THREADS) << "blocks left by " << THREADS << " ended threads";
}

} // namespace

/*
 * Tests the masking done by web_traceFunc, first by feeding it hand-made trace chunks for one
 * handle and reading what the info log shows, then through a real TLibCurl transfer. Secrets must
 * stay hidden when a header, a query value or a JSON value is split across chunks. Each new
 * request must also reset the parsing state that the trace keeps.
 */
#include <curl/curl.h>

#include <string>
#include <vector>

#include "TArvoMemory.h"
#include "TLibCurl.h"
#include "TestService.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TLibCurlTraceTest : public OrbelTest {};

struct Chunk {
    int type;
    std::string data;
};

// The records of a sequence of trace chunks of one handle, as the log shows them.
std::string Trace(void *handle, const std::vector<Chunk> &chunks)
{
    // Only the records written while these chunks pass through are captured and returned.
    LogCapture log(DEBUG_INFO_U, 0);
    for (const Chunk &chunk : chunks) {
        std::string data = chunk.data;
        // Each chunk is passed with its type, a pointer into a copy of its text, its size and a
        // null last argument.
        web_traceFunc(handle, chunk.type, &data[0], data.size(), nullptr);
    }
    return log.Text();
}

TEST_F(TLibCurlTraceTest, SecretsSplitBetweenChunksStayHidden)
{
    // Only the address of handle is used, as the handle that the trace keeps its state for; its
    // value never matters.
    int handle = 0;
    struct Case {
        const char *what;
        std::vector<Chunk> chunks;
    } cases[] = {
        {"header value in the next chunk",
         {{CURLINFO_HEADER_OUT, "POST /x HTTP/1.1\r\nAuth:"}, {CURLINFO_HEADER_OUT, " SEGREDO\r\nHost: h\r\n\r\n"}}},
        {"header name cut",
         {{CURLINFO_HEADER_OUT, "GET /x HTTP/1.1\r\nAuthoriz"},
          {CURLINFO_HEADER_OUT, "ation: Bearer SEGREDO\r\n\r\n"}}},
        {"dna in the request line", {{CURLINFO_HEADER_OUT, "GET /l?dna=SEGREDO HTTP/1.1\r\nHost: h\r\n\r\n"}}},
        {"body value in two chunks",
         {{CURLINFO_HEADER_OUT, "POST /t HTTP/1.1\r\n\r\n"},
          {CURLINFO_DATA_OUT, "{\"co\\u0064e\"\t:\n\"SEG"},
          {CURLINFO_DATA_OUT, "REDO\"}"}}},
        {"reply value in two chunks",
         {{CURLINFO_HEADER_OUT, "POST /t HTTP/1.1\r\n\r\n"},
          {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n"},
          {CURLINFO_DATA_IN, "{\"status\":200,\"content\":{\"accessToken\":\"SEG"},
          {CURLINFO_DATA_IN, "REDO\",\"expiresIn\":\"1h\"}}"}}},
        {"informational text", {{CURLINFO_TEXT, "Issue another request to this URL: 'https://h/l?dna=SEGREDO'\n"}}},
    };
    for (const Case &c : cases) {
        std::string text = Trace(&handle, c.chunks);
        EXPECT_EQ(std::string::npos, text.find("SEG")) << c.what << ":\n" << text;
        EXPECT_EQ(std::string::npos, text.find("REDO")) << c.what << ":\n" << text;
        EXPECT_NE(std::string::npos, text.find("***")) << c.what << ":\n" << text;
    }
}

TEST_F(TLibCurlTraceTest, EveryRequestStartsFromAClearState)
{
    // A reply cut inside a quoted text must not shift what the next exchange's texts mean, even
    // when the next transfer gets the same handle address.
    int handle = 0;
    // The first reply stops inside a quoted string, and the next outgoing header starts a new
    // exchange on the same handle: both later secrets must be masked, while the cut text stays
    // visible.
    std::string text = Trace(&handle, {
                                          {CURLINFO_HEADER_OUT, "POST /a HTTP/1.1\r\n\r\n"},
                                          {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n"},
                                          {CURLINFO_DATA_IN, "{\"message\":\"cortada"},
                                          {CURLINFO_HEADER_OUT, "POST /b HTTP/1.1\r\n\r\n"},
                                          {CURLINFO_DATA_OUT, "{\"code\":\"SEGREDO1\"}"},
                                          {CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n"},
                                          {CURLINFO_DATA_IN, "{\"accessToken\":\"SEGREDO2\"}"},
                                      });
    EXPECT_EQ(std::string::npos, text.find("SEGREDO")) << text;
    EXPECT_NE(std::string::npos, text.find("cortada")) << "what is no secret stays readable";
}

TEST_F(TLibCurlTraceTest, TransferWithTheDnaInTheAddressHidesIt)
{
    TestService service;
    std::string connectTo = service.ConnectTo();
    TLibCurl curl;
    curl.ConnectTo = connectTo.c_str();
    const std::string dna = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    const std::string url =
        "https://mirex.orbelnet.example/Service/Microservice/Authentication/api/authorization/desktopauth?dna=" + dna;
    // Every level: the transfer trace, the entry record with the address, and the error
    // record of a transfer that fails.
    LogCapture log(-1, 0);
    TArvoMemory recv, body;
    body.AddString(("{\"dna\":\"" + dna + "\"}").c_str());
    // The dna appears in both the query and the body; a second call to port 1 then fails and adds
    // the error record, and no 16-character prefix of the dna may appear anywhere in the log.
    ASSERT_EQ(1, curl.Request(1, url.c_str(), service.CAFile().c_str(), nullptr, &recv, &body));
    curl.ConnectTo = "::127.0.0.1:1";
    TArvoMemory recvFailed;
    EXPECT_EQ(0, curl.Request(1, url.c_str(), service.CAFile().c_str(), nullptr, &recvFailed, &body));
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("?dna=*** HTTP/1.1")) << text;
    EXPECT_NE(std::string::npos, text.find("{\"dna\":\"***\"}")) << text;
    EXPECT_NE(std::string::npos, text.find("Erro curl_easy_perform")) << text;
    EXPECT_EQ(std::string::npos, text.find(dna.substr(0, 16))) << text;
}

} // namespace

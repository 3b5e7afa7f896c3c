// The reference for the signing benchmark: posts recorded request bodies with libcurl alone,
// verifying the server like the provider does, and prints the time per request:
//
//   benchCurlPuro --connect-to ENTRY --cafile FILE --requests FILE --rounds R [--no-reuse]
//
// The requests file holds one request a line: URL, a tab, one header line, a tab, the body.
// Every request is sent R times in all, in file order; by default through one handle that
// keeps its connection, with --no-reuse through a new handle (a new connection) each time.
// An answer must have HTTP status 200 and carry "raw_signature".
// Prints "count=N total_ms=T per_ms=P" on the last line.
#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Request {
    std::string url, header, body;
};

size_t Keep(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

bool ReadRequests(const char *name, std::vector<Request> &requests)
{
    FILE *file = fopen(name, "rb");
    if (!file)
        return false;
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    fclose(file);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t tab1 = line.find('\t'), tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos)
            continue;
        requests.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)});
    }
    return !requests.empty();
}

} // namespace

int main(int argc, char **argv)
{
    const char *connectTo = nullptr, *caFile = nullptr, *requestsFile = nullptr;
    int rounds = 1;
    bool reuse = true;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--connect-to") == 0 && i + 1 < argc)
            connectTo = argv[++i];
        else if (strcmp(argv[i], "--cafile") == 0 && i + 1 < argc)
            caFile = argv[++i];
        else if (strcmp(argv[i], "--requests") == 0 && i + 1 < argc)
            requestsFile = argv[++i];
        else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (strcmp(argv[i], "--no-reuse") == 0)
            reuse = false;
        else
            rounds = 0;
    }
    std::vector<Request> requests;
    if (!connectTo || !caFile || !requestsFile || rounds < 1) {
        fprintf(stderr, "uso: benchCurlPuro --connect-to ENTRY --cafile FILE --requests FILE --rounds R [--no-reuse]\n");
        return 2;
    }
    if (!ReadRequests(requestsFile, requests)) {
        fprintf(stderr, "benchCurlPuro: no requests in %s\n", requestsFile);
        return 1;
    }
    curl_global_init(CURL_GLOBAL_ALL);
    struct curl_slist *to = curl_slist_append(nullptr, connectTo);
    CURL *kept = nullptr;
    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    int count = 0;
    for (int r = 0; r < rounds; r++) {
        for (const Request &req : requests) {
            CURL *curl = reuse && kept ? kept : curl_easy_init();
            if (reuse)
                kept = curl;
            struct curl_slist *headers = curl_slist_append(nullptr, req.header.c_str());
            headers = curl_slist_append(headers, "Content-Type: application/json");
            std::string answer;
            curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, to);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
            CURLcode code = curl_easy_perform(curl);
            long status = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            if (!reuse)
                curl_easy_cleanup(curl);
            curl_slist_free_all(headers);
            if (code != CURLE_OK || status != 200 || answer.find("raw_signature") == std::string::npos) {
                fprintf(stderr, "benchCurlPuro: request %d failed: curl %d, HTTP %ld: %.200s\n", count, (int)code,
                        status, answer.c_str());
                return 1;
            }
            count++;
        }
    }
    QueryPerformanceCounter(&end);
    if (kept)
        curl_easy_cleanup(kept);
    curl_slist_free_all(to);
    double totalMs = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)freq.QuadPart;
    printf("count=%d total_ms=%.3f per_ms=%.4f\n", count, totalMs, totalMs / count);
    return 0;
}

#pragma once
#include <cstddef>

class TArvoMemory;
class TPlatStringJSON;

// Hook for every chunk of a response body; non-zero keeps the chunk in the receive buffer.
typedef int (*TLibCurlWriteFunc)(void *FuncWriteParam, const void *chunk, size_t lenChunk);

// One HTTP(S) exchange at a time over libcurl. The server's certificate is always verified
// (peer and host name) against the Windows root store, plus the CA file the caller names.
class TLibCurl {
public:
    int ResultCurl;
    TLibCurlWriteFunc FuncWriteData;
    void *FuncWriteParam;
    // libcurl's connect-to entry ("::127.0.0.1:PORT" sends every request to that address
    // while URL, Host header and TLS name stay the same); null or empty: none.
    const char *ConnectTo;
    // The User-Agent; null: the process's display name.
    const char *UserAgent;

    TLibCurl();
    ~TLibCurl();
    TLibCurl(const TLibCurl &) = delete;
    TLibCurl &operator=(const TLibCurl &) = delete;

    int Request(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header, TArvoMemory *dataRecv,
                TArvoMemory *dataSend);
    int Request(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header,
                TPlatStringJSON *dataRecv, TPlatStringJSON *dataSend);
    int Request(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header,
                TPlatStringJSON *dataRecv, TArvoMemory *dataSend);

private:
    int RequestParsed(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header,
                      TPlatStringJSON *dataRecv, TArvoMemory *dataSend);
};

// libcurl's debug callback: the transfer trace at the INFO_U level, secrets masked.
int web_traceFunc(void *handle, int type, char *data, size_t size, void *userData);

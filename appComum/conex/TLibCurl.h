#pragma once
#include <cstddef>
#include <string>

#include "TPlatMutex.h"

class TArvoMemory;
class TPlatStringJSON;

// Hook for every chunk of a response body; non-zero keeps the chunk in the receive buffer.
typedef int (*TLibCurlWriteFunc)(void *FuncWriteParam, const void *chunk, size_t lenChunk);

// The connect and stall limit of a transfer when none is given, in milliseconds.
enum { TLIBCURL_DEFAULT_TIMEOUT_MS = 10000 };

// One HTTP(S) exchange at a time over libcurl. The server's certificate is always verified
// (peer and host name) against the Windows root store, plus the CA file the caller names.
//
// Every transfer is bounded: the connection (name, TCP and TLS) must be up within TimeOutMs,
// and a transfer that moves less than a byte a second for TimeOutMs (rounded up to whole
// seconds; libcurl measures the speed over its last five seconds, so a stall that follows
// some traffic counts from up to about five seconds later) ends with libcurl's time-out code
// (28). A transfer also ends, within about a second, once
// *CancelFlag is non-zero (code 42). libcurl and Windows Sockets are started by the first
// transfer of the process, not by construction (see ConexGlobal.h).
//
// The object keeps one libcurl handle between its transfers, with the connections it has open:
// a request finds the connection that the previous one left open to the same server and skips
// the TCP and TLS handshakes. Every option is set again for each transfer, and libcurl reuses
// a connection only for a request with the same verification settings (peer and host checks,
// root store, CA file). Transfers of one object may run on several threads at once: the kept
// handle serves one of them, the others (and a transfer started from within a transfer's hook)
// get a handle of their own, released when they end, as does every transfer when the kept
// one cannot be made. The kept handle is made by the first transfer (never under a library's
// loader lock) and released with the object; a transfer that still uses it then releases it
// itself, and at the end of the process (conex_SetProcessEnding) it is left to the system.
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
    // The connect and stall limit in milliseconds; 0 or less: TLIBCURL_DEFAULT_TIMEOUT_MS.
    int TimeOutMs;
    // A flag another thread sets to end the transfer under way (and those that follow while it
    // stays set); null: none.
    const volatile unsigned char *CancelFlag;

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
    // The kept handle (a CURL *), made by the first transfer; keptBusy while a transfer uses it.
    // Both under keptMutex, which is only held to take or give back the handle.
    void *kept;
    int keptBusy;
    TPlatMutex keptMutex;

    void *TakeHandle();
    void GiveBackHandle(void *curl);
    int Transfer(void *curl, int IsPost, const char *URL, const std::string &logURL, const char *FileName_CAPeer,
                 TArvoMemory *header, TArvoMemory *dataRecv, TArvoMemory *dataSend);
    int RequestParsed(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header,
                      TPlatStringJSON *dataRecv, TArvoMemory *dataSend);
};

// libcurl's debug callback: the transfer trace at the INFO_U level, secrets masked.
int web_traceFunc(void *handle, int type, char *data, size_t size, void *userData);

#include <winsock2.h>
#include <windows.h>

#include "ConexGlobal.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "TPlatTrace.h"

namespace {

INIT_ONCE onceOpenSSL = INIT_ONCE_STATIC_INIT;
INIT_ONCE onceTransfer = INIT_ONCE_STATIC_INIT;
volatile LONG resultOpenSSL = 0;
volatile LONG resultTransfer = CURLE_FAILED_INIT;
volatile LONG socketsStarted = 0;
volatile LONG processEnding = 0;

BOOL CALLBACK StartOpenSSL(PINIT_ONCE, void *, void **)
{
    // The "no configuration" choice is taken once for the process: a later request to load
    // the configuration (OpenSSL's own object-name lookups make one) finds it already made.
    // Likewise no process-exit handler: in a provider library it would be called after the
    // host application has unloaded the library (conex_StopOpenSSL cleans up at the unload).
    int crypto = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                                         OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                                         OPENSSL_INIT_NO_ATEXIT,
                                     nullptr);
    int ssl = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    if (!crypto || !ssl)
        LOG_ERRO("Falha ao iniciar o OpenSSL, crypto=[%d] ssl=[%d]\n", crypto, ssl);
    InterlockedExchange(&resultOpenSSL, crypto && ssl ? 1 : 0);
    return TRUE;
}

BOOL CALLBACK StartTransfer(PINIT_ONCE, void *, void **)
{
    conex_InitOpenSSL();
    WSADATA wsaData;
    int error = WSAStartup(MAKEWORD(2, 2), &wsaData);
    if (error != 0)
        LOG_ERRO("WSAStartup function failed with error: %d\n", error);
    else
        InterlockedExchange(&socketsStarted, 1);
    CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK)
        LOG_ERRO("Erro curl_global_init, resultCurl=[%d][%s]\n", (int)code, curl_easy_strerror(code));
    InterlockedExchange(&resultTransfer, (LONG)code);
    return TRUE;
}

// Runs in every thread that ends while this module is loaded. Before OpenSSL was started and
// after its cleanup at an unload, OPENSSL_thread_stop does nothing.
void NTAPI OpenSSLThreadTlsCallback(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_DETACH)
        OPENSSL_thread_stop();
}

__attribute__((section(".CRT$XLH"), used)) const PIMAGE_TLS_CALLBACK openSSLThreadTlsCallback =
    OpenSSLThreadTlsCallback;

} // namespace

int conex_InitOpenSSL()
{
    InitOnceExecuteOnce(&onceOpenSSL, StartOpenSSL, nullptr, nullptr);
    return (int)InterlockedCompareExchange(&resultOpenSSL, 0, 0);
}

void conex_StopOpenSSL()
{
    // Only an OpenSSL that this module started: the library is then no longer usable.
    BOOL pending = FALSE;
    if (InitOnceBeginInitialize(&onceOpenSSL, INIT_ONCE_CHECK_ONLY, &pending, nullptr) && !pending)
        OPENSSL_cleanup();
}

int conex_InitTransfer()
{
    InitOnceExecuteOnce(&onceTransfer, StartTransfer, nullptr, nullptr);
    return (int)InterlockedCompareExchange(&resultTransfer, 0, 0);
}

void conex_StopTransfer()
{
    // Only what this module started.
    BOOL pending = FALSE;
    if (!InitOnceBeginInitialize(&onceTransfer, INIT_ONCE_CHECK_ONLY, &pending, nullptr) || pending)
        return;
    if (InterlockedCompareExchange(&resultTransfer, CURLE_FAILED_INIT, 0) == CURLE_OK)
        curl_global_cleanup();
    if (InterlockedExchange(&socketsStarted, 0))
        WSACleanup();
}

void conex_SetProcessEnding()
{
    InterlockedExchange(&processEnding, 1);
}

int conex_ProcessEnding()
{
    return (int)InterlockedCompareExchange(&processEnding, 0, 0);
}

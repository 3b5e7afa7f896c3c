#include "TLibCurl.h"

#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "AppEdition.h"
#include "ConexGlobal.h"
#include "PlatMask.h"
#include "TArvoMemory.h"
#include "TPlatStringJSON.h"
#include "TPlatTrace.h"

namespace {

struct TransferContext {
    TArvoMemory *dataRecv;
    TLibCurlWriteFunc hook;
    void *hookParam;
    const volatile unsigned char *cancel;
};

size_t WriteCallback(char *chunk, size_t size, size_t count, void *userData)
{
    TransferContext *ctx = static_cast<TransferContext *>(userData);
    size_t n = size * count;
    int keep = ctx->hook ? ctx->hook(ctx->hookParam, chunk, n) : 1;
    if (ctx->dataRecv && keep)
        ctx->dataRecv->Add(chunk, (unsigned int)n);
    return n;
}

// Called by libcurl at least about once a second while a transfer runs, also while it waits;
// a non-zero result ends the transfer.
int ProgressCallback(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const TransferContext *ctx = static_cast<const TransferContext *>(userData);
    return ctx->cancel && *ctx->cancel ? 1 : 0;
}

// A body that streams through the hook (an installer) is read in larger pieces: fewer socket
// reads and fewer trips through the transfer loop per megabyte.
enum { STREAM_BUFFER = 512 * 1024 };

int curlTraceBridge(CURL *handle, curl_infotype type, char *data, size_t size, void *userData)
{
    return web_traceFunc(handle, (int)type, data, size, userData);
}

volatile int lastTraceType = -1;

bool FileExists(const char *name)
{
    FILE *f = fopen(name, "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

} // namespace

int web_traceFunc(void *handle, int type, char *data, size_t size, void *userData)
{
    static const char *const titles[] = {nullptr, "<= Recv header:\n", "=> Send header\n", "<= Recv data\n",
                                         "=> Send data\n"};
    // Secrets are hidden per kind of text (informational text, headers in and out, data in and out),
    // carrying what one chunk leaves open to the next: a header value or a JSON value can arrive in
    // a chunk of its own. A transfer runs on one thread, so the state is the thread's. A new handle,
    // or request headers after anything else, starts a new exchange.
    static thread_local TPlatMaskStream masks[CURLINFO_DATA_OUT + 1];
    static thread_local void *maskHandle = nullptr;
    static thread_local int maskLastType = -1;

    if (!platDebug || !platDebug->IsEnabled(DEBUG_INFO_U)) {
        lastTraceType = type;
        return 0;
    }
    if (type >= CURLINFO_TEXT && type <= CURLINFO_DATA_OUT) {
        const int isNewRequest =
            type == CURLINFO_HEADER_OUT && maskLastType != -1 && maskLastType != CURLINFO_HEADER_OUT;
        if (handle != maskHandle || isNewRequest) {
            for (TPlatMaskStream &mask : masks)
                mask.Reset();
            maskHandle = handle;
        }
        if (type != CURLINFO_TEXT)
            maskLastType = type;
    }
    if (type == CURLINFO_TEXT) {
        std::string masked = masks[CURLINFO_TEXT].Mask(data, data ? size : 0);
        PLAT_LOG(DEBUG_INFO_U, "%s", masked.c_str());
    } else if (type >= CURLINFO_HEADER_IN && type <= CURLINFO_DATA_OUT) {
        if (type != lastTraceType)
            PLAT_LOG(DEBUG_INFO_U, "%s", titles[type]);
        std::string masked = masks[type].Mask(data, data ? size : 0);
        if (type == CURLINFO_DATA_IN || type == CURLINFO_DATA_OUT)
            PLAT_LOG(DEBUG_INFO_U, "%s\n", masked.c_str());
        else
            PLAT_LOG(DEBUG_INFO_U, "%s", masked.c_str());
    } else if (type == CURLINFO_SSL_DATA_OUT) {
        LOG_DUMP(DEBUG_INFO_U, "Send SSL data", data, (int)size);
    }
    lastTraceType = type;
    return 0;
}

TLibCurl::TLibCurl()
    : ResultCurl(0), FuncWriteData(nullptr), FuncWriteParam(nullptr), ConnectTo(nullptr), UserAgent(nullptr),
      TimeOutMs(0), CancelFlag(nullptr), kept(nullptr), keptBusy(0)
{
    TRACE_L();
}

TLibCurl::~TLibCurl()
{
    TRACE_L();
    // At the end of the process the other threads were stopped wherever they were, maybe
    // inside libcurl, and closing connections could wait on the network: the system releases
    // it all.
    if (conex_ProcessEnding())
        return;
    keptMutex.Lock();
    CURL *curl = static_cast<CURL *>(kept);
    const int busy = keptBusy;
    kept = nullptr;
    keptMutex.Unlock();
    if (!curl)
        return;
    // A transfer still under way keeps the handle and releases it when it ends (GiveBackHandle
    // no longer finds it kept).
    if (busy) {
        LOG_ERRO("TLibCurl destruido durante uma transferencia: o handle sera liberado por ela\n");
        return;
    }
    curl_easy_cleanup(curl);
}

void *TLibCurl::TakeHandle()
{
    keptMutex.Lock();
    CURL *curl = nullptr;
    if (!keptBusy) {
        if (!kept)
            kept = curl_easy_init();
        if (kept) {
            keptBusy = 1;
            curl = static_cast<CURL *>(kept);
            // Options of the previous transfer are gone; its open connections, TLS sessions
            // and name look-ups stay.
            curl_easy_reset(curl);
        }
    }
    keptMutex.Unlock();
    return curl ? curl : curl_easy_init();
}

void TLibCurl::GiveBackHandle(void *handle)
{
    CURL *curl = static_cast<CURL *>(handle);
    keptMutex.Lock();
    const bool isKept = curl == kept;
    if (isKept)
        keptBusy = 0;
    keptMutex.Unlock();
    // A handle of the transfer's own closes its connection with it.
    if (!isKept)
        curl_easy_cleanup(curl);
}

int TLibCurl::Request(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header,
                      TArvoMemory *dataRecv, TArvoMemory *dataSend)
{
    // The address may carry the machine digest ("?dna="): records show it masked.
    const std::string logURL = URL ? rot_MaskSecrets(URL) : std::string();
    TRACE_L("IsPost=[%d] URL=[%s], dataSend=[%p] dataRecv=[%p] FileName_CAPeer=[%p]", IsPost, logURL.c_str(),
            (void *)dataSend, (void *)dataRecv, (const void *)FileName_CAPeer);
    if (!URL)
        return TRACE_RET(0);
    // A failed start is logged there; the transfer is still attempted.
    int resultInit = conex_InitTransfer();
    if (resultInit != 0)
        ResultCurl = resultInit;
    void *curl = TakeHandle();
    if (!curl) {
        LOG_ERRO("Erro curl_easy_init, resultCurl=[%d][%s] URL=[%s]\n", ResultCurl,
                 curl_easy_strerror((CURLcode)ResultCurl), logURL.c_str());
        return TRACE_RET(0);
    }
    int result = Transfer(curl, IsPost, URL, logURL, FileName_CAPeer, header, dataRecv, dataSend);
    GiveBackHandle(curl);
    return TRACE_RET(result);
}

int TLibCurl::Transfer(void *handle, int IsPost, const char *URL, const std::string &logURL,
                       const char *FileName_CAPeer, TArvoMemory *header, TArvoMemory *dataRecv, TArvoMemory *dataSend)
{
    CURL *curl = static_cast<CURL *>(handle);

    // The service's certificate is always checked: Windows' root store, plus the given CA.
    if (FileName_CAPeer && !FileExists(FileName_CAPeer)) {
        LOG_ERRO("Não foi possivel encontrar a CA para verificar o Peer, FileName_CAPeer=[%s]\n", FileName_CAPeer);
        return 0;
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
    if (FileName_CAPeer)
        curl_easy_setopt(curl, CURLOPT_CAINFO, FileName_CAPeer);

    if (platDebug && platDebug->GetLevel() != 0) {
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, curlTraceBridge);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    }

    if (dataSend && dataSend->LenFileData > 0) {
        if (IsPost)
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char *>(dataSend->FileData));
        else
            LOG_ERRO("IMPLEMENTAR AQUI A PASSAGEM DE PARAMETROS NA URL\n");
    }

    struct curl_slist *headers = nullptr;
    if (header && header->LenFileData > 0)
        headers = curl_slist_append(headers, header->Text());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    struct curl_slist *connectTo = nullptr;
    if (ConnectTo && ConnectTo[0]) {
        connectTo = curl_slist_append(nullptr, ConnectTo);
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    }

    TransferContext ctx = {dataRecv, FuncWriteData, FuncWriteParam, CancelFlag};
    long limitMs = TimeOutMs > 0 ? TimeOutMs : TLIBCURL_DEFAULT_TIMEOUT_MS;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limitMs / 1000 + (limitMs % 1000 != 0 ? 1 : 0));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ctx);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (dataRecv) {
        dataRecv->Clear();
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
    }
    if (FuncWriteData)
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, (long)STREAM_BUFFER);
    curl_easy_setopt(curl, CURLOPT_URL, URL);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, UserAgent ? UserAgent : APP_NOME_SHOW);

    ResultCurl = (int)curl_easy_perform(curl);
    int result = 1;
    if (ResultCurl == CURLE_ABORTED_BY_CALLBACK && CancelFlag && *CancelFlag) {
        LOG_INFO("Transferencia interrompida a pedido\n");
        result = 0;
    } else if (ResultCurl != 0) {
        LOG_ERRO("Erro curl_easy_perform, resultCurl=[%d][%s] URL=[%s]\n", ResultCurl,
                 curl_easy_strerror((CURLcode)ResultCurl), logURL.c_str());
        result = 0;
    } else if (dataRecv) {
        dataRecv->AddByte(0);
    }
    // The lists are only read during the transfer; the kept handle's next transfer sets its own.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, (struct curl_slist *)nullptr);
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, (struct curl_slist *)nullptr);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    return result;
}

int TLibCurl::RequestParsed(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header,
                            TPlatStringJSON *dataRecv, TArvoMemory *dataSend)
{
    TArvoMemory received;
    if (!Request(IsPost, URL, FileName_CAPeer, header, &received, dataSend))
        return 0;
    if (!dataRecv)
        return 1;
    return dataRecv->LoadFromMemory(received.Text());
}

int TLibCurl::Request(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header,
                      TPlatStringJSON *dataRecv, TPlatStringJSON *dataSend)
{
    TRACE_L("dataSend=[%p] dataRecv=[%p]", (void *)dataSend, (void *)dataRecv);
    TArvoMemory body;
    if (dataSend) {
        if (!dataSend->TextJSON)
            return TRACE_RET(0);
        body.AddString(dataSend->TextJSON);
    }
    return TRACE_RET(RequestParsed(IsPost, URL, FileName_CAPeer, header, dataRecv, &body));
}

int TLibCurl::Request(int IsPost, const char *URL, const char *FileName_CAPeer, TArvoMemory *header,
                      TPlatStringJSON *dataRecv, TArvoMemory *dataSend)
{
    TRACE_L("dataSend=[%p] dataRecv=[%p]", (void *)dataSend, (void *)dataRecv);
    return TRACE_RET(RequestParsed(IsPost, URL, FileName_CAPeer, header, dataRecv, dataSend));
}

/*
 * Sends one mail per Send call. Send checks the settings, starts libcurl's process-wide state
 * through conex_InitTransfer, builds the text with Compose and hands it to a new libcurl handle,
 * which pulls it in pieces through ReadCallback from an UploadSource. The handle and recipient
 * list are made and released within each Send, so calls share only the object's settings and
 * ResultCurl.
 */
#include "TLibCurlSMTP.h"

#include <curl/curl.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "AppEdition.h"
#include "ConexGlobal.h"
#include "TPlatTrace.h"

namespace {

// The message being uploaded and how many of its bytes libcurl has taken; text points at Send's
// local message, which lives until curl_easy_perform returns.
struct UploadSource {
    const std::string *text;
    size_t sent;
};

// Copies as much of the rest as fits in libcurl's size*count buffer and returns 0 at the end,
// which ends the upload; e.g. 1000 bytes into a 640-byte buffer go as 640, then 360, then 0.
size_t ReadCallback(char *buffer, size_t size, size_t count, void *userData)
{
    UploadSource *src = static_cast<UploadSource *>(userData);
    size_t room = size * count;
    size_t left = src->text->size() - src->sent;
    size_t n = left < room ? left : room;
    memcpy(buffer, src->text->data() + src->sent, n);
    src->sent += n;
    return n;
}

// The server's side of the dialogue and libcurl's own notes only: the commands we send
// carry the login.
int TraceCallback(CURL *, curl_infotype type, char *data, size_t size, void *)
{
    if (!platDebug || !data)
        return 0;
    if (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN) {
        std::string text(data, size);
        PLAT_LOG(DEBUG_INFO_U, "%s%s", type == CURLINFO_HEADER_IN ? "<= " : "", text.c_str());
    }
    return 0;
}

// Breaks every line feed into CR LF (a CR LF already there stays one).
std::string CrLf(const char *text)
{
    std::string out;
    for (const char *p = text; p && *p; p++) {
        // The p == text test keeps p[-1] from reading before the text; "a\nb" becomes "a\r\nb"
        // while "a\r\nb" stays, and a null text gives "".
        if (*p == '\n' && (p == text || p[-1] != '\r'))
            out += '\r';
        out += *p;
    }
    return out;
}

bool FileExists(const std::string &name)
{
    FILE *f = fopen(name.c_str(), "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

} // namespace

// Defaults: port 25, a minute for the whole exchange, 15 seconds to connect.
TLibCurlSMTP::TLibCurlSMTP() : Port(25), TimeoutMs(60000), ConnectTimeoutMs(15000), ResultCurl(0)
{
    TRACE_L();
}

TLibCurlSMTP::~TLibCurlSMTP()
{
    TRACE_L();
    // Overwrites the password's bytes in the string's buffer before the string frees them.
    if (!Password.empty())
        SecureZeroMemory(&Password[0], Password.size());
}

std::string TLibCurlSMTP::Compose(const char *subject, const char *htmlBody) const
{
    char date[64];
    // The Date header carries the current time in UTC with a fixed +0000 zone.
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_s(&utc, &now);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    std::string msg;
    msg += "Date: " + std::string(date) + "\r\n";
    // Sender and recipient are both MailBox, so the mail goes to the mailbox it comes from.
    msg += "From: <" + MailBox + ">\r\n";
    msg += "To: <" + MailBox + ">\r\n";
    msg += "Subject: " + std::string(subject ? subject : "") + "\r\n";
    msg += "MIME-Version: 1.0\r\n";
    msg += "Content-Type: text/html; charset=windows-1252\r\n";
    msg += "Content-Transfer-Encoding: 8bit\r\n";
    msg += "\r\n";
    msg += CrLf(htmlBody);
    // The message must end with CR LF; "<p>x</p>" gets one appended, while an empty body already
    // ends with the blank line after the headers.
    if (msg.size() < 2 || msg.compare(msg.size() - 2, 2, "\r\n") != 0)
        msg += "\r\n";
    return msg;
}

int TLibCurlSMTP::Send(const char *subject, const char *htmlBody)
{
    TRACE_L("Host=[%s] Port=[%d] withPassword=[%d]", Host.c_str(), Port, Password.empty() ? 0 : 1);
    // -1 marks a Send that ended before libcurl ran, apart from any code libcurl returns.
    ResultCurl = -1;
    if (Host.empty() || MailBox.empty() || Port <= 0 || Port > 65535) {
        LOG_ERRO("Servidor de email nao configurado\n");
        return TRACE_RET(0);
    }
    // A missing CA file is reported here by name instead of as a libcurl certificate error.
    if (!CAFile.empty() && !FileExists(CAFile)) {
        LOG_ERRO("Não foi possivel encontrar a CA para verificar o servidor de email, CAFile=[%s]\n", CAFile.c_str());
        return TRACE_RET(0);
    }
    // conex_InitTransfer starts libcurl once per process and returns that first result to every
    // later call.
    if (conex_InitTransfer() != CURLE_OK)
        return TRACE_RET(0);
    CURL *curl = curl_easy_init();
    if (!curl)
        return TRACE_RET(0);

    char url[400];
    snprintf(url, sizeof url, "smtp://%s:%d", Host.c_str(), Port);
    std::string from = "<" + MailBox + ">";
    // The single recipient; the list is freed only after the handle that refers to it.
    struct curl_slist *rcpt = curl_slist_append(nullptr, from.c_str());
    std::string message = Compose(subject, htmlBody);
    UploadSource source = {&message, 0};

    curl_easy_setopt(curl, CURLOPT_URL, url);
    // Only SMTP: no redirection to any other protocol.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
    if (!CAFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, CAFile.c_str());
    // Without a password no user name is set either, so libcurl sends the mail without logging in.
    if (!Password.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, MailBox.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, Password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadCallback);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // The exact size lets libcurl know when the upload is complete.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE, (long)message.size());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, TimeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters when transfers
    // run on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Tracing is installed only at a non-zero debug level, and TraceCallback logs only incoming
    // text.
    if (platDebug && platDebug->GetLevel() != 0) {
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, TraceCallback);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    }

    ResultCurl = (int)curl_easy_perform(curl);
    if (ResultCurl != 0)
        LOG_ERRO("Falha ao enviar o email, resultCurl=[%d][%s] Host=[%s] Port=[%d]\n", ResultCurl,
                 curl_easy_strerror((CURLcode)ResultCurl), Host.c_str(), Port);
    curl_easy_cleanup(curl);
    curl_slist_free_all(rcpt);
    // 1 only for CURLE_OK; ResultCurl keeps libcurl's code for the caller.
    return TRACE_RET(ResultCurl == 0 ? 1 : 0);
}

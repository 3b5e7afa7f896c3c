/*
 * Talks to the cloud service's REST endpoints for remote signing. The machine's dna gets a desktop
 * token, a certificate gets a device code, a poll waits until the user approves that code on the
 * device, and the approved token then has a list of hashes signed. Each request passes through
 * Transfer, which points libCurl at the configured service, and through Request_CheckReturn, which
 * copies the response envelope's code and message into Request_CodErro and Request_MsgErro. The
 * three TNRConexToken members carry state from call to call: Request_TokenSign needs a valid
 * TokenSocket, and Request_EncryptDecrypt needs both TokenSocket and TokenSign, so the calls must
 * run in that order. The requests reset the error state and the close flag through Request_Clear.
 */
#include "TNRConex.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "PlatMask.h"
#include "PlatRotinas.h"
#include "PlatTimer.h"
#include "TCertificate.h"
#include "TDataEncryptDecrypt.h"
#include "TListSignHash.h"
#include "TModAppConfig.h"
#include "TNRConexResponse.h"
#include "TNRIdentify.h"
#include "TNRTokenCache.h"
#include "TParentWin.h"
#include "TPlatStringJSON.h"
#include "TPlatTrace.h"
#include "TValueJSON.h"

namespace {

// The text of Request_MsgErro after each Request_Clear. It is replaced only when a response fails
// with a message or when a message cannot be stored.
const char *const MSG_DEFAULT = "Ocorreu um erro interno. Tente novamente.";

// Null for null and for empty text, so an empty setting counts as absent.
const char *NonEmpty(const char *text)
{
    return text && text[0] ? text : nullptr;
}

// The machine's dna as hex text, or empty text when there is no identity or no digest, so the
// result can go straight into a JSON member or a query string.
const char *Dna(TNRIdentify *identify)
{
    const char *dna = identify ? identify->hashDNA.digestHexAscii : nullptr;
    return dna ? dna : "";
}

} // namespace

// Config and Identify are not owned and are never freed here; they must outlive the connection,
// because every request reads them.
TNRConex::TNRConex(TModAppConfig *config, TNRIdentify *identify)
    : funcOwnerState(nullptr), funcOwnerData(nullptr), funcReportCert(nullptr), Request_CodErro(0),
      Request_MsgErro(nullptr),
      msgBuffer(nullptr), IsUserCloseWindow(0), Config(config), Identify(identify)
{
    TRACE_L();
    // Closing the waiting window ends the exchange under way, not only the poll.
    libCurl.CancelFlag = &IsUserCloseWindow;
}

TNRConex::~TNRConex()
{
    TRACE_L();
    Request_Clear();
    free(msgBuffer);
    msgBuffer = nullptr;
}

const char *TNRConex::DefaultMessage()
{
    return MSG_DEFAULT;
}

// Also clears IsUserCloseWindow, so a window closed during an earlier request does not cancel this
// one. msgBuffer is freed, and Request_MsgErro is pointed back at the default text so it never
// refers to the freed buffer.
int TNRConex::Request_Clear()
{
    TRACE_L();
    free(msgBuffer);
    msgBuffer = nullptr;
    Request_CodErro = 0;
    Request_MsgErro = MSG_DEFAULT;
    IsUserCloseWindow = 0;
    return TRACE_RET(1);
}

// Request_MsgErro ends up pointing into msgBuffer, so the message stays valid only until the next
// SetMessage or Request_Clear.
int TNRConex::SetMessage(const char *utf8)
{
    // UTF-8 from the service, kept as 8-bit text: the low byte of each UTF-16 unit.
    size_t lenUtf8 = strlen(utf8);
    // This first call only counts the UTF-16 units. When the conversion fails, units is 0 and the
    // stored message is empty.
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8, (int)lenUtf8, nullptr, 0);
    std::vector<wchar_t> wide((size_t)(units > 0 ? units : 0) + 1, L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8, (int)lenUtf8, wide.data(), units);
    // One byte per unit never needs more room than the UTF-8 length, because each unit comes from
    // at least one UTF-8 byte. Example: "ação" is 6 UTF-8 bytes and 4 units, so it is stored as 4
    // bytes plus the terminator.
    char *grown = static_cast<char *>(realloc(msgBuffer, lenUtf8 + 1));
    // realloc keeps the old block on failure, so msgBuffer is still the earlier buffer, but
    // Request_MsgErro now names the storage failure.
    if (!grown) {
        LOG_ERRO("Falha ao alocar memoria para salvar o 'Message' valTmp=[%s]\n", utf8);
        Request_MsgErro = "Falha ao armazenar dados do 'Message'.";
        return 0;
    }
    msgBuffer = grown;
    int n = 0;
    for (int i = 0; i < units && (size_t)n < lenUtf8; i++)
        msgBuffer[n++] = (char)(wide[(size_t)i] & 0xFF);
    msgBuffer[n] = 0;
    Request_MsgErro = msgBuffer;
    return 1;
}

// A null response is still handed to CheckReturn, then yields 0 without touching the error state.
// Any other response sets Request_CodErro, even on success. On failure the envelope's Message,
// converted by SetMessage, is preferred over its MsgErro.
int TNRConex::Request_CheckReturn(TPlatStringJSON *response)
{
    TRACE_L("response=[%p]", (void *)response);
    TNRConexResponse envelope;
    int ok = envelope.CheckReturn(response);
    if (!response)
        return TRACE_RET(0);
    Request_CodErro = envelope.CodErro;
    if (ok)
        return TRACE_RET(1);
    if (envelope.Message)
        SetMessage(envelope.Message);
    else if (envelope.MsgErro)
        Request_MsgErro = envelope.MsgErro;
    return TRACE_RET(0);
}

// The address is built in one static buffer, so each call overwrites the text an earlier call
// returned. Text beyond 1023 bytes is cut by snprintf. Example: base "base/list" becomes
// "base/list?version=" followed by VersionInstall when withVersion is set, and "base/list?dna="
// followed by the hex dna otherwise.
const char *TNRConex::Request_FormatURL(const char *baseURL, int withVersion)
{
    TRACE_L("baseURL=[%s] withVersion=[%d]", baseURL ? baseURL : "", withVersion);
    static char url[1024];
    memset(url, 0, sizeof url);
    if (withVersion) {
        const char *version = Config && Config->VersionInstall ? Config->VersionInstall : "";
        snprintf(url, sizeof url, "%s?version=%s", baseURL ? baseURL : "", version);
    } else {
        snprintf(url, sizeof url, "%s?dna=%s", baseURL ? baseURL : "", Dna(Identify));
    }
    // The exit record shows the address with the dna hidden: the dna alone obtains a desktop token.
    TRACE_RET_STR(rot_MaskSecrets(url).c_str());
    return url;
}

// Returns 0 when no token is asked for. Otherwise it returns the IsValid of the first token asked
// for whose value is not 1, or 1 when all of them are 1. Example: (0,1,1) with TokenSocket valid
// and TokenSign not gives TokenSign.IsValid, that is 0.
int TNRConex::Request_CheckTokenCode(int authentication, int socket, int sign)
{
    TRACE_L("authentication=[%d] socket=[%d] sign=[%d]", authentication, socket, sign);
    if (!authentication && !socket && !sign)
        return TRACE_RET(0);
    int result = 1;
    if (authentication)
        result = TokenAuthentication.IsValid;
    if (result == 1 && socket)
        result = TokenSocket.IsValid;
    if (result == 1 && sign)
        result = TokenSign.IsValid;
    return TRACE_RET(result);
}

const char *TNRConex::PrepareTransfer(TArvoMemory *header, const char *headerFormat, const char *headerValue)
{
    // A null headerValue becomes empty text, and the header is filled only when a format is given.
    if (headerFormat)
        header->AddFormat(headerFormat, headerValue ? headerValue : "");
    // The connect-to address and the timeout are set again on every transfer, so a change in
    // Config takes effect on the next request. A null Config gives no connect-to, a timeout of 0
    // and no CA file.
    libCurl.ConnectTo = Config ? NonEmpty(Config->CNX_ConnectTo) : nullptr;
    libCurl.TimeOutMs = Config ? Config->CNX_TO_MS_HTTP_Request : 0;
    return Config ? NonEmpty(Config->CNX_CAFile) : nullptr;
}

// The two overloads differ only in the body type. The header object goes to libCurl only when a
// format was given, so an empty header list is never passed.
int TNRConex::Transfer(int IsPost, const char *URL, const char *headerFormat, const char *headerValue,
                       TPlatStringJSON *dataSend, TPlatStringJSON *dataRecv)
{
    TArvoMemory header;
    const char *caFile = PrepareTransfer(&header, headerFormat, headerValue);
    return libCurl.Request(IsPost, URL, caFile, headerFormat ? &header : nullptr, dataRecv, dataSend);
}

int TNRConex::Transfer(int IsPost, const char *URL, const char *headerFormat, const char *headerValue,
                       TArvoMemory *dataSend, TPlatStringJSON *dataRecv)
{
    TArvoMemory header;
    const char *caFile = PrepareTransfer(&header, headerFormat, headerValue);
    return libCurl.Request(IsPost, URL, caFile, headerFormat ? &header : nullptr, dataRecv, dataSend);
}

int TNRConex::LoadContent(TPlatStringJSON *response, TPlatStringJSON *content)
{
    return TNRConexResponse::LoadContent(response, content);
}

// Posts the dna and keeps the response's "content" text as the desktop token. A response without
// "content" still leaves IsValid at 1, with a null Value.
int TNRConex::Request_TokenAuthentication(TNRIdentify *identify)
{
    TRACE_L("identify=[%p]", (void *)identify);
    Request_Clear();
    // Cleared before the checks, so a failed request never leaves an earlier token valid.
    TokenAuthentication.Clear();
    if (!identify || !Config) {
        LOG_ERRO("Parametro Invalido, identify=[%p] Config=[%p]\n", (void *)identify, (void *)Config);
        return TRACE_RET(0);
    }
    TPlatStringJSON dataSend;
    dataSend.Add("dna", Dna(identify));
    if (!dataSend.EncodeJSON(0)) {
        LOG_ERRO("Falha no EncodeJSON do dataSend\n");
        return TRACE_RET(0);
    }
    if (!Transfer(1, Config->URL_GetTokenAuthentic, nullptr, nullptr, &dataSend, &TokenAuthentication.DataRecv))
        return TRACE_RET(0);
    if (!Request_CheckReturn(&TokenAuthentication.DataRecv))
        return TRACE_RET(0);
    // Only failures derived from std::exception are caught. IsValid is then reset, so
    // Request_CheckTokenCode refuses the token.
    try {
        TValueJSON *content = TokenAuthentication.DataRecv.GetValueJSON(0, "content");
        TokenAuthentication.Value = content ? content->Value : nullptr;
        TokenAuthentication.IsValid = 1;
        return TRACE_RET(Request_CheckTokenCode(1, 0, 0));
    } catch (const std::exception &e) {
        LOG_ERRO("Falha ao validar dados recebidos do Request_TokenAuthentication Message=[%s]\n", e.what());
        TokenAuthentication.IsValid = 0;
        return TRACE_RET(0);
    }
}

// Asks for the device code the user will approve for this certificate. On success it records what
// Request_TokenSign needs: the code, the polling interval, the certificate with its serial number,
// and the start time.
int TNRConex::Request_TokenSocket(TParentWin *parentWin, TNRIdentify *identify, TCertificate *certificate)
{
    TRACE_L("parentWin=[%p] identify=[%p] certificate=[%p]", (void *)parentWin, (void *)identify, (void *)certificate);
    Request_Clear();
    TokenSocket.Clear();
    // Cleared together with the token, so a failed request cannot leave an approval to be kept
    // under an earlier certificate's serial number.
    TokenSignSerial.clear();
    const char *identityText = identify ? identify->jsonIdentify.TextJSON : nullptr;
    if (!identify || !certificate || !identityText || !Config) {
        LOG_ERRO("Parametro Invalido, identify=[%p] certificate=[%p] identityText=[%p] SerialNumber=[%p]\n",
                 (void *)identify, (void *)certificate, (const void *)identityText,
                 certificate ? (const void *)certificate->SerialNumber.FileData : nullptr);
        return TRACE_RET(0);
    }

    TPlatStringJSON dataSend;
    if (parentWin) {
        dataSend.IsScapeUnicode = 1;
        dataSend.Add("applicationName", parentWin->ParentGetTitle());
    } else {
        dataSend.Add("applicationName", "Not Defined");
    }
    dataSend.Add("dna", Dna(identify));
    dataSend.Add("serialNumber", certificate->SerialNumber.Text());
    if (!dataSend.EncodeJSON(0)) {
        LOG_ERRO("Falha no EncodeJSON do dataSend\n");
        return TRACE_RET(0);
    }
    if (!Transfer(1, Config->URL_GetDeviceCode, nullptr, nullptr, &dataSend, &TokenSocket.DataRecv)) {
        LOG_ERRO("Falha no request do 'URL_GetDeviceCode'\n");
        return TRACE_RET(0);
    }
    if (!Request_CheckReturn(&TokenSocket.DataRecv)) {
        LOG_ERRO("Falha no Request_CheckReturn do 'URL_GetDeviceCode'\n");
        return TRACE_RET(0);
    }
    try {
        if (!LoadContent(&TokenSocket.DataRecv, &TokenSocket.Content))
            return TRACE_RET(0);
        TokenSocket.Value = TokenSocket.Content.GetValue(0, "code");
        if (!NonEmpty(TokenSocket.Value)) {
            // Nothing to poll with: the request would wait for an answer that never comes.
            LOG_ERRO("Não foi encontrado o 'code' no retorno do 'URL_GetDeviceCode'\n");
            TokenSocket.Value = nullptr;
            return TRACE_RET(0);
        }
        TokenSocket.ExpiresIn = TokenSocket.Content.GetValue(0, "expiresIn");
        // pollingInterval is in seconds: the poll multiplies it by 1000, and StoreTokenSign
        // subtracts it from the token's lifetime.
        TokenSocket.PollingInterval = TokenSocket.Content.GetValue_Int("pollingInterval", 0);
        TokenSocket.IsValid = 1;
        TokenSocket.Certificate = certificate;
        TokenSignSerial = certificate->SerialNumber.Text();
        TimerStart(TokenSocket.TimeStart);
        int result = Request_CheckTokenCode(0, 1, 0);
        if (!result)
            LOG_ERRO("Falha no Request_CheckTokenCode apos receber token do 'URL_GetDeviceCode'\n");
        return TRACE_RET(result);
    } catch (const std::exception &e) {
        LOG_ERRO("Falha ao validar dados recebidos do Request_TokenSocket Message=[%s]\n", e.what());
        TokenSocket.IsValid = 0;
        return TRACE_RET(0);
    }
}

// Example: expiresInSeconds 3600 and pollingInterval 5 give an expiry of now plus 3595 seconds, so
// the kept copy ends one polling interval before the token itself.
int TNRConex::StoreTokenSign()
{
    TRACE_L();
    const char *serial = TokenSignSerial.c_str();
    try {
        // The cast drops any fraction, so 299.9 becomes 299.
        TokenSign.ExpiresInSeconds = (int)TokenSign.Content.GetValue_Float("expiresInSeconds", 0);
    } catch (const std::exception &e) {
        // The token still serves this operation; the next one asks the user again.
        LOG_ERRO("Falha ao ler o 'expiresInSeconds', o token não foi armazenado. Message=[%s]\n", e.what());
        return TRACE_RET(0);
    }
    // Computed in 64 bits, so subtracting an int interval from an int lifetime cannot overflow.
    const long long lifetime = (long long)TokenSign.ExpiresInSeconds - TokenSocket.PollingInterval;
    if (lifetime <= 0) {
        // A copy that has run out when written (no lifetime given) would serve nothing and
        // only keep the token on disk.
        LOG_ERRO("Token sem validade, expiresInSeconds=[%d] pollingInterval=[%d]: o token não foi armazenado.\n",
                 TokenSign.ExpiresInSeconds, TokenSocket.PollingInterval);
        return TRACE_RET(0);
    }
    // An absolute time in seconds since the Unix epoch, narrowed to 32 bits unsigned for the
    // cache.
    unsigned int expiry = (unsigned int)(lifetime + (long long)time(nullptr));
    // The process keeps its own copy first: it serves here even when the registry refuses it.
    TNRTokenCache::Keep(serial, TokenSign.Value, expiry);
    if (!TNRTokenCache::Store(serial, TokenSign.Value, expiry)) {
        LOG_ERRO("Falha ao armazenar o token, SerialNumber=[%s]\n", serial ? serial : "");
        return TRACE_RET(0);
    }
    LOG_INFO("Setando TimerExpiresInTmp=[%d] SerialNumber=[%s]\n", (int)expiry, serial);
    return TRACE_RET(1);
}

// Returns flag: 1 when the last poll's response loaded, whatever status it carried, except for an
// approval without an accessToken. Only *resultCode tells an approval apart. A timeout after a
// poll that was read with status 0 therefore returns 1 with TOKEN_SIGN_NOT_APPROVED.
int TNRConex::Request_TokenSign(const void *providerKey, TNRIdentify *identify, int *resultCode,
                                const volatile unsigned char *cancel, unsigned int limitMs)
{
    TRACE_0("providerKey=[%p] identify=[%p] resultCode=[%p] limitMs=[%u]", providerKey, (void *)identify,
            (void *)resultCode, limitMs);
    if (!providerKey || !identify || !resultCode || !Config) {
        LOG_ERRO("Parametro Invalido, providerKey=[%p] identify=[%p] resultCode=[%p]\n", providerKey,
                 (void *)identify, (void *)resultCode);
        return TRACE_RET(0);
    }
    Request_Clear();
    // Only the device code must be valid here; TokenSign is what this call produces.
    if (!Request_CheckTokenCode(0, 1, 0)) {
        LOG_ERRO("Falha ao verificar o TokenSign\n");
        return TRACE_RET(0);
    }
    TPlatStringJSON dataSend;
    dataSend.Add("code", TokenSocket.Value ? TokenSocket.Value : "");
    if (!dataSend.EncodeJSON(0)) {
        LOG_ERRO("Falha no EncodeJSON do dataSend\n");
        return TRACE_RET(0);
    }

    // The poll reloads the documents that a signing token of an earlier authorization points
    // into: that token ends here, whatever the outcome.
    TokenSign.Clear();
    // The caller's flag also ends the exchange under way; the connection's own comes back after.
    const volatile unsigned char *ownCancel = libCurl.CancelFlag;
    // The loop contains no return, so the restore below runs after every break.
    if (cancel)
        libCurl.CancelFlag = cancel;
    // StatusAuth 0 means no answer yet. due starts at 1 so the first pass asks at once. mark times
    // the polling interval, and start times the overall limit.
    int StatusAuth = 0;
    int flag = 0;
    int due = 1;
    unsigned int mark = 0, start = 0;
    TimerStart(start);
    // Example: with an interval of 5 s, one poll is sent, then the loop passes every 500 ms until
    // mark is 5000 ms old and polls again. Under the 190000 ms default this allows about 38 polls.
    while (StatusAuth == 0 && !IsUserCloseWindow && !(cancel && *cancel)) {
        if (TimerCheck(start, limitMs)) {
            LOG_WARN("A solicitação não foi respondida no tempo limite, limitMs=[%u]\n", limitMs);
            break;
        }
        if (due) {
            TimerStart(mark);
            flag = 0;
            // A failed transfer or an error envelope is only logged, and polling goes on at the
            // next interval. The last failure's code and message stay in Request_CodErro and
            // Request_MsgErro.
            if (!Transfer(1, Config->URL_GetStatusAuth, nullptr, nullptr, &dataSend, &TokenSign.DataRecv)) {
                LOG_ERRO("Falha no request do 'URL_GetStatusAuth'\n");
            } else if (!Request_CheckReturn(&TokenSign.DataRecv)) {
                LOG_ERRO("Falha no Request_CheckReturn do 'URL_GetStatusAuth'\n");
            } else {
                try {
                    // Emptied first, so a status from an earlier poll cannot be read again when
                    // this response fails to load.
                    TokenSign.Content.Clear();
                    if (LoadContent(&TokenSign.DataRecv, &TokenSign.Content)) {
                        StatusAuth = TokenSign.Content.GetValue_Int("status", 0);
                        flag = 1;
                    }
                } catch (const std::exception &e) {
                    LOG_ERRO("Falha ao validar dados recebidos do Request_TokenSign Message=[%s]\n", e.what());
                    TokenSign.IsValid = 0;
                    flag = 0;
                    StatusAuth = 0;
                }
            }
        }
        // Any non-zero status ends the loop: refusals and unknown values as well as an approval.
        if (StatusAuth != 0)
            break;
        // A negative interval counts as 0.
        due = TimerCheck(mark, (unsigned int)(TokenSocket.PollingInterval > 0 ? TokenSocket.PollingInterval : 0) * 1000u);
        Sleep(500);
    }
    // Restored before the result is evaluated, so the caller's flag is no longer installed.
    libCurl.CancelFlag = ownCancel;

    // Status 0 means no answer in time or a cancellation; 1 and 2 are refusals; 3 is an approval;
    // 4 and unknown values are not approvals.
    switch (StatusAuth) {
    case 0:
        LOG_WARN("A solicitação ainda não foi confirmada ou rejeitada pelo cliente.\n");
        *resultCode = TOKEN_SIGN_NOT_APPROVED;
        break;
    case 1:
        LOG_WARN("A solicitação não foi confirmada ou rejeitada a tempo ou o tempo do code informado expirou.\n");
        *resultCode = TOKEN_SIGN_REFUSED;
        break;
    case 2:
        LOG_WARN("A solicitação foi rejeitada pelo cliente.\n");
        *resultCode = TOKEN_SIGN_REFUSED;
        break;
    case 3: {
        TValueJSON *token = TokenSign.Content.GetValueJSON(0, "accessToken");
        if (!token || !NonEmpty(token->Value)) {
            // No token to sign with: not an approval, and nothing is stored.
            LOG_ERRO("A solicitação foi aprovada sem o 'accessToken', a aprovação foi descartada.\n");
            *resultCode = TOKEN_SIGN_NOT_APPROVED;
            flag = 0;
            break;
        }
        LOG_WARN("A solicitação foi aprovada pelo cliente.\n");
        *resultCode = TOKEN_SIGN_APPROVED;
        TValueJSON *expires = TokenSign.Content.GetValueJSON(0, "expiresIn");
        TokenSign.Value = token->Value;
        TokenSign.ExpiresIn = expires ? expires->Value : nullptr;
        TokenSign.IsValid = 1;
        // The token is kept only when the last poll was read and the device code was issued for a
        // certificate. A failed store does not undo the approval.
        if (flag && !TokenSignSerial.empty())
            StoreTokenSign();
        break;
    }
    case 4:
        LOG_WARN("O certificado do cliente está desabilitado e não pode ser usado.\n");
        *resultCode = TOKEN_SIGN_NOT_APPROVED;
        break;
    default:
        LOG_WARN("Recebemos do servidor um valor não tratado, StatusAuth=[%d]\n", StatusAuth);
        *resultCode = TOKEN_SIGN_NOT_APPROVED;
        break;
    }
    return TRACE_RET(flag);
}

// Has the service sign each hash of the list with the key of TokenSocket's certificate, with
// TokenSign's value as the bearer token, then reads the returned signatures back into the list.
int TNRConex::Request_EncryptDecrypt(TListSignHash *listSignHash, int IsEncrypt, const char *HashAlias)
{
    TRACE_0("listSignHash=[%p] IsEncrypt=[%d] HashAlias=[%p]", (void *)listSignHash, IsEncrypt, (const void *)HashAlias);
    Request_Clear();
    if (!listSignHash || !Config) {
        LOG_ERRO("Parametro Invalido, listSignHash=[%p]\n", (void *)listSignHash);
        return TRACE_RET(0);
    }
    // Earlier signatures are cleared first, so a failed request leaves none that could be taken
    // for this request's results.
    listSignHash->ClearSignature();
    if (!Request_CheckTokenCode(0, 1, 1)) {
        LOG_ERRO("Erro ao Verificar o TOKEN\n");
        return TRACE_RET(0);
    }
    if (listSignHash->Count() == 0) {
        LOG_ERRO("Não foi encontrado nenhuma item na listSignHash->Count()=[%d]\n", listSignHash->Count());
        return TRACE_RET(0);
    }
    LOG_INFO("Gerando pacote a ser assinado, listSignHash->Count=[%d]\n", listSignHash->Count());

    TPlatStringJSON hashes;
    hashes.IsScapeUnicode = 1;
    // Each element computes its HashID from its index, and that id goes into the element's array
    // entry with the alias and the base64 hash. Any element that fails aborts the request before
    // anything is sent.
    for (int i = 0; i < listSignHash->Count(); i++) {
        TDataEncryptDecrypt *item = listSignHash->Get(i);
        if (!item) {
            LOG_ERRO("Falha ao recuperar signHashAtual=[%p] count=[%d]\n", (void *)item, i);
            return TRACE_RET(0);
        }
        if (!item->ComputeHashID(i)) {
            LOG_ERRO("Falha na ComputeHashID\n");
            return TRACE_RET(0);
        }
        LOG_INFO("Adicionando count=[%d] id=[%s]\n", i, item->HashID.Text());
        hashes.NewArray();
        hashes.Add("id", item->HashID.Text());
        hashes.Add("alias", HashAlias ? HashAlias : "");
        hashes.Add("hash", item->DataValueBase64.Text());
    }
    // certificate_alias is the serial number of the certificate the device code was issued for, or
    // empty text when there is none.
    const char *alias = TokenSocket.Certificate ? TokenSocket.Certificate->SerialNumber.Text() : "";
    TPlatStringJSON dataSend;
    dataSend.Add("certificate_alias", alias);
    dataSend.Add("hashes", &hashes);
    if (!dataSend.EncodeJSON(0)) {
        LOG_ERRO("Falha no EncodeJSON do dataSend\n");
        return TRACE_RET(0);
    }

    TPlatStringJSON dataRecv;
    // A null TokenSign.Value becomes an empty bearer token in PrepareTransfer.
    if (!Transfer(1, Config->URL_SignHash, "Authorization: Bearer %s", TokenSign.Value, &dataSend, &dataRecv))
        return TRACE_RET(0);
    if (!Request_CheckReturn(&dataRecv)) {
        LOG_ERRO("Falha na rotina Request_CheckReturn do URL_SignHash\n");
        return TRACE_RET(0);
    }
    return TRACE_RET(TNRConexResponse::ReadSignatures(&dataRecv, listSignHash));
}

// Wraps one value in a temporary list. ClearInDestroy 0 keeps the list's destructor from deleting
// the caller's value.
int TNRConex::Request_EncryptDecrypt(TDataEncryptDecrypt *dataEncryptDecrypt, int IsEncrypt, const char *HashAlias)
{
    TListSignHash list;
    list.Add(dataEncryptDecrypt);
    list.ClearInDestroy = 0;
    return Request_EncryptDecrypt(&list, IsEncrypt, HashAlias);
}

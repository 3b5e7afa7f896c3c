#pragma once
#include <string>

#include "TLibCurl.h"
#include "TLibWebSocket.h"
#include "TNRConexToken.h"

class TCertificate;
class TDataEncryptDecrypt;
class TListCertificate;
class TListDispositivos;
class TListSignHash;
class TModAppConfig;
class TNRIdentify;
class TParentWin;
class TPlatStringJSON;

// State callback of the owner: (data, state, a, b) -> flag.
typedef int (*TNRFuncOwnerState)(void *data, int state, void *a, void *b);

// The installation report of the certificates just downloaded: identity of the machine and the
// report document (one object per end-entity certificate); its outcome changes nothing.
typedef int (*TNRFuncReportCert)(TNRIdentify *identify, TPlatStringJSON *content);

// How long a signing poll runs at most: the waiting window's countdown (three minutes) and a
// margin for the last exchange.
enum { NR_TOKEN_SIGN_POLL_LIMIT_MS = 190000 };

// Result codes of Request_TokenSign.
enum {
    TOKEN_SIGN_APPROVED = 1,
    TOKEN_SIGN_NOT_APPROVED = 3,
    TOKEN_SIGN_REFUSED = 5,
};

// The client of the cloud service's REST endpoints.
class TNRConex {
public:
    TNRConexToken TokenAuthentication;
    TNRConexToken TokenSocket;
    TNRConexToken TokenSign;
    // The serial number of TokenSocket's certificate, taken when the device code was received:
    // the approval of that code is kept under it, whatever TokenSocket names by then.
    std::string TokenSignSerial;
    TNRFuncOwnerState funcOwnerState;
    void *funcOwnerData;
    // Takes the installation report after a certificate list with end-entity certificates
    // instead of the report service (TLibWebInfo, the default when null).
    TNRFuncReportCert funcReportCert;
    int Request_CodErro;
    const char *Request_MsgErro;
    char *msgBuffer;
    // Set when the user gives up on what runs (the updater's window): ends the exchange under
    // way; a new request clears it. A signing poll has a cancel flag of its own
    // (Request_TokenSign), which no new request can clear.
    volatile unsigned char IsUserCloseWindow;
    TLibCurl libCurl;
    TLibWebSocket webSocket;
    // The settings (URLs, CA file, connect-to) and the machine identity, handed in by the owner.
    TModAppConfig *Config;
    TNRIdentify *Identify;

    TNRConex(TModAppConfig *config, TNRIdentify *identify);
    ~TNRConex();
    TNRConex(const TNRConex &) = delete;
    TNRConex &operator=(const TNRConex &) = delete;

    int Request_Clear();
    int Request_CheckReturn(TPlatStringJSON *response);
    const char *Request_FormatURL(const char *baseURL, int withVersion);
    int Request_CheckTokenCode(int authentication, int socket, int sign);

    int Request_TokenAuthentication(TNRIdentify *identify);
    // parentWin: the inspector of the window that asked for the key, or null outside a provider.
    int Request_TokenSocket(TParentWin *parentWin, TNRIdentify *identify, TCertificate *certificate);
    // Polls the status of TokenSocket's device code until the user answers, *cancel becomes
    // non-zero (it also ends the exchange under way) or limitMs have passed. An approval is
    // kept under TokenSignSerial.
    int Request_TokenSign(const void *providerKey, TNRIdentify *identify, int *resultCode,
                          const volatile unsigned char *cancel = nullptr,
                          unsigned int limitMs = NR_TOKEN_SIGN_POLL_LIMIT_MS);

    // Has the service apply the certificate's private key to every value of the list.
    int Request_EncryptDecrypt(TListSignHash *listSignHash, int IsEncrypt, const char *HashAlias);
    int Request_EncryptDecrypt(TDataEncryptDecrypt *dataEncryptDecrypt, int IsEncrypt, const char *HashAlias);

    // Certificate and device lists of the account (TNRConexList.cpp), with the desktop token;
    // each element received is reported to the owner as state 1 (index, count).
    // listCert: the certificates, loaded from their text; the end-entity ones are reported
    // through funcReportCert. The list is emptied when the last element failed to load; a
    // failure before the elements leaves it as it was.
    int Request_ListCert(TListCertificate *listCert);
    // listDisp: the devices; emptied when "content" is missing or unusable, left as it was
    // when the request fails before.
    int Request_ListDisp(TListDispositivos *listDisp);

    // Version check and installer download (TNRConexVersion.cpp).
    // Asks the service whether a newer release exists for the installed version. 1 when it
    // answered: IsNewVersion 1 with the release's description loaded into infoGetNewVersion
    // (when given) and Request_MsgErro pointing at the text for the user, or IsNewVersion 0
    // when the installed version is current. IsNewVersion is only written once the service
    // answered.
    int Request_VersionCheck(unsigned char *IsNewVersion, TPlatStringJSON *infoGetNewVersion);
    // Has the service send the installer described by infoGetNewVersion ("hash") from byte skip
    // on. The bytes reach only libCurl's FuncWriteData hook, which the caller sets before; the
    // result is the transfer's (an error page from the service is handed to the hook as well).
    int Request_VersionDownload(TNRIdentify *identify, TPlatStringJSON *infoGetNewVersion, long long skip);

protected:
    // Sends one request with the edition's transport settings; 1 when the transfer completed
    // and the response parsed.
    int Transfer(int IsPost, const char *URL, const char *headerFormat, const char *headerValue,
                 TPlatStringJSON *dataSend, TPlatStringJSON *dataRecv);
    // The same with a raw body; a null dataRecv leaves the response to libCurl's write hook.
    int Transfer(int IsPost, const char *URL, const char *headerFormat, const char *headerValue,
                 TArvoMemory *dataSend, TPlatStringJSON *dataRecv);
    // Loads the "content" member of response into content (logs what is missing or unusable).
    int LoadContent(TPlatStringJSON *response, TPlatStringJSON *content);
    int SetMessage(const char *utf8);
    // Fills the header and points libCurl at the configured service; returns the CA file.
    const char *PrepareTransfer(TArvoMemory *header, const char *headerFormat, const char *headerValue);
    static const char *DefaultMessage();
    // Keeps the approved signing token for the current user under TokenSignSerial, with its
    // expiry; 1 when both were written.
    int StoreTokenSign();
};

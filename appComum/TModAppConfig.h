#pragma once
#include <string>

#include "TArvoAppConfig.h"

enum {
    CONFIG_GRUPO_CONEX = 10,   // registry subkey "Conex"
    CONFIG_GRUPO_REPORTE = 11, // registry subkey "Reporte": the critical-error report's mail
    CONFIG_GRUPO_WEBINFO = 12, // registry subkey "WebInfo": the installation report
};

enum { MOD_CONFIG_TEXT_SIZE = 260, MOD_CONFIG_DOMAIN_SIZE = 20 };

// The edition's configuration: the base variables (log, AppPath), the connection switches
// and the service addresses of the chosen environment.
class TModAppConfig : public TArvoAppConfig {
public:
    int SYS_ShowMenuAux;
    char *VersionInstall;
    int CNX_TO_MS_HTTP_Request;
    int CNX_TO_MS_WebSocekt_Internal;
    int CNX_TO_MS_PushNotification;
    int CNX_SetDesenv;
    int CNX_SetHomolog;
    int CNX_SetHomolog_EndPointVersion;
    // A CA certificate file trusted in addition to the Windows root store ("": none).
    char *CNX_CAFile;
    // libcurl's connect-to entry for every request ("": none), e.g. "::127.0.0.1:8443" to reach a
    // local service while URL, Host header and TLS name stay those of the edition.
    char *CNX_ConnectTo;
    // The publisher whose signature the updater requires on a downloaded installer: the SHA-1
    // (or SHA-256) thumbprint of its certificate or of one of its issuers ("": none pinned).
    // Written by the installer; a value of the machine's key, which only administrators write.
    char *UPD_PublisherThumbprint;
    char HostPrefix[MOD_CONFIG_TEXT_SIZE];
    char HostPrefixVersion[MOD_CONFIG_TEXT_SIZE];
    char HostDomain[MOD_CONFIG_DOMAIN_SIZE];
    char HostService[MOD_CONFIG_TEXT_SIZE];
    char HostServiceVersion[MOD_CONFIG_TEXT_SIZE];
    char URL_GetTokenAuthentic[MOD_CONFIG_TEXT_SIZE];
    char URL_GetDeviceCode[MOD_CONFIG_TEXT_SIZE];
    char URL_GetStatusAuth[MOD_CONFIG_TEXT_SIZE];
    char URL_ListCert[MOD_CONFIG_TEXT_SIZE];
    char URL_ListDisp[MOD_CONFIG_TEXT_SIZE];
    char URL_SignHash[MOD_CONFIG_TEXT_SIZE];
    char URL_VerCheck[MOD_CONFIG_TEXT_SIZE];
    char URL_VerDownload[MOD_CONFIG_TEXT_SIZE];
    char URL_Portal[MOD_CONFIG_TEXT_SIZE];
    // The critical-error report's mail: the server ("": no mail is sent), its port, the report
    // mailbox (user name, sender and recipient) and its password, stored protected
    // (RPT_MailPassword holds the protected bytes; see SetReportPassword).
    char *RPT_MailHost;
    int RPT_MailPort;
    char *RPT_MailBox;
    char *RPT_MailPassword;
    // The installation report: the report service's host (HTTPS; "" sends nothing, the
    // default), and the Triple DES key (32 hexadecimal digits: two DES keys) and initialisation
    // vector (16 digits) agreed with it.
    char *WEB_ReportHost;
    char *WEB_ReportKey;
    char *WEB_ReportIV;

    TModAppConfig();
    ~TModAppConfig() override;

    // Host names and endpoint URLs from the edition and the environment switches.
    void ConfigURLCliente();

    // Stores the report mailbox's password, protected for this machine (any of its users may
    // read it back, nobody elsewhere), in the registry; "" or null removes it. 1 when stored.
    int SetReportPassword(const char *password);
    // The password in the clear into *password ("" when none is set); 0 when the stored value
    // cannot be unprotected. The caller wipes it after use.
    int GetReportPassword(std::string *password);

private:
    // The edition's own variables, registered after the base ones, in this order.
    void SetVariables();
    // The installation report's settings, registered after the edition's own.
    void SetVariablesWebInfo();
    // The report's mail settings, registered after all of the above.
    void SetVariablesReporte();
};

#pragma once
#include "TArvoAppConfig.h"

enum {
    CONFIG_GRUPO_CONEX = 10, // registry subkey "Conex"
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

    TModAppConfig();
    ~TModAppConfig() override;

    // Host names and endpoint URLs from the edition and the environment switches.
    void ConfigURLCliente();

private:
    // The edition's own variables, registered after the base ones, in this order.
    void SetVariables();
};

/*
 * Builds the edition's configuration on the base registry-backed class. It registers its variables
 * in named groups, loads their stored values, then derives the host names and service URLs from
 * the edition record and the environment switches. It also keeps the report mailbox password
 * protected with CryptProtectData, using a fixed entropy, and unprotects it on request. The
 * constructor's order is required: groups are named before variables are placed in them, every
 * variable is registered before Load reads values, and ConfigURLCliente runs last because it reads
 * the loaded CNX switches.
 */
#include "TModAppConfig.h"

#include <cstdio>
#include <cstring>

#include <windows.h>
#include <wincrypt.h>

#include "AppEdition.h"
#include "TArvoRegedit.h"
#include "TPlatTrace.h"

TModAppConfig::TModAppConfig()
    : SYS_ShowMenuAux(0), VersionInstall(nullptr), CNX_TO_MS_HTTP_Request(0), CNX_TO_MS_WebSocekt_Internal(0),
      CNX_TO_MS_PushNotification(0), CNX_SetDesenv(0), CNX_SetHomolog(0), CNX_SetHomolog_EndPointVersion(0),
      CNX_CAFile(nullptr), CNX_ConnectTo(nullptr), UPD_PublisherThumbprint(nullptr), RPT_MailHost(nullptr), RPT_MailPort(25), RPT_MailBox(nullptr),
      RPT_MailPassword(nullptr), WEB_ReportHost(nullptr), WEB_ReportKey(nullptr), WEB_ReportIV(nullptr)
{
    TRACE_0();
    // Every text buffer starts as an empty string, so a URL read before ConfigURLCliente fills it
    // is "" rather than leftover bytes.
    memset(HostPrefix, 0, sizeof HostPrefix);
    memset(HostPrefixVersion, 0, sizeof HostPrefixVersion);
    memset(HostDomain, 0, sizeof HostDomain);
    memset(HostService, 0, sizeof HostService);
    memset(HostServiceVersion, 0, sizeof HostServiceVersion);
    memset(URL_GetTokenAuthentic, 0, sizeof URL_GetTokenAuthentic);
    memset(URL_GetDeviceCode, 0, sizeof URL_GetDeviceCode);
    memset(URL_GetStatusAuth, 0, sizeof URL_GetStatusAuth);
    memset(URL_ListCert, 0, sizeof URL_ListCert);
    memset(URL_ListDisp, 0, sizeof URL_ListDisp);
    memset(URL_SignHash, 0, sizeof URL_SignHash);
    memset(URL_VerCheck, 0, sizeof URL_VerCheck);
    memset(URL_VerDownload, 0, sizeof URL_VerDownload);
    memset(URL_Portal, 0, sizeof URL_Portal);

    // The groups use the registry's 32-bit view (KEY_WOW64_32KEY), so 32-bit and 64-bit builds
    // read the same keys.
    regedit->SetGrupoName(CONFIG_GRUPO_CONEX, "Conex", KEY_WOW64_32KEY);
    regedit->SetGrupoName(CONFIG_GRUPO_REPORTE, "Reporte", KEY_WOW64_32KEY);
    regedit->SetGrupoName(CONFIG_GRUPO_WEBINFO, "WebInfo", KEY_WOW64_32KEY);
    SetVariables();
    SetVariablesWebInfo();
    SetVariablesReporte();
    // Load comes after all three registration steps so that every variable receives its stored
    // value.
    Load(0);
    ConfigURLCliente();
}

TModAppConfig::~TModAppConfig()
{
    TRACE_0();
}

void TModAppConfig::SetVariables()
{
    TRACE_0();
    SetVariable(CONFIG_GRUPO_GERAL, &SYS_ShowMenuAux, "SYS_ShowMenuAux", 0);
    SetVariable(CONFIG_GRUPO_GERAL, &VersionInstall, "VersionInstall", "UNDEFINED", CONFIG_TYPE_TEXT);
    SetVariable(CONFIG_GRUPO_CONEX, &CNX_SetHomolog, "CNX_SetHomolog", 0);
    SetVariable(CONFIG_GRUPO_CONEX, &CNX_SetDesenv, "CNX_SetDesenv", 0);
    SetVariable(CONFIG_GRUPO_CONEX, &CNX_SetHomolog_EndPointVersion, "CNX_SetHomolog_EndPointVersion", 0);
    // By their names these are millisecond limits: 10000 is 10 s, and 300000 is 5 min for push
    // notifications.
    SetVariable(CONFIG_GRUPO_CONEX, &CNX_TO_MS_HTTP_Request, "CNX_TO_MS_HTTP_Request", 10000);
    SetVariable(CONFIG_GRUPO_CONEX, &CNX_TO_MS_WebSocekt_Internal, "CNX_TO_MS_WebSocekt_Internal", 10000);
    SetVariable(CONFIG_GRUPO_CONEX, &CNX_TO_MS_PushNotification, "CNX_TO_MS_PushNotification", 300000);
    SetVariable(CONFIG_GRUPO_CONEX, &CNX_CAFile, "CNX_CAFile", "", CONFIG_TYPE_TEXT);
    SetVariable(CONFIG_GRUPO_CONEX, &CNX_ConnectTo, "CNX_ConnectTo", "", CONFIG_TYPE_TEXT);
    SetVariable(CONFIG_GRUPO_GERAL, &UPD_PublisherThumbprint, "UPD_PublisherThumbprint", "", CONFIG_TYPE_TEXT);
}

void TModAppConfig::SetVariablesWebInfo()
{
    TRACE_0();
    SetVariable(CONFIG_GRUPO_WEBINFO, &WEB_ReportHost, "WEB_ReportHost", "", CONFIG_TYPE_TEXT);
    SetVariable(CONFIG_GRUPO_WEBINFO, &WEB_ReportKey, "WEB_ReportKey", "", CONFIG_TYPE_TEXT);
    SetVariable(CONFIG_GRUPO_WEBINFO, &WEB_ReportIV, "WEB_ReportIV", "", CONFIG_TYPE_TEXT);
}

void TModAppConfig::SetVariablesReporte()
{
    TRACE_0();
    SetVariable(CONFIG_GRUPO_REPORTE, &RPT_MailHost, "RPT_MailHost", "", CONFIG_TYPE_TEXT);
    SetVariable(CONFIG_GRUPO_REPORTE, &RPT_MailPort, "RPT_MailPort", 25);
    SetVariable(CONFIG_GRUPO_REPORTE, &RPT_MailBox, "RPT_MailBox", "", CONFIG_TYPE_TEXT);
    // The password is registered as binary because it holds the protected bytes, which can contain
    // zero bytes and are not text.
    SetVariable(CONFIG_GRUPO_REPORTE, &RPT_MailPassword, "RPT_MailPassword", "", CONFIG_TYPE_BINARY);
}

namespace {

// Ties the protected password to this use of it.
DATA_BLOB ReportEntropy()
{
    // Protect and unprotect must pass the same bytes, and a blob sealed with other entropy will
    // not unprotect. The string is static, so the pointer stays valid after return. sizeof - 1
    // leaves out the terminator on both sides.
    static const char entropy[] = "Orbel/Reporte/RPT_MailPassword";
    DATA_BLOB blob;
    blob.pbData = (BYTE *)entropy;
    blob.cbData = (DWORD)(sizeof entropy - 1);
    return blob;
}

} // namespace

int TModAppConfig::SetReportPassword(const char *password)
{
    TRACE_0();
    // A null or empty password stores a zero-length value and saves the group. GetReportPassword
    // then sees len 0 and returns 1 with "".
    if (!password || !password[0]) {
        SetValueData("RPT_MailPassword", "", 0);
        return TRACE_RET(Save(CONFIG_GRUPO_REPORTE));
    }
    DATA_BLOB plain, sealed, entropy = ReportEntropy();
    plain.pbData = (BYTE *)password;
    plain.cbData = (DWORD)strlen(password);
    // strlen leaves out the terminator, so the sealed blob holds only the characters.
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than show a prompt.
    if (!CryptProtectData(&plain, nullptr, &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE, &sealed)) {
        LOG_ERRO("Falha no CryptProtectData da senha do reporte, GetLastError=[%lu]\n", GetLastError());
        return TRACE_RET(0);
    }
    // The system allocates sealed.pbData, and it is freed whatever SetValueData returned. Save
    // runs only when storing succeeded, because && stops at the first 0.
    int ok = SetValueData("RPT_MailPassword", sealed.pbData, (int)sealed.cbData);
    LocalFree(sealed.pbData);
    return TRACE_RET(ok && Save(CONFIG_GRUPO_REPORTE));
}

int TModAppConfig::GetReportPassword(std::string *password)
{
    TRACE_0();
    if (!password)
        return TRACE_RET(0);
    // Cleared first so that every failure path below leaves the result empty.
    password->clear();
    int len = 0;
    const char *stored = GetValueData("RPT_MailPassword", &len);
    // A missing or empty value means no password is set, which counts as success with "".
    if (!stored || len <= 0)
        return TRACE_RET(1);
    DATA_BLOB sealed, plain, entropy = ReportEntropy();
    sealed.pbData = (BYTE *)stored;
    sealed.cbData = (DWORD)len;
    // Machine-scope protection needs no matching flag here. Only the same entropy is required.
    if (!CryptUnprotectData(&sealed, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
        LOG_ERRO("Falha no CryptUnprotectData da senha do reporte, GetLastError=[%lu]\n", GetLastError());
        return TRACE_RET(0);
    }
    // The plaintext has no terminator, so its length comes from plain.cbData. The system's buffer
    // is wiped before it is freed, so the clear text is left only in *password.
    password->assign(reinterpret_cast<const char *>(plain.pbData), plain.cbData);
    SecureZeroMemory(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    return TRACE_RET(1);
}

void TModAppConfig::ConfigURLCliente()
{
    TRACE_0();
    // Copies all APP_HOST_DOMAIN_SIZE (18) bytes into the 20-byte HostDomain, terminator included.
    memcpy(HostDomain, APP_HOST_DOMAIN, APP_HOST_DOMAIN_SIZE);
    snprintf(HostPrefix, sizeof HostPrefix, "%s", appEdition.APP_HOST_CLIENTE);
    snprintf(HostPrefixVersion, sizeof HostPrefixVersion, "%s", HostPrefix);

    // With a prefix "p": CNX_SetHomolog=1 gives "p-homologacao" for both prefixes, and it wins
    // over CNX_SetDesenv. Desenv=1 alone gives "p-desenv" for both. Desenv=1 with
    // EndPointVersion=1 gives HostPrefix "p" but version prefix "p-homologacao". The strncat limit
    // is the space left minus one byte for the terminator.
    if (CNX_SetHomolog != 0)
        strncat(HostPrefix, "-homologacao", sizeof HostPrefix - strlen(HostPrefix) - 1);
    else if (CNX_SetDesenv != 0 && CNX_SetHomolog_EndPointVersion == 0)
        strncat(HostPrefix, "-desenv", sizeof HostPrefix - strlen(HostPrefix) - 1);

    // The version prefix is chosen separately, so the release endpoints can point at homologation
    // while the other services stay on the chosen host.
    if (CNX_SetHomolog != 0 || CNX_SetHomolog_EndPointVersion != 0)
        strncat(HostPrefixVersion, "-homologacao", sizeof HostPrefixVersion - strlen(HostPrefixVersion) - 1);
    else if (CNX_SetDesenv != 0)
        strncat(HostPrefixVersion, "-desenv", sizeof HostPrefixVersion - strlen(HostPrefixVersion) - 1);

    // Each host is "<prefix>.<domain>". snprintf cuts an overlong result to 259 characters.
    snprintf(HostService, sizeof HostService, "%s.%s", HostPrefix, HostDomain);
    snprintf(HostServiceVersion, sizeof HostServiceVersion, "%s.%s", HostPrefixVersion, HostDomain);

    snprintf(URL_GetDeviceCode, sizeof URL_GetDeviceCode,
             "https://%s/Service/Microservice/DesktopOAuth/api/desktop/oauth/devicecode", HostService);
    snprintf(URL_GetStatusAuth, sizeof URL_GetStatusAuth,
             "https://%s/Service/Microservice/DesktopOAuth/api/desktop/oauth/token", HostService);
    snprintf(URL_GetTokenAuthentic, sizeof URL_GetTokenAuthentic,
             "https://%s/Service/Microservice/Authentication/api/authorization/desktopauth", HostService);
    snprintf(URL_SignHash, sizeof URL_SignHash, "https://%s/Service/Microservice/HSM/api/hsm/oauth/signature",
             HostService);
    snprintf(URL_ListCert, sizeof URL_ListCert, "https://%s/Service/Microservice/Certificate/api/certificate/list",
             HostService);
    snprintf(URL_ListDisp, sizeof URL_ListDisp, "https://%s/Service/Microservice/Device/api/mobile/list",
             HostService);
    // Only the version check and download use HostServiceVersion. Every other endpoint uses
    // HostService.
    snprintf(URL_VerCheck, sizeof URL_VerCheck, "https://%s/Service/Microservice/Release/api/version/check",
             HostServiceVersion);
    snprintf(URL_VerDownload, sizeof URL_VerDownload,
             "https://%s/Service/Microservice/Release/api/version/download", HostServiceVersion);
    snprintf(URL_Portal, sizeof URL_Portal, "https://%s/Portal", HostService);

    // Logs the switches and the resulting URLs so the chosen environment can be seen in the log.
    LOG_INFO("CNX_SetHomolog=[%d]\n", CNX_SetHomolog);
    LOG_INFO("CNX_SetDesenv=[%d]\n", CNX_SetDesenv);
    LOG_INFO("CNX_SetHomolog_EndPointVersion=[%d]\n", CNX_SetHomolog_EndPointVersion);
    LOG_INFO("GERAR DEVICE CODE.....: URL_GetDeviceCode....:[%s]\n", URL_GetDeviceCode);
    LOG_INFO("VERIFY STATUS AUTH....: URL_GetStatusAuth....:[%s]\n", URL_GetStatusAuth);
    LOG_INFO("GERAR TOKEN DESKTOP...: URL_GetTokenAuthentic:[%s]\n", URL_GetTokenAuthentic);
    LOG_INFO("HSM...................: URL_SignHash.........:[%s]\n", URL_SignHash);
    LOG_INFO("CERTIFICATE...........: URL_ListCert.........:[%s]\n", URL_ListCert);
    LOG_INFO("DISPOSITIVO...........: URL_ListDisp.........:[%s]\n", URL_ListDisp);
    LOG_INFO("VERSION CHECK.........: URL_VerCheck.........:[%s]\n", URL_VerCheck);
    LOG_INFO("VERSION DOWNLOAD......: URL_VerDownload......:[%s]\n", URL_VerDownload);
    LOG_INFO("PORTAL................: URL_Portal...........:[%s]\n", URL_Portal);
}

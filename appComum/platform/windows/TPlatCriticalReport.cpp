/*
 * Builds and delivers the critical error report: a code derived from the local time, an HTML mail
 * that describes the exception, the program and its configuration, and a window that tells the
 * user the code. Start-up code stores the configuration, the identity and the display callback in
 * file-level pointers through SetContext and SetErrorWindow, and every later Report reads them.
 * Report runs the code, the mail and the window in that order inside one catch-all.
 * sysCathShowException writes the log record first and then calls Report.
 */
#include "TPlatCriticalReport.h"

#include <windows.h>

#include <cstdio>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TFMessageError.h"
#include "TLibCurlSMTP.h"
#include "TModAppConfig.h"
#include "TNRIdentify.h"
#include "TPlatTrace.h"
#include "TUILabel.h"

namespace {

// These are shared by all reports and stay null until SetContext or SetErrorWindow sets them. A
// null value only empties lines, skips the mail, or makes Report fall back to ShowProviderWindow.
TModAppConfig *reportConfig = nullptr;
TNRIdentify *reportIdentify = nullptr;
TPlatReportWindowFunc reportWindow = nullptr;
void *reportWindowOwner = nullptr;

const char *const SEPARATOR = "<br>##########################<br>";

// The provider libraries' error form, until the process sets another.
void ShowProviderWindow(void *, const char *message)
{
    // The owner is ignored. The form is shown modally, so the call returns when the user closes
    // it.
    TFMessageError form;
    form.lInfoError->SetCaption(message);
    form.ShowModal();
}

std::string OsVersionText()
{
    typedef LONG(WINAPI * RtlGetVersionFunc)(OSVERSIONINFOW *);
    OSVERSIONINFOW info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    // RtlGetVersion is looked up in ntdll at run time; when it cannot be found, the zeroed
    // structure reports "Version 0.0, Build 0".
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    RtlGetVersionFunc get = ntdll ? (RtlGetVersionFunc)(void *)GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    if (get)
        get(&info);
    SYSTEM_INFO system;
    // The native call reports the machine's architecture even when a 32-bit process runs under
    // WOW64, so the edition names the system, not the process.
    GetNativeSystemInfo(&system);
    bool is64 = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
                system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    char text[128];
    snprintf(text, sizeof text, "Windows (Version %lu.%lu, Build %lu, %s Edition)", info.dwMajorVersion,
             info.dwMinorVersion, info.dwBuildNumber, is64 ? "64-bit" : "32-bit");
    return text;
}

std::string FileVersionIn(const char *folder, const char *fileName)
{
    char windows[MAX_PATH];
    // The call returns 0 on failure and the needed size when the buffer is too small; either case
    // gives an empty version. Otherwise the path is like "C:\Windows\System32\" followed by the
    // file name.
    UINT len = GetWindowsDirectoryA(windows, sizeof windows);
    if (len == 0 || len >= sizeof windows)
        return std::string();
    std::string path = std::string(windows) + "\\" + folder + "\\" + fileName;
    return rot_GetFileVersion(path.c_str());
}

// Each line of the body is the label followed by the value, ended by an HTML break so it shows as
// its own line in the mail.
void Line(std::string &body, const char *label, const std::string &value)
{
    body += label;
    body += value;
    body += "<br>\n";
}

std::string Number(int value)
{
    return std::to_string(value);
}

} // namespace

void TPlatCriticalReport::SetContext(TModAppConfig *config, TNRIdentify *identify)
{
    reportConfig = config;
    reportIdentify = identify;
}

void TPlatCriticalReport::SetErrorWindow(TPlatReportWindowFunc show, void *owner)
{
    reportWindow = show;
    reportWindowOwner = owner;
}

double TPlatCriticalReport::DayNumberNow()
{
    // Local time is used, so the day number and the code follow the computer's clock and time
    // zone.
    SYSTEMTIME local;
    GetLocalTime(&local);
    FILETIME ft;
    SystemTimeToFileTime(&local, &ft);
    // 864000000000 is the number of ticks in a day (10,000,000 per second × 86,400 seconds); for
    // example, 06:00 of day 45000 gives 45000.25.
    ULARGE_INTEGER ticks;
    ticks.LowPart = ft.dwLowDateTime;
    ticks.HighPart = ft.dwHighDateTime;
    // 100-ns ticks since 1601-01-01; day 0 of the day number is 1899-12-30, 109,205 days later.
    return (double)ticks.QuadPart / 864000000000.0 - 109205.0;
}

std::string TPlatCriticalReport::CodeFor(double dayNumber)
{
    char text[64];
    // "%f" keeps six decimals, so 45000.25 becomes "45000.250000", and those 12 characters are
    // what the CRC covers.
    snprintf(text, sizeof text, "%f", dayNumber);
    char code[16];
    // The CRC gives at most eight hex digits, well inside the 16-byte buffer.
    snprintf(code, sizeof code, "%X", rot_CRC32(text, (unsigned int)strlen(text)));
    return code;
}

std::string TPlatCriticalReport::Subject(const std::string &code)
{
    return "ORBEL / CRITICAL ERROR / REPORT: (" + code + ")";
}

std::string TPlatCriticalReport::WindowText(const std::string &code)
{
    return "Ocorreu uma falha no sistema!\n\nConsulte o suporte para maiores informações.\n\nCódigo do Reporte: ( " +
           code + " )";
}

std::string TPlatCriticalReport::Body(const char *exceptionText, const char *function, int line)
{
    // A missing context gives empty values rather than dropping lines, so every report has the
    // same layout.
    TModAppConfig *config = reportConfig;
    TNRIdentify *identify = reportIdentify;
    std::string b;
    b += "<html><body>\n";
    b += "<span style='font-family:\"Courier New\"'>\n";
    b += std::string(SEPARATOR) + "\n";
    b += "Message:<br>\n";
    // A null exception text gives an empty message line.
    b += std::string(exceptionText ? exceptionText : "") + "<br>\n";
    if (function) {
        b += std::string(SEPARATOR) + "\n";
        Line(b, "Function:", function);
        Line(b, "Line....:", Number(line));
    }
    b += std::string(SEPARATOR) + "\n";
    Line(b, "PlatForm........: ", rot_PlatformName());
    Line(b, "HostName........: ", identify ? identify->HostName : "");
    Line(b, "UserName........: ", identify ? identify->UserName : "");
    Line(b, "VersionInstall..: ", config && config->VersionInstall ? config->VersionInstall : "");
    Line(b, "Version_OS......: ", OsVersionText());
    Line(b, "Version_Desktop.: ", rot_GetOwnVersion());
    // The versions are read from files under the Windows folder; the KSP file is looked up in both
    // System32 and SysWOW64.
    Line(b, "Version_CSP.....: ", FileVersionIn("System32", NR_CSP_DLL));
    Line(b, "Version_System32: ", FileVersionIn("System32", NR_KSP_DLL));
    Line(b, "Version_SysWOW64: ", FileVersionIn("SysWOW64", NR_KSP_DLL));
    Line(b, "APP_COD_CLIENTE.: ", Number(appEdition.APP_COD_CLIENTE));
    Line(b, "APP_NOME........: ", appEdition.APP_NOME);
    Line(b, "APP_NOME_CLIENTE: ", appEdition.APP_NOME_CLIENTE);
    b += std::string(SEPARATOR) + "\n";
    Line(b, "CNX_SetHomolog................: ", config ? Number(config->CNX_SetHomolog) : "");
    Line(b, "CNX_SetDesenv.................: ", config ? Number(config->CNX_SetDesenv) : "");
    Line(b, "CNX_SetHomolog_EndPointVersion: ", config ? Number(config->CNX_SetHomolog_EndPointVersion) : "");
    Line(b, "URL_GetDeviceCode....: ", config ? config->URL_GetDeviceCode : "");
    Line(b, "URL_GetStatusAuth....: ", config ? config->URL_GetStatusAuth : "");
    Line(b, "URL_GetTokenAuthentic: ", config ? config->URL_GetTokenAuthentic : "");
    Line(b, "URL_SignHash.........: ", config ? config->URL_SignHash : "");
    Line(b, "URL_ListCert.........: ", config ? config->URL_ListCert : "");
    Line(b, "URL_ListDisp.........: ", config ? config->URL_ListDisp : "");
    Line(b, "URL_VerCheck.........: ", config ? config->URL_VerCheck : "");
    Line(b, "URL_VerDownload......: ", config ? config->URL_VerDownload : "");
    Line(b, "URL_Portal...........: ", config ? config->URL_Portal : "");
    b += "<o:p></o:p></span></p>\n";
    b += "</body></html>\n";
    return b;
}

int TPlatCriticalReport::SendMail(const std::string &subject, const std::string &body)
{
    TRACE_L();
    TModAppConfig *config = reportConfig;
    // With no configuration or an empty host, the method returns 0 here and no connection is
    // tried.
    if (!config || !config->RPT_MailHost || !config->RPT_MailHost[0]) {
        LOG_INFO("Servidor de email do reporte nao configurado: o email nao sera enviado\n");
        return TRACE_RET(0);
    }
    TLibCurlSMTP smtp;
    smtp.Host = config->RPT_MailHost;
    smtp.Port = config->RPT_MailPort;
    smtp.MailBox = config->RPT_MailBox ? config->RPT_MailBox : "";
    smtp.CAFile = config->CNX_CAFile ? config->CNX_CAFile : "";
    // The password is read only after the host is known; if it cannot be read, the method also
    // returns 0 without sending.
    if (!config->GetReportPassword(&smtp.Password)) {
        LOG_ERRO("Falha ao ler a senha do email do reporte: o email nao sera enviado\n");
        return TRACE_RET(0);
    }
    // The result of Send is returned as it is; Report does not look at it.
    return TRACE_RET(smtp.Send(subject.c_str(), body.c_str()));
}

std::string TPlatCriticalReport::Report(const char *exceptionText, const char *function, int line)
{
    TRACE_L();
    std::string code;
    // Any exception in the code, the mail or the window is caught and logged, so the report never
    // throws back into its caller. The returned code stays empty when the exception came before
    // CodeFor returned.
    try {
        code = CodeFor(DayNumberNow());
        // The window is shown whatever the mail's result, but only after the mail exchange has
        // ended.
        SendMail(Subject(code), Body(exceptionText, function, line));
        std::string text = WindowText(code);
        if (reportWindow)
            reportWindow(reportWindowOwner, text.c_str());
        else
            ShowProviderWindow(nullptr, text.c_str());
    } catch (...) {
        LOG_ERRO("Falha ao gerar o reporte de erro critico\n");
    }
    return code;
}

void sysCathLogException(const char *exceptionText, const char *function, int line)
{
    // The record is written only when the debug writer exists; without it the report goes on with
    // no log record.
    if (platDebug)
        LOG_ERRO("Exception: Function=[%s][%d], exception=[%s]\n", function ? function : "", line,
                 exceptionText ? exceptionText : "");
}

void sysCathShowException(const char *exceptionText, const char *function, int line)
{
    sysCathLogException(exceptionText, function, line);
    TPlatCriticalReport::Report(exceptionText, function, line);
}

void sysCathShowException(const std::exception &exception, const char *function, int line)
{
    // The exception's what() text is what gets reported.
    sysCathShowException(exception.what(), function, line);
}

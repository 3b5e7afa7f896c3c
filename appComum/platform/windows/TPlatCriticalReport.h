#pragma once
#include <exception>
#include <string>

class TModAppConfig;
class TNRIdentify;

// Shows the report's message to the user and returns once the window is closed.
typedef void (*TPlatReportWindowFunc)(void *owner, const char *message);

// The report of an exception that escaped an entry point or a program's main routine: it is
// logged, mailed to the report mailbox with a short code, and shown to the user with the same
// code, so support can match the call with the mail.
//
// The code is the CRC-32 ("%X", no leading zeros) of the local date and time written as a
// day number since 1899-12-30 with "%f": two reports within the same millionth of a day
// share their code.
//
// The mail goes only where the configuration names a mail server (RPT_MailHost), and only
// inside TLS (TLibCurlSMTP); its failure, like a missing server, leaves the rest of the report
// as it is. Nothing of it changes the caller's result. It runs on the thread that caught the
// exception and blocks it until the mail exchange (bounded) ends and the user closes the window.
class TPlatCriticalReport {
public:
    // What the report reads: the configuration (mail settings, versions, URLs) and the machine
    // identity; set by the process start-up, null until then (their lines stay empty and no
    // mail is sent).
    static void SetContext(TModAppConfig *config, TNRIdentify *identify);
    // The window that shows the message: the programs set their own; until one is set the
    // provider libraries' error form is used.
    static void SetErrorWindow(TPlatReportWindowFunc show, void *owner);

    static double DayNumberNow();
    static std::string CodeFor(double dayNumber);
    static std::string Subject(const std::string &code);
    // The HTML body; function null leaves out the function and line lines. It names the
    // computer and the user but never holds the machine's digest: whoever reads the mail on
    // its way must not be able to ask the service for the computer's desktop token.
    static std::string Body(const char *exceptionText, const char *function, int line);
    static std::string WindowText(const std::string &code);
    // Sends the mail when a server is set; 1 when it was accepted.
    static int SendMail(const std::string &subject, const std::string &body);

    // Steps without the log record (the programs' handler of uncaught exceptions: function
    // null, line 0): code, mail, window. Returns the code.
    static std::string Report(const char *exceptionText, const char *function, int line);
};

// The log record of the report alone: what may be done under the Windows loader lock, where
// neither the mail (libcurl, Winsock) nor a window is allowed.
void sysCathLogException(const char *exceptionText, const char *function, int line);
// The whole report: the log record, then Report.
void sysCathShowException(const char *exceptionText, const char *function, int line);
void sysCathShowException(const std::exception &exception, const char *function, int line);

#pragma once
#include <string>

// Sends one mail through an SMTP server with libcurl. The session must always switch to TLS
// (STARTTLS) before anything of the mail or the login is sent, or nothing is sent: a server, or
// a path, that does not offer it gets nothing. The server is verified like the service
// (Windows root store plus the CA file given). With a password the mailbox logs in, without
// one the mail goes without a login. Every exchange is bounded in time. The password never
// reaches the log: the commands we send are not traced.
//
// libcurl's process-wide state is started once for the process by the first transfer, of this
// class or of the HTTPS client (conex_InitTransfer), and never undone by an object: other
// threads of the host may be transferring.
class TLibCurlSMTP {
public:
    std::string Host;
    int Port;
    // The mailbox: login name, sender and recipient.
    std::string MailBox;
    std::string Password;
    // A CA file trusted besides the Windows root store ("": none).
    std::string CAFile;
    // Upper bound of the whole exchange, and of the connection alone.
    long TimeoutMs;
    long ConnectTimeoutMs;
    // libcurl's result of the last Send (0: sent).
    int ResultCurl;

    TLibCurlSMTP();
    ~TLibCurlSMTP();
    TLibCurlSMTP(const TLibCurlSMTP &) = delete;
    TLibCurlSMTP &operator=(const TLibCurlSMTP &) = delete;

    // The message: headers (date, sender, recipient, subject, HTML in Windows-1252) and body,
    // lines ended by CR LF. 1 when the server accepted it.
    int Send(const char *subject, const char *htmlBody);
    // The message text Send would transmit.
    std::string Compose(const char *subject, const char *htmlBody) const;
};

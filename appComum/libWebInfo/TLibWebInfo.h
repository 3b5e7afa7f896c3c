#pragma once
#include "TLibCurl.h"

class TArvoMemory;
class TListCertificate;
class TModAppConfig;
class TNRIdentify;
class TPlatStringJSON;

enum {
    WEBINFO_TYPE_CERT = 1,  // report type of the installed certificates
    WEBINFO_KEY_SIZE = 16,  // two DES keys
    WEBINFO_IV_SIZE = 8,
    WEBINFO_DIR_SIZE = 260,
};

// The installation report: a short record of this installation (machine, user, dna, versions
// of the program and of the installed provider libraries, edition, and the certificates just
// installed), enciphered with two-key Triple DES in CBC mode and posted in Base64 to
// "/request.php" on the report host.
//
// The record names the computer, the user and the machine digest, so it only travels over
// HTTPS to the host of the setting WEB_ReportHost, verified like the service (Windows roots
// plus CNX_CAFile); with no host set nothing is sent. The key and the initialisation vector
// are the settings WEB_ReportKey and WEB_ReportIV (hexadecimal text, 16 and 8 bytes).
// Runs on the loader thread; one report at a time per object. The outcome changes nothing for
// the caller.
class TLibWebInfo : public TLibCurl {
public:
    TNRIdentify *Identify;
    TModAppConfig *Config;
    // The folder holding System32 and SysWOW64; "" (default): the Windows directory.
    char WindowsDir[WEBINFO_DIR_SIZE];

    TLibWebInfo(TNRIdentify *identify, TModAppConfig *config);
    ~TLibWebInfo();

    // Reports the end-entity certificates (kind 3) of the list, in list order, each with
    // "SerialNumber", "PrintSHA1", "PrintSHA256", "SubjectName", "DateNotAfter" and
    // "DateNotBefore". A list without one sends nothing and gives 0.
    int Report_ListCert(TListCertificate *listCert);
    // Fails without an identity; otherwise Report_WebInfo(WEBINFO_TYPE_CERT, content).
    int Report_InfoAssociarCert(TPlatStringJSON *content);
    // Builds, enciphers and posts one report; 1 when the reply's "result" is "TRUE" in any case.
    int Report_WebInfo(int TypeWebInfo, TPlatStringJSON *dataContent);

    // The report document of the end-entity certificates of the list; the number of them.
    static int BuildCertReport(TListCertificate *listCert, TPlatStringJSON *report);
    // Two-key Triple DES (encrypt with key[0..7], decrypt with key[8..15], encrypt with
    // key[0..7]) in CBC mode from iv, the last block filled with zero bytes (no extra block
    // when len is a multiple of 8), appended to out. 0 on a failure of the cipher.
    static int Encipher(const unsigned char *key, const unsigned char *iv, const void *data, unsigned int len,
                        TArvoMemory *out);
    // "%d.%d.%d" of <WindowsDir>\<systemFolder>\<fileName>, "" when the file has no version
    // (or is missing), read with the file-system redirection of a 32-bit process off (System32
    // is the native one). Shared static buffer, like rot_GetFileVersion.
    const char *LibraryVersion(const char *systemFolder, const char *fileName);
    // The operating system's name, version, build and 32/64-bit edition.
    static const char *OSDescription();
};

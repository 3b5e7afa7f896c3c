/*
 * Builds the installation report, enciphers it and posts it to the report host through the
 * inherited TLibCurl request. Report_ListCert turns the user certificates of a list into a JSON
 * document (BuildCertReport) and hands it through Report_InfoAssociarCert to Report_WebInfo.
 * Report_WebInfo checks the settings and wraps that document, in hexadecimal, inside an inner
 * record of machine, user, versions and edition. It then wraps the inner record in an outer one
 * with its MD5. The outer record is enciphered (Encipher), Base64-encoded and sent, and only a
 * reply whose "result" is "TRUE" counts as success. LibraryVersion and OSDescription supply the
 * version texts of the inner record.
 */
#include "TLibWebInfo.h"

#include <openssl/evp.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TListCertificate.h"
#include "TModAppConfig.h"
#include "TNRIdentify.h"
#include "TPlatHASH.h"
#include "TPlatStringJSON.h"
#include "TPlatTrace.h"

namespace {

const char REPORT_PATH[] = "/request.php";

// Switches the file-system redirection of a 32-bit process off for this thread, so that
// "System32" names the native system folder, and back on at the end of the scope. In a 64-bit
// process there is nothing to switch and nothing is restored. Keep the scope to the file reads
// that need it: while it is off, the libraries the thread loads and the files it opens under the
// system folder are the 64-bit ones.
class TFsRedirectionOff {
public:
    // disabled records whether the switch-off succeeded, so the destructor reverts only what this
    // object turned off; in a 64-bit process the call fails and nothing is reverted.
    TFsRedirectionOff() : oldValue(nullptr), disabled(Wow64DisableWow64FsRedirection(&oldValue) != FALSE)
    {
        LOG_INFO_L("Redirecionamento de arquivos WOW64 desligado=[%d]\n", disabled ? 1 : 0);
    }
    ~TFsRedirectionOff()
    {
        if (disabled && !Wow64RevertWow64FsRedirection(oldValue))
            LOG_ERRO("Falha no Wow64RevertWow64FsRedirection, ERRO=[%s]\n", rot_GetLastErrorText());
        LOG_INFO_L("Redirecionamento de arquivos WOW64 restaurado=[%d]\n", disabled ? 1 : 0);
    }
    TFsRedirectionOff(const TFsRedirectionOff &) = delete;
    TFsRedirectionOff &operator=(const TFsRedirectionOff &) = delete;

private:
    // Opaque value filled by the disable call and handed back unchanged to the revert call.
    PVOID oldValue;
    bool disabled;
};

// Exactly len bytes written as 2 * len hexadecimal digits, nothing else.
bool FromHex(const char *text, unsigned char *out, size_t len)
{
    // The length test rejects null, odd, short and long texts at once: for len 8, exactly 16
    // digits are accepted.
    if (!text || strlen(text) != 2 * len)
        return false;
    for (size_t i = 0; i < len; i++) {
        int high = rot_HexValue(text[2 * i]);
        int low = rot_HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // Two digits make one byte, the first the high half: "4F" gives 4 * 16 + 15 = 79.
        out[i] = (unsigned char)(high * 16 + low);
    }
    return true;
}

// Upper-case hexadecimal of a text, as a std::string ("" for a failure).
std::string HexOf(const char *text)
{
    // "AB" becomes "4142"; a null result from the conversion yields "" rather than a crash, and
    // the buffer is freed in both cases.
    char *hex = rot_BinToHex(text, (unsigned int)strlen(text));
    std::string out = hex ? hex : "";
    free(hex);
    return out;
}

const char *NonEmpty(const char *text)
{
    // A null or empty setting both become null, so callers treat an empty setting as unset.
    return text && *text ? text : nullptr;
}

} // namespace

TLibWebInfo::TLibWebInfo(TNRIdentify *identify, TModAppConfig *config) : Identify(identify), Config(config)
{
    TRACE_0("identify=[%p] config=[%p]", (void *)identify, (void *)config);
    // An empty WindowsDir makes LibraryVersion ask Windows for its directory instead.
    memset(WindowsDir, 0, sizeof WindowsDir);
}

TLibWebInfo::~TLibWebInfo()
{
    TRACE_0();
}

int TLibWebInfo::BuildCertReport(TListCertificate *listCert, TPlatStringJSON *report)
{
    TRACE_0("listCert=[%p] report=[%p]", (void *)listCert, (void *)report);
    // Null arguments give 0, the same answer as a list without user certificates, so
    // Report_ListCert sends nothing.
    if (!listCert || !report)
        return TRACE_RET(0);
    report->Clear();
    int count = 0;
    for (int i = 0; i < listCert->Count(); i++) {
        TCertificate *cert = listCert->Get(i);
        // Null entries and certificates of any other kind are skipped and not counted.
        if (!cert || cert->CertKind != CERT_KIND_USER)
            continue;
        if (!report->NewArray() || !report->Add("SerialNumber", cert->SerialNumber.Text()) ||
            !report->Add("PrintSHA1", cert->PrintSHA1.Text()) ||
            !report->Add("PrintSHA256", cert->PrintSHA256.Text()) ||
            !report->Add("SubjectName", cert->SubjectCN.Text()) ||
            !report->Add("DateNotAfter", cert->DateNotAfter.Text()) ||
            !report->Add("DateNotBefore", cert->DateNotBefore.Text())) {
            LOG_ERRO("Falha ao montar o relatorio do certificado, count=[%d]\n", i);
            // Any failed member clears the whole document and gives 0, so a partly built report is
            // never sent.
            report->Clear();
            return TRACE_RET(0);
        }
        count++;
    }
    return TRACE_RET(count);
}

int TLibWebInfo::Report_ListCert(TListCertificate *listCert)
{
    TRACE_0("listCert=[%p]", (void *)listCert);
    TPlatStringJSON report;
    // Both an empty list and a build failure land here, since either gives 0.
    if (BuildCertReport(listCert, &report) <= 0) {
        LOG_INFO("Nenhum certificado de usuario para reportar\n");
        return TRACE_RET(0);
    }
    return TRACE_RET(Report_InfoAssociarCert(&report));
}

int TLibWebInfo::Report_InfoAssociarCert(TPlatStringJSON *content)
{
    TRACE_0("content=[%p]", (void *)content);
    if (!Identify) {
        LOG_ERRO("Parametro Invalido, Identify=[%p]\n", (void *)Identify);
        return TRACE_RET(0);
    }
    return TRACE_RET(Report_WebInfo(WEBINFO_TYPE_CERT, content));
}

int TLibWebInfo::Encipher(const unsigned char *key, const unsigned char *iv, const void *data, unsigned int len,
                          TArvoMemory *out)
{
    TRACE_0("len=[%u]", len);
    // data may be null only when len is 0; then no block is written and out is left unchanged.
    if (!key || !iv || !out || (len > 0 && !data))
        return TRACE_RET(0);
    // Two keys K1 K2 are the three-key form K1 K2 K1.
    unsigned char key3[24];
    // The 16 given bytes are followed by their own first 8, making the 24-byte key K1 K2 K1.
    memcpy(key3, key, 16);
    memcpy(key3 + 16, key, 8);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int ok = ctx && EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key3, iv) &&
             EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The expanded key is wiped right after set-up, whether or not the set-up worked.
    OPENSSL_cleanse(key3, sizeof key3);
    if (!ok) {
        LOG_ERRO("Falha ao preparar a chave Triple DES\n");
        EVP_CIPHER_CTX_free(ctx);
        return TRACE_RET(0);
    }
    // The last block is filled up with zero bytes; a whole last block gets nothing added.
    const unsigned int total = (len + 7u) / 8u * 8u;
    // For len close to the unsigned maximum the rounding wraps to a smaller number; that case is
    // refused.
    if (total < len) {
        EVP_CIPHER_CTX_free(ctx);
        return TRACE_RET(0);
    }
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    unsigned char block[8];
    unsigned char cipher[8 + 8];
    for (unsigned int pos = 0; ok && pos < total; pos += 8) {
        // Full blocks take 8 bytes; only the last one can take fewer, the rest of it staying zero
        // from the memset.
        unsigned int take = len - pos < 8 ? len - pos : 8;
        memset(block, 0, sizeof block);
        memcpy(block, bytes + pos, take);
        int lenCipher = 0;
        // With padding off each 8-byte input must produce exactly 8 bytes; on a failure, out may
        // already hold the blocks appended before it.
        ok = EVP_EncryptUpdate(ctx, cipher, &lenCipher, block, 8) && lenCipher == 8 && out->Add(cipher, 8);
    }
    int lenFinal = 0;
    // No partial block remains, so the final step must produce nothing.
    ok = ok && EVP_EncryptFinal_ex(ctx, cipher, &lenFinal) && lenFinal == 0;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        LOG_ERRO("Falha ao cifrar o relatorio\n");
    return TRACE_RET(ok ? 1 : 0);
}

const char *TLibWebInfo::LibraryVersion(const char *systemFolder, const char *fileName)
{
    // Redirection stays off for the whole lookup, so both the existence check and the version read
    // see the native System32.
    TFsRedirectionOff redirectionOff;
    char dir[WEBINFO_DIR_SIZE];
    if (WindowsDir[0]) {
        snprintf(dir, sizeof dir, "%s", WindowsDir);
    } else {
        UINT n = GetWindowsDirectoryA(dir, sizeof dir);
        // A return as large as the buffer means the path did not fit; 0 means the call failed.
        if (n == 0 || n >= sizeof dir)
            return "";
    }
    // For example "C:\Windows" + "System32" + the library name gives
    // "C:\Windows\System32\<library>".
    std::string path = std::string(dir) + "\\" + systemFolder + "\\" + (fileName ? fileName : "");
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return "";
    // The text lives in a shared buffer; the caller copies it into a std::string before the next
    // call overwrites it.
    return rot_GetFileVersion(path.c_str());
}

const char *TLibWebInfo::OSDescription()
{
    // Shared across calls: each call overwrites the text of the previous one.
    static char text[128];
    typedef LONG(WINAPI * RtlGetVersionFunc)(OSVERSIONINFOW *);
    OSVERSIONINFOW info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    RtlGetVersionFunc getVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFunc>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    // RtlGetVersion is asked directly; if it is missing or fails, the fields stay zero and the
    // text reads "Version 0.0, Build 0".
    if (!getVersion || getVersion(&info) != 0)
        memset(&info, 0, sizeof info);
    BOOL wow64 = FALSE;
    // A 64-bit process, or a 32-bit one running under WOW64, reports the 64-bit edition; a failed
    // IsWow64Process counts as 32-bit.
    const bool is64 = sizeof(void *) == 8 || (IsWow64Process(GetCurrentProcess(), &wow64) && wow64);
    snprintf(text, sizeof text, "Windows (Version %lu.%lu, Build %lu, %s Edition)", info.dwMajorVersion,
             info.dwMinorVersion, info.dwBuildNumber, is64 ? "64-bit" : "32-bit");
    return text;
}

int TLibWebInfo::Report_WebInfo(int TypeWebInfo, TPlatStringJSON *dataContent)
{
    TRACE_0("TypeWebInfo=[%d] dataContent=[%p]", TypeWebInfo, (void *)dataContent);

    if (!dataContent || !Identify || !Config) {
        LOG_ERRO("Parametro Invalido, dataContent=[%p] Identify=[%p] Config=[%p]\n", (void *)dataContent,
                 (void *)Identify, (void *)Config);
        return TRACE_RET(0);
    }
    // The report names the computer, the user and the dna: it goes only over HTTPS, only to a
    // host that was set.
    const char *host = NonEmpty(Config->WEB_ReportHost);
    if (!host) {
        LOG_INFO("Sem WEB_ReportHost: o relatorio nao e enviado\n");
        return TRACE_RET(0);
    }
    unsigned char key[WEBINFO_KEY_SIZE];
    unsigned char iv[WEBINFO_IV_SIZE];
    // The key must be exactly 32 hexadecimal digits and the IV 16; anything else stops the report
    // before any data is encoded.
    if (!FromHex(Config->WEB_ReportKey, key, sizeof key) || !FromHex(Config->WEB_ReportIV, iv, sizeof iv)) {
        LOG_ERRO("WEB_ReportKey (32 digitos hexadecimais) ou WEB_ReportIV (16) invalidos\n");
        return TRACE_RET(0);
    }
    if (!dataContent->EncodeJSON(1) || !dataContent->TextJSON) {
        LOG_ERRO("Falha no EncodeJSON do dataContent\n");
        return TRACE_RET(0);
    }
    // The identity is refreshed only when its digest is missing; a digest already present is
    // reused as it is.
    if (!Identify->hashDNA.digestHexAscii && !Identify->Update()) {
        LOG_ERRO("Falha ao obter a identificacao da maquina\n");
        return TRACE_RET(0);
    }

    // Versions of the program and of the provider libraries where Windows looks for them.
    const std::string versionDesktop = rot_GetOwnVersion();
    // Each version is copied at once, because LibraryVersion returns a shared buffer that the next
    // call overwrites.
    const std::string versionCSP = LibraryVersion("System32", NR_CSP_DLL);
    const std::string versionSystem32 = LibraryVersion("System32", NR_KSP_DLL);
    const std::string versionSysWOW64 = LibraryVersion("SysWOW64", NR_KSP_DLL);

    TPlatStringJSON inner;
    // The caller's document enters the inner record as the hexadecimal of its JSON text, under
    // "content"; the tick count fills "random".
    int ok = inner.AddNumber("random", (long long)GetTickCount()) && inner.Add("HostName", Identify->HostName) &&
             inner.Add("UserName", Identify->UserName) && inner.Add("dna", Identify->hashDNA.digestHexAscii) &&
             inner.Add("VersionInstall", Config->VersionInstall ? Config->VersionInstall : "") &&
             inner.Add("Version_OS", OSDescription()) && inner.Add("Version_Desktop", versionDesktop.c_str()) &&
             inner.Add("Version_CSP", versionCSP.c_str()) && inner.Add("Version_System32", versionSystem32.c_str()) &&
             inner.Add("Version_SysWOW64", versionSysWOW64.c_str()) &&
             inner.AddNumber("APP_COD_CLIENTE", appEdition.APP_COD_CLIENTE) &&
             inner.Add("APP_NOME", appEdition.APP_NOME) && inner.Add("APP_NOME_CLIENTE", appEdition.APP_NOME_CLIENTE) &&
             inner.Add("content", HexOf(dataContent->TextJSON).c_str()) && inner.EncodeJSON(0) && inner.TextJSON;
    if (!ok) {
        LOG_ERRO("Falha ao montar o registro interno do relatorio\n");
        return TRACE_RET(0);
    }

    TPlatHASH md5;
    // The MD5 of the inner text, in hexadecimal, travels beside it as "reqCheck", and the inner
    // text itself is sent hex-encoded as "reqValue".
    if (!md5.Add(inner.TextJSON) || !md5.Compute_MD5(nullptr) || !md5.digestHexAscii) {
        LOG_ERRO("Falha no MD5 do registro interno\n");
        return TRACE_RET(0);
    }
    TPlatStringJSON outer;
    ok = outer.AddNumber("reqType", TypeWebInfo) && outer.Add("reqValue", HexOf(inner.TextJSON).c_str()) &&
         outer.Add("reqCheck", md5.digestHexAscii) && outer.AddNumber("reqHomolog", Config->CNX_SetHomolog) &&
         outer.AddNumber("reqDesenv", Config->CNX_SetDesenv) && outer.EncodeJSON(0) && outer.TextJSON;
    if (!ok) {
        LOG_ERRO("Falha ao montar o registro externo do relatorio\n");
        return TRACE_RET(0);
    }

    TArvoMemory cipher;
    // Only the characters of the outer text are enciphered, without the terminating zero; its last
    // block is zero-filled by Encipher.
    ok = Encipher(key, iv, outer.TextJSON, (unsigned int)strlen(outer.TextJSON), &cipher);
    // The key is wiped once the cipher has used it, whether or not enciphering succeeded.
    OPENSSL_cleanse(key, sizeof key);
    if (!ok)
        return TRACE_RET(0);
    // The cipher bytes become one Base64 text, which is the whole request body.
    char *base64 = TPlatHASH::Encode_Base64(cipher.FileData, (int)cipher.LenFileData, 0);
    if (!base64) {
        LOG_ERRO("Falha no Base64 do relatorio\n");
        return TRACE_RET(0);
    }
    TArvoMemory body;
    ok = body.AddString(base64);
    free(base64);
    if (!ok)
        return TRACE_RET(0);

    std::string url = std::string("https://") + host + REPORT_PATH;
    // The connection settings are set on the inherited TLibCurl state just before the request; an
    // empty CNX_ConnectTo or CNX_CAFile is passed as null.
    ConnectTo = NonEmpty(Config->CNX_ConnectTo);
    TimeOutMs = Config->CNX_TO_MS_HTTP_Request;
    TPlatStringJSON reply;
    if (!Request(1, url.c_str(), NonEmpty(Config->CNX_CAFile), nullptr, &reply, &body)) {
        LOG_ERRO("Falha ao enviar o relatorio, ResultCurl=[%d]\n", ResultCurl);
        return TRACE_RET(0);
    }
    // A missing "result" reads as "", which fails the comparison below.
    const char *result = reply.GetValue(0, "result", "");
    // The comparison ignores letter case, so "true" is accepted as well as "TRUE".
    if (!rot_AnsiSameText(result, "TRUE")) {
        LOG_ERRO("Relatorio recusado, result=[%s]\n", result ? result : "");
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

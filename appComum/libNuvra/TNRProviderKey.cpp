/*
 * Handles the login side of a provider key: finding a signing token for its certificate and, when
 * none is usable, asking the user to authorize one through the service. VerifyLogin decides
 * whether the call may show anything, VerifyLogin_LoadLocalToken tries the process's cached token
 * and then the registry copy and installs it in nrNuvra's connection, and PromptUser runs the
 * version check, the request at the service and the waiting dialog. The connection's
 * TokenSign.Value may point into this object's TokenLocal, which ties the connection's token to
 * the key's lifetime. ParentDisabled keeps the application's window disabled while each dialog is
 * up.
 */
#include "TNRProviderKey.h"

#include <ncrypt.h>

#include <cstring>
#include <ctime>
#include <string>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "PlatTimer.h"
#include "TArvoRegedit.h"
#include "TCertificate.h"
#include "TNRProviderDialogs.h"
#include "TNRTokenCache.h"
#include "TNuvra.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

#define NR_RET(code) ((int)TRACE_RET_STATUS((long)(code)))

TNRProviderKey::TNRProviderKey()
    : KeyType(0), CertificateKey(nullptr), ProvSession(nullptr), ProvHandle(0), KeyPadding(TKP_PAD_PKCS1),
      KeyPaddingPKCS1Type(TKS1_Type1_PrivateKey), AlgId(CALG_RSA_SIGN), IsSilent(0), LoginSilent(0),
      LastIsEncrypt(0), LastIsUsePrivateKey(0),
      LastKeyPadding(0), LastKeyPaddingPKCS1Type(0)
{
    TRACE_0();
    // TokenLocal starts as an empty zero-terminated string; Clear resets the kept operation of the
    // TDataEncryptDecrypt part.
    memset(TokenLocal, 0, sizeof TokenLocal);
    TDataEncryptDecrypt::Clear();
}

TNRProviderKey::~TNRProviderKey()
{
    TRACE_0();
    // The signing token of the connection may be this object's copy: it goes with it.
    if (nrNuvra && nrNuvra->Conex.TokenSign.Value == TokenLocal)
        nrNuvra->Conex.TokenSign.Clear();
    // SecureZeroMemory is used because a plain memset on memory about to be released may be
    // dropped by the compiler.
    SecureZeroMemory(TokenLocal, sizeof TokenLocal);
    TDataEncryptDecrypt::Clear();
}

namespace {

// The calling application's window stays disabled while the object lives: re-enabled on
// every way out.
class ParentDisabled {
public:
    explicit ParentDisabled(TParentWin &parentWin) : win(parentWin)
    {
        // As a local object its destructor re-enables the window on every way out of the scope,
        // exceptions included.
        win.Update();
        win.ParentEnable(0);
    }
    ~ParentDisabled() { win.ParentEnable(1); }
    ParentDisabled(const ParentDisabled &) = delete;
    ParentDisabled &operator=(const ParentDisabled &) = delete;

private:
    TParentWin &win;
};

const char MSG_REJECTED[] = "A solicitação foi rejeitada por outro dispositivo.";
const char MSG_UNDEFINED[] = "Não Definida";

// The registry copy of the certificate while its "Timer" lies in the future: 1 with the token
// and its timer. A group that cannot be opened (a host without write access where the copy
// was never made) holds no copy.
int LoadRegistryCopy(const char *serial, unsigned int now, std::string *token, unsigned int *timerToken)
{
    TArvoRegedit reg(HKEY_CURRENT_USER);
    // KEY_WOW64_64KEY makes 32-bit and 64-bit hosts read the same 64-bit registry view.
    if (strlen(serial) > 256 || !reg.SetGrupoName(GRUPO_NAME_CERTIFICATE, serial, KEY_WOW64_64KEY)) {
        LOG_ERRO("Erro na SetGrupoName, GRUPO_NAME_CERTIFICATE=[%d] SerialNumber=[%s]", GRUPO_NAME_CERTIFICATE, serial);
        return 0;
    }
    unsigned int timer = 0, lenTimer = sizeof timer;
    // Timer must be a REG_DWORD of exactly 4 bytes; anything else counts as no copy.
    if (!reg.RegQueryValueW("Timer", GRUPO_NAME_CERTIFICATE, REG_DWORD, &timer, &lenTimer) || lenTimer != sizeof timer)
        return 0;
    // Timer is compared with time() seconds and equal counts as expired; e.g. now 1000 with Timer
    // 1000 gives no copy.
    if (now >= timer) {
        LOG_INFO("TimeStart > 60 Minutos, Solicitando novo TOKEN, TimeNow=[%d], TimerExpiresInTmp=[%d], "
                 "SerialNumber=[%s]\n",
                 (int)now, (int)timer, serial);
        return 0;
    }
    // The token and its own timer come from TNRTokenCache::Load, whose answer is returned as it
    // is.
    return TNRTokenCache::Load(serial, token, timerToken);
}

} // namespace

int TNRProviderKey::VerifyLogin(int HasFlagCryptSilent, DWORD dwFlags)
{
    TRACE_0("HasFlagCryptSilent=[%d] dwFlags=[0x%X]", HasFlagCryptSilent, (unsigned int)dwFlags);
    // Kept in LoginSilent so ShowMessageError stays silent for later errors of this key as well.
    LoginSilent = HasFlagCryptSilent || (dwFlags & NCRYPT_SILENT_FLAG) || !rot_IsInteractiveSession();
    int result;
    if (KeyType != NRK_TCertificate) {
        LOG_ERRO("KeyType=[%d] não foi implementada\n", KeyType);
        result = NTE_SYS_ERR;
    } else if ((result = VerifyLogin_LoadLocalToken(CertificateKey)) != 0) {
        LOG_ERRO("Falha na VerifyLogin_LoadLocalToken, result=[%d]\n", result);
    } else if (nrNuvra->Conex.TokenSign.IsValid) {
        result = 0;
    } else if (LoginSilent) {
        LOG_ERRO("Não é possive executar em com a flag, 'NCRYPT_SILENT_FLAG' dwFlags=[0x%X]\n", (unsigned int)dwFlags);
        result = NTE_SILENT_CONTEXT;
    } else {
        result = PromptUser("VerifyLogin");
    }
    // A failed login drops the kept operation, so no later call is answered from the result kept
    // before it.
    if (result != 0)
        TDataEncryptDecrypt::Clear();
    return NR_RET(result);
}

int TNRProviderKey::VerifyLogin_LoadLocalToken(TCertificate *certificate)
{
    TRACE_0("certificate=[%p]", (void *)certificate);
    if (!nrNuvra) {
        LOG_ERRO("Parametro Invalido, nrNuvra=[%p]\n", (void *)nrNuvra);
        return NR_RET(NTE_FAIL);
    }
    TNRConex &conex = nrNuvra->Conex;
    // Marked invalid first, so every early return below leaves the connection without a usable
    // token and VerifyLogin goes on to prompt.
    conex.TokenSign.IsValid = 0;
    if (KeyType != NRK_TCertificate || !certificate) {
        LOG_ERRO("Parametro Invalido, KeyType=[%d], certificate=[%p]\n", KeyType, (void *)certificate);
        return NR_RET(NTE_FAIL);
    }
    const char *serial = certificate->SerialNumber.Text();
    const unsigned int now = (unsigned int)time(nullptr);

    // The copy is usable only whole: unprotected, zero-terminated within TokenLocal, and still
    // current by the timer read with it.
    SecureZeroMemory(TokenLocal, sizeof TokenLocal);
    std::string token;
    unsigned int timerToken = 0;
    // The in-process copy is tried first; the registry is read only when it has nothing.
    const int kept = TNRTokenCache::Recall(serial, &token, &timerToken);
    if (!kept && !LoadRegistryCopy(serial, now, &token, &timerToken))
        return NR_RET(0);
    // Token and terminator must fit 256 bytes: a 255-character token is taken, a 256-character one
    // is not; an embedded zero would cut the string short.
    bool usable = now < timerToken && !token.empty() && token.size() < sizeof TokenLocal &&
                  token.find('\0') == std::string::npos;
    if (usable)
        memcpy(TokenLocal, token.data(), token.size());
    // The string's own copy of the token is wiped whether it was used or not.
    if (!token.empty())
        SecureZeroMemory(&token[0], token.size());
    if (!usable) {
        LOG_WARN("Token do registro não pode ser usado, Solicitando novo TOKEN, SerialNumber=[%s]\n", serial);
        return NR_RET(0);
    }
    // The connection points into TokenLocal, not at a copy, so this key must outlive its use
    // there.
    conex.TokenSign.Value = TokenLocal;
    conex.TokenSign.IsValid = 1;
    conex.TokenAuthentication.IsValid = 1;
    conex.TokenSocket.IsValid = 1;
    conex.TokenSocket.Certificate = certificate;
    TimerStart(conex.TokenSocket.TimeStart);
    LOG_INFO("Usando %s TimeNow=[%d], TimerExpiresInTmp=[%d], SerialNumber=[%s]\n",
             kept ? "TokenLocalMemoria" : "TokenLocalRegEdit", (int)now, (int)timerToken, serial);
    return NR_RET(0);
}

int TNRProviderKey::PromptUser(const char *pszOperation)
{
    TRACE_0("pszOperation=[%s]", pszOperation ? pszOperation : "");
    if (KeyType != NRK_TCertificate || !nrNuvra) {
        LOG_ERRO("KeyType=[%X] não foi implementada\n", (unsigned int)KeyType);
        TDataEncryptDecrypt::Clear();
        return NR_RET(NTE_SYS_ERR);
    }
    TNRConex &conex = nrNuvra->Conex;
    int result = NTE_FAIL;
    // The version check runs before the window is disabled; its failure ends the login without any
    // dialog.
    if (!nrNuvra->Load_VersionCheck_Thread(&nrNuvra->Identify)) {
        LOG_ERRO("Falha na Load_VersionCheck_Thread, Request_CodErro=[%d], Request_MsgErro=[%s]\n",
                 conex.Request_CodErro, conex.Request_MsgErro ? conex.Request_MsgErro : "");
        result = NTE_SYS_ERR;
    } else {
        ParentDisabled parent(ParentWin);
        if (nrNuvra->IsNewVersion) {
            LOG_ERRO("Existe uma nova versão a ser instalada, enviando OPEN_TOINSTALL\n");
            // Instead of prompting, the running instance is told to open the installer, and the
            // login fails.
            nrAppGlobal_CheckInstance(nullptr, nullptr, "OPEN_TOINSTALL");
            result = NTE_SYS_ERR;
        } else if (!conex.Request_TokenSocket(&ParentWin, &nrNuvra->Identify, CertificateKey)) {
            LOG_ERRO("Falha na Request_TokenSocket, Request_CodErro=[%d], Request_MsgErro=[%s]\n", conex.Request_CodErro,
                     conex.Request_MsgErro ? conex.Request_MsgErro : "");
            result = NTE_SYS_ERR;
        } else {
            int resultRequest = nrProviderDialogs_Get()->RequestPush(this);
            LOG_INFO("TFRequestPush resultRequest=[%d]\n", resultRequest);
            // Approval counts only when the dialog's worker also left a valid TokenSign on the
            // connection.
            if (resultRequest == PUSH_RESULT_APPROVED && conex.TokenSign.IsValid) {
                result = 0;
            } else if (resultRequest == PUSH_RESULT_REFUSED) {
                ShowMessageError(0, appEdition.APP_NOME, MSG_REJECTED);
                result = NTE_FAIL;
            } else {
                if (conex.IsUserCloseWindow)
                    LOG_WARN("Requisição do TokenSign foi cancelado pelo Usuario\n");
                LOG_ERRO("Falha na Request_TokenSign, Request_CodErro=[%d], Request_MsgErro=[%s]\n",
                         conex.Request_CodErro, conex.Request_MsgErro ? conex.Request_MsgErro : "");
                result = NTE_FAIL;
            }
        }
    }
    if (result != 0)
        TDataEncryptDecrypt::Clear();
    return NR_RET(result);
}

void TNRProviderKey::ShowMessageError(int IsShowOpenInstaller, const char *title, const char *text)
{
    TRACE_0("IsShowOpenInstaller=[%d] title=[%s] text=[%s]", IsShowOpenInstaller, title ? title : "",
            text ? text : "");
    // Any of the three silent conditions suppresses the dialog; the title and text are still
    // logged.
    if (LoginSilent || IsSilent || !rot_IsInteractiveSession()) {
        LOG_ERRO("Chamada silenciosa, a mensagem não foi mostrada: title=[%s] text=[%s]\n", title ? title : "",
                 text ? text : "");
        return;
    }
    ParentDisabled parent(ParentWin);
    // A failing dialog only loses the message: the exception is swallowed so the caller's result
    // stays as it was.
    try {
        nrProviderDialogs_Get()->ErrorShow(IsShowOpenInstaller, title ? title : MSG_UNDEFINED,
                                           text ? text : MSG_UNDEFINED);
    } catch (...) {
        LOG_ERRO("Falha ao mostrar a TFErrorShow\n");
    }
}

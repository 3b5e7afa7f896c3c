// TNRConex: the version check and the installer download.
#include "TNRConex.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppEdition.h"
#include "TArvoMemory.h"
#include "TModAppConfig.h"
#include "TNRIdentify.h"
#include "TPlatStringJSON.h"
#include "TPlatTrace.h"

namespace {

// Size of the message buffer that holds the new-version text.
const size_t LEN_MSG_NEW_VERSION = 256;

} // namespace

int TNRConex::Request_VersionCheck(unsigned char *IsNewVersion, TPlatStringJSON *infoGetNewVersion)
{
    TRACE_L("infoGetNewVersion=[%p]", (void *)infoGetNewVersion);
    Request_Clear();
    if (!IsNewVersion || !Config) {
        LOG_ERRO("Parametro Invalido, IsNewVersion=[%p] Config=[%p]\n", (void *)IsNewVersion, (void *)Config);
        return TRACE_RET(0);
    }
    if (!Request_CheckTokenCode(1, 0, 0)) {
        LOG_ERRO("Erro ao Verificar o TOKEN\n");
        return TRACE_RET(0);
    }

    TPlatStringJSON dataRecv;
    const char *url = Request_FormatURL(Config->URL_VerCheck, 1);
    if (!Transfer(0, url, "Auth: %s", TokenAuthentication.Value, (TPlatStringJSON *)nullptr, &dataRecv))
        return TRACE_RET(0);

    *IsNewVersion = 0;
    if (!Request_CheckReturn(&dataRecv)) {
        // 204: the installed version is current, which is an answer like any other.
        return TRACE_RET(Request_CodErro == 204 ? 1 : 0);
    }

    *IsNewVersion = 1;
    char *grown = static_cast<char *>(realloc(msgBuffer, LEN_MSG_NEW_VERSION));
    if (!grown) {
        LOG_ERRO("Falha ao alocar memoria para salvar mensagem fixa\n");
        Request_MsgErro = "Falha ao armazenar dados do 'Message'.";
    } else {
        msgBuffer = grown;
        snprintf(msgBuffer, LEN_MSG_NEW_VERSION,
                 "Existe uma nova versão para o %s Desktop.\nPara realizar a atualização clique em \"Atualizar\"",
                 appEdition.APP_NOME);
        Request_MsgErro = msgBuffer;
    }

    if (infoGetNewVersion) {
        infoGetNewVersion->Clear();
        if (!LoadContent(&dataRecv, infoGetNewVersion))
            return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TNRConex::Request_VersionDownload(TNRIdentify *identify, TPlatStringJSON *infoGetNewVersion, long long skip)
{
    TRACE_L("infoGetNewVersion=[%p]", (void *)infoGetNewVersion);
    Request_Clear();
    // Without the installer's hash the service could only answer with an error page, which
    // would end up in the caller's file as if it were the installer.
    const char *hash = infoGetNewVersion ? infoGetNewVersion->GetValue(0, "hash") : nullptr;
    if (!identify || !hash || skip < 0 || !Config) {
        LOG_ERRO("Parametro Invalido, identify=[%p] infoGetNewVersion=[%p] hash=[%p] skip=[%s] Config=[%p]\n",
                 (void *)identify, (void *)infoGetNewVersion, (const void *)hash, std::to_string(skip).c_str(),
                 (void *)Config);
        return TRACE_RET(0);
    }
    if (!Request_CheckTokenCode(1, 0, 0)) {
        LOG_ERRO("Erro ao Verificar o TOKEN\n");
        return TRACE_RET(0);
    }

    // "skip" travels as a bare number, which the builder does not write: the quoted members
    // come from the builder (escaped, so a text from the service cannot break the body) and
    // the number is put in front of them.
    TPlatStringJSON members;
    members.IsScapeUnicode = 1;
    const char *dna = identify->hashDNA.digestHexAscii;
    members.Add("hash", hash);
    members.Add("dna", dna ? dna : "");
    if (!members.EncodeJSON(0) || !members.TextJSON || members.TextJSON[0] != '{') {
        LOG_ERRO("Falha no EncodeJSON do dataSend\n");
        return TRACE_RET(0);
    }
    TArvoMemory dataSend;
    if (!dataSend.AddFormat("{\"skip\":%s,", std::to_string(skip).c_str()) ||
        !dataSend.AddString(members.TextJSON + 1)) {
        LOG_ERRO("Falha no EncodeJSON do dataSend\n");
        return TRACE_RET(0);
    }

    const char *url = Request_FormatURL(Config->URL_VerDownload, 1);
    // No response document: the body is the installer itself and goes to the write hook.
    return TRACE_RET(Transfer(1, url, "Auth: %s", TokenAuthentication.Value, &dataSend, nullptr));
}

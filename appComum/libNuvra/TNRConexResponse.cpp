/*
 * Reads a service response already parsed into a TPlatStringJSON. CheckReturn fills CodErro,
 * Message and MsgErro from the "status" and "message" members. LoadContent parses the "content"
 * member into a document the caller passes in. ReadSignatures parses content.signatures and loads
 * each raw signature into the matching element of a TListSignHash. Only CheckReturn changes the
 * object; the other two methods are static, and all three return 1 on success and 0 on failure,
 * logging the response text through rot_MaskSecrets when a member is missing.
 */
#include "TNRConexResponse.h"

#include <exception>

#include "PlatMask.h"
#include "PlatRotinas.h"
#include "TDataEncryptDecrypt.h"
#include "TListSignHash.h"
#include "TPlatStringJSON.h"
#include "TPlatTrace.h"
#include "TValueJSON.h"

TNRConexResponse::TNRConexResponse() : CodErro(0), Message(nullptr), MsgErro(nullptr) {}

int TNRConexResponse::CheckReturn(TPlatStringJSON *response)
{
    TRACE_L("response=[%p]", (void *)response);
    // All three results are reset first, so a call never reports values left from an earlier
    // response, even when it returns early on a null response.
    CodErro = 0;
    Message = nullptr;
    MsgErro = nullptr;
    if (!response) {
        LOG_ERRO("msgReturn não foi definida\n");
        return TRACE_RET(0);
    }
    TValueJSON *status = response->GetValueJSON(0, "status");
    if (!status || !status->Value) {
        LOG_ERRO("Não foi possivel ler nenhuma valor para a variavel 'status', ValueJSON=[%s]\n",
                 rot_MaskSecrets(response->TextJSON).c_str());
        MsgErro = "'Status' não informado.";
        return TRACE_RET(0);
    }
    // A status that rot_StrToInt rejects by throwing ends as CodErro 0, which is then handled like
    // any other non-200 status: it is logged as an error and "message" is still looked up.
    try {
        CodErro = rot_StrToInt(status->Value);
    } catch (const std::exception &) {
        LOG_ERRO("Falha ao converter status=[%s] para um valor inteiro\n", status->Value);
        CodErro = 0;
    }
    if (CodErro == 200)
        return TRACE_RET(1);

    // 204 is only logged as a warning, but the result is still 0 and Message is still read.
    if (CodErro == 204)
        LOG_WARN("Servidor retornado um valor de erro no status=[%d].\n", CodErro);
    else
        LOG_ERRO("Servidor retornado um valor de erro no status=[%d].\n", CodErro);
    TValueJSON *message = response->GetValueJSON(0, "message");
    if (message && message->Value) {
        // Message borrows the value's text, so it stays usable only while response is alive and
        // unchanged.
        Message = message->Value;
    } else {
        LOG_ERRO("'Message' não foi informado, ValueJSON=[%s]\n", rot_MaskSecrets(response->TextJSON).c_str());
        MsgErro = "'Message' não informada.";
    }
    return TRACE_RET(0);
}

int TNRConexResponse::LoadContent(TPlatStringJSON *response, TPlatStringJSON *content)
{
    // A null response or a null content goes down the same "content not found" path as a missing
    // member.
    TValueJSON *value = response && content ? response->GetValueJSON(0, "content") : nullptr;
    if (!value || !value->Value) {
        LOG_ERRO("Não foi encontrado informações do 'content'\n");
        return 0;
    }
    if (!content->LoadFromMemory(value->Value)) {
        LOG_ERRO("Não foi possivel fazer o parse do CONTENT\n");
        return 0;
    }
    return 1;
}

int TNRConexResponse::ReadSignatures(TPlatStringJSON *response, TListSignHash *listSignHash)
{
    TRACE_L("response=[%p] listSignHash=[%p]", (void *)response, (void *)listSignHash);
    if (!response || !listSignHash)
        return TRACE_RET(0);
    TValueJSON *contentValue = response->GetValueJSON(0, "content");
    if (!contentValue || !contentValue->Value) {
        LOG_ERRO("Não foi encontrato as informações do 'CONTENT' do URL_SignHash\n");
        return TRACE_RET(0);
    }
    TPlatStringJSON content;
    if (!content.LoadFromMemory(contentValue->Value, '{')) {
        LOG_ERRO("Não foi possivel fazer o parse do 'CONTENT' do URL_SignHash\n");
        return TRACE_RET(0);
    }
    TValueJSON *signaturesValue = content.GetValueJSON(0, "signatures");
    if (!signaturesValue || !signaturesValue->Value) {
        LOG_ERRO("Não foi possivel recuperar o campo signatures\n");
        return TRACE_RET(0);
    }
    TPlatStringJSON signatures;
    if (!signatures.LoadFromMemory(signaturesValue->Value)) {
        LOG_ERRO("Não foi possivel fazer o parse do dataSignatures\n");
        return TRACE_RET(0);
    }
    // Each element must carry both id and raw_signature. The first element that fails any check
    // ends the loop with 0, and elements processed before it keep IsSigned 1 and their loaded
    // data.
    for (int i = 0; i < signatures.GetQtdArray(); i++) {
        TValueJSON *valID = signatures.GetValueJSON(i, "id");
        TValueJSON *valRawSignature = signatures.GetValueJSON(i, "raw_signature");
        if (!valID || !valID->Value || !valRawSignature || !valRawSignature->Value) {
            LOG_ERRO("Não foi encontrado objetos esperados, valID=[%p], valRawSignature=[%p]\n", (void *)valID,
                     (void *)valRawSignature);
            return TRACE_RET(0);
        }
        TDataEncryptDecrypt *item = listSignHash->GetFromHashID(valID->Value);
        if (!item) {
            LOG_ERRO("Não foi encontrado o Objeto com HasID=[%s]\n", valID->Value);
            return TRACE_RET(0);
        }
        // When an id appears twice in the array, its item is already signed on the second visit,
        // so a repeated list is refused instead of overwriting the first signature.
        if (item->IsSigned == 1) {
            LOG_ERRO("Objeto HasID=[%s] já foi assinado, lista duplicada\n", valID->Value);
            return TRACE_RET(0);
        }
        if (!item->LoadDataResultBase64(valRawSignature->Value))
            return TRACE_RET(0);
        // The item is marked only after LoadDataResultBase64 succeeds, so an item whose Base64
        // fails to load stays unsigned.
        item->IsSigned = 1;
    }
    return TRACE_RET(1);
}

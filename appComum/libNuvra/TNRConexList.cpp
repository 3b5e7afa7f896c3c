// TNRConex: the certificate and device lists of the account.
#include "TNRConex.h"

#include <cstdint>
#include <cstring>

#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TDispositivo.h"
#include "TListCertificate.h"
#include "TLibWebInfo.h"
#include "TListDispositivos.h"
#include "TModAppConfig.h"
#include "TPlatStringJSON.h"
#include "TPlatTrace.h"
#include "TValueJSON.h"

namespace {

// Passes index and count through funcOwnerState's pointer arguments as integer values, not as
// addresses.
void *IntArg(int value)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(value));
}

// The text of member name of object index; null when missing or JSON null.
const char *Member(TPlatStringJSON *doc, int index, const char *name)
{
    TValueJSON *value = doc->GetValueJSON(index, name);
    return value ? value->Value : nullptr;
}

const char *Text(const TArvoMemory &memory)
{
    return memory.Text();
}

} // namespace

// Fetches the account's certificates with the desktop token, reloads listCert from them and
// reports the end-entity ones. result follows the last element: a failing element sets it to 0,
// and a later one that loads sets it back to 1. So only a failure of the last element empties the
// list and suppresses the report.
int TNRConex::Request_ListCert(TListCertificate *listCert)
{
    TRACE_L("listCert=[%p]", (void *)listCert);
    Request_Clear();
    if (!listCert || !Config) {
        LOG_ERRO("Parametro Invalido, listCert=[%p]\n", (void *)listCert);
        return TRACE_RET(0);
    }
    if (!Request_CheckTokenCode(1, 0, 0)) {
        LOG_ERRO("Erro ao Verificar o TOKEN\n");
        return TRACE_RET(0);
    }

    TPlatStringJSON dataRecv;
    const char *url = Request_FormatURL(Config->URL_ListCert, 0);
    // A GET with no body; the desktop token travels in an "Auth" header.
    if (!Transfer(0, url, "Auth: %s", TokenAuthentication.Value, (TPlatStringJSON *)nullptr, &dataRecv))
        return TRACE_RET(0);
    if (!Request_CheckReturn(&dataRecv))
        return TRACE_RET(0);

    // "content" holds a JSON text of its own, which is parsed again into a separate document.
    TValueJSON *contentValue = dataRecv.GetValueJSON(0, "content");
    if (!contentValue || !contentValue->Value) {
        LOG_ERRO("Não foi encontrato as informações do 'content'\n");
        return TRACE_RET(0);
    }
    TPlatStringJSON dataListCert;
    if (!dataListCert.LoadFromMemory(contentValue->Value)) {
        LOG_ERRO("Não foi possivel fazer o parse do CONTENT\n");
        return TRACE_RET(0);
    }

    TPlatStringJSON report;
    // Emptied only once the response has parsed, so earlier failures keep the old certificates.
    listCert->Clear();
    int result = 0;
    const int count = dataListCert.GetQtdArray();
    for (int i = 0; i < count; i++) {
        // Called before the element is handled, with index 0 to count-1 out of count.
        if (funcOwnerState)
            funcOwnerState(funcOwnerData, 1, IntArg(i), IntArg(count));
        TCertificate *cert = listCert->AddNewCert();
        const char *certText = Member(&dataListCert, i, "content");
        // The content is checked before the allocation, so either failure just skips the element
        // with result 0.
        if (!certText) {
            LOG_ERRO("Falaha ao recuperar variavel 'Content' count=[%d] na mensagem recebida\n", i);
            result = 0;
            continue;
        }
        if (!cert) {
            LOG_ERRO("Falha ao alocar o certificado count=[%d]\n", i);
            result = 0;
            continue;
        }
        result = cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, certText, (unsigned int)strlen(certText));
        if (!result)
            continue;
        const char *kind = Member(&dataListCert, i, "certificateAuthorityId");
        // Without certificateAuthorityId, CertKind stays as the load left it.
        if (kind) {
            try {
                cert->CertKind = rot_StrToInt(kind);
            } catch (const EConvertError &) {
                // A kind that is no number: the certificate cannot be placed in a store.
                LOG_ERRO("certificateAuthorityId invalido [%s] count=[%d]\n", kind, i);
                result = 0;
                continue;
            }
        }
        // Only CERT_KIND_USER certificates enter the report, one object each with the serial
        // number, both thumbprints, the subject name and the validity dates.
        if (cert->CertKind == CERT_KIND_USER) {
            report.NewArray();
            report.Add("SerialNumber", Text(cert->SerialNumber));
            report.Add("PrintSHA1", Text(cert->PrintSHA1));
            report.Add("PrintSHA256", Text(cert->PrintSHA256));
            report.Add("SubjectName", Text(cert->SubjectCN));
            report.Add("DateNotAfter", Text(cert->DateNotAfter));
            report.Add("DateNotBefore", Text(cert->DateNotBefore));
        }
    }

    // The report goes to the owner's callback when one is set, otherwise to the report service;
    // its outcome changes nothing here.
    if (result == 1 && report.GetQtdArray() > 0) {
        if (funcReportCert) {
            funcReportCert(Identify, &report);
        } else {
            TLibWebInfo webInfo(Identify, Config);
            webInfo.Report_InfoAssociarCert(&report);
        }
    }
    if (!result)
        listCert->Clear();
    return TRACE_RET(result);
}

// Unlike the certificate list, any allocated device is kept even when its members are missing, so
// the result is 1 whenever "content" parsed.
int TNRConex::Request_ListDisp(TListDispositivos *listDisp)
{
    TRACE_L("listDisp=[%p]", (void *)listDisp);
    Request_Clear();
    if (!listDisp || !Config) {
        LOG_ERRO("Parametro Invalido, listDisp=[%p]\n", (void *)listDisp);
        return TRACE_RET(0);
    }
    if (!Request_CheckTokenCode(1, 0, 0)) {
        LOG_ERRO("Erro ao Verificar o TOKEN\n");
        return TRACE_RET(0);
    }

    TPlatStringJSON dataRecv;
    const char *url = Request_FormatURL(Config->URL_ListDisp, 0);
    if (!Transfer(0, url, "Auth: %s", TokenAuthentication.Value, (TPlatStringJSON *)nullptr, &dataRecv))
        return TRACE_RET(0);
    if (!Request_CheckReturn(&dataRecv))
        return TRACE_RET(0);

    TValueJSON *contentValue = dataRecv.GetValueJSON(0, "content");
    TPlatStringJSON dataListDisp;
    int result = 1;
    if (!contentValue || !contentValue->Value) {
        LOG_ERRO("Falha ao recuperar variavel 'result' na mensagem recebida\n");
        result = 0;
    } else if (!dataListDisp.LoadFromMemory(contentValue->Value)) {
        LOG_ERRO("Falha ao carregar lista dataListDisp, result recebido é invalido\n");
        result = 0;
    }
    // Emptied even when "content" is unusable, so no stale devices remain after such a reply.
    listDisp->Clear();
    if (!result)
        return TRACE_RET(0);

    const int count = dataListDisp.GetQtdArray();
    for (int i = 0; i < count; i++) {
        if (funcOwnerState)
            funcOwnerState(funcOwnerData, 1, IntArg(i), IntArg(count));
        TDispositivo *newDisp = listDisp->AddNewDisp();
        if (!newDisp) {
            LOG_ERRO("Falha ao alocar newDisp\n");
            continue;
        }
        // Missing members reach SetInfo as null, which leaves the device's texts null.
        newDisp->SetInfo(Member(&dataListDisp, i, "imei"), Member(&dataListDisp, i, "name"),
                         Member(&dataListDisp, i, "associationDate"), Member(&dataListDisp, i, "nickname"));
    }
    return TRACE_RET(1);
}

/*
 * Keeps a list of TCertificate pointers that it owns: Add takes over a caller's certificate,
 * AddNewCert creates one in place, and Clear, Delete and the destructor destroy the certificates
 * they drop. Search walks the list in order and returns the first certificate whose set of matched
 * criteria, as a bit mask, equals the set requested.
 */
#include "TListCertificate.h"

#include <cstring>

#include "TCertificate.h"
#include "TPlatTrace.h"

TListCertificate::TListCertificate()
{
    TRACE_L();
}

TListCertificate::~TListCertificate()
{
    TRACE_L();
    Clear();
}

int TListCertificate::Add(TCertificate *certificate)
{
    TRACE_L("certificate=[%p]", (void *)certificate);
    // A null certificate is refused, so Add never puts null into the list.
    if (!certificate)
        return TRACE_RET(0);
    return TRACE_RET(List.Add(certificate));
}

TCertificate *TListCertificate::AddNewCert()
{
    TRACE_L();
    TCertificate *certificate = new TCertificate;
    // When the list cannot take the new certificate it is destroyed here, so a null return leaves
    // nothing allocated.
    if (!List.Add(certificate)) {
        delete certificate;
        return TRACE_RET((TCertificate *)nullptr);
    }
    return TRACE_RET(certificate);
}

TCertificate *TListCertificate::Get(int index)
{
    TRACE_L("index=[%d]", index);
    // Negative indexes are refused before the cast to unsigned, where they would become large
    // values.
    if (index < 0)
        return TRACE_RET((TCertificate *)nullptr);
    return TRACE_RET(static_cast<TCertificate *>(List.GetItem((unsigned int)index)));
}

int TListCertificate::Count()
{
    return List.Count;
}

int TListCertificate::Clear()
{
    TRACE_L();
    // Each certificate is destroyed before the list drops its pointers; clearing the list first
    // would lose them.
    for (int i = 0; i < List.Count; i++)
        delete static_cast<TCertificate *>(List.GetItem((unsigned int)i));
    return TRACE_RET(List.Clear());
}

int TListCertificate::Delete(int index)
{
    TRACE_L("index=[%d]", index);
    TCertificate *certificate = Get(index);
    // The pointer leaves the list before it is destroyed, so a failed removal leaves the
    // certificate alive and still listed.
    if (!certificate || !List.Delete((unsigned int)index))
        return TRACE_RET(0);
    delete certificate;
    return TRACE_RET(1);
}

static bool NotEmpty(const char *text)
{
    return text && text[0];
}

TCertificate *TListCertificate::Search(const char *CertName, int NeedCertName, const char *SerialNumber,
                                       const char *PrintSHA1, unsigned int KeyModuleCRC32)
{
    TRACE_L("CertName=[%s] NeedCertName=[%d] SerialNumber=[%s] PrintSHA1=[%s] KeyModuleCRC32=[%08X]",
            CertName ? CertName : "", NeedCertName, SerialNumber ? SerialNumber : "", PrintSHA1 ? PrintSHA1 : "",
            KeyModuleCRC32);
    // A criterion is given when its argument is (a text, even an empty one; a CRC other than 0).
    // An empty text matches no certificate, so a key opened with an empty container name finds
    // nothing; a search with nothing to match (no criterion, or only a name to exclude) would
    // take whichever certificate comes first, so it finds nothing either.
    unsigned int scoreNeed = 0;
    if (NeedCertName)
        scoreNeed |= 0x02;
    if (SerialNumber)
        scoreNeed |= 0x04;
    if (PrintSHA1)
        scoreNeed |= 0x08;
    if (KeyModuleCRC32 != 0)
        scoreNeed |= 0x10;
    if (scoreNeed == 0) {
        LOG_ERRO("Parametro invalido, nenhum criterio de busca informado\n");
        return TRACE_RET((TCertificate *)nullptr);
    }

    for (int count = 0; count < List.Count; count++) {
        TCertificate *cert = static_cast<TCertificate *>(List.GetItem((unsigned int)count));
        if (!cert)
            continue;
        unsigned int scoreCert = 0;
        // The name is scored whether or not NeedCertName is set, which is how a name given without
        // it excludes a certificate.
        if (NotEmpty(CertName) && strcmp(CertName, cert->CertName.Text()) == 0)
            scoreCert |= 0x02;
        if (NotEmpty(SerialNumber) && strcmp(SerialNumber, cert->SerialNumber.Text()) == 0)
            scoreCert |= 0x04;
        if (NotEmpty(PrintSHA1) && strcmp(PrintSHA1, cert->PrintSHA1.Text()) == 0)
            scoreCert |= 0x08;
        if (KeyModuleCRC32 != 0 && KeyModuleCRC32 == cert->KeyModuleCRC32)
            scoreCert |= 0x10;
        LOG_INFO_L("Procurando count=[%d]: ScoreNeed=[0x%X] ScoreCert=[0x%X]\n", count, scoreNeed, scoreCert);
        // Equality, not containment: NeedCertName=1 with PrintSHA1 gives scoreNeed 0x0A; a
        // certificate matching both scores 0x0A and is returned, one matching the name only scores
        // 0x02 and is passed over.
        if (scoreCert == scoreNeed)
            return TRACE_RET(cert);
    }
    return TRACE_RET((TCertificate *)nullptr);
}

// The certificate loader on arbitrary bytes in each form (PKCS#12, PKCS#7 PEM and DER, X.509
// PEM or bare Base64, X.509 DER, and the form left to the loader). A load that succeeds must give
// a consistent certificate: its DER loads again to the same fingerprints, serial and key.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TListCertificate.h"

namespace {

// The fixtures' PKCS#12 password, so that the protected seeds open.
int Password(TCertificate *, TArvoMemory *password)
{
    return password->AddString("senha-teste");
}

bool IsUpperHex(const TArvoMemory &text, unsigned int len)
{
    if (text.LenFileData != len || (len > 0 && strlen(text.Text()) != len))
        return false;
    return strspn(text.Text(), "0123456789ABCDEF") == len;
}

bool SameBytes(const TArvoMemory &a, const TArvoMemory &b)
{
    return a.LenFileData == b.LenFileData && (a.LenFileData == 0 || memcmp(a.FileData, b.FileData, a.LenFileData) == 0);
}

void CheckCertificate(TCertificate &cert)
{
    FUZZ_CHECK(cert.CertDER.LenFileData > 0);
    FUZZ_CHECK(IsUpperHex(cert.PrintSHA1, 40));
    FUZZ_CHECK(IsUpperHex(cert.PrintSHA256, 64));
    FUZZ_CHECK(SameBytes(cert.CertName, cert.PrintSHA1));
    FUZZ_CHECK(IsUpperHex(cert.SerialNumber, cert.SerialNumber.LenFileData));
    FUZZ_CHECK(cert.KeyModulus.LenFileData == cert.KeyLenght);
    FUZZ_CHECK(cert.KeyExponentPub.LenFileData % 2 == 0);

    TCertificate again;
    FUZZ_CHECK(again.LoadCert_FromMemory(CERT_TYPE_X509_DER, cert.CertDER.FileData, cert.CertDER.LenFileData) == 1);
    FUZZ_CHECK(SameBytes(again.CertDER, cert.CertDER));
    FUZZ_CHECK(SameBytes(again.PrintSHA1, cert.PrintSHA1));
    FUZZ_CHECK(SameBytes(again.SerialNumber, cert.SerialNumber));
    FUZZ_CHECK(SameBytes(again.KeyModulus, cert.KeyModulus));
    FUZZ_CHECK(again.KeyModuleCRC32 == cert.KeyModuleCRC32);
    FUZZ_CHECK(SameBytes(again.SubjectCNWCHAR, cert.SubjectCNWCHAR));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses the form; the rest is the file.
    if (size < 2)
        return 0;
    const int form = data[0] % 6;
    TCertificate cert;
    int loaded;
    if (form == CERT_TYPE_NONE) {
        TArvoMemory input;
        FUZZ_CHECK(input.LoadFromMemory(data + 1, (unsigned int)(size - 1)) == 1);
        loaded = cert.LoadCert_FromMemory(&input, Password);
    } else {
        loaded = cert.LoadCert_FromMemory(form, data + 1, (unsigned int)(size - 1), Password);
    }
    if (!loaded) {
        FUZZ_CHECK(cert.CertDER.LenFileData == 0);
        return 0;
    }
    if (cert.CertKind == CERT_KIND_PKCS7) {
        FUZZ_CHECK(cert.ListCert);
        for (int i = 0; i < cert.ListCert->Count(); i++) {
            TCertificate *member = cert.ListCert->Get(i);
            FUZZ_CHECK(member);
            CheckCertificate(*member);
        }
        return 0;
    }
    CheckCertificate(cert);
    return 0;
}

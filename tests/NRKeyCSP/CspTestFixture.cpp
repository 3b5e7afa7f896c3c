/*
 * Implements the CspTest fixture and the helpers that drive the provider through advapi32 and
 * check its output with the system provider. SetUp configures the test service, registers the
 * provider library and installs a new service certificate whose serial names the container.
 * TearDown frees and removes that certificate and sets the service's default outcome to pending. A
 * typical check chains AcquireCsp, then HashWithValue on a Digest value, then SignHash and
 * SystemVerify.
 */
#include "CspTestFixture.h"

#include "AppEdition.h"
#include "FixturePath.h"
#include "TCertificate.h"
#include "TCertificateStore.h"
#include "TListCertificate.h"
#include "TestCspRegistration.h"
#include "TestProvider.h"

namespace testsupport {

void CspTest::SetUp()
{
    OrbelTest::SetUp();
    // An ASSERT_* here ends SetUp at once. gtest then skips the test body but still runs TearDown,
    // which copes with cert still being null.
    ASSERT_TRUE(service.Ready());
    service.ConfigureRegistry();
    service.Admin("settings", R"({"polling_interval":0,"default_outcome":"approve"})");
    service.Admin("version", R"({"version":null})");
    ASSERT_TRUE(RegisterCsp(WinePath(ORBEL_CSP_DLL)));
    // Certificates bound to the provider are cleared before the new one is installed, and again in
    // TearDown.
    RemoveProviderCertificates(NR_CSP_NAME);
    serial = InstallCertificate(&cert);
    ASSERT_FALSE(serial.empty());
}

void CspTest::TearDown()
{
    if (cert)
        CertFreeCertificateContext(cert);
    RemoveProviderCertificates(NR_CSP_NAME);
    service.Admin("settings", R"({"default_outcome":"pending"})");
    OrbelTest::TearDown();
}

std::string CspTest::InstallCertificate(PCCERT_CONTEXT *context, int bits)
{
    std::string pem = NewServiceCertificatePem(service, bits);
    TListCertificate list;
    TCertificate *certificate = list.AddNewCert();
    // A failed PEM load or store install returns an empty serial, which the ASSERT_FALSE in SetUp
    // turns into a fatal failure.
    if (pem.empty() || !certificate ||
        !certificate->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size())) {
        ADD_FAILURE() << "the service's certificate does not load";
        return "";
    }
    TCertificateStore store;
    if (store.InstallCert(certificate, "MY", NR_CSP_NAME) != 1) {
        ADD_FAILURE() << "the certificate was not installed into MY";
        return "";
    }
    if (context) {
        DWORD len = 0;
        std::vector<BYTE> der;
        // This is a two-call decode: the first call only sizes the DER. If that call fails, der
        // stays empty, the certificate context below comes out null and the EXPECT fails.
        if (CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr)) {
            der.resize(len);
            CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &len, nullptr, nullptr);
        }
        *context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
        EXPECT_NE(nullptr, *context);
    }
    return certificate->SerialNumber.Text();
}

int CspTest::ServiceRequests(const std::string &endpoint, const std::string &serialText) const
{
    std::string records = service.Admin("requests?endpoint=" + endpoint);
    int count = 0;
    // Counts every occurrence of the serial text, not every record, so a record that names it
    // twice counts two. An empty serial counts 0.
    for (size_t at = records.find(serialText); !serialText.empty() && at != std::string::npos;
         at = records.find(serialText, at + 1))
        count++;
    return count;
}

void CspTest::DeleteTokenCopy() const
{
    // The return value is ignored, so a token copy that was never written is not an error.
    RegDeleteKeyExA(HKEY_CURRENT_USER, ("SOFTWARE\\Arvo\\Orbel\\" + serial).c_str(), KEY_WOW64_64KEY, 0);
}

void CspTest::RevokeTokens() const
{
    DeleteTokenCopy();
    service.Admin("tokens/expire", R"({"kind":"access"})");
}

HCRYPTPROV AcquireCsp(const char *container, DWORD flags, DWORD *error)
{
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, container, NR_CSP_NAME, PROV_RSA_FULL, flags)) {
        if (error)
            *error = GetLastError();
        return 0;
    }
    // Clears *error on success too, so a caller can read it without checking the handle first.
    if (error)
        *error = 0;
    return prov;
}

std::vector<BYTE> Digest(int seed, size_t len)
{
    std::vector<BYTE> value(len);
    for (size_t i = 0; i < len; i++)
        value[i] = (BYTE)(seed * 31 + i * 7 + 1);
    return value;
}

HCRYPTHASH HashWithValue(HCRYPTPROV prov, ALG_ID alg, const std::vector<BYTE> &value)
{
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(prov, alg, 0, 0, &hash)) {
        ADD_FAILURE() << "CryptCreateHash: " << std::hex << GetLastError();
        return 0;
    }
    if (!CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0)) {
        ADD_FAILURE() << "CryptSetHashParam: " << std::hex << GetLastError();
        // The half-built hash is destroyed, so a failed HashWithValue leaks nothing and returns 0.
        CryptDestroyHash(hash);
        return 0;
    }
    return hash;
}

std::vector<BYTE> SignHash(HCRYPTHASH hash, DWORD flags, bool queryFirst, DWORD *error, DWORD *queriedLen)
{
    // Without queryFirst, a 4096-byte buffer is offered and the signature is trimmed to the length
    // written. queriedLen is set only after a length query.
    DWORD len = 4096;
    if (queryFirst) {
        len = 0;
        if (!CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, flags, nullptr, &len)) {
            if (error)
                *error = GetLastError();
            return {};
        }
        if (queriedLen)
            *queriedLen = len;
    }
    std::vector<BYTE> signature(len);
    if (!CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, flags, signature.data(), &len)) {
        if (error)
            *error = GetLastError();
        return {};
    }
    signature.resize(len);
    if (error)
        *error = 0;
    return signature;
}

DWORD SystemVerify(PCCERT_CONTEXT cert, ALG_ID alg, const std::vector<BYTE> &value, const std::vector<BYTE> &signature,
                   DWORD flags)
{
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    DWORD error = 0;
    if (!cert || !CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
        !CryptImportPublicKeyInfo(prov, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &key) ||
        !CryptCreateHash(prov, alg, 0, 0, &hash) || !CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0) ||
        !CryptVerifySignatureA(hash, signature.data(), (DWORD)signature.size(), key, nullptr, flags)) {
        error = GetLastError();
        // Any failing step, a null cert included, lands here. A zero last error becomes NTE_FAIL,
        // so a failure never reads as 0.
        if (error == 0)
            error = (DWORD)NTE_FAIL;
    }
    if (hash)
        CryptDestroyHash(hash);
    if (key)
        CryptDestroyKey(key);
    if (prov)
        CryptReleaseContext(prov, 0);
    return error;
}

} // namespace testsupport

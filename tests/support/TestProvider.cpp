/*
 * Provides the ProviderTest fixture and helpers that obtain keys from the test service and drive
 * the provider against it. SetUp points the registry at the service, turns its polling off, starts
 * the application's globals and opens a provider session; TearDown stops the globals. A key comes
 * from NewServiceCertificatePem, AddCertificate and OpenKey, in that order, which OpenServiceKey
 * chains; Authorize then gets a signing token approved through the service's admin interface.
 */
#include "TestProvider.h"

#include <wincrypt.h>

#include <regex>
#include <vector>

#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TNRProvider.h"
#include "TNRProviderKey.h"
#include "TNuvra.h"
#include "nrAppGlobal.h"

namespace testsupport {

std::string NewServiceCertificatePem(const TestService &service, int bits)
{
    std::string view = service.Admin("accounts/demo/certificates", ("{\"bits\":" + std::to_string(bits) + "}").c_str());
    // The JSON text escapes line ends as backslash and n; only that escape is turned back into a
    // line feed, and no other JSON escape is decoded.
    std::string pem = std::regex_replace(JsonMember(view, "pem"), std::regex(R"(\\n)"), "\n");
    EXPECT_FALSE(pem.empty()) << view;
    return pem;
}

void RemoveProviderCertificates(const char *providerName)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    ASSERT_NE(nullptr, store);
    std::vector<PCCERT_CONTEXT> doomed;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        DWORD len = 0;
        // Asks for the property's size first; certificates without provider key information are
        // skipped.
        if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &len))
            continue;
        std::vector<BYTE> info(len);
        if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &len))
            continue;
        const wchar_t *name = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(info.data())->pwszProvName;
        std::string narrow;
        for (; name && *name; name++)
            narrow += (char)(*name & 0xFF);
        if (narrow == providerName)
            doomed.push_back(CertDuplicateCertificateContext(context));
    }
    // Deleted after the enumeration: Wine's enumeration may hand a deleted entry back.
    for (PCCERT_CONTEXT c : doomed)
        EXPECT_TRUE(CertDeleteCertificateFromStore(c));
    // The commit saves the deletions to the store before it is closed.
    EXPECT_TRUE(CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr));
    CertCloseStore(store, 0);
}

void ProviderTest::SetUp()
{
    OrbelTest::SetUp();
    service.ConfigureRegistry();
    service.Admin("settings", R"({"polling_interval":0})");
    nrAppGlobal_Start();
    ASSERT_NE(nullptr, nrProvider);
    ASSERT_NE(nullptr, nrNuvra);
    ASSERT_EQ(0, nrProvider->OpenStorageProvider(&session));
}

void ProviderTest::TearDown()
{
    nrAppGlobal_Stop();
    OrbelTest::TearDown();
}

TCertificate *ProviderTest::AddCertificate(const std::string &text)
{
    // The certificate is added to nrNuvra's list before loading, so it is present there even when
    // loading fails.
    TCertificate *certificate = nrNuvra->listCertStore.AddNewCert();
    TArvoMemory data;
    data.Add(text.data(), (unsigned int)text.size());
    if (!certificate || !certificate->LoadCert_FromMemory(&data)) {
        ADD_FAILURE() << "the certificate does not load";
        return nullptr;
    }
    return certificate;
}

TNRProviderKey *ProviderTest::OpenKey(TCertificate *certificate)
{
    TNRProviderKey *key = nullptr;
    if (!certificate) {
        ADD_FAILURE() << "no certificate";
        return nullptr;
    }
    // The key is looked up by the certificate's serial number as text, in the session opened by
    // SetUp.
    int result = nrProvider->OpenKey(session, &key, certificate->SerialNumber.Text(), 0, 0, 0);
    EXPECT_EQ(0, result);
    return result == 0 ? key : nullptr;
}

TNRProviderKey *ProviderTest::OpenServiceKey(int bits, std::string *pem)
{
    std::string text = NewServiceCertificatePem(service, bits);
    if (pem)
        *pem = text;
    // When the service returns no PEM, no certificate is added and the result is null.
    return text.empty() ? nullptr : OpenKey(AddCertificate(text));
}

bool ProviderTest::Authorize(TNRProviderKey *key)
{
    TNRConex &conex = nrNuvra->Conex;
    // Both token requests must succeed before the service can be asked to approve, since the
    // approval is addressed by TokenSocket's value.
    if (!key || !conex.Request_TokenAuthentication(&nrNuvra->Identify) ||
        !conex.Request_TokenSocket(nullptr, &nrNuvra->Identify, key->CertificateKey)) {
        ADD_FAILURE() << "no authorization request: " << conex.Request_MsgErro;
        return false;
    }
    // The approval is sent before the signing request, which checks the outcome of that
    // authorization.
    service.Admin("authorizations/" + std::string(conex.TokenSocket.Value), R"({"outcome":"approve"})");
    int resultRequest = 0;
    conex.Request_TokenSign(key, &nrNuvra->Identify, &resultRequest);
    EXPECT_EQ(1, resultRequest);
    return conex.TokenSign.IsValid == 1;
}

int ProviderTest::ServiceRequests(const std::string &endpoint, TCertificate *certificate)
{
    // The service keeps the last 50 requests per endpoint; a new certificate's serial number
    // picks out those of one test.
    std::string records = service.Admin("requests?endpoint=" + endpoint);
    std::string serial = certificate ? certificate->SerialNumber.Text() : "";
    int count = 0;
    // Counts each occurrence of the serial number in the service's record text; with no
    // certificate the serial is empty and the count stays 0.
    for (size_t at = records.find(serial); !serial.empty() && at != std::string::npos; at = records.find(serial, at + 1))
        count++;
    return count;
}

} // namespace testsupport

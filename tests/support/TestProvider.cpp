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
    EXPECT_TRUE(CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr));
    CertCloseStore(store, 0);
}

void ProviderTest::SetUp()
{
    OrbelTest::SetUp();
    service.ConfigureRegistry();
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
    int result = nrProvider->OpenKey(session, &key, certificate->SerialNumber.Text(), 0, 0, 0);
    EXPECT_EQ(0, result);
    return result == 0 ? key : nullptr;
}

} // namespace testsupport

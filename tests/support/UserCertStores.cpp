/*
 * Works on the current user's system certificate stores through CryptoAPI. PrintsIn lists SHA-1
 * prints, AddUsersOwn adds a fixture certificate, and DeleteFromStore removes one by print and
 * commits the store. The chain helpers load the root, intermediate and end-entity fixtures into a
 * TListCertificate and install them into "MY" bound to a provider. DeleteTestAuthorities removes
 * the two authorities from ROOT and CA again.
 */
#include "UserCertStores.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "FixturePath.h"
#include "TCertificate.h"
#include "TCertificateStore.h"

namespace testsupport {

namespace {

HCERTSTORE OpenUserStore(const char *storeName)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
}

} // namespace

std::set<std::string> PrintsIn(const char *storeName)
{
    std::set<std::string> prints;
    HCERTSTORE s = OpenUserStore(storeName);
    if (!s)
        return prints;
    PCCERT_CONTEXT context = nullptr;
    // Passing the previous context lets the enumeration free it; the loop ends on null, leaving
    // nothing to free.
    while ((context = CertEnumCertificatesInStore(s, context)) != nullptr) {
        BYTE hash[20];
        DWORD len = sizeof hash;
        if (CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &len)) {
            char hex[41];
            for (DWORD i = 0; i < len; i++)
                snprintf(hex + 2 * i, 3, "%02X", hash[i]);
            prints.insert(hex);
        }
    }
    CertCloseStore(s, 0);
    return prints;
}

void AddUsersOwn(const char *storeName, const std::string &pkiName)
{
    std::string pem = ReadFixture("pki/" + pkiName + ".pem");
    DWORD len = 0;
    // The first call only measures the DER size and the second decodes; the PEM must carry its
    // BEGIN header line.
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr));
    std::vector<BYTE> der(len);
    ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &len, nullptr, nullptr));
    HCERTSTORE s = OpenUserStore(storeName);
    ASSERT_NE(nullptr, s) << storeName;
    // CERT_STORE_ADD_NEW fails when the certificate is already in the store, and that shows here
    // as a test failure.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), len, CERT_STORE_ADD_NEW, nullptr))
        << pkiName;
    CertCloseStore(s, 0);
}

void DeleteFromStore(const char *storeName, const std::string &sha1)
{
    HCERTSTORE s = OpenUserStore(storeName);
    ASSERT_NE(nullptr, s) << storeName;
    BYTE hash[20];
    // Two hex digits per byte, e.g. "A1B2…" gives 0xA1, 0xB2.
    for (size_t i = 0; i < sizeof hash && 2 * i + 1 < sha1.size(); i++)
        hash[i] = (BYTE)strtoul(sha1.substr(2 * i, 2).c_str(), nullptr, 16);
    CRYPT_HASH_BLOB blob = {sizeof hash, hash};
    PCCERT_CONTEXT found = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    // A certificate not in the store is no failure; the store is committed either way.
    if (found) {
        EXPECT_TRUE(CertDeleteCertificateFromStore(found)) << storeName << " " << sha1;
    }
    EXPECT_TRUE(CertControlStore(s, 0, CERT_STORE_CTRL_COMMIT, nullptr)) << storeName;
    CertCloseStore(s, 0);
}

void LoadTestChain(TListCertificate &chain)
{
    // This order puts the end-entity certificate at index 2, which InstallTestChain reads.
    for (const char *name : {"root", "inter", "ee2048"}) {
        std::string pem = ReadFixture(std::string("pki/") + name + ".pem");
        TCertificate *cert = chain.AddNewCert();
        ASSERT_NE(nullptr, cert);
        ASSERT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size())) << name;
    }
}

void InstallTestChain(InstalledChain &chain, const char *providerName)
{
    LoadTestChain(chain.list);
    // An ASSERT inside LoadTestChain returns only from that function, so its fatal failure is
    // checked here before installing.
    if (::testing::Test::HasFatalFailure())
        return;
    TCertificateStore store;
    ASSERT_EQ(1, store.InstallListCert(&chain.list, "MY", providerName));
    chain.root = PkiExpected("root.sha1");
    chain.inter = PkiExpected("inter.sha1");
    // The root and inter prints come from the expected fixture files; the user print comes from
    // the certificate just loaded.
    chain.user = chain.list.Get(2)->PrintSHA1.Text();
}

void DeleteTestAuthorities()
{
    // Four deletions, each committing its store; an absent certificate is skipped without failure.
    for (const char *storeName : {"ROOT", "CA"}) {
        for (const char *pkiName : {"root", "inter"})
            DeleteFromStore(storeName, PkiExpected(std::string(pkiName) + ".sha1"));
    }
}

} // namespace testsupport

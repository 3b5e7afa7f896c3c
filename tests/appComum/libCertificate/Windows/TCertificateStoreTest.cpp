#include <windows.h>
#include <wincrypt.h>

#include <iterator>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TCertificateStore.h"
#include "TListCertificate.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

const DWORD CHILD_WAIT_LIMIT = 30000;
const char PROBE_VARIABLE[] = "ORBEL_STORE_PROBE";
const char *const STORES[] = {"MY", "CA", "ROOT"};
const char *const FIXTURES[] = {"root", "inter", "ee2048", "ee3072", "ee4096", "ee1536"};
const char ACCENTED_PROVIDER[] = "Provedor A\xE7" "a\xED de Teste"; // "Açaí" in the 8-bit Windows text

std::string Hex(const BYTE *data, DWORD len)
{
    std::string text;
    char pair[3];
    for (DWORD i = 0; i < len; i++) {
        snprintf(pair, sizeof pair, "%02X", data[i]);
        text += pair;
    }
    return text;
}

// Low byte of each unit, as the fixtures' texts are plain 8-bit text.
std::string Narrow(const wchar_t *text)
{
    std::string out;
    for (; text && *text; text++)
        out += (char)(*text & 0xFF);
    return out;
}

std::wstring Wide(const char *text)
{
    std::wstring out;
    for (; text && *text; text++)
        out += (wchar_t)(unsigned char)*text;
    return out;
}

std::string Sha1Of(PCCERT_CONTEXT context)
{
    BYTE hash[20];
    DWORD len = sizeof hash;
    if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &len))
        return "";
    return Hex(hash, len);
}

// A fixture certificate's DER (file: "pki/ee2048.pem"), decoded from its PEM file by crypt32.
std::vector<BYTE> FixtureFileDER(const std::string &file)
{
    std::string pem = ReadFixture(file);
    DWORD len = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(len);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &len, nullptr, nullptr))
        return {};
    return der;
}

// The DER of a certificate of the main test PKI, by name.
std::vector<BYTE> FixtureDER(const std::string &name)
{
    return FixtureFileDER("pki/" + name + ".pem");
}

// ---------------------------------------------------------------- the other process

// One certificate of a store as another program reads it.
struct StoreEntry {
    std::string sha1;
    bool hasRecord = false;
    std::string container, provider; // provider "<none>": a record without a provider name
    int provType = -1, flags = -1, provParams = -1, keySpec = -1;
    bool hasFriendlyName = false;
    std::string friendlyName;
    int friendlyNameBytes = -1;
};

// Runs only in a copy started by SeenByAnotherProcess: writes every certificate of the current
// user's system store named in PROBE_VARIABLE ("<store>|<output file>") as one line.
TEST(TCertificateStoreProbe, DISABLED_DumpStore)
{
    char value[1024];
    DWORD n = GetEnvironmentVariableA(PROBE_VARIABLE, value, sizeof value);
    if (n == 0 || n >= sizeof value)
        GTEST_SKIP() << "only for a copy started by the certificate store tests";
    std::string arg = value;
    size_t bar = arg.find('|');
    ASSERT_NE(std::string::npos, bar);
    std::string storeName = arg.substr(0, bar);
    FILE *out = fopen(arg.substr(bar + 1).c_str(), "wb");
    ASSERT_NE(nullptr, out);

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, storeName.c_str());
    ASSERT_NE(nullptr, store) << storeName << " " << GetLastError();
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        std::string line = Sha1Of(context);
        DWORD len = 0;
        if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &len)) {
            std::vector<BYTE> data(len);
            ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, data.data(), &len));
            const CRYPT_KEY_PROV_INFO *info = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(data.data());
            char numbers[64];
            snprintf(numbers, sizeof numbers, "\t%lu\t%lu\t%lu\t%lu", (unsigned long)info->dwProvType,
                     (unsigned long)info->dwFlags, (unsigned long)info->cProvParam, (unsigned long)info->dwKeySpec);
            line += "\trecord\t" + Narrow(info->pwszContainerName) + "\t" +
                    (info->pwszProvName ? Narrow(info->pwszProvName) : "<none>") + numbers;
        } else {
            line += "\t-\t\t\t\t\t\t";
        }
        len = 0;
        if (CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &len)) {
            std::vector<BYTE> data(len + 2, 0);
            ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, data.data(), &len));
            line += "\tname\t" + Narrow(reinterpret_cast<const wchar_t *>(data.data())) + "\t" + std::to_string(len);
        } else {
            line += "\t-\t\t";
        }
        fprintf(out, "%s\n", line.c_str());
    }
    CertCloseStore(store, 0);
    fclose(out);
}

std::vector<std::string> SplitTabs(const std::string &line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// The fixture certificates of the store as a second copy of this program reads them through
// crypt32, by fixture name (a certificate stored twice appears twice).
std::multimap<std::string, StoreEntry> SeenByAnotherProcess(const char *storeName)
{
    std::multimap<std::string, StoreEntry> seen;
    std::map<std::string, std::string> fixtureBySha1;
    for (const char *name : FIXTURES)
        fixtureBySha1[PkiExpected(std::string(name) + ".sha1")] = name;

    TempDir dir;
    std::string outFile = dir.File("store.txt");
    std::string logFile = dir.File("child.log");
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string line = std::string("\"") + exe +
                       "\" --gtest_filter=TCertificateStoreProbe.DISABLED_DumpStore --gtest_also_run_disabled_tests";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileA(logFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, log);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = log;
    si.hStdError = log;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    SetEnvironmentVariableA(PROBE_VARIABLE, (std::string(storeName) + "|" + outFile).c_str());
    BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(PROBE_VARIABLE, nullptr);
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
    EXPECT_TRUE(started) << GetLastError();
    if (!started)
        return seen;

    DWORD waited = WaitForSingleObject(pi.hProcess, CHILD_WAIT_LIMIT);
    DWORD code = STILL_ACTIVE;
    if (waited == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(WAIT_OBJECT_0, waited) << "the reading process did not end in time";
    EXPECT_EQ(0u, code) << "the reading process failed:\n" << ReadFile(logFile);

    for (const std::string &text : SplitLines(ReadFile(outFile))) {
        std::vector<std::string> f = SplitTabs(text);
        if (f.size() != 11) {
            ADD_FAILURE() << "unexpected line: " << text;
            continue;
        }
        auto fixture = fixtureBySha1.find(f[0]);
        if (fixture == fixtureBySha1.end())
            continue; // not one of ours (the system's own roots, for instance)
        StoreEntry e;
        e.sha1 = f[0];
        e.hasRecord = f[1] == "record";
        if (e.hasRecord) {
            e.container = f[2];
            e.provider = f[3];
            e.provType = atoi(f[4].c_str());
            e.flags = atoi(f[5].c_str());
            e.provParams = atoi(f[6].c_str());
            e.keySpec = atoi(f[7].c_str());
        }
        e.hasFriendlyName = f[8] == "name";
        if (e.hasFriendlyName) {
            e.friendlyName = f[9];
            e.friendlyNameBytes = atoi(f[10].c_str());
        }
        seen.emplace(fixture->second, e);
    }
    return seen;
}

// ---------------------------------------------------------------- the fixture

class TCertificateStoreTest : public OrbelTest {
protected:
    TCertificateStore store;
    TListCertificate certs;
    std::set<std::string> fixtureSha1;

    void SetUp() override
    {
        OrbelTest::SetUp();
        for (const char *name : FIXTURES)
            fixtureSha1.insert(PkiExpected(std::string(name) + ".sha1"));
        CleanStores();
    }

    void TearDown() override
    {
        CleanStores();
        OrbelTest::TearDown();
    }

    // Removes from the three stores every fixture certificate and every certificate bound to
    // this edition's provider: the prefix's stores outlive the test process. The stores are
    // opened so that they are created when missing, as they always exist in a Windows profile.
    void CleanStores()
    {
        for (const char *name : STORES) {
            HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
            ASSERT_NE(nullptr, s) << name;
            // Deleted after the enumeration (Wine's enumeration returns a certificate deleted
            // under it again and again) and committed (Wine writes deletions only then).
            std::vector<PCCERT_CONTEXT> doomed;
            PCCERT_CONTEXT context = nullptr;
            while ((context = CertEnumCertificatesInStore(s, context)) != nullptr) {
                bool ours = fixtureSha1.count(Sha1Of(context)) != 0;
                DWORD len = 0;
                if (!ours && CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &len)) {
                    std::vector<BYTE> data(len);
                    if (CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, data.data(), &len)) {
                        const CRYPT_KEY_PROV_INFO *info = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(data.data());
                        ours = info->pwszProvName && Wide(NR_CSP_NAME) == info->pwszProvName;
                    }
                }
                if (ours)
                    doomed.push_back(CertDuplicateCertificateContext(context));
            }
            for (PCCERT_CONTEXT c : doomed)
                EXPECT_TRUE(CertDeleteCertificateFromStore(c)) << name;
            EXPECT_TRUE(CertControlStore(s, 0, CERT_STORE_CTRL_COMMIT, nullptr)) << name;
            CertCloseStore(s, 0);
        }
    }

    // A fixture certificate loaded from its PEM file.
    TCertificate *Fixture(const std::string &name)
    {
        std::string pem = ReadFixture("pki/" + name + ".pem");
        TCertificate *cert = certs.AddNewCert();
        EXPECT_NE(nullptr, cert);
        if (!cert)
            return nullptr;
        EXPECT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size())) << name;
        return cert;
    }

    // Puts a fixture certificate into "MY" directly through crypt32, with a key-provider record
    // naming providerName (null: a record without a provider name) or, when withRecord is false,
    // without a record.
    void AddToMY(const std::string &name, bool withRecord, const char *providerName)
    {
        AddFileToMY("pki/" + name + ".pem", PkiExpected(name + ".serial"), withRecord, providerName);
    }

    // The same with any fixture file (e.g. "edge/ec.pem") and the container name given.
    void AddFileToMY(const std::string &file, const std::string &containerName, bool withRecord,
                     const char *providerName)
    {
        std::vector<BYTE> der = FixtureFileDER(file);
        ASSERT_FALSE(der.empty()) << file;
        PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                              (DWORD)der.size());
        ASSERT_NE(nullptr, context) << file;
        std::wstring provider = Wide(providerName);
        std::wstring container = Wide(containerName.c_str());
        if (withRecord) {
            CRYPT_KEY_PROV_INFO info;
            memset(&info, 0, sizeof info);
            info.pwszContainerName = &container[0];
            info.pwszProvName = providerName ? &provider[0] : nullptr;
            info.dwProvType = PROV_RSA_FULL;
            info.dwKeySpec = AT_KEYEXCHANGE;
            EXPECT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        }
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
        EXPECT_NE(nullptr, s);
        if (s) {
            EXPECT_TRUE(CertAddCertificateContextToStore(s, context, CERT_STORE_ADD_ALWAYS, nullptr)) << file;
            CertCloseStore(s, 0);
        }
        CertFreeCertificateContext(context);
    }

    // "MY" holding one certificate for each case of a provider name:
    //   ee2048  this edition's provider          ee3072  the same name in upper case
    //   ee4096  a name with accented letters     inter   a record without a provider name
    //   root    no key-provider record at all
    void FillMY()
    {
        std::string upper = NR_CSP_NAME;
        for (char &c : upper)
            c = (char)toupper((unsigned char)c);
        ASSERT_NE(upper, std::string(NR_CSP_NAME));
        ASSERT_EQ(1, store.InstallCert(Fixture("ee2048"), "MY", NR_CSP_NAME));
        ASSERT_EQ(1, store.InstallCert(Fixture("ee3072"), "MY", upper.c_str()));
        ASSERT_EQ(1, store.InstallCert(Fixture("ee4096"), "MY", ACCENTED_PROVIDER));
        AddToMY("inter", true, nullptr);
        AddToMY("root", false, nullptr);
    }
};

std::set<std::string> Names(const std::multimap<std::string, StoreEntry> &seen)
{
    std::set<std::string> names;
    for (const auto &e : seen)
        names.insert(e.first);
    return names;
}

// ---------------------------------------------------------------- installation

TEST_F(TCertificateStoreTest, UserCertificateGoesToMYBoundToTheProviderAsAnyProgramSeesIt)
{
    TCertificate *cert = Fixture("ee2048");
    ASSERT_EQ(CERT_KIND_USER, cert->CertKind);
    ASSERT_EQ(1, store.InstallCert(cert, "MY", NR_CSP_NAME));

    std::multimap<std::string, StoreEntry> seen = SeenByAnotherProcess("MY");
    ASSERT_EQ(1u, seen.size());
    const StoreEntry &e = seen.begin()->second;
    EXPECT_EQ("ee2048", seen.begin()->first);
    ASSERT_TRUE(e.hasRecord);
    EXPECT_EQ(PkiExpected("ee2048.serial"), e.container);
    EXPECT_EQ(std::string(NR_CSP_NAME), e.provider);
    EXPECT_EQ(1, e.provType);  // PROV_RSA_FULL
    EXPECT_EQ(0, e.flags);
    EXPECT_EQ(0, e.provParams);
    EXPECT_EQ(1, e.keySpec);   // AT_KEYEXCHANGE
    ASSERT_TRUE(e.hasFriendlyName);
    EXPECT_EQ(PkiExpected("ee2048.subjectCN"), e.friendlyName);
    EXPECT_EQ(2 * ((int)strlen("Usuario Teste 2048") + 1), e.friendlyNameBytes) << "stored with its terminator";

    EXPECT_TRUE(SeenByAnotherProcess("CA").empty());
    EXPECT_TRUE(SeenByAnotherProcess("ROOT").empty());
}

TEST_F(TCertificateStoreTest, TheFriendlyNameHoldsTheSubjectsOwnCharacters)
{
    // "JOSÉ ANTÔNIO" as the service issues it (UTF8String), as a BMPString, and characters beyond
    // Windows-1252 and beyond 16 bits: every certificate picker shows the friendly name.
    struct Case {
        const char *file;
        const wchar_t *expected;
    } cases[] = {
        {"edge/nome-utf8.pem", L"JOS\u00C9 ANT\u00D4NIO"},
        {"edge/nome-bmp.pem", L"JOS\u00C9 ANT\u00D4NIO"},
        {"edge/nome-fora1252.pem", L"\u0141ukasz \u20AC \u0152 \U0001F600 \u00D1"},
    };
    std::map<std::string, std::wstring> expectedBySha1;
    for (const Case &c : cases) {
        std::string pem = ReadFixture(c.file);
        TCertificate *cert = certs.AddNewCert();
        ASSERT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size())) << c.file;
        ASSERT_EQ(1, store.InstallCert(cert, "MY", NR_CSP_NAME)) << c.file;
        expectedBySha1[cert->PrintSHA1.Text()] = c.expected;
    }

    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                 CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, "MY");
    ASSERT_NE(nullptr, s);
    std::map<std::string, std::wstring> seen;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(s, context)) != nullptr) {
        std::string sha1 = Sha1Of(context);
        if (!expectedBySha1.count(sha1))
            continue;
        DWORD len = 0;
        ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &len));
        std::vector<wchar_t> name(len / sizeof(wchar_t) + 1, L'\0');
        ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &len));
        EXPECT_EQ(sizeof(wchar_t) * (wcslen(name.data()) + 1), (size_t)len) << "stored with its terminator";
        seen[sha1] = name.data();
    }
    CertCloseStore(s, 0);
    EXPECT_EQ(expectedBySha1, seen);
}

TEST_F(TCertificateStoreTest, TheKindDecidesTheStoreAndOtherKindsAreNotInstalled)
{
    const int AS_LOADED = INT_MIN;
    struct Case {
        const char *fixture;
        int kind;            // AS_LOADED: the kind found in the certificate
        int result;
        const char *store;   // where another program finds it; null: nowhere
    } cases[] = {
        {"root", AS_LOADED, 1, "ROOT"},
        {"inter", AS_LOADED, 1, "CA"},
        // The service's authority number overrides what the certificate says.
        {"ee3072", CERT_KIND_INTERMEDIATE, 1, "CA"},
        {"ee4096", CERT_KIND_NONE, 0, nullptr},
        {"ee4096", CERT_KIND_PKCS7, 0, nullptr},
        {"ee4096", 5, 0, nullptr},
        {"ee4096", -7, 0, nullptr},
    };
    ASSERT_EQ(CERT_KIND_ROOT, Fixture("root")->CertKind);
    ASSERT_EQ(CERT_KIND_INTERMEDIATE, Fixture("inter")->CertKind);
    for (const Case &c : cases) {
        TCertificate *cert = Fixture(c.fixture);
        ASSERT_NE(nullptr, cert);
        if (c.kind != AS_LOADED)
            cert->CertKind = c.kind;
        // The store name given is not what decides.
        EXPECT_EQ(c.result, store.InstallCert(cert, "MY", NR_CSP_NAME)) << c.fixture << " kind " << c.kind;
    }
    EXPECT_EQ(0, store.InstallCert(nullptr, "MY", NR_CSP_NAME));

    std::map<std::string, std::multimap<std::string, StoreEntry>> seen;
    for (const char *name : STORES)
        seen[name] = SeenByAnotherProcess(name);
    for (const Case &c : cases) {
        for (const char *name : STORES) {
            bool expected = c.store && std::string(c.store) == name;
            auto found = seen[name].equal_range(c.fixture);
            ASSERT_EQ(expected ? 1 : 0, std::distance(found.first, found.second))
                << c.fixture << " kind " << c.kind << " in " << name;
            if (expected) {
                EXPECT_FALSE(found.first->second.hasRecord) << "authorities get no key-provider record";
                EXPECT_FALSE(found.first->second.hasFriendlyName) << "nor a friendly name";
            }
        }
    }
}

TEST_F(TCertificateStoreTest, TheSameCertificateInstalledTwiceIsOneEntry)
{
    ASSERT_EQ(1, store.InstallCert(Fixture("ee2048"), "MY", NR_CSP_NAME));
    ASSERT_EQ(1, store.InstallCert(Fixture("ee2048"), "MY", NR_CSP_NAME));

    // The system store keeps one entry per certificate: the second add does not make a second.
    std::multimap<std::string, StoreEntry> seen = SeenByAnotherProcess("MY");
    ASSERT_EQ(1u, seen.count("ee2048"));
    EXPECT_EQ(std::string(NR_CSP_NAME), seen.find("ee2048")->second.provider);
    TListCertificate list;
    EXPECT_EQ(1, store.LoadCert(&list, "MY", NR_CSP_NAME));
    EXPECT_EQ(1, list.Count());
}

TEST_F(TCertificateStoreTest, InstallListCertInstallsInOrderAndStopsAtTheFirstFailure)
{
    TListCertificate failing;
    const struct {
        const char *fixture;
        int kind;
    } failingItems[] = {{"ee3072", CERT_KIND_USER}, {"ee4096", CERT_KIND_NONE}, {"root", CERT_KIND_ROOT}};
    for (const auto &item : failingItems) {
        TCertificate *cert = failing.AddNewCert();
        std::string pem = ReadFixture(std::string("pki/") + item.fixture + ".pem");
        ASSERT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));
        cert->CertKind = item.kind;
    }
    EXPECT_EQ(0, store.InstallListCert(&failing, "MY", NR_CSP_NAME));
    EXPECT_EQ(std::set<std::string>{"ee3072"}, Names(SeenByAnotherProcess("MY"))) << "the one before the failure stays";
    EXPECT_TRUE(SeenByAnotherProcess("ROOT").empty()) << "the one after the failure is not installed";

    TListCertificate chain;
    for (const char *name : {"root", "inter", "ee2048"}) {
        std::string pem = ReadFixture(std::string("pki/") + name + ".pem");
        ASSERT_EQ(1, chain.AddNewCert()->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));
    }
    EXPECT_EQ(1, store.InstallListCert(&chain, "MY", NR_CSP_NAME));
    EXPECT_EQ(std::set<std::string>{"root"}, Names(SeenByAnotherProcess("ROOT")));
    EXPECT_EQ(std::set<std::string>{"inter"}, Names(SeenByAnotherProcess("CA")));
    EXPECT_EQ((std::set<std::string>{"ee2048", "ee3072"}), Names(SeenByAnotherProcess("MY")));

    TListCertificate empty;
    EXPECT_EQ(1, store.InstallListCert(&empty, "MY", NR_CSP_NAME));
    EXPECT_EQ(0, store.InstallListCert(nullptr, "MY", NR_CSP_NAME));
}

// ---------------------------------------------------------------- listing and removal

TEST_F(TCertificateStoreTest, LoadCertListsOnlyTheCertificatesOfTheProviderNamedExactly)
{
    FillMY();
    std::string upper = NR_CSP_NAME;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    std::string shorter(NR_CSP_NAME, strlen(NR_CSP_NAME) - 1);
    std::string longer = std::string(NR_CSP_NAME) + " ";

    struct Case {
        const char *store;
        const char *provider;
        std::set<std::string> expected;
    } cases[] = {
        {"MY", NR_CSP_NAME, {"ee2048"}},
        {"MY", upper.c_str(), {"ee3072"}},
        {"MY", ACCENTED_PROVIDER, {"ee4096"}},
        {"MY", shorter.c_str(), {}},
        {"MY", longer.c_str(), {}},
        {"MY", "", {}},
        {"MY", nullptr, {"ee2048", "ee3072", "ee4096"}}, // any provider, but a provider name is needed
        {"CA", NR_CSP_NAME, {}},
    };
    std::map<std::string, std::string> nameBySha1;
    for (const char *name : FIXTURES)
        nameBySha1[PkiExpected(std::string(name) + ".sha1")] = name;

    for (const Case &c : cases) {
        TListCertificate list; // with something left in it from before
        std::string pem = ReadFixture("pki/root.pem");
        ASSERT_EQ(1, list.AddNewCert()->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));

        EXPECT_EQ(1, store.LoadCert(&list, c.store, c.provider)) << (c.provider ? c.provider : "(null)");
        std::set<std::string> found;
        for (int i = 0; i < list.Count(); i++) {
            TCertificate *cert = list.Get(i);
            found.insert(nameBySha1[cert->PrintSHA1.Text()]);
            EXPECT_EQ(PkiExpected(nameBySha1[cert->PrintSHA1.Text()] + ".serial"), cert->SerialNumber.Text());
            EXPECT_EQ(CERT_KIND_USER, cert->CertKind);
        }
        EXPECT_EQ(c.expected, found) << c.store << " " << (c.provider ? c.provider : "(null)");
        EXPECT_EQ(c.expected.size(), (size_t)list.Count()) << "each certificate once";
    }

    TListCertificate list;
    EXPECT_EQ(0, store.LoadCert(nullptr, "MY", NR_CSP_NAME));
    EXPECT_EQ(0, store.LoadCert(&list, nullptr, NR_CSP_NAME));
}

TEST_F(TCertificateStoreTest, LoadCertSkipsTheCertificatesItCannotReadAndListsTheOthers)
{
    // Entries bound to the provider that the certificate model refuses: a 1,536-bit RSA key and
    // an EC key. Each is left out with a log record; the user's other keys stay usable.
    FillMY();
    AddToMY("ee1536", true, NR_CSP_NAME);
    AddFileToMY("edge/ec.pem", "0E05", true, NR_CSP_NAME);
    std::map<std::string, std::string> nameBySha1;
    for (const char *name : FIXTURES)
        nameBySha1[PkiExpected(std::string(name) + ".sha1")] = name;

    struct Case {
        const char *provider;
        std::set<std::string> expected;
    } cases[] = {
        {NR_CSP_NAME, {"ee2048"}},
        {nullptr, {"ee2048", "ee3072", "ee4096"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.provider ? c.provider : "(null)");
        testsupport::LogCapture log(DEBUG_ERRO_0);
        TListCertificate list;
        EXPECT_EQ(1, store.LoadCert(&list, "MY", c.provider));
        std::set<std::string> found;
        for (int i = 0; i < list.Count(); i++) {
            ASSERT_NE(nullptr, list.Get(i));
            ASSERT_NE(CERT_TYPE_NONE, list.Get(i)->CertType) << "no empty entry is left behind";
            found.insert(nameBySha1[list.Get(i)->PrintSHA1.Text()]);
        }
        EXPECT_EQ(c.expected, found);
        EXPECT_EQ(c.expected.size(), (size_t)list.Count());
        std::string text = log.Text();
        size_t skipped = 0;
        for (size_t at = text.find("LoadCert: certificado ignorado"); at != std::string::npos;
             at = text.find("LoadCert: certificado ignorado", at + 1))
            skipped++;
        EXPECT_EQ(2u, skipped) << text;
        EXPECT_NE(std::string::npos, text.find(PkiExpected("ee1536.sha1"))) << text;
    }
}

TEST_F(TCertificateStoreTest, RemoveAllCertProviderRemovesOnlyTheProviderNamed)
{
    FillMY();
    ASSERT_EQ(1, store.InstallCert(Fixture("inter"), "MY", NR_CSP_NAME)); // to "CA", without a record
    ASSERT_EQ((std::set<std::string>{"ee2048", "ee3072", "ee4096", "inter", "root"}),
              Names(SeenByAnotherProcess("MY")));

    store.RemoveAllCertProvider(nullptr, NR_CSP_NAME);
    store.RemoveAllCertProvider("MY", "Provedor Inexistente");
    EXPECT_EQ((std::set<std::string>{"ee2048", "ee3072", "ee4096", "inter", "root"}),
              Names(SeenByAnotherProcess("MY")));

    store.RemoveAllCertProvider("MY", NR_CSP_NAME);
    EXPECT_EQ((std::set<std::string>{"ee3072", "ee4096", "inter", "root"}), Names(SeenByAnotherProcess("MY")));

    store.RemoveAllCertProvider("MY", ACCENTED_PROVIDER);
    EXPECT_EQ((std::set<std::string>{"ee3072", "inter", "root"}), Names(SeenByAnotherProcess("MY")));

    // Without a name: every certificate with a key-provider record, also one without a provider name.
    store.RemoveAllCertProvider("MY", nullptr);
    EXPECT_EQ(std::set<std::string>{"root"}, Names(SeenByAnotherProcess("MY")));
    EXPECT_EQ(std::set<std::string>{"inter"}, Names(SeenByAnotherProcess("CA"))) << "other stores untouched";
}

// ---------------------------------------------------------------- one property

TEST_F(TCertificateStoreTest, GetContexParamGivesACopyOrNullForAMissingProperty)
{
    std::vector<BYTE> der = FixtureDER("ee2048");
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), (DWORD)der.size());
    ASSERT_NE(nullptr, context);

    unsigned char *data = reinterpret_cast<unsigned char *>(1);
    unsigned int len = 77;
    EXPECT_EQ(1, store.GetContexParam(context, CERT_KEY_PROV_INFO_PROP_ID, &data, &len));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, len);

    const wchar_t name[] = L"Nome";
    CRYPT_DATA_BLOB blob = {sizeof name, reinterpret_cast<BYTE *>(const_cast<wchar_t *>(name))};
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(1, store.GetContexParam(context, CERT_FRIENDLY_NAME_PROP_ID, &data, &len));
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(sizeof name, len);
    EXPECT_EQ(0, memcmp(name, data, len));
    free(data);

    EXPECT_EQ(0, store.GetContexParam(nullptr, CERT_FRIENDLY_NAME_PROP_ID, &data, &len));
    CertFreeCertificateContext(context);
}

} // namespace

/*
 * Tests TCertificateStore against the current user's system stores "MY", "CA" and "ROOT":
 * installing one certificate or a received list, listing by provider name, removing by provider,
 * and reading one context property. Each test checks the stores as a second process sees them.
 * SeenByAnotherProcess starts a copy of this executable that runs only the disabled probe test.
 * The probe writes one tab-separated line per certificate of a store, and the parent parses those
 * lines back into StoreEntry values keyed by fixture name. The fixture cleans the three stores
 * before and after every test, matching certificates by their SHA-1 print or by a record naming
 * this edition's provider. Test certificates come from PEM fixture files or are made on the spot
 * with OpenSSL.
 */
#include <windows.h>
#include <wincrypt.h>

#include <iterator>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "AppEdition.h"
#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TCertificateStore.h"
#include "TListCertificate.h"
#include "TestSupport.h"
#include "UserCertStores.h"

using namespace testsupport;

namespace {

// Milliseconds the parent waits for the probe process (30 s); past this the child is terminated
// and the test fails.
const DWORD CHILD_WAIT_LIMIT = 30000;
// Carries "<store>|<output file>" from the parent to the probe copy; it is set only around
// CreateProcessA, so only that child inherits it.
const char PROBE_VARIABLE[] = "ORBEL_STORE_PROBE";
// The three stores CleanStores empties of test certificates and the tests inspect.
const char *const STORES[] = {"MY", "CA", "ROOT"};
// The fixture names whose expected ".sha1" values identify "our" certificates, both when cleaning
// and when mapping another process's lines back to names.
const char *const FIXTURES[] = {"root", "inter", "ee2048", "ee3072", "ee4096", "ee1536"};
const char ACCENTED_PROVIDER[] = "Provedor A\xE7" "a\xED de Teste"; // "Açaí" in the 8-bit Windows text

// Two uppercase hex digits per byte, e.g. {0x0A, 0xFF} gives "0AFF". Sha1Of and MakeCert both use
// this form, so their prints compare as plain strings.
std::string Hex(const BYTE *data, DWORD len)
{
    std::string text;
    char pair[3];
    for (DWORD i = 0; i < len; i++) {
        // The buffer holds two digits and the terminator, so each byte writes exactly one pair.
        snprintf(pair, sizeof pair, "%02X", data[i]);
        text += pair;
    }
    return text;
}

// Low byte of each unit, as the fixtures' texts are plain 8-bit text.
std::string Narrow(const wchar_t *text)
{
    // A null pointer gives "". A unit such as U+0141 keeps only its low byte 0x41, so this is
    // meant only for texts of 8-bit characters.
    std::string out;
    for (; text && *text; text++)
        out += (char)(*text & 0xFF);
    return out;
}

// The inverse of Narrow. The cast through unsigned char maps a byte 0xE7 to U+00E7 instead of a
// negative value. A null pointer gives an empty string, which AddFileToMY relies on for a record
// without a provider.
std::wstring Wide(const char *text)
{
    std::wstring out;
    for (; text && *text; text++)
        out += (wchar_t)(unsigned char)*text;
    return out;
}

// Reads the 20-byte SHA-1 property crypt32 keeps for the context. On failure it returns "", which
// matches no fixture print, so such a certificate is never treated as ours.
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
    // Two-call pattern: the first call with a null buffer only reports the size, the second fills
    // the buffer. Either failure gives an empty vector, which callers assert against.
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

// A certificate made by the test with OpenSSL: a new 1024-bit RSA key, the common name given,
// signed with the issuer's key (none: self-signed), the extensions given ("" for none).
struct MadeCert {
    // MadeCert owns the key and the certificate and frees both in its destructor. Copying is
    // deleted so the two pointers are never freed twice. pem and sha1 are filled only by MakeCert.
    EVP_PKEY *key = nullptr;
    X509 *x509 = nullptr;
    std::string pem;
    std::string sha1;
    MadeCert() = default;
    MadeCert(const MadeCert &) = delete;
    MadeCert &operator=(const MadeCert &) = delete;
    ~MadeCert()
    {
        X509_free(x509);
        EVP_PKEY_free(key);
    }
};

// Returns null when key generation, certificate creation, an extension or signing fails; the
// unique_ptr then frees whatever was built. The certificate is valid from one hour ago to one year
// ahead, so it is valid at once on a clock that is slightly off.
std::unique_ptr<MadeCert> MakeCert(const std::string &cn, const MadeCert *issuer, const char *basicConstraints,
                                   const char *keyUsage)
{
    // The static counter gives every certificate made in this process its own serial number,
    // including across test cases.
    static long serial = 0x5000;
    std::unique_ptr<MadeCert> made(new MadeCert);
    made->key = EVP_RSA_gen(1024);
    made->x509 = X509_new();
    X509 *x = made->x509;
    if (!made->key || !x)
        return nullptr;
    // Version field 2 is X.509 v3, which is needed for the extensions below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, (const unsigned char *)"Arvo Teste", -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)cn.c_str(), -1, -1, 0);
    // Without an issuer the subject name doubles as the issuer name, which makes the certificate
    // self-signed.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->x509) : name);
    X509_set_pubkey(x, made->key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names the issuing certificate (or the certificate itself) as issuer, for
    // extensions that refer to it.
    X509V3_set_ctx(&ctx, issuer ? issuer->x509 : x, x, nullptr, nullptr, 0);
    const std::pair<int, const char *> extensions[] = {{NID_basic_constraints, basicConstraints},
                                                       {NID_key_usage, keyUsage}};
    for (const auto &e : extensions) {
        // An empty text skips that extension. This is how "Raiz Sem Uso" gets no key usage at all,
        // unlike a root whose key usage merely lacks keyCertSign.
        if (!*e.second)
            continue;
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.first, e.second);
        if (!ext || !X509_add_ext(x, ext, -1))
            return nullptr;
        X509_EXTENSION_free(ext);
    }
    // Signed with the issuer's key when there is one, else with its own new key, so the
    // self-signature of a made root verifies.
    if (!X509_sign(x, issuer ? issuer->key : made->key, EVP_sha256()))
        return nullptr;
    // The PEM is written to a memory BIO and copied out before the BIO is freed, since the data
    // pointer belongs to the BIO.
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char *data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    made->pem.assign(data, (size_t)len);
    BIO_free(bio);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int lenMd = 0;
    // SHA-1 over the DER, written in the same hex as Sha1Of, so StoresHolding can find the made
    // certificate by this print.
    X509_digest(x, EVP_sha1(), md, &lenMd);
    made->sha1 = Hex(md, lenMd);
    return made;
}

// A PEM text of the DER given.
std::string PemOf(const std::vector<BYTE> &der)
{
    // The first call reports the size including a terminator. After the second call len counts
    // only the characters written, so the resize drops the terminator.
    DWORD len = 0;
    CryptBinaryToStringA(der.data(), (DWORD)der.size(), CRYPT_STRING_BASE64HEADER, nullptr, &len);
    std::string pem(len, '\0');
    CryptBinaryToStringA(der.data(), (DWORD)der.size(), CRYPT_STRING_BASE64HEADER, &pem[0], &len);
    pem.resize(len);
    return pem;
}

// The current user's stores among "ROOT", "CA" and "MY" that hold the certificate with this
// SHA-1 print, joined by "+" ("" for none), each store opened anew.
std::string StoresHolding(const std::string &sha1)
{
    // Names are joined in ROOT, CA, MY order, e.g. "ROOT+MY" for a print held in both. A store
    // that fails to open is simply left out.
    std::string where;
    for (const char *name : {"ROOT", "CA", "MY"}) {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, name);
        if (!s)
            continue;
        PCCERT_CONTEXT context = nullptr;
        bool found = false;
        // The loop stops at the first match and leaves that context held. When enumeration runs
        // out it returns null and has already released the previous context, so only a match needs
        // the free below.
        while (!found && (context = CertEnumCertificatesInStore(s, context)) != nullptr)
            found = Sha1Of(context) == sha1;
        if (context)
            CertFreeCertificateContext(context);
        CertCloseStore(s, 0);
        if (found)
            where += (where.empty() ? "" : "+") + std::string(name);
    }
    return where;
}

// The record of an authority added for this edition's provider: its value, or "<none>".
std::string AuthorityRecord(const char *storeName, const std::string &sha1)
{
    // The key path combines the edition name, this edition's provider name and the store. The
    // value name is the SHA-1 print, read from the 64-bit view. The tests expect the value to be
    // the authority's subject common name.
    std::string value;
    std::string key = std::string("SOFTWARE\\Arvo\\") + appEdition.APP_NOME + "\\AutoridadesInstaladas\\" +
                      NR_CSP_NAME + "\\" + storeName;
    return RegReadString(HKEY_CURRENT_USER, key, sha1, KEY_WOW64_64KEY, &value) ? value : "<none>";
}

// ---------------------------------------------------------------- the other process

// One certificate of a store as another program reads it.
struct StoreEntry {
    // The numbers start at -1 so a field never filled, because there was no record or no friendly
    // name, cannot pass for a real 0.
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
    // The DISABLED_ prefix keeps ordinary runs from reaching this test. A copy started without the
    // variable, or with a value that does not fit the buffer, skips instead of writing anywhere.
    char value[1024];
    DWORD n = GetEnvironmentVariableA(PROBE_VARIABLE, value, sizeof value);
    if (n == 0 || n >= sizeof value)
        GTEST_SKIP() << "only for a copy started by the certificate store tests";
    std::string arg = value;
    size_t bar = arg.find('|');
    ASSERT_NE(std::string::npos, bar);
    std::string storeName = arg.substr(0, bar);
    // Binary mode writes "\n" unchanged, so the parent splits lines and tabs exactly as written.
    FILE *out = fopen(arg.substr(bar + 1).c_str(), "wb");
    ASSERT_NE(nullptr, out);

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, storeName.c_str());
    ASSERT_NE(nullptr, store) << storeName << " " << GetLastError();
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        // Every line has 11 tab-separated fields: print, "record" or "-", container, provider,
        // four numbers, "name" or "-", name, byte length. The "-" branches pad with empty fields
        // to keep the count at 11.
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
            // Two extra zero bytes give the UTF-16 text a terminator even if the stored value
            // lacks one. The len written back is the stored byte count, which tests use to see
            // whether the terminator was stored.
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

// Empty fields are kept: "a\t\tb" gives {"a", "", "b"} and "" gives {""}. The probe's padding
// depends on this to stay at 11 fields.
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
    // Lines whose print is not in this map, such as certificates the system itself installs, are
    // dropped, so tests only ever see fixture certificates.
    std::multimap<std::string, StoreEntry> seen;
    std::map<std::string, std::string> fixtureBySha1;
    for (const char *name : FIXTURES)
        fixtureBySha1[PkiExpected(std::string(name) + ".sha1")] = name;

    TempDir dir;
    std::string outFile = dir.File("store.txt");
    std::string logFile = dir.File("child.log");
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    // The executable path is quoted so a path with spaces stays one argument.
    std::string line = std::string("\"") + exe +
                       "\" --gtest_filter=TCertificateStoreProbe.DISABLED_DumpStore --gtest_also_run_disabled_tests";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // The handle is created inheritable and CreateProcessA is called with inheritance on, so the
    // child's output and errors land in this log. The log is shown only if the child fails.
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
    // The child copies the environment when it is created, so the variable can be cleared right
    // after CreateProcessA without affecting it.
    SetEnvironmentVariableA(PROBE_VARIABLE, (std::string(storeName) + "|" + outFile).c_str());
    BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(PROBE_VARIABLE, nullptr);
    // The parent closes its copy of the log handle at once, so the only writer left is the child.
    if (log != INVALID_HANDLE_VALUE)
        CloseHandle(log);
    EXPECT_TRUE(started) << GetLastError();
    if (!started)
        return seen;

    // On timeout the child is terminated with exit code 99 and code stays STILL_ACTIVE, so both
    // checks below report the failure.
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
        // Anything other than 11 fields means the child wrote something unexpected; the line is
        // reported and parsing continues.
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
        // A multimap keeps a certificate that appears twice in the store as two entries, which is
        // what the duplicate tests count.
        seen.emplace(fixture->second, e);
    }
    return seen;
}

// ---------------------------------------------------------------- the fixture

class TCertificateStoreTest : public OrbelTest {
protected:
    // The object under test, shared by every test of the fixture.
    TCertificateStore store;
    // Owns every TCertificate that Fixture loads, so the pointers Fixture returns stay valid for
    // the whole test.
    TListCertificate certs;
    // Prints CleanStores removes. They start as the fixtures' prints, and a test may add
    // certificates it made.
    std::set<std::string> fixtureSha1;

    void SetUp() override
    {
        OrbelTest::SetUp();
        // The prints must be known before the first CleanStores, which matches certificates
        // against them.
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
            // The store is opened writable here (no read-only flag) because certificates are
            // deleted from it.
            HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
            // A failed open makes this ASSERT leave only CleanStores, not the whole test.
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
                        // An exact, case-sensitive comparison with the provider name. A record
                        // naming the upper-case variant therefore does not match here; such
                        // certificates are caught by their print instead.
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
        // Returns null only when the list cannot add an entry. A load failure is reported but the
        // entry is still returned, since tests such as the 1,536-bit case need that entry.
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
        // The container name is the fixture's expected serial number, the same value the first
        // test expects InstallCert to write.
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
        // These strings must outlive the property call below, because the record points into them.
        std::wstring provider = Wide(providerName);
        std::wstring container = Wide(containerName.c_str());
        if (withRecord) {
            CRYPT_KEY_PROV_INFO info;
            memset(&info, 0, sizeof info);
            info.pwszContainerName = &container[0];
            info.pwszProvName = providerName ? &provider[0] : nullptr;
            // Provider type and key spec match what InstallCert writes (1 and 1 in the first
            // test), so the only difference between cases is the provider name.
            info.dwProvType = PROV_RSA_FULL;
            info.dwKeySpec = AT_KEYEXCHANGE;
            EXPECT_TRUE(CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
        }
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
        EXPECT_NE(nullptr, s);
        if (s) {
            // CERT_STORE_ADD_ALWAYS adds the certificate even if an equal one is already there.
            // The store receives a copy, so the local context is freed afterwards.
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
        // Guards the upper-case case: if the provider name had no lower-case letter, the two names
        // would be equal and the exact-match tests would prove nothing.
        ASSERT_NE(upper, std::string(NR_CSP_NAME));
        ASSERT_EQ(1, store.InstallCert(Fixture("ee2048"), "MY", NR_CSP_NAME));
        ASSERT_EQ(1, store.InstallCert(Fixture("ee3072"), "MY", upper.c_str()));
        ASSERT_EQ(1, store.InstallCert(Fixture("ee4096"), "MY", ACCENTED_PROVIDER));
        AddToMY("inter", true, nullptr);
        AddToMY("root", false, nullptr);
    }
};

// Distinct fixture names only; duplicates are checked through the multimap's counts.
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
    // Exactly one fixture entry in MY; anything else would mean InstallCert added a duplicate or
    // an authority.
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
    // UTF-16 with the terminator: (18 + 1) * 2 = 38 bytes for that common name.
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
    // Each certificate is installed for the provider and its print mapped to the name expected as
    // its friendly name.
    for (const Case &c : cases) {
        std::string pem = ReadFixture(c.file);
        TCertificate *cert = certs.AddNewCert();
        ASSERT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size())) << c.file;
        ASSERT_EQ(1, store.InstallCert(cert, "MY", NR_CSP_NAME)) << c.file;
        expectedBySha1[cert->PrintSHA1.Text()] = c.expected;
    }

    // Read in this process rather than through the probe, because the probe's Narrow would drop
    // the high byte of characters beyond U+00FF.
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
        // A property of len bytes holds len / 2 wide characters; one more zero unit guarantees
        // termination. U+1F600 takes two units here, as a surrogate pair.
        std::vector<wchar_t> name(len / sizeof(wchar_t) + 1, L'\0');
        ASSERT_TRUE(CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &len));
        // When the stored value includes its terminator, wcslen + 1 units equals exactly the
        // stored length.
        EXPECT_EQ(sizeof(wchar_t) * (wcslen(name.data()) + 1), (size_t)len) << "stored with its terminator";
        seen[sha1] = name.data();
    }
    CertCloseStore(s, 0);
    EXPECT_EQ(expectedBySha1, seen);
}

TEST_F(TCertificateStoreTest, InstallCertTakesOnlyEndEntityCertificates)
{
    // INT_MIN is a marker outside every kind tested, meaning the loaded kind is kept.
    const int AS_LOADED = INT_MIN;
    struct Case {
        const char *fixture;
        int kind;            // AS_LOADED: the kind found in the certificate
        int result;
        const char *store;   // where another program finds it; null: nowhere
    } cases[] = {
        {"ee2048", AS_LOADED, 1, "MY"},
        // An authority alone: what it anchors is known only with the list it comes with.
        {"root", AS_LOADED, 0, nullptr},
        {"inter", AS_LOADED, 0, nullptr},
        // The service's authority number overrides what the certificate says.
        {"ee3072", CERT_KIND_INTERMEDIATE, 0, nullptr},
        {"ee4096", CERT_KIND_NONE, 0, nullptr},
        {"ee4096", CERT_KIND_PKCS7, 0, nullptr},
        {"ee4096", 5, 0, nullptr},
        {"ee4096", -7, 0, nullptr},
    };
    ASSERT_EQ(CERT_KIND_ROOT, Fixture("root")->CertKind);
    ASSERT_EQ(CERT_KIND_INTERMEDIATE, Fixture("inter")->CertKind);
    // Each case installs into "CA". Only the certificate's kind decides the result and the target
    // store, so ee2048 is still expected in MY.
    for (const Case &c : cases) {
        TCertificate *cert = Fixture(c.fixture);
        ASSERT_NE(nullptr, cert);
        if (c.kind != AS_LOADED)
            cert->CertKind = c.kind;
        // The store name given is not what decides.
        EXPECT_EQ(c.result, store.InstallCert(cert, "CA", NR_CSP_NAME)) << c.fixture << " kind " << c.kind;
    }
    // A null certificate is refused with 0.
    EXPECT_EQ(0, store.InstallCert(nullptr, "MY", NR_CSP_NAME));

    std::map<std::string, std::multimap<std::string, StoreEntry>> seen;
    // Each store is read once after all installs, then every case is checked against all three
    // stores: exactly one entry where expected, none elsewhere.
    for (const char *name : STORES)
        seen[name] = SeenByAnotherProcess(name);
    for (const Case &c : cases) {
        for (const char *name : STORES) {
            bool expected = c.store && std::string(c.store) == name;
            EXPECT_EQ(expected ? 1u : 0u, seen[name].count(c.fixture)) << c.fixture << " kind " << c.kind << " in "
                                                                      << name;
        }
    }
}

TEST_F(TCertificateStoreTest, TheSameCertificateInstalledTwiceIsOneEntry)
{
    ASSERT_EQ(1, store.InstallCert(Fixture("ee2048"), "MY", NR_CSP_NAME));
    ASSERT_EQ(1, store.InstallCert(Fixture("ee2048"), "MY", NR_CSP_NAME));

    // The system store keeps one entry per certificate: the second add does not make a second.
    std::multimap<std::string, StoreEntry> seen = SeenByAnotherProcess("MY");
    // One entry despite two installs. LoadCert also lists it once.
    ASSERT_EQ(1u, seen.count("ee2048"));
    EXPECT_EQ(std::string(NR_CSP_NAME), seen.find("ee2048")->second.provider);
    TListCertificate list;
    EXPECT_EQ(1, store.LoadCert(&list, "MY", NR_CSP_NAME));
    EXPECT_EQ(1, list.Count());
}

TEST_F(TCertificateStoreTest, InstallListCertSkipsBadEntriesAndOnlyThenRemovesWhatTheListNoLongerHolds)
{
    // Installed before: two certificates of ours, and one of another provider.
    ASSERT_EQ(1, store.InstallCert(Fixture("ee2048"), "MY", NR_CSP_NAME));
    ASSERT_EQ(1, store.InstallCert(Fixture("ee3072"), "MY", NR_CSP_NAME));
    // A certificate bound to another provider; it must survive the list's clean-up.
    AddToMY("root", true, "Outro Provedor");

    // The list as the service's answer leaves it: an entry whose certificate did not load (a
    // 1,536-bit key), one of them again, one of an unknown kind, and a new one.
    TListCertificate received;
    std::string pem = ReadFixture("pki/ee1536.pem");
    // A load result of 0 leaves this entry without a certificate; the log below reports it at
    // index 0.
    ASSERT_EQ(0, received.AddNewCert()->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));
    const struct {
        const char *fixture;
        int kind;
    } items[] = {{"ee3072", CERT_KIND_USER}, {"inter", 5}, {"ee4096", CERT_KIND_USER}};
    for (const auto &item : items) {
        pem = ReadFixture(std::string("pki/") + item.fixture + ".pem");
        TCertificate *cert = received.AddNewCert();
        ASSERT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));
        cert->CertKind = item.kind;
    }

    testsupport::LogCapture log(DEBUG_ERRO_0);
    // Returns 1 although two entries were skipped. ee2048, installed earlier but absent from the
    // list, must be gone afterwards.
    EXPECT_EQ(1, store.InstallListCert(&received, "MY", NR_CSP_NAME)) << "the bad entries are skipped";
    std::multimap<std::string, StoreEntry> seen = SeenByAnotherProcess("MY");
    EXPECT_EQ((std::set<std::string>{"ee3072", "ee4096", "root"}), Names(seen))
        << "the new one installed past the bad entries; the one no longer listed removed";
    EXPECT_EQ(1u, seen.count("ee3072")) << "kept, not installed a second time";
    EXPECT_EQ("Outro Provedor", seen.find("root")->second.provider) << "another provider's certificate stays";
    EXPECT_EQ(std::string(NR_CSP_NAME), seen.find("ee4096")->second.provider);
    EXPECT_TRUE(SeenByAnotherProcess("CA").empty());
    std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("certificado ignorado, entrada sem certificado carregado count=[0]")) << text;
    EXPECT_NE(std::string::npos, text.find("certificado ignorado, CertKind=[5] invalido count=[2]")) << text;

    // A list that holds none of ours any more removes them all; no list, or no provider name,
    // changes nothing.
    EXPECT_EQ(0, store.InstallListCert(nullptr, "MY", NR_CSP_NAME));
    EXPECT_EQ(0, store.InstallListCert(&received, "MY", nullptr));
    EXPECT_EQ((std::set<std::string>{"ee3072", "ee4096", "root"}), Names(SeenByAnotherProcess("MY")));
    TListCertificate empty;
    // An empty list is accepted (1) and removes every certificate of this provider, leaving only
    // the other provider's root.
    EXPECT_EQ(1, store.InstallListCert(&empty, "MY", NR_CSP_NAME));
    EXPECT_EQ(std::set<std::string>{"root"}, Names(SeenByAnotherProcess("MY")));
}

TEST_F(TCertificateStoreTest, InstallListCertTrustsOnlyAuthoritiesThatAnchorTheReceivedCertificates)
{
    // The test PKI (root -> inter -> ee2048, ee3072), its root with a broken self-signature, and
    // chains made here: one sound (with a CA certificate that signs nothing) and roots that are
    // no CA, lack the certificate-signing usage or any key usage, each with a certificate of its own.
    std::vector<BYTE> der = FixtureDER("root");
    ASSERT_FALSE(der.empty());
    // Flipping one bit of the last DER byte corrupts the signature while the certificate still
    // parses, so only the self-signature check can reject it.
    der.back() ^= 0x01; // the last byte of the signature
    const std::string brokenRoot = PemOf(der);
    const char *CA_TRUE = "critical,CA:TRUE";
    const char *CA_FALSE = "critical,CA:FALSE";
    const char *SIGN_CERTS = "critical,keyCertSign,cRLSign";
    const char *SIGN_DATA = "critical,digitalSignature";
    // A made hierarchy: a sound root and intermediate, a stray CA under the root that signs
    // nothing, and roots that are no CA, lack keyCertSign or have no key usage, each with an
    // end-entity certificate of its own.
    std::unique_ptr<MadeCert> madeRoot = MakeCert("Raiz Feita", nullptr, CA_TRUE, SIGN_CERTS);
    ASSERT_TRUE(madeRoot);
    std::unique_ptr<MadeCert> madeInter = MakeCert("AC Feita", madeRoot.get(), CA_TRUE, SIGN_CERTS);
    std::unique_ptr<MadeCert> madeStray = MakeCert("AC Avulsa", madeRoot.get(), CA_TRUE, SIGN_CERTS);
    std::unique_ptr<MadeCert> madeUser = MakeCert("Usuario Feito", madeInter.get(), CA_FALSE, SIGN_DATA);
    std::unique_ptr<MadeCert> notCA = MakeCert("Raiz Sem CA", nullptr, CA_FALSE, "critical,keyCertSign,digitalSignature");
    std::unique_ptr<MadeCert> underNotCA = MakeCert("Usuario Raiz Sem CA", notCA.get(), CA_FALSE, SIGN_DATA);
    std::unique_ptr<MadeCert> noCertSign = MakeCert("Raiz Sem Assinatura", nullptr, CA_TRUE, "critical,cRLSign");
    std::unique_ptr<MadeCert> underNoCertSign = MakeCert("Usuario Raiz Sem Assinatura", noCertSign.get(), CA_FALSE, SIGN_DATA);
    std::unique_ptr<MadeCert> noUsage = MakeCert("Raiz Sem Uso", nullptr, CA_TRUE, "");
    std::unique_ptr<MadeCert> underNoUsage = MakeCert("Usuario Raiz Sem Uso", noUsage.get(), CA_FALSE, SIGN_DATA);
    std::map<std::string, std::string> pems;
    for (const char *name : {"root", "inter", "ee2048", "ee3072"})
        pems[name] = ReadFixture(std::string("pki/") + name + ".pem");
    pems["brokenRoot"] = brokenRoot;
    const std::pair<const char *, const MadeCert *> made[] = {
        {"madeRoot", madeRoot.get()}, {"madeInter", madeInter.get()}, {"madeStray", madeStray.get()},
        {"madeUser", madeUser.get()}, {"notCA", notCA.get()}, {"underNotCA", underNotCA.get()},
        {"noCertSign", noCertSign.get()}, {"underNoCertSign", underNoCertSign.get()},
        {"noUsage", noUsage.get()}, {"underNoUsage", underNoUsage.get()}};
    for (const auto &m : made) {
        ASSERT_NE(nullptr, m.second) << m.first;
        pems[m.first] = m.second->pem;
    }

    // In these cases kind 1 marks a root, 2 an intermediate and 3 an end-entity certificate, as
    // the case descriptions show. stores is the StoresHolding text expected afterwards, "" for
    // nowhere.
    struct Item {
        const char *cert;
        int kind;            // as the service's authority number sets it
        const char *stores;  // where it is found afterwards
    };
    struct Case {
        const char *what;
        std::vector<Item> items;
    } cases[] = {
        {"the chain of the received certificate", {{"root", 1, "ROOT"}, {"inter", 2, "CA"}, {"ee2048", 3, "MY"}}},
        {"authorities without any end-entity certificate", {{"root", 1, ""}, {"inter", 2, ""}}},
        {"authorities that anchor no received certificate",
         {{"root", 1, ""}, {"inter", 2, ""}, {"madeUser", 3, "MY"}}},
        {"a root whose self-signature is broken", {{"brokenRoot", 1, ""}, {"inter", 2, ""}, {"ee2048", 3, "MY"}}},
        {"the chain without its intermediate", {{"root", 1, ""}, {"ee2048", 3, "MY"}}},
        {"a self-signed root that is no CA", {{"notCA", 1, ""}, {"underNotCA", 3, "MY"}}},
        {"a CA root without the certificate-signing usage", {{"noCertSign", 1, ""}, {"underNoCertSign", 3, "MY"}}},
        {"a CA root without any key usage", {{"noUsage", 1, ""}, {"underNoUsage", 3, "MY"}}},
        {"an intermediate marked as root", {{"inter", 1, ""}, {"ee2048", 3, "MY"}}},
        {"a root marked as intermediate", {{"root", 2, ""}, {"inter", 2, ""}, {"ee2048", 3, "MY"}}},
        {"a root listed as intermediate before it is listed as root",
         {{"root", 2, "ROOT"}, {"root", 1, "ROOT"}, {"inter", 2, "CA"}, {"ee2048", 3, "MY"}}},
        {"two hierarchies, one anchoring",
         {{"root", 1, ""}, {"madeRoot", 1, "ROOT"}, {"madeStray", 2, ""}, {"madeInter", 2, "CA"},
          {"madeUser", 3, "MY"}}},
        {"an end-entity certificate marked as intermediate",
         {{"root", 1, "ROOT"}, {"inter", 2, "CA"}, {"ee3072", 2, ""}, {"ee2048", 3, "MY"}}},
        {"a CA certificate as the only end-entity certificate", {{"root", 1, ""}, {"inter", 3, "MY"}}},
    };
    // Each case starts from stores and registry cleaned by the previous case, so one case's
    // authorities cannot anchor another's certificates.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TListCertificate received;
        std::map<std::string, std::string> sha1Of;
        for (const Item &item : c.items) {
            TCertificate *cert = received.AddNewCert();
            const std::string &pem = pems[item.cert];
            ASSERT_EQ(1, cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()))
                << item.cert;
            cert->CertKind = item.kind;
            sha1Of[item.cert] = cert->PrintSHA1.Text();
            // Made certificates are not fixtures, so their prints are added here for CleanStores
            // to remove them.
            fixtureSha1.insert(cert->PrintSHA1.Text()); // cleaned from the stores with the fixtures
        }
        EXPECT_EQ(1, store.InstallListCert(&received, "MY", NR_CSP_NAME));
        for (const Item &item : c.items) {
            EXPECT_EQ(item.stores, StoresHolding(sha1Of[item.cert])) << item.cert;
            // Only an authority the list actually added gets a registry record, whose value must
            // be its common name.
            if (std::string(item.stores) == "ROOT" || std::string(item.stores) == "CA") {
                // Search by print alone finds the received entry whose common name is expected in
                // the record.
                EXPECT_EQ(received.Search(nullptr, 0, nullptr, sha1Of[item.cert].c_str(), 0)->SubjectCN.Text(),
                          AuthorityRecord(item.stores, sha1Of[item.cert]))
                    << item.cert << ": recorded as added by the product";
            }
        }
        CleanStores();
        ResetArvoRegistry();
    }
}

TEST_F(TCertificateStoreTest, OnlyTheAuthoritiesTheProductAddedAreRemoved)
{
    TListCertificate chain;
    LoadTestChain(chain);
    ASSERT_FALSE(HasFatalFailure());
    // The loaded chain starts with the root and then the intermediate, which is what the authority
    // handling below depends on.
    ASSERT_EQ(CERT_KIND_ROOT, chain.Get(0)->CertKind);
    ASSERT_EQ(CERT_KIND_INTERMEDIATE, chain.Get(1)->CertKind);
    const std::string rootSha1 = PkiExpected("root.sha1");
    const std::string interSha1 = PkiExpected("inter.sha1");

    // The user trusts the root already: it is left alone, and only the intermediate is ours.
    AddUsersOwn("ROOT", "root");
    // The user's own root is left alone: no record is written for it. Only the intermediate is
    // recorded.
    ASSERT_EQ(1, store.InstallListCert(&chain, "MY", NR_CSP_NAME));
    EXPECT_EQ("<none>", AuthorityRecord("ROOT", rootSha1));
    EXPECT_EQ("Arvo Teste Intermediaria", AuthorityRecord("CA", interSha1));
    std::multimap<std::string, StoreEntry> inCA = SeenByAnotherProcess("CA");
    ASSERT_EQ(std::set<std::string>{"inter"}, Names(inCA));
    // Authorities are written without a key-provider record or friendly name, so removing by
    // provider cannot match them through a record.
    EXPECT_FALSE(inCA.find("inter")->second.hasRecord) << "authorities get no key-provider record";
    EXPECT_FALSE(inCA.find("inter")->second.hasFriendlyName) << "nor a friendly name";

    // The removal for another provider leaves ours; the removal for ours takes the
    // intermediate with the certificate, and the user's root stays.
    store.RemoveAllCertProvider("MY", "Outro Provedor");
    EXPECT_EQ(std::set<std::string>{"inter"}, Names(SeenByAnotherProcess("CA")));
    // Removing for our provider takes the certificate and the recorded intermediate, clears its
    // record, and leaves the user's root.
    store.RemoveAllCertProvider("MY", NR_CSP_NAME);
    EXPECT_TRUE(SeenByAnotherProcess("MY").empty());
    EXPECT_TRUE(SeenByAnotherProcess("CA").empty());
    EXPECT_EQ(std::set<std::string>{"root"}, Names(SeenByAnotherProcess("ROOT")));
    EXPECT_EQ("<none>", AuthorityRecord("CA", interSha1));

    // Without the user's root both authorities are ours; a list that no longer anchors them
    // removes them, past the certificates it still holds.
    CleanStores();
    ASSERT_EQ(1, store.InstallListCert(&chain, "MY", NR_CSP_NAME));
    EXPECT_EQ("Arvo Teste Raiz", AuthorityRecord("ROOT", rootSha1));
    EXPECT_EQ(std::set<std::string>{"root"}, Names(SeenByAnotherProcess("ROOT")));
    TListCertificate shorter;
    std::string pem = ReadFixture("pki/ee2048.pem");
    ASSERT_EQ(1, shorter.AddNewCert()->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));
    // A list of the end-entity certificate alone no longer anchors the root and intermediate, so
    // both are removed although ee2048 stays.
    ASSERT_EQ(1, store.InstallListCert(&shorter, "MY", NR_CSP_NAME));
    EXPECT_TRUE(SeenByAnotherProcess("ROOT").empty());
    EXPECT_TRUE(SeenByAnotherProcess("CA").empty());
    EXPECT_EQ(std::set<std::string>{"ee2048"}, Names(SeenByAnotherProcess("MY")));
    EXPECT_EQ("<none>", AuthorityRecord("ROOT", rootSha1));

    // A removal without a provider name takes every recorded authority too.
    ASSERT_EQ(1, store.InstallListCert(&chain, "MY", NR_CSP_NAME));
    ASSERT_EQ(std::set<std::string>{"root"}, Names(SeenByAnotherProcess("ROOT")));
    // A null provider name removes every recorded authority as well as the certificates.
    store.RemoveAllCertProvider("MY", nullptr);
    EXPECT_TRUE(SeenByAnotherProcess("ROOT").empty());
    EXPECT_TRUE(SeenByAnotherProcess("CA").empty());
}

// ---------------------------------------------------------------- listing and removal

TEST_F(TCertificateStoreTest, LoadCertListsOnlyTheCertificatesOfTheProviderNamedExactly)
{
    FillMY();
    std::string upper = NR_CSP_NAME;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    // Names that differ by one trailing character in either direction; neither may match.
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
        // The list already holds the root, which LoadCert must drop: the count check below fails
        // if any earlier entry remains.
        TListCertificate list; // with something left in it from before
        std::string pem = ReadFixture("pki/root.pem");
        ASSERT_EQ(1, list.AddNewCert()->LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), (unsigned int)pem.size()));

        EXPECT_EQ(1, store.LoadCert(&list, c.store, c.provider)) << (c.provider ? c.provider : "(null)");
        std::set<std::string> found;
        for (int i = 0; i < list.Count(); i++) {
            TCertificate *cert = list.Get(i);
            // operator[] gives "" for an unknown print, which then fails the set comparison
            // instead of being ignored.
            found.insert(nameBySha1[cert->PrintSHA1.Text()]);
            EXPECT_EQ(PkiExpected(nameBySha1[cert->PrintSHA1.Text()] + ".serial"), cert->SerialNumber.Text());
            // Every listed certificate comes back as an end-entity certificate, whatever the store
            // holds.
            EXPECT_EQ(CERT_KIND_USER, cert->CertKind);
        }
        EXPECT_EQ(c.expected, found) << c.store << " " << (c.provider ? c.provider : "(null)");
        EXPECT_EQ(c.expected.size(), (size_t)list.Count()) << "each certificate once";
    }

    TListCertificate list;
    // A missing list or store name is refused with 0.
    EXPECT_EQ(0, store.LoadCert(nullptr, "MY", NR_CSP_NAME));
    EXPECT_EQ(0, store.LoadCert(&list, nullptr, NR_CSP_NAME));
}

TEST_F(TCertificateStoreTest, LoadCertSkipsTheCertificatesItCannotReadAndListsTheOthers)
{
    // Entries bound to the provider that the certificate model refuses: a 1,536-bit RSA key and
    // an EC key. Each is left out with a log record; the user's other keys stay usable.
    FillMY();
    AddToMY("ee1536", true, NR_CSP_NAME);
    // An EC certificate bound to the provider under an arbitrary container name.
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
        // In both cases the two unreadable entries match the provider, so each run logs exactly
        // two skips. The 1,536-bit one is identified by its print.
        EXPECT_EQ(1, store.LoadCert(&list, "MY", c.provider));
        std::set<std::string> found;
        for (int i = 0; i < list.Count(); i++) {
            ASSERT_NE(nullptr, list.Get(i));
            // A skipped certificate must not leave an empty entry in the list.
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
    // A copy of the intermediate the user placed in CA, which no removal from MY may touch.
    AddUsersOwn("CA", "inter");
    ASSERT_EQ((std::set<std::string>{"ee2048", "ee3072", "ee4096", "inter", "root"}),
              Names(SeenByAnotherProcess("MY")));

    // A null store name and an unknown provider name both leave MY as it was.
    store.RemoveAllCertProvider(nullptr, NR_CSP_NAME);
    store.RemoveAllCertProvider("MY", "Provedor Inexistente");
    EXPECT_EQ((std::set<std::string>{"ee2048", "ee3072", "ee4096", "inter", "root"}),
              Names(SeenByAnotherProcess("MY")));

    // Exact name only: the upper-case variant (ee3072) stays.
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

    // Non-null and non-zero starting values show that a missing property overwrites both with null
    // and 0, while still returning 1.
    unsigned char *data = reinterpret_cast<unsigned char *>(1);
    unsigned int len = 77;
    EXPECT_EQ(1, store.GetContexParam(context, CERT_KEY_PROV_INFO_PROP_ID, &data, &len));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, len);

    const wchar_t name[] = L"Nome";
    // sizeof name is 10 bytes: four characters plus the terminator, two bytes each.
    CRYPT_DATA_BLOB blob = {sizeof name, reinterpret_cast<BYTE *>(const_cast<wchar_t *>(name))};
    ASSERT_TRUE(CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(1, store.GetContexParam(context, CERT_FRIENDLY_NAME_PROP_ID, &data, &len));
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(sizeof name, len);
    EXPECT_EQ(0, memcmp(name, data, len));
    // The property comes back as a separate copy, which the caller releases with free.
    free(data);

    // A null context is refused with 0.
    EXPECT_EQ(0, store.GetContexParam(nullptr, CERT_FRIENDLY_NAME_PROP_ID, &data, &len));
    CertFreeCertificateContext(context);
}

} // namespace

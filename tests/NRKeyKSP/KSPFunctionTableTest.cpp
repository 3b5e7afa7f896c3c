// The key storage provider library driven the way the system's CNG drives it: loaded with
// LoadLibrary, its function table taken from GetKeyStorageInterface, and the user's certificate
// found in the current user's "MY" store, where the store code installed it bound to our
// CryptoAPI provider. Signatures are checked with OpenSSL against the certificate.
#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppEdition.h"
#include "FixturePath.h"
#include "KSPInterface.h"
#include "ProcessCounters.h"
#include "TCertificate.h"
#include "TCertificateStore.h"
#include "TListCertificate.h"
#include "TNRProvider.h"
#include "TNRProviderKey.h"
#include "TNRTokenCache.h"
#include "TestProvider.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

using namespace testsupport;

namespace {

typedef std::vector<unsigned char> Bytes;

const KSP_STATUS OK = 0;
const KSP_STATUS INVALID_HANDLE = ERROR_INVALID_HANDLE;
// NTE codes are HRESULT values; the cast gives them the KSP_STATUS type the table's functions
// return, so EXPECT_EQ compares like with like.
const KSP_STATUS INVALID_PARAMETER = (KSP_STATUS)NTE_INVALID_PARAMETER;

// Widens byte by byte, each char taken as unsigned and used as the code unit. This is right only
// for Latin-1 text, such as the provider names and the hexadecimal serial passed here.
std::wstring Wide(const char *text)
{
    std::wstring wide;
    for (; *text; text++)
        wide += (wchar_t)(unsigned char)*text;
    return wide;
}

// The 32-byte SHA-256 digest of the text's bytes, the hash value that every SHA-256 PKCS#1 case
// signs.
Bytes Sha256(const std::string &text)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest.data());
    return digest;
}

// The certificate's public key, read by OpenSSL.
RSA *PublicKey(const std::string &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509 *x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Each step accepts a null from the one before, so PEM that does not parse gives a null RSA,
    // which InstallServiceCertificate asserts against. EVP_PKEY_get1_RSA takes a reference of its
    // own, so freeing the key and the certificate leaves the returned RSA for the caller to free,
    // as TearDown does.
    EVP_PKEY *key = x509 ? X509_get_pubkey(x509) : nullptr;
    RSA *rsa = key ? EVP_PKEY_get1_RSA(key) : nullptr;
    EVP_PKEY_free(key);
    X509_free(x509);
    return rsa;
}

// A PKCS#1 v1.5 signature of a SHA-256 DigestInfo that verifies against the certificate.
bool VerifiesSha256(RSA *rsa, const Bytes &hash, const Bytes &signature)
{
    // RSA_verify wraps the hash in a SHA-256 DigestInfo before comparing, so a signature over the
    // bare hash fails here, which SigningPaddingsAndFlags relies on.
    return RSA_verify(NID_sha256, hash.data(), (unsigned int)hash.size(), signature.data(),
                      (unsigned int)signature.size(), rsa) == 1;
}

// The digest of a text with an OpenSSL hash.
Bytes Digest(const EVP_MD *md, const std::string &text)
{
    // EVP_MD_size gives the room, and the length EVP_Digest reports trims it, for example 48 bytes
    // for SHA-384.
    Bytes digest((size_t)EVP_MD_size(md));
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &len, md, nullptr);
    digest.resize(len);
    return digest;
}

// A signature of the hash value checked by OpenSSL against the certificate's key: PKCS#1 v1.5
// (RSA_PKCS1_PADDING) or PSS (RSA_PKCS1_PSS_PADDING with MGF1 of the same hash and exactly
// saltLen bytes of salt).
bool Verifies(RSA *rsa, const EVP_MD *md, int padding, int saltLen, const Bytes &hash, const Bytes &signature)
{
    EVP_PKEY *key = EVP_PKEY_new();
    bool ok = key && EVP_PKEY_set1_RSA(key, rsa) == 1;
    EVP_PKEY_CTX *ctx = ok ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    // The chain stops at the first step that fails, and a failed setup yields false rather than an
    // error, so a context that cannot be built counts as not verifying.
    ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    // PSS needs the MGF1 hash and the salt length set. OpenSSL then checks the salt length
    // exactly, so saltLen + 1 fails, which the PSS test expects.
    if (ok && padding == RSA_PKCS1_PSS_PADDING)
        ok = EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltLen) == 1;
    ok = ok && EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
    // Both free functions accept null, so this cleanup runs whichever step failed.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// What the public key recovers from a signature with the given OpenSSL padding; empty when
// the block does not have that padding.
Bytes Recover(RSA *rsa, const Bytes &signature, int padding)
{
    Bytes out((size_t)RSA_size(rsa));
    // RSA_public_decrypt returns -1 when the block lacks the padding, and that becomes an empty
    // result. With RSA_NO_PADDING the whole 256-byte block comes back, leading zeros included.
    int n = RSA_public_decrypt((int)signature.size(), signature.data(), out.data(), rsa, padding);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// The library loaded into this process as CNG loads it.
class KSPFunctionTableTest : public OrbelTest {
protected:
    // The service the library talks to. Admin calls change its settings and read the requests it
    // recorded.
    TestService service;
    // TearDown frees the library only when this is non-null, which is why the tests that unload it
    // themselves set it to null.
    HMODULE library = nullptr;
    TKSPGetInterfaceFn getInterface = nullptr;
    // Points into the loaded library, so it is valid only while the library that returned it stays
    // loaded.
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE *table = nullptr;
    std::string pem;
    std::string serial; // the container name, upper-case hexadecimal
    // Owned by the fixture and freed in TearDown.
    RSA *rsa = nullptr;

    void SetUp() override
    {
        OrbelTest::SetUp();
        ASSERT_TRUE(service.Ready());
        service.ConfigureRegistry();
        // The service's handling of authorizations for this test: a polling interval of 0 and
        // approval by default. TearDown sets the default outcome back to pending.
        service.Admin("settings", R"({"polling_interval":0,"default_outcome":"approve"})");
        // Certificates bound to the CryptoAPI provider from earlier runs are removed first, so the
        // store holds only this test's certificate.
        RemoveProviderCertificates(NR_CSP_NAME);
        InstallServiceCertificate();
        LoadTable();
    }

    // The library and its function table.
    void LoadTable()
    {
        library = LoadLibraryA(WinePath(ORBEL_KSP_DLL).c_str());
        // ASSERT in a void helper returns only from the helper, but googletest skips the test body
        // after a fatal failure in SetUp.
        ASSERT_NE(nullptr, library) << GetLastError();
        // The cast goes through a plain function-pointer type between the FARPROC from
        // GetProcAddress and the getter's own type.
        getInterface = reinterpret_cast<TKSPGetInterfaceFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "GetKeyStorageInterface")));
        ASSERT_NE(nullptr, getInterface);
        // The name is the one the provider registers under. The table comes back through the
        // second argument.
        ASSERT_EQ(OK, getInterface(Wide(NR_KSP_NAME).c_str(), &table, 0));
        ASSERT_NE(nullptr, table);
    }

    void TearDown() override
    {
        if (library)
            FreeLibrary(library);
        if (rsa)
            RSA_free(rsa);
        // The certificates are removed and the default outcome reset, so a later test does not
        // find this test's certificate or its approval setting.
        RemoveProviderCertificates(NR_CSP_NAME);
        service.Admin("settings", R"({"default_outcome":"pending"})");
        OrbelTest::TearDown();
    }

    // A new certificate of the service's demo account, put into "MY" by the store code.
    void InstallServiceCertificate()
    {
        // A new certificate for each test gives a new serial, and Requests matches records by
        // serial, so the request counts cover only this test.
        pem = NewServiceCertificatePem(service);
        ASSERT_FALSE(pem.empty());
        TListCertificate list;
        TCertificate *certificate = list.AddNewCert();
        TArvoMemory data;
        data.Add(pem.data(), (unsigned int)pem.size());
        ASSERT_TRUE(certificate && certificate->LoadCert_FromMemory(&data));
        // This text is both the container name that OpenKey takes and the string that Requests
        // looks for in the service's records.
        serial = certificate->SerialNumber.Text();
        TCertificateStore store;
        // InstallCert binds the certificate in "MY" to the CryptoAPI provider's name. A result of
        // 1 is what the test requires.
        ASSERT_EQ(1, store.InstallCert(certificate, "MY", NR_CSP_NAME));
        rsa = PublicKey(pem);
        ASSERT_NE(nullptr, rsa);
    }

    KSP_PROV_HANDLE OpenProvider()
    {
        KSP_PROV_HANDLE provider = 0;
        // EXPECT rather than ASSERT: a failure still returns, with a zero handle, and the caller's
        // own checks report it.
        EXPECT_EQ(OK, table->OpenProvider(&provider, Wide(NR_KSP_NAME).c_str(), 0));
        return provider;
    }

    KSP_KEY_HANDLE OpenKey(KSP_PROV_HANDLE provider, const std::string &name, DWORD flags = 0)
    {
        KSP_KEY_HANDLE key = 0;
        // AT_KEYEXCHANGE is passed as the legacy key spec. flags carries NCRYPT_SILENT_FLAG when a
        // silent key object is wanted.
        EXPECT_EQ(OK, table->OpenKey(provider, &key, Wide(name.c_str()).c_str(), AT_KEYEXCHANGE, flags));
        return key;
    }

    // Forgets the authorization: the key objects go (and the connection's token with them), and
    // the registry copy of the token too.
    void DropToken(KSP_PROV_HANDLE provider, KSP_KEY_HANDLE key)
    {
        EXPECT_EQ(OK, table->FreeKey(provider, key));
        // The whole subtree is deleted, with anything else stored there. The result is not
        // checked, so a missing subtree is no failure.
        RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Arvo");
    }

    // No token anywhere: the registry copy deleted and the library, with the copy of its own
    // that it keeps in this process, loaded afresh. No handle of the old library may be used.
    void ReloadWithoutToken()
    {
        // The library goes first, so the table and every provider and key handle obtained from it
        // are dead. LoadTable then replaces table with the new library's one.
        FreeLibrary(library);
        RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Arvo");
        LoadTable();
    }

    // Signs with a buffer large enough; the signature, or empty with the status in *status.
    Bytes Sign(KSP_PROV_HANDLE provider, KSP_KEY_HANDLE key, Bytes hash, void *padding, DWORD flags,
               KSP_STATUS *status = nullptr)
    {
        // 1024 bytes is room for a signature from a key of up to 8192 bits. The length SignHash
        // reports trims the buffer.
        Bytes signature(1024);
        DWORD len = 0;
        KSP_STATUS result = table->SignHash(provider, key, padding, hash.data(), (DWORD)hash.size(), signature.data(),
                                            (DWORD)signature.size(), &len, flags);
        // With a status pointer the caller checks the code itself, so refusals the test expects
        // add no failure here.
        if (status)
            *status = result;
        else
            EXPECT_EQ(OK, result);
        // Any failure gives an empty result, which the refusal cases check with empty().
        signature.resize(result == OK ? len : 0);
        return signature;
    }

    // How many requests the service recorded at the endpoint for this test's certificate.
    int Requests(const std::string &endpoint)
    {
        // The service's record for the endpoint, searched as plain text for this certificate's
        // serial.
        std::string records = service.Admin("requests?endpoint=" + endpoint);
        int count = 0;
        // Each search restarts one character after the last match, so a record that names the
        // serial twice counts twice.
        for (size_t at = records.find(serial); at != std::string::npos; at = records.find(serial, at + 1))
            count++;
        return count;
    }
};

std::string Lower(std::string text)
{
    // Lower-cases byte by byte. It shows that OpenKey takes the serial in any letter case, while
    // the provider name matches in one case only.
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

TEST_F(KSPFunctionTableTest, InterfaceIsTheConstantTableOfVersionOne)
{
    EXPECT_EQ(1, table->Version.MajorVersion);
    EXPECT_EQ(0, table->Version.MinorVersion);
    // The function pointers follow Version in the table, so they are read as KSP_FUNCTION_COUNT
    // pointers starting at OpenProvider. The failure message numbers the slots from 1.
    void *const *slots = reinterpret_cast<void *const *>(&table->OpenProvider);
    for (int i = 0; i < KSP_FUNCTION_COUNT; i++)
        EXPECT_NE(nullptr, slots[i]) << "slot " << i + 1;

    NCRYPT_KEY_STORAGE_FUNCTION_TABLE *again = nullptr;
    // A null name still succeeds and returns the same pointer, so the library hands out one table
    // rather than a new one per call.
    EXPECT_EQ(OK, getInterface(nullptr, &again, 0)) << "the name and the flags are only logged";
    EXPECT_EQ(table, again);
    // A null output pointer is refused as a bad parameter.
    EXPECT_EQ(INVALID_PARAMETER, getInterface(Wide(NR_KSP_NAME).c_str(), nullptr, 0));
}

TEST_F(KSPFunctionTableTest, UnimplementedFunctionsAnswerNotSupportedWhateverTheirArguments)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    // A value never handed out, used further down as both provider and key.
    const KSP_KEY_HANDLE junk = 0x1234;
    Bytes buffer(512, 0x5A);
    DWORD len = 0, count = 0;
    TKSPAlgorithmName *algorithms = nullptr;
    TKSPKeyName *keyName = nullptr;
    void *state = nullptr;
    HANDLE event = nullptr;
    KSP_SECRET_HANDLE secret = 0;
    KSP_KEY_HANDLE newKey = 0;
    // Every call runs in order while the array is initialized, before any check. Each status is
    // kept with its name so the loop can say which call failed.
    const struct {
        const char *name;
        KSP_STATUS status;
    } calls[] = {
        {"CreatePersistedKey",
         table->CreatePersistedKey(provider, &newKey, BCRYPT_RSA_ALGORITHM, L"nova", AT_KEYEXCHANGE, 0)},
        {"SetProviderProperty", table->SetProviderProperty(provider, NCRYPT_NAME_PROPERTY, buffer.data(), 4, 0)},
        {"FinalizeKey", table->FinalizeKey(provider, key, 0)},
        {"DeleteKey", table->DeleteKey(provider, key, 0)},
        {"FreeBuffer", table->FreeBuffer(buffer.data())},
        {"Decrypt", table->Decrypt(provider, key, buffer.data(), 256, nullptr, buffer.data(), 512, &len,
                                   NCRYPT_PAD_PKCS1_FLAG)},
        {"IsAlgSupported", table->IsAlgSupported(provider, BCRYPT_RSA_ALGORITHM, 0)},
        {"EnumAlgorithms", table->EnumAlgorithms(provider, NCRYPT_SIGNATURE_OPERATION, &count, &algorithms, 0)},
        {"EnumKeys", table->EnumKeys(provider, nullptr, &keyName, &state, 0)},
        {"ImportKey", table->ImportKey(provider, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, &newKey, buffer.data(), 100, 0)},
        {"PromptUser", table->PromptUser(provider, key, L"assinar", 0)},
        {"NotifyChangeKey", table->NotifyChangeKey(provider, &event, 0)},
        {"SecretAgreement", table->SecretAgreement(provider, key, key, &secret, 0)},
        {"DeriveKey", table->DeriveKey(provider, secret, L"HASH", nullptr, buffer.data(), 32, &len, 0)},
        {"FreeSecret", table->FreeSecret(provider, secret)},
        {"KeyDerivation", table->KeyDerivation(provider, key, nullptr, buffer.data(), 32, &len, 0)},
        // Garbage and null handles change nothing.
        {"Decrypt, garbage handles", table->Decrypt(0, junk, nullptr, 0, nullptr, nullptr, 0, nullptr, 0xFF)},
        {"EnumKeys, no provider", table->EnumKeys(0, nullptr, nullptr, nullptr, 0)},
        {"FreeSecret, garbage", table->FreeSecret(junk, junk)},
    };
    // Every entry must answer NTE_NOT_SUPPORTED, whether its handles are real, garbage or zero.
    for (const auto &c : calls)
        EXPECT_EQ((KSP_STATUS)NTE_NOT_SUPPORTED, c.status) << c.name;
    // No output moved: no new key, no algorithm or key-name list, and the 0x5A fill of the buffer
    // is untouched, although several calls were given it as output.
    EXPECT_EQ(0u, newKey);
    EXPECT_EQ(nullptr, algorithms);
    EXPECT_EQ(nullptr, keyName);
    EXPECT_EQ(Bytes(512, 0x5A), buffer) << "nothing written";

    // The key is still there and usable.
    DWORD size = 0;
    // A length query of the public blob still works, so neither DeleteKey nor FinalizeKey removed
    // the key.
    EXPECT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
    EXPECT_EQ(OK, table->FreeKey(provider, key));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

TEST_F(KSPFunctionTableTest, ProviderNamesAndProperties)
{
    // An upper-cased copy of the KSP name, asserted to differ, to show that the name match is
    // case-sensitive.
    std::string otherCase = NR_KSP_NAME;
    for (char &c : otherCase)
        c = (char)toupper((unsigned char)c);
    ASSERT_NE(otherCase, std::string(NR_KSP_NAME));
    // Both the CSP and the KSP names open the provider. A changed case, a trailing space and the
    // empty name are NTE_BAD_PROVIDER; only a null name is a parameter error.
    const std::wstring csp = Wide(NR_CSP_NAME), ksp = Wide(NR_KSP_NAME), upper = Wide(otherCase.c_str()),
                       lower = Wide(Lower(NR_CSP_NAME).c_str()), longer = ksp + L" ";
    const struct {
        const wchar_t *name;
        KSP_STATUS status;
    } names[] = {
        {csp.c_str(), OK},
        {ksp.c_str(), OK},
        {upper.c_str(), (KSP_STATUS)NTE_BAD_PROVIDER},
        {lower.c_str(), (KSP_STATUS)NTE_BAD_PROVIDER},
        {longer.c_str(), (KSP_STATUS)NTE_BAD_PROVIDER},
        {L"", (KSP_STATUS)NTE_BAD_PROVIDER},
        {nullptr, INVALID_PARAMETER},
    };
    for (const auto &n : names) {
        // The name is narrowed code unit by code unit for the trace, the reverse of Wide.
        SCOPED_TRACE(n.name ? std::string(n.name, n.name + wcslen(n.name)) : "(null)");
        KSP_PROV_HANDLE provider = 0;
        ASSERT_EQ(n.status, table->OpenProvider(&provider, n.name, 0));
        // Every accepted name gives a non-zero handle, which is freed at once. Every refused one
        // leaves the output at 0.
        if (n.status == OK) {
            ASSERT_NE(0u, provider);
            EXPECT_EQ(OK, table->FreeProvider(provider));
        } else {
            EXPECT_EQ(0u, provider) << "nothing handed out";
        }
    }
    EXPECT_EQ(INVALID_PARAMETER, table->OpenProvider(nullptr, ksp.c_str(), 0));

    KSP_PROV_HANDLE provider = OpenProvider();
    // "Name": the CryptoAPI provider's name, with its terminator, even when opened by our own name.
    DWORD len = 0;
    // A null buffer makes this a length query. The answer is the byte length of the CSP name with
    // its terminator; a 20-character name, for example, gives 42.
    ASSERT_EQ(OK, table->GetProviderProperty(provider, NCRYPT_NAME_PROPERTY, nullptr, 0, &len, 0));
    ASSERT_EQ((csp.size() + 1) * sizeof(wchar_t), len);
    std::vector<wchar_t> name(csp.size() + 1, L'#');
    DWORD got = 0;
    // One byte short: NTE_BUFFER_TOO_SMALL, with the needed length still written to got and the
    // '#' fill untouched.
    EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL,
              table->GetProviderProperty(provider, NCRYPT_NAME_PROPERTY, (PBYTE)name.data(), len - 1, &got, 0));
    EXPECT_EQ(len, got) << "the needed length";
    EXPECT_EQ(L'#', name[0]) << "nothing copied";
    ASSERT_EQ(OK, table->GetProviderProperty(provider, NCRYPT_NAME_PROPERTY, (PBYTE)name.data(), len, &got, 0));
    EXPECT_EQ(csp, std::wstring(name.data()));
    EXPECT_EQ(L'\0', name.back());

    DWORD implType = 0;
    EXPECT_EQ(OK, table->GetProviderProperty(provider, NCRYPT_IMPL_TYPE_PROPERTY, (PBYTE)&implType,
                                             sizeof implType, &got, 0));
    // The implementation type reports both the hardware and the software bits at once.
    EXPECT_EQ((DWORD)(NCRYPT_IMPL_HARDWARE_FLAG | NCRYPT_IMPL_SOFTWARE_FLAG), implType);
    EXPECT_EQ(sizeof implType, got);
    // The version property is not answered.
    EXPECT_EQ((KSP_STATUS)NTE_NOT_SUPPORTED,
              table->GetProviderProperty(provider, NCRYPT_VERSION_PROPERTY, (PBYTE)&implType, 4, &got, 0));
    // A null property name, or a null pointer for the result length, is a parameter error.
    EXPECT_EQ(INVALID_PARAMETER, table->GetProviderProperty(provider, nullptr, nullptr, 0, &got, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->GetProviderProperty(provider, NCRYPT_NAME_PROPERTY, nullptr, 0, nullptr, 0));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

TEST_F(KSPFunctionTableTest, KeyBySerialNumberItsPropertiesAndPublicKey)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE unknown = 0;
    // A serial of no installed certificate and the empty name both find no key. A null name or a
    // null output pointer is a parameter error, and unknown stays 0 through all four calls.
    EXPECT_EQ((KSP_STATUS)NTE_NO_KEY, table->OpenKey(provider, &unknown, L"0123456789ABCDEF", 0, 0));
    EXPECT_EQ((KSP_STATUS)NTE_NO_KEY, table->OpenKey(provider, &unknown, L"", 0, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->OpenKey(provider, &unknown, nullptr, 0, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->OpenKey(provider, nullptr, Wide(serial.c_str()).c_str(), 0, 0));
    EXPECT_EQ(0u, unknown);

    // Opened with the lower-cased serial: key names match in any letter case, unlike provider
    // names.
    KSP_KEY_HANDLE key = OpenKey(provider, Lower(serial));
    ASSERT_NE(0u, key) << "the serial number in any letter case";
    KSP_KEY_HANDLE second = OpenKey(provider, serial);
    EXPECT_NE(key, second) << "every open gives a key object of its own";

    // Algorithm group: "RSA" with its terminator; a short buffer is refused.
    wchar_t group[8] = {};
    DWORD len = 0;
    EXPECT_EQ(OK, table->GetKeyProperty(provider, key, NCRYPT_ALGORITHM_GROUP_PROPERTY, (PBYTE)group, sizeof group,
                                        &len, 0));
    EXPECT_EQ(std::wstring(L"RSA"), group);
    // Four wide characters, R, S, A and the terminator, make 8 bytes.
    EXPECT_EQ(4 * sizeof(wchar_t), len);
    len = 0;
    // A 2-byte buffer is too short, and the needed 8 is still reported in len.
    EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL,
              table->GetKeyProperty(provider, key, NCRYPT_ALGORITHM_GROUP_PROPERTY, (PBYTE)group, 2, &len, 0));
    EXPECT_EQ(4 * sizeof(wchar_t), len) << "the length needed";
    EXPECT_EQ(INVALID_PARAMETER, table->GetKeyProperty(provider, key, nullptr, (PBYTE)group, sizeof group, &len, 0));

    // The window of the authorization dialogs.
    HWND window = GetDesktopWindow();
    // The desktop window is used as the handle. Setting it succeeds; a null property name is a
    // parameter error.
    EXPECT_EQ(OK, table->SetKeyProperty(provider, key, NCRYPT_WINDOW_HANDLE_PROPERTY, (PBYTE)&window, sizeof window,
                                        0));
    EXPECT_EQ(INVALID_PARAMETER, table->SetKeyProperty(provider, key, nullptr, (PBYTE)&window, sizeof window, 0));

    // RSAPUBLICBLOB: header, exponent and modulus of the certificate, big-endian.
    DWORD size = 0;
    // The usual three steps: a length query, a buffer one byte short, then the exact size.
    ASSERT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
    Bytes blob(size);
    DWORD written = 0;
    EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL,
              table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size - 1, &written, 0));
    EXPECT_EQ(size, written) << "the length needed";
    ASSERT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &written, 0));
    ASSERT_EQ(size, written);
    const BIGNUM *n = nullptr, *e = nullptr;
    // The certificate's modulus and exponent as OpenSSL holds them, big-endian without leading
    // zero bytes.
    RSA_get0_key(rsa, &n, &e, nullptr);
    Bytes modulus((size_t)BN_num_bytes(n)), exponent((size_t)BN_num_bytes(e));
    BN_bn2bin(n, modulus.data());
    BN_bn2bin(e, exponent.data());
    BCRYPT_RSAKEY_BLOB header;
    ASSERT_GE(blob.size(), sizeof header);
    memcpy(&header, blob.data(), sizeof header);
    EXPECT_EQ((ULONG)BCRYPT_RSAPUBLIC_MAGIC, header.Magic);
    // The certificate carries a 2048-bit key, so cbModulus equals the 256 bytes of OpenSSL's
    // modulus.
    EXPECT_EQ(2048u, header.BitLength);
    EXPECT_EQ(modulus.size(), header.cbModulus);
    // The blob is the header, the exponent and the modulus with nothing after them, so the modulus
    // is its last cbModulus bytes.
    ASSERT_EQ(sizeof header + header.cbPublicExp + header.cbModulus, blob.size());
    // The exponent is written with an even number of bytes: its value is the certificate's.
    Bytes value(blob.begin() + sizeof header, blob.begin() + (long)(sizeof header + header.cbPublicExp));
    // Leading zeros are stripped, so an exponent padded to an even length, such as 00 01 00 01 for
    // 65537, compares equal to OpenSSL's 01 00 01.
    while (!value.empty() && value[0] == 0)
        value.erase(value.begin());
    EXPECT_EQ(exponent, value);
    EXPECT_EQ(modulus, Bytes(blob.end() - (long)modulus.size(), blob.end()));
    // The generic public blob of an RSA key is the same blob.
    Bytes generic(size);
    // The generic public blob type is asked for with the same size and must give byte for byte the
    // same blob.
    ASSERT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_PUBLIC_KEY_BLOB, nullptr, generic.data(), size, &written, 0));
    EXPECT_EQ(size, written);
    EXPECT_EQ(blob, generic);
    // A null blob type and the legacy CryptoAPI public blob type are both refused as bad
    // parameters.
    EXPECT_EQ(INVALID_PARAMETER,
              table->ExportKey(provider, key, 0, nullptr, nullptr, blob.data(), size, &written, 0));
    EXPECT_EQ(INVALID_PARAMETER,
              table->ExportKey(provider, key, 0, LEGACY_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &written, 0));

    // Both key objects are freed before their provider.
    EXPECT_EQ(OK, table->FreeKey(provider, second));
    EXPECT_EQ(OK, table->FreeKey(provider, key));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// The key properties the managed and TLS stacks read, each with the length query and a buffer
// one byte short; the name they give opens the same key again.
TEST_F(KSPFunctionTableTest, KeyPropertiesCallersRead)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_PROV_HANDLE other = OpenProvider(); // the key is opened with the first one
    KSP_KEY_HANDLE key = OpenKey(provider, Lower(serial));
    ASSERT_NE(0u, key);
    // A DWORD as its four bytes in memory order, which is little-endian on Windows.
    auto dword = [](DWORD v) { return Bytes((const unsigned char *)&v, (const unsigned char *)&v + 4); };
    // A string as UTF-16LE bytes with a two-byte terminator, which is right for the ASCII names
    // used. "RSA", for example, gives 8 bytes.
    auto text = [](const std::string &t) {
        Bytes b;
        for (char c : t)
            b.insert(b.end(), {(unsigned char)c, 0});
        b.insert(b.end(), {0, 0});
        return b;
    };
    Bytes lengths;
    // Four DWORDs, 16 bytes in all, describing one allowed length of 2048 bits with no increment.
    for (DWORD v : {2048u, 2048u, 0u, 2048u}) { // minimum, maximum, increment, default
        Bytes d = dword(v);
        lengths.insert(lengths.end(), d.begin(), d.end());
    }
    // The provider handle property holds the handle the key was opened with, not the handle the
    // property is read through.
    const Bytes handle((const unsigned char *)&provider, (const unsigned char *)&provider + sizeof provider);
    const struct {
        const wchar_t *name;
        Bytes value;
    } properties[] = {
        {NCRYPT_LENGTH_PROPERTY, dword(2048)},
        {NCRYPT_LENGTHS_PROPERTY, lengths},
        {NCRYPT_BLOCK_LENGTH_PROPERTY, dword(256)},
        {NCRYPT_KEY_TYPE_PROPERTY, dword(0)},
        {NCRYPT_ALGORITHM_GROUP_PROPERTY, text("RSA")},
        {NCRYPT_ALGORITHM_PROPERTY, text("RSA")},
        {NCRYPT_EXPORT_POLICY_PROPERTY, dword(0)},
        {NCRYPT_KEY_USAGE_PROPERTY, dword(NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG)},
        {NCRYPT_PROVIDER_HANDLE_PROPERTY, handle},
        {NCRYPT_NAME_PROPERTY, text(serial)},
        {NCRYPT_UNIQUE_NAME_PROPERTY, text(serial)},
    };
    for (const auto &p : properties) {
        SCOPED_TRACE(std::string(p.name, p.name + wcslen(p.name)));
        const DWORD size = (DWORD)p.value.size();
        DWORD len = 0;
        // Every read goes through other, a second provider handle, while the key was opened under
        // the first, and each is served.
        ASSERT_EQ(OK, table->GetKeyProperty(other, key, p.name, nullptr, 0, &len, 0));
        EXPECT_EQ(size, len);
        // Eight spare bytes of 0xEE show whether anything is written past size.
        Bytes out(size + 8, 0xEE);
        len = 0;
        // One byte short: the needed length comes back, and nothing is written, not even part of
        // the value.
        EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL,
                  table->GetKeyProperty(other, key, p.name, out.data(), size - 1, &len, 0));
        EXPECT_EQ(size, len) << "the length needed";
        EXPECT_EQ(Bytes(size + 8, 0xEE), out) << "nothing written";
        // The silent flag is accepted on a property read.
        ASSERT_EQ(OK, table->GetKeyProperty(other, key, p.name, out.data(), size, &len, NCRYPT_SILENT_FLAG));
        EXPECT_EQ(size, len);
        EXPECT_EQ(p.value, Bytes(out.begin(), out.begin() + size));
    }
    DWORD len = 0;
    // Names the key does not answer, among them a lower-cased known name and the empty name, give
    // NTE_NOT_SUPPORTED: the match is exact.
    for (const wchar_t *unknown : {L"length", L"Security Descr", L"Smart Card Reader", L""})
        EXPECT_EQ((KSP_STATUS)NTE_NOT_SUPPORTED, table->GetKeyProperty(provider, key, unknown, nullptr, 0, &len, 0));
    HWND window = nullptr;
    // The window property is accepted only under its exact letter case.
    EXPECT_EQ((KSP_STATUS)NTE_NOT_SUPPORTED,
              table->SetKeyProperty(provider, key, L"hwnd handle", (PBYTE)&window, sizeof window, 0));

    // The name is the container name: it opens the key again.
    wchar_t name[64] = {};
    // Room for 64 wide characters, enough for the serial text and its terminator.
    ASSERT_EQ(OK, table->GetKeyProperty(provider, key, NCRYPT_NAME_PROPERTY, (PBYTE)name, sizeof name, &len, 0));
    KSP_KEY_HANDLE again = 0;
    // The name read back opens the key again, this time through the other provider handle.
    EXPECT_EQ(OK, table->OpenKey(other, &again, name, 0, 0));
    EXPECT_NE(0u, again);
    EXPECT_EQ(OK, table->FreeProvider(other));
    EXPECT_EQ(OK, table->FreeProvider(provider));
    // Reading properties, even through a second provider, never started an authorization.
    EXPECT_EQ(0, Requests("devicecode"));
}

TEST_F(KSPFunctionTableTest, SigningPaddingsAndFlags)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    const Bytes hash = Sha256("documento assinado por CNG");

    // PKCS#1 with "SHA256": the authorization, one service request, a signature of the key's
    // length that OpenSSL verifies as a SHA-256 signature.
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
    Bytes signature = Sign(provider, key, hash, &sha256, BCRYPT_PAD_PKCS1);
    // 256 bytes, the length of the 2048-bit key.
    ASSERT_EQ(256u, signature.size());
    EXPECT_TRUE(VerifiesSha256(rsa, hash, signature));
    EXPECT_EQ(1, Requests("devicecode")) << "asked once";
    EXPECT_EQ(1, Requests("signature"));

    // dwFlags 0: the bare hash in a PKCS#1 type 1 block, no DigestInfo.
    Bytes bare = Sign(provider, key, hash, nullptr, 0);
    // Recover strips the type 1 padding and returns exactly the 32 hash bytes. VerifiesSha256 then
    // fails, because no DigestInfo surrounds them.
    EXPECT_EQ(hash, Recover(rsa, bare, RSA_PKCS1_PADDING));
    EXPECT_FALSE(VerifiesSha256(rsa, hash, bare));
    EXPECT_EQ(1, Requests("devicecode")) << "the token was at hand";

    // The silent flag beside the padding: the token is at hand, so it signs.
    const Bytes other = Sha256("assinado em silencio");
    // The silent bit is accepted beside the padding flag, and the token kept from the first
    // signature serves the call.
    EXPECT_TRUE(VerifiesSha256(rsa, other, Sign(provider, key, other, &sha256, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG)));

    // Refusals, a token at hand.
    BCRYPT_PKCS1_PADDING_INFO hyphen = {L"SHA-256"};
    BCRYPT_PSS_PADDING_INFO pss = {BCRYPT_SHA256_ALGORITHM, 32};
    const struct {
        const char *what;
        void *padding;
        DWORD flags;
        KSP_STATUS status;
    } refusals[] = {
        {"an algorithm name not in the table", &hyphen, BCRYPT_PAD_PKCS1, (KSP_STATUS)NTE_FAIL},
        {"PKCS#1 without its description", nullptr, BCRYPT_PAD_PKCS1, INVALID_PARAMETER},
        {"PSS without its description", nullptr, BCRYPT_PAD_PSS, INVALID_PARAMETER},
        {"PKCS#1 and PSS at once", &pss, BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS, INVALID_PARAMETER},
        {"no padding is no signature flag", nullptr, BCRYPT_PAD_NONE, (KSP_STATUS)NTE_BAD_FLAGS},
        {"OAEP is no signature flag", nullptr, BCRYPT_PAD_OAEP, (KSP_STATUS)NTE_BAD_FLAGS},
        {"an unknown bit beside PKCS#1", &sha256, BCRYPT_PAD_PKCS1 | 0x100, (KSP_STATUS)NTE_BAD_FLAGS},
    };
    // The count before the refusals. None of them may add to it.
    int requests = Requests("signature");
    for (const auto &r : refusals) {
        KSP_STATUS status = OK;
        // Each refusal goes through Sign with a status pointer, so it returns empty and the code
        // is compared here.
        EXPECT_TRUE(Sign(provider, key, hash, r.padding, r.flags, &status).empty()) << r.what;
        EXPECT_EQ(r.status, status) << r.what;
    }
    EXPECT_EQ(requests, Requests("signature")) << "no refused call reached the service";

    // Null hash, empty hash, no result length.
    DWORD len = 0;
    Bytes out(256);
    // A copy, because SignHash takes a non-const pointer.
    Bytes value = hash;
    // A null hash, a hash length of 0 and a null pointer for the result length are each a
    // parameter error.
    EXPECT_EQ(INVALID_PARAMETER, table->SignHash(provider, key, &sha256, nullptr, 32, out.data(), 256, &len,
                                                 BCRYPT_PAD_PKCS1));
    EXPECT_EQ(INVALID_PARAMETER, table->SignHash(provider, key, &sha256, value.data(), 0, out.data(), 256, &len,
                                                 BCRYPT_PAD_PKCS1));
    EXPECT_EQ(INVALID_PARAMETER, table->SignHash(provider, key, &sha256, value.data(), 32, out.data(), 256, nullptr,
                                                 BCRYPT_PAD_PKCS1));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// The length of a signature is the key's: asking for it, or offering a buffer too short for it,
// asks the user for nothing and the service for nothing.
TEST_F(KSPFunctionTableTest, LengthQueryAndShortBufferAskNothing)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    Bytes hash = Sha256("consulta de tamanho");
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};

    // Counts the windows created from here on, which is how the test tells whether the user was
    // shown anything.
    WindowsCreated windows;
    ASSERT_TRUE(windows.Hooked());
    DWORD len = 0;
    // A null output makes this a length query: 256 for the 2048-bit key, answered without a token.
    ASSERT_EQ(OK, table->SignHash(provider, key, &sha256, hash.data(), 32, nullptr, 0, &len, BCRYPT_PAD_PKCS1));
    EXPECT_EQ(256u, len);

    // One byte short: the needed length, nothing written.
    Bytes signature(len + 16, 0xEE);
    DWORD got = 0;
    EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL, table->SignHash(provider, key, &sha256, hash.data(), 32, signature.data(),
                                                       len - 1, &got, BCRYPT_PAD_PKCS1));
    EXPECT_EQ(len, got);
    EXPECT_EQ(Bytes(len + 16, 0xEE), signature);
    // The same for a raw encryption.
    got = 0;
    // Encrypt's length query and its short buffer of 255 behave the same way, also without asking
    // anyone.
    EXPECT_EQ(OK, table->Encrypt(provider, key, hash.data(), 32, nullptr, nullptr, 0, &got, NCRYPT_PAD_PKCS1_FLAG));
    EXPECT_EQ(256u, got);
    got = 0;
    EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL, table->Encrypt(provider, key, hash.data(), 32, nullptr, signature.data(),
                                                               255, &got, NCRYPT_PAD_PKCS1_FLAG));
    EXPECT_EQ(256u, got);
    EXPECT_EQ(Bytes(len + 16, 0xEE), signature);
    EXPECT_EQ(0, windows.Count()) << "no window";
    EXPECT_EQ(0, Requests("devicecode")) << "nobody asked";
    EXPECT_EQ(0, Requests("signature"));

    // Exactly the length: the signature, big-endian, and nothing past it.
    ASSERT_EQ(OK, table->SignHash(provider, key, &sha256, hash.data(), 32, signature.data(), len, &got,
                                  BCRYPT_PAD_PKCS1));
    EXPECT_EQ(len, got);
    // The 0xEE byte right after the signature shows that nothing was written past len.
    EXPECT_EQ(0xEE, signature[len]);
    signature.resize(len);
    EXPECT_TRUE(VerifiesSha256(rsa, hash, signature));
    EXPECT_EQ(1, Requests("signature"));
    EXPECT_EQ(1, Requests("devicecode"));
    // The same signature again: the kept result, no new request.
    Bytes second(len);
    // Same key, padding and hash: the earlier signature comes back without a new signature
    // request.
    ASSERT_EQ(OK, table->SignHash(provider, key, &sha256, hash.data(), 32, second.data(), len, &got,
                                  BCRYPT_PAD_PKCS1));
    EXPECT_EQ(signature, second);
    EXPECT_EQ(1, Requests("signature")) << "the kept result served the second call";
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// PSS signatures of every SHA hash with the caller's salt length, from none to the most the key
// has room for, each checked by OpenSSL with exactly that salt length; and each signature is a
// new one (the salt is random), the service applying the key to the block built here.
TEST_F(KSPFunctionTableTest, PssSignaturesWithTheCallersSaltLength)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    const struct {
        const wchar_t *algorithm;
        const EVP_MD *md;
        ULONG salt;
    } cases[] = {
        {BCRYPT_SHA256_ALGORITHM, EVP_sha256(), 32}, {BCRYPT_SHA256_ALGORITHM, EVP_sha256(), 0},
        {BCRYPT_SHA256_ALGORITHM, EVP_sha256(), 222}, // 256 - 32 - 2: the most there is room for
        {BCRYPT_SHA384_ALGORITHM, EVP_sha384(), 48},  {BCRYPT_SHA384_ALGORITHM, EVP_sha384(), 0},
        {BCRYPT_SHA512_ALGORITHM, EVP_sha512(), 64},  {BCRYPT_SHA512_ALGORITHM, EVP_sha512(), 20},
        {BCRYPT_SHA1_ALGORITHM, EVP_sha1(), 20},
    };
    int signatures = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.algorithm, c.algorithm + wcslen(c.algorithm)) + " salt " + std::to_string(c.salt));
        // The text includes the salt length, so each case signs a different hash.
        const Bytes hash = Digest(c.md, "pss " + std::to_string(c.salt));
        BCRYPT_PSS_PADDING_INFO pss = {c.algorithm, c.salt};
        Bytes signature = Sign(provider, key, hash, &pss, BCRYPT_PAD_PSS);
        ASSERT_EQ(256u, signature.size());
        signatures++;
        // OpenSSL checks the exact salt length: the signature verifies with c.salt, fails with
        // c.salt + 1, and fails as PKCS#1.
        EXPECT_TRUE(Verifies(rsa, c.md, RSA_PKCS1_PSS_PADDING, (int)c.salt, hash, signature));
        EXPECT_FALSE(Verifies(rsa, c.md, RSA_PKCS1_PSS_PADDING, (int)c.salt + 1, hash, signature))
            << "made with the salt length asked for";
        EXPECT_FALSE(Verifies(rsa, c.md, RSA_PKCS1_PADDING, 0, hash, signature));
        // With no salt PSS is deterministic, so only the salted cases sign twice to show a fresh
        // signature. signatures counts both kinds.
        if (c.salt > 0) {
            Bytes again = Sign(provider, key, hash, &pss, BCRYPT_PAD_PSS);
            signatures++;
            EXPECT_NE(signature, again) << "a salt of its own";
            EXPECT_TRUE(Verifies(rsa, c.md, RSA_PKCS1_PSS_PADDING, (int)c.salt, hash, again));
        }
    }
    // Each PSS signature is one service request, and a single authorization covers them all.
    EXPECT_EQ(signatures, Requests("signature"));
    EXPECT_EQ(1, Requests("devicecode"));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// The silent flag of the key (given when it is opened) and of each call: without a token at hand
// the call fails with NTE_SILENT_CONTEXT and neither the user nor the service hears of it; with
// one it is served. A call that is not silent shows the authorization (which the window count
// sees).
TEST_F(KSPFunctionTableTest, SilentKeysAndSilentCalls)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    // The silent flag given to OpenKey makes every call through this key object silent, whatever
    // that call's own flags are.
    KSP_KEY_HANDLE silentKey = OpenKey(provider, serial, NCRYPT_SILENT_FLAG);
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, silentKey);
    ASSERT_NE(0u, key);
    const Bytes hash = Sha256("silencio");
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
    BCRYPT_PSS_PADDING_INFO pss = {BCRYPT_SHA256_ALGORITHM, 32};
    Bytes out(256);
    DWORD len = 0;
    const struct {
        const char *what;
        // Each entry is a lambda, so the same list can run twice: before any token exists and
        // after one.
        std::function<KSP_STATUS()> call;
    } calls[] = {
        {"silent key, PKCS#1", [&] { return table->SignHash(provider, silentKey, &sha256, (PBYTE)hash.data(), 32, out.data(), 256, &len, BCRYPT_PAD_PKCS1); }},
        {"silent key, encryption", [&] { return table->Encrypt(provider, silentKey, (PBYTE)hash.data(), 32, nullptr, out.data(), 256, &len, 0); }},
        {"silent call, PKCS#1", [&] { return table->SignHash(provider, key, &sha256, (PBYTE)hash.data(), 32, out.data(), 256, &len, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG); }},
        {"silent call, PSS", [&] { return table->SignHash(provider, key, &pss, (PBYTE)hash.data(), 32, out.data(), 256, &len, BCRYPT_PAD_PSS | NCRYPT_SILENT_FLAG); }},
        {"silent call, encryption", [&] { return table->Encrypt(provider, key, (PBYTE)hash.data(), 32, nullptr, out.data(), 256, &len, NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG); }},
    };
    {
        WindowsCreated windows;
        ASSERT_TRUE(windows.Hooked());
        // No token has been obtained yet in this test, so every silent call must fail with no
        // window and no request.
        for (const auto &c : calls)
            EXPECT_EQ((KSP_STATUS)NTE_SILENT_CONTEXT, c.call()) << c.what;
        EXPECT_EQ(0, windows.Count()) << "no window";
        EXPECT_EQ(0, Requests("devicecode"));
        EXPECT_EQ(0, Requests("signature"));
    }
    {
        WindowsCreated windows;
        ASSERT_TRUE(windows.Hooked());
        // A call that is not silent obtains the token and shows the authorization on the way.
        Bytes signature = Sign(provider, key, hash, &sha256, BCRYPT_PAD_PKCS1);
        EXPECT_TRUE(VerifiesSha256(rsa, hash, signature));
        EXPECT_LT(0, windows.Count()) << "the authorization is shown";
        EXPECT_EQ(1, Requests("devicecode"));
    }
    // With the token at hand every silent call is served.
    for (const auto &c : calls)
        EXPECT_EQ(OK, c.call()) << c.what;
    EXPECT_EQ(1, Requests("devicecode"));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// Every function refuses the flag bits the CNG does not define for it, before anything else is
// done, and takes those it does.
TEST_F(KSPFunctionTableTest, UnknownFlagBitsAreRefused)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    const std::wstring name = Wide(NR_KSP_NAME), keyName = Wide(serial.c_str());
    Bytes hash = Sha256("flags"), out(512, 0x77);
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
    HWND window = nullptr;
    DWORD len = 0;
    KSP_PROV_HANDLE newProvider = 0;
    KSP_KEY_HANDLE newKey = 0;
    const struct {
        const char *what;
        std::function<KSP_STATUS(DWORD)> call;
        DWORD known; // a flag the function takes
        DWORD unknown;
    } functions[] = {
        {"OpenProvider", [&](DWORD f) { return table->OpenProvider(&newProvider, name.c_str(), f); }, NCRYPT_SILENT_FLAG, NCRYPT_MACHINE_KEY_FLAG},
        {"OpenKey", [&](DWORD f) { return table->OpenKey(provider, &newKey, keyName.c_str(), 0, f); }, NCRYPT_SILENT_FLAG, NCRYPT_OVERWRITE_KEY_FLAG},
        {"GetProviderProperty", [&](DWORD f) { return table->GetProviderProperty(provider, NCRYPT_NAME_PROPERTY, nullptr, 0, &len, f); }, NCRYPT_SILENT_FLAG, 0x1000},
        {"GetKeyProperty", [&](DWORD f) { return table->GetKeyProperty(provider, key, NCRYPT_LENGTH_PROPERTY, nullptr, 0, &len, f); }, NCRYPT_PERSIST_ONLY_FLAG, NCRYPT_PERSIST_FLAG},
        {"SetKeyProperty", [&](DWORD f) { return table->SetKeyProperty(provider, key, NCRYPT_WINDOW_HANDLE_PROPERTY, (PBYTE)&window, sizeof window, f); }, NCRYPT_PERSIST_FLAG, 0x100},
        {"ExportKey", [&](DWORD f) { return table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &len, f); }, NCRYPT_SILENT_FLAG, 0x1},
        {"Encrypt", [&](DWORD f) { return table->Encrypt(provider, key, hash.data(), 32, nullptr, nullptr, 0, &len, f); }, NCRYPT_PAD_PKCS1_FLAG, NCRYPT_PAD_PSS_FLAG},
        {"SignHash", [&](DWORD f) { return table->SignHash(provider, key, &sha256, hash.data(), 32, nullptr, 0, &len, f | BCRYPT_PAD_PKCS1); }, NCRYPT_SILENT_FLAG, 0x80000000u},
        {"VerifySignature", [&](DWORD f) { return table->VerifySignature(provider, key, &sha256, hash.data(), 32, out.data(), 256, f | BCRYPT_PAD_PKCS1); }, NCRYPT_SILENT_FLAG, 0x10},
    };
    // Each function must refuse its unknown bit alone and beside a known bit, write no length, and
    // answer something other than NTE_BAD_FLAGS to the known bit alone.
    for (const auto &fn : functions) {
        SCOPED_TRACE(fn.what);
        len = 0;
        EXPECT_EQ((KSP_STATUS)NTE_BAD_FLAGS, fn.call(fn.unknown));
        EXPECT_EQ((KSP_STATUS)NTE_BAD_FLAGS, fn.call(fn.known | fn.unknown));
        EXPECT_EQ(0u, len) << "no length written";
        // The known bit alone may still fail for another reason; VerifySignature of the 0x77
        // bytes, for example, is not a valid signature. Only the flag check is tested.
        EXPECT_NE((KSP_STATUS)NTE_BAD_FLAGS, fn.call(fn.known));
    }
    // out was only ever read, as VerifySignature's signature, so its fill stays untouched.
    EXPECT_EQ(Bytes(512, 0x77), out);
    // The SignHash and Encrypt entries pass a null output, which makes them length queries, so
    // nobody is asked.
    EXPECT_EQ(0, Requests("devicecode"));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// Whatever is refused is refused before the user is asked: a key without a token, calls with
// wrong arguments, and for each the service saw no request and no window appeared.
TEST_F(KSPFunctionTableTest, RefusedCallsReachNeitherTheUserNorTheService)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    // longHash has 246 bytes, which leaves 10 bytes of a 256-byte block, less than the 11 that
    // PKCS#1 type 1 padding needs at least.
    Bytes sha256Hash = Sha256("recusado"), longHash(246, 0x42), out(512);
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM}, sha384 = {BCRYPT_SHA384_ALGORITHM},
                              hyphen = {L"SHA-256"}, none = {nullptr};
    // A salt of 223 is one more than the 222 that fits with SHA-256 (256 - 32 - 2). 0xFFFFFFFF is
    // the largest ULONG.
    BCRYPT_PSS_PADDING_INFO pssLong = {BCRYPT_SHA256_ALGORITHM, 223}, pssHuge = {BCRYPT_SHA256_ALGORITHM, 0xFFFFFFFFu},
                            pssMd5 = {BCRYPT_MD5_ALGORITHM, 16}, pssNoHash = {nullptr, 20},
                            pssUnknown = {L"SHA3-256", 32}, pss512 = {BCRYPT_SHA512_ALGORITHM, 64};
    // An OAEP description, used to show that Encrypt refuses OAEP even when given one.
    TKSPPaddingOAEP oaep = {BCRYPT_SHA256_ALGORITHM, nullptr, 0};
    Bytes modulus(256, 0xFF), aboveModulus;
    {
        const BIGNUM *n = nullptr;
        RSA_get0_key(rsa, &n, nullptr, nullptr);
        BN_bn2bin(n, modulus.data());
        // A block equal to the modulus is not below it, so raw encryption of it gives
        // NTE_BAD_DATA.
        aboveModulus = modulus; // the modulus itself: not below it
    }
    DWORD len = 0;
    WindowsCreated windows;
    ASSERT_TRUE(windows.Hooked());
    // sign and encrypt share out and len. Each call runs while refusals is being built, in order,
    // before any check.
    auto sign = [&](void *padding, const Bytes &hash, DWORD flags) {
        return table->SignHash(provider, key, padding, (PBYTE)hash.data(), (DWORD)hash.size(), out.data(), 512, &len,
                               flags);
    };
    auto encrypt = [&](void *padding, const Bytes &input, DWORD flags) {
        return table->Encrypt(provider, key, (PBYTE)input.data(), (DWORD)input.size(), padding, out.data(), 512, &len,
                              flags);
    };
    const struct {
        const char *what;
        KSP_STATUS status;
        KSP_STATUS got;
    } refusals[] = {
        {"unknown flag", (KSP_STATUS)NTE_BAD_FLAGS, sign(&sha256, sha256Hash, BCRYPT_PAD_PKCS1 | 0x20000)},
        {"PKCS#1 without padding info", INVALID_PARAMETER, sign(nullptr, sha256Hash, BCRYPT_PAD_PKCS1)},
        {"PSS without padding info", INVALID_PARAMETER, sign(nullptr, sha256Hash, BCRYPT_PAD_PSS)},
        {"unknown algorithm name", (KSP_STATUS)NTE_FAIL, sign(&hyphen, sha256Hash, BCRYPT_PAD_PKCS1)},
        {"SHA-256 of 31 bytes", INVALID_PARAMETER, sign(&sha256, Bytes(31, 1), BCRYPT_PAD_PKCS1)},
        {"SHA-384 given 32 bytes", INVALID_PARAMETER, sign(&sha384, sha256Hash, BCRYPT_PAD_PKCS1)},
        {"bare hash without room for the padding", (KSP_STATUS)NTE_FAIL, sign(&none, longHash, BCRYPT_PAD_PKCS1)},
        {"PSS salt one byte too long", INVALID_PARAMETER, sign(&pssLong, sha256Hash, BCRYPT_PAD_PSS)},
        {"PSS salt of 2^32 - 1", INVALID_PARAMETER, sign(&pssHuge, sha256Hash, BCRYPT_PAD_PSS)},
        {"PSS with MD5", (KSP_STATUS)NTE_NOT_SUPPORTED, sign(&pssMd5, Bytes(16, 1), BCRYPT_PAD_PSS)},
        {"PSS without a hash", INVALID_PARAMETER, sign(&pssNoHash, sha256Hash, BCRYPT_PAD_PSS)},
        {"PSS with an unknown hash", (KSP_STATUS)NTE_FAIL, sign(&pssUnknown, sha256Hash, BCRYPT_PAD_PSS)},
        {"PSS SHA-512 given 32 bytes", INVALID_PARAMETER, sign(&pss512, sha256Hash, BCRYPT_PAD_PSS)},
        {"encryption, unknown flag", (KSP_STATUS)NTE_BAD_FLAGS, encrypt(nullptr, sha256Hash, NCRYPT_PAD_PSS_FLAG)},
        {"encryption, two paddings", INVALID_PARAMETER,
         encrypt(nullptr, sha256Hash, NCRYPT_PAD_PKCS1_FLAG | NCRYPT_NO_PADDING_FLAG)},
        {"encryption, OAEP", INVALID_PARAMETER, encrypt(&oaep, sha256Hash, NCRYPT_PAD_OAEP_FLAG)},
        {"encryption, PKCS#1 without room", (KSP_STATUS)NTE_FAIL, encrypt(nullptr, longHash, NCRYPT_PAD_PKCS1_FLAG)},
        {"encryption, raw and short", (KSP_STATUS)NTE_FAIL, encrypt(nullptr, sha256Hash, NCRYPT_NO_PADDING_FLAG)},
        {"encryption, raw, not below the modulus", (KSP_STATUS)NTE_BAD_DATA,
         encrypt(nullptr, aboveModulus, NCRYPT_NO_PADDING_FLAG)},
        {"wrong key handle", INVALID_HANDLE,
         table->SignHash(provider, key + 1, &sha256, sha256Hash.data(), 32, out.data(), 512, &len, BCRYPT_PAD_PKCS1)},
        {"wrong provider handle", INVALID_HANDLE,
         table->SignHash(0x7FFE1234, key, &sha256, sha256Hash.data(), 32, out.data(), 512, &len, BCRYPT_PAD_PKCS1)},
    };
    // The refusals cover flags, missing descriptions, hash lengths that do not match the named
    // hash, oversized salts, unknown hashes, data too long or too short, and wrong handles.
    for (const auto &r : refusals)
        EXPECT_EQ(r.status, r.got) << r.what;
    // All of them were refused before any window opened or any request was sent.
    EXPECT_EQ(0, windows.Count()) << "no window";
    EXPECT_EQ(0, Requests("devicecode")) << "no refused call reached the service";
    EXPECT_EQ(0, Requests("signature"));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// A token the service no longer takes (revoked, or ended before its time): the signature asks
// the user once more and is made with the new token, whose copy replaces the old one.
TEST_F(KSPFunctionTableTest, TokenRefusedByTheServiceAsksOnceMore)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
    // Reads the registry copy of the token for this serial; empty when none is stored.
    auto registryCopy = [&]() {
        std::string token;
        unsigned int timer = 0;
        return TNRTokenCache::Load(serial.c_str(), &token, &timer) ? token : std::string();
    };
    ASSERT_FALSE(Sign(provider, key, Sha256("antes"), &sha256, BCRYPT_PAD_PKCS1).empty());
    const std::string first = registryCopy();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(1, Requests("devicecode"));

    // The service expires its access tokens, so the token the library holds is refused at the next
    // signature.
    service.Admin("tokens/expire", R"({"kind":"access"})");
    Bytes hash = Sha256("depois da revogacao");
    // The call gets a new authorization by itself and succeeds; Sign requires OK.
    Bytes signature = Sign(provider, key, hash, &sha256, BCRYPT_PAD_PKCS1);
    EXPECT_TRUE(VerifiesSha256(rsa, hash, signature));
    EXPECT_EQ(2, Requests("devicecode")) << "asked once more within the call";
    const std::string second = registryCopy();
    EXPECT_FALSE(second.empty());
    // The new token replaced the old copy in the registry.
    EXPECT_NE(first, second) << "the registry copy holds the new token";

    EXPECT_EQ(OK, table->FreeKey(provider, key));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

TEST_F(KSPFunctionTableTest, RawEncryptionWithThePrivateKey)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    Bytes message(40);
    // Forty bytes 1, 4, 7 and so on up to 118, none of them zero.
    for (size_t i = 0; i < message.size(); i++)
        message[i] = (unsigned char)(3 * i + 1);
    Bytes block(256, 0x11);
    // A leading zero byte keeps the block below any 2048-bit modulus, whose top byte is never
    // zero.
    block[0] = 0x00; // below the modulus

    // OAEP is a parameter error with its description and without it.
    TKSPPaddingOAEP oaep = {BCRYPT_SHA256_ALGORITHM, nullptr, 0};
    const struct {
        const char *what;
        Bytes input;
        void *padding;
        DWORD flags;
        KSP_STATUS status;
        int opensslPadding;
    } cases[] = {
        {"flags 0: PKCS#1 type 1", message, nullptr, 0, OK, RSA_PKCS1_PADDING},
        {"PKCS#1", message, nullptr, NCRYPT_PAD_PKCS1_FLAG, OK, RSA_PKCS1_PADDING},
        {"no padding, a whole block", block, nullptr, NCRYPT_NO_PADDING_FLAG, OK, RSA_NO_PADDING},
        {"no padding, short", message, nullptr, NCRYPT_NO_PADDING_FLAG, (KSP_STATUS)NTE_FAIL, 0},
        {"OAEP", message, &oaep, NCRYPT_PAD_OAEP_FLAG, INVALID_PARAMETER, 0},
        {"OAEP without its description", message, nullptr, NCRYPT_PAD_OAEP_FLAG, INVALID_PARAMETER, 0},
        {"PSS is no encryption padding", message, nullptr, NCRYPT_PAD_PSS_FLAG, (KSP_STATUS)NTE_BAD_FLAGS, 0},
        {"silent PKCS#1, the token at hand", message, nullptr, NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG, OK,
         RSA_PKCS1_PADDING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes input = c.input, output(300, 0xEE);
        DWORD len = 0;
        // The 300-byte output is larger than needed, and len must come back as 256.
        ASSERT_EQ(c.status, table->Encrypt(provider, key, input.data(), (DWORD)input.size(), c.padding, output.data(),
                                           (DWORD)output.size(), &len, c.flags));
        if (c.status != OK)
            continue;
        ASSERT_EQ(256u, len);
        output.resize(len);
        // The public key undoes the private-key operation: the PKCS#1 cases give back the 40
        // bytes, the raw case the whole block.
        EXPECT_EQ(c.input, Recover(rsa, output, c.opensslPadding));
    }
    // Length query, short output.
    DWORD len = 0;
    Bytes input = message, output(256);
    // With flags 0, a length query gives 256, and then a 255-byte buffer is too small.
    EXPECT_EQ(OK, table->Encrypt(provider, key, input.data(), 40, nullptr, nullptr, 0, &len, 0));
    EXPECT_EQ(256u, len);
    EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL, table->Encrypt(provider, key, input.data(), 40, nullptr, output.data(), 255,
                                                      &len, 0));
    // A null input, an input length of 0 and a null pointer for the result length are each a
    // parameter error.
    EXPECT_EQ(INVALID_PARAMETER, table->Encrypt(provider, key, nullptr, 40, nullptr, output.data(), 256, &len, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->Encrypt(provider, key, input.data(), 0, nullptr, output.data(), 256, &len, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->Encrypt(provider, key, input.data(), 40, nullptr, output.data(), 256,
                                                nullptr, 0));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// Signatures checked with the certificate's public key, here: PKCS#1 v1.5 and PSS, with no
// authorization and no request.
TEST_F(KSPFunctionTableTest, VerifySignatureWithTheCertificatesKey)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    const Bytes hash = Sha256("verificado"), hash384 = Digest(EVP_sha384(), "verificado");
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM}, sha384 = {BCRYPT_SHA384_ALGORITHM},
                              bare = {nullptr};
    BCRYPT_PSS_PADDING_INFO pss = {BCRYPT_SHA256_ALGORITHM, 32}, pss0 = {BCRYPT_SHA256_ALGORITHM, 0},
                            pssLong = {BCRYPT_SHA256_ALGORITHM, 223};
    // Three signatures made by the library: PKCS#1 with DigestInfo, PKCS#1 over the bare hash (a
    // null algorithm name), and PSS with a 32-byte salt.
    const Bytes pkcs1 = Sign(provider, key, hash, &sha256, BCRYPT_PAD_PKCS1);
    const Bytes pkcs1Bare = Sign(provider, key, hash, &bare, BCRYPT_PAD_PKCS1);
    const Bytes pssSignature = Sign(provider, key, hash, &pss, BCRYPT_PAD_PSS);
    ASSERT_EQ(256u, pssSignature.size());
    // The count after signing. Verifications must not add to it.
    const int requests = Requests("signature");
    Bytes flipped = pssSignature;
    // One bit of byte 100 flipped, which breaks the PSS signature.
    flipped[100] ^= 0x01;
    // 255 bytes, one short of the key length.
    Bytes shorter(pkcs1.begin() + 1, pkcs1.end());
    // The modulus itself used as a signature, which is not below the modulus.
    Bytes modulus(256);
    {
        const BIGNUM *n = nullptr;
        RSA_get0_key(rsa, &n, nullptr, nullptr);
        BN_bn2bin(n, modulus.data());
    }
    const struct {
        const char *what;
        void *padding;
        const Bytes *hash;
        const Bytes *signature;
        DWORD flags;
        KSP_STATUS status;
    } cases[] = {
        {"PKCS#1", &sha256, &hash, &pkcs1, BCRYPT_PAD_PKCS1, OK},
        {"PKCS#1, silent", &sha256, &hash, &pkcs1, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG, OK},
        {"PKCS#1, bare hash", &bare, &hash, &pkcs1Bare, BCRYPT_PAD_PKCS1, OK},
        {"PKCS#1, flags 0: the bare hash", nullptr, &hash, &pkcs1Bare, 0, OK},
        {"PKCS#1, another hash value", &sha384, &hash384, &pkcs1, BCRYPT_PAD_PKCS1, (KSP_STATUS)NTE_BAD_SIGNATURE},
        {"PKCS#1 signature as bare", &bare, &hash, &pkcs1, BCRYPT_PAD_PKCS1, (KSP_STATUS)NTE_BAD_SIGNATURE},
        {"PKCS#1 signature as PSS", &pss, &hash, &pkcs1, BCRYPT_PAD_PSS, (KSP_STATUS)NTE_BAD_SIGNATURE},
        {"PSS", &pss, &hash, &pssSignature, BCRYPT_PAD_PSS, OK},
        {"PSS, another salt length", &pss0, &hash, &pssSignature, BCRYPT_PAD_PSS, (KSP_STATUS)NTE_BAD_SIGNATURE},
        {"PSS, one bit changed", &pss, &hash, &flipped, BCRYPT_PAD_PSS, (KSP_STATUS)NTE_BAD_SIGNATURE},
        {"PSS signature as PKCS#1", &sha256, &hash, &pssSignature, BCRYPT_PAD_PKCS1, (KSP_STATUS)NTE_BAD_SIGNATURE},
        {"one byte short", &sha256, &hash, &shorter, BCRYPT_PAD_PKCS1, (KSP_STATUS)NTE_BAD_SIGNATURE},
        {"not below the modulus", &sha256, &hash, &modulus, BCRYPT_PAD_PKCS1, (KSP_STATUS)NTE_BAD_SIGNATURE},
        {"PSS salt too long", &pssLong, &hash, &pssSignature, BCRYPT_PAD_PSS, INVALID_PARAMETER},
        {"PKCS#1 without padding info", nullptr, &hash, &pkcs1, BCRYPT_PAD_PKCS1, INVALID_PARAMETER},
        {"SHA-384 given 32 bytes", &sha384, &hash, &pkcs1, BCRYPT_PAD_PKCS1, INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Copies, because VerifySignature takes non-const pointers.
        Bytes h = *c.hash, signature = *c.signature;
        EXPECT_EQ(c.status, table->VerifySignature(provider, key, c.padding, h.data(), (DWORD)h.size(),
                                                   signature.data(), (DWORD)signature.size(), c.flags));
    }
    Bytes h = hash, signature = pkcs1;
    EXPECT_EQ(INVALID_PARAMETER, table->VerifySignature(provider, key, &sha256, h.data(), 32, nullptr, 256,
                                                        BCRYPT_PAD_PKCS1));
    EXPECT_EQ(INVALID_PARAMETER, table->VerifySignature(provider, key, &sha256, nullptr, 32, signature.data(), 256,
                                                        BCRYPT_PAD_PKCS1));
    EXPECT_EQ(requests, Requests("signature")) << "verified here";
    EXPECT_EQ(1, Requests("devicecode"));

    // A key that never signed checks signatures without the user.
    KSP_PROV_HANDLE other = OpenProvider();
    DropToken(provider, key);
    KSP_KEY_HANDLE fresh = OpenKey(other, serial, NCRYPT_SILENT_FLAG);
    EXPECT_EQ(OK, table->VerifySignature(other, fresh, &pss, h.data(), 32, (PBYTE)pssSignature.data(), 256,
                                         BCRYPT_PAD_PSS));
    // Still one authorization: verifying asked for none.
    EXPECT_EQ(1, Requests("devicecode"));
    EXPECT_EQ(OK, table->FreeProvider(other));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// A caller that uses the table the way the managed RSA class does: the key by its container
// name, its length and algorithm group, the public key by the generic blob with a length query
// first, and every signature with a length query, a retry after a short buffer and the real
// buffer; PKCS#1 and PSS (salt of the hash's length) with each SHA-2 hash; then the same key
// opened silent, with the token at hand and without. Every signature is checked by OpenSSL
// against the certificate.
TEST_F(KSPFunctionTableTest, ManagedRsaCallerSignsThroughTheTable)
{
    KSP_PROV_HANDLE provider = 0;
    ASSERT_EQ(OK, table->OpenProvider(&provider, Wide(NR_KSP_NAME).c_str(), 0));
    KSP_KEY_HANDLE key = 0;
    ASSERT_EQ(OK, table->OpenKey(provider, &key, Wide(serial.c_str()).c_str(), AT_KEYEXCHANGE, 0));

    DWORD bits = 0, len = 0;
    ASSERT_EQ(OK, table->GetKeyProperty(provider, key, NCRYPT_LENGTH_PROPERTY, (PBYTE)&bits, sizeof bits, &len, 0));
    EXPECT_EQ(sizeof bits, len);
    // The length property is in bits: 8 times the 256-byte modulus, which is 2048.
    EXPECT_EQ(8u * (unsigned)RSA_size(rsa), bits);
    ASSERT_EQ(OK, table->GetKeyProperty(provider, key, NCRYPT_ALGORITHM_GROUP_PROPERTY, nullptr, 0, &len, 0));
    // The length query answers in bytes. Divided by sizeof(wchar_t) it gives 4 characters: RSA and
    // its terminator.
    std::vector<wchar_t> group(len / sizeof(wchar_t));
    ASSERT_EQ(OK, table->GetKeyProperty(provider, key, NCRYPT_ALGORITHM_GROUP_PROPERTY, (PBYTE)group.data(), len,
                                        &len, 0));
    EXPECT_EQ(std::wstring(L"RSA"), group.data());

    // The public key: what the certificate holds.
    ASSERT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_PUBLIC_KEY_BLOB, nullptr, nullptr, 0, &len, 0));
    Bytes blob(len);
    ASSERT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_PUBLIC_KEY_BLOB, nullptr, blob.data(), len, &len, 0));
    BCRYPT_RSAKEY_BLOB header;
    ASSERT_GE(blob.size(), sizeof header);
    memcpy(&header, blob.data(), sizeof header);
    EXPECT_EQ((ULONG)BCRYPT_RSAPUBLIC_MAGIC, header.Magic);
    EXPECT_EQ(bits, header.BitLength);
    ASSERT_EQ(sizeof header + header.cbPublicExp + header.cbModulus, blob.size());
    // Modulus and exponent are rebuilt from the blob as big-endian numbers and compared by value,
    // so zero padding in the exponent makes no difference.
    BIGNUM *n = BN_bin2bn(blob.data() + sizeof header + header.cbPublicExp, (int)header.cbModulus, nullptr);
    BIGNUM *e = BN_bin2bn(blob.data() + sizeof header, (int)header.cbPublicExp, nullptr);
    const BIGNUM *certN = nullptr, *certE = nullptr;
    RSA_get0_key(rsa, &certN, &certE, nullptr);
    EXPECT_EQ(0, BN_cmp(n, certN));
    EXPECT_EQ(0, BN_cmp(e, certE));
    BN_free(n);
    BN_free(e);

    // Length query, short buffer, then the buffer: the signature.
    auto signHash = [&](KSP_KEY_HANDLE k, void *padding, const Bytes &hash, DWORD flags, KSP_STATUS *status) {
        Bytes value = hash;
        DWORD size = 0;
        *status = table->SignHash(provider, k, padding, value.data(), (DWORD)value.size(), nullptr, 0, &size, flags);
        if (*status != OK)
            return Bytes();
        // bits / 8 is 256 for this key.
        EXPECT_EQ(bits / 8, size);
        Bytes signature(size - 1);
        DWORD needed = 0;
        EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL, table->SignHash(provider, k, padding, value.data(), (DWORD)value.size(),
                                                                    signature.data(), size - 1, &needed, flags));
        EXPECT_EQ(size, needed);
        // Resized to the needed length that the short call reported.
        signature.resize(needed);
        *status = table->SignHash(provider, k, padding, value.data(), (DWORD)value.size(), signature.data(), needed,
                                  &size, flags);
        signature.resize(*status == OK ? size : 0);
        return signature;
    };
    const struct {
        const wchar_t *algorithm;
        const EVP_MD *md;
    } hashes[] = {
        {BCRYPT_SHA256_ALGORITHM, EVP_sha256()},
        {BCRYPT_SHA384_ALGORITHM, EVP_sha384()},
        {BCRYPT_SHA512_ALGORITHM, EVP_sha512()},
    };
    int signatures = 0;
    for (const auto &h : hashes) {
        SCOPED_TRACE(std::string(h.algorithm, h.algorithm + wcslen(h.algorithm)));
        const Bytes hash = Digest(h.md, "mensagem assinada");
        BCRYPT_PKCS1_PADDING_INFO pkcs1 = {h.algorithm};
        // A salt as long as the hash: 32, 48 and 64 bytes for the three hashes.
        BCRYPT_PSS_PADDING_INFO pss = {h.algorithm, (ULONG)hash.size()};
        KSP_STATUS status = OK;
        Bytes signature = signHash(key, &pkcs1, hash, BCRYPT_PAD_PKCS1, &status);
        ASSERT_EQ(OK, status);
        EXPECT_TRUE(Verifies(rsa, h.md, RSA_PKCS1_PADDING, 0, hash, signature));
        signature = signHash(key, &pss, hash, BCRYPT_PAD_PSS, &status);
        ASSERT_EQ(OK, status);
        EXPECT_TRUE(Verifies(rsa, h.md, RSA_PKCS1_PSS_PADDING, (int)hash.size(), hash, signature));
        signatures += 2;
    }
    EXPECT_EQ(1, Requests("devicecode")) << "one authorization";
    EXPECT_EQ(signatures, Requests("signature")) << "one request per signature";

    // Silent, the token at hand: it signs.
    KSP_KEY_HANDLE silent = 0;
    // A second key object for the same serial, opened silent. The token obtained above is still at
    // hand.
    ASSERT_EQ(OK, table->OpenKey(provider, &silent, Wide(serial.c_str()).c_str(), AT_KEYEXCHANGE, NCRYPT_SILENT_FLAG));
    const Bytes hash = Digest(EVP_sha256(), "em silencio");
    BCRYPT_PKCS1_PADDING_INFO pkcs1 = {BCRYPT_SHA256_ALGORITHM};
    KSP_STATUS status = OK;
    Bytes signature = signHash(silent, &pkcs1, hash, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG, &status);
    ASSERT_EQ(OK, status);
    EXPECT_TRUE(Verifies(rsa, EVP_sha256(), RSA_PKCS1_PADDING, 0, hash, signature));

    // Silent without a token: NTE_SILENT_CONTEXT, no window, no request.
    EXPECT_EQ(OK, table->FreeProvider(provider));
    // The provider is freed before the reload, because ReloadWithoutToken unloads the library and
    // every handle obtained before is dead after it.
    ReloadWithoutToken();
    provider = OpenProvider();
    ASSERT_EQ(OK, table->OpenKey(provider, &silent, Wide(serial.c_str()).c_str(), AT_KEYEXCHANGE, NCRYPT_SILENT_FLAG));
    const int before = Requests("signature");
    WindowsCreated windows;
    ASSERT_TRUE(windows.Hooked());
    const Bytes other = Digest(EVP_sha256(), "sem token");
    // A silent call with no token anywhere.
    EXPECT_TRUE(signHash(silent, &pkcs1, other, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG, &status).empty());
    EXPECT_EQ((KSP_STATUS)NTE_SILENT_CONTEXT, status);
    EXPECT_EQ(0, windows.Count());
    // The count stays at the one authorization from before the reload.
    EXPECT_EQ(1, Requests("devicecode"));
    EXPECT_EQ(before, Requests("signature"));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// Every implemented function with a handle that is not one of ours: random values, a freed key,
// the handles of another provider session in this process, and each kind of handle in the
// other's place. The codes of the handle checks, no crash, nothing changed.
TEST_F(KSPFunctionTableTest, ForeignHandlesAreRefusedByEveryImplementedFunction)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    KSP_KEY_HANDLE freed = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    // A key opened and freed at once, used as a stale handle.
    ASSERT_EQ(OK, table->FreeKey(provider, freed));

    // Another provider core: the one linked into this test program, with a key of its own.
    TNRProvider otherProvider;
    TNRProviderKey *otherKey = otherProvider.ListProvKey.AddNewKey();
    ASSERT_NE(nullptr, otherKey);
    // Its address is valid stack memory that was never a handle.
    int local = 0;

    const struct {
        const char *what;
        KSP_PROV_HANDLE provider;
        KSP_KEY_HANDLE key;
        KSP_STATUS status;
    } handles[] = {
        {"null provider", 0, key, INVALID_PARAMETER},
        {"random provider", 0x7FFE1234, key, INVALID_HANDLE},
        {"all-ones provider", ~(KSP_PROV_HANDLE)0, key, INVALID_HANDLE},
        {"stack address as provider", (KSP_PROV_HANDLE)&local, key, INVALID_HANDLE},
        {"another provider", (KSP_PROV_HANDLE)&otherProvider, key, INVALID_HANDLE},
        {"our key as provider", key, key, INVALID_HANDLE},
        {"null key", provider, 0, INVALID_PARAMETER},
        {"random key", provider, 0x13579BDF, INVALID_HANDLE},
        {"odd key", provider, key + 1, INVALID_HANDLE},
        {"freed key", provider, freed, INVALID_HANDLE},
        {"another provider's key", provider, (KSP_KEY_HANDLE)otherKey, INVALID_HANDLE},
        {"our provider as key", provider, provider, INVALID_HANDLE},
    };
    Bytes hash = Sha256("lixo"), out(512, 0x77);
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
    HWND window = nullptr;
    for (const auto &h : handles) {
        SCOPED_TRACE(h.what);
        const bool keyCase = h.provider == provider; // only the key is wrong
        DWORD len = 0;
        KSP_KEY_HANDLE opened = 0;
        // Provider-only functions are tried only in rows where the provider is wrong. FreeProvider
        // must refuse too, so the real session is not closed.
        if (!keyCase) {
            EXPECT_EQ(h.status, table->OpenKey(h.provider, &opened, Wide(serial.c_str()).c_str(), 0, 0));
            EXPECT_EQ(0u, opened);
            EXPECT_EQ(h.status, table->GetProviderProperty(h.provider, NCRYPT_NAME_PROPERTY, out.data(), 512, &len, 0));
            EXPECT_EQ(h.status, table->FreeProvider(h.provider));
        }
        EXPECT_EQ(h.status, table->GetKeyProperty(h.provider, h.key, NCRYPT_ALGORITHM_GROUP_PROPERTY, out.data(), 512,
                                                  &len, 0));
        EXPECT_EQ(h.status, table->SetKeyProperty(h.provider, h.key, NCRYPT_WINDOW_HANDLE_PROPERTY, (PBYTE)&window,
                                                  sizeof window, 0));
        EXPECT_EQ(h.status, table->ExportKey(h.provider, h.key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, out.data(), 512,
                                             &len, 0));
        EXPECT_EQ(h.status, table->SignHash(h.provider, h.key, &sha256, hash.data(), 32, out.data(), 512, &len,
                                            BCRYPT_PAD_PKCS1));
        EXPECT_EQ(h.status, table->Encrypt(h.provider, h.key, hash.data(), 32, nullptr, out.data(), 512, &len, 0));
        // FreeKey must be refused for every bad pair as well, so key survives every row.
        EXPECT_EQ(h.status, table->FreeKey(h.provider, h.key));
        // No function wrote a length for any bad handle.
        EXPECT_EQ(0u, len) << "no length written";
    }
    EXPECT_EQ(Bytes(512, 0x77), out) << "nothing written";
    EXPECT_EQ(0, Requests("devicecode")) << "no refused call reached the service";

    // Our session and key survived all of it.
    DWORD size = 0;
    // The session and the key still answer a length query.
    EXPECT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
    // The last session's close destroys its keys: their handles are foreign from then on.
    EXPECT_EQ(OK, table->FreeProvider(provider));
    // Freeing the only session destroyed the key, so both calls find a foreign handle.
    EXPECT_EQ(INVALID_HANDLE, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
    EXPECT_EQ(INVALID_HANDLE, table->FreeKey(provider, key));
}

// A handle stays refused once its object is gone, also after the heap has given the object's
// memory to a new object (it usually does so at once) and after the session was opened again:
// the new object or session gets a handle of its own, and the old handle neither reaches nor
// releases it.
TEST_F(KSPFunctionTableTest, ReleasedHandlesStayRefusedWhenANewObjectTakesTheirPlace)
{
    KSP_PROV_HANDLE provider = OpenProvider(); // keeps a session open: freeing another one is not the last close
    ASSERT_NE(0u, provider);
    DWORD len = 0;
    // Each kind makes, releases and uses one handle, so the same rounds test both key objects and
    // provider sessions.
    struct Kind {
        const char *what;
        std::function<KSP_STATUS(ULONG_PTR *)> make;
        std::function<KSP_STATUS(ULONG_PTR)> release;
        std::function<KSP_STATUS(ULONG_PTR)> use;
    };
    const Kind kinds[] = {
        {"key", [&](ULONG_PTR *h) { return table->OpenKey(provider, h, Wide(serial.c_str()).c_str(), 0, 0); },
         [&](ULONG_PTR h) { return table->FreeKey(provider, h); },
         [&](ULONG_PTR h) {
             return table->ExportKey(provider, h, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &len, 0);
         }},
        {"provider", [&](ULONG_PTR *h) { return table->OpenProvider(h, Wide(NR_KSP_NAME).c_str(), 0); },
         [&](ULONG_PTR h) { return table->FreeProvider(h); },
         [&](ULONG_PTR h) { return table->GetProviderProperty(h, NCRYPT_NAME_PROPERTY, nullptr, 0, &len, 0); }},
    };
    std::vector<ULONG_PTR> seen;
    for (const Kind &kind : kinds) {
        // Three rounds of open, free and open again per kind, giving the heap the chance to put
        // the new object where the freed one was.
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE(std::string(kind.what) + " round " + std::to_string(round));
            ULONG_PTR old = 0, fresh = 0;
            ASSERT_EQ(OK, kind.make(&old));
            ASSERT_EQ(OK, kind.release(old));
            ASSERT_EQ(OK, kind.make(&fresh));
            // Every handle, old or fresh, across all rounds of both kinds, must be new; seen
            // collects them.
            for (ULONG_PTR handle : {old, fresh}) {
                EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), handle))
                    << "handle " << std::hex << handle << " handed out twice";
                seen.push_back(handle);
            }

            // The old handle must neither reach the new object nor release it, while the fresh
            // handle works and is released.
            EXPECT_EQ(INVALID_HANDLE, kind.use(old));
            EXPECT_EQ(INVALID_HANDLE, kind.release(old)) << "the old handle released the new one";
            EXPECT_EQ(OK, kind.use(fresh));
            EXPECT_EQ(OK, kind.release(fresh));
        }
    }
    // The first session is still the only one open: its key lives until it closes.
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    EXPECT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &len, 0));
    EXPECT_EQ(OK, table->FreeProvider(provider));
    // Freeing the only session destroys its key, so the key's handle is refused afterwards.
    EXPECT_EQ(INVALID_HANDLE, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &len, 0));
}

TEST_F(KSPFunctionTableTest, EightThreadsSignAtOnce)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE shared = OpenKey(provider, serial);
    ASSERT_NE(0u, shared);
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
    // 8 threads of 3 rounds each make 24 signatures.
    const int THREADS = 8, ROUNDS = 3;
    std::vector<std::vector<Bytes>> signatures(THREADS, std::vector<Bytes>(ROUNDS));
    std::vector<KSP_STATUS> failures(THREADS, OK);
    std::vector<std::thread> threads;
    // Each thread writes only its own slots in signatures and failures, so no lock is needed. join
    // makes those writes visible to the checks that follow.
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            // Half of the threads share one key object, the others open their own.
            KSP_KEY_HANDLE key = shared;
            // Odd threads open a key of their own. If that open fails, key becomes 0, so the
            // signatures fail and the failure is recorded.
            if (t % 2 && table->OpenKey(provider, &key, Wide(serial.c_str()).c_str(), 0, 0) != OK)
                key = 0;
            for (int r = 0; r < ROUNDS; r++) {
                Bytes hash = Sha256("thread " + std::to_string(t) + " round " + std::to_string(r));
                Bytes signature(256);
                DWORD len = 0;
                KSP_STATUS status = table->SignHash(provider, key, &sha256, hash.data(), 32, signature.data(), 256,
                                                    &len, BCRYPT_PAD_PKCS1);
                // Only a thread's last failing status is kept.
                if (status != OK)
                    failures[t] = status;
                signature.resize(status == OK ? len : 0);
                signatures[t][r] = signature;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; t++) {
        EXPECT_EQ(OK, failures[t]) << "thread " << t;
        for (int r = 0; r < ROUNDS; r++)
            EXPECT_TRUE(VerifiesSha256(rsa, Sha256("thread " + std::to_string(t) + " round " + std::to_string(r)),
                                       signatures[t][r]))
                << "thread " << t << " round " << r;
    }
    // All 24 signatures needed a single authorization.
    EXPECT_EQ(1, Requests("devicecode")) << "one authorization served every thread";
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// Loading and unloading creates and destroys the library's objects only: no service request,
// no handle left behind.
TEST_F(KSPFunctionTableTest, ThousandLoadsMakeNoRequestAndLeakNoHandle)
{
    // The fixture's library is freed here and its pointer cleared, so TearDown does not free it
    // again.
    FreeLibrary(library);
    library = nullptr;
    const std::string path = WinePath(ORBEL_KSP_DLL);
    // One round first, so that what the system keeps after a first load is not counted.
    HMODULE first = LoadLibraryA(path.c_str());
    ASSERT_NE(nullptr, first);
    FreeLibrary(first);
    // The whole request record before the loop. Equal text afterwards shows the loads made no
    // request.
    const std::string before = service.Admin("requests");
    LoadCycleCounters counters;
    ASSERT_TRUE(LoadAndUnloadRepeatedly(path, 1000, &counters));
    ExpectFlatCounters(counters);
    EXPECT_EQ(before, service.Admin("requests"));
    // No reference is left, so the module is no longer loaded in the process.
    EXPECT_EQ(nullptr, GetModuleHandleA("NRKeyKSP.dll")) << "unloaded";
}

// A library that served a session (certificate store read, OpenSSL started) and is unloaded,
// again and again: every load works like the first, nothing stays behind, and the process
// still ends cleanly afterwards (nothing of the library is called once it is gone).
TEST_F(KSPFunctionTableTest, LibraryUsedAndUnloadedAgainAndAgain)
{
    FreeLibrary(library);
    library = nullptr;
    const std::string path = WinePath(ORBEL_KSP_DLL);
    size_t handlesBefore = 0;
    for (int i = 0; i < 30; i++) {
        SCOPED_TRACE(i);
        if (i == 1) // after a first round, whatever the system keeps once
            handlesBefore = ProcessCounters::Now().handles;
        HMODULE loaded = LoadLibraryA(path.c_str());
        ASSERT_NE(nullptr, loaded);
        auto get = reinterpret_cast<TKSPGetInterfaceFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(loaded, "GetKeyStorageInterface")));
        ASSERT_NE(nullptr, get);
        // The fixture's table is pointed at this load's table, so OpenProvider and OpenKey use it.
        // It is cleared after each unload.
        ASSERT_EQ(OK, get(nullptr, &table, 0));
        KSP_PROV_HANDLE provider = OpenProvider();
        KSP_KEY_HANDLE key = OpenKey(provider, serial);
        DWORD size = 0;
        EXPECT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
        // The session is closed before FreeLibrary, so no handle from this load is used after it.
        EXPECT_EQ(OK, table->FreeProvider(provider));
        ASSERT_TRUE(FreeLibrary(loaded));
        table = nullptr;
    }
    // Counted from the second round on: after 29 more rounds the handle count may be at most 2
    // higher than it was then.
    EXPECT_GE(handlesBefore + 2, ProcessCounters::Now().handles) << "a handle kept per round would show as thirty";
    // Opening a key and exporting its public part never asked for an authorization.
    EXPECT_EQ(0, Requests("devicecode"));
}

} // namespace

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
const KSP_STATUS INVALID_PARAMETER = (KSP_STATUS)NTE_INVALID_PARAMETER;

std::wstring Wide(const char *text)
{
    std::wstring wide;
    for (; *text; text++)
        wide += (wchar_t)(unsigned char)*text;
    return wide;
}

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
    EVP_PKEY *key = x509 ? X509_get_pubkey(x509) : nullptr;
    RSA *rsa = key ? EVP_PKEY_get1_RSA(key) : nullptr;
    EVP_PKEY_free(key);
    X509_free(x509);
    return rsa;
}

// A PKCS#1 v1.5 signature of a SHA-256 DigestInfo that verifies against the certificate.
bool VerifiesSha256(RSA *rsa, const Bytes &hash, const Bytes &signature)
{
    return RSA_verify(NID_sha256, hash.data(), (unsigned int)hash.size(), signature.data(),
                      (unsigned int)signature.size(), rsa) == 1;
}

// What the public key recovers from a signature with the given OpenSSL padding; empty when
// the block does not have that padding.
Bytes Recover(RSA *rsa, const Bytes &signature, int padding)
{
    Bytes out((size_t)RSA_size(rsa));
    int n = RSA_public_decrypt((int)signature.size(), signature.data(), out.data(), rsa, padding);
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// The library loaded into this process as CNG loads it.
class KSPFunctionTableTest : public OrbelTest {
protected:
    TestService service;
    HMODULE library = nullptr;
    TKSPGetInterfaceFn getInterface = nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE *table = nullptr;
    std::string pem;
    std::string serial; // the container name, upper-case hexadecimal
    RSA *rsa = nullptr;

    void SetUp() override
    {
        OrbelTest::SetUp();
        ASSERT_TRUE(service.Ready());
        service.ConfigureRegistry();
        service.Admin("settings", R"({"polling_interval":0,"default_outcome":"approve"})");
        RemoveProviderCertificates(NR_CSP_NAME);
        InstallServiceCertificate();
        LoadTable();
    }

    // The library and its function table.
    void LoadTable()
    {
        library = LoadLibraryA(WinePath(ORBEL_KSP_DLL).c_str());
        ASSERT_NE(nullptr, library) << GetLastError();
        getInterface = reinterpret_cast<TKSPGetInterfaceFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "GetKeyStorageInterface")));
        ASSERT_NE(nullptr, getInterface);
        ASSERT_EQ(OK, getInterface(Wide(NR_KSP_NAME).c_str(), &table, 0));
        ASSERT_NE(nullptr, table);
    }

    void TearDown() override
    {
        if (library)
            FreeLibrary(library);
        if (rsa)
            RSA_free(rsa);
        RemoveProviderCertificates(NR_CSP_NAME);
        service.Admin("settings", R"({"default_outcome":"pending"})");
        OrbelTest::TearDown();
    }

    // A new certificate of the service's demo account, put into "MY" by the store code.
    void InstallServiceCertificate()
    {
        pem = NewServiceCertificatePem(service);
        ASSERT_FALSE(pem.empty());
        TListCertificate list;
        TCertificate *certificate = list.AddNewCert();
        TArvoMemory data;
        data.Add(pem.data(), (unsigned int)pem.size());
        ASSERT_TRUE(certificate && certificate->LoadCert_FromMemory(&data));
        serial = certificate->SerialNumber.Text();
        TCertificateStore store;
        ASSERT_EQ(1, store.InstallCert(certificate, "MY", NR_CSP_NAME));
        rsa = PublicKey(pem);
        ASSERT_NE(nullptr, rsa);
    }

    KSP_PROV_HANDLE OpenProvider()
    {
        KSP_PROV_HANDLE provider = 0;
        EXPECT_EQ(OK, table->OpenProvider(&provider, Wide(NR_KSP_NAME).c_str(), 0));
        return provider;
    }

    KSP_KEY_HANDLE OpenKey(KSP_PROV_HANDLE provider, const std::string &name)
    {
        KSP_KEY_HANDLE key = 0;
        EXPECT_EQ(OK, table->OpenKey(provider, &key, Wide(name.c_str()).c_str(), AT_KEYEXCHANGE, 0));
        return key;
    }

    // Signs with a buffer large enough; the signature, or empty with the status in *status.
    Bytes Sign(KSP_PROV_HANDLE provider, KSP_KEY_HANDLE key, Bytes hash, void *padding, DWORD flags,
               KSP_STATUS *status = nullptr)
    {
        Bytes signature(1024);
        DWORD len = 0;
        KSP_STATUS result = table->SignHash(provider, key, padding, hash.data(), (DWORD)hash.size(), signature.data(),
                                            (DWORD)signature.size(), &len, flags);
        if (status)
            *status = result;
        else
            EXPECT_EQ(OK, result);
        signature.resize(result == OK ? len : 0);
        return signature;
    }

    // How many requests the service recorded at the endpoint for this test's certificate.
    int Requests(const std::string &endpoint)
    {
        std::string records = service.Admin("requests?endpoint=" + endpoint);
        int count = 0;
        for (size_t at = records.find(serial); at != std::string::npos; at = records.find(serial, at + 1))
            count++;
        return count;
    }
};

std::string Lower(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

TEST_F(KSPFunctionTableTest, InterfaceIsTheConstantTableOfVersionOne)
{
    EXPECT_EQ(1, table->Version.MajorVersion);
    EXPECT_EQ(0, table->Version.MinorVersion);
    void *const *slots = reinterpret_cast<void *const *>(&table->OpenProvider);
    for (int i = 0; i < KSP_FUNCTION_COUNT; i++)
        EXPECT_NE(nullptr, slots[i]) << "slot " << i + 1;

    NCRYPT_KEY_STORAGE_FUNCTION_TABLE *again = nullptr;
    EXPECT_EQ(OK, getInterface(nullptr, &again, 0)) << "the name and the flags are only logged";
    EXPECT_EQ(table, again);
    EXPECT_EQ(INVALID_PARAMETER, getInterface(Wide(NR_KSP_NAME).c_str(), nullptr, 0));
}

TEST_F(KSPFunctionTableTest, UnimplementedFunctionsAnswerNotSupportedWhateverTheirArguments)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    const KSP_KEY_HANDLE junk = 0x1234;
    Bytes buffer(512, 0x5A), hash = Sha256("x");
    DWORD len = 0, count = 0;
    BCRYPT_PKCS1_PADDING_INFO pkcs1 = {BCRYPT_SHA256_ALGORITHM};
    TKSPAlgorithmName *algorithms = nullptr;
    TKSPKeyName *keyName = nullptr;
    void *state = nullptr;
    HANDLE event = nullptr;
    KSP_SECRET_HANDLE secret = 0;
    KSP_KEY_HANDLE newKey = 0;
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
        {"VerifySignature", table->VerifySignature(provider, key, &pkcs1, hash.data(), 32, buffer.data(), 256,
                                                   BCRYPT_PAD_PKCS1)},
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
    for (const auto &c : calls)
        EXPECT_EQ((KSP_STATUS)NTE_NOT_SUPPORTED, c.status) << c.name;
    EXPECT_EQ(0u, newKey);
    EXPECT_EQ(nullptr, algorithms);
    EXPECT_EQ(nullptr, keyName);
    EXPECT_EQ(Bytes(512, 0x5A), buffer) << "nothing written";

    // The key is still there and usable.
    DWORD size = 0;
    EXPECT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
    EXPECT_EQ(OK, table->FreeKey(provider, key));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

TEST_F(KSPFunctionTableTest, ProviderNamesAndProperties)
{
    std::string otherCase = NR_KSP_NAME;
    for (char &c : otherCase)
        c = (char)toupper((unsigned char)c);
    ASSERT_NE(otherCase, std::string(NR_KSP_NAME));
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
        SCOPED_TRACE(n.name ? std::string(n.name, n.name + wcslen(n.name)) : "(null)");
        KSP_PROV_HANDLE provider = 0;
        ASSERT_EQ(n.status, table->OpenProvider(&provider, n.name, 0));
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
    ASSERT_EQ(OK, table->GetProviderProperty(provider, NCRYPT_NAME_PROPERTY, nullptr, 0, &len, 0));
    ASSERT_EQ((csp.size() + 1) * sizeof(wchar_t), len);
    std::vector<wchar_t> name(csp.size() + 1, L'#');
    DWORD got = 0;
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
    EXPECT_EQ((DWORD)(NCRYPT_IMPL_HARDWARE_FLAG | NCRYPT_IMPL_SOFTWARE_FLAG), implType);
    EXPECT_EQ(sizeof implType, got);
    EXPECT_EQ((KSP_STATUS)NTE_NOT_SUPPORTED,
              table->GetProviderProperty(provider, NCRYPT_VERSION_PROPERTY, (PBYTE)&implType, 4, &got, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->GetProviderProperty(provider, nullptr, nullptr, 0, &got, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->GetProviderProperty(provider, NCRYPT_NAME_PROPERTY, nullptr, 0, nullptr, 0));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

TEST_F(KSPFunctionTableTest, KeyBySerialNumberItsPropertiesAndPublicKey)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE unknown = 0;
    EXPECT_EQ((KSP_STATUS)NTE_NO_KEY, table->OpenKey(provider, &unknown, L"0123456789ABCDEF", 0, 0));
    EXPECT_EQ((KSP_STATUS)NTE_NO_KEY, table->OpenKey(provider, &unknown, L"", 0, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->OpenKey(provider, &unknown, nullptr, 0, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->OpenKey(provider, nullptr, Wide(serial.c_str()).c_str(), 0, 0));
    EXPECT_EQ(0u, unknown);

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
    EXPECT_EQ(4 * sizeof(wchar_t), len);
    len = 0;
    EXPECT_NE(OK, table->GetKeyProperty(provider, key, NCRYPT_ALGORITHM_GROUP_PROPERTY, (PBYTE)group, 2, &len, 0));
    EXPECT_EQ(4 * sizeof(wchar_t), len) << "the length needed";
    EXPECT_EQ(INVALID_PARAMETER, table->GetKeyProperty(provider, key, nullptr, (PBYTE)group, sizeof group, &len, 0));

    // The window of the authorization dialogs.
    HWND window = GetDesktopWindow();
    EXPECT_EQ(OK, table->SetKeyProperty(provider, key, NCRYPT_WINDOW_HANDLE_PROPERTY, (PBYTE)&window, sizeof window,
                                        0));
    EXPECT_EQ(INVALID_PARAMETER, table->SetKeyProperty(provider, key, nullptr, (PBYTE)&window, sizeof window, 0));

    // RSAPUBLICBLOB: header, exponent and modulus of the certificate, big-endian.
    DWORD size = 0;
    ASSERT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
    Bytes blob(size);
    DWORD written = 0;
    EXPECT_EQ((KSP_STATUS)ERROR_MORE_DATA,
              table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size - 1, &written, 0));
    EXPECT_EQ(size, written) << "the length needed";
    ASSERT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &written, 0));
    ASSERT_EQ(size, written);
    const BIGNUM *n = nullptr, *e = nullptr;
    RSA_get0_key(rsa, &n, &e, nullptr);
    Bytes modulus((size_t)BN_num_bytes(n)), exponent((size_t)BN_num_bytes(e));
    BN_bn2bin(n, modulus.data());
    BN_bn2bin(e, exponent.data());
    BCRYPT_RSAKEY_BLOB header;
    ASSERT_GE(blob.size(), sizeof header);
    memcpy(&header, blob.data(), sizeof header);
    EXPECT_EQ((ULONG)BCRYPT_RSAPUBLIC_MAGIC, header.Magic);
    EXPECT_EQ(2048u, header.BitLength);
    EXPECT_EQ(modulus.size(), header.cbModulus);
    ASSERT_EQ(sizeof header + header.cbPublicExp + header.cbModulus, blob.size());
    // The exponent is written with an even number of bytes: its value is the certificate's.
    Bytes value(blob.begin() + sizeof header, blob.begin() + (long)(sizeof header + header.cbPublicExp));
    while (!value.empty() && value[0] == 0)
        value.erase(value.begin());
    EXPECT_EQ(exponent, value);
    EXPECT_EQ(modulus, Bytes(blob.end() - (long)modulus.size(), blob.end()));
    EXPECT_EQ(INVALID_PARAMETER,
              table->ExportKey(provider, key, 0, nullptr, nullptr, blob.data(), size, &written, 0));
    EXPECT_EQ(INVALID_PARAMETER,
              table->ExportKey(provider, key, 0, LEGACY_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &written, 0));

    EXPECT_EQ(OK, table->FreeKey(provider, second));
    EXPECT_EQ(OK, table->FreeKey(provider, key));
    EXPECT_EQ(OK, table->FreeProvider(provider));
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
    ASSERT_EQ(256u, signature.size());
    EXPECT_TRUE(VerifiesSha256(rsa, hash, signature));
    EXPECT_EQ(1, Requests("devicecode")) << "asked once";
    EXPECT_EQ(1, Requests("signature"));

    // dwFlags 0: the bare hash in a PKCS#1 type 1 block, no DigestInfo.
    Bytes bare = Sign(provider, key, hash, nullptr, 0);
    EXPECT_EQ(hash, Recover(rsa, bare, RSA_PKCS1_PADDING));
    EXPECT_FALSE(VerifiesSha256(rsa, hash, bare));
    EXPECT_EQ(1, Requests("devicecode")) << "the token was at hand";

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
        {"PKCS#1 with the silent flag", &sha256, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG, INVALID_PARAMETER},
        {"PKCS#1 without its description", nullptr, BCRYPT_PAD_PKCS1, INVALID_PARAMETER},
        {"PSS", &pss, BCRYPT_PAD_PSS, INVALID_PARAMETER},
        {"PSS without its description", nullptr, BCRYPT_PAD_PSS, INVALID_PARAMETER},
        {"no padding", nullptr, BCRYPT_PAD_NONE, INVALID_PARAMETER},
        {"OAEP", nullptr, BCRYPT_PAD_OAEP, INVALID_PARAMETER},
    };
    int requests = Requests("signature");
    for (const auto &r : refusals) {
        KSP_STATUS status = OK;
        EXPECT_TRUE(Sign(provider, key, hash, r.padding, r.flags, &status).empty()) << r.what;
        EXPECT_EQ(r.status, status) << r.what;
    }
    EXPECT_EQ(requests, Requests("signature")) << "no refused call reached the service";

    // Null hash, empty hash, no result length.
    DWORD len = 0;
    Bytes out(256);
    Bytes value = hash;
    EXPECT_EQ(INVALID_PARAMETER, table->SignHash(provider, key, &sha256, nullptr, 32, out.data(), 256, &len,
                                                 BCRYPT_PAD_PKCS1));
    EXPECT_EQ(INVALID_PARAMETER, table->SignHash(provider, key, &sha256, value.data(), 0, out.data(), 256, &len,
                                                 BCRYPT_PAD_PKCS1));
    EXPECT_EQ(INVALID_PARAMETER, table->SignHash(provider, key, &sha256, value.data(), 32, out.data(), 256, nullptr,
                                                 BCRYPT_PAD_PKCS1));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

TEST_F(KSPFunctionTableTest, LengthQueryThenBufferMakeOneServiceRequest)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    Bytes hash = Sha256("consulta de tamanho");
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};

    DWORD len = 0;
    ASSERT_EQ(OK, table->SignHash(provider, key, &sha256, hash.data(), 32, nullptr, 0, &len, BCRYPT_PAD_PKCS1));
    EXPECT_EQ(256u, len);
    EXPECT_EQ(1, Requests("signature")) << "the length comes from a signature already made";

    // One byte short: the needed length, nothing written, no new request.
    Bytes signature(len + 16, 0xEE);
    DWORD got = 0;
    EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL, table->SignHash(provider, key, &sha256, hash.data(), 32, signature.data(),
                                                       len - 1, &got, BCRYPT_PAD_PKCS1));
    EXPECT_EQ(len, got);
    EXPECT_EQ(Bytes(len + 16, 0xEE), signature);

    // Exactly the length: the signature, big-endian, and nothing past it.
    ASSERT_EQ(OK, table->SignHash(provider, key, &sha256, hash.data(), 32, signature.data(), len, &got,
                                  BCRYPT_PAD_PKCS1));
    EXPECT_EQ(len, got);
    EXPECT_EQ(0xEE, signature[len]);
    signature.resize(len);
    EXPECT_TRUE(VerifiesSha256(rsa, hash, signature));
    EXPECT_EQ(1, Requests("signature")) << "the kept result served the second call";
    EXPECT_EQ(1, Requests("devicecode"));
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

TEST_F(KSPFunctionTableTest, PssIsRefusedAfterTheAuthorization)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE key = OpenKey(provider, serial);
    ASSERT_NE(0u, key);
    BCRYPT_PSS_PADDING_INFO pss = {BCRYPT_SHA256_ALGORITHM, 32};
    KSP_STATUS status = OK;
    EXPECT_TRUE(Sign(provider, key, Sha256("pss"), &pss, BCRYPT_PAD_PSS, &status).empty());
    EXPECT_EQ(INVALID_PARAMETER, status);
    EXPECT_EQ(1, Requests("devicecode")) << "the user was asked first";
    EXPECT_EQ(0, Requests("signature"));

    // Silent without a token: refused before anything is asked. The library's own copy of the
    // approval goes with the library.
    EXPECT_EQ(OK, table->FreeKey(provider, key)); // drops the token
    EXPECT_EQ(OK, table->FreeProvider(provider));
    FreeLibrary(library);
    RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Arvo");
    LoadTable();
    provider = OpenProvider();
    key = OpenKey(provider, serial);
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
    EXPECT_TRUE(Sign(provider, key, Sha256("pss"), &sha256, BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG, &status).empty());
    EXPECT_EQ((KSP_STATUS)NTE_SILENT_CONTEXT, status);
    EXPECT_EQ(1, Requests("devicecode"));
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
    auto registryCopy = [&]() {
        std::string token;
        unsigned int timer = 0;
        return TNRTokenCache::Load(serial.c_str(), &token, &timer) ? token : std::string();
    };
    ASSERT_FALSE(Sign(provider, key, Sha256("antes"), &sha256, BCRYPT_PAD_PKCS1).empty());
    const std::string first = registryCopy();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(1, Requests("devicecode"));

    service.Admin("tokens/expire", R"({"kind":"access"})");
    Bytes hash = Sha256("depois da revogacao");
    Bytes signature = Sign(provider, key, hash, &sha256, BCRYPT_PAD_PKCS1);
    EXPECT_TRUE(VerifiesSha256(rsa, hash, signature));
    EXPECT_EQ(2, Requests("devicecode")) << "asked once more within the call";
    const std::string second = registryCopy();
    EXPECT_FALSE(second.empty());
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
    for (size_t i = 0; i < message.size(); i++)
        message[i] = (unsigned char)(3 * i + 1);
    Bytes block(256, 0x11);
    block[0] = 0x00; // below the modulus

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
        {"PSS is no encryption padding", message, nullptr, NCRYPT_PAD_PSS_FLAG, INVALID_PARAMETER, 0},
        {"silent PKCS#1", message, nullptr, NCRYPT_PAD_PKCS1_FLAG | NCRYPT_SILENT_FLAG, INVALID_PARAMETER, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes input = c.input, output(300, 0xEE);
        DWORD len = 0;
        ASSERT_EQ(c.status, table->Encrypt(provider, key, input.data(), (DWORD)input.size(), c.padding, output.data(),
                                           (DWORD)output.size(), &len, c.flags));
        if (c.status != OK)
            continue;
        ASSERT_EQ(256u, len);
        output.resize(len);
        EXPECT_EQ(c.input, Recover(rsa, output, c.opensslPadding));
    }
    // Length query, short output.
    DWORD len = 0;
    Bytes input = message, output(256);
    EXPECT_EQ(OK, table->Encrypt(provider, key, input.data(), 40, nullptr, nullptr, 0, &len, 0));
    EXPECT_EQ(256u, len);
    EXPECT_EQ((KSP_STATUS)NTE_BUFFER_TOO_SMALL, table->Encrypt(provider, key, input.data(), 40, nullptr, output.data(), 255,
                                                      &len, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->Encrypt(provider, key, nullptr, 40, nullptr, output.data(), 256, &len, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->Encrypt(provider, key, input.data(), 0, nullptr, output.data(), 256, &len, 0));
    EXPECT_EQ(INVALID_PARAMETER, table->Encrypt(provider, key, input.data(), 40, nullptr, output.data(), 256,
                                                nullptr, 0));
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
    ASSERT_EQ(OK, table->FreeKey(provider, freed));

    // Another provider core: the one linked into this test program, with a key of its own.
    TNRProvider otherProvider;
    TNRProviderKey *otherKey = otherProvider.ListProvKey.AddNewKey();
    ASSERT_NE(nullptr, otherKey);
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
        EXPECT_EQ(h.status, table->FreeKey(h.provider, h.key));
        EXPECT_EQ(0u, len) << "no length written";
    }
    EXPECT_EQ(Bytes(512, 0x77), out) << "nothing written";
    EXPECT_EQ(0, Requests("devicecode")) << "no refused call reached the service";

    // Our session and key survived all of it.
    DWORD size = 0;
    EXPECT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
    // The last session's close destroys its keys: their handles are foreign from then on.
    EXPECT_EQ(OK, table->FreeProvider(provider));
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
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE(std::string(kind.what) + " round " + std::to_string(round));
            ULONG_PTR old = 0, fresh = 0;
            ASSERT_EQ(OK, kind.make(&old));
            ASSERT_EQ(OK, kind.release(old));
            ASSERT_EQ(OK, kind.make(&fresh));
            for (ULONG_PTR handle : {old, fresh}) {
                EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), handle))
                    << "handle " << std::hex << handle << " handed out twice";
                seen.push_back(handle);
            }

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
    EXPECT_EQ(INVALID_HANDLE, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &len, 0));
}

TEST_F(KSPFunctionTableTest, EightThreadsSignAtOnce)
{
    KSP_PROV_HANDLE provider = OpenProvider();
    KSP_KEY_HANDLE shared = OpenKey(provider, serial);
    ASSERT_NE(0u, shared);
    BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
    const int THREADS = 8, ROUNDS = 3;
    std::vector<std::vector<Bytes>> signatures(THREADS, std::vector<Bytes>(ROUNDS));
    std::vector<KSP_STATUS> failures(THREADS, OK);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            // Half of the threads share one key object, the others open their own.
            KSP_KEY_HANDLE key = shared;
            if (t % 2 && table->OpenKey(provider, &key, Wide(serial.c_str()).c_str(), 0, 0) != OK)
                key = 0;
            for (int r = 0; r < ROUNDS; r++) {
                Bytes hash = Sha256("thread " + std::to_string(t) + " round " + std::to_string(r));
                Bytes signature(256);
                DWORD len = 0;
                KSP_STATUS status = table->SignHash(provider, key, &sha256, hash.data(), 32, signature.data(), 256,
                                                    &len, BCRYPT_PAD_PKCS1);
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
    EXPECT_EQ(1, Requests("devicecode")) << "one authorization served every thread";
    EXPECT_EQ(OK, table->FreeProvider(provider));
}

// Loading and unloading creates and destroys the library's objects only: no service request,
// no handle left behind.
TEST_F(KSPFunctionTableTest, ThousandLoadsMakeNoRequestAndLeakNoHandle)
{
    FreeLibrary(library);
    library = nullptr;
    const std::string path = WinePath(ORBEL_KSP_DLL);
    // One round first, so that what the system keeps after a first load is not counted.
    HMODULE first = LoadLibraryA(path.c_str());
    ASSERT_NE(nullptr, first);
    FreeLibrary(first);
    const std::string before = service.Admin("requests");
    LoadCycleCounters counters;
    ASSERT_TRUE(LoadAndUnloadRepeatedly(path, 1000, &counters));
    ExpectFlatCounters(counters);
    EXPECT_EQ(before, service.Admin("requests"));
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
        ASSERT_EQ(OK, get(nullptr, &table, 0));
        KSP_PROV_HANDLE provider = OpenProvider();
        KSP_KEY_HANDLE key = OpenKey(provider, serial);
        DWORD size = 0;
        EXPECT_EQ(OK, table->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0));
        EXPECT_EQ(OK, table->FreeProvider(provider));
        ASSERT_TRUE(FreeLibrary(loaded));
        table = nullptr;
    }
    EXPECT_GE(handlesBefore + 2, ProcessCounters::Now().handles) << "a handle kept per round would show as thirty";
    EXPECT_EQ(0, Requests("devicecode"));
}

} // namespace

// Threads of one application signing at once, in each way an application shares the provider
// libraries between its threads: one CryptoAPI context for all of them, a context per thread,
// and the key storage provider's function table with one provider and one key handle for all.
// Every provider call of a process runs alone under the session's lock; what these tests look
// at is that each signature is still the one of the thread and the hash that asked for it
// (OpenSSL checks every one against the certificate and that hash), and that an authorization
// asked for by one thread serves the threads that queued behind it without asking again.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppEdition.h"
#include "CspTestFixture.h"
#include "FixturePath.h"
#include "KSPInterface.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

using namespace testsupport;

namespace {

typedef std::vector<unsigned char> Bytes;

const int THREADS = 8;

Bytes Sha256(const std::string &text)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest.data());
    return digest;
}

std::wstring Wide(const char *text)
{
    std::wstring wide;
    for (; *text; text++)
        wide += (wchar_t)(unsigned char)*text;
    return wide;
}

// One way into the providers for a group of threads.
class SigningPath {
public:
    virtual ~SigningPath() = default;
    // Opens what the threads share; false with a test failure.
    virtual bool Open(const std::string &serial) = 0;
    // The handle a thread signs with (the shared one, or one of its own); 0 with the error.
    virtual ULONG_PTR OpenThread(DWORD *error) = 0;
    // A PKCS#1 v1.5 signature of a SHA-256 hash, big-endian, made the way applications ask for
    // one (its length first, then the bytes); empty with the error.
    virtual Bytes Sign(ULONG_PTR handle, const Bytes &hash, DWORD *error) = 0;
    virtual void CloseThread(ULONG_PTR handle) = 0;
    virtual void Close() = 0;
};

// The CryptoAPI provider through advapi32; each signature on a hash object of its own.
class CspPath : public SigningPath {
public:
    explicit CspPath(bool sharedContext) : shared(sharedContext) {}

    bool Open(const std::string &serialText) override
    {
        serial = serialText;
        if (shared) {
            DWORD error = 0;
            prov = AcquireCsp(serial.c_str(), 0, &error);
            EXPECT_NE(0u, prov) << "CryptAcquireContext: " << std::hex << error;
            return prov != 0;
        }
        return true;
    }
    ULONG_PTR OpenThread(DWORD *error) override
    {
        *error = 0;
        return shared ? prov : AcquireCsp(serial.c_str(), 0, error);
    }
    Bytes Sign(ULONG_PTR handle, const Bytes &hash, DWORD *error) override
    {
        HCRYPTHASH h = 0;
        Bytes signature;
        if (!CryptCreateHash(handle, CALG_SHA_256, 0, 0, &h) || !CryptSetHashParam(h, HP_HASHVAL, hash.data(), 0)) {
            *error = GetLastError();
        } else {
            signature = SignHash(h, 0, true, error);
            std::reverse(signature.begin(), signature.end()); // CryptoAPI hands it out little-endian
        }
        if (h)
            CryptDestroyHash(h);
        return signature;
    }
    void CloseThread(ULONG_PTR handle) override
    {
        if (!shared && handle) {
            EXPECT_TRUE(CryptReleaseContext(handle, 0));
        }
    }
    void Close() override
    {
        if (prov) {
            EXPECT_TRUE(CryptReleaseContext(prov, 0));
        }
        prov = 0;
    }

private:
    bool shared;
    std::string serial;
    HCRYPTPROV prov = 0;
};

// The key storage provider loaded as CNG loads it. The threads share the provider handle and
// one key handle: the key object keeps the last operation (its input and its result), which is
// where one thread's signature could reach another, and a CNG application keeps one handle
// per key for all its threads.
class KspPath : public SigningPath {
public:
    bool Open(const std::string &serial) override
    {
        library = LoadLibraryA(WinePath(ORBEL_KSP_DLL).c_str());
        EXPECT_NE(nullptr, library) << GetLastError();
        auto getInterface = library ? reinterpret_cast<TKSPGetInterfaceFn>(reinterpret_cast<void (*)()>(
                                          GetProcAddress(library, "GetKeyStorageInterface")))
                                    : nullptr;
        if (!getInterface || getInterface(Wide(NR_KSP_NAME).c_str(), &table, 0) != 0 || !table) {
            ADD_FAILURE() << "no function table";
            return false;
        }
        EXPECT_EQ(0, table->OpenProvider(&provider, Wide(NR_KSP_NAME).c_str(), 0));
        EXPECT_EQ(0, table->OpenKey(provider, &key, Wide(serial.c_str()).c_str(), AT_KEYEXCHANGE, 0));
        return provider && key;
    }
    ULONG_PTR OpenThread(DWORD *error) override
    {
        *error = 0;
        return key;
    }
    Bytes Sign(ULONG_PTR handle, const Bytes &hash, DWORD *error) override
    {
        BCRYPT_PKCS1_PADDING_INFO sha256 = {BCRYPT_SHA256_ALGORITHM};
        Bytes value = hash;
        DWORD len = 0;
        KSP_STATUS status = table->SignHash(provider, handle, &sha256, value.data(), (DWORD)value.size(), nullptr, 0,
                                            &len, BCRYPT_PAD_PKCS1);
        Bytes signature(len);
        if (status == 0)
            status = table->SignHash(provider, handle, &sha256, value.data(), (DWORD)value.size(), signature.data(),
                                     len, &len, BCRYPT_PAD_PKCS1);
        *error = (DWORD)status;
        signature.resize(status == 0 ? len : 0);
        return signature;
    }
    void CloseThread(ULONG_PTR) override {}
    void Close() override
    {
        if (table && key) {
            EXPECT_EQ(0, table->FreeKey(provider, key));
        }
        if (table && provider) {
            EXPECT_EQ(0, table->FreeProvider(provider));
        }
        if (library)
            FreeLibrary(library);
        library = nullptr;
        table = nullptr;
        provider = key = 0;
    }
    ~KspPath() override { Close(); }

private:
    HMODULE library = nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE *table = nullptr;
    KSP_PROV_HANDLE provider = 0;
    KSP_KEY_HANDLE key = 0;
};

struct Mode {
    const char *name;
    std::function<std::unique_ptr<SigningPath>()> make;
};

const Mode MODES[] = {
    {"one CryptoAPI context for every thread", [] { return std::unique_ptr<SigningPath>(new CspPath(true)); }},
    {"a CryptoAPI context per thread", [] { return std::unique_ptr<SigningPath>(new CspPath(false)); }},
    {"the key storage provider, one key handle", [] { return std::unique_ptr<SigningPath>(new KspPath); }},
};

// What each thread signed: its hashes, its signatures and the first error it met.
struct ThreadWork {
    std::vector<Bytes> hashes;
    std::vector<Bytes> signatures;
    DWORD error = 0;
    std::atomic<int> done{0};
};

// Signs `count` distinct hashes on one thread of the path.
void SignOnThread(SigningPath &path, const std::string &mode, int t, int count, ThreadWork &work)
{
    ULONG_PTR handle = path.OpenThread(&work.error);
    if (!handle)
        return;
    for (int i = 0; i < count; i++) {
        Bytes hash = Sha256(mode + " / thread " + std::to_string(t) + " / " + std::to_string(i));
        DWORD error = 0;
        Bytes signature = path.Sign(handle, hash, &error);
        if (error && !work.error)
            work.error = error;
        work.hashes.push_back(hash);
        work.signatures.push_back(signature);
        work.done++;
    }
    path.CloseThread(handle);
}

class ConcurrentSigningTest : public CspTest {
protected:
    EVP_PKEY *publicKey = nullptr;

    void SetUp() override
    {
        CspTest::SetUp();
        ASSERT_NE(nullptr, cert);
        const unsigned char *der = cert->pbCertEncoded;
        X509 *x509 = d2i_X509(nullptr, &der, (long)cert->cbCertEncoded);
        ASSERT_NE(nullptr, x509);
        publicKey = X509_get_pubkey(x509);
        X509_free(x509);
        ASSERT_NE(nullptr, publicKey);
    }
    void TearDown() override
    {
        EVP_PKEY_free(publicKey);
        CspTest::TearDown();
    }

    // OpenSSL's word on a signature of a SHA-256 hash: PKCS#1 v1.5 with the DigestInfo, by the
    // certificate's public key.
    bool Verifies(const Bytes &hash, const Bytes &signature) const
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(publicKey, nullptr);
        bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                  EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }

    // Every thread signed all it was asked to, and every signature is the one of its own hash.
    void ExpectAllTheirs(const std::vector<std::unique_ptr<ThreadWork>> &work, int perThread)
    {
        int bad = 0;
        for (int t = 0; t < (int)work.size(); t++) {
            EXPECT_EQ(0u, work[t]->error) << "thread " << t << std::hex << " error 0x" << work[t]->error;
            ASSERT_EQ((size_t)perThread, work[t]->signatures.size()) << "thread " << t;
            for (int i = 0; i < perThread; i++) {
                if (Verifies(work[t]->hashes[i], work[t]->signatures[i]))
                    continue;
                if (bad++ < 5)
                    ADD_FAILURE() << "thread " << t << " signature " << i << " is not the one of its hash ("
                                  << work[t]->signatures[i].size() << " bytes)";
            }
        }
        EXPECT_EQ(0, bad) << "signatures that are not their hash's";
    }

    // The authorization requests the service received for the certificate, each a prompt.
    int Authorizations() { return ServiceRequests("devicecode"); }

    // The code of the certificate's pending authorization request, "" when there is none.
    std::string PendingAuthorization()
    {
        std::string list = service.Admin("authorizations");
        std::string code;
        for (size_t at = list.find("\"" + serial + "\""); at != std::string::npos;
             at = list.find("\"" + serial + "\"", at + 1)) {
            size_t object = list.rfind('{', at);
            std::string entry = list.substr(object, list.find('}', at) - object + 1);
            if (JsonMember(entry, "status") == "0")
                code = JsonMember(entry, "code");
        }
        return code;
    }
};

// 8 threads × 100 signatures of distinct hashes, in each mode (ORBEL_SIGNATURES_PER_THREAD
// sets another number: the service signs every one, about 0.1 to 0.5 s each under Wine, so
// the routine run takes fewer). The token is approved once, at the first signature; the
// registry copy serves all the others, in both libraries.
TEST_F(ConcurrentSigningTest, EightThreadsMakeAHundredSignaturesEachAndEachGetsItsOwn)
{
    const char *configured = getenv("ORBEL_SIGNATURES_PER_THREAD");
    const int PER_THREAD = configured && atoi(configured) > 0 ? atoi(configured) : 100;
    DeleteTokenCopy();
    for (const Mode &mode : MODES) {
        SCOPED_TRACE(mode.name);
        std::unique_ptr<SigningPath> path = mode.make();
        ASSERT_TRUE(path->Open(serial));
        std::vector<std::unique_ptr<ThreadWork>> work;
        std::vector<std::thread> threads;
        auto start = std::chrono::steady_clock::now();
        for (int t = 0; t < THREADS; t++) {
            work.emplace_back(new ThreadWork);
            threads.emplace_back(SignOnThread, std::ref(*path), std::string(mode.name), t, PER_THREAD,
                                 std::ref(*work.back()));
        }
        for (std::thread &thread : threads)
            thread.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        path->Close();
        printf("[ timing ] %s: %d signatures in %.1f s (%.1f ms each)\n", mode.name, THREADS * PER_THREAD, seconds,
               seconds * 1000 / (THREADS * PER_THREAD));
        ExpectAllTheirs(work, PER_THREAD);
    }
    EXPECT_EQ(1, Authorizations()) << "one approval served every signature";
}

// No token at hand: the first thread to sign waits in the authorization dialog (the service
// keeps the request pending until the test answers it, as the phone would); the others queue
// behind it and none of them signs meanwhile; after the approval all of them sign, and the user
// was asked once.
TEST_F(ConcurrentSigningTest, ThreadsQueuedBehindTheAuthorizationDialogProceedAfterOneApproval)
{
    service.Admin("settings", R"({"default_outcome":"pending"})");
    for (const Mode &mode : MODES) {
        SCOPED_TRACE(mode.name);
        RevokeTokens();
        const int asked = Authorizations();
        std::unique_ptr<SigningPath> path = mode.make();
        ASSERT_TRUE(path->Open(serial));
        std::vector<std::unique_ptr<ThreadWork>> work;
        for (int t = 0; t < THREADS; t++)
            work.emplace_back(new ThreadWork);
        std::vector<std::thread> threads;
        threads.emplace_back(SignOnThread, std::ref(*path), std::string(mode.name), 0, 1, std::ref(*work[0]));

        // The dialog is up and its request pending at the service.
        std::string code;
        HWND dialog = nullptr;
        for (int waited = 0; waited < 30000 && (code.empty() || !dialog); waited += 100) {
            Sleep(100);
            if (code.empty())
                code = PendingAuthorization();
            dialog = FindWindowW(L"OrbelUIForm", nullptr);
            if (dialog && !IsWindowVisible(dialog))
                dialog = nullptr;
        }
        EXPECT_FALSE(code.empty()) << "no authorization request";
        EXPECT_NE(nullptr, dialog) << "no dialog";

        for (int t = 1; t < THREADS; t++)
            threads.emplace_back(SignOnThread, std::ref(*path), std::string(mode.name), t, 1, std::ref(*work[t]));
        Sleep(2000);
        int early = 0;
        for (const auto &w : work)
            early += w->done;
        EXPECT_EQ(0, early) << "signed before the user answered";
        EXPECT_EQ(asked + 1, Authorizations());

        // The phone approves (or, when the request was never seen, everything is let through so
        // the threads end).
        if (!code.empty())
            service.Admin("authorizations/" + code, R"({"outcome":"approve"})");
        else
            service.Admin("settings", R"({"default_outcome":"approve"})");
        for (std::thread &thread : threads)
            thread.join();
        path->Close();
        ExpectAllTheirs(work, 1);
        EXPECT_EQ(asked + 1, Authorizations()) << "asked again";
        EXPECT_EQ(nullptr, FindWindowW(L"OrbelUIForm", nullptr)) << "a dialog stayed";
    }
}

} // namespace

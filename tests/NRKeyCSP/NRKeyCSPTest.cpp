// The CryptoAPI provider as applications reach it: registered like any provider, called through
// advapi32 and crypt32, with the user's certificate installed in "MY" and the keys at the
// reference service.
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AppEdition.h"
#include "CspTestFixture.h"
#include "PlatRotinas.h"
#include "TestCspRegistration.h"

using namespace testsupport;

namespace {

std::string ProvText(HCRYPTPROV prov, DWORD param)
{
    char text[512] = {0};
    DWORD len = sizeof text;
    if (!CryptGetProvParam(prov, param, reinterpret_cast<BYTE *>(text), &len, 0))
        return "error " + std::to_string(GetLastError());
    return std::string(text);
}

std::string Lower(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

std::vector<BYTE> ExportPublicKey(HCRYPTKEY key, DWORD *error = nullptr)
{
    DWORD len = 0;
    std::vector<BYTE> blob;
    if (CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &len)) {
        blob.resize(len);
        if (!CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &len))
            blob.clear();
    }
    if (error)
        *error = blob.empty() ? GetLastError() : 0;
    return blob;
}

class NRKeyCSPTest : public CspTest {};

} // namespace

TEST_F(NRKeyCSPTest, AcquireContextOpensTheCertificateNamedByTheContainerAndRefusesWhatItDoesNotImplement)
{
    struct Case {
        const char *what;
        std::string container;
        bool nullContainer;
        DWORD flags;
        DWORD error;
    };
    const Case cases[] = {
        {"serial number in lower case", Lower(serial), false, 0, 0},
        {"silent flag is accepted", serial, false, CRYPT_SILENT, 0},
        {"unknown container", "0123456789ABCDEF0123456789ABCDEF", false, 0, (DWORD)NTE_NO_KEY},
        {"empty container", "", false, 0, (DWORD)NTE_NO_KEY},
        {"verify context", serial, false, CRYPT_VERIFYCONTEXT, (DWORD)NTE_BAD_FLAGS},
        {"new key set", serial, false, CRYPT_NEWKEYSET, (DWORD)NTE_BAD_FLAGS},
        {"machine key set", serial, false, CRYPT_MACHINE_KEYSET, (DWORD)NTE_BAD_FLAGS},
        {"no container", "", true, 0, (DWORD)NTE_INVALID_PARAMETER},
        {"no container, verify context", "", true, CRYPT_VERIFYCONTEXT, (DWORD)NTE_INVALID_PARAMETER},
    };
    // The library stays loaded, as in an application that holds another context: a failed
    // acquire that unloads it loses its last error in Wine's advapi32 for some codes.
    HMODULE keepLoaded = LoadLibraryA(InstalledCspPath().c_str());
    ASSERT_NE(nullptr, keepLoaded);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD error = 0;
        HCRYPTPROV prov = AcquireCsp(c.nullContainer ? nullptr : c.container.c_str(), c.flags, &error);
        EXPECT_EQ(c.error, error) << std::hex << error;
        if (!prov)
            continue;
        EXPECT_EQ(serial, ProvText(prov, PP_CONTAINER));
        EXPECT_EQ(std::string(NR_CSP_NAME), ProvText(prov, PP_NAME));
        EXPECT_TRUE(CryptReleaseContext(prov, 0));
    }
    FreeLibrary(keepLoaded);
}

TEST_F(NRKeyCSPTest, SigningOneHashTwiceAsksOnceAndMakesOneServiceRequest)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    std::vector<BYTE> value = Digest(1);
    HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
    ASSERT_NE(0u, hash);

    DWORD error = 0, queried = 0;
    std::vector<BYTE> first = SignHash(hash, 0, true, &error, &queried);
    ASSERT_EQ(0u, error) << std::hex << error;
    std::vector<BYTE> second = SignHash(hash, 0, false, &error);
    ASSERT_EQ(0u, error) << std::hex << error;
    EXPECT_EQ(128u, queried);
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, ServiceRequests("devicecode"));
    EXPECT_EQ(1, ServiceRequests("signature"));
    EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, first));

    // A buffer one byte short: refused, nothing written, the needed length returned.
    std::vector<BYTE> shortBuffer(127, 0xAA);
    DWORD len = (DWORD)shortBuffer.size();
    EXPECT_FALSE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, shortBuffer.data(), &len));
    EXPECT_EQ((DWORD)ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(128u, len);
    EXPECT_EQ(std::vector<BYTE>(127, 0xAA), shortBuffer);

    CryptDestroyHash(hash);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, SignatureFlags)
{
    struct Case {
        const char *what;
        DWORD flags;
        DWORD error;        // of CryptSignHash
        DWORD verifyFlags;  // with which the system's provider accepts the signature
    };
    const Case cases[] = {
        {"DigestInfo of SHA-256", 0, 0, 0},
        {"bare hash value", CRYPT_NOHASHOID, 0, CRYPT_NOHASHOID},
        {"X9.31 format", CRYPT_X931_FORMAT, (DWORD)NTE_BAD_FLAGS, 0},
    };
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    // One hash value for all: the layouts must give different signatures of it.
    std::vector<BYTE> value = Digest(10);
    std::vector<std::vector<BYTE>> signatures;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
        ASSERT_NE(0u, hash);
        DWORD error = 0;
        std::vector<BYTE> signature = SignHash(hash, c.flags, true, &error);
        EXPECT_EQ(c.error, error) << std::hex << error;
        if (c.error == 0) {
            EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature, c.verifyFlags));
            signatures.push_back(signature);
        }
        // The flags held for that signature only: the hash object is still one of SHA-256, takes a
        // new value and is signed with its DigestInfo.
        ALG_ID algId = 0xFFFF;
        DWORD len = sizeof algId;
        EXPECT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE *>(&algId), &len, 0));
        EXPECT_EQ((ALG_ID)CALG_SHA_256, algId);
        std::vector<BYTE> next = Digest(11);
        ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, next.data(), 0));
        std::vector<BYTE> back(64, 0);
        len = (DWORD)back.size();
        EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, back.data(), &len, 0));
        back.resize(len);
        EXPECT_EQ(next, back);
        std::vector<BYTE> plain = SignHash(hash, 0, true, &error);
        EXPECT_EQ(0u, error) << std::hex << error;
        EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, next, plain));
        CryptDestroyHash(hash);
    }
    ASSERT_EQ(2u, signatures.size());
    EXPECT_NE(signatures[0], signatures[1]);
    // The DigestInfo signature is not one of the bare value.
    EXPECT_NE(0u, SystemVerify(cert, CALG_SHA_256, value, signatures[0], CRYPT_NOHASHOID));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, SignatureVerifiesOnTheSameContextWithAnyPublicKeyHandle)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    std::vector<BYTE> value = Digest(2);
    HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
    ASSERT_NE(0u, hash);
    std::vector<BYTE> signature = SignHash(hash, 0, true);
    ASSERT_EQ(128u, signature.size());

    HCRYPTKEY userKey = 0, importedKey = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &userKey));
    std::vector<BYTE> blob = ExportPublicKey(userKey);
    ASSERT_FALSE(blob.empty());
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), (DWORD)blob.size(), 0, 0, &importedKey));
    for (HCRYPTKEY publicKey : {userKey, importedKey}) {
        EXPECT_TRUE(CryptVerifySignatureA(hash, signature.data(), (DWORD)signature.size(), publicKey, nullptr, 0))
            << std::hex << GetLastError();
        std::vector<BYTE> flipped = signature;
        flipped[40] ^= 0x01;
        EXPECT_FALSE(CryptVerifySignatureA(hash, flipped.data(), (DWORD)flipped.size(), publicKey, nullptr, 0));
        EXPECT_EQ((DWORD)NTE_BAD_SIGNATURE, GetLastError());
    }
    // Verifying needs no authorization of its own: still the one request of the signature.
    EXPECT_EQ(1, ServiceRequests("devicecode"));
    CryptDestroyKey(importedKey);
    CryptDestroyKey(userKey);
    CryptDestroyHash(hash);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, HashesAreNeverComputedHereOnlySetByValue)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    const BYTE data[] = "abc";
    EXPECT_FALSE(CryptHashData(hash, data, 3, 0));
    EXPECT_EQ((DWORD)NTE_NOT_SUPPORTED, GetLastError());

    std::vector<BYTE> value = Digest(3);
    EXPECT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0));
    std::vector<BYTE> back(64, 0);
    DWORD len = (DWORD)back.size();
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, back.data(), &len, 0));
    back.resize(len);
    EXPECT_EQ(value, back);

    HCRYPTHASH unknown = 0;
    EXPECT_FALSE(CryptCreateHash(prov, CALG_RC4, 0, 0, &unknown));
    // No algorithm is no hash: refused at once, before anyone is asked for anything.
    EXPECT_FALSE(CryptCreateHash(prov, 0, 0, 0, &unknown));
    EXPECT_EQ((DWORD)NTE_BAD_ALGID, GetLastError());
    EXPECT_EQ(0, ServiceRequests("devicecode"));
    CryptDestroyHash(hash);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, ExportedPublicKeyIsTheCertificatesAndImportsBackToItsKey)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    HCRYPTKEY userKey = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &userKey));
    std::vector<BYTE> blob = ExportPublicKey(userKey);
    ASSERT_EQ(20u + 128u, blob.size());

    // The same blob as the system's provider makes of the certificate's public key.
    HCRYPTPROV system = 0;
    HCRYPTKEY systemKey = 0;
    ASSERT_TRUE(CryptAcquireContextA(&system, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptImportPublicKeyInfo(system, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &systemKey));
    EXPECT_EQ(ExportPublicKey(systemKey), blob);

    HCRYPTKEY imported = 0;
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), (DWORD)blob.size(), 0, 0, &imported));
    EXPECT_EQ(blob, ExportPublicKey(imported));

    // A public key of no certificate of the user opens nothing.
    HCRYPTKEY other = 0;
    ASSERT_TRUE(CryptGenKey(system, CALG_RSA_KEYX, (1024 << 16) | CRYPT_EXPORTABLE, &other));
    std::vector<BYTE> otherBlob = ExportPublicKey(other);
    HCRYPTKEY none = 0;
    EXPECT_FALSE(CryptImportKey(prov, otherBlob.data(), (DWORD)otherBlob.size(), 0, 0, &none));
    EXPECT_EQ((DWORD)NTE_NO_KEY, GetLastError());
    // A blob one byte longer than its key is malformed.
    std::vector<BYTE> longer = blob;
    longer.push_back(0);
    EXPECT_FALSE(CryptImportKey(prov, longer.data(), (DWORD)longer.size(), 0, 0, &none));
    EXPECT_EQ((DWORD)NTE_BAD_DATA, GetLastError());

    CryptDestroyKey(other);
    CryptDestroyKey(systemKey);
    CryptReleaseContext(system, 0);
    CryptDestroyKey(imported);
    CryptDestroyKey(userKey);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, DestroyingAKeyDropsTheTokenInMemoryAndTheRegistryCopyServesTheNextSignature)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    auto signOnce = [&](int seed) {
        std::vector<BYTE> value = Digest(seed);
        HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
        DWORD error = 0;
        std::vector<BYTE> signature = SignHash(hash, 0, true, &error);
        CryptDestroyHash(hash);
        EXPECT_EQ(0u, error) << std::hex << error;
        EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature));
    };
    auto destroyAUserKey = [&]() {
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
        EXPECT_TRUE(CryptDestroyKey(key));
    };

    signOnce(20);
    EXPECT_EQ(1, ServiceRequests("devicecode"));
    destroyAUserKey();
    signOnce(21);
    EXPECT_EQ(1, ServiceRequests("devicecode")) << "the registry copy should have served";
    EXPECT_EQ(2, ServiceRequests("signature"));

    DeleteTokenCopy();
    destroyAUserKey();
    signOnce(22);
    EXPECT_EQ(1, ServiceRequests("devicecode")) << "without the registry copy the process's own copy serves";
    EXPECT_EQ(3, ServiceRequests("signature"));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

// A host that cannot write the registry copy (a low-integrity process): the approval obtained
// in the process serves it, asked once for the length query and two signatures.
TEST_F(NRKeyCSPTest, ApprovalServesTheProcessWhenTheRegistryCopyCannotBeWritten)
{
    const std::string copyKey = std::string("SOFTWARE\\Arvo\\") + appEdition.APP_NOME + "\\" + serial;
    ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, copyKey, "Teste", KEY_WOW64_64KEY, 1));
    RegDenyWrite deny(HKEY_CURRENT_USER, copyKey, KEY_WOW64_64KEY);
    ASSERT_TRUE(deny.Applied());

    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    for (int seed : {30, 31}) {
        std::vector<BYTE> value = Digest(seed);
        HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
        DWORD error = 0;
        std::vector<BYTE> signature = SignHash(hash, 0, true, &error);
        CryptDestroyHash(hash);
        EXPECT_EQ(0u, error) << std::hex << error;
        EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature));
    }
    EXPECT_EQ(1, ServiceRequests("devicecode")) << "the user was asked once";
    DWORD timer = 0;
    EXPECT_FALSE(RegReadDword(HKEY_CURRENT_USER, copyKey, "Timer", KEY_WOW64_64KEY, &timer))
        << "the registry copy was really refused";
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, CertificateFromTheStoreReachesItsKeyThroughCrypt32)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    ASSERT_NE(nullptr, store);
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    ASSERT_NE(nullptr, found);
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(found, 0, nullptr, &prov, &keySpec, &callerFree))
        << std::hex << GetLastError();
    EXPECT_EQ((DWORD)AT_KEYEXCHANGE, keySpec);
    EXPECT_EQ(serial, ProvText(prov, PP_CONTAINER));

    std::vector<BYTE> value = Digest(30);
    HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
    std::vector<BYTE> signature = SignHash(hash, 0, true);
    EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature));
    CryptDestroyHash(hash);
    if (callerFree)
        CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
}

TEST_F(NRKeyCSPTest, EightThreadsSigningAtOnceAllGetValidSignatures)
{
    const int THREADS = 8;
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "one context for all threads" : "a context per thread");
        RevokeTokens();
        int requestsBefore = ServiceRequests("devicecode");
        HCRYPTPROV sharedProv = shared ? AcquireCsp(serial.c_str()) : 0;
        if (shared) {
            ASSERT_NE(0u, sharedProv);
        }
        std::vector<std::vector<BYTE>> signatures(THREADS);
        std::vector<DWORD> errors(THREADS, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; t++)
            threads.emplace_back([&, t]() {
                HCRYPTPROV prov = shared ? sharedProv : AcquireCsp(serial.c_str(), 0, &errors[t]);
                if (!prov)
                    return;
                HCRYPTHASH hash = 0;
                if (CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) &&
                    CryptSetHashParam(hash, HP_HASHVAL, Digest(100 + t).data(), 0))
                    signatures[t] = SignHash(hash, 0, true, &errors[t]);
                else
                    errors[t] = GetLastError();
                if (hash)
                    CryptDestroyHash(hash);
                if (!shared)
                    CryptReleaseContext(prov, 0);
            });
        for (std::thread &thread : threads)
            thread.join();
        for (int t = 0; t < THREADS; t++) {
            EXPECT_EQ(0u, errors[t]) << "thread " << t << std::hex << " error " << errors[t];
            EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, Digest(100 + t), signatures[t])) << "thread " << t;
        }
        // The first signer asks; the others wait for it and then find the approved token.
        EXPECT_EQ(1, ServiceRequests("devicecode") - requestsBefore);
        if (shared) {
            EXPECT_TRUE(CryptReleaseContext(sharedProv, 0));
        }
    }
}

namespace {

// What the host application does from its own message handlers while the provider waits for the
// user's answer on the phone (the provider's dialog takes the thread's messages meanwhile).
enum HostAction { HOST_RELEASES_WHAT_IS_IN_USE, HOST_QUITS, HOST_THREAD_STOPPED, HOST_DESTROYS_OWNER };

struct HostState {
    HostAction action;
    HWND window;
    HCRYPTPROV prov;
    HCRYPTHASH hash;
    DWORD threadId;
    bool acted;
    BOOL releaseResult, destroyResult;
    DWORD releaseError, destroyError;
} host;

// The provider's dialog, when it shows on this thread.
bool DialogShowing()
{
    HWND dialog = FindWindowA(nullptr, appEdition.APP_NOME);
    return dialog && IsWindowVisible(dialog) && GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId();
}

void CALLBACK HostTimer(HWND, UINT, UINT_PTR, DWORD)
{
    if (host.acted || !DialogShowing())
        return;
    host.acted = true;
    switch (host.action) {
    case HOST_RELEASES_WHAT_IS_IN_USE:
        host.destroyResult = CryptDestroyHash(host.hash);
        host.destroyError = GetLastError();
        host.releaseResult = CryptReleaseContext(host.prov, 0);
        host.releaseError = GetLastError();
        break;
    case HOST_QUITS:
        PostQuitMessage(7);
        break;
    case HOST_THREAD_STOPPED: {
        DWORD target = host.threadId;
        std::thread([target] { PostThreadMessageA(target, WM_QUIT, 7, 0); }).join();
        break;
    }
    case HOST_DESTROYS_OWNER:
        DestroyWindow(host.window);
        break;
    }
}

// The polls of every authorization request the service has seen.
int TotalPolls(const TestService &service)
{
    std::string all = service.Admin("authorizations");
    int total = 0;
    for (size_t at = all.find("\"polls\""); at != std::string::npos; at = all.find("\"polls\"", at + 1))
        total += atoi(all.c_str() + all.find(':', at) + 1);
    return total;
}

} // namespace

TEST_F(NRKeyCSPTest, HostMessagesDuringTheWaitNeitherFreeItsObjectsNorLeaveThePollRunning)
{
    struct Case {
        const char *what;
        HostAction action;
        bool signs; // the phone approves meanwhile; otherwise the wait ends by the host's doing
    } cases[] = {
        {"a handler releases the context and the hash in use", HOST_RELEASES_WHAT_IS_IN_USE, true},
        {"a handler asks the thread to quit", HOST_QUITS, false},
        {"another thread stops the host thread", HOST_THREAD_STOPPED, false},
        {"a handler destroys the window that owns the dialog", HOST_DESTROYS_OWNER, false},
    };
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrbelJanelaDoAplicativo";
    RegisterClassA(&wc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RevokeTokens();
        service.Admin("outcomes", c.signs ? R"({"outcome":"approve","after_polls":6})" : R"({"outcome":"pending"})");
        host = HostState{c.action, nullptr, 0, 0, GetCurrentThreadId(), false, TRUE, TRUE, 0, 0};
        host.window = CreateWindowExA(0, wc.lpszClassName, "Aplicativo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                                      200, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(nullptr, host.window);
        SetActiveWindow(host.window);
        host.prov = AcquireCsp(serial.c_str());
        ASSERT_NE(0u, host.prov);
        std::vector<BYTE> value = Digest(40 + (int)c.action);
        host.hash = HashWithValue(host.prov, CALG_SHA_256, value);
        ASSERT_NE(0u, host.hash);
        UINT_PTR timer = SetTimer(nullptr, 0, 200, HostTimer);

        DWORD start = GetTickCount();
        DWORD error = 0;
        std::vector<BYTE> signature = SignHash(host.hash, 0, false, &error);
        DWORD took = GetTickCount() - start;
        KillTimer(nullptr, timer);
        int pollsAtReturn = TotalPolls(service);

        EXPECT_TRUE(host.acted) << "the dialog was shown and the host's handler ran";
        EXPECT_LT(took, 20000u);
        if (c.signs) {
            EXPECT_FALSE(host.destroyResult) << "the hash in use was destroyed under the waiting call";
            EXPECT_EQ((DWORD)ERROR_BUSY, host.destroyError);
            EXPECT_FALSE(host.releaseResult) << "the context in use was released under the waiting call";
            EXPECT_EQ((DWORD)ERROR_BUSY, host.releaseError);
            ASSERT_EQ(0u, error) << std::hex << error;
            EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature));
        } else {
            EXPECT_NE(0u, error) << "no approval, no signature";
        }
        if (c.action == HOST_QUITS || c.action == HOST_THREAD_STOPPED) {
            MSG msg;
            EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
                << "the quit request is left for the thread's own loop";
            EXPECT_EQ(7u, msg.wParam);
        }
        // The call returned with its poll ended: the service hears nothing more of it.
        Sleep(1500);
        EXPECT_EQ(pollsAtReturn, TotalPolls(service));

        if (c.action != HOST_RELEASES_WHAT_IS_IN_USE) {
            EXPECT_TRUE(CryptDestroyHash(host.hash));
            EXPECT_TRUE(CryptReleaseContext(host.prov, 0));
        } // else advapi32 has freed its own records of both handles already
        if (IsWindow(host.window))
            DestroyWindow(host.window);
    }
}

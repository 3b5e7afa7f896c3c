/*
 * Exercises the provider session object that the shared `session`, `nrProvider` and `nrNuvra`
 * stand for. It checks how opening and freeing sessions load and forget the certificate store. It
 * covers opening keys by serial number or modulus checksum, and how session, key and hash handles
 * are validated against the session's lists. It also covers releasing keys and hashes, the
 * GetParam size-query and copy protocol, CopyDataResult's copying rules, and nrConvResultNTE's
 * mapping of result codes onto the thread's last error.
 */
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TCertificateStore.h"
#include "TNRProvider.h"
#include "TNRProviderDataHash.h"
#include "TNRProviderKey.h"
#include "TNuvra.h"
#include "TestProvider.h"
#include "nrAppGlobal.h"

using namespace testsupport;

namespace {

// The two codes the provider calls return for a null argument and for a handle that no list knows.
const int BAD_PARAM = (int)NTE_INVALID_PARAMETER;
const int BAD_HANDLE = ERROR_INVALID_HANDLE;

// Reads the fixture's expected CRC-32 text and parses it as hex; strtoul stops at the first
// non-hex character and gives 0 when there is none.
unsigned int Crc(const char *fixture)
{
    return (unsigned int)strtoul(PkiExpected(std::string(fixture) + ".crc32").c_str(), nullptr, 16);
}

class TNRProviderTest : public ProviderTest {};

// The store is read when the first session opens and forgotten when the last one closes.
class TNRProviderStoreTest : public TNRProviderTest {
protected:
    // Clears the provider's certificates before the base fixture opens its session, because the
    // first session reads the store and the test expects it empty.
    void SetUp() override
    {
        RemoveProviderCertificates(NR_CSP_NAME);
        TNRProviderTest::SetUp();
    }
    // Removing again after the base teardown keeps the certificate installed by the test out of
    // later tests.
    void TearDown() override
    {
        TNRProviderTest::TearDown();
        RemoveProviderCertificates(NR_CSP_NAME);
    }
};

TEST_F(TNRProviderStoreTest, FirstSessionLoadsTheStoreAndTheLastCloseEmptiesIt)
{
    // The identity digest is filled in by the session the fixture opened.
    EXPECT_NE(nullptr, nrNuvra->Identify.hashDNA.digestHexAscii) << "the first session reads the identity";
    EXPECT_EQ(0, nrNuvra->listCertStore.Count());
    TCertificate ours;
    TArvoMemory pem;
    pem.AddString(ReadFixture("pki/ee2048.pem").c_str());
    ASSERT_TRUE(ours.LoadCert_FromMemory(&pem));
    TCertificateStore store;
    ASSERT_EQ(1, store.InstallCert(&ours, "MY", NR_CSP_NAME));

    TNRProvider *second = nullptr;
    // A second open hands back the same object and only raises the session count, so the store
    // installed just above is not read yet.
    ASSERT_EQ(0, nrProvider->OpenStorageProvider(&second));
    EXPECT_EQ(nrProvider, second);
    EXPECT_EQ(2, nrProvider->QtdSession);
    EXPECT_EQ(0, nrNuvra->listCertStore.Count()) << "only the first session reads the store";
    // Both frees pass the same pointer because both opens returned one object; the count drops 2 →
    // 1 → 0.
    EXPECT_EQ(0, nrProvider->FreeProvider(session, nullptr));
    EXPECT_EQ(0, nrProvider->FreeProvider(session, nullptr));
    EXPECT_EQ(0, nrProvider->QtdSession);

    // Opening again from a count of zero reads the store afresh and now finds the installed
    // certificate.
    ASSERT_EQ(0, nrProvider->OpenStorageProvider(&session));
    ASSERT_EQ(1, nrNuvra->listCertStore.Count()) << "the store is read again";
    TNRProviderKey *key = nullptr, *other = nullptr;
    // Both spellings of the serial open keys on the one installed certificate, each as its own key
    // object.
    ASSERT_EQ(0, nrProvider->OpenKey(session, &key, "c0ffee0123456789abcdef", 0, 0, 0));
    ASSERT_EQ(0, nrProvider->OpenKey(session, &other, "C0FFEE0123456789ABCDEF", 0, 0, 0));
    TNRProviderDataHash *hash = nullptr;
    ASSERT_EQ(0, nrProvider->CreateHash(session, key, CALG_SHA1, 0, 0, &hash));
    const ULONG_PTR hKey = nrProvider->ListProvKey.Handle(key), hOther = nrProvider->ListProvKey.Handle(other);
    const ULONG_PTR hHash = nrProvider->ListProvDataHash.Handle(hash);

    // Two sessions; closing one drops only its own key.
    ASSERT_EQ(0, nrProvider->OpenStorageProvider(&second));
    // Registers the second session in the session list so that its handle can be checked as spent
    // once the last session closes.
    const ULONG_PTR hSecond = nrProvider->ListProvSession.Add(second);
    // With a key argument, FreeProvider releases only that key: its handle turns invalid while the
    // other key and the hash stay valid.
    EXPECT_EQ(0, nrProvider->FreeProvider(session, key));
    EXPECT_EQ(1, nrProvider->QtdSession);
    EXPECT_EQ(BAD_HANDLE, nrCheckParamExt(session, hKey));
    EXPECT_EQ(0, nrCheckParamExt(session, hOther, hHash));
    EXPECT_EQ(1, nrNuvra->listCertStore.Count());

    // The last one destroys every object, spends every handle and forgets the certificates.
    EXPECT_EQ(0, nrProvider->FreeProvider(session, other));
    EXPECT_EQ(0, nrProvider->QtdSession);
    EXPECT_EQ(0, nrProvider->ListProvKey.Count());
    EXPECT_EQ(0, nrProvider->ListProvDataHash.Count());
    EXPECT_EQ(0, nrProvider->ListProvSession.Count());
    EXPECT_EQ(BAD_HANDLE, nrCheckParamExt(session, hOther, hHash));
    TNRProvider *found = nullptr;
    EXPECT_EQ(BAD_HANDLE, nrGetProvSession(&found, hSecond));
    EXPECT_EQ(0, nrNuvra->listCertStore.Count());
    // Null arguments are refused before any session bookkeeping.
    EXPECT_EQ(BAD_PARAM, nrProvider->FreeProvider(nullptr, nullptr));
    EXPECT_EQ(BAD_PARAM, nrProvider->OpenStorageProvider(nullptr));
}

TEST_F(TNRProviderTest, OpenKeyBySerialNumberInAnyCaseOrByModulus)
{
    TCertificate *ee2048 = AddCertificate(ReadFixture("pki/ee2048.pem"));
    TCertificate *ee3072 = AddCertificate(ReadFixture("pki/ee3072.pem"));
    ASSERT_TRUE(ee2048 && ee3072);
    // A key lookup: serial text (or null), modulus CRC (0 for none), expected result and the
    // certificate the key must refer to.
    struct Case {
        const char *name;
        unsigned int crc;
        int result;
        TCertificate *certificate;
    } cases[] = {
        {"c0ffee0123456789abcdef", 0, 0, ee2048},
        {"C0FFEE0123456789ABCDEF", Crc("ee2048"), 0, ee2048},
        {"C0FFEE0123456789ABCDEF", Crc("ee3072"), (int)NTE_NO_KEY, nullptr}, // both must match one certificate
        {nullptr, Crc("ee3072"), 0, ee3072},
        {"1001", 0, 0, ee3072},
        {"ABCD", 0, (int)NTE_NO_KEY, nullptr},
        {"", 0, (int)NTE_NO_KEY, nullptr},
        {nullptr, 0, BAD_PARAM, nullptr},
    };
    // Baseline of the key list, so that each success can be shown to add exactly one object and
    // each failure none.
    int count = nrProvider->ListProvKey.Count();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " " + std::to_string(c.crc));
        TNRProviderKey *key = nullptr;
        // With a serial and a CRC both given, they must name the same certificate; a null serial
        // with a CRC matches by modulus alone; a null serial with no CRC is a bad parameter.
        EXPECT_EQ(c.result, nrProvider->OpenKey(session, &key, c.name, AT_SIGNATURE, 0, c.crc));
        if (c.result != 0) {
            EXPECT_EQ(nullptr, key);
            EXPECT_EQ(count, nrProvider->ListProvKey.Count());
            continue;
        }
        ASSERT_NE(nullptr, key);
        // Opening the same certificate twice still creates a second key object.
        EXPECT_EQ(++count, nrProvider->ListProvKey.Count()) << "every opening makes a new key object";
        EXPECT_EQ(c.certificate, key->CertificateKey);
        EXPECT_EQ(session, key->ProvSession);
        // Every certificate key comes out as an RSA signing key with PKCS#1 type-1 private-key
        // padding.
        EXPECT_EQ(NRK_TCertificate, key->KeyType);
        EXPECT_EQ(TKP_PAD_PKCS1, key->KeyPadding);
        EXPECT_EQ(TKS1_Type1_PrivateKey, key->KeyPaddingPKCS1Type);
        EXPECT_EQ((ALG_ID)CALG_RSA_SIGN, key->AlgId);
    }
    // A null output pointer is refused even for a serial that exists.
    EXPECT_EQ(BAD_PARAM, nrProvider->OpenKey(session, nullptr, "1001", 0, 0, 0));
}

// Handles are numbers of the session's lists: a released object's handle, an object's
// address and a handle of the other kind are all unknown.
TEST_F(TNRProviderTest, HandleChecks)
{
    TNRProviderKey *key = OpenKey(AddCertificate(ReadFixture("pki/ee2048.pem")));
    // A second key on the store's first certificate, freed below to produce a spent key handle.
    TNRProviderKey *freed = OpenKey(nrNuvra->listCertStore.Get(0));
    ASSERT_TRUE(key && freed);
    TNRProviderDataHash *hash = nullptr, *destroyed = nullptr;
    ASSERT_EQ(0, nrProvider->CreateHash(session, key, CALG_SHA_256, 0, 0, &hash));
    ASSERT_EQ(0, nrProvider->CreateHash(session, key, CALG_SHA_256, 0, 0, &destroyed));
    const ULONG_PTR hKey = nrProvider->ListProvKey.Handle(key), hFreed = nrProvider->ListProvKey.Handle(freed);
    const ULONG_PTR hHash = nrProvider->ListProvDataHash.Handle(hash);
    const ULONG_PTR hDestroyed = nrProvider->ListProvDataHash.Handle(destroyed);
    ASSERT_EQ(0, nrProvider->FreeKey(session, freed));
    ASSERT_EQ(0, nrProvider->DestroyHash(session, destroyed));
    // Handle gives 0 for an object that is no longer in its list.
    EXPECT_EQ(0u, nrProvider->ListProvKey.Handle(freed));
    EXPECT_EQ(0u, nrProvider->ListProvDataHash.Handle(destroyed));

    // A stack address that is in no list serves as a foreign session, key and hash.
    int foreign = 0; // an address that no list holds
    TNRProvider *foreignSession = reinterpret_cast<TNRProvider *>(&foreign);
    const ULONG_PTR foreignHandle = (ULONG_PTR)&foreign;
    // One call of the three-argument check, with the result the full check must give.
    struct Case {
        const char *what;
        TNRProvider *session;
        ULONG_PTR key;
        ULONG_PTR hash;
        int result;
    } cases[] = {
        {"all valid", session, hKey, hHash, 0},
        {"null session", nullptr, hKey, hHash, BAD_PARAM},
        {"foreign session", foreignSession, hKey, hHash, BAD_HANDLE},
        {"null key", session, 0, hHash, BAD_PARAM},
        {"foreign key", session, foreignHandle, hHash, BAD_HANDLE},
        {"key object's address", session, (ULONG_PTR)key, hHash, BAD_HANDLE},
        {"freed key", session, hFreed, hHash, BAD_HANDLE},
        {"hash given as key", session, hHash, hHash, BAD_HANDLE},
        {"null hash", session, hKey, 0, BAD_PARAM},
        {"foreign hash", session, hKey, foreignHandle, BAD_HANDLE},
        {"hash object's address", session, hKey, (ULONG_PTR)hash, BAD_HANDLE},
        {"destroyed hash", session, hKey, hDestroyed, BAD_HANDLE},
        {"key given as hash", session, hKey, hKey, BAD_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, nrCheckParamExt(c.session, c.key, c.hash));
        // The shorter forms stop at what they check.
        bool keyOk = c.key == hKey;
        // The two-argument form checks only the session and then the key, so a bad hash no longer
        // matters. With our session, key hHash gives BAD_HANDLE and key 0 gives BAD_PARAM. With
        // any other session, the session check fails first and gives the same result as the full
        // form.
        EXPECT_EQ(c.session == session ? (keyOk ? 0 : c.key ? BAD_HANDLE : BAD_PARAM) : c.result,
                  nrCheckParamExt(c.session, c.key));
        // The one-argument form checks the session alone, so it passes for our session whatever
        // the key and hash were.
        EXPECT_EQ(c.session == session ? 0 : c.result, nrCheckParamExt(c.session));
    }
    // Find maps a handle back to the same object the list was given.
    EXPECT_EQ(key, nrProvider->ListProvKey.Find(hKey));
    EXPECT_EQ(hash, nrProvider->ListProvDataHash.Find(hHash));

    // The CryptoAPI provider handle is a key: its session.
    TNRProvider *found = nullptr;
    // A key handle resolves to the session that owns the key.
    EXPECT_EQ(0, nrGetProvSessionFromKey(&found, hKey));
    EXPECT_EQ(session, found);
    // Null, foreign, a raw object address, a freed key and a hash handle must all fail to resolve
    // and leave the output null.
    const ULONG_PTR notKeys[] = {0, foreignHandle, (ULONG_PTR)key, hFreed, hHash};
    for (ULONG_PTR notKey : notKeys) {
        found = nullptr;
        EXPECT_EQ(BAD_HANDLE, nrGetProvSessionFromKey(&found, notKey)) << notKey;
        EXPECT_EQ(nullptr, found);
    }
    EXPECT_EQ(BAD_PARAM, nrGetProvSessionFromKey(nullptr, hKey));

    // The CNG provider handle names one opened session, until that session is freed.
    const ULONG_PTR hSession = nrProvider->ListProvSession.Add(session);
    // A second registration of the same session, deleted at once to obtain a session handle that
    // has been spent.
    const ULONG_PTR hClosed = nrProvider->ListProvSession.Add(session);
    ASSERT_EQ(1, nrProvider->ListProvSession.Delete(hClosed));
    EXPECT_EQ(0, nrGetProvSession(&found, hSession));
    EXPECT_EQ(session, found);
    const struct {
        ULONG_PTR handle;
        int result;
    } sessions[] = {{0, BAD_PARAM}, {hClosed, BAD_HANDLE}, {(ULONG_PTR)session, BAD_HANDLE},
                    {foreignHandle, BAD_HANDLE}, {hKey, BAD_HANDLE}};
    for (const auto &c : sessions) {
        found = nullptr;
        EXPECT_EQ(c.result, nrGetProvSession(&found, c.handle)) << c.handle;
        EXPECT_EQ(nullptr, found);
    }
    EXPECT_EQ(BAD_PARAM, nrGetProvSession(nullptr, hSession));
}

TEST_F(TNRProviderTest, FreeKeyAndDestroyHashReleaseEachObjectOnce)
{
    TNRProviderKey *key = OpenKey(AddCertificate(ReadFixture("pki/ee2048.pem")));
    ASSERT_NE(nullptr, key);
    TNRProviderKey *kept = OpenKey(nrNuvra->listCertStore.Get(0));
    // Sets a signing token so the test can show that releasing a key clears it.
    nrNuvra->Conex.TokenSign.Value = "token";
    nrNuvra->Conex.TokenSign.IsValid = 1;
    EXPECT_EQ(0, nrProvider->FreeKey(session, key));
    EXPECT_EQ(0, nrNuvra->Conex.TokenSign.IsValid) << "releasing any key forgets the signing token";
    EXPECT_EQ(nullptr, nrNuvra->Conex.TokenSign.Value);
    // A key that has already been released is answered with NTE_NO_MEMORY, not with a handle
    // error.
    EXPECT_EQ((int)NTE_NO_MEMORY, nrProvider->FreeKey(session, key));
    EXPECT_EQ(BAD_PARAM, nrProvider->FreeKey(session, nullptr));
    // Only the key kept above is left in the list.
    EXPECT_EQ(1, nrProvider->ListProvKey.Count());

    TNRProviderDataHash *hash = nullptr;
    const struct {
        ALG_ID algId;
        int result;
    } refused[] = {{CALG_RC4, (int)NTE_FAIL}, {0, (int)NTE_BAD_ALGID}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.algId);
        EXPECT_EQ(r.result, nrProvider->CreateHash(session, kept, r.algId, 0, 0, &hash));
        EXPECT_EQ(nullptr, hash);
        EXPECT_EQ(0, nrProvider->ListProvDataHash.Count()) << "a hash of no known algorithm is taken back";
    }
    EXPECT_EQ(BAD_PARAM, nrProvider->CreateHash(session, kept, CALG_SHA1, 0, 0, nullptr));
    EXPECT_EQ(BAD_PARAM, nrProvider->CreateHash(session, nullptr, CALG_SHA1, 0, 0, &hash));
    ASSERT_EQ(0, nrProvider->CreateHash(session, kept, CALG_SHA1, 0, 0, &hash));
    ASSERT_NE(nullptr, hash);
    // The new hash carries the OID information for its algorithm and starts with no data.
    ASSERT_NE(nullptr, hash->HashPaddingOIDInfo);
    EXPECT_EQ((ALG_ID)CALG_SHA1, hash->HashPaddingOIDInfo->AlgId);
    EXPECT_EQ(0u, hash->DataValue.LenFileData);
    EXPECT_EQ(0, nrProvider->DestroyHash(session, hash));
    // Destroying an already destroyed hash returns the same code as freeing a key twice.
    EXPECT_EQ((int)NTE_NO_MEMORY, nrProvider->DestroyHash(session, hash));
    EXPECT_EQ(BAD_PARAM, nrProvider->DestroyHash(session, nullptr));
}

TEST_F(TNRProviderTest, ProviderParameters)
{
    TNRProviderKey *key = OpenKey(AddCertificate(ReadFixture("pki/ee2048.pem")));
    ASSERT_NE(nullptr, key);
    // Turns a DWORD into its raw bytes in memory order, which is the form GetParam writes.
    auto dword = [](DWORD value) { return std::string(reinterpret_cast<const char *>(&value), sizeof value); };
    // Text values are reported with their terminating NUL, so the expected bytes include it.
    auto text = [](const std::string &value) { return value + std::string(1, '\0'); };
    // A parameter, its expected result and the exact bytes expected on success.
    struct Case {
        DWORD type;
        int result;
        std::string value;
    } cases[] = {
        {PP_IMPTYPE, 0, dword(0xB)},
        {PP_NAME, 0, text(NR_CSP_NAME)},
        {PP_VERSION, 0, dword(0x9999)},
        {PP_CONTAINER, 0, text("C0FFEE0123456789ABCDEF")},
        {PP_UNIQUE_CONTAINER, 0, text("C0FFEE0123456789ABCDEF")},
        {PP_PROVTYPE, 0, dword(1)},
        {PP_KEYSTORAGE, 0, dword(1)},
        {PP_KEYSET_TYPE, 0, dword(0)},
        {PP_SIG_KEYSIZE_INC, 0, dword(1024)},
        {PP_KEYX_KEYSIZE_INC, 0, dword(1024)},
        {PP_USE_HARDWARE_RNG, ERROR_INVALID_PARAMETER, ""},
        {PP_KEYSPEC, 0, dword(3)},
        {PP_SMARTCARD_READER, 0, text("NRKeyCSP")},
        {PP_ADMIN_PIN, (int)NTE_BAD_TYPE, ""},
        {0, (int)NTE_BAD_TYPE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Size query, then the value into a buffer with room to spare.
        DWORD len = 12345;
        EXPECT_EQ(c.result, nrProvider->GetParam(session, key, c.type, nullptr, &len, 0));
        EXPECT_EQ(c.result == 0 ? (DWORD)c.value.size() : 12345u, len) << "a failure leaves the length alone";
        std::vector<BYTE> buffer(300, 0xAA);
        len = (DWORD)buffer.size();
        EXPECT_EQ(c.result, nrProvider->GetParam(session, key, c.type, buffer.data(), &len, 0));
        if (c.result != 0)
            continue;
        ASSERT_EQ(c.value.size(), len);
        EXPECT_EQ(c.value, std::string(reinterpret_cast<const char *>(buffer.data()), len));
        // GetParam zeroes the whole buffer it is given, so the bytes after the value must be 0
        // rather than the 0xAA fill.
        EXPECT_EQ(std::vector<BYTE>(buffer.size() - len, 0), std::vector<BYTE>(buffer.begin() + len, buffer.end()))
            << "the caller's buffer is zero-filled over its length";
    }

    // The containers, one a call until ERROR_NO_MORE_ITEMS: the key's certificate among them (the
    // store may hold others of the provider).
    std::vector<std::string> containers;
    // CRYPT_FIRST restarts the enumeration on the first call only; later calls pass 0 to get the
    // next name.
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
        char name[128];
        DWORD size = sizeof name;
        int result = nrProvider->GetParam(session, key, PP_ENUMCONTAINERS, (BYTE *)name, &size, flags);
        // The cap of 51 names stops a list that never ends; at that point the result is still 0,
        // so the expectation below fails.
        if (result != 0 || containers.size() > 50) {
            EXPECT_EQ(ERROR_NO_MORE_ITEMS, result);
            break;
        }
        // Each reported size counts the name's terminating NUL.
        EXPECT_EQ(strlen(name) + 1, size);
        containers.push_back(name);
    }
    EXPECT_NE(containers.end(), std::find(containers.begin(), containers.end(), "C0FFEE0123456789ABCDEF"));

    // One byte short: nothing written, the needed length returned.
    DWORD needed = (DWORD)strlen(NR_CSP_NAME) + 1;
    std::vector<BYTE> shortBuffer(needed - 1, 0xAA);
    DWORD len = needed - 1;
    EXPECT_EQ(ERROR_MORE_DATA, nrProvider->GetParam(session, key, PP_NAME, shortBuffer.data(), &len, 0));
    EXPECT_EQ(needed, len);
    EXPECT_EQ(std::vector<BYTE>(needed - 1, 0xAA), shortBuffer);
    // Null buffer and null length together are refused.
    EXPECT_EQ(BAD_PARAM, nrProvider->GetParam(session, key, PP_NAME, nullptr, nullptr, 0));

    DWORD value = 1;
    // SetParam refuses a null value before it checks the type; neither parameter can be set.
    EXPECT_EQ(BAD_PARAM, nrProvider->SetParam(session, key, PP_KEYSET_SEC_DESCR, nullptr, 0));
    EXPECT_EQ((int)NTE_BAD_TYPE, nrProvider->SetParam(session, key, PP_KEYSET_SEC_DESCR, (BYTE *)&value, 0));
    EXPECT_EQ((int)NTE_BAD_TYPE, nrProvider->SetParam(session, key, PP_USE_HARDWARE_RNG, (BYTE *)&value, 0));
}

TEST_F(TNRProviderTest, CopyDataResultHandsOutTheResult)
{
    TArvoMemory result;
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    result.Add(bytes, sizeof bytes);
    // One call: whether a buffer is given, the buffer's size, whether to copy in reverse, and the
    // expected code.
    struct Case {
        const char *what;
        bool buffer;
        DWORD max;
        int invert;
        int code;
        std::vector<BYTE> copied; // the buffer afterwards (7 bytes, 0xEE before)
    } cases[] = {
        {"length only", false, 0, 0, 0, {}},
        {"exact length", true, 5, 0, 0, {1, 2, 3, 4, 5, 0xEE, 0xEE}},
        {"reversed", true, 7, 1, 0, {5, 4, 3, 2, 1, 0xEE, 0xEE}},
        {"one byte short", true, 4, 0, (int)ERROR_MORE_DATA, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> buffer(7, 0xEE);
        // 999 shows that the result's length (5) is always written, even when the copy is refused.
        DWORD len = 999;
        EXPECT_EQ(c.code, nrProvider->CopyDataResult(session, &result, c.buffer ? buffer.data() : nullptr, &len,
                                                     c.max, ERROR_MORE_DATA, c.invert));
        EXPECT_EQ(5u, len) << "the result's length, also when it does not fit";
        if (c.buffer) {
            EXPECT_EQ(c.copied, buffer);
        }
    }
    DWORD len = 0;
    TArvoMemory empty;
    // An empty result, a null result and a null length pointer are all refused as bad parameters.
    EXPECT_EQ(BAD_PARAM, nrProvider->CopyDataResult(session, &empty, nullptr, &len, 0, ERROR_MORE_DATA));
    EXPECT_EQ(BAD_PARAM, nrProvider->CopyDataResult(session, nullptr, nullptr, &len, 0, ERROR_MORE_DATA));
    EXPECT_EQ(BAD_PARAM, nrProvider->CopyDataResult(session, &result, nullptr, nullptr, 0, ERROR_MORE_DATA));
}

TEST_F(TNRProviderTest, ConvResultSetsTheThreadsLastError)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // A zero result becomes TRUE and clears the last error that was set just before.
    EXPECT_EQ(TRUE, nrConvResultNTE(0));
    EXPECT_EQ((DWORD)ERROR_SUCCESS, GetLastError());
    const int codes[] = {(int)NTE_BAD_SIGNATURE, ERROR_MORE_DATA, (int)NTE_SILENT_CONTEXT, 542};
    // Any non-zero code, whether an NTE value, a plain Win32 code or another number, becomes FALSE
    // and is stored unchanged as the last error.
    for (int code : codes) {
        EXPECT_EQ(FALSE, nrConvResultNTE(code));
        EXPECT_EQ((DWORD)code, GetLastError());
    }
}

} // namespace

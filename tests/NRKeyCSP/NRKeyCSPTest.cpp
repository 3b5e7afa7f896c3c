// The CryptoAPI provider as applications reach it: registered like any provider, called through
// advapi32 and crypt32, with the user's certificate installed in "MY" and the keys at the
// reference service.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AppEdition.h"
#include "CspTestFixture.h"
#include "FixturePath.h"
#include "PlatRotinas.h"
#include "TestCspRegistration.h"

using namespace testsupport;

namespace {

// Reads a string parameter through advapi32. On failure it returns "error" with the code, so the
// comparison shows the code in its message.
std::string ProvText(HCRYPTPROV prov, DWORD param)
{
    char text[512] = {0};
    DWORD len = sizeof text;
    if (!CryptGetProvParam(prov, param, reinterpret_cast<BYTE *>(text), &len, 0))
        return "error " + std::to_string(GetLastError());
    return std::string(text);
}

// Lowercases ASCII letters. The cast to unsigned char keeps bytes above 127 out of tolower's
// negative range.
std::string Lower(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

// Two passes: first the length, then the blob. Either failure gives an empty vector. When asked
// for, *error is the last error on failure and 0 on success.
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

class NRKeyCSPTest : public CspTest {
protected:
    // Signs the SHA-256 value of the seed in the context (the length asked first) and checks the
    // signature with the system's provider against the certificate.
    void SignAndCheck(HCRYPTPROV prov, int seed)
    {
        // The same seed always gives the same hash value, so the system check below can rebuild
        // it.
        std::vector<BYTE> value = Digest(seed);
        HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
        DWORD error = 0;
        std::vector<BYTE> signature = SignHash(hash, 0, true, &error);
        // The hash is destroyed before the expectations, so a failed check leaves no object open.
        CryptDestroyHash(hash);
        EXPECT_EQ(0u, error) << std::hex << error;
        // A result of 0 from SystemVerify is what the tests treat as the system provider accepting
        // the signature against the certificate.
        EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature));
    }
};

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
    // Containers are matched without regard to case. A null container is accepted only together
    // with CRYPT_VERIFYCONTEXT, while an empty one fails without it and succeeds with it.
    const Case cases[] = {
        {"serial number in lower case", Lower(serial), false, 0, 0},
        {"silent flag is accepted", serial, false, CRYPT_SILENT, 0},
        {"unknown container", "0123456789ABCDEF0123456789ABCDEF", false, 0, (DWORD)NTE_NO_KEY},
        {"empty container", "", false, 0, (DWORD)NTE_NO_KEY},
        {"verify context", serial, false, CRYPT_VERIFYCONTEXT, (DWORD)NTE_BAD_FLAGS},
        {"new key set", serial, false, CRYPT_NEWKEYSET, (DWORD)NTE_BAD_FLAGS},
        {"machine key set", serial, false, CRYPT_MACHINE_KEYSET, (DWORD)NTE_BAD_FLAGS},
        {"no container", "", true, 0, (DWORD)NTE_INVALID_PARAMETER},
        {"no container, verify context", "", true, CRYPT_VERIFYCONTEXT, 0},
        {"empty container, verify context", "", false, CRYPT_VERIFYCONTEXT, 0},
    };
    // The library stays loaded, as in an application that holds another context: a failed
    // acquire that unloads it loses its last error in Wine's advapi32 for some codes.
    HMODULE keepLoaded = LoadLibraryA(InstalledCspPath().c_str());
    // The extra reference keeps the library loaded across each case's release, so every failing
    // case reports its own error code.
    ASSERT_NE(nullptr, keepLoaded);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD error = 0;
        // The null and empty cases differ here: one passes no pointer at all, the other a pointer
        // to an empty string.
        HCRYPTPROV prov = AcquireCsp(c.nullContainer ? nullptr : c.container.c_str(), c.flags, &error);
        EXPECT_EQ(c.error, error) << std::hex << error;
        // Failing cases open nothing, so there is nothing to read back or release.
        if (!prov)
            continue;
        // A verify context has no container, so only the provider name is read back for it.
        if (!(c.flags & CRYPT_VERIFYCONTEXT)) {
            // Given in lower case, the container still reads back as the serial exactly as
            // installed.
            EXPECT_EQ(serial, ProvText(prov, PP_CONTAINER));
        }
        EXPECT_EQ(std::string(NR_CSP_NAME), ProvText(prov, PP_NAME));
        EXPECT_TRUE(CryptReleaseContext(prov, 0));
    }
    FreeLibrary(keepLoaded);
}

TEST_F(NRKeyCSPTest, SigningOneHashTwiceAsksOnceAndMakesOneServiceRequest)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    // Seed 1 gives the value signed twice below.
    std::vector<BYTE> value = Digest(1);
    HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
    ASSERT_NE(0u, hash);

    DWORD error = 0, queried = 0;
    // The first signing call also reports the length it queried in `queried`. The second call
    // signs straight away.
    std::vector<BYTE> first = SignHash(hash, 0, true, &error, &queried);
    ASSERT_EQ(0u, error) << std::hex << error;
    std::vector<BYTE> second = SignHash(hash, 0, false, &error);
    ASSERT_EQ(0u, error) << std::hex << error;
    EXPECT_EQ(128u, queried);
    // Both calls give the same bytes, and the service saw one device code and one signature
    // request for the two.
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, ServiceRequests("devicecode"));
    EXPECT_EQ(1, ServiceRequests("signature"));
    EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, first));

    // A buffer one byte short: refused, nothing written, the needed length returned.
    std::vector<BYTE> shortBuffer(127, 0xAA);
    DWORD len = (DWORD)shortBuffer.size();
    // The signature is 128 bytes, so a 127-byte buffer is refused with ERROR_MORE_DATA and the
    // needed length is written back.
    EXPECT_FALSE(CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, shortBuffer.data(), &len));
    EXPECT_EQ((DWORD)ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(128u, len);
    // Every byte still holds 0xAA, so nothing was written into the short buffer.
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
    // The DigestInfo and bare-value layouts must both sign. X9.31 is refused with NTE_BAD_FLAGS.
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
        // A fresh hash per case, so each case's flags can only affect its own object.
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
        // A new value on a hash that was just signed. The hash must accept it and give it back.
        ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, next.data(), 0));
        std::vector<BYTE> back(64, 0);
        len = (DWORD)back.size();
        EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, back.data(), &len, 0));
        back.resize(len);
        EXPECT_EQ(next, back);
        // Signed with no flags, the new value must verify as an ordinary SHA-256 DigestInfo
        // signature, so no flag carried over.
        std::vector<BYTE> plain = SignHash(hash, 0, true, &error);
        EXPECT_EQ(0u, error) << std::hex << error;
        EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, next, plain));
        CryptDestroyHash(hash);
    }
    // Only the first two cases produced signatures.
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
    // The context's own user key and a copy of its public key imported back. Both must check the
    // signature the same way.
    ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &userKey));
    std::vector<BYTE> blob = ExportPublicKey(userKey);
    ASSERT_FALSE(blob.empty());
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), (DWORD)blob.size(), 0, 0, &importedKey));
    for (HCRYPTKEY publicKey : {userKey, importedKey}) {
        EXPECT_TRUE(CryptVerifySignatureA(hash, signature.data(), (DWORD)signature.size(), publicKey, nullptr, 0))
            << std::hex << GetLastError();
        std::vector<BYTE> flipped = signature;
        // Flipping one bit of byte 40 of the 128-byte signature must make the check fail with
        // NTE_BAD_SIGNATURE.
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

// The value of data hashed by the system's own provider, in one call.
std::vector<BYTE> SystemHash(ALG_ID alg, const std::vector<BYTE> &data)
{
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    // 64 bytes hold the longest value used here, SHA-512's.
    std::vector<BYTE> value(64);
    DWORD len = (DWORD)value.size();
    // Any step that fails sets len to 0, so an empty vector means failure. The cleanup below frees
    // whatever handles were made.
    if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(prov, alg, 0, 0, &hash) || !CryptHashData(hash, data.data(), (DWORD)data.size(), 0) ||
        !CryptGetHashParam(hash, HP_HASHVAL, value.data(), &len, 0))
        len = 0;
    value.resize(len);
    if (hash)
        CryptDestroyHash(hash);
    if (prov)
        CryptReleaseContext(prov, 0);
    return value;
}

TEST_F(NRKeyCSPTest, DataHashedHereGivesTheSystemProvidersValueAndItsSignature)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    std::vector<BYTE> data(1000);
    // A byte pattern that does not repeat within a short span, so the pieces are not
    // interchangeable.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (BYTE)(i * 13 + 5);
    const size_t cuts[] = {0, 1, 1, 700, 1000}; // pieces of 1, 0, 699 and 300 bytes
    for (ALG_ID alg : {CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_384, CALG_SHA_512}) {
        SCOPED_TRACE(alg);
        std::vector<BYTE> expected = SystemHash(alg, data);
        ASSERT_FALSE(expected.empty());
        // Read back, and signed without being read first.
        for (bool readFirst : {true, false}) {
            HCRYPTHASH hash = 0;
            ASSERT_TRUE(CryptCreateHash(prov, alg, 0, 0, &hash));
            // The pieces include an empty one, so a HashData call of length 0 must be accepted
            // without changing the value.
            for (size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; i++)
                ASSERT_TRUE(CryptHashData(hash, data.data() + cuts[i], (DWORD)(cuts[i + 1] - cuts[i]), 0))
                    << std::hex << GetLastError();
            // With readFirst, the value is read back before signing. Otherwise signing is the
            // first time the value is finished.
            if (readFirst) {
                std::vector<BYTE> value(64, 0);
                DWORD len = (DWORD)value.size();
                ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &len, 0));
                value.resize(len);
                EXPECT_EQ(expected, value);
            }
            DWORD error = 0;
            std::vector<BYTE> signature = SignHash(hash, 0, true, &error);
            EXPECT_EQ(0u, error) << std::hex << error;
            EXPECT_EQ(0u, SystemVerify(cert, alg, expected, signature));
            // The value was final once read or signed: no more data goes in.
            EXPECT_FALSE(CryptHashData(hash, data.data(), 10, 0));
            EXPECT_EQ((DWORD)NTE_BAD_HASH_STATE, GetLastError());
            CryptDestroyHash(hash);
        }
    }
    // A value set by the caller still serves, also after data was hashed.
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    // Data is hashed in first, and then a set value replaces what was computed.
    ASSERT_TRUE(CryptHashData(hash, data.data(), 10, 0));
    std::vector<BYTE> value = Digest(3);
    EXPECT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, value.data(), 0));
    std::vector<BYTE> back(64, 0);
    DWORD len = (DWORD)back.size();
    EXPECT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, back.data(), &len, 0));
    back.resize(len);
    EXPECT_EQ(value, back);
    CryptDestroyHash(hash);

    HCRYPTHASH unknown = 0;
    // RC4 is not one of the hash algorithms this provider lists.
    EXPECT_FALSE(CryptCreateHash(prov, CALG_RC4, 0, 0, &unknown));
    // No algorithm is no hash: refused at once, before anyone is asked for anything.
    EXPECT_FALSE(CryptCreateHash(prov, 0, 0, 0, &unknown));
    EXPECT_EQ((DWORD)NTE_BAD_ALGID, GetLastError());
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

// The SSL 3 client signature: the caller's 36 bytes (MD5 and SHA-1 values) signed as they are.
TEST_F(NRKeyCSPTest, SSL3ValueIsSignedWithoutDigestInfo)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    // A 36-byte value, the length of an MD5 and a SHA-1 value together.
    std::vector<BYTE> value = Digest(50, 36);
    HCRYPTHASH hash = HashWithValue(prov, CALG_SSL3_SHAMD5, value);
    ASSERT_NE(0u, hash);
    DWORD error = 0;
    std::vector<BYTE> signature = SignHash(hash, 0, true, &error);
    ASSERT_EQ(0u, error) << std::hex << error;
    // The system provider accepts it as an SSL3 signature, which has no DigestInfo around the
    // value.
    EXPECT_EQ(0u, SystemVerify(cert, CALG_SSL3_SHAMD5, value, signature));
    EXPECT_FALSE(CryptHashData(hash, value.data(), 4, 0)) << "this value is never computed here";
    CryptDestroyHash(hash);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, AskingForTheSignaturesLengthAsksNobody)
{
    // Without a token copy, signing would need the user. Only a query that asks nobody can pass
    // the counts below.
    DeleteTokenCopy();
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    std::vector<BYTE> data(100, 0x41);
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, data.data(), (DWORD)data.size(), 0));
    {
        WindowsCreated windows;
        ASSERT_TRUE(windows.Hooked());
        DWORD len = 0;
        // A null buffer makes this a length query. It must answer 128 without creating any window.
        EXPECT_TRUE(CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, nullptr, &len)) << std::hex << GetLastError();
        EXPECT_EQ(128u, len);
        EXPECT_EQ(0, windows.Count());
    }
    EXPECT_EQ(0, ServiceRequests("devicecode"));
    EXPECT_EQ(0, ServiceRequests("signature"));
    // The query left the hash open: more data still goes in, and the signature is of all of it.
    ASSERT_TRUE(CryptHashData(hash, data.data(), (DWORD)data.size(), 0));
    DWORD error = 0;
    std::vector<BYTE> signature = SignHash(hash, 0, false, &error);
    ASSERT_EQ(0u, error) << std::hex << error;
    // The data signed is the two 100-byte pieces of 0x41, now taken as one buffer for the system
    // hash.
    data.resize(200, 0x41);
    EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, SystemHash(CALG_SHA_256, data), signature));
    EXPECT_EQ(1, ServiceRequests("devicecode"));
    CryptDestroyHash(hash);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, SilentContextSignsWithATokenAtHandAndOtherwiseShowsNothing)
{
    // The certificate as crypt32 finds it in the user's MY store, which is the form
    // CryptAcquireCertificatePrivateKey takes.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    ASSERT_NE(nullptr, store);
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    ASSERT_NE(nullptr, found);
    // Without a token copy and before any authorization, a silent context has nothing it can sign
    // with.
    DeleteTokenCopy();
    std::vector<BYTE> value = Digest(60);
    // The two ways an application asks for a silent context.
    struct Way {
        const char *what;
        std::function<HCRYPTPROV()> acquire;
    };
    // Two ways to get a silent context; each way is run through the same checks below.
    const Way ways[] = {
        {"crypt32, CRYPT_ACQUIRE_SILENT_FLAG",
         [&]() -> HCRYPTPROV {
             HCRYPTPROV prov = 0;
             DWORD keySpec = 0;
             BOOL callerFree = FALSE;
             // crypt32 opens the provider for this certificate without any UI.
             EXPECT_TRUE(CryptAcquireCertificatePrivateKey(found, CRYPT_ACQUIRE_SILENT_FLAG, nullptr, &prov, &keySpec,
                                                           &callerFree))
                 << std::hex << GetLastError();
             return prov;
         }},
        {"advapi32, CRYPT_SILENT", [&]() { return AcquireCsp(serial.c_str(), CRYPT_SILENT); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        HCRYPTPROV prov = way.acquire();
        ASSERT_NE(0u, prov);
        HCRYPTKEY userKey = 0;
        ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &userKey));
        HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
        WindowsCreated windows;
        ASSERT_TRUE(windows.Hooked());
        DWORD error = 0;
        // Signing needs the user, so it is refused with NTE_SILENT_CONTEXT and shows no window.
        EXPECT_TRUE(SignHash(hash, 0, true, &error).empty());
        EXPECT_EQ((DWORD)NTE_SILENT_CONTEXT, error);
        // A key opened through the silent context is silent too.
        std::vector<BYTE> buffer(128, 0x11);
        // 20 bytes to encrypt with the user key, with the full 128-byte buffer as room for the
        // block.
        DWORD len = 20;
        EXPECT_FALSE(CryptEncrypt(userKey, 0, TRUE, 0, buffer.data(), &len, (DWORD)buffer.size()));
        EXPECT_EQ((DWORD)NTE_SILENT_CONTEXT, GetLastError());
        EXPECT_EQ(0, windows.Count());
        EXPECT_EQ(0, ServiceRequests("devicecode"));
        EXPECT_EQ(0, ServiceRequests("signature"));
        CryptDestroyHash(hash);
        CryptDestroyKey(userKey);
        EXPECT_TRUE(CryptReleaseContext(prov, 0));
    }

    // Once the user has authorized the key elsewhere, the silent context signs.
    HCRYPTPROV asking = AcquireCsp(serial.c_str());
    HCRYPTHASH first = HashWithValue(asking, CALG_SHA_256, Digest(61));
    DWORD error = 0;
    SignHash(first, 0, false, &error);
    ASSERT_EQ(0u, error) << std::hex << error;
    CryptDestroyHash(first);
    EXPECT_TRUE(CryptReleaseContext(asking, 0));
    ASSERT_EQ(1, ServiceRequests("devicecode"));
    // The same two ways again. This time each must sign and show nothing.
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        HCRYPTPROV prov = way.acquire();
        ASSERT_NE(0u, prov);
        HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
        WindowsCreated windows;
        ASSERT_TRUE(windows.Hooked());
        std::vector<BYTE> signature = SignHash(hash, 0, true, &error);
        EXPECT_EQ(0u, error) << std::hex << error;
        EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature));
        EXPECT_EQ(0, windows.Count());
        CryptDestroyHash(hash);
        EXPECT_TRUE(CryptReleaseContext(prov, 0));
    }
    // Still one device code, so neither silent context asked anybody.
    EXPECT_EQ(1, ServiceRequests("devicecode"));
    CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
}

TEST_F(NRKeyCSPTest, ExportedPublicKeyIsTheCertificatesAndImportsBackToItsKey)
{
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    HCRYPTKEY userKey = 0;
    ASSERT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &userKey));
    std::vector<BYTE> blob = ExportPublicKey(userKey);
    // The blob is a 20-byte header followed by the 128-byte modulus.
    ASSERT_EQ(20u + 128u, blob.size());

    // The same blob as the system's provider makes of the certificate's public key.
    HCRYPTPROV system = 0;
    HCRYPTKEY systemKey = 0;
    ASSERT_TRUE(CryptAcquireContextA(&system, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    // The system provider imports the certificate's own public key. Its export must match this
    // provider's export byte for byte.
    ASSERT_TRUE(CryptImportPublicKeyInfo(system, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, &systemKey));
    EXPECT_EQ(ExportPublicKey(systemKey), blob);

    HCRYPTKEY imported = 0;
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), (DWORD)blob.size(), 0, 0, &imported));
    // Importing the blob and exporting it again gives the same bytes.
    EXPECT_EQ(blob, ExportPublicKey(imported));

    // A public key of no certificate of the user opens nothing.
    HCRYPTKEY other = 0;
    // A new 1024-bit key pair of the system provider, made exportable. It belongs to no
    // certificate of the user.
    ASSERT_TRUE(CryptGenKey(system, CALG_RSA_KEYX, (1024 << 16) | CRYPT_EXPORTABLE, &other));
    std::vector<BYTE> otherBlob = ExportPublicKey(other);
    HCRYPTKEY none = 0;
    EXPECT_FALSE(CryptImportKey(prov, otherBlob.data(), (DWORD)otherBlob.size(), 0, 0, &none));
    EXPECT_EQ((DWORD)NTE_NO_KEY, GetLastError());
    // A blob one byte longer than its key is malformed.
    std::vector<BYTE> longer = blob;
    // A single trailing zero byte makes the blob longer than its key.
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
    // Gets a user key and destroys it. Destroying it drops the token held in memory, so the next
    // signature must find the token somewhere else.
    auto destroyAUserKey = [&]() {
        HCRYPTKEY key = 0;
        ASSERT_TRUE(CryptGetUserKey(prov, AT_SIGNATURE, &key));
        EXPECT_TRUE(CryptDestroyKey(key));
    };

    // The first signature asks the user, which is one device code.
    SignAndCheck(prov, 20);
    EXPECT_EQ(1, ServiceRequests("devicecode"));
    destroyAUserKey();
    // After the drop, no second device code is requested and one more signature request is made.
    SignAndCheck(prov, 21);
    EXPECT_EQ(1, ServiceRequests("devicecode")) << "the registry copy should have served";
    EXPECT_EQ(2, ServiceRequests("signature"));

    // With the registry copy also deleted, only what the process itself holds is left.
    DeleteTokenCopy();
    destroyAUserKey();
    SignAndCheck(prov, 22);
    EXPECT_EQ(1, ServiceRequests("devicecode")) << "without the registry copy the process's own copy serves";
    EXPECT_EQ(3, ServiceRequests("signature"));
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

// A host that cannot write the registry copy (a low-integrity process): the approval obtained
// in the process serves it, asked once for the length query and two signatures.
TEST_F(NRKeyCSPTest, ApprovalServesTheProcessWhenTheRegistryCopyCannotBeWritten)
{
    // The registry key where the token copy for this container is stored.
    const std::string copyKey = std::string("SOFTWARE\\Arvo\\") + appEdition.APP_NOME + "\\" + serial;
    // The key must exist before write access to it can be denied.
    ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, copyKey, "Teste", KEY_WOW64_64KEY, 1));
    RegDenyWrite deny(HKEY_CURRENT_USER, copyKey, KEY_WOW64_64KEY);
    ASSERT_TRUE(deny.Applied());

    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);
    // Two signatures with the copy unwritable. One device code must serve both.
    for (int seed : {30, 31})
        SignAndCheck(prov, seed);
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
    // Flags 0, so the ordinary path. crypt32 finds the provider and container through the
    // certificate in the store.
    ASSERT_TRUE(CryptAcquireCertificatePrivateKey(found, 0, nullptr, &prov, &keySpec, &callerFree))
        << std::hex << GetLastError();
    // The certificate is bound as an exchange key, and the container is the serial.
    EXPECT_EQ((DWORD)AT_KEYEXCHANGE, keySpec);
    EXPECT_EQ(serial, ProvText(prov, PP_CONTAINER));

    std::vector<BYTE> value = Digest(30);
    HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
    std::vector<BYTE> signature = SignHash(hash, 0, true);
    EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature));
    CryptDestroyHash(hash);
    // crypt32 sets callerFree when the context belongs to the caller and must be released by it.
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
        // Tokens are revoked before each mode, so in each mode the first signer must ask again.
        RevokeTokens();
        int requestsBefore = ServiceRequests("devicecode");
        // In shared mode, all eight threads use this one context at once.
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
                // Each thread signs its own value. A signature that ends up in the wrong thread's
                // slot fails that thread's check.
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
        // All threads are joined before any result is read.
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

// State shared between the test and HostTimer, which runs on this thread during the provider's
// wait. It is global because a timer callback with no window receives no user data.
struct HostState {
    HostAction action;
    HWND window;
    HCRYPTPROV prov;
    HCRYPTHASH hash;
    DWORD threadId;
    // Set on the first tick that finds the dialog. The handler then does nothing on later ticks.
    bool acted;
    // The results are kept for the test. They start as TRUE so that the failure expectations prove
    // the handler wrote them.
    BOOL releaseResult, destroyResult;
    DWORD releaseError, destroyError;
} host;

// The provider's dialog, when it shows on this thread.
bool DialogShowing()
{
    // Found by its title, the application's name. It counts only if it is visible and belongs to
    // this thread.
    HWND dialog = FindWindowA(nullptr, appEdition.APP_NOME);
    return dialog && IsWindowVisible(dialog) && GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId();
}

void CALLBACK HostTimer(HWND, UINT, UINT_PTR, DWORD)
{
    // Ticks before the dialog shows, or after the action was taken, do nothing.
    if (host.acted || !DialogShowing())
        return;
    host.acted = true;
    switch (host.action) {
    case HOST_RELEASES_WHAT_IS_IN_USE:
        // Destroys the hash and releases the context that the waiting signing call is using, and
        // records each result and error.
        host.destroyResult = CryptDestroyHash(host.hash);
        host.destroyError = GetLastError();
        host.releaseResult = CryptReleaseContext(host.prov, 0);
        host.releaseError = GetLastError();
        break;
    case HOST_QUITS:
        // The 7 is checked after the call returns, to show that the quit request stayed in the
        // thread's queue.
        PostQuitMessage(7);
        break;
    case HOST_THREAD_STOPPED: {
        DWORD target = host.threadId;
        // The message is posted from another thread, which is joined at once, so it is queued
        // before the handler returns.
        std::thread([target] { PostThreadMessageA(target, WM_QUIT, 7, 0); }).join();
        break;
    }
    case HOST_DESTROYS_OWNER:
        // Destroys the host's window, the one that was active when the signing began.
        DestroyWindow(host.window);
        break;
    }
}

// The polls of every authorization request the service has seen.
int TotalPolls(const TestService &service)
{
    // Sums the number after each "polls" key in the service's list of authorizations. atoi reads
    // from just past the colon.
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
        // The signing case approves after 6 polls. The other cases stay pending, so only the
        // host's action can end the wait.
        service.Admin("outcomes", c.signs ? R"({"outcome":"approve","after_polls":6})" : R"({"outcome":"pending"})");
        // Fresh state for each case, with the test thread's id for the case where another thread
        // stops it.
        host = HostState{c.action, nullptr, 0, 0, GetCurrentThreadId(), false, TRUE, TRUE, 0, 0};
        // A visible window of the host, made active before signing begins.
        host.window = CreateWindowExA(0, wc.lpszClassName, "Aplicativo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                                      200, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(nullptr, host.window);
        SetActiveWindow(host.window);
        host.prov = AcquireCsp(serial.c_str());
        ASSERT_NE(0u, host.prov);
        std::vector<BYTE> value = Digest(40 + (int)c.action);
        host.hash = HashWithValue(host.prov, CALG_SHA_256, value);
        ASSERT_NE(0u, host.hash);
        // A thread timer with no window, firing every 200 ms. Its callback runs whenever a message
        // loop on this thread dispatches its messages, including the dialog's loop.
        UINT_PTR timer = SetTimer(nullptr, 0, 200, HostTimer);

        DWORD start = GetTickCount();
        DWORD error = 0;
        // The blocking call. It returns when the phone approves or when the host's action ends the
        // wait.
        std::vector<BYTE> signature = SignHash(host.hash, 0, false, &error);
        DWORD took = GetTickCount() - start;
        KillTimer(nullptr, timer);
        // The poll count at the moment the call returned. Any later rise means a poll kept
        // running.
        int pollsAtReturn = TotalPolls(service);

        EXPECT_TRUE(host.acted) << "the dialog was shown and the host's handler ran";
        // The wait ends soon after the host acts, well under 20 seconds.
        EXPECT_LT(took, 20000u);
        if (c.signs) {
            // Destroy and release during the wait are refused with ERROR_BUSY, and the signing
            // still completes with the same objects.
            EXPECT_FALSE(host.destroyResult) << "the hash in use was destroyed under the waiting call";
            EXPECT_EQ((DWORD)ERROR_BUSY, host.destroyError);
            EXPECT_FALSE(host.releaseResult) << "the context in use was released under the waiting call";
            EXPECT_EQ((DWORD)ERROR_BUSY, host.releaseError);
            ASSERT_EQ(0u, error) << std::hex << error;
            EXPECT_EQ(0u, SystemVerify(cert, CALG_SHA_256, value, signature));
        } else {
            EXPECT_NE(0u, error) << "no approval, no signature";
        }
        // A quit request from either source is not consumed by the provider. It is left in the
        // queue with its exit code of 7.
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

namespace {

// Runs a Linux command line through /bin/sh (Wine starts Unix programs as well as Windows ones)
// and gives its exit status, or -1 when it did not start or end within a minute. Wine hands out
// no handle to wait on for a Unix process: the shell leaves the status in a file.
int RunUnixShell(const std::string &commandLine, const std::string &unixStatusFile)
{
    // The Windows name of the status file. A status left over from an earlier run is deleted, so
    // it is never read as this one's.
    const std::string statusFile = WinePath(unixStatusFile);
    DeleteFileA(statusFile.c_str());
    // The shell writes the status to a .tmp file and then renames it. The status file therefore
    // appears only once the number is complete.
    std::string line = "/bin/sh -c \"" + commandLine + "; echo $? >" + unixStatusFile + ".tmp && mv " +
                       unixStatusFile + ".tmp " + unixStatusFile + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // /bin/sh is reached through drive Z:, which maps the Unix root.
    if (!CreateProcessA("Z:\\bin\\sh", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    // Both handles are closed at once. The wait is on the status file instead.
    if (process.hThread)
        CloseHandle(process.hThread);
    if (process.hProcess)
        CloseHandle(process.hProcess);
    // 600 waits of 100 ms make up the minute the comment above gives.
    for (int waited = 0; waited < 600 && !FileExists(statusFile); waited++)
        Sleep(100);
    if (!FileExists(statusFile))
        return -1;
    return atoi(ReadFile(statusFile).c_str());
}

bool WriteBytes(const std::string &name, const void *data, size_t len)
{
    FILE *file = fopen(name.c_str(), "wb");
    if (!file)
        return false;
    // fclose is also checked, because buffered data may fail to be written only when the file
    // closes.
    bool written = fwrite(data, 1, len, file) == len;
    return fclose(file) == 0 && written;
}

// Turns only the \n escape into a newline. Every other character, backslashes included, is copied
// as it is; for example, a\nb becomes "a", a newline, then "b".
std::string Unescaped(const std::string &jsonText)
{
    std::string text;
    for (size_t i = 0; i < jsonText.size(); i++) {
        if (jsonText[i] == '\\' && i + 1 < jsonText.size() && jsonText[i + 1] == 'n') {
            text += '\n';
            i++;
        } else {
            text += jsonText[i];
        }
    }
    return text;
}

} // namespace

// A message signed by crypt32 with the user's certificate, as a mail or document program signs
// it, is a CMS signature that OpenSSL on Linux verifies up to the service's root.
TEST_F(NRKeyCSPTest, MessageSignedThroughCrypt32VerifiesWithOpenSSLUpToTheServicesRoot)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    ASSERT_NE(nullptr, store);
    PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    ASSERT_NE(nullptr, found);

    // The service's chain: the signer sends the intermediate with the message, the root is the
    // verifier's own.
    std::string view = service.Admin("certificates/" + serial);
    // The PEM texts come from the service's view of this certificate, with their line breaks
    // restored.
    std::string root = Unescaped(JsonMember(view, "rootPem")), intermediate = Unescaped(JsonMember(view, "intermediatePem"));
    ASSERT_FALSE(root.empty()) << view;
    DWORD derLen = 0;
    // Two passes, first the length and then the bytes, decoding the intermediate's PEM including
    // its header.
    ASSERT_TRUE(CryptStringToBinaryA(intermediate.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &derLen, nullptr,
                                     nullptr));
    std::vector<BYTE> der(derLen);
    ASSERT_TRUE(CryptStringToBinaryA(intermediate.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &derLen, nullptr,
                                     nullptr));
    PCCERT_CONTEXT intermediateCert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), derLen);
    ASSERT_NE(nullptr, intermediateCert);

    std::string content = "Contrato de teste, assinado pelo provedor.\n";
    for (int i = 0; i < 200; i++)
        content += "linha " + std::to_string(i) + " do documento\n";
    CRYPT_SIGN_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = found;
    para.HashAlgorithm.pszObjId = const_cast<char *>(szOID_NIST_sha256);
    // The signer and the intermediate travel in the message. The root does not, so the verifier
    // must supply it.
    PCCERT_CONTEXT chain[] = {found, intermediateCert};
    para.cMsgCert = 2;
    para.rgpMsgCert = chain;
    const BYTE *parts[] = {reinterpret_cast<const BYTE *>(content.data())};
    DWORD sizes[] = {(DWORD)content.size()};
    DWORD len = 0;
    // The first call only gets the length; the second produces the message.
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, nullptr, &len)) << std::hex << GetLastError();
    std::vector<BYTE> message(len);
    ASSERT_TRUE(CryptSignMessage(&para, FALSE, 1, parts, sizes, message.data(), &len)) << std::hex << GetLastError();
    message.resize(len);
    // Both calls together made one signature request at the service.
    EXPECT_EQ(1, ServiceRequests("signature"));

    // The root and the messages as files both sides can reach.
    const std::string dir = "/tmp/orbel-cms-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(WinePath(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::vector<BYTE> tampered = message;
    const size_t at = message.size() / 3; // inside the signed content
    // Flipping one bit of the content makes the signature over it no longer match.
    tampered[at] ^= 0x20;
    ASSERT_TRUE(WriteBytes(WinePath(dir + "/root.pem"), root.data(), root.size()));
    ASSERT_TRUE(WriteBytes(WinePath(dir + "/message.p7"), message.data(), message.size()));
    ASSERT_TRUE(WriteBytes(WinePath(dir + "/tampered.p7"), tampered.data(), tampered.size()));

    // Runs openssl cms -verify with root.pem as the only trust anchor. The recovered content goes
    // to .out and the messages to .err, and the exit status is returned.
    auto verify = [&](const std::string &name) {
        return RunUnixShell("cd " + dir + " && /usr/bin/openssl cms -verify -binary -inform DER -in " + name +
                                " -CAfile root.pem -purpose any -out " + name +
                                ".out 2>" + name + ".err",
                            dir + "/status");
    };
    // Exit status 0 means the chain and the signature verified.
    EXPECT_EQ(0, verify("message.p7")) << ReadFile(WinePath(dir + "/message.p7.err"));
    // The content recovered from the message must be exactly the text that was signed.
    EXPECT_EQ(content, ReadFile(WinePath(dir + "/message.p7.out")));
    EXPECT_GT(verify("tampered.p7"), 0) << "a changed message must not verify";
    // Checked against another trust anchor (the intermediate), the chain does not hold.
    ASSERT_TRUE(WriteBytes(WinePath(dir + "/root.pem"), intermediate.data(), intermediate.size()));
    EXPECT_GT(verify("message.p7"), 0) << "the root must be the service's";

    // The files are removed by the shell. The status file it leaves is deleted here, then the
    // directory.
    RunUnixShell("rm -f " + dir + "/*", dir + "/status");
    DeleteFileA(WinePath(dir + "/status").c_str());
    RemoveDirectoryA(WinePath(dir).c_str());
    CertFreeCertificateContext(intermediateCert);
    CertFreeCertificateContext(found);
    CertCloseStore(store, 0);
}

// CRYPT_VERIFYCONTEXT: no container, hashing and checks with imported public keys only.
TEST_F(NRKeyCSPTest, VerifyContextHashesAndChecksSignaturesButHoldsNoPrivateKey)
{
    // A real signature and the public key blob are taken first, from an ordinary context.
    HCRYPTPROV signer = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, signer);
    std::vector<BYTE> value = Digest(70);
    HCRYPTHASH signed_ = HashWithValue(signer, CALG_SHA_256, value);
    std::vector<BYTE> signature = SignHash(signed_, 0, false);
    ASSERT_EQ(128u, signature.size());
    HCRYPTKEY userKey = 0;
    ASSERT_TRUE(CryptGetUserKey(signer, AT_SIGNATURE, &userKey));
    std::vector<BYTE> blob = ExportPublicKey(userKey);
    CryptDestroyKey(userKey);
    CryptDestroyHash(signed_);
    EXPECT_TRUE(CryptReleaseContext(signer, 0));

    DWORD error = 0;
    // A verify context with no container.
    HCRYPTPROV prov = AcquireCsp(nullptr, CRYPT_VERIFYCONTEXT, &error);
    ASSERT_NE(0u, prov) << std::hex << error;
    std::vector<BYTE> data(300, 0x77);
    HCRYPTHASH hashed = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA_384, 0, 0, &hashed));
    ASSERT_TRUE(CryptHashData(hashed, data.data(), (DWORD)data.size(), 0));
    std::vector<BYTE> out(64);
    DWORD len = (DWORD)out.size();
    ASSERT_TRUE(CryptGetHashParam(hashed, HP_HASHVAL, out.data(), &len, 0));
    out.resize(len);
    // Hashing in a verify context gives the same value as the system provider.
    EXPECT_EQ(SystemHash(CALG_SHA_384, data), out);

    HCRYPTKEY imported = 0;
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), (DWORD)blob.size(), 0, 0, &imported)) << std::hex << GetLastError();
    HCRYPTHASH hash = HashWithValue(prov, CALG_SHA_256, value);
    // The signer's public key, imported here, verifies the signature made in the other context.
    EXPECT_TRUE(CryptVerifySignatureA(hash, signature.data(), (DWORD)signature.size(), imported, nullptr, 0))
        << std::hex << GetLastError();

    // Nothing that needs the private key.
    HCRYPTKEY none = 0;
    // No user key exists, so signing is refused with NTE_NO_KEY as well.
    EXPECT_FALSE(CryptGetUserKey(prov, AT_SIGNATURE, &none));
    EXPECT_EQ((DWORD)NTE_NO_KEY, GetLastError());
    std::vector<BYTE> refused = SignHash(hash, 0, false, &error);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ((DWORD)NTE_NO_KEY, error);
    // Only the signer's request reached the service.
    EXPECT_EQ(1, ServiceRequests("devicecode")) << "only the signer's";
    EXPECT_EQ(1, ServiceRequests("signature"));
    CryptDestroyHash(hash);
    CryptDestroyHash(hashed);
    CryptDestroyKey(imported);
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPTest, EnumeratesItsAlgorithmsAndContainers)
{
    // A second certificate, so the container enumeration must list two entries.
    const std::string other = InstallCertificate();
    ASSERT_FALSE(other.empty());
    HCRYPTPROV prov = AcquireCsp(serial.c_str());
    ASSERT_NE(0u, prov);

    // Every item of an enumeration from CRYPT_FIRST on, each of `size` bytes when not 0.
    auto all = [&](DWORD param, DWORD size) {
        std::vector<std::vector<BYTE>> items;
        DWORD flags = CRYPT_FIRST;
        for (int i = 0; i < 20; i++) {
            std::vector<BYTE> item(256, 0xCC);
            DWORD len = (DWORD)item.size();
            // The enumeration must end with ERROR_NO_MORE_ITEMS. Any other failure is reported as
            // well.
            if (!CryptGetProvParam(prov, param, item.data(), &len, flags)) {
                EXPECT_EQ((DWORD)ERROR_NO_MORE_ITEMS, GetLastError());
                break;
            }
            flags = 0;
            if (size != 0) {
                EXPECT_EQ(size, len);
            }
            item.resize(len);
            items.push_back(item);
        }
        return items;
    };
    // memcpy reads a DWORD at any offset without depending on the alignment of the item's bytes.
    auto dword = [](const std::vector<BYTE> &item, size_t at) {
        DWORD value = 0;
        memcpy(&value, item.data() + at, sizeof value);
        return value;
    };
    struct Alg {
        ALG_ID id;
        DWORD bits;
        const char *name;
    } const expected[] = {
        {CALG_MD5, 128, "MD5"},       {CALG_SHA1, 160, "SHA-1"},         {CALG_SHA_256, 256, "SHA-256"},
        {CALG_SHA_384, 384, "SHA-384"}, {CALG_SHA_512, 512, "SHA-512"},   {CALG_SSL3_SHAMD5, 288, "SSL3 SHAMD5"},
        {CALG_RSA_SIGN, 1024, "RSA_SIGN"}, {CALG_RSA_KEYX, 1024, "RSA_KEYX"},
    };
    const size_t count = sizeof expected / sizeof expected[0];
    // PROV_ENUMALGS: algorithm, bits, name length with its terminator, name (20 characters).
    std::vector<std::vector<BYTE>> algs = all(PP_ENUMALGS, 32);
    ASSERT_EQ(count, algs.size());
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].id, dword(algs[i], 0));
        EXPECT_EQ(expected[i].bits, dword(algs[i], 4));
        EXPECT_EQ(strlen(expected[i].name) + 1, dword(algs[i], 8));
        EXPECT_STREQ(expected[i].name, reinterpret_cast<const char *>(algs[i].data() + 12));
    }
    // PROV_ENUMALGS_EX: algorithm, default, minimum and maximum bits, protocols, name length and
    // name (20), long name length and long name (40).
    std::vector<std::vector<BYTE>> algsEx = all(PP_ENUMALGS_EX, 88);
    ASSERT_EQ(count, algsEx.size());
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(expected[i].id, dword(algsEx[i], 0));
        EXPECT_EQ(expected[i].bits, dword(algsEx[i], 4));
        // The minimum length must not be above the default, and the maximum must not be below it.
        EXPECT_LE(dword(algsEx[i], 8), expected[i].bits);
        EXPECT_GE(dword(algsEx[i], 12), expected[i].bits);
        EXPECT_STREQ(expected[i].name, reinterpret_cast<const char *>(algsEx[i].data() + 24));
        const char *longName = reinterpret_cast<const char *>(algsEx[i].data() + 48);
        EXPECT_EQ(strlen(longName) + 1, dword(algsEx[i], 44));
        EXPECT_GT(strlen(longName), 0u);
    }

    // A length query or a short buffer takes no item; CRYPT_FIRST starts over after the end.
    std::vector<BYTE> item(88);
    DWORD len = 0;
    // A length query with CRYPT_FIRST restarts the enumeration but takes no item.
    ASSERT_TRUE(CryptGetProvParam(prov, PP_ENUMALGS_EX, nullptr, &len, CRYPT_FIRST));
    EXPECT_EQ(88u, len);
    // A 10-byte buffer is too short, so the item must stay unread.
    len = 10;
    EXPECT_FALSE(CryptGetProvParam(prov, PP_ENUMALGS_EX, item.data(), &len, 0));
    EXPECT_EQ((DWORD)ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(88u, len);
    len = (DWORD)item.size();
    // The next item read is the first one, MD5, so neither the query nor the short buffer used up
    // an item.
    ASSERT_TRUE(CryptGetProvParam(prov, PP_ENUMALGS_EX, item.data(), &len, 0));
    EXPECT_EQ((DWORD)CALG_MD5, dword(item, 0));

    // The containers: the serial numbers of the user's certificates bound to this provider.
    std::vector<std::vector<BYTE>> containers = all(PP_ENUMCONTAINERS, 0);
    std::vector<std::string> names;
    for (const std::vector<BYTE> &name : containers)
        names.push_back(reinterpret_cast<const char *>(name.data()));
    // Both lists are sorted, because the order of the enumeration is not checked.
    std::sort(names.begin(), names.end());
    std::vector<std::string> installed = {serial, other};
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, names);
    EXPECT_EQ(names.size(), all(PP_ENUMCONTAINERS, 0).size()) << "CRYPT_FIRST starts over";
    EXPECT_TRUE(CryptReleaseContext(prov, 0));
}

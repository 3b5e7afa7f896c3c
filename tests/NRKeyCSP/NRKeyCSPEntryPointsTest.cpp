// The provider library's exports called directly, with the library's own handles, as the
// CryptoAPI calls them: what a caller hands in that advapi32 would not check for us.
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AppEdition.h"
#include "CspExports.h"
#include "CspTestFixture.h"
#include "TestCspRegistration.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace testsupport;

namespace {

// A byte buffer type shared by the helpers and tests below; every message, blob and recovered
// block is compared as one of these.
typedef std::vector<BYTE> Bytes;

// Builds n bytes that step by 5 from `first` and wrap modulo 256. For example, Message(3, 1) gives
// 1, 6, 11. A different `first` gives a different message, so a block recovered for the wrong call
// does not compare equal.
Bytes Message(size_t n, BYTE first)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = (BYTE)(first + 5 * i);
    return bytes;
}

// The certificate's public key, read by OpenSSL.
RSA *PublicKey(PCCERT_CONTEXT certificate)
{
    // d2i_X509 moves the pointer it is given past what it parsed. A local copy is passed so the
    // certificate's own pbCertEncoded stays as it was.
    const unsigned char *der = certificate->pbCertEncoded;
    X509 *x509 = d2i_X509(nullptr, &der, (long)certificate->cbCertEncoded);
    // Each step runs only if the one before it gave an object, so a certificate that does not
    // parse yields null instead of a crash.
    EVP_PKEY *key = x509 ? X509_get_pubkey(x509) : nullptr;
    // The get1 form takes a reference of its own. The RSA object therefore outlives the EVP_PKEY
    // freed on the next line, and the caller must RSA_free it.
    RSA *rsa = key ? EVP_PKEY_get1_RSA(key) : nullptr;
    // Both free functions accept null, so this cleanup holds on every failure path above as well.
    EVP_PKEY_free(key);
    X509_free(x509);
    return rsa;
}

// What the certificate's public key recovers from a PKCS#1 type 1 block made with its private
// key (the whole block with RSA_NO_PADDING); empty when the block is not one.
Bytes Recover(PCCERT_CONTEXT certificate, const Bytes &sealed, int padding = RSA_PKCS1_PADDING)
{
    // With no readable public key the result is empty, which no expected message equals, so the
    // comparison in the test fails.
    RSA *rsa = PublicKey(certificate);
    if (!rsa)
        return {};
    // RSA_size is the modulus length in bytes and the most that any padding mode can recover. It
    // is 128 for the 128-byte blocks these tests produce.
    Bytes out((size_t)RSA_size(rsa));
    // The padding argument chooses the check. PKCS#1 strips the type 1 padding and fails on
    // anything else, while RSA_NO_PADDING returns the whole block as it is.
    int n = RSA_public_decrypt((int)sealed.size(), sealed.data(), out.data(), rsa, padding);
    RSA_free(rsa);
    // RSA_public_decrypt returns -1 for a block that is not valid. Clamping to 0 gives an empty
    // vector instead of a resize to a huge size_t.
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

// The provider description as the CryptoAPI hands it over (version 3), with room behind it.
struct VTable {
    // The version is what the caller fills in. It decides how much of the table the provider may
    // write: only up to dwProvType for 1, up to pszProvName for 2, and all of it for 3.
    DWORD Version;
    // The two callback fields are expected to be read and never changed, whatever the version.
    FARPROC FuncVerifyImage;
    FARPROC FuncReturnhWnd;
    DWORD dwProvType;
    // For version 2 and later the test expects the provider to clear pbContextInfo and
    // cbContextInfo.
    BYTE *pbContextInfo;
    DWORD cbContextInfo;
    // A name the caller gives is left as the same pointer. When the caller leaves it null, the
    // provider allocates the name and the caller frees it with LocalFree.
    LPSTR pszProvName;
};

// Produces distinct pointer values that are only ever compared, never called. They show whether
// the provider overwrote the caller's callback fields.
FARPROC Marker(int n)
{
    return reinterpret_cast<FARPROC>(static_cast<ULONG_PTR>(0x1000 + n));
}

// Calls the provider's entry points directly, with no advapi32 in between. The certificate, serial
// and service counters come from CspTest.
class NRKeyCSPEntryPointsTest : public CspTest {
protected:
    // Holds the library's exported functions and its module handle. The module handle also serves
    // as one of the junk handle values.
    CspExports csp;

    void SetUp() override
    {
        CspTest::SetUp();
        // SetUp fails at once if the library does not load, so no test calls through an empty
        // export table.
        ASSERT_TRUE(csp.Load(InstalledCspPath()));
    }

    // A second certificate of the user installed, and its public key blob as this provider
    // exports it.
    Bytes OtherCertificatesPublicKey(std::string *other, PCCERT_CONTEXT *otherCert)
    {
        *other = InstallCertificate(otherCert);
        // An empty serial means the second certificate was not installed. Every call below then
        // uses a container that does not exist.
        EXPECT_FALSE(other->empty());
        HCRYPTPROV otherProv = 0;
        HCRYPTKEY otherUserKey = 0;
        // A PUBLICKEYBLOB of a 128-byte modulus needs 20 header bytes: an 8-byte BLOBHEADER and a
        // 12-byte RSAPUBKEY. ExportKey writes the real length back to len.
        Bytes blob(20 + 128);
        DWORD len = (DWORD)blob.size();
        // The other certificate gets a context of its own, which is released before returning. Its
        // key reaches the test's context only through the returned blob.
        EXPECT_TRUE(csp.AcquireContext(&otherProv, const_cast<char *>(other->c_str()), 0, nullptr));
        EXPECT_TRUE(csp.GetUserKey(otherProv, AT_KEYEXCHANGE, &otherUserKey));
        EXPECT_TRUE(csp.ExportKey(otherProv, otherUserKey, 0, PUBLICKEYBLOB, 0, blob.data(), &len));
        EXPECT_TRUE(csp.ReleaseContext(otherProv, 0));
        // Trims the buffer to what ExportKey reported. If the export failed, len still holds the
        // buffer size and the full 148-byte buffer is returned.
        blob.resize(len);
        return blob;
    }

    // Opens a context on the test's own container and streams the last error on failure. It
    // returns 0 in that case, so callers follow it with ASSERT_NE.
    HCRYPTPROV Acquire()
    {
        HCRYPTPROV prov = 0;
        EXPECT_TRUE(csp.AcquireContext(&prov, const_cast<char *>(serial.c_str()), 0, nullptr)) << std::hex
                                                                                              << GetLastError();
        return prov;
    }
};

} // namespace

TEST_F(NRKeyCSPEntryPointsTest, FailedAcquireLeavesNoSessionOpen)
{
    // This context stays open while the failing acquires run. Its user key then shows whether
    // those failures left anything behind.
    HCRYPTPROV prov = Acquire();
    ASSERT_NE(0u, prov);
    // Failures after the session was opened (unknown container, refused flag) must close it again.
    HCRYPTPROV failed = 0;
    // Sixteen hex characters that no installed certificate uses as its serial. The provider has to
    // look the container up before it can refuse it with NTE_NO_KEY.
    char unknown[] = "0123456789ABCDEF";
    EXPECT_FALSE(csp.AcquireContext(&failed, unknown, 0, nullptr));
    EXPECT_EQ((DWORD)NTE_NO_KEY, GetLastError());
    // A valid container together with a flag that is refused. A session may already be open when
    // the flag is rejected, so this failure too must close it.
    EXPECT_FALSE(csp.AcquireContext(&failed, const_cast<char *>(serial.c_str()), CRYPT_NEWKEYSET, nullptr));
    EXPECT_EQ((DWORD)NTE_BAD_FLAGS, GetLastError());
    // After both failures the caller's handle is still 0.
    EXPECT_EQ(0u, failed);

    HCRYPTKEY userKey = 0;
    // The user key is taken while the one good context is still open. Its handle value is probed
    // after that context is gone.
    ASSERT_TRUE(csp.GetUserKey(prov, AT_SIGNATURE, &userKey));
    ASSERT_TRUE(csp.ReleaseContext(prov, 0));
    // That was the last session: every key object went with it. A session left open by one of
    // the failures would have kept the user key alive.
    char name[256];
    DWORD len = sizeof name;
    // A key handle passed where a provider handle goes. Once the last context is released, the
    // provider must know none of its old handles and answer ERROR_INVALID_HANDLE.
    EXPECT_FALSE(csp.GetProvParam(userKey, PP_NAME, reinterpret_cast<BYTE *>(name), &len, 0));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
}

TEST_F(NRKeyCSPEntryPointsTest, AcquireDescribesTheProviderOnlyWithinTheCallersTable)
{
    struct Case {
        const char *what;
        DWORD version;
        bool withName;
        size_t written; // bytes of the table that may change
    };
    // Each row states how far into the table the provider may write; every byte from `written` to
    // the end of both tables must stay as it was.
    const Case cases[] = {
        {"version 3 with the caller's name", 3, true, sizeof(VTable)},
        {"version 3 without a name", 3, false, sizeof(VTable)},
        {"version 2", 2, true, offsetof(VTable, pszProvName)},
        {"version 1", 1, true, offsetof(VTable, dwProvType)},
    };
    char callersName[] = "name given by the caller";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two tables are filled with 0x5A. The second one is the room behind the first, so any
        // write past the bytes the version allows shows up in the comparison.
        VTable table[2];
        memset(table, 0x5A, sizeof table);
        // Only the first table is filled in; the second keeps its filler.
        table[0] = {c.version, Marker(1), Marker(2), 77, reinterpret_cast<BYTE *>(Marker(3)), 55,
                    c.withName ? callersName : nullptr};
        VTable before[2];
        // A snapshot taken before the call; the memcmp compares against it.
        memcpy(before, table, sizeof table);
        HCRYPTPROV prov = 0;
        ASSERT_TRUE(csp.AcquireContext(&prov, const_cast<char *>(serial.c_str()), 0, table));
        // Compares the bytes from the first one the version may not change through to the end of
        // the second table.
        EXPECT_EQ(0, memcmp(reinterpret_cast<BYTE *>(table) + c.written, reinterpret_cast<BYTE *>(before) + c.written,
                            sizeof table - c.written))
            << "written past the caller's table";
        EXPECT_EQ(Marker(1), table[0].FuncVerifyImage) << "the caller's callbacks are only read";
        EXPECT_EQ(Marker(2), table[0].FuncReturnhWnd) << "the caller's callbacks are only read";
        if (c.version >= 2) {
            // For version 2 and later, the provider sets its own type and empties the context
            // information.
            EXPECT_EQ((DWORD)PROV_RSA_FULL, table[0].dwProvType);
            EXPECT_EQ(nullptr, table[0].pbContextInfo);
            EXPECT_EQ(0u, table[0].cbContextInfo);
        }
        if (c.version >= 3) {
            // A version 3 table keeps its version, and the provider does not lower it.
            EXPECT_EQ(3u, table[0].Version);
            if (c.withName) {
                EXPECT_EQ(callersName, table[0].pszProvName);
            } else {
                ASSERT_NE(nullptr, table[0].pszProvName);
                EXPECT_STREQ(NR_CSP_NAME, table[0].pszProvName);
                // The caller frees it as its own.
                EXPECT_EQ(nullptr, LocalFree(table[0].pszProvName));
            }
        }
        // Each case releases its context, so the next case starts from one open context.
        EXPECT_TRUE(csp.ReleaseContext(prov, 0));
    }
}

TEST_F(NRKeyCSPEntryPointsTest, UnimplementedFunctionsAnswerNotSupportedWhateverTheyAreGiven)
{
    // A junk value that stands for every handle the unimplemented functions are given.
    const ULONG_PTR junk = 0xDEADBEEF;
    // A small non-null address where no buffer lives. GenRandom must not write its 64 bytes there.
    BYTE *badPointer = reinterpret_cast<BYTE *>(static_cast<ULONG_PTR>(16));
    const std::pair<const char *, std::function<BOOL()>> calls[] = {
        {"CPDeriveKey", [&] { return csp.DeriveKey(junk, CALG_RC4, junk, 0, nullptr); }},
        {"CPDuplicateHash", [&] { return csp.DuplicateHash(junk, junk, nullptr, 0, nullptr); }},
        {"CPGenKey", [&] { return csp.GenKey(junk, CALG_RSA_KEYX, 0, nullptr); }},
        {"CPGenRandom", [&] { return csp.GenRandom(junk, 64, badPointer); }},
        {"CPHashSessionKey", [&] { return csp.HashSessionKey(junk, junk, junk, 0); }},
    };
    for (const auto &call : calls) {
        // The error is cleared first, so NTE_NOT_SUPPORTED must come from this call and not from
        // an earlier one.
        SetLastError(0);
        EXPECT_FALSE(call.second()) << call.first;
        EXPECT_EQ((DWORD)NTE_NOT_SUPPORTED, GetLastError()) << call.first;
    }
}

TEST_F(NRKeyCSPEntryPointsTest, ForeignHandlesAreRefusedByEveryImplementedFunction)
{
    HCRYPTPROV prov = Acquire();
    ASSERT_NE(0u, prov);
    // The destroyed key and hash below give handle values that were once valid. They must be
    // refused just like values that never were.
    HCRYPTKEY key = 0, freedKey = 0;
    HCRYPTHASH hash = 0, freedHash = 0;
    ASSERT_TRUE(csp.GetUserKey(prov, AT_SIGNATURE, &key));
    ASSERT_TRUE(csp.CreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    ASSERT_TRUE(csp.GetUserKey(prov, AT_SIGNATURE, &freedKey));
    ASSERT_TRUE(csp.DestroyKey(prov, freedKey));
    ASSERT_TRUE(csp.CreateHash(prov, CALG_SHA_256, 0, 0, &freedHash));
    ASSERT_TRUE(csp.DestroyHash(prov, freedHash));

    // Handles of the system's own provider, through advapi32.
    HCRYPTPROV otherProv = 0;
    HCRYPTKEY otherKey = 0;
    HCRYPTHASH otherHash = 0;
    // The system provider is reached through advapi32. Its handles are real objects, but objects
    // of another provider, not of this library.
    ASSERT_TRUE(CryptAcquireContextA(&otherProv, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
    // The upper 16 bits of the flags carry the key length, here 1024 bits.
    ASSERT_TRUE(CryptGenKey(otherProv, CALG_RSA_KEYX, 1024 << 16, &otherKey));
    ASSERT_TRUE(CryptCreateHash(otherProv, CALG_SHA_256, 0, 0, &otherHash));

    // Zero, all ones, a junk value, the library's module base and the system provider's handles:
    // none of these is an object of this provider.
    std::vector<ULONG_PTR> garbage = {0, 1, ~(ULONG_PTR)0, 0xDEADBEEF, (ULONG_PTR)csp.module, otherProv, otherKey,
                                      otherHash};
    BYTE filler[64];
    memset(filler, 0xFF, sizeof filler);
    // The address of a readable buffer whose 64 bytes are all 0xFF, so dereferencing it finds
    // nothing the provider made.
    garbage.push_back((ULONG_PTR)filler);
    // A fixed seed makes the twelve random values the same on every run, so a failure can be
    // reproduced.
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 12; i++)
        garbage.push_back((ULONG_PTR)random());
    // One kind of object where another is expected.
    std::vector<ULONG_PTR> notAKey = garbage, notAHash = garbage;
    // notAKey adds the freed key and a live hash. The 'p' slot also draws from this list, so it is
    // tried with key and hash handles too.
    notAKey.insert(notAKey.end(), {freedKey, hash});
    // notAHash adds the freed hash, a live key and the live provider.
    notAHash.insert(notAHash.end(), {freedHash, key, prov});

    // Input buffers whose lengths are plausible for each call, so any failure comes from the
    // handle and not from the sizes.
    std::vector<BYTE> value(32, 0x11), signature(128, 0x22), blob(148, 0x33);
    DWORD padding = PKCS5_PADDING;
    struct Call {
        const char *name;
        const char *slots; // handles it checks: p provider, k key, h hash (H: a hash that may be absent, 0)
        std::function<BOOL(HCRYPTPROV, HCRYPTKEY, HCRYPTHASH)> run;
    };
    // A shared output buffer. Calls that write reset len to its size before each run.
    BYTE out[512];
    DWORD len = 0;
    HCRYPTKEY newKey = 0;
    HCRYPTHASH newHash = 0;
    // One entry for each implemented export. Each entry uses only the handles its slots name and
    // ignores the rest.
    const Call calls[] = {
        {"CPCreateHash", "p", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH) { return csp.CreateHash(p, CALG_SHA_256, 0, 0, &newHash); }},
        {"CPDecrypt", "pkH", [&](HCRYPTPROV p, HCRYPTKEY k, HCRYPTHASH h) { len = 0; return csp.Decrypt(p, k, h, TRUE, 0, nullptr, &len); }},
        {"CPDestroyHash", "ph", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH h) { return csp.DestroyHash(p, h); }},
        {"CPDestroyKey", "pk", [&](HCRYPTPROV p, HCRYPTKEY k, HCRYPTHASH) { return csp.DestroyKey(p, k); }},
        {"CPDuplicateKey", "pk", [&](HCRYPTPROV p, HCRYPTKEY k, HCRYPTHASH) { return csp.DuplicateKey(p, k, nullptr, 0, &newKey); }},
        {"CPEncrypt", "pkH", [&](HCRYPTPROV p, HCRYPTKEY k, HCRYPTHASH h) { len = 0; return csp.Encrypt(p, k, h, TRUE, 0, nullptr, &len, 0); }},
        {"CPExportKey", "pk", [&](HCRYPTPROV p, HCRYPTKEY k, HCRYPTHASH) { len = sizeof out; return csp.ExportKey(p, k, 0, PUBLICKEYBLOB, 0, out, &len); }},
        {"CPGetHashParam", "ph", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH h) { len = sizeof out; return csp.GetHashParam(p, h, HP_ALGID, out, &len, 0); }},
        {"CPGetKeyParam", "pk", [&](HCRYPTPROV p, HCRYPTKEY k, HCRYPTHASH) { len = sizeof out; return csp.GetKeyParam(p, k, KP_ALGID, out, &len, 0); }},
        {"CPGetProvParam", "p", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH) { len = sizeof out; return csp.GetProvParam(p, PP_NAME, out, &len, 0); }},
        {"CPGetUserKey", "p", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH) { return csp.GetUserKey(p, AT_SIGNATURE, &newKey); }},
        {"CPImportKey", "p", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH) { return csp.ImportKey(p, blob.data(), (DWORD)blob.size(), 0, 0, &newKey); }},
        {"CPReleaseContext", "p", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH) { return csp.ReleaseContext(p, 0); }},
        {"CPSetHashParam", "ph", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH h) { return csp.SetHashParam(p, h, HP_HASHVAL, value.data(), 0); }},
        {"CPSetKeyParam", "pk", [&](HCRYPTPROV p, HCRYPTKEY k, HCRYPTHASH) { return csp.SetKeyParam(p, k, KP_PADDING, reinterpret_cast<BYTE *>(&padding), 0); }},
        {"CPSetProvParam", "p", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH) { return csp.SetProvParam(p, PP_KEYSET_SEC_DESCR, value.data(), 0); }},
        {"CPSignHash", "ph", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH h) { len = sizeof out; return csp.SignHash(p, h, AT_SIGNATURE, nullptr, 0, out, &len); }},
        {"CPVerifySignature", "pkh", [&](HCRYPTPROV p, HCRYPTKEY k, HCRYPTHASH h) { return csp.VerifySignature(p, h, signature.data(), 128, k, nullptr, 0); }},
        {"CPHashData", "ph", [&](HCRYPTPROV p, HCRYPTKEY, HCRYPTHASH h) { return csp.HashData(p, h, value.data(), 32, 0); }},
    };
    for (const Call &call : calls) {
        // Each slot is tested on its own. The bad value goes into that slot, while the others get
        // the live prov, key and hash.
        for (const char *slot = call.slots; *slot; slot++) {
            bool isHash = *slot == 'h' || *slot == 'H';
            const std::vector<ULONG_PTR> &values = isHash ? notAHash : notAKey;
            for (ULONG_PTR bad : values) {
                // 'H' marks a hash that may be absent, so 0 there is a valid call and is skipped.
                if (*slot == 'H' && bad == 0)
                    continue;
                SetLastError(0);
                // For 'h' and 'H' slots the bad value is the hash. For 'p' and 'k' the live hash
                // stays in place.
                BOOL ok = call.run(*slot == 'p' ? bad : prov, *slot == 'k' ? bad : key, isHash ? bad : hash);
                DWORD error = GetLastError();
                EXPECT_FALSE(ok) << call.name << " slot " << *slot << " handle " << std::hex << bad;
                // Either code counts as a refusal. What matters is that the call failed without
                // using the object.
                EXPECT_TRUE(error == ERROR_INVALID_HANDLE || error == (DWORD)NTE_INVALID_PARAMETER)
                    << call.name << " slot " << *slot << " handle " << std::hex << bad << " error " << error;
            }
        }
    }
    // The real objects are untouched and still work.
    len = sizeof out;
    // The live hash and key still answer after every refused call. This includes refused
    // DestroyHash, DestroyKey and ReleaseContext calls, which must not have freed them.
    EXPECT_TRUE(csp.GetHashParam(prov, hash, HP_ALGID, out, &len, 0));
    len = sizeof out;
    EXPECT_TRUE(csp.ExportKey(prov, key, 0, PUBLICKEYBLOB, 0, out, &len));
    EXPECT_TRUE(csp.DestroyHash(prov, hash));
    EXPECT_TRUE(csp.DestroyKey(prov, key));
    EXPECT_TRUE(csp.ReleaseContext(prov, 0));

    // The system provider's objects are freed through advapi32, the same way they were made.
    CryptDestroyHash(otherHash);
    CryptDestroyKey(otherKey);
    CryptReleaseContext(otherProv, 0);
}

TEST_F(NRKeyCSPEntryPointsTest, CallerLengthsAreCheckedBeforeAnyWrite)
{
    HCRYPTPROV prov = Acquire();
    ASSERT_NE(0u, prov);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(csp.GetUserKey(prov, AT_SIGNATURE, &key));
    struct Case {
        const char *what;
        std::function<BOOL(BYTE *, DWORD *)> run;
        DWORD needed;
        DWORD error; // for a buffer one byte short
    };
    // The string parameters are returned with their terminator, hence the +1.
    const DWORD nameLen = (DWORD)strlen(NR_CSP_NAME) + 1;
    const Case cases[] = {
        {"provider name", [&](BYTE *b, DWORD *l) { return csp.GetProvParam(prov, PP_NAME, b, l, 0); }, nameLen,
         ERROR_MORE_DATA},
        {"container", [&](BYTE *b, DWORD *l) { return csp.GetProvParam(prov, PP_CONTAINER, b, l, 0); },
         (DWORD)serial.size() + 1, ERROR_MORE_DATA},
        {"public key blob", [&](BYTE *b, DWORD *l) { return csp.ExportKey(prov, key, 0, PUBLICKEYBLOB, 0, b, l); },
         148, ERROR_MORE_DATA},
        {"key length", [&](BYTE *b, DWORD *l) { return csp.GetKeyParam(prov, key, KP_KEYLEN, b, l, 0); }, 4,
         ERROR_MORE_DATA},
        {"certificate", [&](BYTE *b, DWORD *l) { return csp.GetKeyParam(prov, key, KP_CERTIFICATE, b, l, 0); },
         cert->cbCertEncoded, ERROR_MORE_DATA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD len = 0;
        // A null buffer is a length query. It must succeed and report exactly the size needed.
        ASSERT_TRUE(c.run(nullptr, &len));
        EXPECT_EQ(c.needed, len);
        // Eight extra bytes of 0xCC past the needed length. They catch a write beyond the buffer
        // as well as any partial write inside it.
        std::vector<BYTE> buffer(c.needed + 8, 0xCC);
        // One byte short of what the value needs.
        len = c.needed - 1;
        EXPECT_FALSE(c.run(buffer.data(), &len));
        EXPECT_EQ(c.error, GetLastError());
        EXPECT_EQ(c.needed, len) << "the length to retry with, or a growing loop never ends";
        for (size_t i = 0; i < buffer.size(); i++)
            ASSERT_EQ(0xCC, buffer[i]) << "byte " << i << " written although the value did not fit";
    }
    EXPECT_TRUE(csp.ReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPEntryPointsTest, EncryptAndDecryptTakeTheGatheredInputAtEachFinalCall)
{
    HCRYPTPROV prov = Acquire();
    ASSERT_NE(0u, prov);
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(csp.GetUserKey(prov, AT_KEYEXCHANGE, &key));
    ASSERT_TRUE(csp.CreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    // The key's modulus length in bytes. Every RSA block here is this long.
    const DWORD k = 128;

    // Length queries: the key's length, no operation and nobody asked.
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        // len 40 as if data were waiting. With a null buffer the call must still report 128 and
        // run nothing.
        DWORD len = 40;
        EXPECT_TRUE(encrypt ? csp.Encrypt(prov, key, 0, TRUE, 0, nullptr, &len, 0)
                            : csp.Decrypt(prov, key, 0, TRUE, 0, nullptr, &len))
            << std::hex << GetLastError();
        EXPECT_EQ(k, len);
    }
    // The queries asked for no authorization, so the service counted neither a device code nor a
    // signature.
    EXPECT_EQ(0, ServiceRequests("devicecode"));
    EXPECT_EQ(0, ServiceRequests("signature"));

    // Each final call encrypts what was given since the last one, whatever became of that one.
    auto encrypt = [&](const Bytes &message, DWORD room, HCRYPTHASH withHash, DWORD *error) {
        Bytes buffer(300, 0xEE);
        std::copy(message.begin(), message.end(), buffer.begin());
        DWORD len = (DWORD)message.size();
        BOOL ok = csp.Encrypt(prov, key, withHash, TRUE, 0, buffer.data(), &len, room);
        *error = ok ? 0 : GetLastError();
        buffer.resize(ok ? len : 0);
        return buffer;
    };
    const Bytes first = Message(40, 1), second = Message(25, 2), third = Message(30, 3);
    DWORD error = 0;
    // A room of 40 cannot hold a 128-byte block, so the call fails with ERROR_MORE_DATA.
    EXPECT_TRUE(encrypt(first, 40, 0, &error).empty());
    EXPECT_EQ((DWORD)ERROR_MORE_DATA, error) << "the result does not fit";
    // The same 40 bytes again with room. If the failed call had kept its input, the block would
    // hold the message twice and Recover would not match.
    Bytes sealedFirst = encrypt(first, 300, 0, &error);
    ASSERT_EQ(0u, error) << std::hex << error;
    EXPECT_EQ(first, Recover(cert, sealedFirst)) << "the retry encrypts the message once";
    Bytes sealedSecond = encrypt(second, 300, 0, &error);
    ASSERT_EQ(0u, error) << std::hex << error;
    EXPECT_EQ(second, Recover(cert, sealedSecond));
    // Passing a hash handle makes the call fail with NTE_FAIL. The third message shows that this
    // failure also drops its input.
    EXPECT_TRUE(encrypt(first, 300, hash, &error).empty()) << "a hash is not computed here";
    EXPECT_EQ((DWORD)NTE_FAIL, error);
    Bytes sealedThird = encrypt(third, 300, 0, &error);
    ASSERT_EQ(0u, error) << std::hex << error;
    EXPECT_EQ(third, Recover(cert, sealedThird));

    // Input given over several calls is one message.
    Bytes part(first.begin(), first.begin() + 15);
    DWORD len = (DWORD)part.size();
    ASSERT_TRUE(csp.Encrypt(prov, key, 0, FALSE, 0, part.data(), &len, len));
    Bytes buffer(first.begin() + 15, first.end());
    buffer.resize(300);
    len = (DWORD)(first.size() - 15);
    // The final call adds the other 25 bytes. The block must be of all 40, in order.
    ASSERT_TRUE(csp.Encrypt(prov, key, 0, TRUE, 0, buffer.data(), &len, (DWORD)buffer.size()));
    buffer.resize(len);
    EXPECT_EQ(first, Recover(cert, buffer));

    // The public key opens each sealed block on its own.
    for (const auto &pair : {std::make_pair(sealedFirst, first), std::make_pair(sealedSecond, second)}) {
        Bytes data = pair.first;
        len = (DWORD)data.size();
        ASSERT_TRUE(csp.Decrypt(prov, key, 0, TRUE, 0, data.data(), &len)) << std::hex << GetLastError();
        data.resize(len);
        EXPECT_EQ(pair.second, data);
    }
    EXPECT_TRUE(csp.DestroyHash(prov, hash));
    EXPECT_TRUE(csp.ReleaseContext(prov, 0));
}

TEST_F(NRKeyCSPEntryPointsTest, EncryptIsAuthorizedForAndMadeWithTheKeyItIsGiven)
{
    // A second certificate of the user; its key reaches the first one's context by import.
    PCCERT_CONTEXT otherCert = nullptr;
    std::string other;
    Bytes blob;
    // Stops the test if the helper ended with a fatal failure while installing or exporting the
    // other certificate.
    ASSERT_NO_FATAL_FAILURE(blob = OtherCertificatesPublicKey(&other, &otherCert));
    DWORD len = (DWORD)blob.size();

    HCRYPTPROV prov = Acquire();
    ASSERT_NE(0u, prov);
    HCRYPTKEY imported = 0;
    // The other certificate's public key, imported into this context, is the key the encryption
    // must use.
    ASSERT_TRUE(csp.ImportKey(prov, blob.data(), len, 0, 0, &imported));
    const Bytes message = Message(40, 9);
    Bytes buffer = message;
    buffer.resize(300);
    len = (DWORD)message.size();
    ASSERT_TRUE(csp.Encrypt(prov, imported, 0, TRUE, 0, buffer.data(), &len, (DWORD)buffer.size()))
        << std::hex << GetLastError();
    buffer.resize(len);
    // The block opens only with the other certificate's public key, so its private key made it.
    EXPECT_EQ(message, Recover(otherCert, buffer)) << "made with the imported certificate's private key";
    // The authorization went to the other certificate's container, with one device code and one
    // signature request, and none went to the context's own.
    EXPECT_EQ(1, ServiceRequests("devicecode", other));
    EXPECT_EQ(1, ServiceRequests("signature", other));
    EXPECT_EQ(0, ServiceRequests("devicecode", serial)) << "the context's own certificate was not asked for";
    EXPECT_EQ(0, ServiceRequests("signature", serial));

    len = (DWORD)buffer.size();
    // Decrypting with the imported key recovers the message, so both directions use that key.
    ASSERT_TRUE(csp.Decrypt(prov, imported, 0, TRUE, 0, buffer.data(), &len)) << std::hex << GetLastError();
    buffer.resize(len);
    EXPECT_EQ(message, buffer);
    EXPECT_TRUE(csp.ReleaseContext(prov, 0));
    CertFreeCertificateContext(otherCert);
}

// A handle stays refused once its object is gone, also after the heap has given the object's
// memory to a new object of the same kind (it usually does so at once): the new object gets a
// handle of its own, and the old handle neither reaches nor releases it.
TEST_F(NRKeyCSPEntryPointsTest, ReleasedHandlesStayRefusedWhenANewObjectTakesTheirPlace)
{
    HCRYPTPROV prov = Acquire(); // keeps a session open: releasing another context frees its key
    ASSERT_NE(0u, prov);
    BYTE out[512];
    DWORD len = 0;
    struct Kind {
        const char *what;
        std::function<BOOL(ULONG_PTR *)> make;
        std::function<BOOL(ULONG_PTR)> release;
        std::function<BOOL(ULONG_PTR)> use;
    };
    // Three kinds of object, each with a way to make it, release it and use it. The same
    // three-step round runs for each kind.
    const Kind kinds[] = {
        {"hash", [&](ULONG_PTR *h) { return csp.CreateHash(prov, CALG_SHA_256, 0, 0, h); },
         [&](ULONG_PTR h) { return csp.DestroyHash(prov, h); },
         [&](ULONG_PTR h) { len = sizeof out; return csp.GetHashParam(prov, h, HP_ALGID, out, &len, 0); }},
        {"key", [&](ULONG_PTR *h) { return csp.GetUserKey(prov, AT_SIGNATURE, h); },
         [&](ULONG_PTR h) { return csp.DestroyKey(prov, h); },
         [&](ULONG_PTR h) { len = sizeof out; return csp.ExportKey(prov, h, 0, PUBLICKEYBLOB, 0, out, &len); }},
        {"context", [&](ULONG_PTR *h) { return csp.AcquireContext(h, const_cast<char *>(serial.c_str()), 0, nullptr); },
         [&](ULONG_PTR h) { return csp.ReleaseContext(h, 0); },
         [&](ULONG_PTR h) { len = sizeof out; return csp.GetProvParam(h, PP_NAME, out, &len, 0); }},
    };
    // Every handle handed out, across all kinds and rounds. A value seen before means the provider
    // handed a handle out again.
    std::vector<ULONG_PTR> seen;
    for (const Kind &kind : kinds) {
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE(std::string(kind.what) + " round " + std::to_string(round));
            ULONG_PTR old = 0, fresh = 0;
            // Make, release, make. The fresh object may take the old one's memory, and its handle
            // must still differ from the old one.
            ASSERT_TRUE(kind.make(&old));
            ASSERT_TRUE(kind.release(old));
            ASSERT_TRUE(kind.make(&fresh));
            for (ULONG_PTR handle : {old, fresh}) {
                EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), handle))
                    << "handle " << std::hex << handle << " handed out twice";
                seen.push_back(handle);
            }

            SetLastError(0);
            // The old handle must no longer reach anything, even though an object of its kind now
            // exists again.
            EXPECT_FALSE(kind.use(old));
            EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
            SetLastError(0);
            // Releasing through the old handle must fail. Otherwise it would free the fresh
            // object, and the use below would then fail.
            EXPECT_FALSE(kind.release(old)) << "the old handle released the new object";
            EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());
            EXPECT_TRUE(kind.use(fresh)) << std::hex << GetLastError();
            EXPECT_TRUE(kind.release(fresh)) << std::hex << GetLastError();
        }
    }
    EXPECT_TRUE(csp.ReleaseContext(prov, 0));
}

// Whatever is refused, and the lengths asked for, are answered before any authorization: the
// service hears nothing and no window appears, although no token is at hand.
TEST_F(NRKeyCSPEntryPointsTest, RefusedCallsAndLengthQueriesReachNobody)
{
    // With no token copy, any request for authorization would show up as a window or a service
    // request. Both are counted after each case.
    DeleteTokenCopy();
    HCRYPTPROV prov = Acquire();
    ASSERT_NE(0u, prov);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(csp.GetUserKey(prov, AT_SIGNATURE, &key));
    // Three hash states: one with a value the caller set, one that never got a value, and one with
    // data hashed in.
    HCRYPTHASH valued = 0, fresh = 0, hashed = 0;
    const Bytes value(32, 0x5C);
    ASSERT_TRUE(csp.CreateHash(prov, CALG_SHA_256, 0, 0, &valued));
    ASSERT_TRUE(csp.SetHashParam(prov, valued, HP_HASHVAL, value.data(), 0));
    EXPECT_TRUE(csp.CreateHash(prov, CALG_SSL3_SHAMD5, 0, 0, &fresh)); // a value only the caller gives
    ASSERT_TRUE(csp.CreateHash(prov, CALG_SHA1, 0, 0, &hashed));
    EXPECT_TRUE(csp.HashData(prov, hashed, value.data(), 20, 0));
    Bytes out(512), signature(128, 0x22);
    DWORD len = 0;
    // Sets len to `room` and signs into `out`, or makes a length query when there is no buffer.
    // len keeps whatever the call writes back.
    auto sign = [&](HCRYPTHASH h, DWORD keySpec, DWORD flags, DWORD room, bool buffer) {
        len = room;
        return csp.SignHash(prov, h, keySpec, nullptr, flags, buffer ? out.data() : nullptr, &len);
    };
    struct Case {
        const char *what;
        std::function<BOOL()> run;
        DWORD error;  // 0: answered
        DWORD length; // left at the caller's length, when not 0
    };
    const Case cases[] = {
        {"signature length", [&] { return sign(valued, AT_SIGNATURE, 0, 0, false); }, 0, 128},
        {"signature length of hashed data", [&] { return sign(hashed, AT_KEYEXCHANGE, 0, 0, false); }, 0, 128},
        {"signature buffer one byte short", [&] { return sign(valued, AT_SIGNATURE, 0, 127, true); },
         ERROR_MORE_DATA, 128},
        {"encryption length", [&] { len = 0; return csp.Encrypt(prov, key, 0, TRUE, 0, nullptr, &len, 0); }, 0, 128},
        {"decryption length", [&] { len = 0; return csp.Decrypt(prov, key, 0, TRUE, 0, nullptr, &len); }, 0, 128},
        {"unknown signing flag", [&] { return sign(valued, AT_SIGNATURE, 0x8, 512, true); }, (DWORD)NTE_BAD_FLAGS, 0},
        {"high signing flag", [&] { return sign(valued, AT_SIGNATURE, 0x80000000, 512, true); }, (DWORD)NTE_BAD_FLAGS,
         0},
        {"X9.31 signature", [&] { return sign(valued, AT_SIGNATURE, CRYPT_X931_FORMAT, 512, true); },
         (DWORD)NTE_BAD_FLAGS, 0},
        {"no key spec", [&] { return sign(valued, 0, 0, 512, true); }, (DWORD)NTE_BAD_ALGID, 0},
        {"unknown key spec", [&] { return sign(valued, 3, 0, 512, true); }, (DWORD)NTE_BAD_ALGID, 0},
        {"hash without a value", [&] { return sign(fresh, AT_SIGNATURE, 0, 512, true); }, (DWORD)NTE_BAD_HASH_STATE, 0},
        {"hash handle of no hash", [&] { return sign(0xDEADBEEF, AT_SIGNATURE, 0, 512, true); }, ERROR_INVALID_HANDLE,
         0},
        {"unknown verifying flag",
         [&] { return csp.VerifySignature(prov, valued, signature.data(), 128, key, nullptr, 0x8); },
         (DWORD)NTE_BAD_FLAGS, 0},
        {"verifying without a public key",
         [&] { return csp.VerifySignature(prov, valued, signature.data(), 128, 0, nullptr, 0); },
         (DWORD)NTE_INVALID_PARAMETER, 0},
        {"hashing with a flag", [&] { return csp.HashData(prov, fresh, value.data(), 4, CRYPT_USERDATA); },
         (DWORD)NTE_BAD_FLAGS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own window hook, so its count covers only that case's call.
        WindowsCreated windows;
        ASSERT_TRUE(windows.Hooked());
        SetLastError(0);
        BOOL ok = c.run();
        // A case with error 0 must succeed, and every other case must fail.
        EXPECT_EQ(c.error == 0, ok != FALSE);
        if (c.error != 0) {
            EXPECT_EQ(c.error, GetLastError());
        }
        // Where a length is given, len after the call must equal it: 128 for the answered queries
        // and for the short buffer.
        if (c.length != 0) {
            EXPECT_EQ(c.length, len);
        }
        EXPECT_EQ(0, windows.Count());
        EXPECT_EQ(0, ServiceRequests("devicecode"));
        EXPECT_EQ(0, ServiceRequests("signature"));
    }
    EXPECT_TRUE(csp.ReleaseContext(prov, 0));
}

// Each operation acts on the key its handle names: its parameters, the public key a signature is
// checked with, the padding its encryptions use.
TEST_F(NRKeyCSPEntryPointsTest, KeyHandleNamesTheKeyOfEachOperation)
{
    // The second certificate's key arrives by import, as in the encryption test above.
    PCCERT_CONTEXT otherCert = nullptr;
    std::string other;
    Bytes blob;
    ASSERT_NO_FATAL_FAILURE(blob = OtherCertificatesPublicKey(&other, &otherCert));
    DWORD len = (DWORD)blob.size();

    HCRYPTPROV prov = Acquire();
    ASSERT_NE(0u, prov);
    HCRYPTKEY userKey = 0, imported = 0;
    ASSERT_TRUE(csp.GetUserKey(prov, AT_KEYEXCHANGE, &userKey));
    ASSERT_TRUE(csp.ImportKey(prov, blob.data(), len, 0, 0, &imported));

    // Parameters.
    for (const auto &pair : {std::make_pair(userKey, cert), std::make_pair(imported, otherCert)}) {
        Bytes der(4096);
        len = (DWORD)der.size();
        // A 4096-byte buffer, large enough for either encoded certificate. len then gives the real
        // length.
        ASSERT_TRUE(csp.GetKeyParam(prov, pair.first, KP_CERTIFICATE, der.data(), &len, 0));
        der.resize(len);
        EXPECT_EQ(Bytes(pair.second->pbCertEncoded, pair.second->pbCertEncoded + pair.second->cbCertEncoded), der);
    }

    // The public key a signature is checked with.
    HCRYPTHASH hash = 0;
    const Bytes value(32, 0x3A);
    ASSERT_TRUE(csp.CreateHash(prov, CALG_SHA_256, 0, 0, &hash));
    ASSERT_TRUE(csp.SetHashParam(prov, hash, HP_HASHVAL, value.data(), 0));
    Bytes signature(128);
    len = (DWORD)signature.size();
    // Signed with the context's exchange key, which is the test certificate's.
    ASSERT_TRUE(csp.SignHash(prov, hash, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &len))
        << std::hex << GetLastError();
    EXPECT_TRUE(csp.VerifySignature(prov, hash, signature.data(), 128, userKey, nullptr, 0))
        << std::hex << GetLastError();
    // The same signature checked with the other certificate's key must fail, so VerifySignature
    // uses the key it was given.
    EXPECT_FALSE(csp.VerifySignature(prov, hash, signature.data(), 128, imported, nullptr, 0))
        << "checked with another certificate's key";
    EXPECT_EQ((DWORD)NTE_BAD_SIGNATURE, GetLastError());

    // Padding: set on one key, used by that key's encryptions, left alone by signatures.
    const DWORD zero = ZERO_PADDING;
    // ZERO_PADDING is set on both keys, and each key's encryptions below must follow its own
    // setting.
    ASSERT_TRUE(csp.SetKeyParam(prov, userKey, KP_PADDING, reinterpret_cast<const BYTE *>(&zero), 0));
    ASSERT_TRUE(csp.SetKeyParam(prov, imported, KP_PADDING, reinterpret_cast<const BYTE *>(&zero), 0));
    len = (DWORD)signature.size();
    // Signed after the padding change, with CRYPT_NOHASHOID. The block then holds only the 32-byte
    // value in PKCS#1 type 1 padding.
    ASSERT_TRUE(csp.SignHash(prov, hash, AT_KEYEXCHANGE, nullptr, CRYPT_NOHASHOID, signature.data(), &len));
    // CryptoAPI returns signatures little-endian. Reversing the bytes gives the big-endian block
    // OpenSSL reads.
    std::reverse(signature.begin(), signature.end());
    EXPECT_EQ(value, Recover(cert, signature)) << "a signature is always PKCS#1";
    const Bytes message = Message(40, 7);
    Bytes zeroPadded = message;
    // The expected zero-padded block: the 40-byte message followed by zeros up to 128 bytes,
    // recovered whole with RSA_NO_PADDING.
    zeroPadded.resize(128, 0);
    // Encrypts the message in one final call with the given key handle and returns the block.
    auto encrypt = [&](HCRYPTKEY withKey) {
        Bytes buffer = message;
        buffer.resize(128);
        DWORD n = (DWORD)message.size();
        EXPECT_TRUE(csp.Encrypt(prov, withKey, 0, TRUE, 0, buffer.data(), &n, (DWORD)buffer.size()))
            << std::hex << GetLastError();
        buffer.resize(n);
        return buffer;
    };
    // Each key's block, opened with its own certificate, shows the message followed by zeros.
    EXPECT_EQ(zeroPadded, Recover(cert, encrypt(userKey), RSA_NO_PADDING));
    EXPECT_EQ(zeroPadded, Recover(otherCert, encrypt(imported), RSA_NO_PADDING));
    EXPECT_EQ(message, Recover(cert, encrypt(prov))) << "the context's own key kept its PKCS#1 padding";

    EXPECT_TRUE(csp.DestroyHash(prov, hash));
    EXPECT_TRUE(csp.ReleaseContext(prov, 0));
    CertFreeCertificateContext(otherCert);
}

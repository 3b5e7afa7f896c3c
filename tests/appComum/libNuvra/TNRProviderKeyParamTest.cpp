/*
 * Checks what a provider key opened from a certificate reports and accepts through both the
 * CryptoAPI-style calls (GetParam, SetParam, ExportKeyBlob) and the CNG-style calls
 * (GetKeyProperty, SetKeyProperty, ExportKey). The fixture opens the key of a 2048-bit test
 * certificate, and most tests run tables of rows through one call. Each row checks three things:
 * the size query, a buffer with room to spare that must not be written past, and a buffer one byte
 * short that must stay untouched. The import tests build public-key blobs byte by byte and pass
 * them through ImportKey, which must match the blob to a certificate in the store. They use a
 * guard page and a CRC-32 collision to reach the edge cases.
 */
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

#include "FixturePath.h"
#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TNRProvider.h"
#include "TNRProviderKey.h"
#include "TNuvra.h"
#include "TestProvider.h"
#include "nrAppGlobal.h"

using namespace testsupport;

namespace {

typedef std::vector<BYTE> Bytes;

// Reads two hex digits at a time; a trailing odd digit is ignored.
Bytes FromHex(const std::string &hex)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((BYTE)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

// The DWORD's four bytes in the machine's order, little-endian on Windows.
Bytes Dword(DWORD value)
{
    return Bytes(reinterpret_cast<const BYTE *>(&value), reinterpret_cast<const BYTE *>(&value) + 4);
}

// ASCII turned into UTF-16LE plus a two-byte terminator, the form string properties are expected
// in: "RSA" becomes 8 bytes.
Bytes Wide(const std::string &text)
{
    Bytes bytes;
    for (char c : text) {
        bytes.push_back((BYTE)c);
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

class TNRProviderKeyParamTest : public ProviderTest {
protected:
    TNRProviderKey *key = nullptr;
    void SetUp() override
    {
        ProviderTest::SetUp();
        key = OpenKey(AddCertificate(ReadFixture("pki/ee2048.pem")));
        ASSERT_NE(nullptr, key);
    }
};

// `len` starts at 7 so that a refused type is shown to leave it unchanged. The buffer has 3 extra
// bytes of 0xEE, and the byte right after the returned length must still be 0xEE.
TEST_F(TNRProviderKeyParamTest, KeyParameters)
{
    const std::string der = ReadFixture("pki/ee2048.cer");
    struct Case {
        DWORD type;
        int result;
        Bytes value;
    } cases[] = {
        {KP_PERMISSIONS, 0, Dword(0xC3)},
        {KP_ALGID, 0, Dword(0x2400)},
        {KP_BLOCKLEN, 0, Dword(2048)},
        {KP_KEYLEN, 0, Dword(2048)},
        {KP_CERTIFICATE, 0, Bytes(der.begin(), der.end())},
        {KP_IV, (int)NTE_BAD_TYPE, {}},
        {KP_PADDING, (int)NTE_BAD_TYPE, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        DWORD len = 7;
        EXPECT_EQ(c.result, key->GetParam(c.type, nullptr, &len, 0));
        if (c.result != 0) {
            EXPECT_EQ(7u, len);
            continue;
        }
        EXPECT_EQ(c.value.size(), len) << "the size alone";
        Bytes buffer(c.value.size() + 3, 0xEE);
        len = (DWORD)buffer.size();
        ASSERT_EQ(0, key->GetParam(c.type, buffer.data(), &len, 0));
        ASSERT_EQ(c.value.size(), len);
        EXPECT_EQ(c.value, Bytes(buffer.begin(), buffer.begin() + (long)len));
        EXPECT_EQ(0xEE, buffer[len]);

        // One byte short: nothing copied, the length needed answered.
        Bytes shortBuffer(c.value.size() - 1, 0xEE);
        len = (DWORD)shortBuffer.size();
        EXPECT_EQ(ERROR_MORE_DATA, key->GetParam(c.type, shortBuffer.data(), &len, 0));
        EXPECT_EQ(c.value.size(), len);
        EXPECT_EQ(Bytes(shortBuffer.size(), 0xEE), shortBuffer);
    }
    // A null length pointer is refused with NTE_BAD_HASH.
    EXPECT_EQ((int)NTE_BAD_HASH, key->GetParam(KP_KEYLEN, nullptr, nullptr, 0));
}

// Rows run in order on one key, so a refused row leaves KeyPadding at the last accepted value,
// TKP_PAD_RANDOM. The value 4 is refused as input even though it is the internal kind for zero
// padding.
TEST_F(TNRProviderKeyParamTest, PaddingIsTheOnlyKeyParameterThatCanBeSet)
{
    struct Case {
        DWORD type;
        DWORD value;
        int result;
        int padding;
    } cases[] = {
        {KP_PADDING, PKCS5_PADDING, 0, TKP_PAD_PKCS5},
        {KP_PADDING, ZERO_PADDING, 0, TKP_PAD_ZERO}, // the kind 4, not the CryptoAPI value 3
        {KP_PADDING, RANDOM_PADDING, 0, TKP_PAD_RANDOM},
        {KP_PADDING, 0, (int)NTE_BAD_FLAGS, TKP_PAD_RANDOM},
        {KP_PADDING, 4, (int)NTE_BAD_FLAGS, TKP_PAD_RANDOM},
        {KP_MODE, CRYPT_MODE_CBC, (int)NTE_BAD_TYPE, TKP_PAD_RANDOM},
        {KP_IV, 0, (int)NTE_BAD_TYPE, TKP_PAD_RANDOM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "=" + std::to_string(c.value));
        // Only the value's address is passed, without a length.
        EXPECT_EQ(c.result, key->SetParam(c.type, reinterpret_cast<const BYTE *>(&c.value), 0));
        EXPECT_EQ(c.padding, key->KeyPadding);
    }
    EXPECT_EQ((int)NTE_BAD_HASH, key->SetParam(KP_PADDING, nullptr, 0));
    TNRProviderKey unbound;
    DWORD mode = CRYPT_MODE_CBC;
    // A key with no provider behind it is refused with NTE_SYS_ERR, even for a type it would
    // refuse anyway.
    EXPECT_EQ((int)NTE_SYS_ERR, unbound.SetParam(KP_MODE, reinterpret_cast<const BYTE *>(&mode), 0));
}

TEST_F(TNRProviderKeyParamTest, KeyProperties)
{
    // Names are matched exactly, so "name" in lower case is not supported.
    const Bytes rsa = Wide("RSA");
    const Bytes name = Wide(PkiExpected("ee2048.serial"));
    Bytes lengths;
    // Four DWORDs, 2048, 2048, 0 and 2048, laid end to end as 16 bytes.
    for (DWORD v : {2048u, 2048u, 0u, 2048u}) {
        Bytes d = Dword(v);
        lengths.insert(lengths.end(), d.begin(), d.end());
    }
    struct Case {
        const wchar_t *name;
        int result;
        Bytes value;
    } cases[] = {
        {L"Algorithm Group", 0, rsa},
        {L"Name", 0, name}, // the container name: the serial number the key is opened by
        {L"Unique Name", 0, name},
        {L"Key Usage", 0, Dword(NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG)},
        {L"Algorithm Name", 0, rsa},
        {L"Export Policy", 0, Dword(0)},
        {L"Length", 0, Dword(2048)},
        {L"Lengths", 0, lengths},
        {L"Block Length", 0, Dword(256)},
        {L"Key Type", 0, Dword(0)},
        {L"name", (int)NTE_NOT_SUPPORTED, {}},
        {L"Provider Handle", (int)NTE_NOT_SUPPORTED, {}}, // not opened through the CNG table
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        DWORD len = 7;
        // A refused name must leave the 7 in `len` unchanged.
        EXPECT_EQ(c.result, key->GetKeyProperty(c.name, nullptr, 0, &len, 0));
        if (c.result != 0) {
            EXPECT_EQ(7u, len);
            continue;
        }
        EXPECT_EQ(c.value.size(), len);
        Bytes buffer(100, 0xEE);
        // `len` starts at 0 to show that the call writes the length.
        len = 0;
        ASSERT_EQ(0, key->GetKeyProperty(c.name, buffer.data(), (DWORD)buffer.size(), &len, 0));
        ASSERT_EQ(c.value.size(), len);
        Bytes expected = c.value;
        expected.resize(buffer.size(), 0); // zero-filled over the room given
        EXPECT_EQ(expected, buffer);

        Bytes shortBuffer(100, 0xEE);
        len = 7;
        // Only size - 1 bytes of room are declared, though the buffer has 100; none of the 100 may
        // change.
        EXPECT_EQ((int)NTE_BUFFER_TOO_SMALL,
                  key->GetKeyProperty(c.name, shortBuffer.data(), (DWORD)c.value.size() - 1, &len, 0));
        EXPECT_EQ(c.value.size(), len) << "the length needed";
        EXPECT_EQ(Bytes(100, 0xEE), shortBuffer);
    }
    DWORD len = 0;
    // A missing property name and a missing length pointer are both NTE_INVALID_PARAMETER.
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->GetKeyProperty(nullptr, nullptr, 0, &len, 0));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->GetKeyProperty(L"Name", nullptr, 0, nullptr, 0));
    TNRProviderKey unbound;
    // These properties all depend on the key's certificate, so a key without one refuses them.
    for (const wchar_t *needsCertificate : {L"Algorithm Group", L"Name", L"Length", L"Lengths", L"Block Length"})
        EXPECT_EQ((int)NTE_INVALID_PARAMETER, unbound.GetKeyProperty(needsCertificate, nullptr, 0, &len, 0));
}

// What the key may be used for follows the certificate's key usage: signing always, decryption
// when enciphering is allowed or nothing is said.
TEST_F(TNRProviderKeyParamTest, KeyUsageFollowsTheCertificate)
{
    const struct {
        const char *fixture;
        DWORD usage;
    } cases[] = {
        {"pki/ee2048.pem", NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG}, // key encipherment
        {"pki/ee3072.pem", NCRYPT_ALLOW_SIGNING_FLAG},                            // key agreement, decipher only
        {"pki/ee4096.pem", NCRYPT_ALLOW_SIGNING_FLAG | NCRYPT_ALLOW_DECRYPT_FLAG}, // no key usage at all
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        TNRProviderKey *opened = OpenKey(AddCertificate(ReadFixture(c.fixture)));
        ASSERT_NE(nullptr, opened);
        DWORD usage = 0, len = 0;
        ASSERT_EQ(0, opened->GetKeyProperty(L"Key Usage", (BYTE *)&usage, sizeof usage, &len, 0));
        EXPECT_EQ(c.usage, usage);
    }
}

// The buffer holds the handle in its first sizeof(HWND) bytes. Any other declared length fails
// with NTE_FAIL, and the accepted row comes last so every refused row can check that no handle was
// taken.
TEST_F(TNRProviderKeyParamTest, WindowHandleProperty)
{
    HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x12345678));
    BYTE wide[2 * sizeof(HWND)] = {};
    memcpy(wide, &window, sizeof window);
    const struct {
        const wchar_t *name;
        DWORD len;
        int result;
    } cases[] = {
        {L"HWND Handle", sizeof(HWND) - 1, (int)NTE_FAIL},
        {L"HWND Handle", 2 * sizeof(HWND), (int)NTE_FAIL},
        {L"hwnd handle", sizeof(HWND), (int)NTE_NOT_SUPPORTED},
        {nullptr, sizeof(HWND), (int)NTE_INVALID_PARAMETER},
        {L"HWND Handle", sizeof(HWND), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, key->SetKeyProperty(c.name, wide, c.len, 0)) << c.len;
        if (c.result != 0) {
            EXPECT_EQ(nullptr, key->ParentWin.hParentWndExtern) << "a refused handle is not taken";
        }
    }
    EXPECT_EQ(window, key->ParentWin.hParentWndExtern) << "the window the key's dialogs disable";
    // A null input with a valid length is refused, and the handle set before is kept.
    EXPECT_EQ((int)NTE_FAIL, key->SetKeyProperty(L"HWND Handle", nullptr, sizeof(HWND), 0));
}

// The expected CNG blob is six header DWORDs, then the four exponent bytes, then the big-endian
// modulus. For this key that is 24 + 4 + 256 = 284 bytes.
TEST_F(TNRProviderKeyParamTest, CngPublicKeyBlob)
{
    const Bytes modulus = FromHex(PkiExpected("ee2048.modulus"));
    Bytes expected;
    for (DWORD v : {0x31415352u, 2048u, 4u, 256u, 0u, 0u}) {
        Bytes d = Dword(v);
        expected.insert(expected.end(), d.begin(), d.end());
    }
    expected.insert(expected.end(), {0x00, 0x01, 0x00, 0x01});
    expected.insert(expected.end(), modulus.begin(), modulus.end());

    DWORD len = 0;
    ASSERT_EQ(0, key->ExportKey(L"RSAPUBLICBLOB", nullptr, nullptr, 0, &len, 0));
    EXPECT_EQ(expected.size(), len);
    // Two spare bytes of room; the length returned must still be the blob's own.
    Bytes blob(len + 2, 0xEE);
    ASSERT_EQ(0, key->ExportKey(L"RSAPUBLICBLOB", nullptr, blob.data(), (DWORD)blob.size(), &len, 0));
    EXPECT_EQ(expected, Bytes(blob.begin(), blob.begin() + (long)len));

    Bytes shortBlob(expected.size() - 1, 0xEE);
    len = 5;
    EXPECT_EQ((int)NTE_BUFFER_TOO_SMALL,
              key->ExportKey(L"RSAPUBLICBLOB", nullptr, shortBlob.data(), (DWORD)shortBlob.size(), &len, 0));
    EXPECT_EQ(expected.size(), len) << "the length needed";
    EXPECT_EQ(Bytes(shortBlob.size(), 0xEE), shortBlob);
    // The generic public blob of the RSA key: the same.
    Bytes generic(expected.size(), 0xEE);
    ASSERT_EQ(0, key->ExportKey(L"PUBLICBLOB", nullptr, generic.data(), (DWORD)generic.size(), &len, 0));
    EXPECT_EQ(expected, generic);
    // Only the two public blob names are accepted, matched with exact case.
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->ExportKey(L"RSAPRIVATEBLOB", nullptr, nullptr, 0, &len, 0));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->ExportKey(L"rsapublicblob", nullptr, nullptr, 0, &len, 0));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->ExportKey(nullptr, nullptr, nullptr, 0, &len, 0));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->ExportKey(L"RSAPUBLICBLOB", nullptr, nullptr, 0, nullptr, 0));
}

// A second certificate in the store means ImportKey must pick the matching one, not the only one.
TEST_F(TNRProviderKeyParamTest, PublicKeyBlobExportedThenImportedOpensTheSameCertificate)
{
    TCertificate *other = AddCertificate(ReadFixture("pki/ee3072.pem"));
    ASSERT_NE(nullptr, other);
    DWORD len = 0;
    ASSERT_EQ(0, key->ExportKeyBlob(PUBLICKEYBLOB, nullptr, &len));
    // A 20-byte header followed by the 256-byte modulus of a 2048-bit key.
    ASSERT_EQ(20u + 256u, len);
    Bytes blob(len);
    ASSERT_EQ(0, key->ExportKeyBlob(PUBLICKEYBLOB, blob.data(), &len));
    Bytes header(blob.begin(), blob.begin() + 20);
    EXPECT_EQ((Bytes{0x06, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R', 'S', 'A', '1', 0x00, 0x08, 0x00, 0x00,
                     0x01, 0x00, 0x01, 0x00}),
              header);
    Bytes modulus = FromHex(PkiExpected("ee2048.modulus"));
    // The blob stores the modulus in reverse of its big-endian form.
    EXPECT_EQ(Bytes(modulus.rbegin(), modulus.rend()), Bytes(blob.begin() + 20, blob.end())) << "little-endian";

    // The system's own provider reads the blob as the same public key.
    HCRYPTPROV system = 0;
    // CRYPT_VERIFYCONTEXT needs no key container; importing the blob and exporting it again must
    // give back the same bytes.
    ASSERT_TRUE(CryptAcquireContextA(&system, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTKEY imported = 0;
    ASSERT_TRUE(CryptImportKey(system, blob.data(), len, 0, 0, &imported));
    Bytes again(len);
    DWORD lenAgain = len;
    EXPECT_TRUE(CryptExportKey(imported, 0, PUBLICKEYBLOB, 0, again.data(), &lenAgain));
    EXPECT_EQ(blob, again);
    CryptDestroyKey(imported);
    CryptReleaseContext(system, 0);

    TNRProviderKey *opened = nullptr;
    // Importing returns a new key object bound to the same certificate, registered so its handle
    // passes nrCheckParamExt.
    ASSERT_EQ(0, nrProvider->ImportKey(session, blob.data(), len, &opened));
    ASSERT_NE(nullptr, opened);
    EXPECT_NE(key, opened) << "a new key object";
    EXPECT_EQ(key->CertificateKey, opened->CertificateKey);
    EXPECT_EQ(0, nrCheckParamExt(session, nrProvider->ListProvKey.Handle(opened)));

    // Size query, short buffer, other blob types.
    Bytes shortBlob(len - 1, 0xEE);
    DWORD shortLen = len - 1;
    EXPECT_EQ(ERROR_MORE_DATA, key->ExportKeyBlob(PUBLICKEYBLOB, shortBlob.data(), &shortLen));
    EXPECT_EQ(len, shortLen) << "the length needed";
    EXPECT_EQ(Bytes(len - 1, 0xEE), shortBlob);
    // Only PUBLICKEYBLOB is exported; any other type, including a value outside the listed
    // constants, is NTE_NOT_SUPPORTED.
    const DWORD others[] = {SIMPLEBLOB, PRIVATEKEYBLOB, PLAINTEXTKEYBLOB, SYMMETRICWRAPKEYBLOB, 0x55};
    for (DWORD type : others)
        EXPECT_EQ((int)NTE_NOT_SUPPORTED, key->ExportKeyBlob(type, nullptr, &len)) << type;
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->ExportKeyBlob(PUBLICKEYBLOB, nullptr, nullptr));
}

// A blob placed so that its last byte is the last readable one: a read past it faults.
class GuardedBytes {
public:
    // Reserves two pages and makes the second inaccessible. It then copies the bytes so they end
    // exactly at the page boundary, so reading even one byte past the blob raises an access
    // violation. An empty blob points straight at the guard page.
    explicit GuardedBytes(const Bytes &bytes)
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page = info.dwPageSize;
        base = static_cast<BYTE *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base + page, page, PAGE_NOACCESS, &old);
        data = base + page - bytes.size();
        if (!bytes.empty())
            memcpy(data, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { VirtualFree(base, 0, MEM_RELEASE); }
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;
    const BYTE *Data() const { return data; }

private:
    DWORD page;
    BYTE *base;
    BYTE *data;
};

// The CRC-32 (reflected, polynomial EDB88320), run forwards and backwards.
class Crc32 {
public:
    // Builds the 256-entry table of the reflected polynomial, shifting right and XORing in the
    // polynomial whenever the low bit is 1.
    Crc32()
    {
        for (unsigned int i = 0; i < 256; i++) {
            unsigned int c = i;
            for (int bit = 0; bit < 8; bit++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    // No initial or final XOR is applied here; callers supply both.
    unsigned int Forward(unsigned int state, const BYTE *data, size_t len) const
    {
        for (size_t i = 0; i < len; i++)
            state = table[(state ^ data[i]) & 0xFF] ^ (state >> 8);
        return state;
    }
    // The state before a byte, from the state after it (each table entry has its own top byte).
    unsigned int Back(unsigned int after, BYTE byte) const
    {
        for (unsigned int i = 0; i < 256; i++)
            if ((table[i] >> 24) == (after >> 24))
                return ((after ^ table[i]) << 8) | (i ^ byte);
        return 0;
    }
    // Changes the four bytes at `at` so that the CRC-32 of the whole becomes crc.
    void Forge(Bytes *data, size_t at, unsigned int crc) const
    {
        // The state just before the four bytes, starting from the usual all-ones value.
        const unsigned int before = Forward(0xFFFFFFFFu, data->data(), at);
        // Undoes the final XOR to get the state after the last byte, then walks back over every
        // byte following the four.
        unsigned int after = crc ^ 0xFFFFFFFFu;
        for (size_t i = data->size(); i > at + 4; i--)
            after = Back(after, (*data)[i - 1]);
        // Four bytes b0..b3 from the state s give the state of four zero bytes from s ^ b0b1b2b3.
        unsigned int x = after;
        for (int i = 0; i < 4; i++)
            x = Back(x, 0);
        // XORing the state needed before four zero bytes with the real state before them gives the
        // four bytes, low byte first.
        x ^= before;
        for (int i = 0; i < 4; i++)
            (*data)[at + i] = (BYTE)(x >> (8 * i));
    }

private:
    unsigned int table[256];
};

// The 276-byte PUBLICKEYBLOB is the base. `with` overwrites bytes at an offset, and each import
// reads from a guarded copy, so any read past the given length faults. ImportKey must either
// refuse with the listed code, or succeed and add exactly one key to ListProvKey.
TEST_F(TNRProviderKeyParamTest, MalformedBlobsAreRefused)
{
    DWORD len = 0;
    ASSERT_EQ(0, key->ExportKeyBlob(PUBLICKEYBLOB, nullptr, &len));
    Bytes good(len);
    ASSERT_EQ(0, key->ExportKeyBlob(PUBLICKEYBLOB, good.data(), &len));
    auto with = [&good](size_t at, std::initializer_list<BYTE> bytes) {
        Bytes blob = good;
        std::copy(bytes.begin(), bytes.end(), blob.begin() + (long)at);
        return blob;
    };
    Bytes longer = good;
    longer.push_back(0);
    Bytes unknownModulus = good;
    unknownModulus[100] ^= 0x01;
    // Another modulus of the same CRC-32 (four bytes changed), and the key's own modulus with
    // another exponent: public keys of no certificate of the user.
    Bytes modulus(good.rbegin(), good.rend() - 20), forged = modulus;
    const unsigned int crc = rot_CRC32(modulus.data(), (unsigned int)modulus.size());
    forged[0] ^= 0x01;
    // Flips one bit, then rewrites bytes 100 to 103 so rot_CRC32 gives the original value, which
    // the next two asserts confirm.
    Crc32().Forge(&forged, 100, crc);
    ASSERT_NE(modulus, forged);
    ASSERT_EQ(crc, rot_CRC32(forged.data(), (unsigned int)forged.size()));
    Bytes sameCrc(good.begin(), good.begin() + 20);
    // The forged modulus goes back in reverse order after the original header.
    sameCrc.insert(sameCrc.end(), forged.rbegin(), forged.rend());
    struct Case {
        const char *what;
        Bytes blob;
        int result;
    } cases[] = {
        {"empty", {}, (int)NTE_BAD_DATA},
        {"header cut short", Bytes(good.begin(), good.begin() + 19), (int)NTE_BAD_DATA},
        {"header only", Bytes(good.begin(), good.begin() + 20), (int)NTE_BAD_DATA},
        {"private key blob", with(0, {PRIVATEKEYBLOB}), (int)NTE_BAD_TYPE},
        {"version 3", with(1, {3}), (int)NTE_BAD_VER},
        {"signature algorithm", with(4, {0x00, 0x24}), (int)NTE_BAD_ALGID},
        {"one byte longer", longer, (int)NTE_BAD_DATA},
        {"one byte shorter", Bytes(good.begin(), good.end() - 1), (int)NTE_BAD_DATA},
        {"bit length beyond the data", with(12, {0x00, 0x10}), (int)NTE_BAD_DATA},
        {"bit length that wraps", with(12, {0xF8, 0xFF, 0xFF, 0xFF}), (int)NTE_BAD_DATA},
        {"no modulus", with(12, {0x00, 0x00, 0x00, 0x00}), (int)NTE_BAD_DATA},
        {"modulus of no certificate", unknownModulus, (int)NTE_NO_KEY},
        {"modulus of the key's CRC-32", sameCrc, (int)NTE_NO_KEY},
        {"exponent 3", with(16, {0x03, 0x00, 0x00, 0x00}), (int)NTE_NO_KEY},
        {"the key's own", good, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBytes guarded(c.blob);
        TNRProviderKey *opened = nullptr;
        int count = nrProvider->ListProvKey.Count();
        EXPECT_EQ(c.result, nrProvider->ImportKey(session, guarded.Data(), (DWORD)c.blob.size(), &opened));
        EXPECT_EQ(count + (c.result == 0 ? 1 : 0), nrProvider->ListProvKey.Count());
    }
    TNRProviderKey *opened = nullptr;
    // A null blob is refused before its length is used.
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, nrProvider->ImportKey(session, nullptr, len, &opened));
}

} // namespace

/*
 * Tests TNRProviderDataHash against published digests; the object either hashes data fed through
 * HashData or holds a value the caller sets with SetParam(HP_HASHVAL). ForAlgorithm binds the
 * object to a THashPaddingOIDInfo row, and until a row is bound HashData and SetParam refuse with
 * NTE_BAD_HASH. GetParam follows the CryptoAPI size rules: a null buffer reports the size, and a
 * short buffer gives ERROR_MORE_DATA with the needed length and copies nothing. Reading
 * HP_HASHVAL, even for its length alone, makes the value final, after which HashData returns
 * NTE_BAD_HASH_STATE.
 */
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PlatRotinas.h"
#include "TNRProviderDataHash.h"
#include "TNRProviderKey.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

// Bytes as lower-case hexadecimal, the way the published values are written.
std::string Hex(const BYTE *bytes, size_t n)
{
    // rot_BinToHex returns an upper-case heap string, freed here; a null result gives an empty
    // string, so the comparison fails instead of crashing.
    char *upper = rot_BinToHex(bytes, (unsigned int)n);
    std::string text = upper ? upper : "";
    free(upper);
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

class TNRProviderDataHashTest : public OrbelTest {
protected:
    // A hash object as CreateHash leaves it for the algorithm.
    static void ForAlgorithm(TNRProviderDataHash *hash, ALG_ID algId)
    {
        // An ASSERT in this helper only returns from the helper, not from the test, so a failed
        // lookup also shows up as later mismatches in the same case.
        ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfoAlgId(&hash->HashPaddingOIDInfo, algId));
    }
    // Consecutive byte values from first, wrapping at 256: Bytes(80, 1) gives 1 to 80, and
    // Bytes(80, 100) gives 100 to 179.
    static std::vector<BYTE> Bytes(size_t n, BYTE first)
    {
        std::vector<BYTE> bytes(n);
        for (size_t i = 0; i < n; i++)
            bytes[i] = (BYTE)(first + i);
        return bytes;
    }
};

TEST_F(TNRProviderDataHashTest, ValueTakesExactlyTheAlgorithmsLength)
{
    struct Case {
        ALG_ID algId;
        DWORD lenHash;
        const char *empty; // the published value of no data
    } cases[] = {
        {CALG_MD5, 16, "d41d8cd98f00b204e9800998ecf8427e"},
        {CALG_SHA1, 20, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {CALG_SHA_256, 32, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {CALG_SHA_384, 48, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {CALG_SHA_512, 64, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.algId);
        TNRProviderDataHash hash;
        ForAlgorithm(&hash, c.algId);
        // HP_ALGID and HP_HASHSIZE are DWORD-sized; len is reset before each call because GetParam
        // writes the length back.
        DWORD value = 0, len = sizeof value;
        ASSERT_EQ(0, hash.GetParam(HP_ALGID, (BYTE *)&value, &len, 0));
        EXPECT_EQ(c.algId, value);
        EXPECT_EQ(4u, len);
        len = sizeof value;
        ASSERT_EQ(0, hash.GetParam(HP_HASHSIZE, (BYTE *)&value, &len, 0));
        EXPECT_EQ(c.lenHash, value);

        // Before any value or data: the value of no data, as the system's providers give it.
        std::vector<BYTE> out(80, 0xEE);
        len = (DWORD)out.size();
        EXPECT_EQ(0, hash.GetParam(HP_HASHVAL, out.data(), &len, 0));
        EXPECT_EQ(c.lenHash, len);
        EXPECT_EQ(c.empty, Hex(out.data(), len));

        // The caller's value holds more than the hash: only LenHash bytes are taken.
        std::vector<BYTE> given = Bytes(80, 1);
        // SetParam takes no length: it reads the algorithm's LenHash bytes from the 80-byte
        // buffer, from 16 for MD5 up to 64 for SHA-512.
        ASSERT_EQ(0, hash.SetParam(HP_HASHVAL, given.data(), 0));
        len = (DWORD)out.size();
        ASSERT_EQ(0, hash.GetParam(HP_HASHVAL, out.data(), &len, 0));
        ASSERT_EQ(c.lenHash, len);
        EXPECT_EQ(std::vector<BYTE>(given.begin(), given.begin() + c.lenHash),
                  std::vector<BYTE>(out.begin(), out.begin() + c.lenHash));
        EXPECT_EQ(0xEE, out[c.lenHash]) << "nothing written beyond the value";

        // Each setting replaces the value.
        std::vector<BYTE> again = Bytes(80, 100);
        ASSERT_EQ(0, hash.SetParam(HP_HASHVAL, again.data(), 0));
        // The set value sits in DataValue, LenHash bytes long, and its first byte is 100, the
        // first of the second buffer.
        EXPECT_EQ(c.lenHash, hash.DataValue.LenFileData);
        EXPECT_EQ(100, hash.DataValue.FileData[0]);
    }
}

TEST_F(TNRProviderDataHashTest, ShortBuffersAndUnknownParameters)
{
    TNRProviderDataHash hash;
    ForAlgorithm(&hash, CALG_SHA_256);
    std::vector<BYTE> value = Bytes(32, 7);
    ASSERT_EQ(0, hash.SetParam(HP_HASHVAL, value.data(), 0));

    // Each short room returns ERROR_MORE_DATA with len set to the size needed: 32 for the SHA-256
    // value, 4 for a DWORD parameter. HP_HMAC_INFO is refused with NTE_BAD_TYPE and len left at
    // the 64 given.
    struct Case {
        DWORD type;
        DWORD room;
        int result;
        DWORD len;
    } cases[] = {
        {HP_HASHVAL, 4, ERROR_MORE_DATA, 32},
        {HP_HASHVAL, 31, ERROR_MORE_DATA, 32},
        {HP_HASHSIZE, 3, ERROR_MORE_DATA, 4},
        {HP_ALGID, 0, ERROR_MORE_DATA, 4},
        {HP_HMAC_INFO, 64, (int)NTE_BAD_TYPE, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.room));
        std::vector<BYTE> out(64, 0xEE);
        DWORD len = c.room;
        EXPECT_EQ(c.result, hash.GetParam(c.type, out.data(), &len, 0));
        EXPECT_EQ(c.len, len);
        EXPECT_EQ(std::vector<BYTE>(64, 0xEE), out) << "nothing copied";
    }
    DWORD len = 0;
    // A null buffer with a length pointer is the size query and succeeds; with the length pointer
    // null as well, the result is NTE_BAD_HASH.
    EXPECT_EQ(0, hash.GetParam(HP_HASHVAL, nullptr, &len, 0)) << "the size alone";
    EXPECT_EQ(32u, len);
    EXPECT_EQ((int)NTE_BAD_HASH, hash.GetParam(HP_HASHVAL, nullptr, nullptr, 0));
    EXPECT_EQ((int)NTE_BAD_HASH, hash.SetParam(HP_HASHVAL, nullptr, 0));
    // HP_ALGID cannot be set: NTE_BAD_TYPE, and the 32-byte value set earlier stays.
    EXPECT_EQ((int)NTE_BAD_TYPE, hash.SetParam(HP_ALGID, value.data(), 0));
    EXPECT_EQ(32u, hash.DataValue.LenFileData) << "a refused setting keeps the value";

    TArvoMemory data;
    EXPECT_EQ((int)NTE_FAIL, hash.ComputeHash(&data)) << "an encryption's data is not hashed";
}

// The published values of "abc" (RFC 1321, FIPS 180), hashed in three pieces, one of them empty.
TEST_F(TNRProviderDataHashTest, DataHashedOverSeveralCallsGivesTheAlgorithmsValueOnce)
{
    struct Case {
        ALG_ID algId;
        const char *abc;
    } cases[] = {
        {CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {CALG_SHA_256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {CALG_SHA_384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {CALG_SHA_512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                       "454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.abc);
        TNRProviderDataHash hash;
        ForAlgorithm(&hash, c.algId);
        // The pieces "a", nothing and "bc" must give the digest of "abc", so the state carries
        // across calls, and a zero length with a null pointer is accepted.
        ASSERT_EQ(0, hash.HashData(reinterpret_cast<const BYTE *>("a"), 1));
        ASSERT_EQ(0, hash.HashData(nullptr, 0));
        ASSERT_EQ(0, hash.HashData(reinterpret_cast<const BYTE *>("bc"), 2));

        // Asking for the length makes the value final, as the system's providers do.
        DWORD len = 0;
        ASSERT_EQ(0, hash.GetParam(HP_HASHVAL, nullptr, &len, 0));
        // The hex text has two characters per byte, so half its length is the digest length: 16
        // for MD5 up to 64 for SHA-512.
        EXPECT_EQ(strlen(c.abc) / 2, len);
        EXPECT_EQ((int)NTE_BAD_HASH_STATE, hash.HashData(reinterpret_cast<const BYTE *>("d"), 1))
            << "a value asked for is final";

        std::vector<BYTE> out(80, 0xEE);
        len = (DWORD)out.size();
        ASSERT_EQ(0, hash.GetParam(HP_HASHVAL, out.data(), &len, 0));
        EXPECT_EQ(c.abc, Hex(out.data(), len));
        len = (DWORD)out.size();
        // A second read of a final value returns it unchanged instead of hashing again.
        ASSERT_EQ(0, hash.GetParam(HP_HASHVAL, out.data(), &len, 0));
        EXPECT_EQ(c.abc, Hex(out.data(), len)) << "reading it again gives the same value";

        // A value set by the caller replaces it, and is final too.
        std::vector<BYTE> given = Bytes(len, 9);
        // Setting a value is still accepted after the computed one became final, and it replaces
        // that value.
        ASSERT_EQ(0, hash.SetParam(HP_HASHVAL, given.data(), 0));
        // len is not reset: it still holds the digest length from the read before, which is
        // exactly the room needed.
        ASSERT_EQ(0, hash.GetParam(HP_HASHVAL, out.data(), &len, 0));
        EXPECT_EQ(given, std::vector<BYTE>(out.begin(), out.begin() + len));
        EXPECT_EQ((int)NTE_BAD_HASH_STATE, hash.HashData(reinterpret_cast<const BYTE *>("d"), 1));
    }
}

TEST_F(TNRProviderDataHashTest, ValuesOnlyTheCallerCanGive)
{
    // The SSL 3 value (MD5 and SHA-1 of one input) and MD2: set, never hashed here.
    for (ALG_ID algId : {(ALG_ID)CALG_SSL3_SHAMD5, (ALG_ID)CALG_MD2}) {
        SCOPED_TRACE(algId);
        TNRProviderDataHash hash;
        ForAlgorithm(&hash, algId);
        // HashData is refused with NTE_BAD_ALGID for these two, yet a value of the row's LenHash
        // bytes can be set and read back unchanged.
        EXPECT_EQ((int)NTE_BAD_ALGID, hash.HashData(reinterpret_cast<const BYTE *>("abc"), 3));
        std::vector<BYTE> value = Bytes(hash.HashPaddingOIDInfo->LenHash, 3);
        ASSERT_EQ(0, hash.SetParam(HP_HASHVAL, value.data(), 0));
        std::vector<BYTE> out(64, 0);
        DWORD len = (DWORD)out.size();
        ASSERT_EQ(0, hash.GetParam(HP_HASHVAL, out.data(), &len, 0));
        out.resize(len);
        EXPECT_EQ(value, out);
    }
    TNRProviderDataHash ssl3;
    ForAlgorithm(&ssl3, CALG_SSL3_SHAMD5);
    // 36 bytes is the 16 of MD5 plus the 20 of SHA-1.
    EXPECT_EQ(36u, ssl3.HashPaddingOIDInfo->LenHash);
    EXPECT_EQ(0u, ssl3.HashPaddingOIDInfo->LenBuffPaddingOID) << "signed without a DigestInfo";

    TNRProviderDataHash none;
    EXPECT_EQ((int)NTE_BAD_HASH, none.HashData(reinterpret_cast<const BYTE *>("abc"), 3)) << "no algorithm yet";
}

TEST_F(TNRProviderDataHashTest, HashWithoutAlgorithmOrWithTheBareRow)
{
    TNRProviderDataHash none;
    std::vector<BYTE> value = Bytes(32, 1);
    DWORD out = 0, len = sizeof out;
    EXPECT_EQ((int)NTE_BAD_HASH, none.SetParam(HP_HASHVAL, value.data(), 0)) << "no algorithm yet";
    // Without a row, reading HP_ALGID or HP_HASHSIZE fails with NTE_FAIL, unlike the NTE_BAD_HASH
    // of SetParam.
    EXPECT_EQ((int)NTE_FAIL, none.GetParam(HP_ALGID, (BYTE *)&out, &len, 0));
    EXPECT_EQ((int)NTE_FAIL, none.GetParam(HP_HASHSIZE, (BYTE *)&out, &len, 0));

    // A hash object holding the THT_NONE row, the row of no algorithm.
    TNRProviderDataHash bare;
    ForAlgorithm(&bare, CALG_SHA_256);
    // Replaces the SHA-256 row bound just before; the THT_NONE row gives algorithm id 0 and size
    // 0.
    ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&bare.HashPaddingOIDInfo, (int)THT_NONE));
    out = 0xFFFF;
    len = sizeof out;
    EXPECT_EQ(0, bare.GetParam(HP_ALGID, (BYTE *)&out, &len, 0));
    EXPECT_EQ(0u, out);
    out = 0xFFFF;
    // len is not reset, as the previous call left it at 4.
    EXPECT_EQ(0, bare.GetParam(HP_HASHSIZE, (BYTE *)&out, &len, 0));
    EXPECT_EQ(0u, out);
    // With a LenHash of 0, the setting succeeds but copies no bytes.
    EXPECT_EQ(0, bare.SetParam(HP_HASHVAL, value.data(), 0));
    EXPECT_EQ(0u, bare.DataValue.LenFileData) << "no bytes are stored";
}

} // namespace

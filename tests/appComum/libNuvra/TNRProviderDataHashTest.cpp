#include <windows.h>

#include <string>
#include <vector>

#include "TNRProviderDataHash.h"
#include "TNRProviderKey.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TNRProviderDataHashTest : public OrbelTest {
protected:
    // A hash object as CreateHash leaves it for the algorithm.
    static void ForAlgorithm(TNRProviderDataHash *hash, ALG_ID algId)
    {
        ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfoAlgId(&hash->HashPaddingOIDInfo, algId));
    }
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
    } cases[] = {{CALG_MD5, 16}, {CALG_SHA1, 20}, {CALG_SHA_256, 32}, {CALG_SHA_384, 48}, {CALG_SHA_512, 64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.algId);
        TNRProviderDataHash hash;
        ForAlgorithm(&hash, c.algId);
        DWORD value = 0, len = sizeof value;
        ASSERT_EQ(0, hash.GetParam(HP_ALGID, (BYTE *)&value, &len, 0));
        EXPECT_EQ(c.algId, value);
        EXPECT_EQ(4u, len);
        len = sizeof value;
        ASSERT_EQ(0, hash.GetParam(HP_HASHSIZE, (BYTE *)&value, &len, 0));
        EXPECT_EQ(c.lenHash, value);

        // Before any value: only the length is answered, the buffer is left alone.
        std::vector<BYTE> out(80, 0xEE);
        len = (DWORD)out.size();
        EXPECT_EQ(0, hash.GetParam(HP_HASHVAL, out.data(), &len, 0));
        EXPECT_EQ(c.lenHash, len);
        EXPECT_EQ(std::vector<BYTE>(80, 0xEE), out);

        // The caller's value holds more than the hash: only LenHash bytes are taken.
        std::vector<BYTE> given = Bytes(80, 1);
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
    EXPECT_EQ(0, hash.GetParam(HP_HASHVAL, nullptr, &len, 0)) << "the size alone";
    EXPECT_EQ(32u, len);
    EXPECT_EQ((int)NTE_BAD_HASH, hash.GetParam(HP_HASHVAL, nullptr, nullptr, 0));
    EXPECT_EQ((int)NTE_BAD_HASH, hash.SetParam(HP_HASHVAL, nullptr, 0));
    EXPECT_EQ((int)NTE_BAD_TYPE, hash.SetParam(HP_ALGID, value.data(), 0));
    EXPECT_EQ(32u, hash.DataValue.LenFileData) << "a refused setting keeps the value";

    TArvoMemory data;
    EXPECT_EQ((int)NTE_FAIL, hash.ComputeHash(&data)) << "this provider does not hash";
}

TEST_F(TNRProviderDataHashTest, HashWithoutAlgorithmOrWithTheBareRow)
{
    TNRProviderDataHash none;
    std::vector<BYTE> value = Bytes(32, 1);
    DWORD out = 0, len = sizeof out;
    EXPECT_EQ((int)NTE_BAD_HASH, none.SetParam(HP_HASHVAL, value.data(), 0)) << "no algorithm yet";
    EXPECT_EQ((int)NTE_FAIL, none.GetParam(HP_ALGID, (BYTE *)&out, &len, 0));
    EXPECT_EQ((int)NTE_FAIL, none.GetParam(HP_HASHSIZE, (BYTE *)&out, &len, 0));

    // A hash object holding the THT_NONE row, the row of no algorithm.
    TNRProviderDataHash bare;
    ForAlgorithm(&bare, CALG_SHA_256);
    ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&bare.HashPaddingOIDInfo, (int)THT_NONE));
    out = 0xFFFF;
    len = sizeof out;
    EXPECT_EQ(0, bare.GetParam(HP_ALGID, (BYTE *)&out, &len, 0));
    EXPECT_EQ(0u, out);
    out = 0xFFFF;
    EXPECT_EQ(0, bare.GetParam(HP_HASHSIZE, (BYTE *)&out, &len, 0));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(0, bare.SetParam(HP_HASHVAL, value.data(), 0));
    EXPECT_EQ(0u, bare.DataValue.LenFileData) << "no bytes are stored";
}

} // namespace

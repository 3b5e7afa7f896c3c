/*
 * Tests TNRProviderKey's RSA path, with OpenSSL as a reference that does not depend on the code
 * under test. It covers the DigestInfo table, the padding of blocks, signatures requested from the
 * test service, and the PKCS#1 checks made when a block is opened with the public key.
 * ProviderTest supplies the keys: OpenKey from a certificate fixture, or OpenServiceKey, which
 * also returns the certificate PEM. It also supplies Authorize, the service and its per-endpoint
 * request counter ServiceRequests. A successful signing is kept and returned for the same input
 * through the same operation with no new request, and the tests count requests to see when that
 * happens.
 */
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TNRProvider.h"
#include "TNRProviderKey.h"
#include "TNuvra.h"
#include "TPlatHASH.h"
#include "TestProvider.h"
#include "nrAppGlobal.h"

#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using namespace testsupport;

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies the stored bytes so that results can be compared with EXPECT_EQ.
Bytes Of(const TArvoMemory &memory)
{
    return Bytes(memory.FileData, memory.FileData + memory.LenFileData);
}

// Steps by 7, wrapping at 256: Pattern(3, 0x41) gives 41 48 4F. The result can hold zero bytes
// whenever first + 7i wraps to 0.
Bytes Pattern(size_t n, unsigned char first)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = (unsigned char)(first + 7 * i);
    return bytes;
}

void Load(TArvoMemory *memory, const Bytes &bytes)
{
    // Clears first, so the memory holds exactly these bytes instead of appending them to a former
    // value.
    memory->Clear();
    memory->Add(bytes.data(), (unsigned int)bytes.size());
}

// Computes SHA-256 of the text through TPlatHASH; any bits other than 160 keep all 32 bytes.
Bytes Sha(const std::string &text, int bits)
{
    TPlatHASH hash;
    hash.Add(text.c_str());
    Bytes digest(32);
    hash.Compute_SHA256(digest.data());
    if (bits == 160) { // a SHA-1 sized value is all a signature needs to see
        digest.resize(20);
    }
    return digest;
}

// The certificate's public key through OpenSSL, independent of the code under test.
RSA *PublicKey(const std::string &pem)
{
    // A read-only memory BIO over the PEM text, freed once the certificate is parsed into its own
    // X509 object.
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509 *x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!x509)
        return nullptr;
    EVP_PKEY *key = X509_get_pubkey(x509);
    // EVP_PKEY_get1_RSA adds a reference, so freeing the EVP_PKEY and the X509 leaves rsa valid
    // for the caller to RSA_free. The result is null when the key is missing or not RSA.
    RSA *rsa = key ? EVP_PKEY_get1_RSA(key) : nullptr;
    EVP_PKEY_free(key);
    X509_free(x509);
    return rsa;
}

class TNRProviderKeyCryptTest : public ProviderTest {};

TEST_F(TNRProviderKeyCryptTest, DigestInfoTableIsWhatOpensslEncodes)
{
    const struct {
        int type;
        ALG_ID algId;
        const wchar_t *name;
        int nid;
        unsigned int lenHash;
    } rows[] = {
        {THT_MD2, CALG_MD2, L"MD2", NID_md2, 16},          {THT_MD5, CALG_MD5, L"MD5", NID_md5, 16},
        {THT_SHA1, CALG_SHA1, L"SHA1", NID_sha1, 20},      {THT_SHA256, CALG_SHA_256, L"SHA256", NID_sha256, 32},
        {THT_SHA384, CALG_SHA_384, L"SHA384", NID_sha384, 48}, {THT_SHA512, CALG_SHA_512, L"SHA512", NID_sha512, 64},
    };
    // Each row must be the very same table entry, compared by pointer, whether looked up by type,
    // by CALG id or by name.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.type);
        const THashPaddingOIDInfo *byType = nullptr, *byAlgId = nullptr, *byName = nullptr;
        ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&byType, r.type));
        ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfoAlgId(&byAlgId, r.algId));
        ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&byName, r.name));
        EXPECT_EQ(byType, byAlgId);
        EXPECT_EQ(byType, byName);
        EXPECT_EQ(r.lenHash, byType->LenHash);

        // The DigestInfo of RFC 8017 (AlgorithmIdentifier with NULL parameters, OCTET STRING).
        Bytes hash = Pattern(r.lenHash, 0x31);
        // OpenSSL builds the expected DigestInfo. X509_SIG_getm gives the inner algorithm and
        // octet string, which get the row's OID with explicit NULL parameters and the hash, and
        // i2d encodes the whole in DER.
        X509_SIG *sig = X509_SIG_new();
        X509_ALGOR *alg = nullptr;
        ASN1_OCTET_STRING *digest = nullptr;
        X509_SIG_getm(sig, &alg, &digest);
        X509_ALGOR_set0(alg, OBJ_nid2obj(r.nid), V_ASN1_NULL, nullptr);
        ASN1_OCTET_STRING_set(digest, hash.data(), (int)hash.size());
        unsigned char *der = nullptr;
        int lenDer = i2d_X509_SIG(sig, &der);
        X509_SIG_free(sig);
        ASSERT_GT(lenDer, 0);
        Bytes expected(der, der + lenDer);
        OPENSSL_free(der);

        TArvoMemory value, digestInfo;
        Load(&value, hash);
        // With the last argument 1 the value is wrapped. The output is LenBuffPaddingOID prefix
        // bytes followed by the hash, for example 19 + 32 = 51 bytes for SHA-256.
        ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashPaddingOID(&value, &digestInfo, byType, 1));
        EXPECT_EQ(expected, Of(digestInfo));
        EXPECT_EQ(byType->LenBuffPaddingOID + r.lenHash, digestInfo.LenFileData);
    }

    const THashPaddingOIDInfo *row = nullptr;
    // A null name selects the THT_NONE row. The other spellings of SHA-256 and the empty name
    // below all fail with NTE_FAIL.
    ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&row, (const wchar_t *)nullptr));
    EXPECT_EQ(THT_NONE, row->HashAlgType) << "no algorithm name: the bare hash";
    EXPECT_EQ(0u, row->LenHash);
    EXPECT_EQ(0u, row->LenBuffPaddingOID);
    const wchar_t *unknownNames[] = {L"SHA-256", L"sha256", L""};
    for (const wchar_t *name : unknownNames)
        EXPECT_EQ((int)NTE_FAIL, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&row, name)) << name;
    EXPECT_EQ((int)NTE_FAIL, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&row, HASH_PADDING_OID_COUNT));
    // The SSL 3 value (MD5 and SHA-1 of one input, 36 bytes) is signed as it is.
    ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfoAlgId(&row, CALG_SSL3_SHAMD5));
    const Bytes ssl3 = Pattern(36, 0x44);
    TArvoMemory ssl3Value, ssl3Signed;
    Load(&ssl3Value, ssl3);
    ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashPaddingOID(&ssl3Value, &ssl3Signed, row, 1));
    EXPECT_EQ(ssl3, Of(ssl3Signed));
    // CALG_RC4 has no row in the table: NTE_FAIL.
    EXPECT_EQ((int)NTE_FAIL, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfoAlgId(&row, CALG_RC4));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(nullptr, THT_SHA1));
}

TEST_F(TNRProviderKeyCryptTest, DigestInfoNeedsTheAlgorithmsLength)
{
    const THashPaddingOIDInfo *sha256 = nullptr, *none = nullptr;
    ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&sha256, THT_SHA256));
    ASSERT_EQ(0, TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfo(&none, THT_NONE));
    TArvoMemory value, out;
    // 31 and 33 bytes both miss the 32 of SHA-256 and are refused; the THT_NONE row takes the 33
    // bytes and returns them as they are.
    Load(&value, Pattern(31, 1));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, TNRProviderKey::EncryptDecryptHashPaddingOID(&value, &out, sha256, 1));
    Load(&value, Pattern(33, 1));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, TNRProviderKey::EncryptDecryptHashPaddingOID(&value, &out, sha256, 1));
    EXPECT_EQ(0, TNRProviderKey::EncryptDecryptHashPaddingOID(&value, &out, none, 1));
    EXPECT_EQ(Pattern(33, 1), Of(out)) << "the bare value";
    // The same THT_NONE call with a last argument of 0 fails with NTE_FAIL.
    EXPECT_EQ((int)NTE_FAIL, TNRProviderKey::EncryptDecryptHashPaddingOID(&value, &out, none, 0));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, TNRProviderKey::EncryptDecryptHashPaddingOID(nullptr, &out, none, 1));
}

TEST_F(TNRProviderKeyCryptTest, PaddingKinds)
{
    // A 2048-bit certificate fixture, so the block length k is 256 bytes.
    TNRProviderKey *key = OpenKey(AddCertificate(ReadFixture("pki/ee2048.pem")));
    ASSERT_NE(nullptr, key);
    const unsigned int k = 256;
    enum Shape { EXACT, PKCS1_TYPE1, PKCS1_TYPE2, FILL_PKCS5, FILL_ZERO, FILL_RANDOM, NONE };
    // d is the input length, and r = k - d is the room the padding fills. PKCS#1 needs 11 bytes of
    // room (00, the type, eight padding bytes, 00), so k - 11 = 245 passes and k - 10 fails.
    // TKP_PAD_NONE needs exactly k bytes. With isEncrypt 0 the input must already be a whole block
    // of k bytes and is used as it is.
    struct Case {
        const char *what;
        int padding;
        int pkcs1Type;
        int isEncrypt;
        unsigned int d;
        int result;
        Shape shape;
    } cases[] = {
        {"PKCS#1 type 1 at the limit", TKP_PAD_PKCS1, 1, 1, k - 11, 0, PKCS1_TYPE1},
        {"PKCS#1 type 1, SHA-256 DigestInfo", TKP_PAD_PKCS1, 1, 1, 51, 0, PKCS1_TYPE1},
        {"PKCS#1 ten bytes of room", TKP_PAD_PKCS1, 1, 1, k - 10, (int)NTE_FAIL, NONE},
        {"PKCS#1 no room", TKP_PAD_PKCS1, 1, 1, k, (int)NTE_FAIL, NONE},
        {"PKCS#1 type 2", TKP_PAD_PKCS1, 2, 1, 32, 0, PKCS1_TYPE2},
        {"none, whole block", TKP_PAD_NONE, 1, 1, k, 0, EXACT},
        {"none, short", TKP_PAD_NONE, 1, 1, k - 1, (int)NTE_FAIL, NONE},
        {"decryption takes no padding", TKP_PAD_PKCS1, 1, 0, k, 0, EXACT},
        {"decryption of a short block", TKP_PAD_PKCS1, 1, 0, k - 11, (int)NTE_FAIL, NONE},
        {"PKCS#5", TKP_PAD_PKCS5, 1, 1, k - 3, 0, FILL_PKCS5},
        {"PKCS#5, room beyond a byte", TKP_PAD_PKCS5, 1, 1, 0, 0, FILL_PKCS5},
        {"zeros", TKP_PAD_ZERO, 1, 1, k - 5, 0, FILL_ZERO},
        {"random", TKP_PAD_RANDOM, 1, 1, k - 40, 0, FILL_RANDOM},
        {"zeros without room", TKP_PAD_ZERO, 1, 1, k, (int)NTE_FAIL, NONE},
        {"ISO 7816 is not built", TKP_PAD_ISO7816, 1, 1, 10, (int)NTE_FAIL, NONE},
        {"PSS", TKP_PAD_PSS, 1, 1, 32, (int)NTE_INVALID_PARAMETER, NONE},
        {"OAEP", TKP_PAD_OAEP, 1, 1, 32, (int)NTE_INVALID_PARAMETER, NONE},
        {"unknown kind", 8, 1, 1, 32, (int)NTE_INVALID_PARAMETER, NONE},
        {"longer than the key", TKP_PAD_NONE, 1, 1, k + 1, (int)NTE_FAIL, NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The block type lives on the key, so each case sets it before padding.
        key->KeyPaddingPKCS1Type = c.pkcs1Type;
        TDataEncryptDecrypt data;
        Bytes input = Pattern(c.d, 0x41);
        Load(&data.DataValue, input);
        // A former block sits in DataValuePadded; on failure the output must still be empty, so
        // the padding clears it before doing anything else.
        data.DataValuePadded.AddString("former block");
        EXPECT_EQ(c.result, key->EncryptDecryptPadding(&data, c.isEncrypt, c.padding));
        Bytes block = Of(data.DataValuePadded);
        if (c.result != 0) {
            EXPECT_TRUE(block.empty());
            continue;
        }
        ASSERT_EQ(k, block.size());
        unsigned int r = k - c.d;
        // For PKCS#1, head is the r bytes of padding and tail is the input at the end of the
        // block.
        Bytes head(block.begin(), block.begin() + (long)r), tail(block.begin() + (long)r, block.end());
        switch (c.shape) {
        case EXACT:
            EXPECT_EQ(input, block);
            break;
        case PKCS1_TYPE1:
        case PKCS1_TYPE2: {
            EXPECT_EQ(input, tail);
            // The PKCS#1 layout: 00, the type, r - 3 padding bytes, 00, then the data. Type 1 pads
            // with FF and type 2 with nonzero bytes.
            EXPECT_EQ(0x00, head[0]);
            EXPECT_EQ(c.shape == PKCS1_TYPE1 ? 0x01 : 0x02, head[1]);
            EXPECT_EQ(0x00, head[r - 1]);
            for (unsigned int i = 2; i < r - 1; i++) {
                if (c.shape == PKCS1_TYPE1)
                    ASSERT_EQ(0xFF, head[i]) << i;
                else
                    ASSERT_NE(0x00, head[i]) << i;
            }
            break;
        }
        default: {
            // The fill kinds put the input first and the fill after it.
            Bytes front(block.begin(), block.begin() + (long)c.d), fill(block.begin() + (long)c.d, block.end());
            EXPECT_EQ(input, front);
            for (unsigned char b : fill) {
                // PKCS#5 fills with the room taken as one byte: d = 253 gives r = 3 and fill bytes
                // of 03, while d = 0 gives r = 256, written as 00.
                if (c.shape == FILL_PKCS5)
                    ASSERT_EQ((unsigned char)(r & 0xFF), b);
                else if (c.shape == FILL_ZERO)
                    ASSERT_EQ(0, b);
                else
                    ASSERT_NE(0, b);
            }
        }
        }
    }
}

TEST_F(TNRProviderKeyCryptTest, SignedHashVerifiesWithOpensslAndIsRequestedOnce)
{
    std::string pem;
    // A 2048-bit key whose signing goes to the test service; pem receives its certificate, and
    // Authorize is called before any signing.
    TNRProviderKey *key = OpenServiceKey(2048, &pem);
    ASSERT_NE(nullptr, key);
    ASSERT_TRUE(Authorize(key));
    RSA *rsa = PublicKey(pem);
    ASSERT_NE(nullptr, rsa);

    const Bytes sha256 = Sha("documento", 256);
    TArvoMemory hash, signature, again;
    Load(&hash, sha256);
    // The SHA-256 hash is wrapped in its DigestInfo and PKCS#1 type 1 before the service signs;
    // RSA_verify checks the result independently.
    ASSERT_EQ(0, key->EncryptDecryptHash(&hash, &signature, THT_SHA256, 1, 1));
    ASSERT_EQ(256u, signature.LenFileData);
    EXPECT_EQ(1, RSA_verify(NID_sha256, sha256.data(), (unsigned int)sha256.size(), signature.FileData,
                            signature.LenFileData, rsa))
        << "a PKCS#1 v1.5 signature of the hash";
    Bytes block(256);
    // Opening without padding returns the whole block the service signed, so that every byte can
    // be checked.
    ASSERT_EQ(256, RSA_public_decrypt((int)signature.LenFileData, signature.FileData, block.data(), rsa,
                                      RSA_NO_PADDING));
    const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    // The expected block is 00 01, 202 bytes of FF, 00, the 19-byte prefix and the 32-byte hash: 2
    // + 202 + 1 + 19 + 32 = 256.
    Bytes expected = {0x00, 0x01};
    expected.insert(expected.end(), 202, 0xFF);
    expected.push_back(0x00);
    expected.insert(expected.end(), prefix, prefix + sizeof prefix);
    expected.insert(expected.end(), sha256.begin(), sha256.end());
    EXPECT_EQ(expected, block) << "the block the service received";
    EXPECT_EQ(1, ServiceRequests("signature", key->CertificateKey));

    // Asked again (a caller that first wanted the length): the kept result, no second request.
    ASSERT_EQ(0, key->EncryptDecryptHash(&hash, &again, THT_SHA256, 1, 1));
    EXPECT_EQ(Of(signature), Of(again));
    EXPECT_EQ(1, ServiceRequests("signature", key->CertificateKey));

    // The same input through another operation is not the kept result.
    TArvoMemory digestInfo, publicResult;
    // Index 205 (2 + 202 + 1) is where the prefix starts, so this is the prefix and the hash.
    // Through EncryptDecrypt with a last argument of 0 it must not give back the kept signature.
    Load(&digestInfo, Bytes(expected.begin() + 205, expected.end()));
    ASSERT_EQ(0, key->EncryptDecrypt(&digestInfo, &publicResult, 1, 0));
    EXPECT_NE(Of(signature), Of(publicResult));
    // The signature verifies with the certificate's public key against the same hash and
    // algorithm.
    EXPECT_EQ(0, key->VerifySignatureHash(&hash, &signature, THT_SHA256));

    // A different hash is a new request; a flipped byte or another hash does not verify.
    const Bytes sha1 = Sha("outro documento", 160);
    TArvoMemory hash1, signature1;
    Load(&hash1, sha1);
    ASSERT_EQ(0, key->EncryptDecryptHash(&hash1, &signature1, THT_SHA1, 1, 1));
    // A new hash value gives a second request to the service.
    EXPECT_EQ(2, ServiceRequests("signature", key->CertificateKey));
    EXPECT_EQ(1, RSA_verify(NID_sha1, sha1.data(), 20, signature1.FileData, signature1.LenFileData, rsa));
    EXPECT_EQ(0, key->VerifySignatureHash(&hash1, &signature1, THT_SHA1));
    // The SHA-1 signature fails against the SHA-256 hash, and so does a single flipped bit at byte
    // 100.
    EXPECT_EQ((int)NTE_BAD_SIGNATURE, key->VerifySignatureHash(&hash, &signature1, THT_SHA256));
    signature1.FileData[100] ^= 0x01;
    EXPECT_EQ((int)NTE_BAD_SIGNATURE, key->VerifySignatureHash(&hash1, &signature1, THT_SHA1));
    TArvoMemory shortSignature;
    // 255 bytes, one short of the 256 of a 2048-bit key.
    Load(&shortSignature, Bytes(signature.FileData, signature.FileData + 255));
    EXPECT_EQ((int)NTE_FAIL, key->VerifySignatureHash(&hash, &shortSignature, THT_SHA256))
        << "the public key takes a block of the key's length only";
    RSA_free(rsa);
}

TEST_F(TNRProviderKeyCryptTest, BareHashesAndFailedRequests)
{
    std::string pem;
    TNRProviderKey *key = OpenServiceKey(1024, &pem);
    ASSERT_NE(nullptr, key);
    ASSERT_TRUE(Authorize(key));
    // A 1024-bit key: k = 128 bytes.
    const unsigned int k = 128;

    // Without a digest prefix any value up to k - 11 bytes is signed as it is.
    TArvoMemory value, out;
    Load(&value, Pattern(k - 11, 3));
    // THT_NONE signs the value with no prefix. 117 = 128 - 11 bytes is the most that fits with
    // PKCS#1 padding, and 118 fails.
    ASSERT_EQ(0, key->EncryptDecryptHash(&value, &out, THT_NONE, 1, 1));
    RSA *rsa = PublicKey(pem);
    ASSERT_NE(nullptr, rsa);
    Bytes recovered(k);
    // RSA_PKCS1_PADDING strips the type 1 padding and returns the data length, 117.
    ASSERT_EQ((int)k - 11, RSA_public_decrypt((int)out.LenFileData, out.FileData, recovered.data(), rsa,
                                              RSA_PKCS1_PADDING));
    recovered.resize(k - 11);
    EXPECT_EQ(Pattern(k - 11, 3), recovered);
    RSA_free(rsa);
    Load(&value, Pattern(k - 10, 3));
    EXPECT_EQ((int)NTE_FAIL, key->EncryptDecryptHash(&value, &out, THT_NONE, 1, 1));
    Load(&value, Pattern(31, 3));
    // 31 bytes for SHA-256 are refused before any request, so the count stays at the one signing
    // so far.
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->EncryptDecryptHash(&value, &out, THT_SHA256, 1, 1));
    EXPECT_EQ(1, ServiceRequests("signature", key->CertificateKey));

    // A failed request is not kept: the same value is requested again.
    Load(&value, Pattern(20, 9));
    // The test service fails the next signature request once, with status 500.
    service.Admin("faults", R"({"endpoint":"signature","kind":"status","status":500,"times":1})");
    TArvoMemory untouched;
    untouched.AddString("untouched");
    EXPECT_EQ((int)NTE_SYS_ERR, key->EncryptDecryptHash(&value, &untouched, THT_SHA1, 1, 1));
    EXPECT_STREQ("untouched", untouched.Text()) << "the output is written only on success";
    EXPECT_EQ(0u, key->DataValue.LenFileData) << "the failed operation is forgotten";
    EXPECT_EQ(0, key->EncryptDecryptHash(&value, &out, THT_SHA1, 1, 1));
    // The count goes from 1 to 3: the failed request and the repeat of the same value both reached
    // the service.
    EXPECT_EQ(3, ServiceRequests("signature", key->CertificateKey));
    // A null input or output is refused with NTE_INVALID_PARAMETER.
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->EncryptDecryptHash(nullptr, &out, THT_SHA1, 1, 1));
    EXPECT_EQ((int)NTE_INVALID_PARAMETER, key->EncryptDecrypt(&value, nullptr, 1, 1));
}

TEST_F(TNRProviderKeyCryptTest, PublicKeyDecryptionTakesOnlyWellFormedPkcs1Blocks)
{
    TNRProviderKey *key = OpenServiceKey(1024);
    ASSERT_NE(nullptr, key);
    ASSERT_TRUE(Authorize(key));
    const unsigned int k = 128;

    // A private-key block 00 01 FF.. 00 data comes back as data; without PKCS#1 the whole block.
    TArvoMemory data, sealed, opened;
    Load(&data, Pattern(40, 5));
    key->KeyPadding = TKP_PAD_PKCS1;
    // The round trip: 40 bytes sealed with PKCS#1 padding open back to the same 40 bytes.
    ASSERT_EQ(0, key->EncryptDecrypt(&data, &sealed, 1, 1));
    ASSERT_EQ(0, key->EncryptDecrypt(&sealed, &opened, 0, 0));
    EXPECT_EQ(Pattern(40, 5), Of(opened));
    key->KeyPadding = TKP_PAD_NONE;
    ASSERT_EQ(0, key->EncryptDecrypt(&sealed, &opened, 0, 0));
    // With TKP_PAD_NONE, opening returns the whole 128-byte block, padding included.
    EXPECT_EQ(k, opened.LenFileData);

    // Blocks of every shape, sealed as they are by the private key, then opened with PKCS#1.
    // A block type 1 or 2 with at least eight padding bytes before the zero is data; any other
    // block is refused.
    auto block = [k](std::initializer_list<unsigned char> head, unsigned int lenPadding, unsigned char pad,
                     bool separator) {
        // The block is the head, then lenPadding copies of pad, an optional zero separator, and
        // Pattern bytes that fill it up to k.
        Bytes b(head);
        b.insert(b.end(), lenPadding, pad);
        if (separator)
            b.push_back(0x00);
        Bytes tail = Pattern(k - b.size(), 0x21);
        for (unsigned char &c : tail)
            c = c ? c : 0x5A; // no zero byte in the data: only the separator ends the padding
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    Bytes oneOff = block({0x00, 0x01}, 20, 0xFF, true);
    // Index 9 lies inside the 20 FF bytes at indices 2 to 21, so one padding byte becomes FE.
    oneOff[9] = 0xFE;
    // lenData is the data after the separator, k - 2 - lenPadding - 1: 117 for eight bytes of
    // padding and 65 for sixty.
    struct Case {
        const char *what;
        Bytes block;
        int result;
        unsigned int lenData;
    } cases[] = {
        {"type 1, eight bytes of padding", block({0x00, 0x01}, 8, 0xFF, true), 0, k - 11},
        {"type 1", block({0x00, 0x01}, 60, 0xFF, true), 0, k - 63},
        {"type 2", block({0x00, 0x02}, 8, 0x9C, true), 0, k - 11},
        {"type 1, seven bytes of padding", block({0x00, 0x01}, 7, 0xFF, true), (int)NTE_BAD_DATA, 0},
        {"type 2, seven bytes of padding", block({0x00, 0x02}, 7, 0x9C, true), (int)NTE_BAD_DATA, 0},
        {"type 1 padding with a byte that is not FF", oneOff, (int)NTE_BAD_DATA, 0},
        {"type 1 padding of other bytes", block({0x00, 0x01}, 20, 0x01, true), (int)NTE_BAD_DATA, 0},
        {"no zero after the padding", block({0x00, 0x01}, k - 2, 0xFF, false), (int)NTE_BAD_DATA, 0},
        {"no zero anywhere after the type", block({0x00, 0x02}, 20, 0x9C, false), (int)NTE_BAD_DATA, 0},
        {"block type 0", block({0x00, 0x00}, 20, 0xFF, true), (int)NTE_BAD_DATA, 0},
        {"block type 3", block({0x00, 0x03}, 20, 0xFF, true), (int)NTE_BAD_DATA, 0},
        {"no leading zero", block({0x01, 0x01}, 20, 0xFF, true), (int)NTE_BAD_DATA, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(k, c.block.size());
        Load(&data, c.block);
        key->KeyPadding = TKP_PAD_NONE;
        // Sealed with TKP_PAD_NONE, so the built block reaches the key unchanged, then opened with
        // TKP_PAD_PKCS1 to test the checks.
        ASSERT_EQ(0, key->EncryptDecrypt(&data, &sealed, 1, 1));
        key->KeyPadding = TKP_PAD_PKCS1;
        TArvoMemory result;
        result.AddString("untouched");
        EXPECT_EQ(c.result, key->EncryptDecrypt(&sealed, &result, 0, 0));
        if (c.result == 0) {
            EXPECT_EQ(Bytes(c.block.end() - (long)c.lenData, c.block.end()), Of(result));
        } else {
            // A refused block leaves the output as it was.
            EXPECT_STREQ("untouched", result.Text());
        }
    }
}

TEST_F(TNRProviderKeyCryptTest, InputsOfOneMd5DigestAreEachOperatedOn)
{
    std::string pem;
    TNRProviderKey *key = OpenServiceKey(2048, &pem);
    ASSERT_NE(nullptr, key);
    ASSERT_TRUE(Authorize(key));
    RSA *rsa = PublicKey(pem);
    ASSERT_NE(nullptr, rsa);

    // Two published 128-byte messages with one MD5 digest (Wang and Yu, 2004).
    auto hex = [](const char *text) {
        Bytes bytes;
        for (; text[0] && text[1]; text += 2)
            bytes.push_back((unsigned char)std::stoul(std::string(text, 2), nullptr, 16));
        return bytes;
    };
    const Bytes first = hex("d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f89"
                            "55ad340609f4b30283e488832571415a085125e8f7cdc99fd91dbdf280373c5b"
                            "d8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
                            "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70");
    const Bytes second = hex("d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f89"
                             "55ad340609f4b30283e4888325f1415a085125e8f7cdc99fd91dbd7280373c5b"
                             "d8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0"
                             "e99f33420f577ee8ce54b67080280d1ec69821bcb6a8839396f965ab6ff72a70");
    TArvoMemory a, b;
    Load(&a, first);
    Load(&b, second);
    // hashCalcMD5 fills HashMD5 for each input; the ASSERTs stop the test if the two digests
    // differ.
    ASSERT_TRUE(a.hashCalcMD5() && b.hashCalcMD5());
    ASSERT_NE(first, second);
    ASSERT_EQ(0, memcmp(a.HashMD5, b.HashMD5, sizeof a.HashMD5)) << "the pair no longer collides";

    key->KeyPadding = TKP_PAD_PKCS1;
    TArvoMemory sealedA, sealedB, again;
    ASSERT_EQ(0, key->EncryptDecrypt(&a, &sealedA, 1, 1));
    ASSERT_EQ(0, key->EncryptDecrypt(&b, &sealedB, 1, 1));
    ASSERT_EQ(0, key->EncryptDecrypt(&b, &again, 1, 1));
    // The count of 2 shows b was sent even though its MD5 equals a's, so a's kept result was not
    // returned for it. The repeat of b adds no third request.
    EXPECT_EQ(2, ServiceRequests("signature", key->CertificateKey)) << "the repeat alone is the kept result";
    EXPECT_EQ(Of(sealedB), Of(again));
    // Each output must open with the public key to its own input.
    for (const auto &c : {std::make_pair(&sealedA, first), std::make_pair(&sealedB, second)}) {
        Bytes recovered(256);
        int n = RSA_public_decrypt((int)c.first->LenFileData, c.first->FileData, recovered.data(), rsa,
                                   RSA_PKCS1_PADDING);
        recovered.resize(n > 0 ? (size_t)n : 0);
        EXPECT_EQ(c.second, recovered);
    }
    RSA_free(rsa);
}

} // namespace

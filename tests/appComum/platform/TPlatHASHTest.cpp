/*
 * Checks TPlatHASH in two parts. First, input is gathered with Add, then MD5 or SHA-256 is
 * computed into an optional caller buffer and into the public fields digestValue, digestHexAscii
 * and lenDigest. Second, the static Base64 helpers are tested. Encode_Base64 returns a
 * malloc-allocated text that the caller frees. Decode_Base64 either appends to a TArvoMemory or
 * fills a malloc-allocated block plus a length. Every failing decode returns 0 and leaves its
 * outputs untouched.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "TArvoMemory.h"
#include "TPlatHASH.h"
#include "TestSupport.h"

namespace {

class TPlatHASHTest : public testsupport::OrbelTest {};

// Each case uses a fresh hasher. For the empty input Add is not called at all, so the digest is of
// no data. The 32-byte output buffer holds either digest size.
TEST_F(TPlatHASHTest, DigestsAsBytesAndUpperCaseHex)
{
    struct Case {
        std::string input;
        bool sha256;
        const char *hex;
    } cases[] = {
        {"abc", true, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"", true, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", false, "900150983CD24FB0D6963F7D28E17F72"},
        {"", false, "D41D8CD98F00B204E9800998ECF8427E"},
    };
    for (const Case &c : cases) {
        TPlatHASH h;
        if (!c.input.empty()) {
            ASSERT_EQ(1, h.Add(c.input.c_str()));
        }
        unsigned char out[32] = {};
        // The digest appears both in the caller's buffer and in digestValue. The memcmp checks
        // that the two agree over lenDigest bytes (32 for SHA-256, 16 for MD5).
        ASSERT_EQ(1, c.sha256 ? h.Compute_SHA256(out) : h.Compute_MD5(out));
        EXPECT_STREQ(c.hex, h.digestHexAscii);
        EXPECT_EQ(c.sha256 ? 32 : 16, h.lenDigest);
        EXPECT_EQ(0, memcmp(out, h.digestValue, (size_t)h.lenDigest));
    }
}

TEST_F(TPlatHASHTest, AccumulatesUntilClear)
{
    TPlatHASH h;
    // A null pointer or a zero length is refused with 0 and adds nothing. This is proven by the
    // digest below equalling the one for "abc".
    EXPECT_EQ(0, h.Add(nullptr, 3));
    EXPECT_EQ(0, h.Add("x", 0));
    h.Add("a", 1);
    h.Add("bc", 2);
    // A null output buffer is accepted, and the result is then read only from the public fields.
    ASSERT_EQ(1, h.Compute_MD5(nullptr));
    EXPECT_STREQ("900150983CD24FB0D6963F7D28E17F72", h.digestHexAscii) << "the concatenation";
    // Computing leaves the input in place, so a second compute gives the same digest.
    ASSERT_EQ(1, h.Compute_MD5(nullptr));
    EXPECT_STREQ("900150983CD24FB0D6963F7D28E17F72", h.digestHexAscii) << "computing does not clear";
    // Clear drops the input but keeps the last digest text. After "abc" and SHA-256 the hex text
    // is 64 characters.
    h.Clear();
    EXPECT_STREQ("900150983CD24FB0D6963F7D28E17F72", h.digestHexAscii) << "the last digest stays";
    h.Add("abc");
    ASSERT_EQ(1, h.Compute_SHA256(nullptr));
    EXPECT_EQ(64u, strlen(h.digestHexAscii));
}

TEST_F(TPlatHASHTest, Base64Encoding)
{
    std::string b48(48, '\xAB'), b49(49, '\xAB');
    // Each case gives the input, the form, the expected length and the position of the first line
    // feed.
    struct Case {
        std::string data;
        int singleLine;
        size_t length;
        size_t lineFeedAt; // npos: none
    } cases[] = {
        {b48, 0, 64, std::string::npos},
        {b49, 0, 64 + 1 + 4, 64},
        {b49, 1, 68, std::string::npos},
        {"", 0, 0, std::string::npos},
    };
    for (const Case &c : cases) {
        char *text = TPlatHASH::Encode_Base64(c.data.data(), (int)c.data.size(), c.singleLine);
        ASSERT_NE(nullptr, text);
        std::string s(text);
        free(text);
        EXPECT_EQ(c.length, s.size()) << s;
        EXPECT_EQ(c.lineFeedAt, s.find('\n')) << s;
    }
    char *text = TPlatHASH::Encode_Base64("Man", 3, 1);
    EXPECT_STREQ("TWFu", text);
    free(text);
}

// Decoding appends after the existing ">": "TWFu" adds three bytes and "AAE=" adds two, giving 6
// bytes.
TEST_F(TPlatHASHTest, Base64Decoding)
{
    TArvoMemory out;
    out.AddString(">");
    EXPECT_EQ(1, TPlatHASH::Decode_Base64("TWFu", &out));
    EXPECT_EQ(1, TPlatHASH::Decode_Base64("AAE=", &out));
    ASSERT_EQ(6u, out.LenFileData);
    EXPECT_EQ(0, memcmp(out.FileData, ">Man\x00\x01", 6));
    // An empty text, a null text and a null target each return 0. The length check below shows
    // that none of them touched the buffer.
    EXPECT_EQ(0, TPlatHASH::Decode_Base64("", &out));
    EXPECT_EQ(0, TPlatHASH::Decode_Base64(nullptr, &out));
    EXPECT_EQ(0, TPlatHASH::Decode_Base64("TWFu", (TArvoMemory *)nullptr));
    EXPECT_EQ(6u, out.LenFileData) << "failures change nothing";

    int len = 0;
    // With a null block pointer only the length is computed: two four-character groups give 6
    // bytes.
    ASSERT_EQ(1, TPlatHASH::Decode_Base64("TWFuTWFu", nullptr, &len)) << "length only";
    EXPECT_EQ(6, len);
    unsigned char *block = nullptr;
    // The block is allocated with malloc and released with free. The length pointer is required,
    // and without it the call fails.
    ASSERT_EQ(1, TPlatHASH::Decode_Base64("TWFu", &block, &len));
    EXPECT_EQ(3, len);
    EXPECT_EQ(0, memcmp(block, "Man", 3));
    free(block);
    EXPECT_EQ(0, TPlatHASH::Decode_Base64("TWFu", &block, nullptr)) << "the length is required";

    // Round trip of a long value through the single-line form.
    std::string data;
    // 300 bytes of i*7, wrapping in char, exercise every byte position through a single-line round
    // trip.
    for (int i = 0; i < 300; i++)
        data += (char)(i * 7);
    char *text = TPlatHASH::Encode_Base64(data.data(), (int)data.size(), 1);
    TArvoMemory back;
    ASSERT_EQ(1, TPlatHASH::Decode_Base64(text, &back));
    free(text);
    EXPECT_EQ(data, std::string(reinterpret_cast<char *>(back.FileData), back.LenFileData));
}

TEST_F(TPlatHASHTest, Base64DecodingRefusesMalformedText)
{
    // The decoder accepts only the standard alphabet in whole four-character groups. Padding is
    // allowed only as the last one or two characters of the last group. Blanks other than line
    // breaks, cut-off groups and anything after padding are refused.
    struct Case {
        const char *text;
        const char *why;
    } malformed[] = {
        {"TW*u", "a character outside the alphabet"},
        {"TWFu TWFu", "a space"},
        {"TWFu\tTWFu", "a tab"},
        {"TWFu-_8A", "the URL-safe alphabet"},
        {"TWF", "ends inside a group"},
        {"TWFuT", "ends after one character of a group"},
        {"TQ", "padding left out"},
        {"TQ=", "half the padding"},
        {"T===", "three padding characters"},
        {"====", "padding alone"},
        {"TQ=A", "a character after the padding"},
        {"TQ==TWFu", "a group after the padded one"},
        {"TWFu=", "padding that starts a group"},
        {"TQ===", "one padding character too many"},
    };
    // After each refusal nothing has been appended, the block pointer is still null and len keeps
    // its sentinel -7.
    for (const Case &c : malformed) {
        SCOPED_TRACE(c.why);
        TArvoMemory out;
        out.AddString(">");
        EXPECT_EQ(0, TPlatHASH::Decode_Base64(c.text, &out)) << c.text;
        EXPECT_EQ(1u, out.LenFileData) << "nothing is appended";
        int len = -7;
        unsigned char *block = nullptr;
        EXPECT_EQ(0, TPlatHASH::Decode_Base64(c.text, &block, &len)) << c.text;
        EXPECT_EQ(nullptr, block);
        EXPECT_EQ(-7, len);
    }

    // Line breaks between the characters, as in the multi-line form, are skipped.
    struct {
        const char *text;
        std::string bytes;
    } good[] = {
        {"TWFu\nTWFu", "ManMan"},
        {"TWFu\r\nTQ==\r\n", "ManM"},
        {"TW\nFu", "Man"},
        {"TWE=", "Ma"},
        {"/+8A", std::string("\xFF\xEF\x00", 3)},
    };
    // Carriage returns and line feeds are skipped anywhere, even inside a group such as "TW\nFu".
    for (const auto &c : good) {
        TArvoMemory out;
        EXPECT_EQ(1, TPlatHASH::Decode_Base64(c.text, &out)) << c.text;
        EXPECT_EQ(c.bytes, std::string(out.Text(), out.LenFileData)) << c.text;
    }
    int len = 0;
    // Text made only of line breaks decodes to nothing and is refused like empty text.
    EXPECT_EQ(0, TPlatHASH::Decode_Base64("\r\n", nullptr, &len)) << "line breaks alone decode to nothing";

    std::string data(100, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 13 + 5);
    // 100 bytes in the multi-line form contain a line feed, and decoding must skip it to get the
    // bytes back.
    char *text = TPlatHASH::Encode_Base64(data.data(), (int)data.size(), 0);
    ASSERT_NE(nullptr, strchr(text, '\n')) << "the multi-line form";
    TArvoMemory back;
    EXPECT_EQ(1, TPlatHASH::Decode_Base64(text, &back));
    free(text);
    EXPECT_EQ(data, std::string(back.Text(), back.LenFileData));
}

} // namespace

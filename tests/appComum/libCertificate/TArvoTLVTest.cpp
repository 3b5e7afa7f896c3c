/*
 * Exercises the TLV tree: decoding bytes into nested elements that are looked up by tag and skip
 * count, encoding elements back with their identifier and the shortest length, building tags from
 * class, constructed bit and number, and refusing malformed, truncated, deeply nested or
 * unrepresentable input. The helpers copy a byte vector into a TArvoMemory before Decode, and
 * encode one element through AddTag then Encode, reading the result from the root's TagValue.
 * After Decode, the root acts as a container whose ListTLV holds the top-level elements. Every
 * failed decode is expected to leave neither a value nor children, even over an earlier successful
 * parse.
 */
#include <string>
#include <vector>

#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TArvoTLV.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Adds nothing to OrbelTest; each test builds its own TArvoTLV objects.
class TArvoTLVTest : public testsupport::OrbelTest {};

// On a decoded element this is its value bytes; on a root after Encode it is the whole encoding.
Bytes ValueOf(const TArvoTLV *tlv)
{
    return Bytes(tlv->TagValue.FileData, tlv->TagValue.FileData + tlv->TagValue.LenFileData);
}

int DecodeBytes(TArvoTLV &tlv, const Bytes &bytes)
{
    // Decode only reads from a TArvoMemory, so the vector is copied into a local buffer; the
    // result is Decode's 1 or 0.
    TArvoMemory buffer;
    buffer.LoadFromMemory(bytes.data(), (unsigned int)bytes.size());
    return tlv.Decode(&buffer);
}

// Encoding of one element with the tag and value given.
Bytes EncodeOne(unsigned int tag, const Bytes &value)
{
    // A refused tag or encode shows up through the expectations, but the helper still returns
    // whatever the root's TagValue holds.
    TArvoTLV root;
    EXPECT_EQ(1, root.AddTag(tag, value.data(), (unsigned int)value.size(), false));
    EXPECT_EQ(1, root.Encode());
    return ValueOf(&root);
}

// n SEQUENCEs nested in each other around a NULL, written back to front and turned around.
Bytes Nested(int levels)
{
    // The bytes are built back to front, so wrapping one more level only appends that level's
    // length bytes and tag; {0x00, 0x05} is the NULL element reversed.
    Bytes reversed = {0x00, 0x05};
    for (int i = 0; i < levels; i++) {
        size_t length = reversed.size();
        // Short form below 128. For example, Nested(1) starts from length 2, appends 02 then 30,
        // and reverses to 30 02 05 00.
        if (length < 128) {
            reversed.push_back((unsigned char)length);
        } else {
            // Long form: the length bytes are pushed least significant first, then 0x80 plus their
            // count, so after reversal they read big-endian. For example, length 300 pushes 2C,
            // 01, 82 and reads 82 01 2C.
            int n = 0;
            for (size_t l = length; l; l >>= 8, n++)
                reversed.push_back((unsigned char)(l & 0xFF));
            reversed.push_back((unsigned char)(0x80 + n));
        }
        reversed.push_back(0x30);
    }
    return Bytes(reversed.rbegin(), reversed.rend());
}

TEST_F(TArvoTLVTest, DecodesNestedElementsAndFindsThemByTag)
{
    TArvoTLV root;
    // A SEQUENCE of 3 bytes holding INTEGER 5; the root's list holds the SEQUENCE, and the
    // SEQUENCE's list holds the INTEGER.
    ASSERT_EQ(1, DecodeBytes(root, {0x30, 0x03, 0x02, 0x01, 0x05}));
    ASSERT_EQ(1, root.ListTLV.Count);
    TArvoTLV *sequence = root.GetValueTLV(0x30, 0);
    ASSERT_NE(nullptr, sequence);
    EXPECT_EQ(1, sequence->TagConstructed);
    EXPECT_EQ(0, sequence->TagClass);
    EXPECT_EQ(3u, sequence->TagValueLen);
    ASSERT_EQ(1, sequence->ListTLV.Count);
    TArvoTLV *integer = sequence->GetValueTLV(0x02, 0);
    ASSERT_NE(nullptr, integer);
    EXPECT_EQ(0, integer->TagConstructed);
    EXPECT_EQ(Bytes({0x05}), ValueOf(integer));
    // Tag 0 with skip 0 returns the object it is called on.
    EXPECT_EQ(&root, root.GetValueTLV(0, 0)) << "tag 0 is the element itself";

    // Several INTEGERs: the skip count walks over earlier matches only.
    ASSERT_EQ(1, DecodeBytes(root, {0x30, 0x09, 0x02, 0x01, 0x05, 0x04, 0x01, 0x06, 0x02, 0x01, 0x07}));
    EXPECT_EQ(1, root.ListTLV.Count) << "a new parse replaces the earlier elements";
    sequence = root.GetValueTLV(0x30, 0);
    ASSERT_NE(nullptr, sequence);
    // Skip count 1 selects the second INTEGER (07); the OCTET STRING between the INTEGERs is not
    // counted.
    ASSERT_NE(nullptr, sequence->GetValueTLV(0x02, 1));
    EXPECT_EQ(Bytes({0x07}), ValueOf(sequence->GetValueTLV(0x02, 1)));
    // Only two INTEGERs exist, so skipping two finds nothing.
    EXPECT_EQ(nullptr, sequence->GetValueTLV(0x02, 2));
    EXPECT_EQ(nullptr, root.GetValueTLV(0x31, 0));
}

// Tags are the identifier bytes packed big-endian, e.g. 9F 02 as 0x9F02. Class comes from the
// first byte's top two bits (9F gives 2, 7F gives 1, DF gives 3), and bit 0x20 marks a constructed
// element.
TEST_F(TArvoTLVTest, MultiByteTagsDecodeAndEncodeBack)
{
    struct Case {
        Bytes input;
        unsigned int tag;
        unsigned char tagBytes;
        int tagClass;
        int constructed;
    } cases[] = {
        {{0x9F, 0x02, 0x01, 0xAA}, 0x9F02, 2, 2, 0},
        {{0x7F, 0x81, 0x01, 0x00}, 0x7F8101, 3, 1, 1},
        {{0xDF, 0x81, 0x82, 0x03, 0x00}, 0xDF818203, 4, 3, 0},
        {{0x04, 0x00}, 0x04, 1, 0, 0},
    };
    for (const Case &c : cases) {
        TArvoTLV root;
        ASSERT_EQ(1, DecodeBytes(root, c.input));
        TArvoTLV *element = root.GetValueTLV(c.tag, 0);
        ASSERT_NE(nullptr, element) << std::hex << c.tag;
        EXPECT_EQ(c.tagBytes, element->TagNumberLenBytes);
        EXPECT_EQ(c.tagClass, element->TagClass);
        EXPECT_EQ(c.constructed, element->TagConstructed);
        // Encoding the decoded root must reproduce the input byte for byte.
        ASSERT_EQ(1, root.Encode());
        EXPECT_EQ(c.input, ValueOf(&root)) << std::hex << c.tag;
    }
}

// Numbers up to 30 fit in the first byte's low five bits. From 31 on, those bits become 1F and
// base-128 digits follow, with the high bit set on all but the last: 128 gives 81 00, 0x102 (258)
// gives 82 02, and 200 gives 81 48.
TEST_F(TArvoTLVTest, TagNumbersOf31AndAboveTakeTheHighTagNumberFormAndReadBack)
{
    struct Case {
        int tagClass;
        int constructed;
        unsigned int number;
        Bytes identifier;
    } cases[] = {
        {2, 0, 1, {0x81}},
        {2, 0, 30, {0x9E}},
        {2, 0, 31, {0x9F, 0x1F}},
        {2, 0, 127, {0x9F, 0x7F}},
        {2, 0, 128, {0x9F, 0x81, 0x00}},
        {2, 0, 0x102, {0x9F, 0x82, 0x02}},
        {2, 0, 16383, {0x9F, 0xFF, 0x7F}},
        {2, 0, 16384, {0x9F, 0x81, 0x80, 0x00}},
        {2, 0, 2097151, {0x9F, 0xFF, 0xFF, 0x7F}},
        {0, 0, 30, {0x1E}},
        {0, 0, 31, {0x1F, 0x1F}},
        {1, 1, 200, {0x7F, 0x81, 0x48}},
        {3, 0, 0x102, {0xDF, 0x82, 0x02}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.tagClass << " number " << c.number);
        unsigned int tag = TArvoTLV::TagFromNumber(c.tagClass, c.constructed, c.number);
        // Zero is the refusal value for numbers that do not fit.
        ASSERT_NE(0u, tag);
        EXPECT_EQ(c.number, TArvoTLV::NumberFromTag(tag));

        // Written and read back: the same identifier, class, constructed bit and value. A
        // constructed value holds an element of its own.
        Bytes value = c.constructed ? Bytes{0x02, 0x01, 0x07} : Bytes{0xAB, 0xCD};
        // Every value here is under 128 bytes, so the length is one short-form byte.
        Bytes expected = c.identifier;
        expected.push_back((unsigned char)value.size());
        expected.insert(expected.end(), value.begin(), value.end());
        Bytes encoded = EncodeOne(tag, value);
        EXPECT_EQ(expected, encoded);

        TArvoTLV root;
        ASSERT_EQ(1, DecodeBytes(root, encoded));
        ASSERT_EQ(1, root.ListTLV.Count);
        TArvoTLV *element = root.GetValueTLV(tag, 0);
        ASSERT_NE(nullptr, element);
        // TagNumberLenBytes counts every identifier byte, including the first.
        EXPECT_EQ(c.identifier.size(), (size_t)element->TagNumberLenBytes);
        EXPECT_EQ(c.tagClass, element->TagClass);
        EXPECT_EQ(c.constructed, element->TagConstructed);
        EXPECT_EQ(value, ValueOf(element));
        // A constructed value is parsed into one child element; a primitive value has none.
        EXPECT_EQ(c.constructed ? 1 : 0, element->ListTLV.Count);
    }
    // Beyond the four bytes TagNumber holds.
    EXPECT_EQ(0u, TArvoTLV::TagFromNumber(2, 0, 2097152));
    // 2097151 is the largest number with three base-128 digits, which with the first byte makes
    // four identifier bytes; 2097152 would need a fifth.
    EXPECT_EQ(0u, TArvoTLV::TagFromNumber(0, 1, 0xFFFFFFFF));
}

TEST_F(TArvoTLVTest, IdentifiersThatWouldReadBackAsAnotherTagAreRefused)
{
    // Written as they are, these would be read back as another tag (01 02: tag 01 with length 2)
    // or not at all.
    const unsigned int refused[] = {
        0x1F,       // the high-tag-number form without its number
        0x9F,       // likewise, context-specific
        0x102,      // two bytes without the high-tag-number form
        0x3002,     // likewise
        0x9F80,     // the number's last digit missing
        0x9F8001,   // a leading zero digit
        0x1F81FF,   // a digit after the last one
        0x1F1F1F1F, // likewise
    };
    for (unsigned int tag : refused) {
        TArvoTLV root;
        // The refused tag adds no child, so ListTLV stays empty.
        EXPECT_EQ(0, root.AddTag(tag, "\x01", 1, false)) << std::hex << tag;
        EXPECT_EQ(0, root.ListTLV.Count) << std::hex << tag;
        // IsValidTag applies the same check on its own, without building an element.
        EXPECT_EQ(0, TArvoTLV::IsValidTag(tag)) << std::hex << tag;
    }
    // 0x9F1F is valid: number 31 requires the high-tag-number form.
    for (unsigned int tag : {0x02u, 0x30u, 0x9F02u, 0x9F1Fu, 0xBF8101u, 0xDF818203u})
        EXPECT_EQ(1, TArvoTLV::IsValidTag(tag)) << std::hex << tag;

    // Read from bytes, a leading zero digit is refused as well.
    TArvoTLV root;
    // 80 is a digit byte carrying zero with more digits to follow, so the number has a leading
    // zero; the root keeps no value.
    EXPECT_EQ(0, DecodeBytes(root, {0x9F, 0x80, 0x01, 0x00}));
    EXPECT_EQ(0u, root.TagValue.LenFileData);
}

// The length needs one byte up to 127, then 81 plus one byte up to 255, 82 plus two bytes up to
// 65535, and so on. sizeClass counts every length byte, including the 8x byte.
TEST_F(TArvoTLVTest, LengthsUseTheShortestDefiniteForm)
{
    struct Case {
        unsigned int length;
        Bytes header;
        unsigned char sizeClass;
    } cases[] = {
        {0, {0x04, 0x00}, 1},
        {127, {0x04, 0x7F}, 1},
        {128, {0x04, 0x81, 0x80}, 2},
        {200, {0x04, 0x81, 0xC8}, 2},
        {256, {0x04, 0x82, 0x01, 0x00}, 3},
        {65535, {0x04, 0x82, 0xFF, 0xFF}, 3},
        {65536, {0x04, 0x83, 0x01, 0x00, 0x00}, 4},
    };
    for (const Case &c : cases) {
        Bytes value(c.length, 0x5A);
        Bytes encoded = EncodeOne(0x04, value);
        ASSERT_GE(encoded.size(), c.header.size());
        // Only the header prefix is compared here; the next check confirms that the value alone
        // follows it.
        EXPECT_EQ(c.header, Bytes(encoded.begin(), encoded.begin() + (long)c.header.size())) << c.length;
        EXPECT_EQ(c.header.size() + c.length, encoded.size());

        TArvoTLV root;
        ASSERT_EQ(1, DecodeBytes(root, encoded)) << c.length;
        TArvoTLV *element = root.GetValueTLV(0x04, 0);
        ASSERT_NE(nullptr, element);
        EXPECT_EQ(c.length, element->TagValueLen);
        EXPECT_EQ(c.sizeClass, element->TagValueLenBytes);
        EXPECT_EQ(value, ValueOf(element));
    }
}

TEST_F(TArvoTLVTest, BuildsConstructedElementsAndEmptyOnes)
{
    // SET { SEQUENCE { OID 2.5.4.3, PrintableString "Ana" } } built as the name encoder does.
    TArvoTLV attribute, sequence, set;
    const unsigned char oid[] = {0x55, 0x04, 0x03};
    ASSERT_EQ(1, attribute.AddTag(0x06, oid, 3, false));
    ASSERT_EQ(1, attribute.AddTag(0x13, "Ana", 3, false));
    ASSERT_EQ(1, attribute.Encode());
    ASSERT_EQ(1, sequence.AddTag(0x30, &attribute.TagValue));
    ASSERT_EQ(1, sequence.Encode());
    ASSERT_EQ(1, set.AddTag(0x31, &sequence.TagValue));
    ASSERT_EQ(1, set.Encode());
    // The attribute is 5 + 5 = 10 bytes (0x0A), and the SEQUENCE header brings the SET's content
    // to 12 (0x0C).
    EXPECT_EQ(Bytes({0x31, 0x0C, 0x30, 0x0A, 0x06, 0x03, 0x55, 0x04, 0x03, 0x13, 0x03, 'A', 'n', 'a'}), ValueOf(&set));
    ASSERT_NE(nullptr, set.GetValueTLV(0x31, 0));
    EXPECT_EQ(1, set.GetValueTLV(0x31, 0)->ListTLV.Count) << "a constructed value is parsed when set";

    // An empty SEQUENCE is a complete element.
    TArvoTLV root;
    // An outer SEQUENCE whose content is one empty SEQUENCE.
    ASSERT_EQ(1, DecodeBytes(root, {0x30, 0x02, 0x30, 0x00}));
    TArvoTLV *outer = root.GetValueTLV(0x30, 0);
    ASSERT_NE(nullptr, outer);
    ASSERT_NE(nullptr, outer->GetValueTLV(0x30, 0));
    EXPECT_EQ(0, outer->GetValueTLV(0x30, 0)->ListTLV.Count);
    // No value still yields the tag and a zero length.
    EXPECT_EQ(Bytes({0x30, 0x00}), EncodeOne(0x30, {}));

    // The reverse option stores the bytes back to front; tag 0 is refused.
    TArvoTLV element;
    ASSERT_EQ(1, element.SetValue(0x04, "\x01\x02\x03", 3, true));
    EXPECT_EQ(Bytes({0x03, 0x02, 0x01}), ValueOf(&element));
    EXPECT_EQ(0, element.SetValue(0, "\x01", 1, false));
    // A null data pointer is refused both without a length and with a nonzero one.
    EXPECT_EQ(0, root.AddTag(0x04, nullptr));
    EXPECT_EQ(0, root.AddTag(0x04, nullptr, 2, false));
}

TEST_F(TArvoTLVTest, MalformedInputFailsAndKeepsNoValue)
{
    struct Case {
        const char *what;
        Bytes input;
    } cases[] = {
        {"length of more than 4 bytes", {0x02, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
        {"trailing tag without length", {0x02, 0x01, 0x05, 0x30}},
        {"trailing element cut short", {0x02, 0x01, 0x05, 0x02, 0x05, 0x01}},
        {"value beyond the end", {0x04, 0x03, 0x01, 0x02}},
        {"length bytes beyond the end", {0x04, 0x82, 0x01}},
        {"huge length", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"tag of more than 4 bytes", {0x1F, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}},
        {"tag cut short", {0x1F, 0x81}},
        {"tag number 0", {0x00, 0x00}},
        {"inner element beyond its parent", {0x30, 0x03, 0x02, 0x03, 0x01, 0x02, 0x03}},
        {"empty input", {}},
        // DER has no indefinite length (0x80, closed by an end-of-contents element 00 00)
        {"indefinite length", {0x04, 0x80}},
        {"indefinite length closed", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}},
        {"indefinite length inside", {0x30, 0x04, 0x02, 0x01, 0x05, 0x04, 0x80}},
        {"indefinite length behind an element", {0x02, 0x01, 0x05, 0x04, 0x80}},
    };
    for (const Case &c : cases) {
        // Whatever an earlier parse or this one read before the error is gone too.
        TArvoTLV root;
        // Each case starts from a successful parse, so a failure must also discard the earlier
        // content.
        ASSERT_EQ(1, DecodeBytes(root, {0x02, 0x01, 0x07}));
        EXPECT_EQ(0, DecodeBytes(root, c.input)) << c.what;
        EXPECT_EQ(0u, root.TagValue.LenFileData) << c.what;
        EXPECT_EQ(0, root.ListTLV.Count) << c.what;
        EXPECT_EQ(nullptr, root.GetValueTLV(0x02, 0)) << c.what;
    }

    // The log is captured at error level to check the message for a length field of more than four
    // bytes; 0x85 means five length bytes.
    testsupport::LogCapture log(DEBUG_ERRO_0);
    TArvoTLV root;
    EXPECT_EQ(0, DecodeBytes(root, {0x02, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_NE(std::string::npos,
              log.Text().find("Numero bytes no len do TLV é superior a 4 bytes, TagLenTmp=[85] QtdBytesOfLen=[5]"))
        << log.Text();
    ASSERT_EQ(1, DecodeBytes(root, {0x02, 0x01, 0x07}));
    // A null buffer fails and also empties the list of the previous parse.
    EXPECT_EQ(0, root.Decode(nullptr));
    EXPECT_EQ(0, root.ListTLV.Count);
}

TEST_F(TArvoTLVTest, DeepNestingIsRefusedInsteadOfExhaustingTheStack)
{
    TArvoTLV shallow;
    // Forty levels decode normally; twenty thousand must fail and leave no value, rather than
    // recurse until the stack runs out.
    ASSERT_EQ(1, DecodeBytes(shallow, Nested(40)));
    TArvoTLV deep;
    EXPECT_EQ(0, DecodeBytes(deep, Nested(20000)));
    EXPECT_EQ(0u, deep.TagValue.LenFileData);
}

TEST_F(TArvoTLVTest, TruncatedAndAlteredCertificatesNeverMisparse)
{
    std::string der = testsupport::ReadFixture("pki/ee2048.cer");
    ASSERT_GT(der.size(), 500u);
    Bytes full(der.begin(), der.end());
    {
        TArvoTLV root;
        ASSERT_EQ(1, DecodeBytes(root, full));
        ASSERT_EQ(1, root.Encode());
        EXPECT_EQ(full, ValueOf(&root)) << "a DER certificate encodes back to itself";
    }
    // The outer SEQUENCE's length always exceeds any strict prefix, so every prefix must fail.
    for (size_t n = 1; n < full.size(); n++) {
        TArvoTLV root;
        ASSERT_EQ(0, DecodeBytes(root, Bytes(full.begin(), full.begin() + (long)n))) << "prefix of " << n;
        ASSERT_EQ(0u, root.TagValue.LenFileData);
    }
    // Bit 0x80 flipped where most tags and lengths are (the head of the signed part: serial
    // number, algorithm, issuer, validity): short lengths become long ones, classes change.
    // Whatever parses must stay inside the input.
    for (size_t i = 0; i < 200; i++) {
        Bytes altered = full;
        altered[i] ^= 0x80;
        TArvoTLV root;
        if (DecodeBytes(root, altered)) {
            // A successful parse must account for exactly the input: the root's value length
            // equals the altered size.
            ASSERT_EQ(altered.size(), root.TagValue.LenFileData);
        } else {
            ASSERT_EQ(0u, root.TagValue.LenFileData);
        }
    }
}

} // namespace

// The TLV container on arbitrary bytes. What Decode accepts must encode, decode again and encode
// to the same bytes, element for element; the
// element a writer builds from input-chosen tags and values must read back as written.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "TArvoMemory.h"
#include "TArvoTLV.h"

namespace {

TArvoTLV *Child(TArvoTLV &tlv, int i)
{
    return static_cast<TArvoTLV *>(tlv.ListTLV.GetItem((unsigned int)i));
}

bool SameBytes(const TArvoMemory &a, const TArvoMemory &b)
{
    return a.LenFileData == b.LenFileData && (a.LenFileData == 0 || memcmp(a.FileData, b.FileData, a.LenFileData) == 0);
}

// Both trees hold the same elements with the same values, all the way down.
void CheckSame(TArvoTLV &a, TArvoTLV &b)
{
    FUZZ_CHECK(a.ListTLV.Count == b.ListTLV.Count);
    for (int i = 0; i < a.ListTLV.Count; i++) {
        TArvoTLV *ca = Child(a, i), *cb = Child(b, i);
        FUZZ_CHECK(ca && cb);
        FUZZ_CHECK(ca->TagNumber == cb->TagNumber && ca->TagClass == cb->TagClass &&
                   ca->TagConstructed == cb->TagConstructed && ca->TagNumberLenBytes == cb->TagNumberLenBytes);
        FUZZ_CHECK(SameBytes(ca->TagValue, cb->TagValue));
        FUZZ_CHECK(ca->TagValueLen == ca->TagValue.LenFileData);
        FUZZ_CHECK(TArvoTLV::IsValidTag(ca->TagNumber));
        CheckSame(*ca, *cb);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TArvoMemory input;
    FUZZ_CHECK(input.LoadFromMemory(data, (unsigned int)size) == 1);

    TArvoTLV first;
    if (first.Decode(&input)) {
        TArvoTLV reread;
        FUZZ_CHECK(reread.Decode(&input) == 1);
        FUZZ_CHECK(first.Encode() == 1);
        TArvoTLV second;
        FUZZ_CHECK(second.Decode(&first.TagValue) == 1);
        CheckSame(reread, second);
        FUZZ_CHECK(second.Encode() == 1);
        FUZZ_CHECK(SameBytes(first.TagValue, second.TagValue));
        FUZZ_CHECK(first.TagValue.LenFileData <= input.LenFileData);
    } else {
        // A refused input leaves nothing that could be read as part of it.
        FUZZ_CHECK(first.ListTLV.Count == 0 && first.TagValue.LenFileData == 0);
    }

    // The writer: elements of input-chosen class, form, number and value, read back.
    if (size < 6)
        return 0;
    TArvoTLV built;
    size_t at = 0;
    unsigned int expected = 0;
    while (at + 6 <= size && expected < 16) {
        int tagClass = data[at] & 3;
        int constructed = 0; // a constructed value must itself be valid TLV: written primitive
        unsigned int number = ((unsigned int)data[at + 1] << 16 | (unsigned int)data[at + 2] << 8 | data[at + 3]) &
                              0x3FFFFF;
        unsigned int lenValue = data[at + 4] | ((unsigned int)(data[at + 5] & 1) << 8);
        at += 6;
        if (lenValue > size - at)
            lenValue = (unsigned int)(size - at);
        unsigned int tag = TArvoTLV::TagFromNumber(tagClass, constructed, number);
        if (number >= (1u << 21)) {
            FUZZ_CHECK(tag == 0);
            continue;
        }
        if (tag == 0) // universal 0 (end of contents) has the identifier 0, which means no tag here
            continue;
        FUZZ_CHECK(TArvoTLV::IsValidTag(tag));
        FUZZ_CHECK(TArvoTLV::NumberFromTag(tag) == number);
        FUZZ_CHECK(built.AddTag(tag, data + at, lenValue, (data[at - 6] & 4) != 0) == 1);
        at += lenValue;
        expected++;
    }
    FUZZ_CHECK(built.ListTLV.Count == (int)expected);
    FUZZ_CHECK(built.Encode() == 1);
    if (expected == 0)
        return 0;
    TArvoTLV back;
    FUZZ_CHECK(back.Decode(&built.TagValue) == 1);
    CheckSame(built, back);
    return 0;
}

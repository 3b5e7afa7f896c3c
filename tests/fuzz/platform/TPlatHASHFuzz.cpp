// Base64 and hexadecimal on arbitrary input: bytes encode and decode back to themselves, text
// that decodes re-encodes to text decoding to the same bytes, and both decoder forms agree.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "PlatRotinas.h"
#include "TArvoMemory.h"
#include "TPlatHASH.h"

namespace {

// Encodes the bytes and counts every character except line breaks; with line breaks allowed, no
// line may pass 64 characters, and the count must be four per started group of three bytes, e.g. 4
// bytes give (4 + 2) / 3 * 4 = 8.
void CheckBase64Bytes(const uint8_t *data, size_t size, int singleLine)
{
    char *text = TPlatHASH::Encode_Base64(data, (int)size, singleLine);
    FUZZ_CHECK(text);
    const size_t lenText = strlen(text);
    size_t chars = 0, lineLen = 0;
    for (size_t i = 0; i < lenText; i++) {
        if (text[i] == '\n' || text[i] == '\r') {
            FUZZ_CHECK(!singleLine);
            lineLen = 0;
            continue;
        }
        FUZZ_CHECK(singleLine || ++lineLen <= 64);
        chars++;
    }
    FUZZ_CHECK(chars == (size + 2) / 3 * 4);
    TArvoMemory back;
    // Decoding empty text reports 0, so only a non-empty input is expected to come back byte for
    // byte.
    if (size == 0) {
        FUZZ_CHECK(TPlatHASH::Decode_Base64(text, &back) == 0);
    } else {
        FUZZ_CHECK(TPlatHASH::Decode_Base64(text, &back) == 1);
        FUZZ_CHECK(back.LenFileData == size && memcmp(back.FileData, data, size) == 0);
    }
    free(text);
}

// The three decoder forms (a new buffer, length only with a null buffer, appending to a buffer)
// must give the same result on any text.
void CheckBase64Text(const std::string &text)
{
    unsigned char *decoded = nullptr;
    int lenDecoded = -1;
    int ok = TPlatHASH::Decode_Base64(text.c_str(), &decoded, &lenDecoded);
    int lenOnly = -1;
    FUZZ_CHECK(TPlatHASH::Decode_Base64(text.c_str(), nullptr, &lenOnly) == ok);
    TArvoMemory appended;
    // The leading "x" shows that decoding appends after existing content; on a refusal the buffer
    // must still hold only that byte.
    FUZZ_CHECK(appended.AddString("x") == 1);
    FUZZ_CHECK(TPlatHASH::Decode_Base64(text.c_str(), &appended) == ok);
    if (!ok) {
        FUZZ_CHECK(appended.LenFileData == 1);
        return;
    }
    FUZZ_CHECK(decoded && lenDecoded > 0 && lenOnly == lenDecoded);
    FUZZ_CHECK(appended.LenFileData == 1u + (unsigned int)lenDecoded);
    FUZZ_CHECK(memcmp(appended.FileData + 1, decoded, (size_t)lenDecoded) == 0);
    // Without line breaks, the text is four characters for every three bytes.
    size_t chars = 0;
    // Building the string from c_str() stops at the first zero byte, so only what the decoder sees
    // is counted.
    for (char c : std::string(text.c_str()))
        chars += c != '\r' && c != '\n';
    FUZZ_CHECK(chars == ((size_t)lenDecoded + 2) / 3 * 4);
    // Re-encoding on one line and decoding again must give the same bytes, even when the accepted
    // text was laid out differently.
    char *again = TPlatHASH::Encode_Base64(decoded, lenDecoded, 1);
    FUZZ_CHECK(again);
    TArvoMemory back;
    FUZZ_CHECK(TPlatHASH::Decode_Base64(again, &back) == 1);
    FUZZ_CHECK(back.LenFileData == (unsigned int)lenDecoded && memcmp(back.FileData, decoded, (size_t)lenDecoded) == 0);
    free(again);
    free(decoded);
}

void CheckHex(const uint8_t *data, size_t size, const std::string &text)
{
    char *hex = rot_BinToHex(data, (unsigned int)size);
    FUZZ_CHECK(hex);
    FUZZ_CHECK(strlen(hex) == 2 * size && strspn(hex, "0123456789ABCDEF") == 2 * size);
    unsigned int lenBin = 0;
    const unsigned char *bin = rot_HexToBin(hex, &lenBin);
    // The hexadecimal decoder yields at most 1024 bytes, so a 1500-byte input comes back as its
    // first 1024.
    const size_t kept = size < 1024 ? size : 1024;
    FUZZ_CHECK(lenBin == kept && memcmp(bin, data, kept) == 0);
    free(hex);

    // Any text: half its length (at most the block), a non-digit counting as 0.
    bin = rot_HexToBin(text.c_str(), &lenBin);
    // An odd last character is dropped: "abc" gives one byte.
    const size_t half = strlen(text.c_str()) / 2;
    FUZZ_CHECK(lenBin == (half < 1024 ? half : 1024));
    for (unsigned int i = 0; i < lenBin; i++) {
        char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        // A character that is not a hexadecimal digit counts as 0, so "G1" must give 0x01.
        int hi = isxdigit((unsigned char)pair[0]) ? (int)strtol(std::string(1, pair[0]).c_str(), nullptr, 16) : 0;
        int lo = isxdigit((unsigned char)pair[1]) ? (int)strtol(std::string(1, pair[1]).c_str(), nullptr, 16) : 0;
        FUZZ_CHECK(bin[i] == (unsigned char)(hi << 4 | lo));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The same input is checked both as bytes to encode and as text to decode.
    const std::string text(reinterpret_cast<const char *>(data), size);
    CheckBase64Bytes(data, size, 0);
    CheckBase64Bytes(data, size, 1);
    CheckBase64Text(text);
    CheckHex(data, size, text);
    return 0;
}

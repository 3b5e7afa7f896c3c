// The public-key blob import on arbitrary bytes: it reads nothing beyond the length given (the
// input is copied to a block of exactly that size), accepts exactly the blobs of the layout, and
// gives their public key: the modulus in big-endian order, the exponent and the modulus's CRC.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "PlatRotinas.h"
#include "TArvoMemory.h"
#include "TNRPublicKeyBlob.h"

namespace {

unsigned int Dword(const uint8_t *at)
{
    return (unsigned int)at[0] | (unsigned int)at[1] << 8 | (unsigned int)at[2] << 16 | (unsigned int)at[3] << 24;
}

// What the import must answer, from the layout alone.
TNRPublicKeyBlob::TResult Expected(const uint8_t *blob, size_t size)
{
    if (size < 20)
        return TNRPublicKeyBlob::BLOB_SHORT;
    if (blob[0] != 6)
        return TNRPublicKeyBlob::BLOB_BAD_TYPE;
    if (blob[1] != 2)
        return TNRPublicKeyBlob::BLOB_BAD_VERSION;
    if (Dword(blob + 4) != 0xA400)
        return TNRPublicKeyBlob::BLOB_BAD_ALGID;
    const unsigned long long lenModulus = Dword(blob + 12) / 8;
    if (lenModulus == 0 || 20 + lenModulus != size)
        return TNRPublicKeyBlob::BLOB_BAD_LENGTH;
    return TNRPublicKeyBlob::BLOB_OK;
}

void Check(const uint8_t *blob, size_t size)
{
    // An exact-size copy, so that a read past the end is caught.
    uint8_t *copy = static_cast<uint8_t *>(malloc(size ? size : 1));
    FUZZ_CHECK(copy);
    if (size)
        memcpy(copy, blob, size);
    unsigned int crc = 0xA5A5A5A5u, exponent = 0xA5A5A5A5u;
    TArvoMemory modulus;
    modulus.AddString("untouched");
    const TNRPublicKeyBlob::TResult result =
        TNRPublicKeyBlob::Read(copy, (unsigned int)size, &modulus, &exponent, &crc);
    FUZZ_CHECK(result == Expected(blob, size));
    if (result == TNRPublicKeyBlob::BLOB_OK) {
        std::vector<uint8_t> littleEndian(blob + 20, blob + size);
        std::vector<uint8_t> bigEndian(littleEndian.rbegin(), littleEndian.rend());
        FUZZ_CHECK(modulus.LenFileData == bigEndian.size());
        FUZZ_CHECK(memcmp(modulus.FileData, bigEndian.data(), bigEndian.size()) == 0);
        FUZZ_CHECK(exponent == Dword(blob + 16));
        FUZZ_CHECK(crc == rot_CRC32(bigEndian.data(), (unsigned int)bigEndian.size()));
    } else {
        FUZZ_CHECK(crc == 0xA5A5A5A5u && exponent == 0xA5A5A5A5u);
        FUZZ_CHECK(strcmp(modulus.Text(), "untouched") == 0);
    }
    free(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Check(data, size);
    // The same bytes behind a valid header whose bit length says how many follow, so that most
    // runs reach the modulus: the first byte picks a length difference of -2..+2 bytes.
    if (size >= 1) {
        const size_t lenModulus = size - 1;
        const int delta = (int)(data[0] % 5) - 2;
        std::vector<uint8_t> blob(20, 0);
        blob[0] = 6;
        blob[1] = 2;
        blob[5] = 0xA4;
        memcpy(&blob[8], "RSA1", 4);
        const unsigned long long bits = (unsigned long long)(lenModulus + delta < 0 ? 0 : lenModulus + delta) * 8 +
                                        (data[0] >> 5);
        for (int i = 0; i < 4; i++)
            blob[12 + i] = (uint8_t)(bits >> (8 * i));
        blob.insert(blob.end(), data + 1, data + size);
        Check(blob.data(), blob.size());
    }
    return 0;
}

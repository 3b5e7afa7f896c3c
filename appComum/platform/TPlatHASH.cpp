/*
 * Accumulates bytes in a growing heap block, hashes them with OpenSSL SHA-256 or MD5, and encodes
 * and decodes Base64. Add and Clear manage the plain bytes. Each Compute call first replaces the
 * digest block through ClearDigest, then hashes every byte added so far, then has Finish build the
 * hexadecimal text and copy the digest out. The plain bytes survive a Compute, so later Adds
 * extend the same input until Clear. The Base64 routines are static and share no state with the
 * hashing members.
 */
#include "TPlatHASH.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>

#include "PlatRotinas.h"
#include "TArvoMemory.h"
#include "TPlatTrace.h"

TPlatHASH::TPlatHASH() : plainValue(nullptr), lenPlainValue(0), digestValue(nullptr), lenDigest(0), digestHexAscii(nullptr)
{
    TRACE_L();
}

TPlatHASH::~TPlatHASH()
{
    TRACE_L();
    // Clear frees only the plain bytes; ClearDigest(0) frees the digest and its hexadecimal text
    // without allocating new ones.
    Clear();
    ClearDigest(0);
}

void TPlatHASH::Clear()
{
    TRACE_L();
    free(plainValue);
    plainValue = nullptr;
    lenPlainValue = 0;
}

int TPlatHASH::Add(const void *buffHash, int lenBuffHash)
{
    TRACE_L("buffHash=[%p] lenBuffHash=[%d]", buffHash, lenBuffHash);
    // Null or empty input is refused with 0 and leaves the content as it was, so Add(const char*)
    // also returns 0 for a null or empty string.
    if (!buffHash || lenBuffHash <= 0)
        return TRACE_RET(0);
    // The extra byte keeps a zero after the content. When realloc fails it returns null and the
    // old block stays in plainValue unchanged.
    unsigned char *grown = static_cast<unsigned char *>(realloc(plainValue, (size_t)lenPlainValue + lenBuffHash + 1));
    if (!grown)
        return TRACE_RET(0);
    plainValue = grown;
    memcpy(plainValue + lenPlainValue, buffHash, (size_t)lenBuffHash);
    lenPlainValue += lenBuffHash;
    plainValue[lenPlainValue] = 0;
    return TRACE_RET(1);
}

int TPlatHASH::Add(const char *buffHash)
{
    return Add(buffHash, buffHash ? (int)strlen(buffHash) : 0);
}

int TPlatHASH::ClearDigest(int newLenDigest)
{
    TRACE_L("newLenDigest=[%d]", newLenDigest);
    free(digestValue);
    free(digestHexAscii);
    digestValue = nullptr;
    digestHexAscii = nullptr;
    lenDigest = 0;
    // Zero or a negative length only releases the blocks and still reports success, with no digest
    // block left.
    if (newLenDigest <= 0)
        return TRACE_RET(1);
    digestValue = static_cast<unsigned char *>(calloc((size_t)newLenDigest, 1));
    if (!digestValue)
        return TRACE_RET(0);
    lenDigest = newLenDigest;
    return TRACE_RET(1);
}

int TPlatHASH::Finish(int lenDigestWanted, unsigned char *output)
{
    // Runs only after a successful hash. output, when given, must hold lenDigestWanted bytes, and
    // it is left untouched when the hexadecimal text cannot be made.
    digestHexAscii = rot_BinToHex(digestValue, (unsigned int)lenDigestWanted);
    if (!digestHexAscii)
        return 0;
    if (output)
        memcpy(output, digestValue, (size_t)lenDigestWanted);
    return 1;
}

int TPlatHASH::Compute_SHA256(unsigned char *output)
{
    TRACE_L("output=[%p]", (void *)output);
    // This also frees the previous hexadecimal text, so digestHexAscii stays null unless this call
    // succeeds.
    if (!ClearDigest(SHA256_DIGEST_LENGTH))
        return TRACE_RET(0);
    SHA256_CTX ctx;
    // With nothing added, plainValue is null, and "" supplies a valid pointer for zero bytes,
    // giving the hash of empty input.
    if (!SHA256_Init(&ctx) || !SHA256_Update(&ctx, plainValue ? plainValue : (const unsigned char *)"", lenPlainValue) ||
        !SHA256_Final(digestValue, &ctx))
        return TRACE_RET(0);
    return TRACE_RET(Finish(SHA256_DIGEST_LENGTH, output));
}

int TPlatHASH::Compute_MD5(unsigned char *output)
{
    TRACE_L("output=[%p]", (void *)output);
    if (!ClearDigest(MD5_DIGEST_LENGTH))
        return TRACE_RET(0);
    MD5_CTX ctx;
    if (!MD5_Init(&ctx) || !MD5_Update(&ctx, plainValue ? plainValue : (const unsigned char *)"", lenPlainValue) ||
        !MD5_Final(digestValue, &ctx))
        return TRACE_RET(0);
    return TRACE_RET(Finish(MD5_DIGEST_LENGTH, output));
}

char *TPlatHASH::Encode_Base64(const void *data, int length, int singleLine)
{
    TRACE_L("data=[%p] length=[%d] singleLine=[%d]", data, length, singleLine);
    // Length 0 with any data pointer yields an empty string, not null.
    if (length < 0 || (length > 0 && !data))
        return TRACE_RET((char *)nullptr);
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return TRACE_RET((char *)nullptr);
    }
    // Bytes written to the chain are encoded by b64 and collected in mem; the flush emits the last
    // partial group and its padding.
    BIO *chain = BIO_push(b64, mem);
    if (length > 0)
        BIO_write(chain, data, length);
    (void)BIO_flush(chain);
    char *produced = nullptr;
    long len = BIO_get_mem_data(mem, &produced);
    char *result = static_cast<char *>(calloc((size_t)(len > 0 ? len : 0) + 1, 1));
    if (result && len > 0) {
        memcpy(result, produced, (size_t)len);
        // The encoder ends its output with a line break, so the three bytes "abc" come out as
        // "YWJj\n" and are returned as "YWJj".
        if (result[len - 1] == '\n')
            result[len - 1] = 0;
        if (singleLine) {
            // Compacts the text in place, dropping the line breaks the encoder puts after every 64
            // characters.
            char *w = result;
            for (char *r = result; *r; r++)
                if (*r != '\n')
                    *w++ = *r;
            *w = 0;
        }
    }
    // Frees both BIOs, including the memory that produced pointed into; result is a separate copy.
    BIO_free_all(chain);
    return TRACE_RET(result);
}

int TPlatHASH::Decode_Base64(const char *BuffBase64, TArvoMemory *buffOutput)
{
    TRACE_L("BuffBase64=[%p] buffOutput=[%p]", (const void *)BuffBase64, (void *)buffOutput);
    if (!BuffBase64 || !buffOutput) {
        LOG_ERRO("Parametro invalido, BuffBase64=[%p] buffOutput=[%p]\n", (const void *)BuffBase64, (void *)buffOutput);
        return (int)TRACE_RET_STATUS(0);
    }
    unsigned char *decoded = nullptr;
    int lenDecoded = 0;
    // Decoding into a temporary block first means a bad text appends nothing.
    if (!Decode_Base64(BuffBase64, &decoded, &lenDecoded))
        return (int)TRACE_RET_STATUS(0);
    // lenDecoded is above zero here because the decoder fails on an empty result. A refused Add
    // returns 0.
    int ok = buffOutput->Add(decoded, (unsigned int)lenDecoded);
    free(decoded);
    return (int)TRACE_RET_STATUS(ok);
}

namespace {

// The value of a Base64 character; -1 for any other character.
int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

int TPlatHASH::Decode_Base64(const char *BuffBase64, unsigned char **buffOutput, int *lenOutput)
{
    TRACE_L("BuffBase64=[%p] buffOutput=[%p] lenOutput=[%p]", (const void *)BuffBase64, (void *)buffOutput,
            (void *)lenOutput);
    if (!BuffBase64 || !lenOutput) {
        LOG_ERRO("Parametro invalido, BuffBase64=[%p] buffOutput=[%p]\n", (const void *)BuffBase64, (void *)buffOutput);
        return TRACE_RET(0);
    }
    size_t lenText = strlen(BuffBase64);
    if (lenText == 0)
        return TRACE_RET(0);
    // The cap keeps both the allocation size and the decoded length within int.
    if (lenText > 0x7FFFFFF0u) {
        LOG_ERRO("Texto Base64 grande demais\n");
        return TRACE_RET(0);
    }
    // Every four accepted characters give at most three bytes and line breaks give none, so
    // lenText/4*3 bytes always suffice.
    unsigned char *decoded = static_cast<unsigned char *>(calloc(lenText / 4 * 3 + 1, 1));
    if (!decoded) {
        LOG_ERRO("Falha ao alocar buffOutput, LenFileData=[%d]\n", (int)lenText);
        return TRACE_RET(0);
    }
    // Groups of four characters give three bytes; the last group may end in one or two "=",
    // and nothing but line breaks may follow them. Line breaks between characters are skipped.
    size_t lenDecoded = 0;
    unsigned int group = 0;
    int inGroup = 0;
    int padding = 0;
    size_t bad = lenText; // position of the first character that does not belong
    for (size_t i = 0; i < lenText; i++) {
        unsigned char c = (unsigned char)BuffBase64[i];
        if (c == '\r' || c == '\n')
            continue;
        int value = c == '=' ? 0 : Base64Value(c);
        // A "=" is refused as the first or second character of a group. Any other character is
        // refused when it is not Base64 or when a "=" came before it. padding is never reset, so
        // only line breaks may follow a padded group.
        if (c == '=' ? inGroup < 2 : (value < 0 || padding > 0)) {
            bad = i;
            break;
        }
        if (c == '=')
            padding++;
        // For "TWE=", the values are 19, 22, 4 and 0. The group's top two bytes are 'M' and 'a',
        // and padding 1 drops the third, so two bytes are written.
        group = (group << 6) | (unsigned int)value;
        if (++inGroup == 4) {
            unsigned char bytes[3] = {(unsigned char)(group >> 16), (unsigned char)(group >> 8), (unsigned char)group};
            memcpy(decoded + lenDecoded, bytes, (size_t)(3 - padding));
            lenDecoded += (size_t)(3 - padding);
            group = 0;
            inGroup = 0;
        }
    }
    // A text that ends inside a group is reported at its end.
    if (bad != lenText || inGroup != 0 || lenDecoded == 0) {
        // A text made only of line breaks reaches here with no fault to report, so it fails
        // without a log.
        if (bad != lenText || inGroup != 0)
            LOG_ERRO("Texto Base64 invalido na posicao [%d]\n", (int)bad);
        free(decoded);
        return TRACE_RET(0);
    }
    *lenOutput = (int)lenDecoded;
    // With buffOutput null, only the length is reported and the block is freed.
    if (buffOutput)
        *buffOutput = decoded;
    else
        free(decoded);
    return TRACE_RET(1);
}

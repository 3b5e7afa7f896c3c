/*
 * Checks an RSA public key blob in the CryptoAPI PUBLICKEYBLOB layout and extracts its key. Read
 * rejects the blob at the first failing check, in this order: parameters, minimum length, type
 * byte, version byte, algorithm id, then the modulus length against the remaining bytes. Only
 * after every check passes does it reorder the modulus into a scratch buffer, copy it out, and
 * read the exponent and the modulus CRC-32. Each outcome is traced and returned as a TResult.
 */
#include "TNRPublicKeyBlob.h"

#include "PlatRotinas.h"
#include "TArvoMemory.h"
#include "TPlatTrace.h"

namespace {

unsigned int GetDword(const unsigned char *at)
{
    // Reads four bytes as a little-endian value, independent of the host's byte order; the bytes
    // 00 A4 00 00 give 0xA400. Callers must have at least four bytes at at.
    return (unsigned int)at[0] | ((unsigned int)at[1] << 8) | ((unsigned int)at[2] << 16) | ((unsigned int)at[3] << 24);
}

} // namespace

TNRPublicKeyBlob::TResult TNRPublicKeyBlob::Read(const unsigned char *blob, unsigned int lenBlob,
                                                 TArvoMemory *KeyModulus, unsigned int *KeyExponent,
                                                 unsigned int *KeyModuleCRC32)
{
    TRACE_0("blob=[%p] lenBlob=[%d] KeyModulus=[%p] KeyExponent=[%p] KeyModuleCRC32=[%p]", (const void *)blob,
            (int)lenBlob, (void *)KeyModulus, (void *)KeyExponent, (void *)KeyModuleCRC32);
    if (!blob || !KeyModulus || !KeyExponent || !KeyModuleCRC32)
        return (TResult)TRACE_RET((int)BLOB_BAD_PARAMETER);
    // Checking the length first lets every later header read (offsets 0 to 19) stay inside the
    // blob.
    if (lenBlob < SIZE_HEADER) {
        LOG_ERRO("Parametro dwDataLen=[%d] nao possui tamanho minimo de SIZE_HEADER=[%d]\n", (int)lenBlob,
                 (int)SIZE_HEADER);
        return (TResult)TRACE_RET((int)BLOB_SHORT);
    }
    if (blob[0] != TYPE_PUBLICKEYBLOB) {
        LOG_ERRO("Parametro RsaBlob.bType=[%d] != PUBLICKEYBLOB=[%d]\n", blob[0], (int)TYPE_PUBLICKEYBLOB);
        return (TResult)TRACE_RET((int)BLOB_BAD_TYPE);
    }
    if (blob[1] != CUR_VERSION) {
        LOG_ERRO("Parametro RsaBlob.bVersion=[%d] != CUR_BLOB_VERSION=[%d]\n", blob[1], (int)CUR_VERSION);
        return (TResult)TRACE_RET((int)BLOB_BAD_VERSION);
    }
    // aiKeyAlg sits at offset 4, after bType, bVersion and the two reserved bytes.
    unsigned int aiKeyAlg = GetDword(blob + 4);
    if (aiKeyAlg != ALG_RSA_KEYX) {
        LOG_ERRO("Parametro RsaBlob.aiKeyAlg=[%d] != CALG_RSA_KEYX=[%d]\n", (int)aiKeyAlg, (int)ALG_RSA_KEYX);
        return (TResult)TRACE_RET((int)BLOB_BAD_ALGID);
    }
    // Compared as what follows the header, so that no sum can wrap around.
    unsigned int lenModulus = GetDword(blob + 12) / 8;
    // bitlen is at offset 12; 2048 bits give lenModulus 256, so only a 276-byte blob passes. A
    // bitlen below 8 gives 0 and is refused. The subtraction cannot underflow because BLOB_SHORT
    // already returned for lenBlob below SIZE_HEADER.
    if (lenBlob - SIZE_HEADER != lenModulus || lenModulus == 0) {
        LOG_ERRO("Parametro dwDataLen=[%d] possui tamanho invalido (SIZE_HEADER+SIZE_KEYLEN)=[%u]\n", (int)lenBlob,
                 (unsigned int)(SIZE_HEADER + lenModulus));
        return (TResult)TRACE_RET((int)BLOB_BAD_LENGTH);
    }
    TArvoMemory modulus;
    // The modulus is reordered into a local buffer before it is handed out. The CRC below is taken
    // over that reordered copy, not over the blob's own bytes, so it matches what KeyModulus
    // receives. The exponent comes from offset 16.
    if (!modulus.AddInvert(blob + SIZE_HEADER, lenModulus) || !KeyModulus->LoadFromMemory(modulus.FileData, lenModulus))
        return (TResult)TRACE_RET((int)BLOB_NO_MEMORY);
    *KeyExponent = GetDword(blob + 16);
    *KeyModuleCRC32 = rot_CRC32(modulus.FileData, modulus.LenFileData);
    LOG_INFO("KeyModuleCRC32=[%08X] KeyExponent=[%u]\n", *KeyModuleCRC32, *KeyExponent);
    return (TResult)TRACE_RET((int)BLOB_OK);
}

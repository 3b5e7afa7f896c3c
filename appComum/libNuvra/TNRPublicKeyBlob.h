#pragma once

class TArvoMemory;

// The checks of an imported CryptoAPI public key (the PUBLICKEYBLOB layout: bType, bVersion,
// reserved, aiKeyAlg, magic, bitlen, pubexp, then the modulus little-endian), apart from the
// provider so that they need nothing of the system. TNRProviderKey::ReadPublicKeyBlob turns the
// outcome into the provider's status codes.
class TNRPublicKeyBlob {
public:
    enum TResult {
        BLOB_OK = 0,
        BLOB_BAD_PARAMETER, // no blob or no place for the public key
        BLOB_SHORT,         // shorter than the header
        BLOB_BAD_TYPE,      // bType is not PUBLICKEYBLOB
        BLOB_BAD_VERSION,   // bVersion is not CUR_BLOB_VERSION
        BLOB_BAD_ALGID,     // aiKeyAlg is not CALG_RSA_KEYX
        BLOB_BAD_LENGTH,    // the length is not the header plus bitlen / 8 (or bitlen / 8 is 0)
        BLOB_NO_MEMORY,
    };

    enum : unsigned int {
        SIZE_HEADER = 20,   // PUBLICKEYSTRUC and RSAPUBKEY
        TYPE_PUBLICKEYBLOB = 6,
        CUR_VERSION = 2,
        ALG_RSA_KEYX = 0xA400,
    };

    // Checks lenBlob bytes at blob (never reading beyond them) and gives the public key: the
    // modulus in big-endian order, the exponent, and the CRC-32 of that modulus, by which the
    // certificates are pre-filtered. The outputs are written only for BLOB_OK.
    static TResult Read(const unsigned char *blob, unsigned int lenBlob, TArvoMemory *KeyModulus,
                        unsigned int *KeyExponent, unsigned int *KeyModuleCRC32);
};

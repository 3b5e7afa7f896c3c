#pragma once

class TArvoMemory;

// SHA-256 and MD5 of accumulated bytes (kept as bytes and as upper-case hexadecimal), and Base64.
class TPlatHASH {
public:
    unsigned char *plainValue;
    int lenPlainValue;
    unsigned char *digestValue;
    int lenDigest;
    char *digestHexAscii;

    TPlatHASH();
    ~TPlatHASH();
    TPlatHASH(const TPlatHASH &) = delete;
    TPlatHASH &operator=(const TPlatHASH &) = delete;

    void Clear();
    int Add(const void *buffHash, int lenBuffHash);
    int Add(const char *buffHash);
    int ClearDigest(int newLenDigest);
    int Compute_SHA256(unsigned char *output);
    int Compute_MD5(unsigned char *output);

    // New C-heap string (the caller frees it); lines of 64 characters unless singleLine.
    static char *Encode_Base64(const void *data, int length, int singleLine);
    // Decodes Base64 text (padded groups of four; line breaks between characters are skipped) and
    // appends the bytes to buffOutput. Any other character, a misplaced or missing "=" or a text
    // that ends inside a group fails, and nothing is appended.
    static int Decode_Base64(const char *BuffBase64, TArvoMemory *buffOutput);
    // The same into a new C-heap block (owned by the caller); buffOutput may be null to ask the length.
    static int Decode_Base64(const char *BuffBase64, unsigned char **buffOutput, int *lenOutput);

private:
    int Finish(int lenDigestWanted, unsigned char *output);
};

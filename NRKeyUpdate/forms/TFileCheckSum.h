#pragma once
#include <cstddef>

namespace atualizador {

// The MD5 check of a downloaded installer. The file is read in pieces of a fixed size and
// digested as it is read, so the memory it takes does not grow with the installer.
class TFileCheckSum {
public:
    enum {
        MD5_LENGTH = 16,
        CHUNK_SIZE = 64 * 1024,
    };
    enum Result {
        CHECK_UNREADABLE = -1, // the file cannot be opened or read, or holds no byte
        CHECK_DIFFERENT = 0,   // its digest is not the expected one
        CHECK_EQUAL = 1,
    };

    // Compares the file's MD5 digest with the expected digest (its first MD5_LENGTH bytes;
    // an expected digest of another length never matches). chunkSize 0 means CHUNK_SIZE.
    static Result Verify_MD5(const char *fileName, const unsigned char *expected, size_t lenExpected,
                             size_t chunkSize = 0);
};

} // namespace atualizador

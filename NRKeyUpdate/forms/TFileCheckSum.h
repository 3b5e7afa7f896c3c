#pragma once
#include <windows.h>

#include <cstddef>

namespace atualizador {

// The MD5 check of a downloaded installer, read through a handle the caller holds open (so
// what is checked is what the handle reaches, whatever happens to the name meanwhile). The
// file is read from its start in pieces of a fixed size and digested as it is read, so the
// memory it takes does not grow with the installer.
class TFileCheckSum {
public:
    enum {
        MD5_LENGTH = 16,
        CHUNK_SIZE = 64 * 1024,
    };
    enum Result {
        CHECK_UNREADABLE = -1, // the file cannot be read, or holds no byte
        CHECK_DIFFERENT = 0,   // its digest is not the expected one
        CHECK_EQUAL = 1,
    };

    // Compares the MD5 digest of the file behind file (opened with read access) with the
    // expected digest (its first MD5_LENGTH bytes; an expected digest of another length never
    // matches). chunkSize 0 means CHUNK_SIZE. The handle's file position is moved.
    static Result Verify_MD5(HANDLE file, const unsigned char *expected, size_t lenExpected, size_t chunkSize = 0);
};

} // namespace atualizador

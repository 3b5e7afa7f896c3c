#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace atualizador {

// The publisher check of a downloaded installer: its Authenticode signature, checked here with
// OpenSSL, must be intact, cover the program as it is, and come from the pinned publisher.
//
// The program is read through the caller's handle, in pieces, never as a whole: the headers,
// the image digest over everything but the checksum, the certificate table's directory entry and
// the table itself, and the table (the file's last content) with its one PKCS#7 SignedData of
// content type SpcIndirectDataContent. The signer's certificate must lead, through the
// certificates carried in the signature, to the pinned certificate (the signer's own or one of its
// issuers), each certificate valid now; a signer with an extended key usage must have code
// signing in it. There is no timestamp support: an expired certificate fails the check.
class TAuthenticode {
public:
    enum {
        CHUNK_SIZE = 64 * 1024,
        MAX_SIGNATURE_SIZE = 1024 * 1024, // a larger certificate table is refused, unread
    };
    enum Result {
        SIGN_MALFORMED = -1,       // not a PE file, or its headers or signature are damaged or unreadable
        SIGN_VALID = 0,
        SIGN_UNSIGNED = 1,         // a sound PE file without a certificate table
        SIGN_BAD_IMAGE_DIGEST = 2, // the program is not the one that was signed
        SIGN_BAD_SIGNATURE = 3,    // the signature or a certificate of its chain does not hold
        SIGN_NOT_PUBLISHER = 4,    // sound, but no chain to the pinned certificate (or no usable pin)
    };

    // Reads len bytes at offset into buffer; false when they cannot all be read.
    typedef bool (*ReadAt)(void *context, uint64_t offset, void *buffer, size_t len);

#ifdef _WIN32
    // Checks the program open in file (read access, synchronous: no FILE_FLAG_OVERLAPPED; the
    // caller keeps it open, denying writers, until the program has been started) against the publisher whose certificate thumbprint is
    // pinnedThumbprint: 40 hexadecimal digits of SHA-1 or 64 of SHA-256, in either case, spaces
    // and colons allowed between them. An empty or unreadable pin accepts no publisher.
    // detail, when given, receives why the file was refused (or whom it was signed by).
    static Result Verify(HANDLE file, const char *pinnedThumbprint, std::string *detail);
#endif

    // The same check over any source of fileSize bytes.
    static Result VerifyImage(ReadAt read, void *context, uint64_t fileSize, const char *pinnedThumbprint,
                              std::string *detail);

    // Name of a result, for the records.
    static const char *ResultName(Result result);
};

} // namespace atualizador

/*
 * Computes the MD5 digest of a file already open for reading, using OpenSSL's EVP interface, and
 * sorts the result into unreadable, different or equal. The file is read from offset zero in
 * chunks of a bounded size.
 */
#include "TFileCheckSum.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "TPlatTrace.h"

namespace atualizador {

TFileCheckSum::Result TFileCheckSum::Verify_MD5(HANDLE file, const unsigned char *expected, size_t lenExpected,
                                                size_t chunkSize)
{
    TRACE_0("lenExpected=[%d]", (int)lenExpected);
    // A null or invalid handle is reported as unreadable before any buffer or context is made.
    if (file == nullptr || file == INVALID_HANDLE_VALUE)
        return (Result)TRACE_RET((int)CHECK_UNREADABLE);
    if (chunkSize == 0)
        chunkSize = CHUNK_SIZE;
    // Caps a chunk at 0x40000000 bytes so its size fits the DWORD that ReadFile takes.
    if (chunkSize > 0x40000000)
        chunkSize = 0x40000000;
    // Rewinds first, because the handle may already have been read or written; a digest of only
    // the file's tail would never match.
    if (!SetFilePointerEx(file, LARGE_INTEGER(), nullptr, FILE_BEGIN)) {
        LOG_ERRO("Falha ao posicionar o arquivo para o CheckSum\n");
        return (Result)TRACE_RET((int)CHECK_UNREADABLE);
    }
    std::vector<unsigned char> chunk(chunkSize);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    long long total = 0;
    // Ends on a zero-byte read (end of file), on a failed read or on a failed digest update; the
    // last two leave ok false.
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(file, chunk.data(), (DWORD)chunk.size(), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        ok = EVP_DigestUpdate(ctx, chunk.data(), got) == 1;
        total += (long long)got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int lenDigest = 0;
    // The final step runs only when every read succeeded, and a digest that is not 16 bytes long
    // counts as a failure.
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &lenDigest) == 1 && lenDigest == MD5_LENGTH;
    EVP_MD_CTX_free(ctx);
    // An empty file is no installer: it counts as unreadable, as a download that wrote nothing.
    if (!ok || total == 0) {
        LOG_ERRO("Falha ao ler o arquivo para o CheckSum, lidos=[%s]\n", std::to_string(total).c_str());
        return (Result)TRACE_RET((int)CHECK_UNREADABLE);
    }
    // A null expected digest, or one of another length, gives DIFFERENT rather than UNREADABLE,
    // because the file itself was read.
    if (!expected || lenExpected != MD5_LENGTH || memcmp(digest, expected, MD5_LENGTH) != 0)
        return (Result)TRACE_RET((int)CHECK_DIFFERENT);
    return (Result)TRACE_RET((int)CHECK_EQUAL);
}

} // namespace atualizador

#include "TFileCheckSum.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TPlatTrace.h"

namespace atualizador {

TFileCheckSum::Result TFileCheckSum::Verify_MD5(const char *fileName, const unsigned char *expected,
                                                size_t lenExpected, size_t chunkSize)
{
    TRACE_0("fileName=[%s] lenExpected=[%d]", fileName ? fileName : "", (int)lenExpected);
    if (!fileName)
        return (Result)TRACE_RET((int)CHECK_UNREADABLE);
    if (chunkSize == 0)
        chunkSize = CHUNK_SIZE;
    FILE *f = fopen(fileName, "rb");
    if (!f) {
        LOG_ERRO("Falha ao abrir o arquivo para o CheckSum\n");
        return (Result)TRACE_RET((int)CHECK_UNREADABLE);
    }
    std::vector<unsigned char> chunk(chunkSize);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    long long total = 0;
    while (ok) {
        const size_t got = fread(chunk.data(), 1, chunk.size(), f);
        if (got > 0) {
            ok = EVP_DigestUpdate(ctx, chunk.data(), got) == 1;
            total += (long long)got;
        }
        if (got < chunk.size()) {
            ok = ok && !ferror(f);
            break;
        }
    }
    fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int lenDigest = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &lenDigest) == 1 && lenDigest == MD5_LENGTH;
    EVP_MD_CTX_free(ctx);
    // An empty file is no installer: it counts as unreadable, as a download that wrote nothing.
    if (!ok || total == 0) {
        LOG_ERRO("Falha ao ler o arquivo para o CheckSum, lidos=[%s]\n", std::to_string(total).c_str());
        return (Result)TRACE_RET((int)CHECK_UNREADABLE);
    }
    if (!expected || lenExpected != MD5_LENGTH || memcmp(digest, expected, MD5_LENGTH) != 0)
        return (Result)TRACE_RET((int)CHECK_DIFFERENT);
    return (Result)TRACE_RET((int)CHECK_EQUAL);
}

} // namespace atualizador

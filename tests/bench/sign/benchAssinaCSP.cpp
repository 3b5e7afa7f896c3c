// Signs in a loop through the CryptoAPI, the way an ordinary application signs, and prints
// the time per signature:
//
//   benchAssinaCSP --serial SERIAL --count N [--same]
//
// The certificate is found in the current user's "MY" store by its serial number and its key
// opened once with CryptAcquireCertificatePrivateKey. One signature comes first, untimed (it
// obtains the authorization when there is none yet); then N signatures are timed, each of a
// hash of its own, or with --same N times of the first signature's hash.
// Prints "count=N total_ms=T per_ms=P" on the last line.
#include <windows.h>
#include <wincrypt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const char *what)
{
    fprintf(stderr, "benchAssinaCSP: %s (0x%08lX)\n", what, (unsigned long)GetLastError());
    return 1;
}

std::string SerialText(PCCERT_CONTEXT cert)
{
    static const char HEX[] = "0123456789ABCDEF";
    const CRYPT_INTEGER_BLOB &serial = cert->pCertInfo->SerialNumber; // little-endian
    std::string text;
    for (DWORD i = serial.cbData; i > 0; i--) {
        text += HEX[serial.pbData[i - 1] >> 4];
        text += HEX[serial.pbData[i - 1] & 0x0F];
    }
    while (text.size() > 2 && text.compare(0, 2, "00") == 0)
        text.erase(0, 2);
    return text;
}

std::string Normalised(std::string text)
{
    for (char &c : text)
        c = (char)toupper((unsigned char)c);
    while (text.size() > 2 && text.compare(0, 2, "00") == 0)
        text.erase(0, 2);
    return text;
}

// A SHA-256-sized value of its own for each number.
void HashOf(unsigned int n, BYTE digest[32])
{
    for (int i = 0; i < 32; i++)
        digest[i] = (BYTE)(0x5A ^ (i * 29));
    memcpy(digest, &n, sizeof n);
    DWORD tick = GetTickCount(); // another run of the benchmark signs other values
    memcpy(digest + 8, &tick, sizeof tick);
}

bool SignOnce(HCRYPTPROV prov, DWORD keySpec, const BYTE digest[32], std::vector<BYTE> &signature)
{
    HCRYPTHASH hash = 0;
    DWORD len = (DWORD)signature.size();
    bool ok = CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) && CryptSetHashParam(hash, HP_HASHVAL, digest, 0) &&
              CryptSignHashA(hash, keySpec, nullptr, 0, signature.data(), &len) && len > 0;
    if (hash)
        CryptDestroyHash(hash);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    std::string serial;
    int count = 0;
    bool same = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--serial") == 0 && i + 1 < argc)
            serial = argv[++i];
        else if (strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = atoi(argv[++i]);
        else if (strcmp(argv[i], "--same") == 0)
            same = true;
        else
            count = -1;
    }
    if (serial.empty() || count < 0) {
        fprintf(stderr, "uso: benchAssinaCSP --serial SERIAL --count N [--same]\n");
        return 2;
    }
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    if (!store)
        return Fail("o repositório MY não pôde ser aberto");
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr)
        if (SerialText(cert) == Normalised(serial))
            break;
    if (!cert)
        return Fail("certificado não encontrado no repositório MY");
    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFree))
        return Fail("a chave privada do certificado não pôde ser aberta");

    std::vector<BYTE> signature(1024);
    BYTE first[32];
    HashOf(0xFFFFFFFFu, first);
    if (!SignOnce(prov, keySpec, first, signature))
        return Fail("falha na primeira assinatura");

    LARGE_INTEGER freq, start, end;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < count; i++) {
        BYTE digest[32];
        if (same)
            memcpy(digest, first, sizeof digest);
        else
            HashOf((unsigned int)i, digest);
        if (!SignOnce(prov, keySpec, digest, signature)) {
            fprintf(stderr, "assinatura %d:\n", i);
            return Fail("falha na assinatura");
        }
    }
    QueryPerformanceCounter(&end);
    double totalMs = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)freq.QuadPart;
    if (callerFree)
        CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
    printf("count=%d total_ms=%.3f per_ms=%.4f\n", count, totalMs, count > 0 ? totalMs / count : 0.0);
    return 0;
}

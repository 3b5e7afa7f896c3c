// Signs a file with one of the user's certificates, the way any Windows application does it
// through the CryptoAPI:
//
//   assinaCSP --serial SERIAL|--subject TEXT [--wait SIGNAL SIGNATURE2] FILE SIGNATURE
//
// Finds the certificate in the current user's "MY" store (by its serial number, hexadecimal
// as Windows shows it, or by a text of its subject), opens its private key with
// CryptAcquireCertificatePrivateKey, hashes the file with SHA-256, signs the hash with
// CryptSignHash (PKCS#1 v1.5) and writes the signature big-endian, as openssl reads it.
// Whatever provider the certificate names does the signing.
// With --wait the program then keeps the key open (and so the provider loaded) until the file
// SIGNAL appears (at most 10 minutes), and signs the file again with the same key into
// SIGNATURE2: an application that goes on using the provider while it is replaced.
#include <windows.h>
#include <wincrypt.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const char *what)
{
    fprintf(stderr, "assinaCSP: %s (0x%08lX)\n", what, (unsigned long)GetLastError());
    return 1;
}

// The serial number as Windows shows it: big-endian hexadecimal, upper case.
std::string SerialText(PCCERT_CONTEXT cert)
{
    static const char HEX[] = "0123456789ABCDEF";
    const CRYPT_INTEGER_BLOB &serial = cert->pCertInfo->SerialNumber; // little-endian
    std::string text;
    for (DWORD i = serial.cbData; i > 0; i--) {
        text += HEX[serial.pbData[i - 1] >> 4];
        text += HEX[serial.pbData[i - 1] & 0x0F];
    }
    // Without the sign byte of the encoding.
    if (text.size() > 2 && text.compare(0, 2, "00") == 0 && serial.pbData[serial.cbData - 2] >= 0x80)
        text.erase(0, 2);
    return text;
}

std::string Upper(std::string text)
{
    for (char &c : text)
        c = (char)toupper((unsigned char)c);
    return text;
}

PCCERT_CONTEXT FindCertificate(HCERTSTORE store, const std::string &how, const std::string &what)
{
    if (how == "--subject")
        return CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                          what.c_str(), nullptr);
    std::string wanted = Upper(what);
    while (wanted.size() > 2 && wanted.compare(0, 2, "00") == 0)
        wanted.erase(0, 2);
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr)
        if (SerialText(cert) == wanted)
            return cert;
    return nullptr;
}

bool ReadFileBytes(const char *name, std::vector<BYTE> *data)
{
    FILE *file = fopen(name, "rb");
    if (!file)
        return false;
    BYTE buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        data->insert(data->end(), buffer, buffer + n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

// SHA-256 of the data, computed by the system's own provider.
bool Sha256(const std::vector<BYTE> &data, BYTE digest[32])
{
    HCRYPTPROV prov = 0;
    HCRYPTHASH hash = 0;
    DWORD len = 32;
    bool ok = CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
              CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) &&
              CryptHashData(hash, data.data(), (DWORD)data.size(), 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0) && len == 32;
    if (hash)
        CryptDestroyHash(hash);
    if (prov)
        CryptReleaseContext(prov, 0);
    return ok;
}

// Signs the digest with the open key; the signature as CryptoAPI gives it, little-endian.
bool SignDigest(HCRYPTPROV prov, DWORD keySpec, const BYTE digest[32], std::vector<BYTE> *signature)
{
    HCRYPTHASH hash = 0;
    bool ok = false;
    if (!CryptCreateHash(prov, CALG_SHA_256, 0, 0, &hash) || !CryptSetHashParam(hash, HP_HASHVAL, digest, 0)) {
        Fail("o provedor não aceitou o hash");
    } else {
        printf("Assinando o SHA-256 do arquivo (aprove no celular se for pedido)...\n");
        fflush(stdout);
        DWORD len = 0;
        if (!CryptSignHashA(hash, keySpec, nullptr, 0, nullptr, &len)) {
            Fail("falha na assinatura");
        } else {
            signature->resize(len);
            if (!CryptSignHashA(hash, keySpec, nullptr, 0, signature->data(), &len)) {
                Fail("falha na assinatura");
            } else {
                signature->resize(len);
                ok = true;
            }
        }
    }
    if (hash)
        CryptDestroyHash(hash);
    return ok;
}

// Writes the signature big-endian, as files hold it (CryptoAPI gives it little-endian).
bool WriteSignature(const std::vector<BYTE> &signature, const char *outputFile)
{
    std::vector<BYTE> bigEndian(signature.rbegin(), signature.rend());
    FILE *file = fopen(outputFile, "wb");
    bool ok = file && fwrite(bigEndian.data(), 1, bigEndian.size(), file) == bigEndian.size();
    if (file && fclose(file) != 0)
        ok = false;
    if (!ok) {
        Fail("a assinatura não pôde ser gravada");
        return false;
    }
    printf("Assinatura de %u bytes gravada em %s\n", (unsigned int)bigEndian.size(), outputFile);
    fflush(stdout);
    return true;
}

bool WaitForFile(const char *name)
{
    for (int i = 0; i < 6000; i++) {
        if (GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(100);
    }
    return false;
}

int Run(const std::string &how, const std::string &what, const char *inputFile, const char *outputFile,
        const char *signal, const char *outputFile2)
{
    std::vector<BYTE> data;
    BYTE digest[32];
    if (!ReadFileBytes(inputFile, &data))
        return Fail("o arquivo a assinar não pôde ser lido");
    if (!Sha256(data, digest))
        return Fail("falha no SHA-256 do arquivo");

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    if (!store)
        return Fail("o repositório MY não pôde ser aberto");
    PCCERT_CONTEXT cert = FindCertificate(store, how, what);
    if (!cert) {
        CertCloseStore(store, 0);
        return Fail("certificado não encontrado no repositório MY");
    }
    printf("Certificado %s\n", SerialText(cert).c_str());

    HCRYPTPROV prov = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    std::vector<BYTE> signature;
    int result = 1;
    if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &keySpec, &callerFree)) {
        Fail("a chave privada do certificado não pôde ser aberta");
    } else if (SignDigest(prov, keySpec, digest, &signature) && WriteSignature(signature, outputFile)) {
        if (!signal) {
            result = 0;
        } else if (!WaitForFile(signal)) {
            Fail("o sinal para assinar de novo não chegou");
        } else if (SignDigest(prov, keySpec, digest, &signature) && WriteSignature(signature, outputFile2)) {
            result = 0;
        }
    }
    if (prov && callerFree)
        CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(cert);
    CertCloseStore(store, 0);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    bool again = argc == 8 && strcmp(argv[3], "--wait") == 0;
    if ((argc != 5 && !again) || (strcmp(argv[1], "--serial") != 0 && strcmp(argv[1], "--subject") != 0)) {
        fprintf(stderr, "uso: assinaCSP --serial SERIAL|--subject TEXTO [--wait SINAL ASSINATURA2] ARQUIVO ASSINATURA\n");
        return 2;
    }
    if (again)
        return Run(argv[1], argv[2], argv[6], argv[7], argv[4], argv[5]);
    return Run(argv[1], argv[2], argv[3], argv[4], nullptr, nullptr);
}

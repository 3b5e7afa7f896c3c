// What the installer's tests do to a Windows machine besides installing:
//
//   instaladorApoio adiciona STORE CERTIFICATE.pem   adds a certificate to a store of the
//                                                    current user, as another program would
//   instaladorApoio lista STORE                      prints the SHA-1 print of every certificate
//                                                    of a store of the current user, one a line
//   instaladorApoio segura FILE SIGNAL READY         opens FILE shared for reading only (so it
//                                                    can be neither written, renamed nor deleted),
//                                                    creates READY, and waits until SIGNAL appears
//                                                    (at most 10 minutes)
//   instaladorApoio executa PROGRAM [ARG ...]         runs PROGRAM, waits for it (10 minutes at most)
//                                                    and prints its exit code whole (Wine passes
//                                                    only its low 8 bits on to Linux); an argument
//                                                    "_?=..." goes unquoted,
//                                                    as the uninstaller wants it
//   instaladorApoio emuso FILE                       ends with 0 when FILE is in use (a running
//                                                    program, a loaded library: it cannot be
//                                                    opened for writing), 1 when it is not
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const char *what)
{
    fprintf(stderr, "instaladorApoio: %s (0x%08lX)\n", what, (unsigned long)GetLastError());
    return 1;
}

HCERTSTORE OpenStore(const char *name)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
}

int Adiciona(const char *storeName, const char *file)
{
    std::vector<char> pem;
    FILE *f = fopen(file, "rb");
    if (!f)
        return Fail("o certificado não pôde ser lido");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        pem.insert(pem.end(), buffer, buffer + n);
    fclose(f);
    DWORD len = 0;
    if (!CryptStringToBinaryA(pem.data(), (DWORD)pem.size(), CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr))
        return Fail("o certificado não é PEM");
    std::vector<BYTE> der(len);
    if (!CryptStringToBinaryA(pem.data(), (DWORD)pem.size(), CRYPT_STRING_BASE64HEADER, der.data(), &len, nullptr, nullptr))
        return Fail("o certificado não é PEM");
    HCERTSTORE store = OpenStore(storeName);
    if (!store)
        return Fail("o repositório não pôde ser aberto");
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), len, CERT_STORE_ADD_REPLACE_EXISTING,
                                               nullptr);
    CertCloseStore(store, 0);
    return ok ? 0 : Fail("o certificado não foi adicionado");
}

int Lista(const char *storeName)
{
    HCERTSTORE store = OpenStore(storeName);
    if (!store)
        return Fail("o repositório não pôde ser aberto");
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        BYTE print[20];
        DWORD len = sizeof print;
        if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, print, &len))
            continue;
        for (DWORD i = 0; i < len; i++)
            printf("%02X", print[i]);
        printf("\n");
    }
    CertCloseStore(store, 0);
    return 0;
}

int Segura(const char *file, const char *signal, const char *ready)
{
    HANDLE held = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return Fail("o arquivo não pôde ser aberto");
    HANDLE mark = CreateFileA(ready, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (mark == INVALID_HANDLE_VALUE)
        return Fail("o aviso de pronto não pôde ser criado");
    CloseHandle(mark);
    for (int i = 0; i < 6000 && GetFileAttributesA(signal) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(100);
    CloseHandle(held);
    return 0;
}

int EmUso(const char *file)
{
    HANDLE f = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        CloseHandle(f);
        printf("livre\n");
        return 1;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION)
        return Fail("o arquivo não pôde ser verificado") + 1;
    printf("em uso\n");
    return 0;
}

int Executa(int argc, char **argv)
{
    std::string line = std::string("\"") + argv[0] + "\"";
    for (int i = 1; i < argc; i++) {
        bool quote = strchr(argv[i], ' ') && strncmp(argv[i], "_?=", 3) != 0;
        line += quote ? std::string(" \"") + argv[i] + "\"" : std::string(" ") + argv[i];
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return Fail("o programa não pôde ser iniciado");
    // As long as an installation may take here; a program still running then is a failure.
    const DWORD waited = WaitForSingleObject(pi.hProcess, 10 * 60 * 1000);
    if (waited != WAIT_OBJECT_0) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return Fail("o programa não terminou em 10 minutos");
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    printf("%lu\n", (unsigned long)code);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "adiciona") == 0)
        return Adiciona(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "lista") == 0)
        return Lista(argv[2]);
    if (argc == 5 && strcmp(argv[1], "segura") == 0)
        return Segura(argv[2], argv[3], argv[4]);
    if (argc >= 3 && strcmp(argv[1], "executa") == 0)
        return Executa(argc - 2, argv + 2);
    if (argc == 3 && strcmp(argv[1], "emuso") == 0)
        return EmUso(argv[2]);
    fprintf(stderr, "uso: instaladorApoio adiciona REPOSITORIO CERT.pem | lista REPOSITORIO | segura ARQUIVO SINAL PRONTO | executa PROGRAMA [ARG ...] | emuso ARQUIVO\n");
    return 2;
}

// Loading the CryptoAPI provider library, and its first session, against the size of the
// user's "MY" store:
//
//   benchLoad register BUILT_DLL   registers the provider (system folder copy and its entry)
//   benchLoad fill N               makes the store hold N generated certificates besides the rest
//   benchLoad clear                removes the generated certificates
//   benchLoad acquire CONTAINER    times LoadLibrary of the registered library, then the first
//                                  CryptAcquireContext of CONTAINER through advapi32
//   benchLoad enum                 times a bare walk over the store (open, every certificate and
//                                  its key-provider property): the reference
//
// The generated certificates are self-signed, all with one key made once, bound to a container
// of the system's provider, and told apart by their subject "CN=Orbel Carga NNNNN". Times in milliseconds on one line of standard output.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "AppEdition.h"
#include "TestCspRegistration.h"

namespace {

const wchar_t GENERATED_PREFIX[] = L"Orbel Carga ";

double Milliseconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to)
{
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    return 1000.0 * (double)(to.QuadPart - from.QuadPart) / (double)freq.QuadPart;
}

HCERTSTORE OpenMy()
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
}

bool IsGenerated(PCCERT_CONTEXT cert)
{
    wchar_t name[128] = {};
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 128);
    return wcsncmp(name, GENERATED_PREFIX, wcslen(GENERATED_PREFIX)) == 0;
}

// Certificates are collected first and deleted after: deleting while enumerating never ends.
std::vector<PCCERT_CONTEXT> Generated(HCERTSTORE store)
{
    std::vector<PCCERT_CONTEXT> found;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr)
        if (IsGenerated(cert))
            found.push_back(CertDuplicateCertificateContext(cert));
    return found;
}

int Fill(int wanted)
{
    HCERTSTORE store = OpenMy();
    if (!store)
        return 1;
    std::vector<PCCERT_CONTEXT> existing = Generated(store);
    int have = (int)existing.size();
    for (PCCERT_CONTEXT c : existing)
        CertFreeCertificateContext(c);
    HCRYPTPROV prov = 0;
    HCRYPTKEY key = 0;
    if (have < wanted && (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
                          !CryptGenKey(prov, AT_SIGNATURE, 1024 << 16, &key))) {
        fprintf(stderr, "benchLoad: no key for the certificates: 0x%08lX\n", GetLastError());
        CertCloseStore(store, 0);
        return 1;
    }
    int status = 0;
    for (int i = have; i < wanted && status == 0; i++) {
        wchar_t subject[64];
        swprintf(subject, 64, L"CN=%ls%05d", GENERATED_PREFIX, i);
        BYTE encoded[256];
        DWORD lenEncoded = sizeof encoded;
        CERT_NAME_BLOB name = {};
        if (!CertStrToNameW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, encoded, &lenEncoded, nullptr)) {
            status = 1;
            break;
        }
        name.cbData = lenEncoded;
        name.pbData = encoded;
        PCCERT_CONTEXT cert = CertCreateSelfSignCertificate(prov, &name, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Bound to a key of the system's provider, as the other certificates of a user's store
        // usually are: the provider reads each one's key-provider record and passes it over.
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = const_cast<wchar_t *>(L"orbel-carga");
        info.pwszProvName = const_cast<wchar_t *>(MS_ENHANCED_PROV_W);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_SIGNATURE;
        if (!cert || !CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) ||
            !CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_ALWAYS, nullptr)) {
            fprintf(stderr, "benchLoad: certificate %d not added: 0x%08lX\n", i, GetLastError());
            status = 1;
        }
        if (cert)
            CertFreeCertificateContext(cert);
    }
    if (key)
        CryptDestroyKey(key);
    if (prov)
        CryptReleaseContext(prov, 0);
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
    printf("generated=%d\n", wanted > have ? wanted : have);
    return status;
}

int Clear()
{
    HCERTSTORE store = OpenMy();
    if (!store)
        return 1;
    std::vector<PCCERT_CONTEXT> found = Generated(store);
    for (PCCERT_CONTEXT c : found)
        CertDeleteCertificateFromStore(c); // frees the context too
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
    printf("removed=%d\n", (int)found.size());
    return 0;
}

int Acquire(const char *container)
{
    const std::string dll = testsupport::InstalledCspPath();
    LARGE_INTEGER t0, t1, t2;
    QueryPerformanceCounter(&t0);
    HMODULE module = LoadLibraryA(dll.c_str());
    QueryPerformanceCounter(&t1);
    if (!module) {
        fprintf(stderr, "benchLoad: LoadLibrary(%s) failed: %lu\n", dll.c_str(), GetLastError());
        return 1;
    }
    HCRYPTPROV prov = 0;
    const BOOL acquired = CryptAcquireContextA(&prov, container, NR_CSP_NAME, PROV_RSA_FULL, 0);
    QueryPerformanceCounter(&t2);
    if (!acquired) {
        fprintf(stderr, "benchLoad: CryptAcquireContext(%s) failed: 0x%08lX\n", container, GetLastError());
        FreeLibrary(module);
        return 1;
    }
    printf("load_ms=%.3f acquire_ms=%.3f\n", Milliseconds(t0, t1), Milliseconds(t1, t2));
    CryptReleaseContext(prov, 0);
    FreeLibrary(module);
    return 0;
}

int Enumerate()
{
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    HCERTSTORE store = OpenMy();
    if (!store)
        return 1;
    int count = 0, withProvider = 0;
    std::vector<BYTE> info;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        count++;
        DWORD len = 0;
        if (CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &len) && len > 0) {
            info.resize(len);
            if (CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, info.data(), &len))
                withProvider++;
        }
    }
    CertCloseStore(store, 0);
    QueryPerformanceCounter(&t1);
    printf("enum_ms=%.3f certificates=%d with_provider=%d\n", Milliseconds(t0, t1), count, withProvider);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    AppEdition_FormatTexts(nullptr);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "register" && argc == 3)
        return testsupport::RegisterCsp(argv[2]) ? 0 : 1;
    if (mode == "fill" && argc == 3)
        return Fill(atoi(argv[2]));
    if (mode == "clear" && argc == 2)
        return Clear();
    if (mode == "acquire" && argc == 3)
        return Acquire(argv[2]);
    if (mode == "enum" && argc == 2)
        return Enumerate();
    fprintf(stderr, "uso: benchLoad register DLL | fill N | clear | acquire CONTAINER | enum\n");
    return 2;
}

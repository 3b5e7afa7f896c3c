// Installs one certificate of the user, given as a PEM file, into the current user's "MY" store
// bound to this edition's CryptoAPI provider (container: the certificate's serial number), as
// the desktop program installs the certificates it receives from the service:
//
//   instalaCertificado CERTIFICATE.pem [AUTHORITY.pem ...]
//
// With the certificates of its chain (root, intermediate) the whole list is installed as the
// desktop program installs the list from the service: the authorities go to "ROOT" and "CA"
// and are recorded as this edition's, unless the user already had them.
// Prints the serial number, the container name by which the provider finds the key.
#include <cstdio>
#include <cstdlib>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TCertificateStore.h"
#include "TListCertificate.h"

namespace {

TCertificate *Load(TListCertificate *list, const char *file)
{
    unsigned char *bytes = nullptr;
    unsigned int len = 0;
    if (!rot_LoadFileToMemory(file, &bytes, &len)) {
        fprintf(stderr, "instalaCertificado: %s não pôde ser lido\n", file);
        return nullptr;
    }
    TCertificate *cert = list->AddNewCert();
    int loaded = cert && cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, bytes, len);
    free(bytes);
    if (!loaded) {
        fprintf(stderr, "instalaCertificado: %s não é um certificado válido\n", file);
        return nullptr;
    }
    return cert;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "uso: instalaCertificado CERTIFICADO.pem [AUTORIDADE.pem ...]\n");
        return 2;
    }
    TMOD_SIGLA_SHOW = "instalaCertificado";
    AppEdition_FormatTexts(nullptr);
    TListCertificate list;
    // The authorities first, as the service lists them.
    for (int i = 2; i < argc; i++)
        if (!Load(&list, argv[i]))
            return 1;
    TCertificate *cert = Load(&list, argv[1]);
    if (!cert)
        return 1;
    if (cert->CertKind != CERT_KIND_USER) {
        fprintf(stderr, "instalaCertificado: não é um certificado de usuário válido\n");
        return 1;
    }
    TCertificateStore store;
    int installed = argc > 2 ? store.InstallListCert(&list, "MY", NR_CSP_NAME) : store.InstallCert(cert, "MY", NR_CSP_NAME);
    if (installed != 1) {
        fprintf(stderr, "instalaCertificado: o certificado não foi instalado no repositório MY\n");
        return 1;
    }
    printf("Certificado %s instalado em MY para o provedor \"%s\"\n", cert->SerialNumber.Text(), NR_CSP_NAME);
    return 0;
}

// Installs one certificate of the user, given as a PEM file, into the current user's "MY" store
// bound to this edition's CryptoAPI provider (container: the certificate's serial number), as
// the desktop program installs the certificates it receives from the service:
//
//   instalaCertificado CERTIFICATE.pem
//
// Prints the serial number, the container name by which the provider finds the key.
#include <cstdio>
#include <cstdlib>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TCertificateStore.h"
#include "TListCertificate.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "uso: instalaCertificado CERTIFICADO.pem\n");
        return 2;
    }
    TMOD_SIGLA_SHOW = "instalaCertificado";
    AppEdition_FormatTexts(nullptr);
    unsigned char *bytes = nullptr;
    unsigned int len = 0;
    if (!rot_LoadFileToMemory(argv[1], &bytes, &len)) {
        fprintf(stderr, "instalaCertificado: o certificado não pôde ser lido\n");
        return 1;
    }
    TListCertificate list;
    TCertificate *cert = list.AddNewCert();
    int loaded = cert && cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, bytes, len);
    free(bytes);
    if (!loaded || cert->CertKind != CERT_KIND_USER) {
        fprintf(stderr, "instalaCertificado: não é um certificado de usuário válido\n");
        return 1;
    }
    TCertificateStore store;
    if (store.InstallCert(cert, "MY", NR_CSP_NAME) != 1) {
        fprintf(stderr, "instalaCertificado: o certificado não foi instalado no repositório MY\n");
        return 1;
    }
    printf("Certificado %s instalado em MY para o provedor \"%s\"\n", cert->SerialNumber.Text(), NR_CSP_NAME);
    return 0;
}

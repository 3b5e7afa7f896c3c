// Signs a file with a certificate whose private key is held by the service:
//
//   assinaArquivo CERTIFICATE FILE SIGNATURE
//
// Authenticates this computer, opens an authorization request for the certificate, waits
// until it is approved on the phone, then has the service apply the private key to the
// PKCS#1 v1.5 block of the file's SHA-256 digest and writes the raw signature to SIGNATURE.
// The settings (service connection, log) come from the registry like every program's.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppEdition.h"
#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TDataEncryptDecrypt.h"
#include "TModAppConfig.h"
#include "TNRConex.h"
#include "TNRIdentify.h"
#include "TPlatDebug.h"
#include "TPlatHASH.h"

namespace {

// DigestInfo of a SHA-256 digest, without the digest.
const unsigned char SHA256_PREFIX[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// 00 01 FF..FF 00 DigestInfo, as long as the key.
bool BuildBlock(const unsigned char digest[32], unsigned int keyLength, TArvoMemory *block)
{
    unsigned int lenInfo = sizeof SHA256_PREFIX + 32;
    if (keyLength < lenInfo + 11)
        return false;
    block->AddByte(0x00);
    block->AddByte(0x01);
    for (unsigned int i = 0; i < keyLength - lenInfo - 3; i++)
        block->AddByte(0xFF);
    block->AddByte(0x00);
    block->Add(SHA256_PREFIX, sizeof SHA256_PREFIX);
    block->Add(digest, 32);
    return block->LenFileData == keyLength;
}

int Fail(const char *what, TNRConex *conex)
{
    if (conex)
        fprintf(stderr, "assinaArquivo: %s (%d: %s)\n", what, conex->Request_CodErro,
                conex->Request_MsgErro ? conex->Request_MsgErro : "");
    else
        fprintf(stderr, "assinaArquivo: %s\n", what);
    return 1;
}

int Run(const char *certFile, const char *inputFile, const char *outputFile, TModAppConfig *config)
{
    TArvoMemory certData;
    unsigned char *bytes = nullptr;
    unsigned int len = 0;
    if (!rot_LoadFileToMemory(certFile, &bytes, &len))
        return Fail("o certificado não pôde ser lido", nullptr);
    certData.Add(bytes, len);
    free(bytes);
    TCertificate cert;
    if (!cert.LoadCert_FromMemory(&certData))
        return Fail("o certificado não é válido", nullptr);

    if (!rot_LoadFileToMemory(inputFile, &bytes, &len))
        return Fail("o arquivo a assinar não pôde ser lido", nullptr);
    TPlatHASH hash;
    hash.Add(bytes, (int)len);
    free(bytes);
    unsigned char digest[32];
    hash.Compute_SHA256(digest);

    TNRIdentify identify;
    if (!identify.Update())
        return Fail("a identidade do computador não pôde ser lida", nullptr);
    TNRConex conex(config, &identify);
    printf("Autenticando o computador...\n");
    if (!conex.Request_TokenAuthentication(&identify))
        return Fail("falha na autenticação do computador", &conex);
    printf("Solicitando autorização para o certificado %s...\n", cert.SerialNumber.Text());
    if (!conex.Request_TokenSocket(nullptr, &identify, &cert))
        return Fail("falha ao solicitar a autorização", &conex);
    printf("Aguardando a aprovação no celular...\n");
    fflush(stdout);
    int resultCode = 0;
    conex.Request_TokenSign(&cert, &identify, &resultCode);
    if (resultCode != TOKEN_SIGN_APPROVED)
        return Fail(resultCode == TOKEN_SIGN_REFUSED ? "a autorização foi recusada ou expirou"
                                                     : "a autorização não foi concedida",
                    &conex);

    TDataEncryptDecrypt data;
    data.DataValue.Add(digest, 32);
    if (!BuildBlock(digest, cert.KeyLenght, &data.DataValuePadded))
        return Fail("a chave do certificado é pequena demais", nullptr);
    printf("Assinando o SHA-256 do arquivo...\n");
    if (!conex.Request_EncryptDecrypt(&data, 1, "assinaArquivo") || data.DataResult.LenFileData != cert.KeyLenght)
        return Fail("falha na assinatura", &conex);
    remove(outputFile);
    if (!rot_AppendSaveFileToMemory(outputFile, data.DataResult.FileData, data.DataResult.LenFileData, "wb"))
        return Fail("a assinatura não pôde ser gravada", nullptr);
    printf("Assinatura de %u bytes gravada em %s\n", data.DataResult.LenFileData, outputFile);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "uso: assinaArquivo CERTIFICADO ARQUIVO ASSINATURA\n");
        return 2;
    }
    TMOD_SIGLA_SHOW = "assinaArquivo";
    AppEdition_FormatTexts(nullptr);
    platDebug = new TPlatDebug;
    TModAppConfig *config = new TModAppConfig;
    int result = Run(argv[1], argv[2], argv[3], config);
    delete config;
    delete platDebug;
    platDebug = nullptr;
    return result;
}

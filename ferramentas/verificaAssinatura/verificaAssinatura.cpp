// Checks the signature of a program against a pinned publisher with the updater's check:
//
//   verificaAssinatura PROGRAMA.exe THUMBPRINT
//
// THUMBPRINT is the SHA-1 (40 hexadecimal digits) or SHA-256 (64) thumbprint of the publisher's
// certificate or of one of its issuers. Prints the verdict and its reason; ends with 0 when the
// signature is valid and comes from that publisher, 1 when not, 2 when the program cannot be
// opened.
#include <windows.h>

#include <cstdio>
#include <string>

#include "NRKeyUpdate/forms/TAuthenticode.h"

using atualizador::TAuthenticode;

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "uso: verificaAssinatura PROGRAMA.exe THUMBPRINT\n");
        return 2;
    }
    // As the updater holds an installer it is about to start: nobody may change it meanwhile.
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "verificaAssinatura: %s nao pode ser aberto (%lu)\n", argv[1], GetLastError());
        return 2;
    }
    std::string detail;
    const TAuthenticode::Result result = TAuthenticode::Verify(file, argv[2], &detail);
    CloseHandle(file);
    printf("%s %s\n", TAuthenticode::ResultName(result), detail.c_str());
    return result == TAuthenticode::SIGN_VALID ? 0 : 1;
}

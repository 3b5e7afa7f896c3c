#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "TestService.h"
#include "TestSupport.h"

namespace testsupport {

// The provider library registered and a new certificate of the service's demo account installed
// into the current user's "MY" store bound to it, as the desktop program installs it. The
// service approves authorization requests at once (the waiting dialog shows briefly).
class CspTest : public OrbelTest {
protected:
    TestService service;
    std::string serial;               // the certificate's serial number text: the container name
    PCCERT_CONTEXT cert = nullptr;    // the certificate, for checks made without our provider

    void SetUp() override;
    void TearDown() override;

    // A new certificate of the demo account in "MY" bound to the provider; its serial text.
    std::string InstallCertificate(PCCERT_CONTEXT *context = nullptr, int bits = 1024);
    // How many requests the service recorded for the endpoint ("devicecode", "signature", …)
    // that name the certificate.
    int ServiceRequests(const std::string &endpoint, const std::string &serialText) const;
    int ServiceRequests(const std::string &endpoint) const { return ServiceRequests(endpoint, serial); }
    // Deletes the certificate's registry copy of the signing token.
    void DeleteTokenCopy() const;
    // No token of the certificate serves any more: the registry copy is deleted and the service
    // stops taking the tokens it gave (the provider libraries loaded here keep copies of their own).
    void RevokeTokens() const;
};

// A context of our provider through advapi32; 0 with the last error in *error on failure.
HCRYPTPROV AcquireCsp(const char *container, DWORD flags = 0, DWORD *error = nullptr);

// A hash value of `len` bytes, different for each seed.
std::vector<BYTE> Digest(int seed, size_t len = 32);

// A hash object of the algorithm with the value set (HP_HASHVAL); 0 with a test failure.
HCRYPTHASH HashWithValue(HCRYPTPROV prov, ALG_ID alg, const std::vector<BYTE> &value);

// CryptSignHash: the signature (little-endian, as CryptoAPI gives it), asking for the length
// first when queryFirst is set. Empty with the last error in *error on failure.
std::vector<BYTE> SignHash(HCRYPTHASH hash, DWORD flags, bool queryFirst, DWORD *error = nullptr,
                           DWORD *queriedLen = nullptr);

// Checks a CryptoAPI signature of a hash value with the certificate's public key through the
// system's own provider: 0 when it verifies, else the error.
DWORD SystemVerify(PCCERT_CONTEXT cert, ALG_ID alg, const std::vector<BYTE> &value, const std::vector<BYTE> &signature,
                   DWORD flags = 0);

} // namespace testsupport

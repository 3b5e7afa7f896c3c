#pragma once
#include <string>

#include "TestService.h"
#include "TestSupport.h"

class TCertificate;
class TNRProvider;
class TNRProviderKey;

namespace testsupport {

// The PEM text of a new certificate of the service's demo account, whose private key stays in
// the service. Empty on failure (a test failure is added).
std::string NewServiceCertificatePem(const TestService &service, int bits = 2048);

// Deletes every certificate of the current user's "MY" store bound to providerName, and
// commits the store so other processes see it (the prefix's store outlives the test process).
void RemoveProviderCertificates(const char *providerName);

// The process start-up of a provider library pointed at the reference service, one session
// open. Keys are opened on certificates put straight into the session's certificate list.
class ProviderTest : public OrbelTest {
protected:
    TestService service;
    TNRProvider *session = nullptr;

    void SetUp() override;
    void TearDown() override;

    // Loads a certificate (PEM or DER text) into the session's list; null on failure.
    TCertificate *AddCertificate(const std::string &text);
    // Opens a key on the certificate by its serial number; null (with a test failure) on failure.
    TNRProviderKey *OpenKey(TCertificate *certificate);
    // A key on a new certificate of the service's demo account; its PEM text in *pem when given.
    TNRProviderKey *OpenServiceKey(int bits = 2048, std::string *pem = nullptr);
    // Has the connection hold an approved signing token for the key's certificate, the way an
    // approval on the phone gives it (the service approves the request at once).
    bool Authorize(TNRProviderKey *key);
    // How many of the requests the service recorded for the endpoint ("signature", "devicecode",
    // …) name the certificate (its serial number is in their body).
    int ServiceRequests(const std::string &endpoint, TCertificate *certificate);
};

} // namespace testsupport

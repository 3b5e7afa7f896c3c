#pragma once
#include <set>
#include <string>

#include "TListCertificate.h"

namespace testsupport {

// The current user's system certificate stores ("MY", "CA", "ROOT") as any other program sees
// them: each call opens the store anew. SHA-1 prints are upper-case hexadecimal.

// The SHA-1 prints of the certificates of one store.
std::set<std::string> PrintsIn(const char *storeName);

// Adds a certificate of the test PKI ("root", "inter", ...) to a store directly, as the user's
// own (nothing of this system records it); fails the current test when it cannot.
void AddUsersOwn(const char *storeName, const std::string &pkiName);

// Deletes the certificate with this SHA-1 print from a store, if there, and commits the store
// (this Wine writes deletions only then).
void DeleteFromStore(const char *storeName, const std::string &sha1);

// Appends the test PKI's chain as the service sends it: "root" (kind 1), "inter" (kind 2),
// "ee2048" (kind 3, the user's certificate); fails the current test when one does not load.
void LoadTestChain(TListCertificate &chain);

// The test PKI's chain installed for a provider through the product's own path
// (TCertificateStore::InstallListCert), and the SHA-1 prints of its certificates.
struct InstalledChain {
    TListCertificate list;
    std::string root, inter, user;
};
// Fails the current test when the chain does not load or install.
void InstallTestChain(InstalledChain &chain, const char *providerName);

// Deletes the test PKI's authorities ("root", "inter") from "ROOT" and "CA", whoever put them
// there: the prefix's stores outlive the test process.
void DeleteTestAuthorities();

} // namespace testsupport

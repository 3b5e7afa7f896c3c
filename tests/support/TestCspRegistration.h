#pragma once
#include <string>

namespace testsupport {

// Installs the CryptoAPI provider library the way Windows finds it: the built library copied
// into the system folder under the edition's file name (NR_CSP_DLL), and the provider's entry
// HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<NR_CSP_NAME> with "Type" 1
// (PROV_RSA_FULL), "SigInFile" 0 and "Image Path" naming that copy. builtDll is the library's
// Windows path. False (with a test failure) when a step fails.
bool RegisterCsp(const std::string &builtDll);

// The system folder's copy of the library.
std::string InstalledCspPath();

// The provider's registry entry, as Windows reads it.
std::string CspRegistryKey();

} // namespace testsupport

#include "TestCspRegistration.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "AppEdition.h"
#include "TestSupport.h"

namespace testsupport {

std::string InstalledCspPath()
{
    char folder[MAX_PATH];
    UINT len = GetSystemDirectoryA(folder, sizeof folder);
    if (len == 0 || len >= sizeof folder)
        return "";
    return std::string(folder) + "\\" + NR_CSP_DLL;
}

std::string CspRegistryKey()
{
    return std::string("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + NR_CSP_NAME;
}

bool RegisterCsp(const std::string &builtDll)
{
    std::string installed = InstalledCspPath();
    if (installed.empty() || !CopyFileA(builtDll.c_str(), installed.c_str(), FALSE)) {
        ADD_FAILURE() << "copying " << builtDll << " to " << installed << " failed: " << GetLastError();
        return false;
    }
    // The path by the system folder's variable, as installers write it; the loader expands it.
    std::string imagePath = std::string("%SystemRoot%\\System32\\") + NR_CSP_DLL;
    // In the registry view of the program's own width, the one its advapi32 reads: a 32-bit
    // program on 64-bit Windows finds its providers in the 32-bit view.
    bool ok = RegWriteDword(HKEY_LOCAL_MACHINE, CspRegistryKey(), "Type", 0, PROV_RSA_FULL) &&
              RegWriteDword(HKEY_LOCAL_MACHINE, CspRegistryKey(), "SigInFile", 0, 0) &&
              RegWriteString(HKEY_LOCAL_MACHINE, CspRegistryKey(), "Image Path", 0, imagePath);
    EXPECT_TRUE(ok) << "the provider's registry entry was not written";
    return ok;
}

} // namespace testsupport

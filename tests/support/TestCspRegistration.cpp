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
    bool ok = RegWriteDword(HKEY_LOCAL_MACHINE, CspRegistryKey(), "Type", KEY_WOW64_64KEY, PROV_RSA_FULL) &&
              RegWriteDword(HKEY_LOCAL_MACHINE, CspRegistryKey(), "SigInFile", KEY_WOW64_64KEY, 0) &&
              RegWriteString(HKEY_LOCAL_MACHINE, CspRegistryKey(), "Image Path", KEY_WOW64_64KEY, imagePath);
    EXPECT_TRUE(ok) << "the provider's registry entry was not written";
    return ok;
}

} // namespace testsupport

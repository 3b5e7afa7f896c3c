#pragma once

// Registration of the two provider libraries with Windows, for the installer's command line:
// InstallProvider / UninstallProvider (with the certificates) of the provider-registration
// object of the application state. Failures are logged; the result (false on failure) becomes
// the program's exit code, which the installer reads.
bool DesktopInstallProvider();
bool DesktopUninstallProvider();

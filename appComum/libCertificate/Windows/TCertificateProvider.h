#pragma once
#include "TArvoRegedit.h"
#include "TCertificateStore.h"

// The platform's CNG provider registration record and the records it points to, declared here
// after the published layout (the toolchain's own declaration is not used, so the record we
// build does not depend on which bcrypt.h is at hand).
struct TCryptInterfaceReg {
    unsigned long dwInterface;
    unsigned long dwFlags;
    unsigned long cFunctions;
    wchar_t **rgpszFunctions;
};
struct TCryptImageReg {
    wchar_t *pszImage;
    unsigned long cInterfaces;
    TCryptInterfaceReg **rgpInterfaces;
};
struct TCryptProviderReg {
    unsigned long cAliases;
    wchar_t **rgpszAliases;
    TCryptImageReg *pUM;
    TCryptImageReg *pKM;
};

enum : unsigned long {
    NR_NCRYPT_KEY_STORAGE_INTERFACE = 0x00010001,
    NR_CRYPT_LOCAL = 0x00000001,
};
enum : unsigned int {
    NR_STATUS_OBJECT_NAME_COLLISION = 0xC0000035,
};

// The CNG registration calls. The default one is bcrypt's own; tests hand in another.
class TCertificateProviderCNG {
public:
    virtual ~TCertificateProviderCNG() {}
    // BCryptRegisterProvider(providerName, mode, reg): an NTSTATUS.
    virtual long RegisterProvider(const wchar_t *providerName, unsigned long mode, TCryptProviderReg *reg);
    // BCryptUnregisterProvider(providerName): an NTSTATUS.
    virtual long UnregisterProvider(const wchar_t *providerName);
};

// One status code with its published name and English description ("" when none is known).
struct TNSTATUSInfo {
    unsigned int code;
    const char *name;
    const char *description;
};

// Registration of our two providers with Windows: the CryptoAPI provider through its registry
// key (written in the 64-bit and the 32-bit registry view) and the key storage provider through
// the CNG registration call, with the CryptoAPI provider's name as its alias, so that a CNG
// application that finds that name in a certificate's key-provider record opens the key
// storage provider. The caller needs administrative rights.
//
// A registry store re-pointed at the CryptoAPI provider key,
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\Defaults\Provider: group 0 is the
// provider's key in the 64-bit view, group 1 in the 32-bit view (the group id is the
// 32-bit-view flag); the general group opened by the registry store's own construction stays
// open. Failures are logged with the status name; nothing is shown.
class TCertificateProvider : public TArvoRegedit {
public:
    // The registration calls used from now on; null: bcrypt's own. Not owned.
    TCertificateProviderCNG *CNG;
    // Where certificates bound to a removed provider name are deleted from ("MY").
    TCertificateStore CertStore;

    TCertificateProvider();
    ~TCertificateProvider() override;

    // Registers the key storage provider (KSP name, its library file, the CSP name as alias).
    // A name collision removes the former registration (certificates untouched) and registers
    // again. Once registered, a registration under the former names ("Arvo_NRKSP_<customer>",
    // "Arvo_NRCSP_<customer>") is removed with the certificates bound to those names; the
    // certificates and authorities installed for CSP_Name stay. The CSP is registered in both
    // views in every case. Result: both providers are registered.
    bool InstallProvider(const char *KSP_Name, const char *CSP_Name, const char *KSP_DLLFileName,
                         const char *CSP_DLLFileName);
    // Unregisters the key storage provider and deletes the CSP keys of both views (always);
    // with RemoveCert, whatever the unregistration answered, deletes from "MY" the certificates
    // bound to CSP_Name, then the authorities recorded as installed with them (a "ROOT" or "CA"
    // certificate that was there before is not recorded and stays), then their record. Result:
    // the unregistration succeeded.
    bool UninstallProvider(const char *KSP_Name, const char *CSP_Name, bool RemoveCert);
    // Writes the CSP key ("Type" 1, "SigInFile" 0, "Image Path" "%SystemRoot%\System32\" and
    // the file name) in one view.
    bool InstallCSP(const char *NameProvider, const char *CSP_DLLFileName, bool UseWOW64_32KEY);
    // Deletes the CSP key in both views (failures only logged). Always true.
    bool UninstallCSP(const char *NameProvider, bool UseWOW64_32KEY);

    // The record of a status code: the first table entry with the code, else a shared record
    // {code, "NSTATUS INVALID", ...} overwritten by the next miss.
    static const TNSTATUSInfo *GetNSTATUSInfo(unsigned int code);
    // The whole table, in header order, and its length.
    static const TNSTATUSInfo *NSTATUSTable(int *count);

private:
    TCertificateProviderCNG defaultCNG;

    TCertificateProviderCNG *Calls();
    // Forgets a registry group (closing its key), so that a later SetGrupoName opens it anew.
    void CloseGrupo(int idGrupo);
    void LogFalha(const char *step, long status);
};

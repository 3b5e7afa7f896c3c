#include "TCertificateProvider.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AppEdition.h"
#include "TPlatTrace.h"

// bcrypt's registration calls (the import library has them; mingw's bcrypt.h does not declare
// them). The record is passed as our own declaration of the published layout.
extern "C" {
__declspec(dllimport) LONG WINAPI BCryptRegisterProvider(LPCWSTR pszProvider, ULONG dwFlags, void *pReg);
__declspec(dllimport) LONG WINAPI BCryptUnregisterProvider(LPCWSTR pszProvider);
}

// The record is handed to Windows as is: same field sizes and offsets as the published
// layout in 32 and in 64 bits.
static_assert(sizeof(unsigned long) == 4, "ULONG is 32 bits");
static_assert(sizeof(wchar_t) == 2, "WCHAR is 16 bits");
static_assert(offsetof(TCryptInterfaceReg, rgpszFunctions) == (sizeof(void *) == 8 ? 16 : 12), "interface record");
static_assert(offsetof(TCryptImageReg, rgpInterfaces) == 2 * sizeof(void *), "image record");
static_assert(offsetof(TCryptProviderReg, pUM) == 2 * sizeof(void *) && sizeof(TCryptProviderReg) == 4 * sizeof(void *),
              "provider record");
// The toolchain's own declaration agrees.
static_assert(sizeof(TCryptProviderReg) == sizeof(CRYPT_PROVIDER_REG) &&
                  offsetof(TCryptProviderReg, pKM) == offsetof(CRYPT_PROVIDER_REG, pKM) &&
                  sizeof(TCryptImageReg) == sizeof(CRYPT_IMAGE_REG) &&
                  offsetof(TCryptImageReg, rgpInterfaces) == offsetof(CRYPT_IMAGE_REG, rgpInterfaces) &&
                  sizeof(TCryptInterfaceReg) == sizeof(CRYPT_INTERFACE_REG) &&
                  offsetof(TCryptInterfaceReg, rgpszFunctions) == offsetof(CRYPT_INTERFACE_REG, rgpszFunctions),
              "same layout as bcrypt.h");

namespace {

const char PROVIDER_BASE_PATH[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider";
const char STORE_MY[] = "MY";
const char CSP_IMAGE_FOLDER[] = "%SystemRoot%\\System32\\";
const char FORMER_CSP_FORMAT[] = "Arvo_NRCSP_%s";
const char FORMER_KSP_FORMAT[] = "Arvo_NRKSP_%s";
const unsigned int MAX_ALIAS_UNITS = 255;
const int GRUPO_64 = 0;
const int GRUPO_32 = 1;

const TNSTATUSInfo NSTATUS_TABLE[] = {
#include "TCertificateProviderNSTATUS.inc"
};

// A narrow text widened byte by byte, at most maxUnits units.
std::wstring Widen(const char *text, size_t maxUnits)
{
    std::wstring wide;
    for (; text && *text && wide.size() < maxUnits; text++)
        wide += (wchar_t)(unsigned char)*text;
    return wide;
}

bool Succeeded(long status)
{
    return status >= 0;
}

} // namespace

long TCertificateProviderCNG::RegisterProvider(const wchar_t *providerName, unsigned long mode, TCryptProviderReg *reg)
{
    return BCryptRegisterProvider(providerName, mode, reg);
}

long TCertificateProviderCNG::UnregisterProvider(const wchar_t *providerName)
{
    return BCryptUnregisterProvider(providerName);
}

TCertificateProvider::TCertificateProvider() : TArvoRegedit(HKEY_LOCAL_MACHINE), CNG(nullptr)
{
    TRACE_0();
    snprintf(basePath, sizeof basePath, "%s", PROVIDER_BASE_PATH);
}

TCertificateProvider::~TCertificateProvider()
{
    TRACE_0();
}

TCertificateProviderCNG *TCertificateProvider::Calls()
{
    return CNG ? CNG : &defaultCNG;
}

void TCertificateProvider::CloseGrupo(int idGrupo)
{
    for (int i = 0; i < grupos.Count; i++) {
        TArvoRegeditGrupo *g = static_cast<TArvoRegeditGrupo *>(grupos.GetItem(i));
        if (g && g->id == idGrupo) {
            if (g->key)
                RegCloseKey(g->key);
            grupos.Delete(i);
            free(g);
            return;
        }
    }
}

void TCertificateProvider::LogFalha(const char *step, long status)
{
    const TNSTATUSInfo *info = GetNSTATUSInfo((unsigned int)status);
    LOG_ERRO("Falha ao executar '%s', ERRO:[%s][ %lu / 0x%08X ]\n", step, info->name, (unsigned long)(unsigned int)status,
             (unsigned int)status);
}

bool TCertificateProvider::InstallCSP(const char *NameProvider, const char *CSP_DLLFileName, bool UseWOW64_32KEY)
{
    TRACE_0("NameProvider=[%s] CSP_DLLFileName=[%s] UseWOW64_32KEY=[%d]", NameProvider ? NameProvider : "",
            CSP_DLLFileName ? CSP_DLLFileName : "", UseWOW64_32KEY ? 1 : 0);
    if (!NameProvider || !*NameProvider || !CSP_DLLFileName) {
        LOG_ERRO("Parametros invalidos, NameProvider=[%p] CSP_DLLFileName=[%p]\n", (const void *)NameProvider,
                 (const void *)CSP_DLLFileName);
        return TRACE_RET(false);
    }
    const int idGrupo = UseWOW64_32KEY ? GRUPO_32 : GRUPO_64;
    // The key is opened anew: an uninstall in between may have deleted the one held.
    CloseGrupo(idGrupo);
    if (!SetGrupoName(idGrupo, NameProvider, UseWOW64_32KEY ? KEY_WOW64_32KEY : KEY_WOW64_64KEY)) {
        LOG_ERRO("Falha ao setar SetGrupoName 'NameProvider'\n");
        CloseGrupo(idGrupo);
        return TRACE_RET(false);
    }
    const DWORD type = PROV_RSA_FULL;
    const DWORD sigInFile = 0;
    if (!RegSetValueW("Type", idGrupo, REG_DWORD, &type, sizeof type)) {
        LOG_ERRO("Falha ao setar RegSetValue 'Type'\n");
        return TRACE_RET(false);
    }
    if (!RegSetValueW("SigInFile", idGrupo, REG_DWORD, &sigInFile, sizeof sigInFile)) {
        LOG_ERRO("Falha ao setar RegSetValue 'SigInFile'\n");
        return TRACE_RET(false);
    }
    // The library by its full path in the system folder, never by the bare file name, which
    // the library search would first look for in the folder of the program that signs.
    // CryptoAPI expands the variable; in the 32-bit view the loader of a 32-bit program turns
    // System32 into SysWOW64, where its library is installed.
    char imagePath[MAX_PATH];
    snprintf(imagePath, sizeof imagePath, "%s%s", CSP_IMAGE_FOLDER, CSP_DLLFileName);
    if (!RegSetValueW("Image Path", idGrupo, REG_SZ, imagePath, (unsigned int)strlen(imagePath) + 1)) {
        LOG_ERRO("Falha ao setar RegSetValue 'Image Path'\n");
        return TRACE_RET(false);
    }
    return TRACE_RET(true);
}

bool TCertificateProvider::UninstallCSP(const char *NameProvider, bool UseWOW64_32KEY)
{
    TRACE_0("NameProvider=[%s] UseWOW64_32KEY=[%d]", NameProvider ? NameProvider : "", UseWOW64_32KEY ? 1 : 0);
    if (!NameProvider || !*NameProvider) {
        // An empty name would name the base key itself.
        LOG_ERRO("Parametro invalido, NameProvider=[%p]\n", (const void *)NameProvider);
        return TRACE_RET(true);
    }
    if (!DeleteGrupoName(GRUPO_64, NameProvider, true))
        LOG_ERRO("Falha ao apagar NameProvider='%s' in 64 Bits\n", NameProvider);
    if (!DeleteGrupoName(GRUPO_32, NameProvider, false))
        LOG_ERRO("Falha ao apagar NameProvider='%s' in 32 Bits\n", NameProvider);
    // The keys held may be the ones just deleted.
    CloseGrupo(GRUPO_64);
    CloseGrupo(GRUPO_32);
    return TRACE_RET(true);
}

bool TCertificateProvider::InstallProvider(const char *KSP_Name, const char *CSP_Name, const char *KSP_DLLFileName,
                                           const char *CSP_DLLFileName)
{
    TRACE_0("KSP_Name=[%s] KSP_DLLFileName=[%s] CSP_DLLFileName=[%s]", KSP_Name ? KSP_Name : "",
            KSP_DLLFileName ? KSP_DLLFileName : "", CSP_DLLFileName ? CSP_DLLFileName : "");
    if (!KSP_Name || !*KSP_Name || !CSP_Name || !*CSP_Name || !KSP_DLLFileName || !*KSP_DLLFileName ||
        !CSP_DLLFileName || !*CSP_DLLFileName) {
        LOG_ERRO("Parametros invalidos, KSP_Name=[%p] CSP_Name=[%p] KSP_DLLFileName=[%p] CSP_DLLFileName=[%p]\n",
                 (const void *)KSP_Name, (const void *)CSP_Name, (const void *)KSP_DLLFileName,
                 (const void *)CSP_DLLFileName);
        return TRACE_RET(false);
    }

    // The registration record: the key storage interface of the user-mode image, the CSP's
    // name as the one alias, no kernel-mode image.
    std::wstring providerName = Widen(KSP_Name, (size_t)-1);
    std::wstring alias = Widen(CSP_Name, MAX_ALIAS_UNITS);
    std::wstring image = Widen(KSP_DLLFileName, (size_t)-1);
    std::wstring function = L"KEY_STORAGE";
    wchar_t *functions[1] = {&function[0]};
    TCryptInterfaceReg interfaceReg;
    interfaceReg.dwInterface = NR_NCRYPT_KEY_STORAGE_INTERFACE;
    interfaceReg.dwFlags = NR_CRYPT_LOCAL;
    interfaceReg.cFunctions = 1;
    interfaceReg.rgpszFunctions = functions;
    TCryptInterfaceReg *interfaces[1] = {&interfaceReg};
    TCryptImageReg imageReg;
    imageReg.pszImage = &image[0];
    imageReg.cInterfaces = 1;
    imageReg.rgpInterfaces = interfaces;
    wchar_t *aliases[1] = {&alias[0]};
    TCryptProviderReg providerReg;
    providerReg.cAliases = 1;
    providerReg.rgpszAliases = aliases;
    providerReg.pUM = &imageReg;
    providerReg.pKM = nullptr;

    const char *step = nullptr;
    long status = Calls()->RegisterProvider(providerName.c_str(), 0, &providerReg);
    if ((unsigned int)status == NR_STATUS_OBJECT_NAME_COLLISION) {
        // Registered before: removed (certificates untouched) and registered again.
        if (UninstallProvider(KSP_Name, CSP_Name, false)) {
            status = Calls()->RegisterProvider(providerName.c_str(), 0, &providerReg);
            if (!Succeeded(status))
                step = "BCryptRegisterProvider - After Remove";
        } else {
            step = "UninstallProvider";
        }
    } else if (!Succeeded(status)) {
        step = "BCryptRegisterProvider";
    }

    if (!step) {
        // A registration under the names of former versions goes, with the certificates bound
        // to either name (those of the CSP name through the uninstallation). The authorities
        // are recorded per provider name: the ones installed for CSP_Name are not touched.
        char formerKSP[APP_EDITION_TEXT_SIZE];
        char formerCSP[APP_EDITION_TEXT_SIZE];
        snprintf(formerKSP, sizeof formerKSP, FORMER_KSP_FORMAT, appEdition.APP_NOME_CLIENTE);
        snprintf(formerCSP, sizeof formerCSP, FORMER_CSP_FORMAT, appEdition.APP_NOME_CLIENTE);
        UninstallProvider(formerKSP, formerCSP, true);
        CertStore.RemoveAllCertProvider(STORE_MY, formerKSP);
    }

    // The CryptoAPI provider is registered whatever became of the key storage provider; the
    // installation succeeded only with both.
    bool cspInstalled = InstallCSP(CSP_Name, CSP_DLLFileName, false);
    cspInstalled = InstallCSP(CSP_Name, CSP_DLLFileName, true) && cspInstalled;

    if (step)
        LogFalha(step, status);
    return TRACE_RET(step == nullptr && cspInstalled);
}

bool TCertificateProvider::UninstallProvider(const char *KSP_Name, const char *CSP_Name, bool RemoveCert)
{
    TRACE_0("KSP_Name=[%s]", KSP_Name ? KSP_Name : "");
    if (!KSP_Name || !*KSP_Name || !CSP_Name || !*CSP_Name) {
        LOG_ERRO("Parametros invalidos, KSP_Name=[%p] CSP_Name=[%p]\n", (const void *)KSP_Name,
                 (const void *)CSP_Name);
        return TRACE_RET(false);
    }
    std::wstring providerName = Widen(KSP_Name, (size_t)-1);
    const char *step = nullptr;
    long status = Calls()->UnregisterProvider(providerName.c_str());
    if (!Succeeded(status))
        step = "BCryptUnregisterProvider";

    UninstallCSP(CSP_Name, false);
    UninstallCSP(CSP_Name, true);

    if (step)
        LogFalha(step, status);
    // The certificates go whatever the unregistration answered: a registration already gone
    // (or a platform without the call) must not leave them bound to a provider that no longer
    // exists.
    if (RemoveCert)
        CertStore.RemoveAllCertProvider(STORE_MY, CSP_Name);
    return TRACE_RET(step == nullptr);
}

const TNSTATUSInfo *TCertificateProvider::NSTATUSTable(int *count)
{
    if (count)
        *count = (int)(sizeof NSTATUS_TABLE / sizeof NSTATUS_TABLE[0]);
    return NSTATUS_TABLE;
}

const TNSTATUSInfo *TCertificateProvider::GetNSTATUSInfo(unsigned int code)
{
    for (const TNSTATUSInfo &info : NSTATUS_TABLE) {
        if (info.code == code)
            return &info;
    }
    static TNSTATUSInfo invalid = {0, "NSTATUS INVALID", "PARAM CODE NSTATUS NOT DEFINID, CHECK THE FUNCTION GetNSTATUSInfo"};
    invalid.code = code;
    return &invalid;
}

#include "TCertificateStore.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "PlatRotinas.h"
#include "TArvoRegedit.h"
#include "TCertificate.h"
#include "TListCertificate.h"
#include "TPlatTrace.h"

namespace {

const DWORD CERT_ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING; // 0x10001
const DWORD STORE_FLAGS_READ = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG;        // 0x18000
const DWORD STORE_FLAGS_INSTALL = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG; // 0x14000
const int FRIENDLY_NAME_MAX = 1023;
const char STORE_MY[] = "MY";
const char STORE_ROOT[] = "ROOT";
const char STORE_CA[] = "CA";
const char *const AUTHORITY_STORES[] = {STORE_ROOT, STORE_CA};
// Below the product's own key of the current user: <this>\<provider>\<store>, one value per
// SHA-1 print of an authority certificate added to that store, its subject as data.
const char AUTHORITY_RECORD[] = "AutoridadesInstaladas";

// A narrow text widened through the system code page, as the key-provider record is written.
std::wstring WidenACP(const char *text)
{
    TRACE_0("text=[%s]", text ? text : "");
    std::wstring wide;
    if (!text || !*text)
        return wide;
    int count = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (count <= 1)
        return wide;
    wide.resize((size_t)count);
    count = MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], count);
    wide.resize(count > 0 ? (size_t)count - 1 : 0);
    TRACE_RET((int)wide.size());
    return wide;
}

// Exact comparison of a provider name with the one of a key-provider record: same length, same
// character codes. The narrow name is widened the way InstallCert writes it, so that a name
// with accented letters finds the certificates installed under it.
int ProviderNameEquals(const char *narrow, const wchar_t *wide)
{
    TRACE_0("narrow=[%s]", narrow ? narrow : "");
    if (!narrow || !wide)
        return TRACE_RET(0);
    return TRACE_RET(WidenACP(narrow) == std::wstring(wide) ? 1 : 0);
}

// The SHA-1 print crypt32 keeps for a certificate, to name it in the log and in the record.
std::string ContextSha1(PCCERT_CONTEXT context)
{
    BYTE hash[20];
    DWORD len = sizeof hash;
    if (!CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &len) || len != sizeof hash)
        return std::string();
    char *hex = rot_BinToHex(hash, len);
    std::string text = hex ? hex : "";
    free(hex);
    return text;
}

// The certificate of the store whose SHA-1 print is sha1 (hexadecimal text), or null. The
// caller frees it (or hands it to CertDeleteCertificateFromStore).
PCCERT_CONTEXT FindBySha1(HCERTSTORE store, const std::string &sha1)
{
    BYTE hash[20];
    if (sha1.size() != 2 * sizeof hash)
        return nullptr;
    for (size_t i = 0; i < sizeof hash; i++) {
        char pair[3] = {sha1[2 * i], sha1[2 * i + 1], 0};
        char *end = nullptr;
        hash[i] = (BYTE)strtoul(pair, &end, 16);
        if (end != pair + 2)
            return nullptr;
    }
    CRYPT_HASH_BLOB blob = {sizeof hash, hash};
    return CertFindCertificateInStore(store, CERT_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
}

} // namespace

int TCertificateStore::GetContexParam(const _CERT_CONTEXT *certContext, unsigned long propId,
                                      unsigned char **dataParam, unsigned int *lenParam)
{
    TRACE_0("certContext=[%p] propId=[%lu]", (const void *)certContext, propId);
    if (!certContext || !dataParam || !lenParam) {
        LOG_ERRO("Parametro invalido, certContext=[%p] dataParam=[%p] lenParam=[%p]\n", (const void *)certContext,
                 (void *)dataParam, (void *)lenParam);
        return TRACE_RET(0);
    }
    *dataParam = nullptr;
    *lenParam = 0;

    DWORD lenTmp = 0;
    if (!CertGetCertificateContextProperty(certContext, propId, nullptr, &lenTmp)) {
        LOG_ERRO("Falha no CertGetCertificateContextProperty para pegar o lenTmp, ERRO=[%s]\n",
                 rot_GetLastErrorText());
        return TRACE_RET(1);
    }
    if (lenTmp == 0) {
        LOG_ERRO("Paramentro invalido, lenTmp=[%d]\n", (int)lenTmp);
        return TRACE_RET(1);
    }
    unsigned char *data = static_cast<unsigned char *>(malloc(lenTmp));
    if (!data) {
        LOG_ERRO("Falha ao alocar dataParam, lenTmp=[%d] ERRO=[%s]\n", (int)lenTmp, rot_GetLastErrorText());
        return TRACE_RET(0);
    }
    if (!CertGetCertificateContextProperty(certContext, propId, data, &lenTmp)) {
        LOG_ERRO("Falha no CertGetCertificateContextProperty alocado, ERRO=[%s]\n", rot_GetLastErrorText());
        free(data);
        return TRACE_RET(0);
    }
    *dataParam = data;
    *lenParam = lenTmp;
    return TRACE_RET(1);
}

int TCertificateStore::LoadCert(TListCertificate *listCert, const char *StoreName, const char *ProviderName)
{
    TRACE_0("StoreName=[%s] ProviderName=[%s]", StoreName ? StoreName : "", ProviderName ? ProviderName : "");
    if (!listCert || !StoreName) {
        LOG_ERRO("Parametro invalido, listCert=[%p] StoreName=[%p]\n", (void *)listCert, (const void *)StoreName);
        return TRACE_RET(0);
    }
    listCert->Clear();

    std::wstring storeNameW(strlen(StoreName) + 1, L'\0');
    rot_Widen(&storeNameW[0], StoreName, -1);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, STORE_FLAGS_READ, storeNameW.c_str());
    if (!store) {
        LOG_ERRO("Falha ao abrir CertOpenStore StoreName=[%s] ERRO=[%s]\n", StoreName, rot_GetLastErrorText());
        return TRACE_RET(0);
    }

    // One certificate that cannot be read (its key-provider record, its encoding, or a key our
    // model does not take) is logged and skipped: it must not hide the user's other keys.
    int result = 1;
    unsigned char *dataParam = nullptr;
    unsigned int lenParam = 0;
    char *buffCert = nullptr;
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        free(dataParam);
        dataParam = nullptr;
        free(buffCert);
        buffCert = nullptr;
        if (!GetContexParam(context, CERT_KEY_PROV_INFO_PROP_ID, &dataParam, &lenParam)) {
            LOG_ERRO("LoadCert: certificado ignorado, falha ao ler CERT_KEY_PROV_INFO_PROP_ID, SHA1=[%s]\n",
                     ContextSha1(context).c_str());
            continue;
        }
        if (!dataParam)
            continue;
        const CRYPT_KEY_PROV_INFO *provInfo = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(dataParam);
        LOG_INFO("LoadCert: pwszContainerName=[%ls] pwszProvName=[%ls]\n",
                 provInfo->pwszContainerName ? provInfo->pwszContainerName : L"",
                 provInfo->pwszProvName ? provInfo->pwszProvName : L"");
        if (!provInfo->pwszProvName)
            continue;
        if (ProviderName && !ProviderNameEquals(ProviderName, provInfo->pwszProvName))
            continue;

        DWORD lenBuffCert = 0;
        BOOL converted = CryptBinaryToStringW(context->pbCertEncoded, context->cbCertEncoded,
                                              CRYPT_STRING_BASE64HEADER, nullptr, &lenBuffCert);
        if (!converted || lenBuffCert == 0) {
            LOG_ERRO("Erro CryptBinaryToString, GetSize result=[%d] lenBuffCert=[%d]\n", (int)converted,
                     (int)lenBuffCert);
            LOG_ERRO("LoadCert: certificado ignorado, SHA1=[%s]\n", ContextSha1(context).c_str());
            continue;
        }
        lenBuffCert++;
        buffCert = static_cast<char *>(calloc(lenBuffCert, 1));
        converted = buffCert ? CryptBinaryToStringA(context->pbCertEncoded, context->cbCertEncoded,
                                                    CRYPT_STRING_BASE64HEADER, buffCert, &lenBuffCert)
                             : FALSE;
        if (!converted) {
            LOG_ERRO("Erro CryptBinaryToString, result=[%d] lenBuffCert=[%d]\n", (int)converted, (int)lenBuffCert);
            LOG_ERRO("LoadCert: certificado ignorado, SHA1=[%s]\n", ContextSha1(context).c_str());
            continue;
        }
        TCertificate *cert = listCert->AddNewCert();
        if (!cert) {
            LOG_ERRO("Falha ao adicionar o certificado na lista, StoreName=[%s]\n", StoreName);
            result = 0;
            break;
        }
        if (!cert->LoadCert_FromMemory(CERT_TYPE_X509_PEM, buffCert, lenBuffCert)) {
            LOG_ERRO("LoadCert: certificado ignorado, falha ao carregar o certificado do StoreName=[%s] "
                     "pwszContainerName=[%ls] SHA1=[%s]\n",
                     StoreName, provInfo->pwszContainerName ? provInfo->pwszContainerName : L"",
                     ContextSha1(context).c_str());
            listCert->Delete(listCert->Count() - 1);
            continue;
        }
    }

    free(dataParam);
    free(buffCert);
    if (context)
        CertFreeCertificateContext(context);
    CertCloseStore(store, 0);
    if (!result)
        listCert->Clear();
    return TRACE_RET(result);
}

namespace {

std::string AuthorityRecordName(const char *ProviderName, const char *storeName)
{
    return std::string(AUTHORITY_RECORD) + "\\" + ProviderName + "\\" + storeName;
}

// Whether the key name below reg's base path exists (nothing is created to find out).
bool RecordExists(TArvoRegedit &reg, const std::string &name)
{
    std::string path = std::string(reg.basePath) + "\\" + name;
    HKEY key = nullptr;
    if (RegOpenKeyExA(reg.root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The record of the authorities added to one store for one provider, opened (created when
// missing) as the group GRUPO_NAME_AUTORIDADE of reg.
bool OpenAuthorityRecord(TArvoRegedit &reg, const char *ProviderName, const char *storeName)
{
    if (!reg.SetGrupoName(GRUPO_NAME_AUTORIDADE, AuthorityRecordName(ProviderName, storeName).c_str(),
                          KEY_WOW64_64KEY)) {
        LOG_ERRO("Falha ao abrir o registro das autoridades instaladas, ProviderName=[%s] StoreName=[%s]\n",
                 ProviderName, storeName);
        return false;
    }
    return true;
}

// The names of the values (or, with subkeys, of the subkeys) of the group's key.
std::vector<std::string> RecordNames(TArvoRegedit &reg, bool subkeys)
{
    std::vector<std::string> names;
    TArvoRegeditGrupo *g = reg.GetGrupo(GRUPO_NAME_AUTORIDADE, false);
    if (!g || !g->key)
        return names;
    for (DWORD i = 0;; i++) {
        char name[256];
        DWORD len = sizeof name;
        LONG result = subkeys ? RegEnumKeyExA(g->key, i, name, &len, nullptr, nullptr, nullptr, nullptr)
                              : RegEnumValueA(g->key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS)
            break;
        names.push_back(std::string(name, len));
    }
    return names;
}

// Deletes the key name below reg's base path once it holds nothing (no value, no subkey), so
// that removing every recorded authority leaves no record behind. reg must not hold it open.
void DropEmptyRecord(TArvoRegedit &reg, const std::string &name)
{
    std::string path = std::string(reg.basePath) + "\\" + name;
    HKEY key = nullptr;
    if (RegOpenKeyExA(reg.root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 1, values = 1;
    LONG result = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || subkeys != 0 || values != 0)
        return;
    result = RegDeleteKeyExA(reg.root, path.c_str(), KEY_WOW64_64KEY, 0);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        LOG_ERRO("Falha ao apagar o registro das autoridades instaladas [%s], resultTmp=[%d]\n", name.c_str(),
                 (int)result);
}

void ForgetAuthority(TArvoRegedit &reg, const std::string &sha1)
{
    TArvoRegeditGrupo *g = reg.GetGrupo(GRUPO_NAME_AUTORIDADE, false);
    LONG result = g && g->key ? RegDeleteValueA(g->key, sha1.c_str()) : ERROR_INVALID_HANDLE;
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        LOG_ERRO("Falha ao apagar o registro da autoridade SHA1=[%s], resultTmp=[%d]\n", sha1.c_str(), (int)result);
}

// Deletes the authorities recorded for the provider, except those keep holds ("<store>:<SHA-1>";
// null: none kept), from their store and from the record. A recorded certificate the store no
// longer holds is only forgotten. 1 when every one is gone.
int RemoveAuthorities(const char *ProviderName, const std::set<std::string> *keep)
{
    int result = 1;
    for (const char *storeName : AUTHORITY_STORES) {
        TArvoRegedit reg(HKEY_CURRENT_USER);
        if (!RecordExists(reg, AuthorityRecordName(ProviderName, storeName)))
            continue;
        if (!OpenAuthorityRecord(reg, ProviderName, storeName)) {
            result = 0;
            continue;
        }
        std::vector<std::string> doomed;
        for (const std::string &sha1 : RecordNames(reg, false)) {
            if (!keep || !keep->count(std::string(storeName) + ":" + sha1))
                doomed.push_back(sha1);
        }
        if (doomed.empty())
            continue;
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, storeName);
        if (!store) {
            LOG_ERRO("Falha ao abrir CertOpenStore StoreName=[%s] ERRO=[%s]\n", storeName, rot_GetLastErrorText());
            result = 0;
            continue;
        }
        std::vector<std::string> gone;
        int deleted = 0;
        for (const std::string &sha1 : doomed) {
            PCCERT_CONTEXT found = FindBySha1(store, sha1);
            if (!found) {
                gone.push_back(sha1);
                continue;
            }
            LOG_INFO("Removendo autoridade instalada pelo produto, StoreName=[%s] SHA1=[%s]\n", storeName,
                     sha1.c_str());
            if (!CertDeleteCertificateFromStore(found)) {
                LOG_ERRO("Falha na CertDeleteCertificateFromStore, StoreName=[%s] SHA1=[%s] ERRO=[%s]\n", storeName,
                         sha1.c_str(), rot_GetLastErrorText());
                result = 0;
                continue;
            }
            deleted++;
            gone.push_back(sha1);
        }
        // Written for other processes only once committed; the record goes only then.
        if (deleted && !CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
            LOG_ERRO("Falha na CertControlStore CERT_STORE_CTRL_COMMIT, StoreName=[%s] ERRO=[%s]\n", storeName,
                     rot_GetLastErrorText());
            result = 0;
            gone.clear();
        }
        CertCloseStore(store, 0);
        for (const std::string &sha1 : gone)
            ForgetAuthority(reg, sha1);
    }
    // What is left empty goes: the store's keys, the provider's, and the record's own.
    TArvoRegedit reg(HKEY_CURRENT_USER);
    for (const char *storeName : AUTHORITY_STORES)
        DropEmptyRecord(reg, AuthorityRecordName(ProviderName, storeName));
    DropEmptyRecord(reg, std::string(AUTHORITY_RECORD) + "\\" + ProviderName);
    DropEmptyRecord(reg, AUTHORITY_RECORD);
    return result;
}

// RemoveAuthorities for every provider with a record.
int RemoveAuthoritiesOfAll()
{
    std::vector<std::string> providers;
    {
        TArvoRegedit reg(HKEY_CURRENT_USER);
        if (!RecordExists(reg, AUTHORITY_RECORD))
            return 1;
        if (!reg.SetGrupoName(GRUPO_NAME_AUTORIDADE, AUTHORITY_RECORD, KEY_WOW64_64KEY))
            return 0;
        providers = RecordNames(reg, true);
    }
    int result = 1;
    for (const std::string &provider : providers) {
        if (!RemoveAuthorities(provider.c_str(), nullptr))
            result = 0;
    }
    return result;
}

// Deletes from the store the certificates whose key-provider record names exactly ProviderName
// (null: every certificate with a record), except those whose SHA-1 print keep holds (null:
// none kept). 1 when every match is gone.
int RemoveCertProvider(TCertificateStore &self, const char *StoreName, const char *ProviderName,
                       const std::set<std::string> *keep)
{
    HCERTSTORE store = CertOpenSystemStoreA(0, StoreName);
    if (!store) {
        LOG_ERRO("Falha na CertOpenSystemStoreA, StoreName=[%s] ERRO=[%s]\n", StoreName, rot_GetLastErrorText());
        return 0;
    }

    // The matches are deleted once the enumeration is over: deleting the current certificate
    // while enumerating a system store can make the enumeration return that certificate again
    // and again (seen with Wine's crypt32), so nothing is deleted while it runs. The deletions
    // are then committed explicitly: some crypt32 versions (Wine's) write them to the registry
    // only then, and losing them silently would leave the certificates installed.
    int result = 1;
    unsigned char *dataParam = nullptr;
    unsigned int lenParam = 0;
    std::vector<PCCERT_CONTEXT> matches;
    PCCERT_CONTEXT tmpCertContext = nullptr;
    for (;;) {
        tmpCertContext = CertEnumCertificatesInStore(store, tmpCertContext);
        if (!tmpCertContext) {
            LOG_ERRO("Falha na CertEnumCertificatesInStore, tmpCertContext=[%p]\n", (const void *)tmpCertContext);
            break;
        }
        free(dataParam);
        dataParam = nullptr;
        if (!self.GetContexParam(tmpCertContext, CERT_KEY_PROV_INFO_PROP_ID, &dataParam, &lenParam)) {
            LOG_ERRO("Falha na GetContexParam\n");
            result = 0;
            break;
        }
        if (!dataParam) {
            LOG_ERRO("Falha na GetContexParam\n");
            continue;
        }
        const CRYPT_KEY_PROV_INFO *provInfo = reinterpret_cast<const CRYPT_KEY_PROV_INFO *>(dataParam);
        int match = 1;
        if (ProviderName) {
            LOG_INFO("ProviderNameCompare=[%s] pwszProvName=[%s]\n", ProviderName,
                     provInfo->pwszProvName ? rot_TempNarrow(provInfo->pwszProvName) : "");
            match = ProviderNameEquals(ProviderName, provInfo->pwszProvName);
        }
        if (!match || (keep && keep->count(ContextSha1(tmpCertContext))))
            continue;
        // A duplicate outlives the enumeration; the deletion consumes it.
        PCCERT_CONTEXT duplicate = CertDuplicateCertificateContext(tmpCertContext);
        if (!duplicate) {
            LOG_ERRO("Falha na CertDuplicateCertificateContext\n");
            result = 0;
            break;
        }
        matches.push_back(duplicate);
    }
    free(dataParam);
    if (tmpCertContext)
        CertFreeCertificateContext(tmpCertContext);

    size_t next = 0;
    for (; next < matches.size(); next++) {
        if (!CertDeleteCertificateFromStore(matches[next])) {
            LOG_ERRO("Falha na CertDeleteCertificateFromStore\n");
            result = 0;
            next++;
            break;
        }
    }
    for (; next < matches.size(); next++)
        CertFreeCertificateContext(matches[next]);
    if (!matches.empty() && !CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) {
        LOG_ERRO("Falha na CertControlStore CERT_STORE_CTRL_COMMIT, StoreName=[%s] ERRO=[%s]\n", StoreName,
                 rot_GetLastErrorText());
        result = 0;
    }
    CertCloseStore(store, 0);
    return result;
}

} // namespace

void TCertificateStore::RemoveAllCertProvider(const char *StoreName, const char *ProviderName)
{
    TRACE_0("StoreName=[%s] ProviderName=[%s]", StoreName ? StoreName : "", ProviderName ? ProviderName : "");
    if (!StoreName) {
        LOG_ERRO("Parametros invalidos, StoreName=[%p]\n", (const void *)StoreName);
        TRACE_RET(0);
        return;
    }
    int result = RemoveCertProvider(*this, StoreName, ProviderName, nullptr);
    // The authorities installed along with the provider's certificates go with them.
    if (!(ProviderName ? RemoveAuthorities(ProviderName, nullptr) : RemoveAuthoritiesOfAll()))
        result = 0;
    TRACE_RET(result);
}

namespace {

// The certificate's CertData (PEM or Base64 text) as a certificate context, or null (logged).
PCCERT_CONTEXT ContextFromCert(TCertificate *cert)
{
    const char *certText = cert->CertData.Text();
    DWORD LenFileCertBIN = 0;
    if (!CryptStringToBinaryA(certText, 0, CRYPT_STRING_BASE64HEADER, nullptr, &LenFileCertBIN, nullptr, nullptr) ||
        LenFileCertBIN == 0) {
        LOG_ERRO("Falha na CryptStringToBinaryA, LenFileCertBIN=[%d]\n", (int)LenFileCertBIN);
        return nullptr;
    }
    BYTE *FileCertBIN = static_cast<BYTE *>(malloc(LenFileCertBIN));
    if (!FileCertBIN) {
        LOG_ERRO("Falha ao alocar memoria FileCertBIN, LenFileCertBIN=[%d]\n", (int)LenFileCertBIN);
        return nullptr;
    }
    PCCERT_CONTEXT context = nullptr;
    if (!CryptStringToBinaryA(certText, 0, CRYPT_STRING_BASE64HEADER, FileCertBIN, &LenFileCertBIN, nullptr,
                              nullptr)) {
        LOG_ERRO("Falha na CryptStringToBinaryA, FileCertBIN=[%p] LenFileCertBIN=[%d]\n", (void *)FileCertBIN,
                 (int)LenFileCertBIN);
    } else {
        context = CertCreateCertificateContext(CERT_ENCODING, FileCertBIN, LenFileCertBIN);
        if (!context)
            LOG_ERRO("Falha ao converter o certificado internamente ERRO=[%s]\n", rot_GetLastErrorText());
    }
    free(FileCertBIN);
    return context;
}

// Basic constraints with the CA flag.
bool HasCAConstraint(PCCERT_CONTEXT context)
{
    PCERT_EXTENSION ext = CertFindExtension(szOID_BASIC_CONSTRAINTS2, context->pCertInfo->cExtension,
                                            context->pCertInfo->rgExtension);
    CERT_BASIC_CONSTRAINTS2_INFO *info = nullptr;
    DWORD len = 0;
    if (!ext || !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_BASIC_CONSTRAINTS2, ext->Value.pbData, ext->Value.cbData,
                                     CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &len))
        return false;
    bool ca = info->fCA != FALSE;
    LocalFree(info);
    return ca;
}

// A CA certificate: the CA flag and a key usage that allows signing certificates.
bool IsCACert(PCCERT_CONTEXT context)
{
    BYTE usage = 0;
    return HasCAConstraint(context) && CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, &usage, 1) &&
           (usage & CERT_KEY_CERT_SIGN_KEY_USAGE) != 0;
}

// subject names issuer as its issuer and carries a signature made with issuer's key.
bool IsIssuedBy(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer)
{
    return CertCompareCertificateName(X509_ASN_ENCODING, &subject->pCertInfo->Issuer, &issuer->pCertInfo->Subject) &&
           CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                             const_cast<CERT_CONTEXT *>(subject), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                             const_cast<CERT_CONTEXT *>(issuer), 0, nullptr);
}

// One usable entry of a list being installed.
struct ListEntry {
    TCertificate *cert;
    PCCERT_CONTEXT context;
    std::string sha1;
    bool caCert;       // IsCACert
    bool selfSigned;   // issued by itself
    const char *store; // where it is installed; null: skipped
};

// Marks the authorities of the list that anchor its end-entity certificates: for each
// end-entity certificate (kind 3, not a CA) the chain of kind 2 CA certificates up to a kind 1
// self-signed CA certificate, every link a matching name and a valid signature. Only a chain
// that reaches such a root marks anything: the root for "ROOT", the others for "CA".
void MarkAnchors(std::vector<ListEntry> &entries)
{
    const size_t none = (size_t)-1;
    for (const ListEntry &leaf : entries) {
        if (leaf.cert->CertKind != CERT_KIND_USER || HasCAConstraint(leaf.context))
            continue;
        std::vector<size_t> path;
        std::string currentSha1 = leaf.sha1;
        PCCERT_CONTEXT current = leaf.context;
        size_t root = none;
        while (root == none && path.size() < entries.size()) {
            // A root that issued it ends the chain; otherwise an intermediate continues it.
            size_t issuer = none;
            for (int wantRoot = 1; wantRoot >= 0 && issuer == none; wantRoot--) {
                for (size_t j = 0; j < entries.size() && issuer == none; j++) {
                    const ListEntry &e = entries[j];
                    bool candidate = e.caCert && (wantRoot ? e.cert->CertKind == CERT_KIND_ROOT && e.selfSigned
                                                           : e.cert->CertKind == CERT_KIND_INTERMEDIATE);
                    if (!candidate || e.sha1 == currentSha1 || e.sha1 == leaf.sha1)
                        continue;
                    bool onPath = false;
                    for (size_t k : path)
                        onPath = onPath || entries[k].sha1 == e.sha1;
                    if (!onPath && IsIssuedBy(current, e.context))
                        issuer = j;
                }
            }
            if (issuer == none)
                break;
            if (entries[issuer].cert->CertKind == CERT_KIND_ROOT) {
                root = issuer;
            } else {
                path.push_back(issuer);
                current = entries[issuer].context;
                currentSha1 = entries[issuer].sha1;
            }
        }
        if (root == none)
            continue;
        entries[root].store = STORE_ROOT;
        for (size_t k : path)
            entries[k].store = STORE_CA;
    }
}

// Adds an authority of the list to its store and records it there, the record first so that no
// certificate of ours is ever left unrecorded. One the store already holds is left as it is:
// it is ours only when recorded before. A refusal (the user declining the system's prompt for
// a root) is logged; the list goes on without it.
void AddAuthority(const ListEntry &e, const char *ProviderName)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, STORE_FLAGS_INSTALL, e.store);
    if (!store) {
        LOG_ERRO("Falha ao abrir CertOpenStore StoreName=[%s] ERRO=[%s]\n", e.store, rot_GetLastErrorText());
        return;
    }
    TArvoRegedit reg(HKEY_CURRENT_USER);
    bool recordOpen = OpenAuthorityRecord(reg, ProviderName, e.store);
    PCCERT_CONTEXT present = FindBySha1(store, e.sha1);
    if (present) {
        CertFreeCertificateContext(present);
        unsigned int len = 0;
        if (!recordOpen || !reg.RegQueryValueW(e.sha1.c_str(), GRUPO_NAME_AUTORIDADE, REG_SZ, nullptr, &len))
            LOG_INFO("Autoridade ja presente em StoreName=[%s] sem ter sido instalada pelo produto, mantida como "
                     "esta, SHA1=[%s]\n",
                     e.store, e.sha1.c_str());
        CertCloseStore(store, 0);
        return;
    }
    const char *subject = e.cert->SubjectCN.Text() ? e.cert->SubjectCN.Text() : "";
    if (!recordOpen ||
        !reg.RegSetValueW(e.sha1.c_str(), GRUPO_NAME_AUTORIDADE, REG_SZ, subject, (unsigned int)strlen(subject) + 1)) {
        LOG_ERRO("Autoridade nao instalada: falha ao registra-la, StoreName=[%s] SHA1=[%s]\n", e.store,
                 e.sha1.c_str());
        CertCloseStore(store, 0);
        return;
    }
    LOG_INFO("Instalando autoridade em StoreName=[%s] SHA1=[%s] SubjectCN=[%s]\n", e.store, e.sha1.c_str(), subject);
    if (!CertAddCertificateContextToStore(store, e.context, CERT_STORE_ADD_NEW, nullptr)) {
        LOG_ERRO("Autoridade nao instalada, falha no CertAddCertificateContextToStore StoreName=[%s] SHA1=[%s] "
                 "ERRO=[%s]\n",
                 e.store, e.sha1.c_str(), rot_GetLastErrorText());
        ForgetAuthority(reg, e.sha1);
    }
    CertCloseStore(store, 0);
}

} // namespace

int TCertificateStore::InstallCert(TCertificate *cert, const char *StoreName, const char *ProviderName)
{
    TRACE_0("cert=[%p] StoreName=[%s] ProviderName=[%s]", (void *)cert, StoreName ? StoreName : "",
            ProviderName ? ProviderName : "");
    if (!cert) {
        LOG_ERRO("Parametro invalido, cert=[%p]\n", (void *)cert);
        return TRACE_RET(0);
    }

    int result = 1;
    const wchar_t *targetStore = nullptr;
    switch (cert->CertKind) {
    case CERT_KIND_ROOT:
    case CERT_KIND_INTERMEDIATE:
        // Whether it anchors anything is known only with the list it came with.
        LOG_ERRO("CertKind=[%d]: certificado de autoridade instalado apenas com a lista que ele ancora, o "
                 "certificado nao foi instalado\n",
                 cert->CertKind);
        result = 0;
        break;
    case CERT_KIND_USER:
        targetStore = L"MY";
        break;
    default:
        LOG_ERRO("CertKind=[%d] invalido, o certificado nao foi instalado\n", cert->CertKind);
        result = 0;
        break;
    }
    PCCERT_CONTEXT context = result ? ContextFromCert(cert) : nullptr;
    if (!context)
        result = 0;

    if (result && cert->CertKind == CERT_KIND_USER) {
        std::wstring containerName = WidenACP(cert->SerialNumber.Text());
        std::wstring provName = WidenACP(ProviderName);
        CRYPT_KEY_PROV_INFO provInfo;
        memset(&provInfo, 0, sizeof provInfo);
        provInfo.pwszContainerName = &containerName[0];
        provInfo.pwszProvName = ProviderName ? &provName[0] : nullptr;
        provInfo.dwProvType = PROV_RSA_FULL;
        provInfo.dwFlags = 0;
        provInfo.cProvParam = 0;
        provInfo.rgProvParam = nullptr;
        provInfo.dwKeySpec = AT_KEYEXCHANGE;
        LOG_INFO("Setando CERT_KEY_PROV_INFO_PROP_ID, dwKeySpec=[0x%X] dwProvType=[0x%X], pwszProvName=[%ls], "
                 "pwszContainerName=[%ls]\n",
                 (unsigned int)provInfo.dwKeySpec, (unsigned int)provInfo.dwProvType, provName.c_str(),
                 containerName.c_str());
        if (!CertSetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, 0, &provInfo)) {
            LOG_ERRO("Erro CertSetCertificateContextProperty CERT_KEY_PROV_INFO_PROP_ID ERRO=[%s]\n",
                     rot_GetLastErrorText());
            result = 0;
        }
        if (result) {
            // The subject's name with its own characters (the certificate's string read by its
            // encoding), not the 8-bit text whose bytes would each become one character.
            wchar_t friendlyName[FRIENDLY_NAME_MAX + 1];
            int lenName = 0;
            const TArvoMemory &wideName = cert->SubjectCNWCHAR;
            for (unsigned int pos = 0; pos + 1 < wideName.LenFileData && lenName < FRIENDLY_NAME_MAX; pos += 2) {
                wchar_t unit = (wchar_t)(wideName.FileData[pos] | (wideName.FileData[pos + 1] << 8));
                if (unit == 0)
                    break;
                friendlyName[lenName++] = unit;
            }
            // A character in two units is not cut in half.
            if (lenName > 0 && friendlyName[lenName - 1] >= 0xD800 && friendlyName[lenName - 1] <= 0xDBFF)
                lenName--;
            friendlyName[lenName] = 0;
            CRYPT_DATA_BLOB blob;
            blob.cbData = (DWORD)(sizeof(wchar_t) * (lenName + 1));
            blob.pbData = reinterpret_cast<BYTE *>(friendlyName);
            LOG_INFO("Setando CERT_FRIENDLY_NAME_PROP_ID=[%ls]\n", friendlyName);
            if (!CertSetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob)) {
                LOG_ERRO("Erro CertSetCertificateContextProperty CERT_FRIENDLY_NAME_PROP_ID ERRO=[%s]\n",
                         rot_GetLastErrorText());
                result = 0;
            }
        }
    }

    HCERTSTORE store = nullptr;
    if (result) {
        store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, STORE_FLAGS_INSTALL, targetStore);
        if (!store) {
            LOG_ERRO("Falha ao abrir CertOpenStore ERRO=[%s]\n", rot_GetLastErrorText());
            result = 0;
        }
    }
    // Duplicates are avoided by the caller, which removes this edition's certificates first.
    if (result && !CertAddCertificateContextToStore(store, context, CERT_STORE_ADD_ALWAYS, nullptr)) {
        LOG_ERRO("Falha no CertAddCertificateContextToStore ERRO=[%s]\n", rot_GetLastErrorText());
        result = 0;
    }

    if (store)
        CertCloseStore(store, 0);
    if (context)
        CertFreeCertificateContext(context);
    return TRACE_RET(result);
}

int TCertificateStore::InstallListCert(TListCertificate *listCert, const char *StoreName, const char *ProviderName)
{
    TRACE_0("listCert=[%p] StoreName=[%s] ProviderName=[%s]", (void *)listCert, StoreName ? StoreName : "",
            ProviderName ? ProviderName : "");
    if (!listCert || !ProviderName) {
        LOG_ERRO("Parametro invalido, listCert=[%p] ProviderName=[%p]\n", (void *)listCert, (const void *)ProviderName);
        return TRACE_RET(0);
    }

    // The whole list is read before anything is installed or removed.
    std::vector<ListEntry> entries;
    int count = listCert->Count();
    for (int i = 0; i < count; i++) {
        TCertificate *certTmp = listCert->Get(i);
        if (!certTmp) {
            LOG_ERRO("Falha ao recuperar o Certificado, certTmp=[%p] count=[%d]\n", (void *)certTmp, i);
            continue;
        }
        if (certTmp->CertType == CERT_TYPE_NONE) {
            LOG_ERRO("InstallListCert: certificado ignorado, entrada sem certificado carregado count=[%d]\n", i);
            continue;
        }
        if (certTmp->CertKind != CERT_KIND_ROOT && certTmp->CertKind != CERT_KIND_INTERMEDIATE &&
            certTmp->CertKind != CERT_KIND_USER) {
            LOG_ERRO("InstallListCert: certificado ignorado, CertKind=[%d] invalido count=[%d]\n", certTmp->CertKind, i);
            continue;
        }
        PCCERT_CONTEXT context = ContextFromCert(certTmp);
        if (!context) {
            LOG_ERRO("InstallListCert: certificado ignorado, nao pode ser decodificado count=[%d]\n", i);
            continue;
        }
        ListEntry e;
        e.cert = certTmp;
        e.context = context;
        e.sha1 = ContextSha1(context);
        e.caCert = IsCACert(context);
        e.selfSigned = IsIssuedBy(context, context);
        e.store = certTmp->CertKind == CERT_KIND_USER ? STORE_MY : nullptr;
        entries.push_back(e);
    }
    MarkAnchors(entries);

    int result = 1;
    std::set<std::string> listedUsers;
    std::set<std::string> keptAuthorities;
    for (const ListEntry &e : entries) {
        if (e.cert->CertKind == CERT_KIND_USER) {
            listedUsers.insert(e.sha1);
            if (!InstallCert(e.cert, StoreName, ProviderName))
                result = 0;
        } else if (!e.store) {
            LOG_ERRO("InstallListCert: autoridade ignorada, nao e um certificado de AC que ancora um certificado "
                     "recebido CertKind=[%d] SHA1=[%s]\n",
                     e.cert->CertKind, e.sha1.c_str());
        } else {
            keptAuthorities.insert(std::string(e.store) + ":" + e.sha1);
            AddAuthority(e, ProviderName);
        }
    }

    // Only now what the list no longer holds goes.
    if (!RemoveCertProvider(*this, STORE_MY, ProviderName, &listedUsers))
        LOG_ERRO("InstallListCert: falha ao remover os certificados que nao estao mais na lista\n");
    if (!RemoveAuthorities(ProviderName, &keptAuthorities))
        LOG_ERRO("InstallListCert: falha ao remover as autoridades que nao estao mais na lista\n");

    for (const ListEntry &e : entries)
        CertFreeCertificateContext(e.context);
    return TRACE_RET(result);
}

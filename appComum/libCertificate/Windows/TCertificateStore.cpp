#include "TCertificateStore.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PlatRotinas.h"
#include "TCertificate.h"
#include "TListCertificate.h"
#include "TPlatTrace.h"

namespace {

const DWORD CERT_ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING; // 0x10001
const DWORD STORE_FLAGS_READ = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG;        // 0x18000
const DWORD STORE_FLAGS_INSTALL = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG; // 0x14000
const int FRIENDLY_NAME_MAX = 1023;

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

// The SHA-1 print crypt32 keeps for a certificate, to name it in the log.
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

void TCertificateStore::RemoveAllCertProvider(const char *StoreName, const char *ProviderName)
{
    TRACE_0("StoreName=[%s] ProviderName=[%s]", StoreName ? StoreName : "", ProviderName ? ProviderName : "");
    if (!StoreName) {
        LOG_ERRO("Parametros invalidos, StoreName=[%p]\n", (const void *)StoreName);
        TRACE_RET(0);
        return;
    }
    HCERTSTORE store = CertOpenSystemStoreA(0, StoreName);
    if (!store) {
        LOG_ERRO("Falha na CertOpenSystemStoreA, StoreName=[%s] ERRO=[%s]\n", StoreName, rot_GetLastErrorText());
        TRACE_RET(0);
        return;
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
        if (!GetContexParam(tmpCertContext, CERT_KEY_PROV_INFO_PROP_ID, &dataParam, &lenParam)) {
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
        if (!match)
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
    TRACE_RET(result);
}

int TCertificateStore::InstallCert(TCertificate *cert, const char *StoreName, const char *ProviderName)
{
    TRACE_0("cert=[%p] StoreName=[%s] ProviderName=[%s]", (void *)cert, StoreName ? StoreName : "",
            ProviderName ? ProviderName : "");
    if (!cert) {
        LOG_ERRO("Parametro invalido, cert=[%p]\n", (void *)cert);
        return TRACE_RET(0);
    }

    const char *certText = cert->CertData.Text();
    DWORD LenFileCertBIN = 0;
    if (!CryptStringToBinaryA(certText, 0, CRYPT_STRING_BASE64HEADER, nullptr, &LenFileCertBIN, nullptr, nullptr) ||
        LenFileCertBIN == 0) {
        LOG_ERRO("Falha na CryptStringToBinaryA, LenFileCertBIN=[%d]\n", (int)LenFileCertBIN);
        return TRACE_RET(0);
    }
    BYTE *FileCertBIN = static_cast<BYTE *>(malloc(LenFileCertBIN));
    if (!FileCertBIN) {
        LOG_ERRO("Falha ao alocar memoria FileCertBIN, LenFileCertBIN=[%d]\n", (int)LenFileCertBIN);
        return TRACE_RET(0);
    }
    if (!CryptStringToBinaryA(certText, 0, CRYPT_STRING_BASE64HEADER, FileCertBIN, &LenFileCertBIN, nullptr,
                              nullptr)) {
        LOG_ERRO("Falha na CryptStringToBinaryA, FileCertBIN=[%p] LenFileCertBIN=[%d]\n", (void *)FileCertBIN,
                 (int)LenFileCertBIN);
        free(FileCertBIN);
        return TRACE_RET(0);
    }

    PCCERT_CONTEXT context = CertCreateCertificateContext(CERT_ENCODING, FileCertBIN, LenFileCertBIN);
    if (!context) {
        LOG_ERRO("Falha ao converter o certificado internamente ERRO=[%s]\n", rot_GetLastErrorText());
        free(FileCertBIN);
        return TRACE_RET(0);
    }

    int result = 1;
    const wchar_t *targetStore = nullptr;
    switch (cert->CertKind) {
    case CERT_KIND_ROOT:
        targetStore = L"ROOT";
        break;
    case CERT_KIND_INTERMEDIATE:
        targetStore = L"CA";
        break;
    case CERT_KIND_USER:
        targetStore = L"MY";
        break;
    default:
        LOG_ERRO("CertKind=[%d] invalido, o certificado nao foi instalado\n", cert->CertKind);
        result = 0;
        break;
    }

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

    free(FileCertBIN);
    if (store)
        CertCloseStore(store, 0);
    CertFreeCertificateContext(context);
    return TRACE_RET(result);
}

int TCertificateStore::InstallListCert(TListCertificate *listCert, const char *StoreName, const char *ProviderName)
{
    TRACE_0("listCert=[%p] StoreName=[%s] ProviderName=[%s]", (void *)listCert, StoreName ? StoreName : "",
            ProviderName ? ProviderName : "");
    if (!listCert) {
        LOG_ERRO("Parametro invalido, listCert=[%p]\n", (void *)listCert);
        return TRACE_RET(0);
    }
    int count = listCert->Count();
    for (int i = 0; i < count; i++) {
        TCertificate *certTmp = listCert->Get(i);
        if (!certTmp) {
            LOG_ERRO("Falha ao recuperar o Certificado, certTmp=[%p] count=[%d]\n", (void *)certTmp, i);
            return TRACE_RET(0);
        }
        if (!InstallCert(certTmp, StoreName, ProviderName))
            return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

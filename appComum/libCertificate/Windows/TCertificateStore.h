#pragma once

class TCertificate;
class TListCertificate;
// The CryptoAPI certificate context (wincrypt.h), declared here so that this header does not
// bring in the Windows headers.
struct _CERT_CONTEXT;

// The certificates of this edition in the current user's Windows system certificate stores.
// An end-entity certificate goes to "MY" bound to a CryptoAPI provider through its key-provider
// record (container = the certificate's serial number, PROV_RSA_FULL, AT_KEYEXCHANGE) and gets
// its subject's common name as friendly name. Authority certificates go to "ROOT" and "CA" only
// with a list whose end-entity certificates they anchor; each one added is recorded under the
// provider's name in the product's own registry area of the current user
// (HKEY_CURRENT_USER\SOFTWARE\Arvo\<APP_NOME>\AutoridadesInstaladas\<provider>\ROOT or \CA, one
// value per SHA-1 print, the subject's common name as data), so that exactly those are removed
// again and a certificate the user had already trusted is never touched; a record key left
// empty by a removal is deleted.
// No state: every operation opens the store it needs and closes it again.
class TCertificateStore {
public:
    // Reads one property of a certificate context into a new C-heap block (the caller frees it)
    // and its length. A certificate without the property is success with a null block.
    int GetContexParam(const _CERT_CONTEXT *certContext, unsigned long propId, unsigned char **dataParam,
                       unsigned int *lenParam);

    // Fills listCert with the certificates of the store whose key-provider record names exactly
    // ProviderName (null: any provider name). A certificate that cannot be read is logged and
    // left out; the others are listed. On failure (no store, no memory) the list is left empty.
    int LoadCert(TListCertificate *listCert, const char *StoreName, const char *ProviderName);

    // Deletes from the store every certificate whose key-provider record names exactly
    // ProviderName; with a null ProviderName, every certificate that has a key-provider record.
    // The authority certificates recorded as added for that provider (for every provider when
    // the name is null) are deleted from "ROOT" and "CA" as well, and their record with them.
    // The outcome is only logged.
    void RemoveAllCertProvider(const char *StoreName, const char *ProviderName);

    // Adds an end-entity certificate (CertKind 3) to "MY" with the key-provider record naming
    // ProviderName and the friendly name. Authority certificates (kinds 1 and 2) are refused:
    // only InstallListCert, which checks what they anchor, installs them; any other kind
    // fails too. StoreName is not used. The certificate must have been loaded from PEM or
    // Base64 text (its CertData is decoded).
    int InstallCert(TCertificate *cert, const char *StoreName, const char *ProviderName);

    // Brings the stores in line with the list received for ProviderName (not null). The whole
    // list is read first; an entry that cannot be used (not loaded, not decodable, unknown kind)
    // is logged and skipped. Then, in list order: every end-entity certificate goes to "MY";
    // a kind 1 certificate goes to "ROOT" only when it is a self-signed CA certificate (basic
    // constraints CA, key-cert-sign usage, valid self-signature) that anchors at least one
    // end-entity certificate of the list, and a kind 2 certificate goes to "CA" only when it is
    // a CA certificate on such a chain; the other authorities are logged and skipped. An
    // authority already in its store and not recorded as ours is left as it is. Only then are
    // removed the certificates of ProviderName in "MY" that the list no longer holds, and the
    // recorded authorities the list no longer installs. 1 when every end-entity certificate
    // read from the list is installed; a skipped entry or authority does not fail it.
    int InstallListCert(TListCertificate *listCert, const char *StoreName, const char *ProviderName);
};

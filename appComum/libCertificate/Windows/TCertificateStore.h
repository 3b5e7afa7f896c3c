#pragma once

class TCertificate;
class TListCertificate;
// The CryptoAPI certificate context (wincrypt.h), declared here so that this header does not
// bring in the Windows headers.
struct _CERT_CONTEXT;

// The certificates of this edition in the current user's Windows system certificate stores.
// An end-entity certificate goes to "MY" bound to a CryptoAPI provider through its key-provider
// record (container = the certificate's serial number, PROV_RSA_FULL, AT_KEYEXCHANGE) and gets
// its subject's common name as friendly name; authority certificates go to "ROOT" and "CA".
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
    // The outcome is only logged.
    void RemoveAllCertProvider(const char *StoreName, const char *ProviderName);

    // Adds the certificate to the store chosen by its CertKind: 1 "ROOT", 2 "CA", 3 "MY" (with
    // the key-provider record naming ProviderName, and the friendly name); any other kind
    // fails. StoreName is not used. The certificate must have been loaded from PEM or Base64
    // text (its CertData is decoded).
    int InstallCert(TCertificate *cert, const char *StoreName, const char *ProviderName);

    // InstallCert for every certificate of the list in order, stopping at the first failure
    // (the certificates installed before it stay).
    int InstallListCert(TListCertificate *listCert, const char *StoreName, const char *ProviderName);
};

#pragma once
#include <ctime>

#include "TArvoMemory.h"

// OpenSSL objects, declared here so that this header does not bring in OpenSSL (whose names
// collide with the Windows CryptoAPI headers).
struct PKCS12_st;
struct pkcs7_st;
struct x509_st;
struct rsa_st;
struct evp_pkey_st;
struct asn1_string_st;
struct X509_name_st;

class TArvoTLV;
class TCertificate;
class TListCertificate;

// Asked for the password of a protected PKCS#12 file: writes it as text into `password` and
// returns non-zero to go on.
typedef int (*TCertificateReqPassword)(TCertificate *certificate, TArvoMemory *password);

// Input formats of LoadCert_FromMemory (CertType) and kinds of certificate (CertKind).
enum {
    CERT_TYPE_PKCS12 = 0,
    CERT_TYPE_PKCS7_PEM = 1,
    CERT_TYPE_PKCS7_DER = 2,
    CERT_TYPE_X509_PEM = 3, // also bare Base64
    CERT_TYPE_X509_DER = 4,
    CERT_TYPE_NONE = 5,
};
enum {
    CERT_KIND_NONE = 0,
    CERT_KIND_ROOT = 1,
    CERT_KIND_INTERMEDIATE = 2,
    CERT_KIND_USER = 3,
    CERT_KIND_PKCS7 = 4,
};

// One X.509 certificate (or a PKCS#7 bundle, or a PKCS#12 file with its private key) loaded
// with OpenSSL, with everything the rest of the system needs extracted once.
class TCertificate {
public:
    TListCertificate *ListCert; // the certificates of a PKCS#7 bundle
    TArvoMemory CertData;       // the input as the format reader saw it
    TArvoMemory CertDER;        // binary
    TArvoMemory CertPEM;
    TArvoMemory CertName;       // = PrintSHA1
    TArvoMemory CertNameWCHAR;  // binary: CertName as UTF-16 with a two-byte terminator
    unsigned short KeyLenght;   // modulus size in bytes
    TArvoMemory KeyModulus;     // binary, big-endian, exactly KeyLenght bytes
    TArvoMemory KeyExponentPriv; // binary, even length (private-key loads only)
    TArvoMemory KeyExponentPub;  // binary, even length
    TArvoMemory KeyPrime1;
    TArvoMemory KeyPrime2;
    TArvoMemory KeyExponent1;
    TArvoMemory KeyExponent2;
    TArvoMemory KeyCoefficient;
    int NID_pkcs7_Type;
    PKCS12_st *p12;
    pkcs7_st *p7;
    x509_st *x509;
    rsa_st *rsaPublicKey;
    rsa_st *rsaPrivateKey;
    evp_pkey_st *privateKey;
    int CertType;
    int CertKind;
    int KeyUsage;
    TArvoMemory PrintSHA1;   // 40 upper-case hexadecimal digits
    TArvoMemory PrintSHA256; // 64 upper-case hexadecimal digits
    unsigned int KeyModuleCRC32;
    TArvoMemory IssuerDER;   // binary
    // The first common names as 8-bit Windows text (Windows-1252; "?" for a character it does not
    // have), and as UTF-16 with a two-byte terminator (binary), both read from the certificate's
    // string by its own encoding (UTF8String, BMPString, PrintableString...).
    TArvoMemory IssuerCN;
    TArvoMemory IssuerCNWCHAR;
    TArvoMemory SubjectDER;  // binary
    TArvoMemory SubjectCN;
    TArvoMemory SubjectCNWCHAR; // the friendly name of the certificate store
    TArvoMemory SerialNumber; // upper-case hexadecimal of the magnitude
    TArvoMemory SerialNumberDER; // binary: the serial's DER INTEGER (tag, length, two's complement)
    TArvoMemory DateNotBefore; // "dd/mm/yyyy hh:mm:ss"
    TArvoMemory DateNotAfter;

    TCertificate();
    ~TCertificate();
    TCertificate(const TCertificate &) = delete;
    TCertificate &operator=(const TCertificate &) = delete;

    void Clear();
    int LoadCert_FromMemory(int certType, const void *certBuff, unsigned int lenCertBuff,
                            TCertificateReqPassword CertificateReqPassword = nullptr);
    // Tries the formats 0 to 4 in order.
    int LoadCert_FromMemory(const TArvoMemory *certData, TCertificateReqPassword CertificateReqPassword = nullptr);
    // Raw RSA operation with the certificate's public key; buffOutput receives lenBuffInput bytes.
    int PublicKeyEncryptDecrypt(int IsEncrypt, const unsigned char *buffInput, unsigned char *buffOutput,
                                int lenBuffInput, int padding);
    // The EMSA-PSS encoding (RFC 8017, 9.1.1) of a hash value for this certificate's key: hashName
    // ("SHA1", "SHA256", "SHA384", "SHA512") is the hash of the message and of MGF1, the salt is
    // saltLen random bytes of the system generator, emBits is the modulus' bits less one.
    // buffOutput receives the key's length (a leading zero byte when emBits is a multiple of 8).
    // 1, or 0 for an unknown hash, a hash value of another length or a salt that does not fit.
    int PublicKeyPaddingPSS(const char *hashName, const unsigned char *hash, int lenHash, int saltLen,
                            unsigned char *buffOutput, int lenBuffOutput);
    // 1 when block (the public key applied to a signature, the key's length) is an EMSA-PSS
    // encoding of the hash value with these settings.
    int PublicKeyVerifyPSS(const char *hashName, const unsigned char *hash, int lenHash, int saltLen,
                           const unsigned char *block, int lenBlock);
    // The longest salt an EMSA-PSS encoding with a hash of lenHash bytes has room for in this
    // certificate's key; -1 when not even an empty one fits or no key is loaded.
    int PublicKeyMaxSaltPSS(int lenHash);

private:
    int FormatCert_ToRead(int certType, const TArvoMemory *input);
    int LoadCertFile_PKCS12(TCertificateReqPassword CertificateReqPassword);
    int LoadCertFile_PKCS7(int certType, TCertificateReqPassword CertificateReqPassword);
    int LoadCertFile_X509(int certType);
    int LoadCert_ParseX509(int FromPrivateKey);
    int LoadCert_GetInfo();
    int LoadCert_GetX509String(X509_name_st *name, TArvoMemory *resultDER, TArvoMemory *resultNameCO,
                               TArvoMemory *resultNameWide);
    int FormatX509StringDER(TArvoTLV *listDER, int nid, const char *text, int lenText);
    int LoadCert_Details();
    void ClearPrivateParts();
};

// Validity time -> "dd/mm/yyyy hh:mm:ss" in `text`; a time in UTC ("Z") is moved back three hours.
// Returns the shifted time as seconds since 1970 (read as UTC), or -1 for a malformed time.
time_t asn1time_to_timet(const asn1_string_st *time, TArvoMemory *text);

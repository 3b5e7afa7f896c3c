#include "TCertificate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ConexGlobal.h"
#include "PlatRotinas.h"
#include "TArvoTLV.h"
#include "TListCertificate.h"
#include "TPlatHASH.h"
#include "TPlatTrace.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

const char PEM_BEGIN[] = "-----BEGIN CERTIFICATE-----";
const char PEM_END[] = "-----END CERTIFICATE-----";

// The text of the newest OpenSSL error of this thread.
const char *SslErrorText(char *buff, size_t size)
{
    unsigned long code = ERR_peek_last_error();
    if (code == 0)
        snprintf(buff, size, "sem erro do OpenSSL");
    else
        ERR_error_string_n(code, buff, size);
    return buff;
}

// True when the thread's OpenSSL errors hold this library and reason; empties the queue.
bool SslErrorIs(int lib, int reason)
{
    bool found = false;
    unsigned long code;
    while ((code = ERR_get_error()) != 0)
        if (ERR_GET_LIB(code) == lib && ERR_GET_REASON(code) == reason)
            found = true;
    return found;
}

// PEM readers must never ask for a pass phrase on the console.
int NoPassword(char *, int, int, void *)
{
    return -1;
}

// Base64 text (any line breaks, with or without the markers) -> the PEM text of a certificate:
// the markers, and the Base64 in lines of 64 characters each ending in a line feed.
int NormalisePEM(const TArvoMemory *input, TArvoMemory *output)
{
    TArvoMemory body;
    if (!body.LoadFromMemory(input->FileData, input->LenFileData))
        return 0;
    if (!body.DeleteString("\r") || !body.DeleteString("\n") || !body.DeleteString(PEM_BEGIN) ||
        !body.DeleteString(PEM_END))
        return 0;
    output->Clear();
    if (!output->AddString(PEM_BEGIN) || !output->AddByte('\n'))
        return 0;
    for (unsigned int pos = 0; pos < body.LenFileData; pos += 64) {
        unsigned int len = body.LenFileData - pos < 64 ? body.LenFileData - pos : 64;
        if (!output->Add(body.FileData + pos, len) || !output->AddByte('\n'))
            return 0;
    }
    return output->AddString(PEM_END);
}

// Takes an OpenSSL-allocated DER encoding into `out`, wiping and freeing the OpenSSL copy.
int TakeDER(unsigned char *der, int lenDer, TArvoMemory *out)
{
    if (!der || lenDer <= 0)
        return 0;
    int ok = out->LoadFromMemory(der, (unsigned int)lenDer);
    OPENSSL_cleanse(der, (size_t)lenDer);
    OPENSSL_free(der);
    return ok;
}

// Empties a buffer; one that is empty already is left alone.
void ClearBuffer(TArvoMemory &buffer)
{
    if (buffer.FileData)
        buffer.Clear();
}

void WipeAndClear(TArvoMemory &buffer)
{
    if (buffer.FileData && buffer.LenFileData)
        OPENSSL_cleanse(buffer.FileData, buffer.LenFileData);
    ClearBuffer(buffer);
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
long long DaysFromCivil(int year, int month, int day)
{
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yoe = year - era * 400;
    const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Reads `count` decimal digits at text[*pos]; false when they are not all there.
bool ReadDigits(const unsigned char *text, int length, int *pos, int count, int *value)
{
    if (*pos + count > length)
        return false;
    int v = 0;
    for (int i = 0; i < count; i++) {
        unsigned char c = text[*pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *pos += count;
    *value = v;
    return true;
}

} // namespace

// ---------------------------------------------------------------- dates

time_t asn1time_to_timet(const asn1_string_st *time, TArvoMemory *text)
{
    TRACE_L("time=[%p] text=[%p]", (const void *)time, (void *)text);
    const unsigned char *s = time ? ASN1_STRING_get0_data(time) : nullptr;
    const int length = time ? ASN1_STRING_length(time) : 0;
    const int type = time ? ASN1_STRING_type(time) : 0;
    if (!s || length <= 0 || !text) {
        LOG_ERRO("Parametro invalido, time=[%p] text=[%p]\n", (const void *)time, (void *)text);
        return (time_t)TRACE_RET(-1);
    }
    int pos = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool ok;
    if (type == V_ASN1_UTCTIME) {
        ok = ReadDigits(s, length, &pos, 2, &year);
        year += year < 50 ? 2000 : 1900;
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        ok = ReadDigits(s, length, &pos, 4, &year);
    } else {
        LOG_ERRO("Tipo de data invalido, type=[%d]\n", type);
        return (time_t)TRACE_RET(-1);
    }
    ok = ok && ReadDigits(s, length, &pos, 2, &month) && ReadDigits(s, length, &pos, 2, &day) &&
         ReadDigits(s, length, &pos, 2, &hour) && ReadDigits(s, length, &pos, 2, &minute);
    // The seconds may be left out.
    if (ok && pos < length && s[pos] >= '0' && s[pos] <= '9')
        ok = ReadDigits(s, length, &pos, 2, &second);
    if (!ok || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        LOG_ERRO("Data invalida, type=[%d] length=[%d]\n", type, length);
        return (time_t)TRACE_RET(-1);
    }
    // Times in UTC are shown three hours earlier, the whole date moving with the hour.
    const unsigned char last = s[length - 1];
    if (last == 'Z' || last == 'z') {
        hour -= 3;
        if (hour < 0) {
            hour += 24;
            if (--day < 1) {
                if (--month < 1) {
                    month = 12;
                    year--;
                }
                day = DaysInMonth(year, month);
            }
        }
    }
    text->Clear();
    text->AddFormat("%02d/%02d/%04d %02d:%02d:%02d", day, month, year, hour, minute, second);
    LOG_INFO_L("FormatDateTime=[%s]\n", text->Text());
    long long seconds = DaysFromCivil(year, month, day) * 86400LL + hour * 3600 + minute * 60 + second;
    TRACE_RET(1);
    return (time_t)seconds;
}

// ---------------------------------------------------------------- TCertificate

TCertificate::TCertificate()
    : ListCert(nullptr), KeyLenght(0), NID_pkcs7_Type(0), p12(nullptr), p7(nullptr), x509(nullptr),
      rsaPublicKey(nullptr), rsaPrivateKey(nullptr), privateKey(nullptr), CertType(CERT_TYPE_NONE),
      CertKind(CERT_KIND_NONE), KeyUsage(0), KeyModuleCRC32(0)
{
    TRACE_L();
    ListCert = new TListCertificate;
    Clear();
}

TCertificate::~TCertificate()
{
    TRACE_L();
    Clear();
    delete ListCert;
    ListCert = nullptr;
}

void TCertificate::ClearPrivateParts()
{
    WipeAndClear(KeyExponentPriv);
    WipeAndClear(KeyPrime1);
    WipeAndClear(KeyPrime2);
    WipeAndClear(KeyExponent1);
    WipeAndClear(KeyExponent2);
    WipeAndClear(KeyCoefficient);
}

void TCertificate::Clear()
{
    TRACE_L();
    if (ListCert && ListCert->Count())
        ListCert->Clear();
    ClearBuffer(CertData);
    ClearBuffer(CertDER);
    ClearBuffer(CertPEM);
    ClearBuffer(CertName);
    ClearBuffer(CertNameWCHAR);
    ClearBuffer(KeyModulus);
    ClearBuffer(KeyExponentPub);
    ClearPrivateParts();
    ClearBuffer(PrintSHA1);
    ClearBuffer(PrintSHA256);
    ClearBuffer(IssuerDER);
    ClearBuffer(IssuerCN);
    ClearBuffer(SubjectDER);
    ClearBuffer(SubjectCN);
    ClearBuffer(SerialNumber);
    ClearBuffer(SerialNumberDER);
    ClearBuffer(DateNotBefore);
    ClearBuffer(DateNotAfter);
    KeyLenght = 0;
    KeyModuleCRC32 = 0;
    KeyUsage = 0;
    NID_pkcs7_Type = 0;
    CertKind = CERT_KIND_NONE;
    CertType = CERT_TYPE_NONE;
    PKCS12_free(p12);
    p12 = nullptr;
    PKCS7_free(p7);
    p7 = nullptr;
    X509_free(x509);
    x509 = nullptr;
    RSA_free(rsaPublicKey);
    rsaPublicKey = nullptr;
    RSA_free(rsaPrivateKey);
    rsaPrivateKey = nullptr;
    EVP_PKEY_free(privateKey);
    privateKey = nullptr;
}

int TCertificate::LoadCert_FromMemory(const TArvoMemory *certData, TCertificateReqPassword CertificateReqPassword)
{
    TRACE_L("certData=[%p] CertificateReqPassword=[%p]", (const void *)certData,
            reinterpret_cast<void *>(CertificateReqPassword));
    if (!certData) {
        LOG_ERRO("Parametro invalido, certData=[%p]\n", (const void *)certData);
        Clear();
        return TRACE_RET(0);
    }
    // The input may be one of this object's own buffers, which Clear empties.
    TArvoMemory input;
    if (!input.LoadFromMemory(certData->FileData, certData->LenFileData)) {
        Clear();
        return TRACE_RET(0);
    }
    Clear();
    for (int certType = CERT_TYPE_PKCS12; certType <= CERT_TYPE_X509_DER; certType++)
        if (LoadCert_FromMemory(certType, input.FileData, input.LenFileData, CertificateReqPassword))
            return TRACE_RET(1);
    return TRACE_RET(0);
}

int TCertificate::LoadCert_FromMemory(int certType, const void *certBuff, unsigned int lenCertBuff,
                                      TCertificateReqPassword CertificateReqPassword)
{
    TRACE_L("certType=[%d] certBuff=[%p] lenCertBuff=[%d] CertificateReqPassword=[%p]", certType, certBuff,
            (int)lenCertBuff, reinterpret_cast<void *>(CertificateReqPassword));
    // OpenSSL is started here, at the first load, without any configuration file.
    conex_InitOpenSSL();
    TArvoMemory input;
    if (!certBuff || lenCertBuff == 0 || !input.LoadFromMemory(certBuff, lenCertBuff)) {
        LOG_ERRO("Parametro invalido, certBuff=[%p] lenCertBuff=[%d]\n", certBuff, (int)lenCertBuff);
        Clear();
        return TRACE_RET(0);
    }
    Clear();
    if (!FormatCert_ToRead(certType, &input)) {
        Clear();
        return TRACE_RET(0);
    }

    int ok = 0;
    switch (certType) {
    case CERT_TYPE_PKCS12:
        ok = LoadCertFile_PKCS12(CertificateReqPassword);
        if (!ok)
            LOG_WARN("Falha ao carregar certificado, LoadCertFile_PKCS12\n");
        break;
    case CERT_TYPE_PKCS7_PEM:
    case CERT_TYPE_PKCS7_DER:
        ok = LoadCertFile_PKCS7(certType, CertificateReqPassword);
        if (!ok)
            LOG_WARN("Falha ao carregar certificado, LoadCertFile_PKCS7\n");
        break;
    case CERT_TYPE_X509_PEM:
    case CERT_TYPE_X509_DER:
        ok = LoadCertFile_X509(certType);
        if (!ok)
            LOG_WARN("Falha ao carregar certificado, LoadCertFile_X509\n");
        break;
    default:
        LOG_ERRO("certType=[%d] não implementado\n", certType);
        break;
    }
    if (ok) {
        if (certType == CERT_TYPE_PKCS7_PEM || certType == CERT_TYPE_PKCS7_DER)
            CertKind = CERT_KIND_PKCS7;
        else
            ok = LoadCert_Details();
    }
    if (!ok) {
        Clear();
        return TRACE_RET(0);
    }
    CertType = certType;
    return TRACE_RET(1);
}

int TCertificate::FormatCert_ToRead(int certType, const TArvoMemory *input)
{
    TRACE_L("certType=[%d] input=[%p]", certType, (const void *)input);
    int ok;
    if (certType == CERT_TYPE_X509_PEM)
        ok = NormalisePEM(input, &CertData);
    else
        ok = CertData.LoadFromMemory(input->FileData, input->LenFileData);
    return TRACE_RET(ok);
}

int TCertificate::LoadCertFile_PKCS12(TCertificateReqPassword CertificateReqPassword)
{
    TRACE_L("CertificateReqPassword=[%p]", reinterpret_cast<void *>(CertificateReqPassword));
    char err[256];
    ERR_clear_error();
    BIO *bio = BIO_new_mem_buf(CertData.FileData, (int)CertData.LenFileData);
    p12 = bio ? d2i_PKCS12_bio(bio, nullptr) : nullptr;
    BIO_free(bio);
    if (!p12) {
        LOG_WARN("Falha na PEM_read_bio_X509 error=[%s]\n", SslErrorText(err, sizeof err));
        ERR_clear_error();
        return TRACE_RET(0);
    }

    EVP_PKEY *pkey = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    int ok = PKCS12_parse(p12, nullptr, &pkey, &cert, &ca);
    if (!ok) {
        SslErrorText(err, sizeof err);
        // A wrong or missing password fails the MAC check (error 0x23076071 of the 1.1 library;
        // OpenSSL 3 packs no function code, so library and reason are compared): ask once.
        if (SslErrorIs(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE) && CertificateReqPassword) {
            TArvoMemory password;
            if (CertificateReqPassword(this, &password)) {
                ok = PKCS12_parse(p12, password.Text(), &pkey, &cert, &ca);
                if (!ok)
                    SslErrorText(err, sizeof err);
            }
            WipeAndClear(password);
        }
    }
    if (!ok) {
        LOG_ERRO("Falha na PKCS12_parse error=[%s]\n", err);
        ERR_clear_error();
        return TRACE_RET(0);
    }
    sk_X509_pop_free(ca, X509_free); // the CA certificates of the file are not kept
    x509 = cert;
    privateKey = pkey;
    if (!x509) {
        LOG_ERRO("Falha na PKCS12_parse error=[certificado não encontrado]\n");
        return TRACE_RET(0);
    }
    if (privateKey) {
        rsaPrivateKey = EVP_PKEY_get1_RSA(privateKey);
        if (!rsaPrivateKey) {
            LOG_ERRO("Falha na EVP_PKEY_get1_RSA error=[%s]\n", SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
    }
    return TRACE_RET(LoadCert_ParseX509(rsaPrivateKey ? 1 : 0));
}

int TCertificate::LoadCertFile_PKCS7(int certType, TCertificateReqPassword CertificateReqPassword)
{
    TRACE_L("certType=[%d]", certType);
    char err[256];
    ERR_clear_error();
    BIO *bio = BIO_new_mem_buf(CertData.FileData, (int)CertData.LenFileData);
    if (bio)
        p7 = certType == CERT_TYPE_PKCS7_PEM ? PEM_read_bio_PKCS7(bio, nullptr, NoPassword, nullptr)
                                             : d2i_PKCS7_bio(bio, nullptr);
    BIO_free(bio);
    if (!p7) {
        LOG_WARN("Falha na %s error=[%s]\n", certType == CERT_TYPE_PKCS7_PEM ? "PEM_read_bio_PKCS7" : "d2i_PKCS7_bio",
                 SslErrorText(err, sizeof err));
        ERR_clear_error();
        return TRACE_RET(0);
    }

    NID_pkcs7_Type = OBJ_obj2nid(p7->type);
    STACK_OF(X509) *certs = nullptr;
    if (NID_pkcs7_Type == NID_pkcs7_signed) {
        LOG_INFO_L("NID_pkcs7_Type=[%d][NID_pkcs7_signed]\n", NID_pkcs7_Type);
        certs = p7->d.sign ? p7->d.sign->cert : nullptr;
    } else if (NID_pkcs7_Type == NID_pkcs7_signedAndEnveloped) {
        LOG_INFO_L("NID_pkcs7_Type=[%d][NID_pkcs7_signedAndEnveloped]\n", NID_pkcs7_Type);
        certs = p7->d.signed_and_enveloped ? p7->d.signed_and_enveloped->cert : nullptr;
    } else {
        LOG_ERRO("Tipo NID_pkcs7_Type=[0x%x] invalido\n", NID_pkcs7_Type);
        return TRACE_RET(0);
    }
    int total = certs ? sk_X509_num(certs) : 0;
    if (total <= 0) {
        LOG_ERRO("PKCS7 não possui certificados, NID_pkcs7_Type=[%d]\n", NID_pkcs7_Type);
        return TRACE_RET(0);
    }

    ListCert->Clear();
    for (int i = 0; i < total; i++) {
        unsigned char *der = nullptr;
        int lenDer = i2d_X509(sk_X509_value(certs, i), &der);
        TArvoMemory certDER;
        if (!TakeDER(der, lenDer, &certDER)) {
            LOG_ERRO("Falha na i2d_X509 index=[%d] error=[%s]\n", i, SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
        TCertificate *item = ListCert->AddNewCert();
        if (!item || !item->LoadCert_FromMemory(&certDER, CertificateReqPassword)) {
            LOG_ERRO("Falha ao carregar o certificado index=[%d] do PKCS7\n", i);
            return TRACE_RET(0);
        }
    }
    return TRACE_RET(1);
}

int TCertificate::LoadCertFile_X509(int certType)
{
    TRACE_L("certType=[%d]", certType);
    char err[256];
    ERR_clear_error();
    BIO *bio = BIO_new_mem_buf(CertData.FileData, (int)CertData.LenFileData);
    if (bio)
        x509 = certType == CERT_TYPE_X509_PEM ? PEM_read_bio_X509(bio, nullptr, NoPassword, nullptr)
                                              : d2i_X509_bio(bio, nullptr);
    BIO_free(bio);
    if (!x509) {
        LOG_WARN("Falha na PEM_read_bio_X509 error=[%s]\n", SslErrorText(err, sizeof err));
        ERR_clear_error();
        return TRACE_RET(0);
    }
    return TRACE_RET(LoadCert_ParseX509(0));
}

int TCertificate::LoadCert_ParseX509(int FromPrivateKey)
{
    TRACE_L("FromPrivateKey=[%d]", FromPrivateKey);
    char err[256];
    TArvoMemory keyDER;
    int keySize = 0;
    if (FromPrivateKey) {
        if (!rsaPrivateKey) {
            LOG_ERRO("Parametro invalido, rsaPrivateKey=[%p]\n", (void *)rsaPrivateKey);
            return TRACE_RET(0);
        }
        keySize = RSA_size(rsaPrivateKey);
        unsigned char *der = nullptr;
        int lenDer = i2d_RSAPrivateKey(rsaPrivateKey, &der);
        if (!TakeDER(der, lenDer, &keyDER)) {
            LOG_ERRO("Falha na i2d_RSAPrivateKey error=[%s]\n", SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
    } else {
        EVP_PKEY *publicKey = X509_get_pubkey(x509);
        if (!publicKey) {
            LOG_ERRO("Falha na X509_get_pubkey error=[%s]\n", SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
        rsaPublicKey = EVP_PKEY_get1_RSA(publicKey);
        EVP_PKEY_free(publicKey);
        if (!rsaPublicKey) {
            LOG_ERRO("Falha na PEM_read_bio_RSA_PUBKEY error=[%s]\n", SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
        keySize = RSA_size(rsaPublicKey);
        unsigned char *der = nullptr;
        int lenDer = i2d_RSAPublicKey(rsaPublicKey, &der);
        if (!TakeDER(der, lenDer, &keyDER)) {
            LOG_ERRO("Falha na i2d_RSAPublicKey error=[%s]\n", SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
    }
    // KeyLenght has 16 bits: a larger modulus must not wrap around into a small "valid" size.
    if (keySize <= 0 || keySize > 0xFFFF || keySize % 128 != 0) {
        LOG_ERRO("KeyLenght=[%d] não é multiplo de 128 bytes\n", keySize);
        WipeAndClear(keyDER);
        return TRACE_RET(0);
    }
    KeyLenght = (unsigned short)keySize;

    TArvoTLV tlv;
    int ok = tlv.Decode(&keyDER);
    WipeAndClear(keyDER);
    TArvoTLV *sequence = ok ? tlv.GetValueTLV(0x30, 0) : nullptr;
    if (!sequence) {
        LOG_ERRO("Falha ao encontrar a TAG 0x30 do parese do cetificado\n");
        WipeAndClear(tlv.TagValue);
        return TRACE_RET(0);
    }
    // RSAPrivateKey: version, n, e, d, p, q, dP, dQ, qInv. RSAPublicKey: n, e.
    TArvoMemory *privateParts[] = {nullptr,    &KeyModulus, &KeyExponentPub, &KeyExponentPriv, &KeyPrime1,
                                   &KeyPrime2, &KeyExponent1, &KeyExponent2, &KeyCoefficient};
    TArvoMemory *publicParts[] = {&KeyModulus, &KeyExponentPub};
    TArvoMemory **parts = FromPrivateKey ? privateParts : publicParts;
    const int countParts = FromPrivateKey ? 9 : 2;
    for (int countTag2 = 0; ok && countTag2 < countParts; countTag2++) {
        TArvoTLV *integer = sequence->GetValueTLV(0x02, (unsigned short)countTag2);
        if (!integer) {
            LOG_ERRO("Falha ao encontrar a TAG 0x02 countTag2=[%d] do parese do cetificado\n", countTag2);
            ok = 0;
        } else if (!parts[countTag2]) {
            if (integer->TagValue.LenFileData != 1 || integer->TagValue.FileData[0] != 0) {
                LOG_ERRO("Falha ao encontrar Begin Certificate,countTag2=[%d] LenFileData=[%d]\n", countTag2,
                         (int)integer->TagValue.LenFileData);
                ok = 0;
            }
        } else {
            ok = parts[countTag2]->LoadFromMemory(integer->TagValue.FileData, integer->TagValue.LenFileData);
        }
    }
    if (ok && sequence->GetValueTLV(0x02, (unsigned short)countParts))
        LOG_WARN("countTag2=[%d] não suportada, FromPrivateKey=[%d]\n", countParts, FromPrivateKey);
    // The decoded tree held the private key: wipe it before it is freed.
    for (int i = 0; i < sequence->ListTLV.Count; i++)
        WipeAndClear(static_cast<TArvoTLV *>(sequence->ListTLV.GetItem((unsigned int)i))->TagValue);
    WipeAndClear(sequence->TagValue);
    WipeAndClear(tlv.TagValue);
    if (!ok)
        return TRACE_RET(0);

    if (KeyModulus.LenFileData == 0 || (KeyExponentPub.LenFileData == 0 && KeyExponentPriv.LenFileData == 0)) {
        LOG_ERRO("Não foi encontrado expoente ou modulos, KeyModulus=[%d], KeyExponentPub=[%d] KeyExponentPriv=[%d]\n",
                 (int)KeyModulus.LenFileData, (int)KeyExponentPub.LenFileData, (int)KeyExponentPriv.LenFileData);
        return TRACE_RET(0);
    }
    // The modulus without the DER sign byte, exactly KeyLenght bytes.
    while (KeyModulus.LenFileData > KeyLenght && KeyModulus.FileData[0] == 0)
        KeyModulus.DeleteBytes(0, 1);
    if (KeyModulus.LenFileData != KeyLenght) {
        LOG_ERRO("KeyModulus=[%d] diferente de KeyLenght=[%d]\n", (int)KeyModulus.LenFileData, (int)KeyLenght);
        return TRACE_RET(0);
    }
    // Exponents of even length: 01 00 01 becomes 00 01 00 01.
    static const unsigned char zero = 0;
    if (KeyExponentPub.LenFileData % 2)
        KeyExponentPub.Insert(0, &zero, 1);
    if (KeyExponentPriv.LenFileData % 2)
        KeyExponentPriv.Insert(0, &zero, 1);
    KeyModuleCRC32 = rot_CRC32(KeyModulus.FileData, KeyModulus.LenFileData);

    LOG_INFO_L("KeyLenght=[%d] KeyModuleCRC32=[%08X]\n", (int)KeyLenght, KeyModuleCRC32);
    LOG_DUMP(DEBUG_INFO_L, "KeyModulus", KeyModulus.FileData, (int)KeyModulus.LenFileData);
    LOG_DUMP(DEBUG_INFO_L, "KeyExponentPub", KeyExponentPub.FileData, (int)KeyExponentPub.LenFileData);
    return TRACE_RET(1);
}

// Step 5 of a load: the fields of an X.509 certificate.
int TCertificate::LoadCert_Details()
{
    TRACE_L();
    if (!LoadCert_GetInfo())
        return TRACE_RET(0);

    char err[256];
    unsigned char *der = nullptr;
    int lenDer = i2d_X509(x509, &der);
    if (!TakeDER(der, lenDer, &CertDER)) {
        LOG_ERRO("Falha na i2d_X509 error=[%s]\n", SslErrorText(err, sizeof err));
        ERR_clear_error();
        return TRACE_RET(0);
    }
    char *base64 = TPlatHASH::Encode_Base64(CertDER.FileData, (int)CertDER.LenFileData, 0);
    TArvoMemory base64Text;
    int ok = base64 && base64Text.AddString(base64) && NormalisePEM(&base64Text, &CertPEM);
    free(base64);
    if (!ok) {
        LOG_ERRO("Falha ao converter o certificado em PEM\n");
        return TRACE_RET(0);
    }

    // The first byte of the key-usage bits, and 0x100 for decipher only (bit 7 of the second).
    int critical = 0;
    ASN1_BIT_STRING *usage = static_cast<ASN1_BIT_STRING *>(X509_get_ext_d2i(x509, NID_key_usage, &critical, nullptr));
    KeyUsage = 0;
    if (usage) {
        const unsigned char *bits = ASN1_STRING_get0_data(usage);
        int lenBits = ASN1_STRING_length(usage);
        if (bits && lenBits > 0)
            KeyUsage = bits[0];
        if (bits && lenBits > 1 && (bits[1] & 0x80))
            KeyUsage |= 0x100;
        ASN1_BIT_STRING_free(usage);
    }
    ERR_clear_error();

    if (!X509_check_ca(x509))
        CertKind = CERT_KIND_USER;
    else if (strcmp(SubjectCN.Text(), IssuerCN.Text()) == 0)
        CertKind = CERT_KIND_ROOT;
    else
        CertKind = CERT_KIND_INTERMEDIATE;

    if (!CertName.LoadFromMemory(PrintSHA1.FileData, PrintSHA1.LenFileData) ||
        !CertNameWCHAR.AddStringToWide(CertName.Text(), (int)CertName.LenFileData))
        return TRACE_RET(0);
    LOG_INFO_L("CertNameWCHAR=[%ls]\n", reinterpret_cast<const wchar_t *>(CertNameWCHAR.FileData));
    LOG_INFO_L("CertKind=[%d] KeyUsage=[0x%X] SubjectCN=[%s] IssuerCN=[%s]\n", CertKind, KeyUsage, SubjectCN.Text(),
               IssuerCN.Text());
    return TRACE_RET(1);
}

int TCertificate::LoadCert_GetInfo()
{
    TRACE_L();
    if (!x509) {
        LOG_ERRO("Certificado não foi carregado\n");
        return TRACE_RET(0);
    }

    // Serial number: the big-endian magnitude, (bits + 7) / 8 bytes.
    BIGNUM *serial = ASN1_INTEGER_to_BN(X509_get_serialNumber(x509), nullptr);
    int lenTmp = serial ? BN_num_bytes(serial) : 0;
    if (lenTmp <= 0) {
        LOG_ERRO("Falha ao recuperar o numero de serie, lenTmp=[%d]\n", lenTmp);
        BN_free(serial);
        ERR_clear_error();
        return TRACE_RET(0);
    }
    unsigned char *serialBytes = static_cast<unsigned char *>(malloc((size_t)lenTmp));
    int ok = serialBytes && BN_bn2bin(serial, serialBytes) == lenTmp;
    BN_free(serial);
    char *hex = ok ? rot_BinToHex(serialBytes, (unsigned int)lenTmp) : nullptr;
    ok = hex && SerialNumber.AddString(hex);
    free(hex);
    TArvoTLV serialTLV;
    ok = ok && serialTLV.AddTag(0x02, serialBytes, (unsigned int)lenTmp, false) && serialTLV.Encode() &&
         SerialNumberDER.LoadFromMemory(serialTLV.TagValue.FileData, serialTLV.TagValue.LenFileData);
    free(serialBytes);
    if (!ok) {
        LOG_ERRO("Falha ao recuperar o numero de serie, lenTmp=[%d]\n", lenTmp);
        return TRACE_RET(0);
    }
    LOG_INFO_L("SerialNumber=[%s]\n", SerialNumber.Text());
    LOG_DUMP(DEBUG_INFO_L, "SerialNumberDER", SerialNumberDER.FileData, (int)SerialNumberDER.LenFileData);

    // Fingerprints.
    struct {
        const EVP_MD *md;
        TArvoMemory *out;
        const char *failHex;
    } prints[] = {
        {EVP_sha1(), &PrintSHA1, "Falha converter PrintSHA1 in HexAscii\n"},
        {EVP_sha256(), &PrintSHA256, "Falha converter PrintSHA256 in HexAscii\n"},
    };
    for (auto &print : prints) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int lenMd = 0;
        if (!X509_digest(x509, print.md, md, &lenMd)) {
            LOG_ERRO("Falha X509_digest fprint_type\n");
            ERR_clear_error();
            return TRACE_RET(0);
        }
        char *mdHex = rot_BinToHex(md, lenMd);
        ok = mdHex && print.out->AddString(mdHex);
        free(mdHex);
        if (!ok) {
            LOG_ERRO("%s", print.failHex);
            return TRACE_RET(0);
        }
    }
    LOG_INFO_L("PrintSHA1=[%s] PrintSHA256=[%s]\n", PrintSHA1.Text(), PrintSHA256.Text());

    if (!LoadCert_GetX509String(X509_get_issuer_name(x509), &IssuerDER, &IssuerCN)) {
        LOG_ERRO("Falha ao execute LoadCert_GetX509String - X509_get_issuer_name\n");
        return TRACE_RET(0);
    }
    if (!LoadCert_GetX509String(X509_get_subject_name(x509), &SubjectDER, &SubjectCN)) {
        LOG_ERRO("Falha ao execute LoadCert_GetX509String - X509_get_subject_name\n");
        return TRACE_RET(0);
    }

    if (asn1time_to_timet(X509_get0_notBefore(x509), &DateNotBefore) == (time_t)-1 ||
        asn1time_to_timet(X509_get0_notAfter(x509), &DateNotAfter) == (time_t)-1) {
        LOG_ERRO("Falha ao converter as datas de validade do certificado\n");
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TCertificate::LoadCert_GetX509String(X509_name_st *name, TArvoMemory *resultDER, TArvoMemory *resultNameCO)
{
    TRACE_L("name=[%p] resultDER=[%p] resultNameCO=[%p]", (void *)name, (void *)resultDER, (void *)resultNameCO);
    if (!name || !resultDER || !resultNameCO)
        return TRACE_RET(0);
    static const int nids[] = {NID_countryName,          NID_localityName,       NID_stateOrProvinceName,
                               NID_pkcs9_emailAddress,   NID_organizationName,   NID_organizationalUnitName,
                               NID_commonName};
    TArvoTLV listDER;
    resultNameCO->Clear();
    for (int nid : nids) {
        char text[1024];
        int lenText = X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
        if (lenText <= 0)
            continue;
        if (!FormatX509StringDER(&listDER, nid, text, lenText))
            return TRACE_RET(0);
        if (nid == NID_commonName && !resultNameCO->LoadFromMemory(text, (unsigned int)lenText))
            return TRACE_RET(0);
    }
    ERR_clear_error();
    TArvoTLV name30;
    if (!listDER.Encode() || !name30.AddTag(0x30, &listDER.TagValue) || !name30.Encode() ||
        !resultDER->LoadFromMemory(name30.TagValue.FileData, name30.TagValue.LenFileData))
        return TRACE_RET(0);
    LOG_DUMP(DEBUG_INFO_L, "resultDER", resultDER->FileData, (int)resultDER->LenFileData);
    return TRACE_RET(1);
}

int TCertificate::FormatX509StringDER(TArvoTLV *listDER, int nid, const char *text, int lenText)
{
    TRACE_L("listDER=[%p] nid=[%d] lenText=[%d]", (void *)listDER, nid, lenText);
    // The DER content of each attribute's OBJECT IDENTIFIER.
    static const struct {
        int nid;
        unsigned char oid[9];
        unsigned int lenOid;
    } oids[] = {
        {NID_countryName, {0x55, 0x04, 0x06}, 3},
        {NID_localityName, {0x55, 0x04, 0x07}, 3},
        {NID_stateOrProvinceName, {0x55, 0x04, 0x08}, 3},
        {NID_pkcs9_emailAddress, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9},
        {NID_organizationName, {0x55, 0x04, 0x0A}, 3},
        {NID_organizationalUnitName, {0x55, 0x04, 0x0B}, 3},
        {NID_commonName, {0x55, 0x04, 0x03}, 3},
    };
    for (const auto &entry : oids) {
        if (entry.nid != nid)
            continue;
        // SET { SEQUENCE { OBJECT IDENTIFIER, PrintableString } }
        TArvoTLV attribute, sequence;
        int ok = attribute.AddTag(0x06, entry.oid, entry.lenOid, false) &&
                 attribute.AddTag(0x13, text, (unsigned int)lenText, false) && attribute.Encode() &&
                 sequence.AddTag(0x30, &attribute.TagValue) && sequence.Encode() &&
                 listDER->AddTag(0x31, &sequence.TagValue);
        return TRACE_RET(ok);
    }
    LOG_ERRO("nid=[0x%X] não implementado o OID\n", (unsigned int)nid);
    return TRACE_RET(0);
}

int TCertificate::PublicKeyEncryptDecrypt(int IsEncrypt, const unsigned char *buffInput, unsigned char *buffOutput,
                                          int lenBuffInput, int padding)
{
    TRACE_0("IsEncrypt=[%d] buffInput=[%p] buffOutput=[%p] lenBuffInput=[%d] padding=[%d]", IsEncrypt,
            (const void *)buffInput, (void *)buffOutput, lenBuffInput, padding);
    if (!rsaPublicKey) {
        LOG_ERRO("Parametro invalido, rsaPublicKey=[%p] não foi carregada\n", (void *)rsaPublicKey);
        return TRACE_RET(0);
    }
    int rsaSize = RSA_size(rsaPublicKey);
    if (!buffInput || !buffOutput || lenBuffInput != rsaSize) {
        LOG_ERRO("Parametro invalido, buffInput=[%p] buffOutput=[%p] lenBuffInput=[%d] RSA_size=[%d]\n",
                 (const void *)buffInput, (void *)buffOutput, lenBuffInput, rsaSize);
        return TRACE_RET(0);
    }
    LOG_DUMP(DEBUG_INFO_L, "buffInput", buffInput, lenBuffInput);
    char err[256];
    ERR_clear_error();
    int lenComputed = IsEncrypt ? RSA_public_encrypt(lenBuffInput, buffInput, buffOutput, rsaPublicKey, padding)
                                : RSA_public_decrypt(lenBuffInput, buffInput, buffOutput, rsaPublicKey, padding);
    if (lenComputed != lenBuffInput) {
        if (IsEncrypt)
            LOG_ERRO("Falha na RSA_public_encrypt lenComputed=[%d] lenBuffInput=[%d] error=[%s]\n", lenComputed,
                     lenBuffInput, SslErrorText(err, sizeof err));
        else
            LOG_ERRO("Falha na RSA_public_decrypt lenComputed=[%d] lenBuffInput=[%d] error=[%s]\n", lenComputed,
                     lenBuffInput, SslErrorText(err, sizeof err));
        ERR_clear_error();
        return TRACE_RET(0);
    }
    LOG_DUMP(DEBUG_INFO_L, "buffOutput", buffOutput, lenComputed);
    return TRACE_RET(1);
}

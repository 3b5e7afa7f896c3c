/*
 * Exercises TCertificate loading from memory for PEM, Base64, DER, PKCS#7 and PKCS#12 content,
 * with the format either detected or given. Extracted fields are checked against values computed
 * separately with openssl and read through PkiExpected. PKCS#12 passwords come from a callback
 * driven by file-level globals that ResetCallback sets before each load; the tests count how often
 * it is asked. Every failed load must leave the object in the state ExpectEmpty checks, also right
 * after a successful load, and Clear must reach that state too. The remaining tests cover raw RSA
 * public-key operations and asn1time_to_timet, which shifts validity times back three hours into a
 * "dd/mm/yyyy hh:mm:ss" text.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FixturePath.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TListCertificate.h"
#include "TPlatHASH.h"
#include "TestSupport.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

namespace {

using testsupport::PkiExpected;
using testsupport::ReadFixture;

class TCertificateTest : public testsupport::OrbelTest {};

std::string Hex(const void *data, size_t length)
{
    // Two uppercase digits per byte, high nibble first, e.g. {00, 01, 00, 01} becomes "00010001",
    // the form the expected values use.
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    std::string text;
    for (size_t i = 0; i < length; i++) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string Hex(const TArvoMemory &memory)
{
    return Hex(memory.FileData, memory.LenFileData);
}

std::string Hex32(unsigned int value)
{
    char text[9];
    // Always eight digits, zero-padded, so a CRC32 with leading zero nibbles still matches its
    // text, e.g. 0x1A becomes "0000001A".
    snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string Bytes(const TArvoMemory &memory)
{
    // Takes exactly LenFileData bytes, so no terminator is needed or included.
    return std::string(reinterpret_cast<const char *>(memory.FileData), memory.LenFileData);
}

int Load(TCertificate &cert, const std::string &content, TCertificateReqPassword callback = nullptr)
{
    TArvoMemory data;
    // No certificate type is passed, so LoadCert_FromMemory must detect the format; the callback
    // defaults to none.
    data.LoadFromMemory(content.data(), (unsigned int)content.size());
    return cert.LoadCert_FromMemory(&data, callback);
}

// The content bytes of a DER INTEGER whose magnitude openssl printed in hexadecimal.
std::string DerInteger(const std::string &magnitude)
{
    // openssl prints the magnitude without a sign byte. A DER INTEGER whose first hex digit is 8
    // to F needs a leading 00, so "C0FF" becomes "00C0FF" and "1001" stays.
    return (magnitude[0] >= '8' ? "00" : "") + magnitude;
}

void ExpectEmpty(const TCertificate &cert, const std::string &what)
{
    // ListCert is dereferenced below, so it must exist even on an empty certificate.
    EXPECT_EQ(CERT_TYPE_NONE, cert.CertType) << what;
    EXPECT_EQ(CERT_KIND_NONE, cert.CertKind) << what;
    EXPECT_EQ(0, cert.KeyLenght) << what;
    EXPECT_EQ(0u, cert.KeyModuleCRC32) << what;
    EXPECT_EQ(0u, cert.SerialNumber.LenFileData) << what;
    EXPECT_EQ(0u, cert.KeyModulus.LenFileData) << what;
    EXPECT_EQ(0u, cert.CertData.LenFileData) << what;
    EXPECT_EQ(nullptr, cert.x509) << what;
    EXPECT_EQ(0, cert.ListCert->Count()) << what;
}

// What the password callback writes and returns, and how often it was asked.
std::string callbackPassword;
int callbackCalls;
int callbackResult;

int PasswordCallback(TCertificate *certificate, TArvoMemory *password)
{
    // The count lets tests check whether the loader asked for a password, and how often.
    callbackCalls++;
    EXPECT_NE(nullptr, certificate);
    // Appends the configured password to the buffer the loader supplies. The return value (0 in
    // the "callback declines" case) is passed back unchanged.
    password->AddString(callbackPassword.c_str());
    return callbackResult;
}

void ResetCallback(const std::string &password, int result)
{
    callbackPassword = password;
    callbackCalls = 0;
    callbackResult = result;
}

TEST_F(TCertificateTest, ExtractsTheFieldsOpensslReports)
{
    struct Case {
        const char *name;
        int keyBytes;
        int kind;
        int keyUsage;
        const char *notBefore;
        const char *notAfter;
    } cases[] = {
        // Validity in UTC, shown three hours earlier; UTCTime years below 50 are 20yy, the others
        // 19yy; the root's notAfter is a GeneralizedTime.
        {"root", 256, CERT_KIND_ROOT, 0x06, "31/12/2023 21:00:00", "28/02/2051 22:00:00"},
        {"inter", 256, CERT_KIND_INTERMEDIATE, 0x06, "31/12/1999 20:00:00", "31/12/2049 20:59:59"},
        {"ee2048", 256, CERT_KIND_USER, 0xE0, "31/12/2024 23:00:00", "29/02/2028 22:00:00"},
        {"ee3072", 384, CERT_KIND_USER, 0x188, "29/02/2024 21:00:00", "28/02/2034 21:00:00"},
        {"ee4096", 512, CERT_KIND_USER, 0, "31/12/2023 21:00:00", "31/12/2033 21:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string n = c.name;
        std::string pem = ReadFixture("pki/" + n + ".pem");
        TCertificate cert;
        // Loaded from PEM text with the format detected.
        ASSERT_EQ(1, Load(cert, pem));
        EXPECT_EQ(CERT_TYPE_X509_PEM, cert.CertType);
        EXPECT_EQ(c.kind, cert.CertKind);
        EXPECT_EQ(c.keyUsage, cert.KeyUsage);
        EXPECT_EQ(PkiExpected(n + ".serial"), cert.SerialNumber.Text());
        EXPECT_EQ(PkiExpected(n + ".sha1"), cert.PrintSHA1.Text());
        EXPECT_EQ(PkiExpected(n + ".sha256"), cert.PrintSHA256.Text());
        // CertName holds the same text as the SHA-1 thumbprint.
        EXPECT_EQ(PkiExpected(n + ".sha1"), cert.CertName.Text());
        EXPECT_EQ(PkiExpected(n + ".subjectCN"), cert.SubjectCN.Text());
        EXPECT_EQ(PkiExpected(n + ".issuerCN"), cert.IssuerCN.Text());
        EXPECT_EQ(c.notBefore, std::string(cert.DateNotBefore.Text()));
        EXPECT_EQ(c.notAfter, std::string(cert.DateNotAfter.Text()));

        // The key: modulus without its DER sign byte, exponent 65537 as 00 01 00 01.
        EXPECT_EQ(c.keyBytes, cert.KeyLenght);
        // The modulus length equals the key size in bytes, e.g. 256 for a 2048-bit key.
        EXPECT_EQ((unsigned int)c.keyBytes, cert.KeyModulus.LenFileData);
        EXPECT_EQ(PkiExpected(n + ".modulus"), Hex(cert.KeyModulus));
        EXPECT_EQ("00010001", Hex(cert.KeyExponentPub));
        EXPECT_EQ(PkiExpected(n + ".crc32"), Hex32(cert.KeyModuleCRC32));
        EXPECT_EQ(0u, cert.KeyExponentPriv.LenFileData);
        EXPECT_NE(nullptr, cert.rsaPublicKey);
        EXPECT_EQ(nullptr, cert.rsaPrivateKey);

        // The certificate itself, and its PEM text without a line feed after the end marker.
        std::string expectedPem = pem.substr(0, pem.find_last_not_of("\r\n") + 1);
        EXPECT_EQ(expectedPem, Bytes(cert.CertPEM));
        EXPECT_EQ(expectedPem, Bytes(cert.CertData));

        // The name widened to UTF-16 with a two-byte terminator.
        ASSERT_EQ(2u * 40 + 2, cert.CertNameWCHAR.LenFileData);
        const wchar_t *wide = reinterpret_cast<const wchar_t *>(cert.CertNameWCHAR.FileData);
        // Each narrow hex character is widened; std::wstring(wide) stops at the terminator, which
        // relies on wchar_t being two bytes as on Windows.
        EXPECT_EQ(std::wstring(cert.CertName.Text(), cert.CertName.Text() + 40), std::wstring(wide));
    }
}

TEST_F(TCertificateTest, ReencodesNamesAndSerialNumber)
{
    TCertificate cert;
    ASSERT_EQ(1, Load(cert, ReadFixture("pki/ee2048.pem")));
    // Attributes in the order C, L, ST, e-mail, O, OU, CN, each as a PrintableString holding the
    // bytes of the certificate's own string (UTF-8 "São Paulo", IA5 e-mail address).
    EXPECT_EQ(Hex(ReadFixture("pki/ee2048.subject.der").data(), ReadFixture("pki/ee2048.subject.der").size()),
              Hex(cert.SubjectDER));
    EXPECT_EQ(Hex(ReadFixture("pki/ee2048.issuer.der").data(), ReadFixture("pki/ee2048.issuer.der").size()),
              Hex(cert.IssuerDER));
    std::string der = ReadFixture("pki/ee2048.cer");
    EXPECT_EQ(Hex(der.data(), der.size()), Hex(cert.CertDER));
}

TEST_F(TCertificateTest, SerialNumberIsItsMagnitudeInHexAndItsIntegerInDER)
{
    struct Case {
        const char *fixture;
        const char *serial;
        const char *serialDER;
    } cases[] = {
        // The high bit set: the text has no leading 00, the INTEGER needs its sign byte.
        {"pki/ee2048.pem", "C0FFEE0123456789ABCDEF", "020C00C0FFEE0123456789ABCDEF"},
        {"pki/ee3072.pem", "1001", "02021001"},
        {"pki/root.pem", "01", "020101"},
    };
    for (const Case &c : cases) {
        TCertificate cert;
        ASSERT_EQ(1, Load(cert, ReadFixture(c.fixture))) << c.fixture;
        EXPECT_EQ(c.serial, std::string(cert.SerialNumber.Text())) << c.fixture;
        // Tag 02, length 0C: 11 magnitude bytes plus the 00 sign byte. The 1001 serial needs no
        // sign byte: 02 02 10 01.
        EXPECT_EQ(c.serialDER, Hex(cert.SerialNumberDER)) << c.fixture;
        // The same element as the certificate's own.
        EXPECT_NE(std::string::npos, Hex(cert.CertDER).find(c.serialDER)) << c.fixture;
    }
}

TEST_F(TCertificateTest, EveryTextAndBinaryFormOfOneCertificateLoadsTheSame)
{
    std::string pem = ReadFixture("pki/ee2048.pem");
    std::string der = ReadFixture("pki/ee2048.cer");
    std::string crlf, base64Lines, base64OneLine;
    for (char ch : pem)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    for (const std::string &line : testsupport::SplitLines(pem))
        if (line.find("-----") == std::string::npos) {
            base64Lines += line + "\n";
            base64OneLine += line;
        }
    struct Case {
        const char *what;
        std::string content;
        int explicitType;
        int expectedType;
    } cases[] = {
        {"PEM, line feeds", pem, CERT_TYPE_X509_PEM, CERT_TYPE_X509_PEM},
        {"PEM, carriage returns and line feeds", crlf, CERT_TYPE_X509_PEM, CERT_TYPE_X509_PEM},
        {"Base64 lines without markers", base64Lines, CERT_TYPE_X509_PEM, CERT_TYPE_X509_PEM},
        {"Base64 in one line without markers", base64OneLine, CERT_TYPE_X509_PEM, CERT_TYPE_X509_PEM},
        {"DER", der, CERT_TYPE_X509_DER, CERT_TYPE_X509_DER},
    };
    for (const Case &c : cases) {
        // Each variant is loaded twice: once with the format detected and once with it given.
        for (bool detect : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (detect ? ", format found" : ", format given"));
            TCertificate cert;
            int ok = detect ? Load(cert, c.content)
                            : cert.LoadCert_FromMemory(c.explicitType, c.content.data(), (unsigned int)c.content.size());
            ASSERT_EQ(1, ok);
            EXPECT_EQ(c.expectedType, cert.CertType);
            // Every variant, DER and marker-less Base64 included, must yield the same PEM text as
            // the file, minus its trailing line feeds.
            EXPECT_EQ(pem.substr(0, pem.find_last_not_of("\n") + 1), Bytes(cert.CertPEM));
            EXPECT_EQ(PkiExpected("ee2048.sha1"), cert.PrintSHA1.Text());
            EXPECT_EQ(PkiExpected("ee2048.serial"), cert.SerialNumber.Text());
        }
    }
}

TEST_F(TCertificateTest, Pkcs7BundlesLoadEveryCertificateInOrder)
{
    for (const char *file : {"pki/bundle.p7b.pem", "pki/bundle.p7b.der"}) {
        SCOPED_TRACE(file);
        std::string content = ReadFixture(file);
        // The type expected is derived from the file name.
        int type = strstr(file, ".pem") ? CERT_TYPE_PKCS7_PEM : CERT_TYPE_PKCS7_DER;
        TCertificate found, given;
        ASSERT_EQ(1, Load(found, content));
        ASSERT_EQ(1, given.LoadCert_FromMemory(type, content.data(), (unsigned int)content.size()));
        for (TCertificate *cert : {&found, &given}) {
            EXPECT_EQ(type, cert->CertType);
            EXPECT_EQ(CERT_KIND_PKCS7, cert->CertKind);
            EXPECT_EQ(NID_pkcs7_signed, cert->NID_pkcs7_Type);
            // A bundle has no thumbprint of its own; its certificates are in ListCert.
            EXPECT_EQ(0u, cert->PrintSHA1.LenFileData);
            // The bundle's certificates are expected in file order (end entity, intermediate,
            // root), each stored as DER.
            ASSERT_EQ(3, cert->ListCert->Count());
            const char *names[] = {"ee2048", "inter", "root"};
            const int kinds[] = {CERT_KIND_USER, CERT_KIND_INTERMEDIATE, CERT_KIND_ROOT};
            for (int i = 0; i < 3; i++) {
                TCertificate *item = cert->ListCert->Get(i);
                ASSERT_NE(nullptr, item);
                EXPECT_EQ(PkiExpected(std::string(names[i]) + ".sha1"), item->PrintSHA1.Text());
                EXPECT_EQ(kinds[i], item->CertKind);
                EXPECT_EQ(CERT_TYPE_X509_DER, item->CertType);
            }
        }
        // Clearing the bundle destroys its certificates.
        found.Clear();
        EXPECT_EQ(0, found.ListCert->Count());
        EXPECT_EQ(CERT_TYPE_NONE, found.CertType);
    }
}

TEST_F(TCertificateTest, Pkcs12WithPasswordAsksOnceAndKeepsThePrivateKey)
{
    std::string p12 = ReadFixture("pki/ee2048.p12");
    // The callback supplies the right password and returns 1.
    ResetCallback(PkiExpected("ee2048.p12.password"), 1);
    TCertificate cert;
    ASSERT_EQ(1, Load(cert, p12, PasswordCallback));
    // Asked exactly once for one file.
    EXPECT_EQ(1, callbackCalls);
    EXPECT_EQ(CERT_TYPE_PKCS12, cert.CertType);
    EXPECT_EQ(CERT_KIND_USER, cert.CertKind);
    EXPECT_EQ(PkiExpected("ee2048.sha1"), cert.PrintSHA1.Text());
    EXPECT_EQ(PkiExpected("ee2048.serial"), cert.SerialNumber.Text());
    EXPECT_EQ(0, cert.ListCert->Count()) << "the CA certificates of the file are not kept";

    // The components of the RSA private key: modulus and exponents by the same rules as a public
    // key, the other components as stored in the key's DER form.
    EXPECT_EQ(256, cert.KeyLenght);
    EXPECT_EQ(PkiExpected("ee2048.key.modulus"), Hex(cert.KeyModulus));
    EXPECT_EQ(PkiExpected("ee2048.crc32"), Hex32(cert.KeyModuleCRC32));
    EXPECT_EQ("00010001", Hex(cert.KeyExponentPub));
    // The private exponent is taken as a DER integer, then padded with one more 00 when its hex
    // length is not a multiple of 4, giving an even byte count; e.g. 255 bytes (510 digits) become
    // 256.
    std::string privateExponent = DerInteger(PkiExpected("ee2048.key.privateExponent"));
    if (privateExponent.size() % 4)
        privateExponent = "00" + privateExponent;
    EXPECT_EQ(privateExponent, Hex(cert.KeyExponentPriv));
    EXPECT_EQ(0u, cert.KeyExponentPriv.LenFileData % 2);
    EXPECT_EQ(DerInteger(PkiExpected("ee2048.key.prime1")), Hex(cert.KeyPrime1));
    EXPECT_EQ(DerInteger(PkiExpected("ee2048.key.prime2")), Hex(cert.KeyPrime2));
    EXPECT_EQ(DerInteger(PkiExpected("ee2048.key.exponent1")), Hex(cert.KeyExponent1));
    EXPECT_EQ(DerInteger(PkiExpected("ee2048.key.exponent2")), Hex(cert.KeyExponent2));
    EXPECT_EQ(DerInteger(PkiExpected("ee2048.key.coefficient")), Hex(cert.KeyCoefficient));
    // A PKCS#12 load sets the private key handle and leaves the public one null.
    EXPECT_NE(nullptr, cert.rsaPrivateKey);
    EXPECT_EQ(nullptr, cert.rsaPublicKey);

    // Clear forgets the key.
    cert.Clear();
    ExpectEmpty(cert, "after Clear");
    EXPECT_EQ(nullptr, cert.rsaPrivateKey);
    EXPECT_EQ(0u, cert.KeyPrime1.LenFileData);
}

TEST_F(TCertificateTest, Pkcs12PasswordFailures)
{
    std::string p12 = ReadFixture("pki/ee2048.p12");
    struct Case {
        const char *what;
        bool withCallback;
        std::string password;
        int callbackResult;
        int expectedCalls;
    } cases[] = {
        {"no callback", false, "", 0, 0},
        {"callback declines", true, PkiExpected("ee2048.p12.password"), 0, 1},
        {"wrong password", true, "senha-errada", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetCallback(c.password, c.callbackResult);
        // A fresh capture for each case, so the single-failure check below sees only this load.
        testsupport::LogCapture log(DEBUG_ERRO_0);
        TCertificate cert;
        EXPECT_EQ(0, cert.LoadCert_FromMemory(CERT_TYPE_PKCS12, p12.data(), (unsigned int)p12.size(),
                                              c.withCallback ? PasswordCallback : nullptr));
        // Without a callback nothing is asked; a declining or wrong-password callback is asked
        // once.
        EXPECT_EQ(c.expectedCalls, callbackCalls);
        ExpectEmpty(cert, c.what);
        std::string text = log.Text();
        size_t first = text.find("Falha na PKCS12_parse error=[");
        EXPECT_NE(std::string::npos, first) << text;
        // The log must hold exactly one PKCS12_parse failure per load in each of these cases.
        EXPECT_EQ(std::string::npos, text.find("Falha na PKCS12_parse", first + 1)) << "one parse failure: " << text;
    }

    // A file protected with the empty password needs no callback.
    std::string open = ReadFixture("pki/ee3072-nopass.p12");
    ResetCallback("", 1);
    TCertificate cert;
    // Zero calls: the empty password is enough, so the callback is not needed.
    ASSERT_EQ(1, Load(cert, open, PasswordCallback));
    EXPECT_EQ(0, callbackCalls);
    EXPECT_EQ(CERT_TYPE_PKCS12, cert.CertType);
    EXPECT_EQ(384, cert.KeyLenght);
    EXPECT_EQ(PkiExpected("ee3072.modulus"), Hex(cert.KeyModulus));
}

TEST_F(TCertificateTest, Pkcs12IterationCountsAreBoundedBeforeAnyKeyIsDerived)
{
    // Each of these would keep the load busy for minutes (2^31 - 1 rounds of a hash) or, for the
    // last one, ask for more rounds in total than one file may take.
    struct Case {
        const char *file;
        const char *reason;
    } cases[] = {
        {"edge/p12-mac-iter.p12", "PKCS12: MAC com iteracoes=[2147483647] fora do limite"},
        {"edge/p12-safe-iter.p12", "PKCS12: PKCS7 encryptedData com iteracoes=[2147483647] acima do limite"},
        {"edge/p12-key-iter.p12", "PKCS12: PKCS8ShroudedKeyBag com iteracoes=[2147483647] acima do limite"},
        // Four encrypted safes of 1,000,000: the fourth finds nothing left to spend.
        {"edge/p12-many-safes.p12", "PKCS12: PKCS7 encryptedData com iteracoes=[1000000] acima do limite, "
                                    "limite=[1000000] restante=[0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string p12 = ReadFixture(c.file);
        // The callback returns 1, yet it must never be called: the counts are refused before a
        // password is asked for.
        ResetCallback("", 1);
        testsupport::LogCapture log(DEBUG_ERRO_0);
        TCertificate cert;
        EXPECT_EQ(0, Load(cert, p12, PasswordCallback));
        EXPECT_EQ(0, callbackCalls);
        ExpectEmpty(cert, c.file);
        std::string text = log.Text();
        EXPECT_NE(std::string::npos, text.find(c.reason)) << text;
        // The general parse failure carries the iteration-limit reason as its error text.
        EXPECT_NE(std::string::npos, text.find("Falha na PKCS12_parse error=[numero de iteracoes acima do limite"))
            << text;
    }

    // Counts of 1,000,000 (MAC, certificate safe, key bag) are within the bounds.
    TCertificate fromP12, fromPem;
    // This file loads without a callback, so it needs no password from one.
    ASSERT_EQ(1, Load(fromP12, ReadFixture("edge/p12-1m.p12")));
    ASSERT_EQ(1, Load(fromPem, ReadFixture("edge/nome-utf8.pem")));
    EXPECT_EQ(CERT_TYPE_PKCS12, fromP12.CertType);
    EXPECT_NE(nullptr, fromP12.rsaPrivateKey);
    // Both files hold the same certificate, so the thumbprint and modulus must match.
    EXPECT_EQ(std::string(fromPem.PrintSHA1.Text()), fromP12.PrintSHA1.Text());
    EXPECT_EQ(Hex(fromPem.KeyModulus), Hex(fromP12.KeyModulus));
}

// A UTF-16 text with its two-byte terminator, as the wide name fields hold it.
std::wstring WideText(const TArvoMemory &memory)
{
    // At least the terminator, and a whole number of two-byte units.
    EXPECT_GE(memory.LenFileData, 2u);
    EXPECT_EQ(0u, memory.LenFileData % 2);
    std::wstring text;
    for (unsigned int i = 0; i + 1 < memory.LenFileData; i += 2)
        text += (wchar_t)(memory.FileData[i] | (memory.FileData[i + 1] << 8));
    EXPECT_TRUE(!text.empty() && text.back() == L'\0') << "terminator";
    // The terminator checked above is removed before comparing.
    if (!text.empty())
        text.pop_back();
    return text;
}

// The CN is decoded by its string type (UTF8String, BMPString, T61String) into an 8-bit
// Windows-1252 text and a UTF-16 text.
TEST_F(TCertificateTest, CommonNamesAreReadByTheirStringType)
{
    struct Case {
        const char *file;
        const char *narrow; // 8-bit Windows text (Windows-1252)
        const wchar_t *wide;
    } cases[] = {
        {"edge/nome-utf8.pem", "JOS\xC9 ANT\xD4NIO", L"JOS\u00C9 ANT\u00D4NIO"},
        {"edge/nome-bmp.pem", "JOS\xC9 ANT\xD4NIO", L"JOS\u00C9 ANT\u00D4NIO"},
        {"edge/nome-t61.pem", "JOS\xC9 ANT\xD4NIO", L"JOS\u00C9 ANT\u00D4NIO"},
        // Characters Windows-1252 has among 0x80-0x9F (euro, OE), one it lacks (L with stroke),
        // one beyond 16 bits (two UTF-16 units).
        {"edge/nome-fora1252.pem", "?ukasz \x80 \x8C ? \xD1", L"\u0141ukasz \u20AC \u0152 \U0001F600 \u00D1"},
        {"pki/ee2048.pem", "Usuario Teste 2048", L"Usuario Teste 2048"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TCertificate cert;
        ASSERT_EQ(1, Load(cert, ReadFixture(c.file)));
        // Characters Windows-1252 lacks become '?'; the character beyond 16 bits becomes a single
        // '?', not one per UTF-16 unit.
        EXPECT_EQ(std::string(c.narrow), cert.SubjectCN.Text());
        // The length counts text bytes only, with no terminator.
        EXPECT_EQ(strlen(c.narrow), cert.SubjectCN.LenFileData);
        EXPECT_EQ(std::wstring(c.wide), WideText(cert.SubjectCNWCHAR));
        if (std::string(c.file).find("edge/") == 0) {
            // Self-signed, yet no authority: the issuer is the same name.
            EXPECT_EQ(std::string(c.narrow), cert.IssuerCN.Text());
            EXPECT_EQ(std::wstring(c.wide), WideText(cert.IssuerCNWCHAR));
            EXPECT_EQ(CERT_KIND_USER, cert.CertKind);
        }
    }
}

TEST_F(TCertificateTest, KeysThatAreNoMultipleOf1024BitsAreRefused)
{
    testsupport::LogCapture log(DEBUG_ERRO_0);
    TCertificate cert;
    // 1536 bits is 192 bytes, which is not a multiple of 128, so the load fails and leaves the
    // object empty.
    EXPECT_EQ(0, Load(cert, ReadFixture("pki/ee1536.pem")));
    ExpectEmpty(cert, "1536-bit key");
    EXPECT_NE(std::string::npos, log.Text().find("KeyLenght=[192] não é multiplo de 128 bytes")) << log.Text();
}

TEST_F(TCertificateTest, PublicKeyOperationsMatchOpenssl)
{
    TCertificate cert;
    ASSERT_EQ(1, Load(cert, ReadFixture("pki/ee2048.pem")));
    std::string signature = ReadFixture("pki/data.sig");
    std::string data = ReadFixture("pki/data.txt");
    // The signature is as long as the 2048-bit key, 256 bytes.
    ASSERT_EQ(256u, signature.size());
    const unsigned char *input = reinterpret_cast<const unsigned char *>(signature.data());

    // Raw decryption of a PKCS#1 v1.5 SHA-256 signature shows its whole block.
    unsigned char output[256];
    // The first argument is 0 here for the raw decryption and 1 below for encryption.
    ASSERT_EQ(1, cert.PublicKeyEncryptDecrypt(0, input, output, 256, RSA_NO_PADDING));
    TPlatHASH hash;
    hash.Add(data.data(), (int)data.size());
    unsigned char digest[32];
    ASSERT_EQ(1, hash.Compute_SHA256(digest));
    // The expected block is 00 01, FF padding, 00, the 19-byte DigestInfo prefix for SHA-256, then
    // the 32-byte digest: 256 - 3 - 19 - 32 = 202 FF bytes, written as 404 hex digits.
    std::string block = "0001" + std::string(2 * (256 - 3 - 19 - 32), 'F') + "00" +
                        "3031300D060960864801650304020105000420" + Hex(digest, 32);
    EXPECT_EQ(block, Hex(output, 256));

    // Raw encryption gives what the openssl command computed.
    std::string encrypted = ReadFixture("pki/data.sig.raw-encrypted");
    // The same input encrypted raw must equal what the openssl command produced.
    ASSERT_EQ(1, cert.PublicKeyEncryptDecrypt(1, input, output, 256, RSA_NO_PADDING));
    EXPECT_EQ(Hex(encrypted.data(), encrypted.size()), Hex(output, 256));

    struct Case {
        const char *what;
        const unsigned char *in;
        unsigned char *out;
        int length;
        int padding;
    } failures[] = {
        {"short input", input, output, 255, RSA_NO_PADDING},
        {"long input", input, output, 257, RSA_NO_PADDING},
        {"no input", nullptr, output, 256, RSA_NO_PADDING},
        {"no output", input, nullptr, 256, RSA_NO_PADDING},
        {"padded result shorter than the key", input, output, 256, RSA_PKCS1_PADDING},
    };
    // Each case must return 0: a length other than the key size, a null buffer, or PKCS#1 padding
    // whose recovered data is shorter than the key.
    for (const Case &c : failures)
        EXPECT_EQ(0, cert.PublicKeyEncryptDecrypt(0, c.in, c.out, c.length, c.padding)) << c.what;

    TCertificate empty;
    // A certificate with no key loaded fails.
    EXPECT_EQ(0, empty.PublicKeyEncryptDecrypt(0, input, output, 256, RSA_NO_PADDING));
}

TEST_F(TCertificateTest, GarbageFailsCleanly)
{
    std::string pem = ReadFixture("pki/ee2048.pem");
    std::string badBase64 = pem;
    // One Base64 character is replaced by '*', which Base64 does not use.
    badBase64[100] = '*';
    std::string binary;
    for (int i = 0; i < 700; i++)
        binary += (char)((i * 131 + 7) & 0xFF);
    struct Case {
        const char *what;
        std::string content;
    } cases[] = {
        {"one byte", "A"},
        {"text", "isto não é um certificado"},
        {"binary", binary},
        {"PEM with a bad character", badBase64},
        {"PEM markers only", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"},
        {"DER SEQUENCE of nothing", std::string("\x30\x00", 2)},
    };
    for (const Case &c : cases) {
        TCertificate cert;
        EXPECT_EQ(0, Load(cert, c.content)) << c.what;
        ExpectEmpty(cert, c.what);
    }

    TCertificate cert;
    // A null buffer, a zero length and a null pointer are each refused.
    EXPECT_EQ(0, cert.LoadCert_FromMemory(nullptr));
    EXPECT_EQ(0, cert.LoadCert_FromMemory(CERT_TYPE_X509_PEM, pem.data(), 0));
    EXPECT_EQ(0, cert.LoadCert_FromMemory(CERT_TYPE_X509_PEM, nullptr, 10));
    testsupport::LogCapture log(DEBUG_ERRO_0);
    // Type 7 is not one the loader handles; the failure is logged with that value.
    EXPECT_EQ(0, cert.LoadCert_FromMemory(7, pem.data(), (unsigned int)pem.size()));
    EXPECT_NE(std::string::npos, log.Text().find("certType=[7] não implementado")) << log.Text();

    // A successful load followed by a failed one leaves nothing of the first.
    ASSERT_EQ(1, Load(cert, pem));
    EXPECT_EQ(0, Load(cert, "lixo"));
    ExpectEmpty(cert, "failed reload");
    // Loading from the object's own buffer works.
    ASSERT_EQ(1, Load(cert, pem));
    // The object's own CertPEM buffer is both the source of this load and one of the fields it
    // rewrites.
    ASSERT_EQ(1, cert.LoadCert_FromMemory(&cert.CertPEM));
    EXPECT_EQ(PkiExpected("ee2048.sha1"), cert.PrintSHA1.Text());
}

TEST_F(TCertificateTest, TruncatedFilesFailCleanly)
{
    // The right password is set so that cut PKCS#12 files get past password handling.
    ResetCallback(PkiExpected("ee2048.p12.password"), 1);
    struct Case {
        const char *file;
        size_t step;
    } cases[] = {
        {"pki/ee2048.cer", 3},
        {"pki/ee2048.pem", 13},
        {"pki/bundle.p7b.der", 11},
        {"pki/ee2048.p12", 17},
    };
    TCertificate cert; // reloaded over and over
    for (const Case &c : cases) {
        std::string content = ReadFixture(c.file);
        // Prefixes of length 1, 1 + step, 1 + 2·step and so on, always below the full size.
        for (size_t n = 1; n < content.size(); n += c.step) {
            int ok = Load(cert, content.substr(0, n), PasswordCallback);
            if (ok) {
                // Only a PEM text that lost nothing but its end marker may still read.
                EXPECT_EQ(PkiExpected("ee2048.sha1"), cert.PrintSHA1.Text()) << c.file << " cut at " << n;
            } else {
                // Every failed load, including one after an earlier success on the same object,
                // must leave no type and no key.
                ASSERT_EQ(CERT_TYPE_NONE, cert.CertType) << c.file << " cut at " << n;
                ASSERT_EQ(0u, cert.KeyModulus.LenFileData);
            }
        }
    }
}

TEST_F(TCertificateTest, ValidityTimesMoveBackThreeHours)
{
    struct Case {
        int type;
        const char *text;
        const char *expected; // null: refused
    } cases[] = {
        {V_ASN1_UTCTIME, "280301010000Z", "29/02/2028 22:00:00"},
        {V_ASN1_UTCTIME, "270301010000Z", "28/02/2027 22:00:00"},
        {V_ASN1_UTCTIME, "000101020000Z", "31/12/1999 23:00:00"},
        {V_ASN1_UTCTIME, "490615120000Z", "15/06/2049 09:00:00"},
        {V_ASN1_UTCTIME, "500615120000Z", "15/06/1950 09:00:00"},
        {V_ASN1_UTCTIME, "2406151200Z", "15/06/2024 09:00:00"},
        {V_ASN1_UTCTIME, "240615120000+0100", "15/06/2024 12:00:00"},
        {V_ASN1_GENERALIZEDTIME, "21000301010000Z", "28/02/2100 22:00:00"},
        {V_ASN1_GENERALIZEDTIME, "20000301010000Z", "29/02/2000 22:00:00"},
        {V_ASN1_GENERALIZEDTIME, "20240615120000", "15/06/2024 12:00:00"},
        {V_ASN1_UTCTIME, "2406151", nullptr},
        {V_ASN1_UTCTIME, "241315120000Z", nullptr},
        {V_ASN1_UTCTIME, "240230120000Z", nullptr},
        {V_ASN1_UTCTIME, "24061512X000Z", nullptr},
        {V_ASN1_GENERALIZEDTIME, "240615120000Z", nullptr},
        {V_ASN1_OCTET_STRING, "240615120000Z", nullptr},
    };
    for (const Case &c : cases) {
        ASN1_STRING *time = ASN1_STRING_type_new(c.type);
        ASSERT_EQ(1, ASN1_STRING_set(time, c.text, (int)strlen(c.text)));
        TArvoMemory text;
        // A refusal returns -1 and leaves the text empty. The refusals are a text too short, month
        // 13, 30 February, a non-digit, GeneralizedTime with a two-digit year, and a type that is
        // no time.
        time_t result = asn1time_to_timet(time, &text);
        ASN1_STRING_free(time);
        if (c.expected) {
            EXPECT_NE((time_t)-1, result) << c.text;
            EXPECT_EQ(std::string(c.expected), text.Text()) << c.text;
        } else {
            EXPECT_EQ((time_t)-1, result) << c.text;
            EXPECT_EQ(0u, text.LenFileData) << c.text;
        }
    }

    // The result counts seconds of the shifted time, wide enough for years after 2038.
    ASN1_STRING *time = ASN1_STRING_type_new(V_ASN1_UTCTIME);
    ASN1_STRING_set(time, "700101030000Z", 13);
    TArvoMemory text;
    // 03:00 on 1 January 1970, shifted back three hours, is the epoch itself, 0.
    EXPECT_EQ((time_t)0, asn1time_to_timet(time, &text));
    ASN1_STRING *generalized = ASN1_STRING_type_new(V_ASN1_GENERALIZEDTIME);
    ASN1_STRING_set(generalized, "20510301010000Z", 15);
    // The result exceeds 2^31 - 1, so it needs a 64-bit time_t.
    EXPECT_EQ((time_t)2561234400LL, asn1time_to_timet(generalized, &text));
    ASN1_STRING_free(generalized);
    ASN1_STRING_free(time);
    // A null time is refused with -1.
    EXPECT_EQ((time_t)-1, asn1time_to_timet(nullptr, &text));
}

} // namespace

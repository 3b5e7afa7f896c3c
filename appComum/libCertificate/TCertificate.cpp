/*
 * Loads a certificate held as PKCS#12, PKCS#7 (PEM or DER) or X.509 (PEM or DER) bytes with
 * OpenSSL, and fills the object's buffers: the certificate in DER and PEM, serial number, SHA-1
 * and SHA-256 fingerprints, issuer and subject names, validity dates, key usage, kind, and the RSA
 * modulus and exponents. A load runs Clear, then FormatCert_ToRead copies or rebuilds the input
 * into CertData. A reader for the type then sets p12, p7 or x509 and the RSA keys,
 * LoadCert_ParseX509 splits the key's DER into parts through TArvoTLV, and LoadCert_Details with
 * LoadCert_GetInfo derives the rest. A failed typed load ends in Clear, and the untyped overload
 * tries the types in turn. PKCS#12 files go through local readers that bound every password
 * iteration count before a key is derived. The PublicKey methods then pad, verify, encrypt or
 * decrypt with the loaded public key.
 */
#include "TCertificate.h"

#include <cstdint>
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

// The markers are removed from the input by NormalisePEM wherever DeleteString finds them, and
// written around its output.
const char PEM_BEGIN[] = "-----BEGIN CERTIFICATE-----";
const char PEM_END[] = "-----END CERTIFICATE-----";

// The text of the newest OpenSSL error of this thread.
const char *SslErrorText(char *buff, size_t size)
{
    // Peeking leaves the error on the queue, so callers clear it themselves afterwards. Returning
    // buff lets the call sit directly in a log argument list.
    unsigned long code = ERR_peek_last_error();
    if (code == 0)
        snprintf(buff, size, "sem erro do OpenSSL");
    else
        ERR_error_string_n(code, buff, size);
    return buff;
}

// PEM readers must never ask for a pass phrase on the console.
int NoPassword(char *, int, int, void *)
{
    // Returning -1, the failure value of OpenSSL's pass phrase callback, makes an encrypted PEM
    // fail to read instead of prompting.
    return -1;
}

// Base64 text (any line breaks, with or without the markers) -> the PEM text of a certificate:
// the markers, and the Base64 in lines of 64 characters each ending in a line feed.
int NormalisePEM(const TArvoMemory *input, TArvoMemory *output)
{
    // The body is a copy, so input and output may be the same buffer: output is emptied only after
    // the copy is made.
    TArvoMemory body;
    if (!body.LoadFromMemory(input->FileData, input->LenFileData))
        return 0;
    // Line breaks go first so the Base64 becomes one run; other characters such as spaces or tabs
    // are not removed and stay in the body.
    if (!body.DeleteString("\r") || !body.DeleteString("\n") || !body.DeleteString(PEM_BEGIN) ||
        !body.DeleteString(PEM_END))
        return 0;
    output->Clear();
    if (!output->AddString(PEM_BEGIN) || !output->AddByte('\n'))
        return 0;
    // Example: a body of 1,300 characters gives 20 lines of 64 (1,280 characters) and a last line
    // of 20, each followed by a line feed. An empty body gives only the BEGIN marker, a line feed
    // and the END marker.
    for (unsigned int pos = 0; pos < body.LenFileData; pos += 64) {
        unsigned int len = body.LenFileData - pos < 64 ? body.LenFileData - pos : 64;
        if (!output->Add(body.FileData + pos, len) || !output->AddByte('\n'))
            return 0;
    }
    // The END marker is written without a line feed after it.
    return output->AddString(PEM_END);
}

// Takes an OpenSSL-allocated DER encoding into `out`, wiping and freeing the OpenSSL copy.
int TakeDER(unsigned char *der, int lenDer, TArvoMemory *out)
{
    // A length of zero or less is the failure value of OpenSSL's i2d functions. The OpenSSL copy
    // is wiped because it may be a private key (LoadCert_ParseX509 passes i2d_RSAPrivateKey output
    // here).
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
    // Clear is called only on a buffer that holds memory.
    if (buffer.FileData)
        buffer.Clear();
}

// Overwrites the bytes with OPENSSL_cleanse before the memory is released; used for key parts, the
// password and the decoded key tree.
void WipeAndClear(TArvoMemory &buffer)
{
    if (buffer.FileData && buffer.LenFileData)
        OPENSSL_cleanse(buffer.FileData, buffer.LenFileData);
    ClearBuffer(buffer);
}

bool IsLeapYear(int year)
{
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12; asn1time_to_timet checks the range before it calls this.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
long long DaysFromCivil(int year, int month, int day)
{
    // January and February count as months 13 and 14 of the year before, so the leap day falls at
    // the end of the shifted year and every month before it has a fixed length.
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yoe = year - era * 400;
    // Day of the year counted from March 1: March gives (153 * 0 + 2) / 5 = 0, and February (month
    // + 9 = 11) gives (153 * 11 + 2) / 5 = 337.
    const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719,468 is the day count from 0000-03-01 to 1970-01-01. Trace for 1970-01-01: year 1969, era
    // 4, yoe 369, doy 306, doe 134,685 + 92 - 3 + 306 = 135,080, and 584,388 + 135,080 - 719,468 =
    // 0.
    return era * 146097 + doe - 719468;
}

// Reads `count` decimal digits at text[*pos]; false when they are not all there.
bool ReadDigits(const unsigned char *text, int length, int *pos, int count, int *value)
{
    // The length is checked before any byte is read, so a short string fails without reading past
    // its end; *pos and *value change only on success.
    if (*pos + count > length)
        return false;
    int v = 0;
    for (int i = 0; i < count; i++) {
        unsigned char c = text[*pos + i];
        if (c < '0' || c > '9')
            return false;
        // Callers read at most four digits, so v stays far inside int range.
        v = v * 10 + (c - '0');
    }
    *pos += count;
    *value = v;
    return true;
}

// Windows-1252 bytes 0x80 to 0x9F and the characters they stand for (0x81, 0x8D, 0x8F, 0x90
// and 0x9D stand for none); the bytes 0xA0 to 0xFF are the Latin-1 characters of the same value.
const unsigned short CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// One character as an 8-bit Windows text byte; "?" when Windows-1252 does not have it.
unsigned char CharToCP1252(unsigned int ch)
{
    // ASCII and 0xA0 to 0xFF keep their value; only characters outside these go to the table
    // lookup.
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return (unsigned char)ch;
    // Linear search of the 32 entries; the empty slots never match. Example: U+20AC gives 0x80,
    // U+2122 (index 25) gives 0x99.
    for (int i = 0; i < 32; i++)
        if (CP1252_HIGH[i] != 0 && CP1252_HIGH[i] == ch)
            return (unsigned char)(0x80 + i);
    return '?';
}

// The next character of UTF-8 text at text[*pos]; U+FFFD for a malformed sequence (one byte).
unsigned int NextUtf8(const unsigned char *text, int length, int *pos)
{
    // The lead byte is consumed even when the sequence is bad, so each call moves at least one
    // byte forward and the loop in NameToTexts ends.
    unsigned char lead = text[(*pos)++];
    if (lead < 0x80)
        return lead;
    // more is the count of continuation bytes: C2 to DF take one, E0 to EF two, F0 to F4 three; 80
    // to C1 (continuation bytes and overlong two-byte leads) and F5 to FF are refused.
    const int more = lead >= 0xF5 ? -1 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (more < 0 || *pos + more > length)
        return 0xFFFD;
    // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. Example: E2 82 AC gives 2, then 0x82, then 0x20AC.
    unsigned int ch = lead & (0x3F >> more);
    for (int i = 0; i < more; i++) {
        unsigned char next = text[*pos + i];
        if ((next & 0xC0) != 0x80)
            return 0xFFFD;
        ch = (ch << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 would give 0, below 0x800), values above U+10FFFF and
    // surrogate halves. On any refusal only the lead has been consumed, so the next byte is read
    // again as a lead; *pos passes the continuation bytes only on success.
    static const unsigned int smallest[4] = {0, 0x80, 0x800, 0x10000};
    if (ch < smallest[more] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF))
        return 0xFFFD;
    *pos += more;
    return ch;
}

// The characters of a name's string, read by its type, as 8-bit Windows text and as UTF-16 with a
// two-byte terminator; at most 1,023 UTF-16 units (as many characters as the store's friendly
// name keeps), ending at a zero character. A string that is not valid for its own type has its
// bytes read as Latin-1.
int NameToTexts(const ASN1_STRING *value, TArvoMemory *narrow, TArvoMemory *wide)
{
    const int MAX_UNITS = 1023;
    unsigned char *utf8 = nullptr;
    // ASN1_STRING_to_UTF8 converts by the string's type and returns a negative length when the
    // bytes are not valid for it; the raw bytes are then read one per character as Latin-1.
    int lenUtf8 = value ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
    const unsigned char *raw = value ? ASN1_STRING_get0_data(value) : nullptr;
    const int lenRaw = value ? ASN1_STRING_length(value) : 0;
    // The failed conversion leaves an entry on the error queue; it is cleared so a later
    // SslErrorText does not report it.
    if (lenUtf8 < 0)
        ERR_clear_error();

    int ok = 1, units = 0, pos = 0;
    // Appends to narrow and wide without clearing them, so the caller empties both first. The loop
    // ends at the end of the text, at a zero character, at the unit limit, or when an append
    // fails.
    while (ok) {
        unsigned int ch;
        if (lenUtf8 >= 0) {
            if (pos >= lenUtf8)
                break;
            ch = NextUtf8(utf8, lenUtf8, &pos);
        } else {
            if (!raw || pos >= lenRaw)
                break;
            ch = raw[pos++];
        }
        if (ch == 0)
            break;
        // A character above U+FFFF takes a surrogate pair, two UTF-16 units.
        const int need = ch >= 0x10000 ? 2 : 1;
        // A pair that would not fit whole ends the text there, so the wide text never ends in half
        // a pair. Example: with 1,022 units used, U+1F600 needing two stops the loop and is not
        // written to either output.
        if (units + need > MAX_UNITS)
            break;
        unsigned char bytes[4];
        if (need == 1) {
            bytes[0] = (unsigned char)ch;
            bytes[1] = (unsigned char)(ch >> 8);
        } else {
            // Little-endian surrogate pair. Example: U+1F600 gives 0xF600 after the subtraction,
            // high 0xD800 + 0x3D = 0xD83D, low 0xDC00 + 0x200 = 0xDE00.
            const unsigned int high = 0xD800 + ((ch - 0x10000) >> 10), low = 0xDC00 + ((ch - 0x10000) & 0x3FF);
            bytes[0] = (unsigned char)high;
            bytes[1] = (unsigned char)(high >> 8);
            bytes[2] = (unsigned char)low;
            bytes[3] = (unsigned char)(low >> 8);
        }
        // Both outputs grow together: one unit or pair in wide, one byte in narrow, "?" there for
        // a character Windows-1252 lacks, which includes every character needing a pair.
        ok = wide->Add(bytes, 2u * (unsigned int)need) && narrow->AddByte(CharToCP1252(ch));
        units += need;
    }
    // utf8 stays null when the conversion failed; OPENSSL_free takes null.
    OPENSSL_free(utf8);
    // Only wide gets the two-byte terminator, and only when every append succeeded; narrow gets no
    // terminator here.
    return ok && wide->AddZeros(2);
}

// ---- PKCS#12 reading. Every key derived from the password costs its iteration count in hash
// rounds, and a file can ask for 2^31 - 1 of them: the load would spin for minutes inside the
// application that signs. The counts are read before anything is derived: one above
// PKCS12_MAX_ITERATIONS refuses the file, and so do decryptions that together would go beyond
// PKCS12_MAX_DECRYPT_ITERATIONS (a file may hold any number of encrypted parts). Tools write
// 2,000 to 10,000 (OpenSSL 2,048, Windows 2,000, Java 10,000) and the strongest current advice for
// PBKDF2 is 600,000; a million rounds take about a third of a second on x86_64. The MAC is checked
// at most three times (no password, the empty one, the callback's), each within the same bound.
const long long PKCS12_MAX_ITERATIONS = 1000000;
// One budget per file, shared by the key bag and the encrypted safes: with at most 1,000,000 per
// decryption, a file can spend at most three decryptions at the largest count.
const long long PKCS12_MAX_DECRYPT_ITERATIONS = 3000000;

long long Pbkdf2Iterations(const ASN1_TYPE *parameter)
{
    // Unpacking gives null when the parameter is not a PBKDF2 parameter sequence; PBKDF2PARAM_free
    // takes null.
    PBKDF2PARAM *kdf = static_cast<PBKDF2PARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), parameter));
    int64_t iterations = -1;
    // -1 also for a count that does not fit in 64 bits.
    if (!kdf || !kdf->iter || !ASN1_INTEGER_get_int64(&iterations, kdf->iter))
        iterations = -1;
    PBKDF2PARAM_free(kdf);
    return iterations;
}

// The iteration count of a password-based encryption: PBES2 with PBKDF2, or one of the PKCS#5 v1
// and PKCS#12 schemes. -1 for another scheme (scrypt has no count to bound) or parameters that
// cannot be read.
long long PbeIterations(const X509_ALGOR *alg)
{
    if (!alg)
        return -1;
    // The algorithm identifier decides where the count is found.
    const int nid = OBJ_obj2nid(alg->algorithm);
    long long iterations = -1;
    if (nid == NID_pbes2) {
        // PBES2 names a key derivation function and a cipher; only a PBKDF2 function gives a count
        // here, so scrypt and others leave -1.
        PBE2PARAM *pbe2 = static_cast<PBE2PARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
        if (pbe2 && pbe2->keyfunc && OBJ_obj2nid(pbe2->keyfunc->algorithm) == NID_id_pbkdf2)
            iterations = Pbkdf2Iterations(pbe2->keyfunc->parameter);
        PBE2PARAM_free(pbe2);
    } else if (nid == NID_id_pbkdf2) {
        iterations = Pbkdf2Iterations(alg->parameter);
    } else if (nid != NID_undef && EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr)) {
        PBEPARAM *pbe = static_cast<PBEPARAM *>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
        int64_t value = 0;
        if (pbe && pbe->iter && ASN1_INTEGER_get_int64(&value, pbe->iter))
            iterations = value;
        PBEPARAM_free(pbe);
    }
    // Failed unpacks leave errors on the queue; they are cleared so the returned value is the
    // whole result.
    ERR_clear_error();
    return iterations;
}

// Takes one decryption's iteration count from what the file may still spend; 0, logged and with
// the reason in err, for a scheme without a readable count, a count above the bound, or a file
// that has spent its share.
int Pkcs12SpendIterations(const X509_ALGOR *alg, long long *budget, const char *what, char *err, size_t lenErr)
{
    // A count below 1 covers -1 (no readable count) and a zero count, both refused.
    const long long iterations = PbeIterations(alg);
    if (iterations < 1) {
        LOG_ERRO("PKCS12: %s com cifra ou parametros não suportados\n", what);
        snprintf(err, lenErr, "cifra não suportada no %s", what);
        return 0;
    }
    // Example: from 3,000,000, a key bag and two safes at 2,048 each leave 2,993,856. After three
    // decryptions at 1,000,000 the budget is 0 and a fourth at any count is refused. The count is
    // taken from the budget only after both checks, so a refused decryption spends nothing; the
    // same budget pointer is passed down through Pkcs12ReadSafes and Pkcs12ReadBags.
    if (iterations > PKCS12_MAX_ITERATIONS || iterations > *budget) {
        LOG_ERRO("PKCS12: %s com iteracoes=[%lld] acima do limite, limite=[%lld] restante=[%lld]\n", what, iterations,
                 PKCS12_MAX_ITERATIONS, *budget);
        snprintf(err, lenErr, "numero de iteracoes acima do limite no %s", what);
        return 0;
    }
    *budget -= iterations;
    return 1;
}

int Pkcs12MacIterationsAllowed(const PKCS12 *p12, char *err, size_t lenErr)
{
    // The count is checked before any PKCS12_verify_mac runs. A file without a MAC passes, and a
    // count outside 1 to the limit, or one that cannot be read, is refused.
    if (!PKCS12_mac_present(p12))
        return 1;
    const ASN1_INTEGER *iter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
    int64_t iterations = 1; // the default when the count is left out
    // A count that does not fit in 64 bits becomes -1 and is refused below.
    if (iter && !ASN1_INTEGER_get_int64(&iterations, iter))
        iterations = -1;
    ERR_clear_error();
    if (iterations < 1 || iterations > PKCS12_MAX_ITERATIONS) {
        LOG_ERRO("PKCS12: MAC com iteracoes=[%lld] fora do limite, limite=[%lld]\n", (long long)iterations,
                 PKCS12_MAX_ITERATIONS);
        snprintf(err, lenErr, "numero de iteracoes acima do limite no MAC");
        return 0;
    }
    return 1;
}

// The bags of one safe: the first private key (only the first is decrypted) and the X.509
// certificates, into *pkey and certs; nested safes are read in place.
int Pkcs12ReadBags(const STACK_OF(PKCS12_SAFEBAG) *bags, const char *pass, long long *budget, EVP_PKEY **pkey,
                   STACK_OF(X509) *certs, char *err, size_t lenErr)
{
    // Bags are read in file order. Once a key is held, later key bags are skipped without
    // decryption and spend no budget.
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); i++) {
        const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
            if (*pkey)
                break;
            *pkey = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
            // A plain key bag is not encrypted, so no iteration count is spent on it.
            if (!*pkey) {
                SslErrorText(err, lenErr);
                return 0;
            }
            break;
        case NID_pkcs8ShroudedKeyBag: {
            if (*pkey)
                break;
            const X509_ALGOR *alg = nullptr;
            // alg stays null when the bag has no encrypted key info; Pkcs12SpendIterations then
            // refuses the file as an unsupported cipher.
            const X509_SIG *shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
            if (shrouded)
                X509_SIG_get0(shrouded, &alg, nullptr);
            if (!Pkcs12SpendIterations(alg, budget, "PKCS8ShroudedKeyBag", err, lenErr))
                return 0;
            // Length -1 means pass is read as a zero-terminated string. pass may be null or "",
            // which PKCS#12 turns into different keys.
            PKCS8_PRIV_KEY_INFO *p8 = PKCS12_decrypt_skey(bag, pass, -1);
            *pkey = p8 ? EVP_PKCS82PKEY(p8) : nullptr;
            // The decrypted key info is freed once converted; *pkey does not depend on it.
            PKCS8_PRIV_KEY_INFO_free(p8);
            if (!*pkey) {
                SslErrorText(err, lenErr);
                return 0;
            }
            break;
        }
        case NID_certBag: {
            // Certificate bags of other kinds are skipped.
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
                break;
            // get1 gives a new reference: certs owns it once pushed, and it is freed here if the
            // push fails.
            X509 *x = PKCS12_SAFEBAG_get1_cert(bag);
            if (!x || !sk_X509_push(certs, x)) {
                SslErrorText(err, lenErr);
                X509_free(x);
                return 0;
            }
            break;
        }
        case NID_safeContentsBag:
            // A nested SafeContents bag is read with the same password, budget, key and
            // certificate list as its parent.
            if (!Pkcs12ReadBags(PKCS12_SAFEBAG_get0_safes(bag), pass, budget, pkey, certs, err, lenErr))
                return 0;
            break;
        default:
            break;
        }
    }
    return 1;
}

// Every safe of the file: plain ones, and encrypted ones decrypted with pass.
int Pkcs12ReadSafes(PKCS12 *p12, const char *pass, long long *budget, EVP_PKEY **pkey, STACK_OF(X509) *certs,
                    char *err, size_t lenErr)
{
    // The outer list of the file's content: each entry is plain data or encryptedData.
    STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
    if (!safes) {
        SslErrorText(err, lenErr);
        return 0;
    }
    int ok = 1;
    for (int i = 0; ok && i < sk_PKCS7_num(safes); i++) {
        PKCS7 *p7 = sk_PKCS7_value(safes, i);
        // The content type of the entry decides how its bags are reached.
        const int nid = OBJ_obj2nid(p7->type);
        STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
        if (nid == NID_pkcs7_data) {
            bags = PKCS12_unpack_p7data(p7);
        } else if (nid == NID_pkcs7_encrypted) {
            // The algorithm is read before anything is decrypted, so the count is checked first; a
            // missing part gives null and a refusal.
            const X509_ALGOR *alg =
                p7->d.encrypted && p7->d.encrypted->enc_data ? p7->d.encrypted->enc_data->algorithm : nullptr;
            if (!Pkcs12SpendIterations(alg, budget, "PKCS7 encryptedData", err, lenErr)) {
                ok = 0;
                break;
            }
            // The same pass the MAC check settled on in LoadCertFile_PKCS12.
            bags = PKCS12_unpack_p7encdata(p7, pass, -1);
        } else {
            // Other content types are skipped and add nothing.
            continue;
        }
        if (!bags) {
            SslErrorText(err, lenErr);
            ok = 0;
            break;
        }
        ok = Pkcs12ReadBags(bags, pass, budget, pkey, certs, err, lenErr);
        // The bags are freed after reading; certificates pushed to certs are references of their
        // own from PKCS12_SAFEBAG_get1_cert.
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    // Reached on every path, both early breaks included.
    sk_PKCS7_pop_free(safes, PKCS7_free);
    return ok;
}

} // namespace

// ---------------------------------------------------------------- dates

time_t asn1time_to_timet(const asn1_string_st *time, TArvoMemory *text)
{
    // Reads UTCTime (YYMMDDHHMM with optional SS) or GeneralizedTime (YYYYMMDDHHMM with optional
    // SS) into text as "dd/mm/yyyy hh:mm:ss", and returns the seconds from 1970-01-01 of the date
    // as shown, after the shift below; -1 on any failure.
    TRACE_L("time=[%p] text=[%p]", (const void *)time, (void *)text);
    const unsigned char *s = time ? ASN1_STRING_get0_data(time) : nullptr;
    const int length = time ? ASN1_STRING_length(time) : 0;
    const int type = time ? ASN1_STRING_type(time) : 0;
    // text is required, so a successful call writes the date there as well as returning seconds.
    if (!s || length <= 0 || !text) {
        LOG_ERRO("Parametro invalido, time=[%p] text=[%p]\n", (const void *)time, (void *)text);
        return (time_t)TRACE_RET(-1);
    }
    int pos = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool ok;
    if (type == V_ASN1_UTCTIME) {
        ok = ReadDigits(s, length, &pos, 2, &year);
        // Two-digit years 00 to 49 mean 2000 to 2049 and 50 to 99 mean 1950 to 1999: "49" gives
        // 2049, "50" gives 1950.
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
    // Only digits are read, so no field is negative; second may be 60 for a leap second.
    if (!ok || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        LOG_ERRO("Data invalida, type=[%d] length=[%d]\n", type, length);
        return (time_t)TRACE_RET(-1);
    }
    // Times in UTC are shown three hours earlier, the whole date moving with the hour.
    const unsigned char last = s[length - 1];
    // Example: "240101020000Z" is 01/01/2024 02:00, hour -1 becomes 23, day 0 takes month 0, which
    // becomes December 2023, and the text is "31/12/2023 23:00:00". A time that does not end in Z
    // is shown as read.
    if (last == 'Z' || last == 'z') {
        hour -= 3;
        if (hour < 0) {
            hour += 24;
            if (--day < 1) {
                if (--month < 1) {
                    month = 12;
                    year--;
                }
                // The day becomes the last of the new month, so a shift from March 1 gives
                // February 28 or 29 by the year.
                day = DaysInMonth(year, month);
            }
        }
    }
    text->Clear();
    text->AddFormat("%02d/%02d/%04d %02d:%02d:%02d", day, month, year, hour, minute, second);
    LOG_INFO_L("FormatDateTime=[%s]\n", text->Text());
    // Example: 31/12/2023 23:00:00 gives 19,722 days, 1,703,980,800 + 82,800 = 1,704,063,600
    // seconds, three hours before the epoch seconds of 01/01/2024 02:00 UTC.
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
    // The pointers are null from the initializer list, so Clear's OpenSSL frees see null the first
    // time; the list must exist before Clear runs.
    ListCert = new TListCertificate;
    Clear();
}

TCertificate::~TCertificate()
{
    TRACE_L();
    // Clear frees the OpenSSL objects and wipes the private key parts before the list is deleted.
    Clear();
    delete ListCert;
    ListCert = nullptr;
}

void TCertificate::ClearPrivateParts()
{
    // The private exponent, primes, CRT exponents and coefficient are wiped; the modulus and
    // public exponent are only cleared, in Clear.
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
    // The list is emptied but kept; only the destructor deletes it.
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
    ClearBuffer(IssuerCNWCHAR);
    ClearBuffer(SubjectDER);
    ClearBuffer(SubjectCN);
    ClearBuffer(SubjectCNWCHAR);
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
    // Each object is freed and its pointer set to null, so Clear can run any number of times; the
    // load paths call it repeatedly.
    PKCS12_free(p12);
    p12 = nullptr;
    PKCS7_free(p7);
    p7 = nullptr;
    X509_free(x509);
    x509 = nullptr;
    RSA_free(rsaPublicKey);
    rsaPublicKey = nullptr;
    // rsaPrivateKey is a reference of its own from EVP_PKEY_get1_RSA, so it is freed apart from
    // privateKey.
    RSA_free(rsaPrivateKey);
    rsaPrivateKey = nullptr;
    EVP_PKEY_free(privateKey);
    privateKey = nullptr;
}

int TCertificate::LoadCert_FromMemory(const TArvoMemory *certData, TCertificateReqPassword CertificateReqPassword)
{
    TRACE_L("certData=[%p] CertificateReqPassword=[%p]", (const void *)certData,
            reinterpret_cast<void *>(CertificateReqPassword));
    // A null input is refused and leaves the object cleared.
    if (!certData) {
        LOG_ERRO("Parametro invalido, certData=[%p]\n", (const void *)certData);
        Clear();
        return TRACE_RET(0);
    }
    // The input may be one of this object's own buffers, which Clear empties.
    TArvoMemory input;
    // The copy is taken before Clear, which may empty the buffer certData points to.
    if (!input.LoadFromMemory(certData->FileData, certData->LenFileData)) {
        Clear();
        return TRACE_RET(0);
    }
    Clear();
    // Each type value from CERT_TYPE_PKCS12 to CERT_TYPE_X509_DER is tried in turn and the first
    // that loads wins; each failed try clears the object, so a total failure leaves it empty.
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
    // The copy comes before Clear because certBuff may point into one of this object's buffers.
    if (!certBuff || lenCertBuff == 0 || !input.LoadFromMemory(certBuff, lenCertBuff)) {
        LOG_ERRO("Parametro invalido, certBuff=[%p] lenCertBuff=[%d]\n", certBuff, (int)lenCertBuff);
        Clear();
        return TRACE_RET(0);
    }
    Clear();
    // CertData, filled here, is the buffer every reader parses.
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
    // A PKCS#7 keeps no certificate of its own: its certificates were loaded as separate items of
    // ListCert, so no details are read and CertKind marks it.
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
    // CertType is set only after success; Clear left it at CERT_TYPE_NONE.
    CertType = certType;
    return TRACE_RET(1);
}

int TCertificate::FormatCert_ToRead(int certType, const TArvoMemory *input)
{
    TRACE_L("certType=[%d] input=[%p]", certType, (const void *)input);
    int ok;
    // Only X.509 PEM is rebuilt; PKCS#7 PEM goes to PEM_read_bio_PKCS7 as given.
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
    // The BIO reads CertData in place; the length is cast to int for OpenSSL.
    BIO *bio = BIO_new_mem_buf(CertData.FileData, (int)CertData.LenFileData);
    // DER only. On success p12 is kept in the object and freed by Clear.
    p12 = bio ? d2i_PKCS12_bio(bio, nullptr) : nullptr;
    BIO_free(bio);
    if (!p12) {
        LOG_WARN("Falha na PEM_read_bio_X509 error=[%s]\n", SslErrorText(err, sizeof err));
        ERR_clear_error();
        return TRACE_RET(0);
    }

    // What PKCS12_parse does, with every iteration count checked before a key is derived from
    // the password with it. The password is the one the MAC proves right: none, the empty one
    // (two different things for PKCS#12), or the one the callback gives when both fail the MAC
    // check (a wrong or missing password), asked once.
    EVP_PKEY *pkey = nullptr;
    X509 *cert = nullptr;
    TArvoMemory password;
    const char *pass = nullptr;
    int ok = Pkcs12MacIterationsAllowed(p12, err, sizeof err);
    // No password is tried first, then the empty one; PKCS#12 derives different keys for the two.
    if (ok && PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, nullptr, 0)) {
        if (PKCS12_verify_mac(p12, "", 0)) {
            pass = "";
        } else {
            // The callback is asked at most once and fills password; the load goes on only when it
            // returns true and its password passes the MAC.
            ok = CertificateReqPassword && CertificateReqPassword(this, &password) &&
                 PKCS12_verify_mac(p12, password.Text(), -1);
            if (ok) {
                pass = password.Text();
            } else {
                ERR_clear_error();
                // An error is raised so err holds the MAC failure text, not whatever the callback
                // or the last check left.
                ERR_raise(ERR_LIB_PKCS12, PKCS12_R_MAC_VERIFY_FAILURE);
                SslErrorText(err, sizeof err);
            }
        }
    }
    // certs is owned here and freed below on every path.
    STACK_OF(X509) *certs = ok ? sk_X509_new_null() : nullptr;
    if (ok && !certs) {
        snprintf(err, sizeof err, "falha ao alocar a lista de certificados");
        ok = 0;
    }
    if (ok) {
        ERR_clear_error();
        // One budget for the whole file: the key bag and every encrypted safe draw on it.
        long long budget = PKCS12_MAX_DECRYPT_ITERATIONS;
        ok = Pkcs12ReadSafes(p12, pass, &budget, &pkey, certs, err, sizeof err);
    }
    // The certificate of the private key; the others (the CA certificates of the file) are not kept.
    for (int i = 0; ok && pkey && !cert && i < sk_X509_num(certs); i++) {
        ERR_set_mark();
        // X509_check_private_key compares the certificate's public key with pkey; the mark drops
        // the errors of mismatches. sk_X509_delete takes the match out of the stack, so the
        // pop_free below leaves it alone, and the loop stops once cert is set.
        const int match = X509_check_private_key(sk_X509_value(certs, i), pkey);
        ERR_pop_to_mark();
        if (match)
            cert = sk_X509_delete(certs, i);
    }
    sk_X509_pop_free(certs, X509_free);
    // The password is wiped whether or not the load worked; pass may point into it and is not used
    // after this.
    WipeAndClear(password);
    if (!ok) {
        EVP_PKEY_free(pkey);
        LOG_ERRO("Falha na PKCS12_parse error=[%s]\n", err);
        ERR_clear_error();
        return TRACE_RET(0);
    }
    // The object now owns cert and pkey, and Clear frees them if a later step fails.
    x509 = cert;
    privateKey = pkey;
    // cert is set only when a key was found and a certificate matched it, so a file with
    // certificates but no key, or no matching certificate, fails here.
    if (!x509) {
        LOG_ERRO("Falha na PKCS12_parse error=[certificado não encontrado]\n");
        return TRACE_RET(0);
    }
    if (privateKey) {
        // get1 adds a reference of its own; a key that is not RSA gives null and the load fails.
        rsaPrivateKey = EVP_PKEY_get1_RSA(privateKey);
        if (!rsaPrivateKey) {
            LOG_ERRO("Falha na EVP_PKEY_get1_RSA error=[%s]\n", SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
    }
    // With a private key the parts come from it, and rsaPublicKey is not set on that path, so the
    // PublicKey methods refuse to work after a PKCS#12 load.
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

    // The outer content type of the PKCS#7 decides where its certificate list is.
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
    // The list is owned by p7; its certificates are only read, never freed here.
    int total = certs ? sk_X509_num(certs) : 0;
    if (total <= 0) {
        LOG_ERRO("PKCS7 não possui certificados, NID_pkcs7_Type=[%d]\n", NID_pkcs7_Type);
        return TRACE_RET(0);
    }

    // The list is already empty after Clear; clearing again costs nothing.
    ListCert->Clear();
    for (int i = 0; i < total; i++) {
        unsigned char *der = nullptr;
        // Each certificate is written back to DER and loaded by the untyped overload into its own
        // item, with its own details.
        int lenDer = i2d_X509(sk_X509_value(certs, i), &der);
        TArvoMemory certDER;
        if (!TakeDER(der, lenDer, &certDER)) {
            LOG_ERRO("Falha na i2d_X509 index=[%d] error=[%s]\n", i, SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
        TCertificate *item = ListCert->AddNewCert();
        // One certificate that fails to load fails the whole PKCS#7, and the caller's Clear then
        // empties the list.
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
    // 0: the key parts come from the certificate's public key.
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
        // RSA_size is the modulus length in bytes: 256 for a 2,048-bit key.
        keySize = RSA_size(rsaPrivateKey);
        unsigned char *der = nullptr;
        int lenDer = i2d_RSAPrivateKey(rsaPrivateKey, &der);
        if (!TakeDER(der, lenDer, &keyDER)) {
            LOG_ERRO("Falha na i2d_RSAPrivateKey error=[%s]\n", SslErrorText(err, sizeof err));
            ERR_clear_error();
            return TRACE_RET(0);
        }
    } else {
        // X509_get_pubkey returns a reference of its own, freed right after EVP_PKEY_get1_RSA
        // takes another.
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
    // The tree keeps copies of the bytes, so the key DER can be wiped at once; the root's TagValue
    // holds the whole input.
    int ok = tlv.Decode(&keyDER);
    WipeAndClear(keyDER);
    // The first SEQUENCE child of the root: the RSAPrivateKey or RSAPublicKey structure.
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
    // The nth INTEGER goes to parts[n]; the null entry marks the version, which is checked and not
    // kept.
    TArvoMemory **parts = FromPrivateKey ? privateParts : publicParts;
    const int countParts = FromPrivateKey ? 9 : 2;
    for (int countTag2 = 0; ok && countTag2 < countParts; countTag2++) {
        // skip counts the earlier INTEGER children, so countTag2 is the index among the INTEGERs
        // alone.
        TArvoTLV *integer = sequence->GetValueTLV(0x02, (unsigned short)countTag2);
        if (!integer) {
            LOG_ERRO("Falha ao encontrar a TAG 0x02 countTag2=[%d] do parese do cetificado\n", countTag2);
            ok = 0;
        } else if (!parts[countTag2]) {
            // The version must be the single byte 0; any other version is refused.
            if (integer->TagValue.LenFileData != 1 || integer->TagValue.FileData[0] != 0) {
                LOG_ERRO("Falha ao encontrar Begin Certificate,countTag2=[%d] LenFileData=[%d]\n", countTag2,
                         (int)integer->TagValue.LenFileData);
                ok = 0;
            }
        } else {
            // The stored bytes are the DER content, so a positive number with its high bit set
            // keeps a leading 00; the modulus loses it below.
            ok = parts[countTag2]->LoadFromMemory(integer->TagValue.FileData, integer->TagValue.LenFileData);
        }
    }
    // An INTEGER beyond the expected ones is only logged; the load goes on.
    if (ok && sequence->GetValueTLV(0x02, (unsigned short)countParts))
        LOG_WARN("countTag2=[%d] não suportada, FromPrivateKey=[%d]\n", countParts, FromPrivateKey);
    // The decoded tree held the private key: wipe it before it is freed.
    for (int i = 0; i < sequence->ListTLV.Count; i++)
        WipeAndClear(static_cast<TArvoTLV *>(sequence->ListTLV.GetItem((unsigned int)i))->TagValue);
    WipeAndClear(sequence->TagValue);
    WipeAndClear(tlv.TagValue);
    if (!ok)
        return TRACE_RET(0);

    // Either exponent is enough; the public path fills only KeyExponentPub.
    if (KeyModulus.LenFileData == 0 || (KeyExponentPub.LenFileData == 0 && KeyExponentPriv.LenFileData == 0)) {
        LOG_ERRO("Não foi encontrado expoente ou modulos, KeyModulus=[%d], KeyExponentPub=[%d] KeyExponentPriv=[%d]\n",
                 (int)KeyModulus.LenFileData, (int)KeyExponentPub.LenFileData, (int)KeyExponentPriv.LenFileData);
        return TRACE_RET(0);
    }
    // The modulus without the DER sign byte, exactly KeyLenght bytes.
    while (KeyModulus.LenFileData > KeyLenght && KeyModulus.FileData[0] == 0)
        KeyModulus.DeleteBytes(0, 1);
    // Example: a 2,048-bit modulus encodes as 257 bytes starting 00; one zero goes, leaving 256,
    // equal to KeyLenght.
    if (KeyModulus.LenFileData != KeyLenght) {
        LOG_ERRO("KeyModulus=[%d] diferente de KeyLenght=[%d]\n", (int)KeyModulus.LenFileData, (int)KeyLenght);
        return TRACE_RET(0);
    }
    // Exponents of even length: 01 00 01 becomes 00 01 00 01.
    static const unsigned char zero = 0;
    // zero is a one-byte source for Insert.
    if (KeyExponentPub.LenFileData % 2)
        KeyExponentPub.Insert(0, &zero, 1);
    if (KeyExponentPriv.LenFileData % 2)
        KeyExponentPriv.Insert(0, &zero, 1);
    // The CRC is taken over the modulus with its sign byte removed, so the same key gives the same
    // value whether loaded from a certificate or a PKCS#12 file.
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
    // Serial, fingerprints, names and dates come first: the common names set there decide root
    // against intermediate among CA certificates below (two CA names both without a common name
    // count as equal), and PrintSHA1 becomes CertName.
    if (!LoadCert_GetInfo())
        return TRACE_RET(0);

    char err[256];
    unsigned char *der = nullptr;
    int lenDer = i2d_X509(x509, &der);
    // CertDER holds the whole certificate in DER.
    if (!TakeDER(der, lenDer, &CertDER)) {
        LOG_ERRO("Falha na i2d_X509 error=[%s]\n", SslErrorText(err, sizeof err));
        ERR_clear_error();
        return TRACE_RET(0);
    }
    char *base64 = TPlatHASH::Encode_Base64(CertDER.FileData, (int)CertDER.LenFileData, 0);
    TArvoMemory base64Text;
    // NormalisePEM cuts the Base64 into 64-character lines between the markers.
    int ok = base64 && base64Text.AddString(base64) && NormalisePEM(&base64Text, &CertPEM);
    free(base64);
    if (!ok) {
        LOG_ERRO("Falha ao converter o certificado em PEM\n");
        return TRACE_RET(0);
    }

    // The first byte of the key-usage bits, and 0x100 for decipher only (bit 7 of the second).
    int critical = 0;
    // Null when the certificate has no key-usage extension, leaving KeyUsage 0. Example:
    // digitalSignature (0x80) with keyEncipherment (0x20) gives 0xA0.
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
    // Decoding the extension may leave errors on the queue; they are cleared so later error texts
    // are not mixed with them.
    ERR_clear_error();

    // The names are compared in their full form: two different names may have the same 8-bit text.
    if (!X509_check_ca(x509))
        CertKind = CERT_KIND_USER;
    else if (SubjectCNWCHAR.LenFileData == IssuerCNWCHAR.LenFileData &&
             (SubjectCNWCHAR.LenFileData == 0 ||
              memcmp(SubjectCNWCHAR.FileData, IssuerCNWCHAR.FileData, SubjectCNWCHAR.LenFileData) == 0))
        CertKind = CERT_KIND_ROOT;
    else
        CertKind = CERT_KIND_INTERMEDIATE;

    // CertName is the SHA-1 fingerprint text, and CertNameWCHAR its wide copy.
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
    // BN_num_bytes is the size of the magnitude; a zero serial gives 0 bytes and is refused.
    int lenTmp = serial ? BN_num_bytes(serial) : 0;
    if (lenTmp <= 0) {
        LOG_ERRO("Falha ao recuperar o numero de serie, lenTmp=[%d]\n", lenTmp);
        BN_free(serial);
        ERR_clear_error();
        return TRACE_RET(0);
    }
    unsigned char *serialBytes = static_cast<unsigned char *>(malloc((size_t)lenTmp));
    // BN_bn2bin writes the magnitude big-endian and returns its length, so a full write returns
    // lenTmp.
    int ok = serialBytes && BN_bn2bin(serial, serialBytes) == lenTmp;
    BN_free(serial);
    // SerialNumber is the hex of the magnitude, with no sign byte.
    char *hex = ok ? rot_BinToHex(serialBytes, (unsigned int)lenTmp) : nullptr;
    ok = hex && SerialNumber.AddString(hex);
    free(hex);
    free(serialBytes);
    // The INTEGER as DER writes it: a magnitude whose high bit is set takes a leading 00, or it
    // would read as a negative number.
    unsigned char *serialDER = nullptr;
    // i2d writes tag, length and content, and allocates serialDER. Example: serial 0x80 gives 02
    // 02 00 80, while its SerialNumber holds only the byte 80 in hex.
    int lenSerialDER = ok ? i2d_ASN1_INTEGER(X509_get_serialNumber(x509), &serialDER) : 0;
    ok = ok && lenSerialDER > 0 && SerialNumberDER.LoadFromMemory(serialDER, (unsigned int)lenSerialDER);
    OPENSSL_free(serialDER);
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
    // X509_digest hashes the certificate's DER encoding with each digest of the table, and the hex
    // of the result is appended to that fingerprint's buffer, which Clear emptied before the load.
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

    // Issuer and subject each give their rebuilt DER, an 8-bit common name and a UTF-16 common
    // name.
    if (!LoadCert_GetX509String(X509_get_issuer_name(x509), &IssuerDER, &IssuerCN, &IssuerCNWCHAR)) {
        LOG_ERRO("Falha ao execute LoadCert_GetX509String - X509_get_issuer_name\n");
        return TRACE_RET(0);
    }
    if (!LoadCert_GetX509String(X509_get_subject_name(x509), &SubjectDER, &SubjectCN, &SubjectCNWCHAR)) {
        LOG_ERRO("Falha ao execute LoadCert_GetX509String - X509_get_subject_name\n");
        return TRACE_RET(0);
    }

    // Both dates must parse; -1 is the failure value of asn1time_to_timet.
    if (asn1time_to_timet(X509_get0_notBefore(x509), &DateNotBefore) == (time_t)-1 ||
        asn1time_to_timet(X509_get0_notAfter(x509), &DateNotAfter) == (time_t)-1) {
        LOG_ERRO("Falha ao converter as datas de validade do certificado\n");
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TCertificate::LoadCert_GetX509String(X509_name_st *name, TArvoMemory *resultDER, TArvoMemory *resultNameCO,
                                         TArvoMemory *resultNameWide)
{
    TRACE_L("name=[%p] resultDER=[%p] resultNameCO=[%p] resultNameWide=[%p]", (void *)name, (void *)resultDER,
            (void *)resultNameCO, (void *)resultNameWide);
    if (!name || !resultDER || !resultNameCO || !resultNameWide)
        return TRACE_RET(0);
    // The attributes are read in this order, which becomes the order of the SETs in resultDER; an
    // absent one is skipped.
    static const int nids[] = {NID_countryName,          NID_localityName,       NID_stateOrProvinceName,
                               NID_pkcs9_emailAddress,   NID_organizationName,   NID_organizationalUnitName,
                               NID_commonName};
    TArvoTLV listDER;
    resultNameCO->Clear();
    for (int nid : nids) {
        char text[1024];
        // The first entry of the type is copied as its raw bytes into text, zero-terminated; a
        // negative result means there is none.
        int lenText = X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
        if (lenText <= 0)
            continue;
        // The attribute is appended as a SET child of listDER; a failure fails the whole name.
        if (!FormatX509StringDER(&listDER, nid, text, lenText))
            return TRACE_RET(0);
    }
    ERR_clear_error();
    // The common name read by its string type: the bytes taken above are UTF-8 in a UTF8String,
    // UCS-2 in a BMPString.
    resultNameCO->Clear();
    resultNameWide->Clear();
    // Only the first common name is read; a name without one leaves both outputs empty, without a
    // terminator.
    int indexCN = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (indexCN >= 0 && !NameToTexts(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, indexCN)), resultNameCO,
                                     resultNameWide))
        return TRACE_RET(0);
    ERR_clear_error();
    TArvoTLV name30;
    // listDER's SETs are encoded into its TagValue, wrapped in a SEQUENCE and encoded again. Each
    // value is written as PrintableString, so a UTF8String common name (tag 0x0C) comes back with
    // tag 0x13 and the same bytes, and attributes outside the list are left out.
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
        // Nine bytes hold the longest identifier of the table; lenOid says how many are used.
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
        // A nid missing from the table fails with a log.
        if (entry.nid != nid)
            continue;
        // SET { SEQUENCE { OBJECT IDENTIFIER, PrintableString } }
        TArvoTLV attribute, sequence;
        // Example for common name "AB": 06 03 55 04 03 and 13 02 41 42 make a SEQUENCE of 9
        // content bytes (30 09 ...), wrapped in SET 31 0B, 13 bytes in all, appended to listDER.
        int ok = attribute.AddTag(0x06, entry.oid, entry.lenOid, false) &&
                 attribute.AddTag(0x13, text, (unsigned int)lenText, false) && attribute.Encode() &&
                 sequence.AddTag(0x30, &attribute.TagValue) && sequence.Encode() &&
                 listDER->AddTag(0x31, &sequence.TagValue);
        return TRACE_RET(ok);
    }
    LOG_ERRO("nid=[0x%X] não implementado o OID\n", (unsigned int)nid);
    return TRACE_RET(0);
}

namespace {

// The hashes an EMSA-PSS encoding is made with.
const EVP_MD *DigestPSS(const char *hashName)
{
    // Names are compared exactly, case included; any other name gives null and the caller refuses
    // its parameters.
    if (!hashName)
        return nullptr;
    if (strcmp(hashName, "SHA1") == 0)
        return EVP_sha1();
    if (strcmp(hashName, "SHA256") == 0)
        return EVP_sha256();
    if (strcmp(hashName, "SHA384") == 0)
        return EVP_sha384();
    if (strcmp(hashName, "SHA512") == 0)
        return EVP_sha512();
    return nullptr;
}

} // namespace

int TCertificate::PublicKeyMaxSaltPSS(int lenHash)
{
    // rsaPublicKey is set only by loads that take the key from a certificate, so -1 follows any
    // other load.
    if (!rsaPublicKey || lenHash <= 0)
        return -1;
    // emLen = ceil(emBits / 8) with emBits = modBits - 1; the block holds the hash, the salt and
    // two more bytes (0x01 before the salt, 0xBC at the end).
    const int emBits = RSA_bits(rsaPublicKey) - 1;
    // Example: a 2,048-bit key and SHA-256 give emBits 2,047, emLen 256 and room 256 - 32 - 2 =
    // 222; a 1,024-bit key with SHA-512 gives 128 - 64 - 2 = 62.
    const int emLen = (emBits + 7) / 8;
    const int room = emLen - lenHash - 2;
    return room >= 0 ? room : -1;
}

int TCertificate::PublicKeyPaddingPSS(const char *hashName, const unsigned char *hash, int lenHash, int saltLen,
                                      unsigned char *buffOutput, int lenBuffOutput)
{
    TRACE_0("hashName=[%s] hash=[%p] lenHash=[%d] saltLen=[%d] buffOutput=[%p] lenBuffOutput=[%d]",
            hashName ? hashName : "", (const void *)hash, lenHash, saltLen, (void *)buffOutput, lenBuffOutput);
    const EVP_MD *md = DigestPSS(hashName);
    // The hash must fit the named digest and buffOutput must be exactly the modulus size, which
    // the padding fills. The salt length is checked here, so OpenSSL gets only an explicit length,
    // never one of its negative special values.
    if (!rsaPublicKey || !md || !hash || lenHash != EVP_MD_size(md) || !buffOutput ||
        lenBuffOutput != RSA_size(rsaPublicKey) || saltLen < 0 || saltLen > PublicKeyMaxSaltPSS(lenHash)) {
        LOG_ERRO("Parametro invalido, rsaPublicKey=[%p] hashName=[%s] lenHash=[%d] saltLen=[%d] lenBuffOutput=[%d]\n",
                 (void *)rsaPublicKey, hashName ? hashName : "", lenHash, saltLen, lenBuffOutput);
        return TRACE_RET(0);
    }
    char err[256];
    ERR_clear_error();
    // The same digest is used for the message hash and for MGF1; the output is the encoded block
    // before any RSA operation.
    if (RSA_padding_add_PKCS1_PSS_mgf1(rsaPublicKey, buffOutput, hash, md, md, saltLen) != 1) {
        LOG_ERRO("Falha na RSA_padding_add_PKCS1_PSS_mgf1 error=[%s]\n", SslErrorText(err, sizeof err));
        ERR_clear_error();
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TCertificate::PublicKeyVerifyPSS(const char *hashName, const unsigned char *hash, int lenHash, int saltLen,
                                     const unsigned char *block, int lenBlock)
{
    TRACE_0("hashName=[%s] hash=[%p] lenHash=[%d] saltLen=[%d] block=[%p] lenBlock=[%d]", hashName ? hashName : "",
            (const void *)hash, lenHash, saltLen, (const void *)block, lenBlock);
    const EVP_MD *md = DigestPSS(hashName);
    // The same rules as PublicKeyPaddingPSS; block is the encoded message already recovered with
    // the public key.
    if (!rsaPublicKey || !md || !hash || lenHash != EVP_MD_size(md) || !block ||
        lenBlock != RSA_size(rsaPublicKey) || saltLen < 0 || saltLen > PublicKeyMaxSaltPSS(lenHash)) {
        LOG_ERRO("Parametro invalido, rsaPublicKey=[%p] hashName=[%s] lenHash=[%d] saltLen=[%d] lenBlock=[%d]\n",
                 (void *)rsaPublicKey, hashName ? hashName : "", lenHash, saltLen, lenBlock);
        return TRACE_RET(0);
    }
    ERR_clear_error();
    // True only for a result of 1; errors are cleared so a mismatch leaves nothing on the queue.
    const int ok = RSA_verify_PKCS1_PSS_mgf1(rsaPublicKey, hash, md, md, block, saltLen) == 1;
    ERR_clear_error();
    return TRACE_RET(ok);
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
    // The input must be exactly the modulus size, and buffOutput must have room for that many
    // bytes.
    if (!buffInput || !buffOutput || lenBuffInput != rsaSize) {
        LOG_ERRO("Parametro invalido, buffInput=[%p] buffOutput=[%p] lenBuffInput=[%d] RSA_size=[%d]\n",
                 (const void *)buffInput, (void *)buffOutput, lenBuffInput, rsaSize);
        return TRACE_RET(0);
    }
    LOG_DUMP(DEBUG_INFO_L, "buffInput", buffInput, lenBuffInput);
    char err[256];
    ERR_clear_error();
    // padding goes to OpenSSL as given. Success needs an output as long as the input: encryption
    // writes the modulus size, but a decryption that strips padding returns fewer bytes and counts
    // as a failure, so decryption succeeds when the recovered data fills the whole modulus, as
    // with RSA_NO_PADDING.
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

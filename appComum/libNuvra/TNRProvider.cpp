/*
 * Implements the provider session core. It opens and closes sessions, hands out key and hash
 * objects kept in the session's lists, answers provider parameters from fixed tables, copies
 * results into callers' buffers and checks the handles that callers pass back. The first
 * OpenStorageProvider loads the certificate store. OpenKey, ImportKey and the container
 * enumeration all search that store. The last FreeProvider empties it, together with every listed
 * key, hash and session handle. The GetParam enumerations keep a cursor for each key in EnumNext,
 * so each key walks its own lists one item per call.
 */
#include "TNRProvider.h"

#include <cstring>
#include <string>

#include "AppEdition.h"
#include "ConexGlobal.h"
#include "PlatRotinas.h"
#include "TArvoMemory.h"
#include "TCertificate.h"
#include "TNRProviderDataHash.h"
#include "TNRProviderKey.h"
#include "TNuvra.h"
#include "TPlatTrace.h"
#include "nrAppGlobal.h"

// Every returned code goes through TRACE_RET_STATUS, so the trace records it, and the traced value
// comes back as an int.
#define NR_RET(code) ((int)TRACE_RET_STATUS((long)(code)))

namespace {

// How GetParam answers one provider parameter.
enum ParamKind {
    // The answer is ProvParam::value, handed out as a 4-byte DWORD.
    PARAM_DWORD,
    // The answer is ProvParam::text, with its terminator counted in the length.
    PARAM_TEXT,
    // The answer is NR_CSP_NAME, with its terminator.
    PARAM_CSP_NAME,
    // The answer is the serial number of the asked key's certificate, so a key with a certificate
    // is required.
    PARAM_CONTAINER,
    // GetParam gives no data for this kind and returns ProvParam::value as its result code.
    PARAM_CODE,
    PARAM_ENUM, // one item per call, value: which enumeration (ENUM_*)
};

// The enumerations, each with its cursor in the key asked (TNRProviderKey::EnumNext).
enum { ENUM_ALGS = 0, ENUM_ALGS_EX = 1, ENUM_CONTAINERS = 2 };

struct ProvParam {
    // The PP_* identifier that GetParam compares with paramGetType.
    DWORD type;
    ParamKind kind;
    DWORD value;      // PARAM_DWORD: the value; PARAM_CODE: the result
    const char *text; // PARAM_TEXT; PARAM_CODE: the name of the result in the log
};

// GetParam scans this whole table and keeps the last row whose type matches. PP_CONTAINER and
// PP_UNIQUE_CONTAINER give the same answer.
const ProvParam PROV_PARAMS[] = {
    {PP_ENUMALGS, PARAM_ENUM, ENUM_ALGS, nullptr},
    {PP_ENUMCONTAINERS, PARAM_ENUM, ENUM_CONTAINERS, nullptr},
    {PP_ENUMALGS_EX, PARAM_ENUM, ENUM_ALGS_EX, nullptr},
    {PP_IMPTYPE, PARAM_DWORD, CRYPT_IMPL_MIXED | CRYPT_IMPL_REMOVABLE, nullptr},
    {PP_NAME, PARAM_CSP_NAME, 0, nullptr},
    {PP_VERSION, PARAM_DWORD, 0x9999, nullptr},
    {PP_CONTAINER, PARAM_CONTAINER, 0, nullptr},
    {PP_UNIQUE_CONTAINER, PARAM_CONTAINER, 0, nullptr},
    {PP_PROVTYPE, PARAM_DWORD, PROV_RSA_FULL, nullptr},
    {PP_KEYSTORAGE, PARAM_DWORD, 1, nullptr},
    {PP_KEYSET_TYPE, PARAM_DWORD, 0, nullptr},
    {PP_SIG_KEYSIZE_INC, PARAM_DWORD, 1024, nullptr},
    {PP_KEYX_KEYSIZE_INC, PARAM_DWORD, 1024, nullptr},
    {PP_USE_HARDWARE_RNG, PARAM_CODE, ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {PP_KEYSPEC, PARAM_DWORD, AT_KEYEXCHANGE | AT_SIGNATURE, nullptr},
    {PP_SMARTCARD_READER, PARAM_TEXT, 0, "NRKeyCSP"},
};

// The algorithms this provider does: the hashes it computes or takes by value, and RSA signing
// and key exchange with the lengths of the service's keys. A length of 0 is the key's own.
struct EnumAlg {
    // Handed out as aiAlgid in both item layouts.
    ALG_ID algId;
    // bits is the default length in both layouts; 0 takes the key's length. minBits and maxBits
    // reach only the PROV_ENUMALGS_EX item.
    DWORD bits, minBits, maxBits;
    // name is cut to 19 characters in szName, and longName to 39 characters in szLongName, each
    // with a terminator added.
    const char *name;
    const char *longName;
};
// An algorithm cursor is a position in this array, so the row order is the enumeration order, and
// inserting a row shifts every later item.
const EnumAlg ENUM_ALGS_LIST[] = {
    {CALG_MD5, 128, 128, 128, "MD5", "Message Digest 5 (MD5)"},
    {CALG_SHA1, 160, 160, 160, "SHA-1", "Secure Hash Algorithm (SHA-1)"},
    {CALG_SHA_256, 256, 256, 256, "SHA-256", "Secure Hash Algorithm (SHA-256)"},
    {CALG_SHA_384, 384, 384, 384, "SHA-384", "Secure Hash Algorithm (SHA-384)"},
    {CALG_SHA_512, 512, 512, 512, "SHA-512", "Secure Hash Algorithm (SHA-512)"},
    {CALG_SSL3_SHAMD5, 288, 288, 288, "SSL3 SHAMD5", "SSL3 SHAMD5"},
    {CALG_RSA_SIGN, 0, 1024, 4096, "RSA_SIGN", "RSA Signature"},
    {CALG_RSA_KEYX, 0, 1024, 4096, "RSA_KEYX", "RSA Key Exchange"},
};
// The end of both algorithm enumerations.
const int ENUM_ALGS_COUNT = (int)(sizeof ENUM_ALGS_LIST / sizeof ENUM_ALGS_LIST[0]);

// The two answers' documented layouts (PROV_ENUMALGS, PROV_ENUMALGS_EX): names of at most 20
// and 40 characters with their terminators, lengths counting the terminator.
struct EnumAlgItem {
    ALG_ID aiAlgid;
    DWORD dwBitLen;
    DWORD dwNameLen;
    char szName[20];
};
// The struct's bytes are copied raw into the caller's buffer, so the size must be exactly 4+4+4+20
// = 32.
static_assert(sizeof(EnumAlgItem) == 32, "documented layout");
struct EnumAlgExItem {
    ALG_ID aiAlgid;
    DWORD dwDefaultLen;
    DWORD dwMinLen;
    DWORD dwMaxLen;
    DWORD dwProtocols;
    DWORD dwNameLen;
    char szName[20];
    DWORD dwLongNameLen;
    char szLongName[40];
};
// 6 DWORDs up to dwNameLen (24) + szName 20 + dwLongNameLen 4 + szLongName 40 = 88.
static_assert(sizeof(EnumAlgExItem) == 88, "documented layout");

// Copies at most room-1 characters and always writes a terminator. It returns the written length
// counting the terminator. "SHA-256" into 20 returns 8. A 25-character name into 20 keeps 19
// characters and returns 20. room must be at least 1.
DWORD CopyName(char *to, size_t room, const char *name)
{
    size_t len = strlen(name) + 1;
    if (len > room)
        len = room;
    memcpy(to, name, len - 1);
    to[len - 1] = 0;
    return (DWORD)len;
}

// Item `index` of an enumeration into `item`; false past its end.
bool EnumItem(int which, int index, const TNRProviderKey *key, std::string *item)
{
    // A negative cursor ends any enumeration.
    if (index < 0)
        return false;
    // The container enumeration walks listCertStore by position. Without the service object
    // nrNuvra it is empty at once.
    if (which == ENUM_CONTAINERS) {
        TCertificate *certificate = nrNuvra && index < nrNuvra->listCertStore.Count()
                                        ? nrNuvra->listCertStore.Get(index)
                                        : nullptr;
        if (!certificate)
            return false;
        const char *name = certificate->SerialNumber.Text();
        // The terminator is stored in the string, so the length GetParam hands out counts it.
        item->assign(name, strlen(name) + 1);
        return true;
    }
    // Both algorithm enumerations share ENUM_ALGS_LIST. Past its end, GetParam answers
    // ERROR_NO_MORE_ITEMS.
    if (index >= ENUM_ALGS_COUNT)
        return false;
    const EnumAlg &alg = ENUM_ALGS_LIST[index];
    // KeyLenght is multiplied by 8, so a value of 256 gives 2048 bits. A verify-context key has no
    // certificate and also gets 2048.
    DWORD keyBits = key && key->CertificateKey ? (DWORD)key->CertificateKey->KeyLenght * 8 : 2048;
    // Only the RSA rows have bits 0, so only they follow the key's length.
    DWORD bits = alg.bits ? alg.bits : keyBits;
    if (which == ENUM_ALGS) {
        EnumAlgItem out = {};
        out.aiAlgid = alg.algId;
        out.dwBitLen = bits;
        out.dwNameLen = CopyName(out.szName, sizeof out.szName, alg.name);
        // The struct's bytes become the item, so GetParam copies it just as it copies text.
        item->assign(reinterpret_cast<const char *>(&out), sizeof out);
    } else {
        EnumAlgExItem out = {};
        out.aiAlgid = alg.algId;
        out.dwDefaultLen = bits;
        out.dwMinLen = alg.minBits;
        out.dwMaxLen = alg.maxBits;
        // Every row gets CRYPT_FLAG_SIGNING except SSL3 SHAMD5, which gets 0.
        out.dwProtocols = alg.algId == CALG_SSL3_SHAMD5 ? 0 : CRYPT_FLAG_SIGNING;
        out.dwNameLen = CopyName(out.szName, sizeof out.szName, alg.name);
        out.dwLongNameLen = CopyName(out.szLongName, sizeof out.szLongName, alg.longName);
        item->assign(reinterpret_cast<const char *>(&out), sizeof out);
    }
    return true;
}

// The one valid session is the process-wide nrProvider. Any other non-null pointer is refused.
bool IsSession(const TNRProvider *hProvSession)
{
    return hProvSession && hProvSession == nrProvider;
}

// Whether the certificate's public key is this modulus (big-endian) and exponent.
bool HasPublicKey(TCertificate *certificate, const TArvoMemory &KeyModulus, unsigned int KeyExponent)
{
    // Length and bytes must both match. Both moduli are compared exactly as stored, with no byte
    // reversal.
    if (certificate->KeyModulus.LenFileData != KeyModulus.LenFileData ||
        memcmp(certificate->KeyModulus.FileData, KeyModulus.FileData, KeyModulus.LenFileData) != 0)
        return false;
    // The exponent is rebuilt big-endian, one byte at a time. Bytes 01 00 01 give 65537, and
    // leading zero bytes change nothing. Once a value passes 32 bits it can no longer equal an
    // unsigned int, so the loop stops early. An empty exponent gives 0.
    unsigned long long exponent = 0;
    for (unsigned int i = 0; i < certificate->KeyExponentPub.LenFileData; i++) {
        exponent = (exponent << 8) | certificate->KeyExponentPub.FileData[i];
        if (exponent > 0xFFFFFFFFull)
            return false;
    }
    return exponent == KeyExponent;
}

// The user's certificate with this public key. The CRC-32 of the modulus only pre-filters:
// another modulus of the same CRC-32 is easily made, so the whole key must be the certificate's.
// The key is opened by serial number and CRC-32, which must find this very certificate first.
TCertificate *FindPublicKey(const TArvoMemory &KeyModulus, unsigned int KeyExponent, unsigned int KeyModuleCRC32)
{
    // Without the service object there are no certificates to search.
    if (!nrNuvra)
        return nullptr;
    TListCertificate &list = nrNuvra->listCertStore;
    for (int i = 0; i < list.Count(); i++) {
        TCertificate *certificate = list.Get(i);
        if (!certificate || certificate->KeyModuleCRC32 != KeyModuleCRC32 ||
            !HasPublicKey(certificate, KeyModulus, KeyExponent))
            continue;
        // OpenKey later searches by this serial number and CRC-32. If that search would return
        // another certificate, the key opened would not be this one, so the loop goes on to the
        // next candidate.
        if (list.Search(nullptr, 0, certificate->SerialNumber.Text(), nullptr, KeyModuleCRC32) == certificate)
            return certificate;
    }
    return nullptr;
}

// The check of one handle given its lookup: NTE_INVALID_PARAMETER for none, ERROR_INVALID_HANDLE
// for one that is not in the list named.
int CheckHandle(const char *name, const char *list, ULONG_PTR handle, bool listed)
{
    // A zero handle counts as none, so it is checked before the lookup result.
    if (!handle) {
        LOG_ERRO("Parametro invalido, %s=[%p]\n", name, (void *)handle);
        return NTE_INVALID_PARAMETER;
    }
    if (!listed) {
        LOG_ERRO("%s=[%p] não existe na lista de %s\n", name, (void *)handle, list);
        return ERROR_INVALID_HANDLE;
    }
    return 0;
}

// A session can be looked up (the provider session exists) and stored.
bool CanFindSession(TNRProvider **hProvSessionResult)
{
    // Both the out pointer and the process session must exist before any lookup.
    if (hProvSessionResult && nrProvider)
        return true;
    LOG_ERRO("Parametro invalido, hProvSessionResult=[%p] nrProvider=[%p]\n", (void *)hProvSessionResult,
             (void *)nrProvider);
    return false;
}

} // namespace

// No session is open yet. The session count starts at 0, which is what OpenStorageProvider tests
// for the first open.
TNRProvider::TNRProvider() : QtdSession(0), HasFlagCryptSilent(0)
{
    TRACE_0();
}

// Empties both lists. For the key list, Clear destroys each listed object.
TNRProvider::~TNRProvider()
{
    TRACE_0();
    ListProvKey.Clear();
    ListProvDataHash.Clear();
}

// ---------------------------------------------------------------- handle checks

int nrGetProvSessionFromKey(TNRProvider **hProvSessionResult, ULONG_PTR hProviderKey)
{
    TRACE_0("hProvSessionResult=[%p] hProviderKey=[%p]", (void *)hProvSessionResult, (void *)hProviderKey);
    if (!CanFindSession(hProvSessionResult))
        return NR_RET(NTE_INVALID_PARAMETER);
    // The key is looked up only in the process session's list. Find returns null for every value
    // that is not a listed handle, zero included, so any such value ends with
    // ERROR_INVALID_HANDLE.
    TNRProviderKey *key = nrProvider->ListProvKey.Find(hProviderKey);
    if (!key) {
        LOG_ERRO("hProviderKey=[%p] não existe na lista de ListProvKey\n", (void *)hProviderKey);
        return NR_RET(ERROR_INVALID_HANDLE);
    }
    *hProvSessionResult = key->ProvSession;
    return NR_RET(0);
}

int nrGetProvSession(TNRProvider **hProvSessionResult, ULONG_PTR hProvSession)
{
    TRACE_0("hProvSessionResult=[%p] hProvSession=[%p]", (void *)hProvSessionResult, (void *)hProvSession);
    if (!CanFindSession(hProvSessionResult))
        return NR_RET(NTE_INVALID_PARAMETER);
    // The entry of a CNG provider handle is the session object, cast back to its type.
    TNRProvider *session = static_cast<TNRProvider *>(nrProvider->ListProvSession.Find(hProvSession));
    // CheckHandle tests the value before the lookup result, so a zero handle gives
    // NTE_INVALID_PARAMETER. The out pointer is written only on success.
    int result = CheckHandle("hProvSession", "ProvSession", hProvSession, session != nullptr);
    if (result == 0)
        *hProvSessionResult = session;
    return NR_RET(result);
}

int nrCheckParamExt(TNRProvider *hProvSession, int checkKey, ULONG_PTR hProviderKey, int checkHash,
                    ULONG_PTR hProviderHash)
{
    TRACE_0("hProvSession=[%p] checkKey=[%d] hProviderKey=[%p] checkHash=[%d] hProviderHash=[%p]",
            (void *)hProvSession, checkKey, (void *)hProviderKey, checkHash, (void *)hProviderHash);
    // The checks run in order: session, then key, then hash. The first failure skips the rest. The
    // list lookups dereference hProvSession only after it has been confirmed to be nrProvider.
    int result = CheckHandle("hProvSession", "ProvSession", (ULONG_PTR)hProvSession, IsSession(hProvSession));
    if (result == 0 && checkKey)
        result = CheckHandle("hProviderKey", "ListProvKey", hProviderKey,
                             hProvSession->ListProvKey.Find(hProviderKey) != nullptr);
    if (result == 0 && checkHash)
        result = CheckHandle("hProviderHash", "ListProvDataHash", hProviderHash,
                             hProvSession->ListProvDataHash.Find(hProviderHash) != nullptr);
    return NR_RET(result);
}

// Checks the session only.
int nrCheckParamExt(TNRProvider *hProvSession)
{
    return nrCheckParamExt(hProvSession, 0, 0, 0, 0);
}

// Checks the session and a key handle.
int nrCheckParamExt(TNRProvider *hProvSession, ULONG_PTR hProviderKey)
{
    return nrCheckParamExt(hProvSession, 1, hProviderKey, 0, 0);
}

// Checks the session, a key handle and a hash handle.
int nrCheckParamExt(TNRProvider *hProvSession, ULONG_PTR hProviderKey, ULONG_PTR hProviderHash)
{
    return nrCheckParamExt(hProvSession, 1, hProviderKey, 1, hProviderHash);
}

BOOL nrConvResultNTE(int code)
{
    // Success also resets the thread's last error, so callers never see an error left from
    // earlier.
    if (code == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    SetLastError((DWORD)code);
    LOG_ERRO("Setando SetLastError=[%s]\n", rot_GetLastErrorText());
    // Writing the log may have touched the thread's last error.
    SetLastError((DWORD)code);
    return FALSE;
}

// ---------------------------------------------------------------- sessions and keys

int TNRProvider::OpenStorageProvider(TNRProvider **hProvSession)
{
    TRACE_0("hProvSession=[%p] QtdSession=[%d]", (void *)hProvSession, QtdSession);
    if (!hProvSession) {
        LOG_ERRO("Parametro invalido, hProvSession=[%p]\n", (void *)hProvSession);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // Only the step from no open session to the first one loads anything. The certificate store is
    // reloaded each time, because the last FreeProvider emptied it. The identity is updated only
    // while it has no digest yet.
    if (QtdSession <= 0 && nrNuvra) {
        // Work kept out of the library's start-up, which runs under the loader lock. OpenSSL
        // first, before anything uses it, so that it is started the way a library needs.
        conex_InitOpenSSL();
        if (!nrNuvra->Identify.hashDNA.digestHexAscii)
            nrNuvra->Identify.Update();
        nrNuvra->Load_CertStore();
    }
    // Every session gets this same object. A count of 0, or one below 0, becomes 1; 2 becomes 3.
    QtdSession = QtdSession > 0 ? QtdSession + 1 : 1;
    *hProvSession = this;
    return NR_RET(0);
}

int TNRProvider::FreeProvider(TNRProvider *hProvSession, TNRProviderKey *hProviderKey)
{
    static const char NAME[] = "TNRProvider::FreeProvider";
    PLAT_LOG(DEBUG_HEAD_0, "<%s hProvSession=[%p] hProviderKey=[%p]>\n", NAME, (void *)hProvSession,
             (void *)hProviderKey);
    // Both closing paths keep the result at 0. Only a null session changes it.
    int result = 0;
    if (!hProvSession) {
        LOG_ERRO("Parametro invalido, hProvSession=[%p]\n", (void *)hProvSession);
        result = NTE_INVALID_PARAMETER;
    } else if (QtdSession <= 1) {
        QtdSession = 0;
        ListProvKey.Clear();
        ListProvDataHash.Clear();
        // Spends every CNG provider handle, so nrGetProvSession will refuse all of them
        // afterwards.
        ListProvSession.Clear();
        if (nrNuvra) {
            // The certificates go: nothing may keep pointing at them.
            nrNuvra->Conex.TokenSocket.Certificate = nullptr;
            nrNuvra->listCertStore.Clear();
        }
    } else {
        // Another session stays open. The key is destroyed only if it was still listed, so a null,
        // unknown or already removed key is left untouched.
        QtdSession--;
        if (hProviderKey && ListProvKey.Delete(hProviderKey))
            delete hProviderKey;
    }
    PLAT_LOG(DEBUG_HEAD_0, "</%s result=[0x%08X] QtdProvSession=[%d]>\n", NAME, (unsigned int)result, QtdSession);
    return result;
}

int TNRProvider::OpenKey(TNRProvider *hProvSession, TNRProviderKey **hProviderKey, const char *pszKeyName,
                         DWORD dwLegacyKeySpec, DWORD dwFlags, unsigned int KeyModuleCRC32)
{
    TRACE_0("hProvSession=[%p] pszKeyName=[%s] dwLegacyKeySpec=[%X] dwFlags=[%X] KeyModuleCRC32=[%08X]",
            (void *)hProvSession, pszKeyName ? pszKeyName : "", (unsigned int)dwLegacyKeySpec, (unsigned int)dwFlags,
            KeyModuleCRC32);
    // A name or a nonzero CRC-32 is needed, and an out pointer. dwLegacyKeySpec and dwFlags are
    // only logged.
    if ((!pszKeyName && KeyModuleCRC32 == 0) || !hProviderKey) {
        LOG_ERRO("Parametro invalido, hProviderKey=[%p], pszKeyName=[%p] KeyModuleCRC32=[%d]\n", (void *)hProviderKey,
                 (const void *)pszKeyName, (int)KeyModuleCRC32);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // The container name is the serial number as upper-case hexadecimal; an empty name names
    // no certificate.
    std::string serial = pszKeyName ? rot_AnsiUpperCase(pszKeyName) : "";
    TCertificate *certificate = nullptr;
    // An empty name skips the search and ends in NTE_NO_KEY. With no name at all, the search uses
    // the CRC-32 alone.
    if (nrNuvra && (!pszKeyName || !serial.empty()))
        certificate = nrNuvra->listCertStore.Search(nullptr, 0, pszKeyName ? serial.c_str() : nullptr, nullptr,
                                                    KeyModuleCRC32);
    if (!certificate) {
        LOG_ERRO("Chave não foi encontrada, pszKeyName=[%s] KeyModuleCRC32=[%08X]\n", serial.c_str(), KeyModuleCRC32);
        return NR_RET(NTE_NO_KEY);
    }
    // Each call makes a new key object, so opening the same certificate twice yields two handles,
    // each to be freed separately.
    TNRProviderKey *key = ListProvKey.AddNewKey(certificate);
    if (!key) {
        LOG_ERRO("Falha ao adicionar o Certificado no ListProvKey\n");
        return NR_RET(NTE_NO_MEMORY);
    }
    // Records the session that nrGetProvSessionFromKey hands back for this key.
    key->ProvSession = hProvSession;
    *hProviderKey = key;
    LOG_INFO("pszKeyName=[%s] KeyModuleCRC32=[%08X] encontrada com sucesso, hProviderKey=[%p] Count=[%d]\n",
             serial.c_str(), KeyModuleCRC32, (void *)key, ListProvKey.Count());
    return NR_RET(0);
}

int TNRProvider::OpenVerifyContext(TNRProvider *hProvSession, TNRProviderKey **hProviderKey)
{
    TRACE_0("hProvSession=[%p] hProviderKey=[%p]", (void *)hProvSession, (void *)hProviderKey);
    if (!hProviderKey) {
        LOG_ERRO("Parametro invalido, hProviderKey=[%p]\n", (void *)hProviderKey);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // The key has no certificate, so GetParam's container parameters refuse it and the algorithm
    // enumeration reports 2048 bits for RSA.
    TNRProviderKey *key = ListProvKey.AddNewKey();
    if (!key) {
        LOG_ERRO("Falha ao adicionar a chave no ListProvKey\n");
        return NR_RET(NTE_NO_MEMORY);
    }
    key->ProvSession = hProvSession;
    *hProviderKey = key;
    return NR_RET(0);
}

int TNRProvider::FreeKey(TNRProvider *hProvSession, TNRProviderKey *hProviderKey)
{
    TRACE_0("hProvSession=[%p] hProviderKey=[%p]", (void *)hProvSession, (void *)hProviderKey);
    if (!hProviderKey) {
        LOG_ERRO("Parametro invalido, hProviderKey=[%p]\n", (void *)hProviderKey);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // An unlisted key is neither deleted nor touched, and the call fails with NTE_NO_MEMORY. A
    // second FreeKey of the same pointer therefore ends here.
    if (!ListProvKey.Delete(hProviderKey)) {
        LOG_ERRO("Falha ao remover o hProviderKey=[%p] do ListProvKey\n", (void *)hProviderKey);
        return NR_RET(NTE_NO_MEMORY);
    }
    // Clears the connection's signing token whenever any key is released, whichever certificate
    // that key had.
    if (nrNuvra)
        nrNuvra->Conex.TokenSign.Clear();
    // The key is deleted only after leaving the list, so its handle can no longer reach it.
    delete hProviderKey;
    return NR_RET(0);
}

int TNRProvider::CreateHash(TNRProvider *hProvSession, TNRProviderKey *hProviderKey, ALG_ID Algid, ULONG_PTR hKey,
                            DWORD dwFlags, TNRProviderDataHash **hProviderHash)
{
    TRACE_0("hProvSession=[%p] hProviderKey=[%p] Algid=[%X] hKey=[%p] dwFlags=[%X]", (void *)hProvSession,
            (void *)hProviderKey, (unsigned int)Algid, (void *)hKey, (unsigned int)dwFlags);
    // hKey and dwFlags are only logged. The key's certificate plays no part in creating the hash.
    if (!hProviderKey || !hProviderHash) {
        LOG_ERRO("Parametro invalido, hProviderKey=[%p], hProviderHash=[%p]\n", (void *)hProviderKey,
                 (void *)hProviderHash);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // The hash is listed before its algorithm is checked. Every failure below takes it out of the
    // list and deletes it, so no handle to a half-made hash survives.
    TNRProviderDataHash *hash = ListProvDataHash.AddNewHash();
    if (!hash) {
        LOG_ERRO("Falha ao adicionar o Certificado no ListProvDataHash\n");
        return NR_RET(NTE_NO_MEMORY);
    }
    // Looks up the padding and OID row of Algid and stores it in the hash.
    int result = TNRProviderKey::EncryptDecryptHashGetPaddingOIDInfoAlgId(&hash->HashPaddingOIDInfo, Algid);
    if (result == 0 && hash->HashPaddingOIDInfo->HashAlgType == THT_NONE) {
        // The row without a hash (identifier 0) only serves signatures of bare values.
        LOG_ERRO("Algid=[%X] não é um algoritmo de hash\n", (unsigned int)Algid);
        result = NTE_BAD_ALGID;
    }
    if (result != 0) {
        ListProvDataHash.Delete(hash);
        delete hash;
        return NR_RET(result);
    }
    *hProviderHash = hash;
    return NR_RET(0);
}

int TNRProvider::DestroyHash(TNRProvider *hProvSession, TNRProviderDataHash *hProviderHash)
{
    TRACE_0("hProvSession=[%p] hProviderHash=[%p]", (void *)hProvSession, (void *)hProviderHash);
    if (!hProviderHash) {
        LOG_ERRO("Parametro invalido, hProviderHash=[%p]\n", (void *)hProviderHash);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // Same rule as FreeKey: an unlisted hash is left alone and gives NTE_NO_MEMORY.
    if (!ListProvDataHash.Delete(hProviderHash)) {
        LOG_ERRO("Falha ao remover o hProviderHash=[%p] do ListProvDataHash\n", (void *)hProviderHash);
        return NR_RET(NTE_NO_MEMORY);
    }
    delete hProviderHash;
    return NR_RET(0);
}

// ---------------------------------------------------------------- provider parameters

int TNRProvider::GetParam(TNRProvider *hProvSession, TNRProviderKey *hProviderKey, DWORD paramGetType,
                          BYTE *paramValue, DWORD *paramSize, DWORD dwFlags)
{
    TRACE_0("hProvSession=[%p] hProviderKey=[%p] paramGetType=[%X] paramValue=[%p] paramSize=[%p] dwFlags=[%X]",
            (void *)hProvSession, (void *)hProviderKey, (unsigned int)paramGetType, (void *)paramValue,
            (void *)paramSize, (unsigned int)dwFlags);
    // paramSize is required even when only the length is asked.
    if (!paramSize) {
        LOG_ERRO("Parametro invalido, paramSize=[%p]\n", (void *)paramSize);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    const ProvParam *param = nullptr;
    for (const ProvParam &p : PROV_PARAMS)
        if (p.type == paramGetType)
            param = &p;
    if (!param) {
        LOG_ERRO("paramGetType=[%X] não foi implementado, retornando NTE_BAD_TYPE\n", (unsigned int)paramGetType);
        return NR_RET(NTE_BAD_TYPE);
    }
    // These types return their stored code without writing paramSize. PP_USE_HARDWARE_RNG gives
    // ERROR_INVALID_PARAMETER.
    if (param->kind == PARAM_CODE) {
        LOG_ERRO("paramGetType=[%X] não foi implementado, retornando %s\n", (unsigned int)paramGetType, param->text);
        return NR_RET(param->value);
    }

    // Every kind starts as a 4-byte DWORD answer. The branches below replace it with an item or
    // text.
    DWORD dwordValue = param->value;
    const void *value = &dwordValue;
    DWORD sizeValue = sizeof dwordValue;
    const char *text = nullptr;
    int *cursor = nullptr; // advanced once the item is handed out
    std::string item;
    // Enumerations need a key, because the cursor lives in it.
    if (param->kind == PARAM_ENUM) {
        if (!hProviderKey) {
            LOG_ERRO("Parametro invalido, hProviderKey=[%p]\n", (void *)hProviderKey);
            return NR_RET(NTE_INVALID_PARAMETER);
        }
        // param->value is the ENUM_* number, which selects the cursor in EnumNext.
        cursor = &hProviderKey->EnumNext[param->value];
        if (dwFlags & CRYPT_FIRST)
            *cursor = 0;
        // At the end the cursor stays where it is, so later calls keep getting ERROR_NO_MORE_ITEMS
        // until CRYPT_FIRST restarts them. paramSize is not written.
        if (!EnumItem((int)param->value, *cursor, hProviderKey, &item)) {
            LOG_INFO("paramGetType=[%X] sem mais itens, retornando ERROR_NO_MORE_ITEMS\n", (unsigned int)paramGetType);
            return NR_RET(ERROR_NO_MORE_ITEMS);
        }
        // item lives until the function returns, so value stays valid through the copy.
        value = item.data();
        sizeValue = (DWORD)item.size();
    }
    if (param->kind == PARAM_TEXT)
        text = param->text;
    else if (param->kind == PARAM_CSP_NAME)
        text = NR_CSP_NAME;
    else if (param->kind == PARAM_CONTAINER) {
        // A verify-context key has no certificate and is refused here.
        if (!hProviderKey || !hProviderKey->CertificateKey) {
            LOG_ERRO("Parametro invalido, hProviderKey=[%p]\n", (void *)hProviderKey);
            return NR_RET(NTE_INVALID_PARAMETER);
        }
        text = hProviderKey->CertificateKey->SerialNumber.Text();
    }
    if (text) {
        value = text;
        // Text lengths count the terminator: "NRKeyCSP" gives 9.
        sizeValue = (DWORD)strlen(text) + 1;
    }

    int result = 0;
    // With no buffer only the length is returned, the result is 0 and the cursor stays, so the
    // next call with a buffer gets the same item.
    if (paramValue) {
        // A buffer too short is left as the caller gave it.
        if (*paramSize < sizeValue) {
            LOG_ERRO("Tamanho do parametro é maior do que o alocado, paramSize=[%d], SizeBuffReturn=[%d]\n",
                     (int)*paramSize, (int)sizeValue);
            // The cursor does not advance, so a retry with a larger buffer returns the same item.
            // paramSize still receives the length needed.
            result = ERROR_MORE_DATA;
        } else {
            // The whole given buffer is zeroed first, so bytes past the answer are 0.
            memset(paramValue, 0, *paramSize);
            memcpy(paramValue, value, sizeValue);
            // The cursor moves only once an item is delivered. A 32-byte buffer receives
            // PROV_ENUMALGS item 0 and moves the cursor from 0 to 1.
            if (cursor)
                (*cursor)++;
        }
    }
    *paramSize = sizeValue;
    return NR_RET(result);
}

int TNRProvider::SetParam(TNRProvider *hProvSession, TNRProviderKey *hProviderKey, DWORD paramSetType,
                          const BYTE *paramValue, DWORD dwFlags)
{
    TRACE_0("hProvSession=[%p] hProviderKey=[%p] paramSetType=[%X] paramValue=[%p] dwFlags=[%X]",
            (void *)hProvSession, (void *)hProviderKey, (unsigned int)paramSetType, (const void *)paramValue,
            (unsigned int)dwFlags);
    // Setting changes nothing. With a value, every type answers NTE_BAD_TYPE.
    if (!paramValue) {
        LOG_ERRO("Parametro invalido, paramValue=[%p]\n", (const void *)paramValue);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    LOG_ERRO("paramSetType=[%X] não foi implementado, retornando NTE_BAD_TYPE\n", (unsigned int)paramSetType);
    return NR_RET(NTE_BAD_TYPE);
}

int TNRProvider::CopyDataResult(TNRProvider *hProvSession, TArvoMemory *DataResult, BYTE *BuffToCopy,
                                DWORD *LenBuffToCopy, DWORD MaxLenBuffToCopy, int CodeTooSmall,
                                int InvertBuffToCopy)
{
    TRACE_0("hProvSession=[%p] DataResult=[%p] BuffToCopy=[%p] LenBuffToCopy=[%p] MaxLenBuffToCopy=[%d] "
            "InvertBuffToCopy=[%d]",
            (void *)hProvSession, (void *)DataResult, (void *)BuffToCopy, (void *)LenBuffToCopy,
            (int)MaxLenBuffToCopy, InvertBuffToCopy);
    if (!DataResult || !LenBuffToCopy) {
        LOG_ERRO("Parametro invalido, DataResult=[%p] LenBuffToCopy=[%p]\n", (void *)DataResult,
                 (void *)LenBuffToCopy);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    // An empty result is an error, never a zero-length success.
    if (DataResult->LenFileData == 0) {
        LOG_ERRO("Parametro invalido, DataResult->LenFileData=[%d]\n", (int)DataResult->LenFileData);
        return NR_RET(NTE_INVALID_PARAMETER);
    }
    int result = 0;
    // With no buffer, MaxLenBuffToCopy is ignored and the result is 0.
    if (!BuffToCopy) {
        LOG_INFO("Retornando apenas o tamanho LenBuffToCopy=[%d]\n", (int)DataResult->LenFileData);
    } else if (MaxLenBuffToCopy < DataResult->LenFileData) {
        LOG_ERRO("Tamanho do buffer a ser retornado é menor do que o recebido, MaxLenBuffToCopy=[%d] "
                 "LenFileData=[%d]\n",
                 (int)MaxLenBuffToCopy, (int)DataResult->LenFileData);
        result = CodeTooSmall;
    } else {
        if (InvertBuffToCopy) {
            LOG_INFO("Invertando Buffer de retorno para LITTLE-ENDIAN\n");
            // Copies the bytes in reverse order. A result 01 02 03 arrives as 03 02 01.
            memcpy_InverterBytes(BuffToCopy, DataResult->FileData, (int)DataResult->LenFileData);
        } else {
            memcpy(BuffToCopy, DataResult->FileData, DataResult->LenFileData);
        }
        LOG_DUMP(DEBUG_INFO_0, "Retornando DataValue", BuffToCopy, (int)DataResult->LenFileData);
    }
    *LenBuffToCopy = DataResult->LenFileData;
    return NR_RET(result);
}

int TNRProvider::ImportKey(TNRProvider *hProvSession, const BYTE *pbData, DWORD dwDataLen,
                           TNRProviderKey **hProviderKey)
{
    TRACE_0("hProvSession=[%p] pbData=[%p] dwDataLen=[%d] hProviderKey=[%p]", (void *)hProvSession,
            (const void *)pbData, (int)dwDataLen, (void *)hProviderKey);
    TArvoMemory KeyModulus;
    unsigned int KeyExponent = 0, KeyModuleCRC32 = 0;
    // Parses the PUBLICKEYBLOB into the modulus, exponent and modulus CRC-32. Its error codes are
    // returned unchanged.
    int result = TNRProviderKey::ReadPublicKeyBlob(pbData, dwDataLen, &KeyModulus, &KeyExponent, &KeyModuleCRC32);
    TCertificate *certificate = nullptr;
    if (result == 0) {
        certificate = FindPublicKey(KeyModulus, KeyExponent, KeyModuleCRC32);
        if (!certificate) {
            LOG_ERRO("Chave não foi encontrada, KeyModuleCRC32=[%08X] KeyExponent=[%u]\n", KeyModuleCRC32,
                     KeyExponent);
            result = NTE_NO_KEY;
        }
    }
    if (result == 0)
        result = OpenKey(hProvSession, hProviderKey, certificate->SerialNumber.Text(), 0, 0, KeyModuleCRC32);
    // *hProviderKey is read only after OpenKey succeeded, because only then has it been written.
    if (result == 0)
        LOG_INFO("Retornando hProviderNewKey=[%p]\n", (void *)*hProviderKey);
    return NR_RET(result);
}

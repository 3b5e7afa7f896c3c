/*
 * Checks a PE file's Authenticode signature against a pinned certificate thumbprint, reading the
 * file only through a ReadAt callback bounded by its size. VerifyAll chains the steps and stops at
 * the first one that does not give SIGN_VALID: header layout, the single WIN_CERTIFICATE, the
 * signed image digest, its recomputation, the signer's signature, then a chain to the pinned
 * certificate. VerifyImage turns the resulting Veredito into a logged Result with a detail text,
 * and Verify supplies a Windows handle as the reader.
 */
#include "TAuthenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "TPlatTrace.h"

namespace atualizador {

namespace {

typedef TAuthenticode::Result Result;

const char OID_SPC_INDIRECT_DATA[] = "1.3.6.1.4.1.311.2.1.4";
const char OID_SPC_PE_IMAGE_DATA[] = "1.3.6.1.4.1.311.2.1.15";

// Offsets within the optional header count from its start, and FILE_HEADER_SIZE counts from just
// after the PE signature.
enum : uint32_t {
    DOS_HEADER_SIZE = 64,
    DOS_LFANEW = 0x3C,
    FILE_HEADER_SIZE = 20,        // after the 4-byte "PE\0\0"
    SECTION_HEADER_SIZE = 40,
    OPTIONAL_MAGIC_PE32 = 0x10B,
    OPTIONAL_MAGIC_PE32_PLUS = 0x20B,
    OPTIONAL_CHECKSUM = 64,       // the same place in both forms
    OPTIONAL_SIZE_OF_HEADERS = 60,
    DIRECTORY_ENTRY_SIZE = 8,
    DIRECTORY_SECURITY = 4,       // the attribute certificate table: a file offset, not an RVA
    WIN_CERTIFICATE_HEADER = 8,
    WIN_CERT_REVISION_2_0 = 0x0200,
    WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002,
    TABLE_ALIGNMENT = 8,
};

struct FreeX509Store { void operator()(X509_STORE *p) const { X509_STORE_free(p); } };
struct FreeX509StoreCtx { void operator()(X509_STORE_CTX *p) const { X509_STORE_CTX_free(p); } };
struct FreePkcs7 { void operator()(PKCS7 *p) const { PKCS7_free(p); } };
struct FreeBio { void operator()(BIO *p) const { BIO_free(p); } };
struct FreeMdCtx { void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); } };
struct FreeObject { void operator()(ASN1_OBJECT *p) const { ASN1_OBJECT_free(p); } };
struct FreeSig { void operator()(X509_SIG *p) const { X509_SIG_free(p); } };
// sk_X509_free releases only the stack: the certificates returned by PKCS7_get0_signers remain
// owned by the PKCS7.
struct FreeSigners { void operator()(STACK_OF(X509) *p) const { sk_X509_free(p); } };

// The file and its size; every read is checked against the size first, in 64-bit arithmetic.
struct Image {
    // Called with context, a file offset, a buffer and a length; it must fill the whole buffer or
    // return false.
    TAuthenticode::ReadAt read;
    void *context;
    uint64_t size;

    bool Read(uint64_t offset, void *buffer, uint64_t len) const
    {
        // offset <= size is tested before size - offset, so the subtraction cannot wrap. For
        // example, size 100, offset 96 and len 8 fail because 8 > 4.
        return offset <= size && len <= size - offset && read(context, offset, buffer, (size_t)len);
    }
    bool U16(uint64_t offset, uint32_t *value) const
    {
        unsigned char b[2];
        if (!Read(offset, b, sizeof b))
            return false;
        *value = (uint32_t)b[0] | (uint32_t)b[1] << 8;
        return true;
    }
    bool U32(uint64_t offset, uint32_t *value) const
    {
        unsigned char b[4];
        if (!Read(offset, b, sizeof b))
            return false;
        *value = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
        return true;
    }
    // Accepts at most TABLE_ALIGNMENT bytes and refuses longer runs. len 0 succeeds whenever the
    // offset lies within the file.
    bool Zeros(uint64_t offset, uint64_t len) const
    {
        unsigned char b[TABLE_ALIGNMENT];
        if (len > sizeof b || !Read(offset, b, len))
            return false;
        for (uint64_t i = 0; i < len; i++)
            if (b[i] != 0)
                return false;
        return true;
    }
};

// Where the parts the image digest leaves out are.
struct Layout {
    uint64_t checksum = 0;  // the optional header's 4-byte checksum
    uint64_t certEntry = 0; // the certificate table's 8-byte directory entry
    uint64_t table = 0;     // the table: a file offset
    uint64_t tableSize = 0;
};

// The outcome of a step: its result and, when the step refuses the file, why.
struct Veredito {
    // SIGN_VALID means the step passed, and why is then empty.
    Result result;
    std::string why;
};

Veredito Ok()
{
    return {TAuthenticode::SIGN_VALID, ""};
}

Veredito Falha(Result result, const std::string &why)
{
    return {result, why};
}

std::string OpenSslReason()
{
    // Peeks without removing the error from the queue; VerifyImage clears the queue after every
    // check.
    const unsigned long err = ERR_peek_last_error();
    const char *reason = err ? ERR_reason_error_string(err) : nullptr;
    return reason ? reason : "sem detalhe";
}

// Skips spaces and colons, so "AB:CD..." and "abcd..." parse the same. 40 hex digits give a
// 20-byte pin and 64 give a 32-byte pin, the size SameThumbprint uses to choose SHA-1 or SHA-256.
// Null text yields no digits and is refused, as is any other character.
bool ParseThumbprint(const char *text, std::vector<unsigned char> *bytes)
{
    std::string hex;
    for (const char *p = text; p && *p; p++) {
        if (*p == ' ' || *p == ':')
            continue;
        if (!isxdigit((unsigned char)*p))
            return false;
        hex += *p;
    }
    if (hex.size() != 40 && hex.size() != 64)
        return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes->push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return true;
}

// The PE headers up to the certificate table's directory entry, and the table's place.
Veredito ParseHeaders(const Image &image, Layout *layout)
{
    unsigned char magic[4];
    // The file must hold at least the 64-byte DOS header and start with "MZ".
    if (image.size < DOS_HEADER_SIZE || !image.Read(0, magic, 2) || magic[0] != 'M' || magic[1] != 'Z')
        return Falha(TAuthenticode::SIGN_MALFORMED, "sem cabecalho MZ");
    uint32_t lfanew = 0;
    // Read is bounds-checked, so an lfanew pointing past the file fails here instead of reading
    // beyond it.
    if (!image.U32(DOS_LFANEW, &lfanew) || !image.Read(lfanew, magic, 4) || memcmp(magic, "PE\0\0", 4) != 0)
        return Falha(TAuthenticode::SIGN_MALFORMED, "sem assinatura PE no deslocamento do cabecalho");
    const uint64_t fileHeader = (uint64_t)lfanew + 4;
    uint32_t sections = 0, optionalSize = 0, optionalMagic = 0;
    if (!image.U16(fileHeader + 2, &sections) || !image.U16(fileHeader + 16, &optionalSize))
        return Falha(TAuthenticode::SIGN_MALFORMED, "cabecalho COFF truncado");
    const uint64_t optional = fileHeader + FILE_HEADER_SIZE;
    // The whole optional header, as sized by the file header, must lie inside the file.
    if (optional > image.size || optionalSize > image.size - optional || !image.U16(optional, &optionalMagic))
        return Falha(TAuthenticode::SIGN_MALFORMED, "cabecalho opcional alem do fim do arquivo");
    uint64_t directories, countField;
    if (optionalMagic == OPTIONAL_MAGIC_PE32) {
        countField = 92;
        directories = 96;
    } else if (optionalMagic == OPTIONAL_MAGIC_PE32_PLUS) {
        countField = 108;
        directories = 112;
    } else {
        return Falha(TAuthenticode::SIGN_MALFORMED, "cabecalho opcional de tipo desconhecido");
    }
    uint32_t count = 0, sizeOfHeaders = 0;
    // For PE32 the entry is at 96 + 4 * 8 = 128. The directory count must be above 4, and the
    // entry must end within the header, so optionalSize must be at least 136.
    const uint64_t entry = directories + DIRECTORY_SECURITY * DIRECTORY_ENTRY_SIZE;
    if (!image.U32(optional + countField, &count) || count <= DIRECTORY_SECURITY ||
        entry + DIRECTORY_ENTRY_SIZE > optionalSize)
        return Falha(TAuthenticode::SIGN_MALFORMED, "sem entrada da tabela de certificados no cabecalho");
    if (!image.U32(optional + OPTIONAL_SIZE_OF_HEADERS, &sizeOfHeaders))
        return Falha(TAuthenticode::SIGN_MALFORMED, "cabecalho opcional truncado");
    layout->checksum = optional + OPTIONAL_CHECKSUM;
    layout->certEntry = optional + entry;
    uint32_t table = 0, tableSize = 0;
    if (!image.U32(layout->certEntry, &table) || !image.U32(layout->certEntry + 4, &tableSize))
        return Falha(TAuthenticode::SIGN_MALFORMED, "entrada da tabela de certificados truncada");

    // Every section's raw data lies in the file, before the certificate table.
    const uint64_t sectionTable = optional + optionalSize;
    // Without a table, the sections are bounded by the file's end; with one, by the table's
    // offset.
    const uint64_t dataEnd = table != 0 ? table : image.size;
    for (uint32_t i = 0; i < sections; i++) {
        uint32_t rawSize = 0, rawPointer = 0;
        const uint64_t header = sectionTable + (uint64_t)i * SECTION_HEADER_SIZE;
        if (!image.U32(header + 16, &rawSize) || !image.U32(header + 20, &rawPointer))
            return Falha(TAuthenticode::SIGN_MALFORMED, "tabela de secoes alem do fim do arquivo");
        // The sum is taken in 64 bits, so a large pointer plus size cannot wrap. Sections with no
        // raw data are not checked.
        if (rawSize != 0 && (uint64_t)rawPointer + rawSize > dataEnd)
            return Falha(TAuthenticode::SIGN_MALFORMED, "secao alem do fim dos dados do programa");
    }

    // Both fields zero means the file is unsigned; only one of them zero is refused as malformed.
    if (table == 0 && tableSize == 0)
        return Falha(TAuthenticode::SIGN_UNSIGNED, "sem tabela de certificados");
    if (table == 0 || tableSize < WIN_CERTIFICATE_HEADER)
        return Falha(TAuthenticode::SIGN_MALFORMED, "entrada da tabela de certificados incoerente");
    // The table must be 8-aligned and lie after both the directory entry and SizeOfHeaders. This
    // also guarantees the three hashed ranges in CheckImageDigest come in order.
    if (table % TABLE_ALIGNMENT != 0 || table < layout->certEntry + DIRECTORY_ENTRY_SIZE || table < sizeOfHeaders)
        return Falha(TAuthenticode::SIGN_MALFORMED, "tabela de certificados dentro dos cabecalhos ou desalinhada");
    if (tableSize > TAuthenticode::MAX_SIGNATURE_SIZE)
        return Falha(TAuthenticode::SIGN_MALFORMED, "tabela de certificados grande demais");
    const uint64_t end = (uint64_t)table + tableSize;
    if (end > image.size)
        return Falha(TAuthenticode::SIGN_MALFORMED, "tabela de certificados alem do fim do arquivo");
    // The table is the file's last content: after it, at most the zeros that align the file's end.
    const uint64_t after = image.size - end;
    // For example, with size 1000 and a table ending at 996, the 4 trailing bytes are allowed only
    // because 1000 is a multiple of 8 and the bytes are zeros. With size 1003 and 3 trailing
    // bytes, the file is refused.
    if (after != 0 && (after >= TABLE_ALIGNMENT || image.size % TABLE_ALIGNMENT != 0 || !image.Zeros(end, after)))
        return Falha(TAuthenticode::SIGN_MALFORMED, "conteudo depois da tabela de certificados");
    layout->table = table;
    layout->tableSize = tableSize;
    return Ok();
}

// The table's one WIN_CERTIFICATE, whose PKCS#7 bytes go to *signature.
Veredito ReadCertificate(const Image &image, const Layout &layout, std::vector<unsigned char> *signature)
{
    uint32_t length = 0, revision = 0, type = 0;
    if (!image.U32(layout.table, &length) || !image.U16(layout.table + 4, &revision) ||
        !image.U16(layout.table + 6, &type))
        return Falha(TAuthenticode::SIGN_MALFORMED, "WIN_CERTIFICATE ilegivel");
    // length includes the 8-byte header and must fit in the table. With tableSize 1000, a length
    // of 995 leaves 5 zero bytes and is accepted; a length of 990 leaves 10 bytes and is refused.
    if (length < WIN_CERTIFICATE_HEADER || length > layout.tableSize)
        return Falha(TAuthenticode::SIGN_MALFORMED, "WIN_CERTIFICATE de tamanho incoerente");
    // Only the zeros that align the entry may follow it: a second entry is refused.
    if (layout.tableSize - length >= TABLE_ALIGNMENT || !image.Zeros(layout.table + length, layout.tableSize - length))
        return Falha(TAuthenticode::SIGN_MALFORMED, "mais de um WIN_CERTIFICATE na tabela");
    if (revision != WIN_CERT_REVISION_2_0 || type != WIN_CERT_TYPE_PKCS_SIGNED_DATA)
        return Falha(TAuthenticode::SIGN_MALFORMED, "WIN_CERTIFICATE de revisao ou tipo nao aceito");
    // A length of exactly 8 gives an empty signature, which the PKCS#7 parse in VerifyAll then
    // refuses.
    signature->resize(length - WIN_CERTIFICATE_HEADER);
    if (!signature->empty() && !image.Read(layout.table + WIN_CERTIFICATE_HEADER, signature->data(), signature->size()))
        return Falha(TAuthenticode::SIGN_MALFORMED, "WIN_CERTIFICATE ilegivel");
    return Ok();
}

// One DER element of the given universal tag at *p (at most max bytes), definite length; its
// content goes to *body/*len and *p moves past it.
bool Element(const unsigned char **p, long max, int expectedTag, const unsigned char **body, long *len)
{
    const unsigned char *q = *p;
    int tag = 0, cls = 0;
    // Bit 0x80 marks a parse error, which includes a length past max, and bit 0x01 an indefinite
    // length. Both are refused, as is any non-universal class or different tag.
    const int ret = ASN1_get_object(&q, len, &tag, &cls, max);
    if ((ret & 0x80) || (ret & 0x01) || cls != V_ASN1_UNIVERSAL || tag != expectedTag)
        return false;
    *body = q;
    *p = q + *len;
    return true;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
// The content the signer's messageDigest covers is that SEQUENCE's content octets, without its
// own tag and length: *signedBytes/*signedLen.
Veredito ParseIndirectData(PKCS7 *p7, const EVP_MD **md, std::vector<unsigned char> *digest,
                           const unsigned char **signedBytes, long *signedLen)
{
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents)
        return Falha(TAuthenticode::SIGN_MALFORMED, "PKCS#7 sem SignedData");
    PKCS7 *contents = p7->d.sign->contents;
    std::unique_ptr<ASN1_OBJECT, FreeObject> indirect(OBJ_txt2obj(OID_SPC_INDIRECT_DATA, 1));
    std::unique_ptr<ASN1_OBJECT, FreeObject> peImage(OBJ_txt2obj(OID_SPC_PE_IMAGE_DATA, 1));
    if (!indirect || !peImage)
        return Falha(TAuthenticode::SIGN_MALFORMED, "sem memoria");
    // OpenSSL keeps a content type it does not know as an ASN1_TYPE; here it must be the
    // SpcIndirectDataContent type held as a SEQUENCE.
    if (!contents->type || OBJ_cmp(contents->type, indirect.get()) != 0 || !contents->d.other ||
        contents->d.other->type != V_ASN1_SEQUENCE || !contents->d.other->value.sequence)
        return Falha(TAuthenticode::SIGN_MALFORMED, "conteudo assinado nao e SpcIndirectDataContent");
    const ASN1_STRING *sequence = contents->d.other->value.sequence;
    const unsigned char *p = sequence->data, *body = nullptr, *inner = nullptr;
    const unsigned char *const end = sequence->data + sequence->length;
    long len = 0, innerLen = 0;
    // The stored value is the whole DER SEQUENCE. Element strips its tag and length, and p must
    // land exactly at the end, so no trailing bytes are allowed.
    if (!Element(&p, end - p, V_ASN1_SEQUENCE, &body, &len) || p != end)
        return Falha(TAuthenticode::SIGN_MALFORMED, "SpcIndirectDataContent mal formado");
    *signedBytes = body;
    *signedLen = len;

    const unsigned char *field = body;
    const unsigned char *const fieldsEnd = body + len;
    if (!Element(&field, fieldsEnd - field, V_ASN1_SEQUENCE, &inner, &innerLen))
        return Falha(TAuthenticode::SIGN_MALFORMED, "SpcIndirectDataContent sem o tipo dos dados");
    // Only the type OID of the first field is parsed and compared; its optional value is not
    // examined.
    std::unique_ptr<ASN1_OBJECT, FreeObject> dataType(d2i_ASN1_OBJECT(nullptr, &inner, innerLen));
    if (!dataType || OBJ_cmp(dataType.get(), peImage.get()) != 0)
        return Falha(TAuthenticode::SIGN_MALFORMED, "dados assinados nao sao de uma imagem PE");
    // The DigestInfo must be the last field and end exactly where the SEQUENCE ends.
    std::unique_ptr<X509_SIG, FreeSig> digestInfo(d2i_X509_SIG(nullptr, &field, fieldsEnd - field));
    if (!digestInfo || field != fieldsEnd)
        return Falha(TAuthenticode::SIGN_MALFORMED, "SpcIndirectDataContent sem DigestInfo");
    const X509_ALGOR *algorithm = nullptr;
    const ASN1_OCTET_STRING *value = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, &value);
    const ASN1_OBJECT *algorithmObject = nullptr;
    X509_ALGOR_get0(&algorithmObject, nullptr, nullptr, algorithm);
    // Only these four algorithms are accepted; anything else, such as MD5, is refused.
    switch (OBJ_obj2nid(algorithmObject)) {
    case NID_sha1: *md = EVP_sha1(); break;
    case NID_sha256: *md = EVP_sha256(); break;
    case NID_sha384: *md = EVP_sha384(); break;
    case NID_sha512: *md = EVP_sha512(); break;
    default: return Falha(TAuthenticode::SIGN_MALFORMED, "algoritmo do resumo da imagem nao aceito");
    }
    // The signed digest must match the algorithm's size, for example 32 bytes for SHA-256.
    if (!value || value->length != EVP_MD_size(*md))
        return Falha(TAuthenticode::SIGN_MALFORMED, "resumo da imagem de tamanho incoerente");
    digest->assign(value->data, value->data + value->length);
    return Ok();
}

// Feeds [from, to) to the digest in pieces the size of chunk. An empty range (from >= to) adds
// nothing.
bool DigestRange(const Image &image, EVP_MD_CTX *ctx, uint64_t from, uint64_t to, std::vector<unsigned char> &chunk)
{
    while (from < to) {
        const uint64_t piece = to - from < chunk.size() ? to - from : chunk.size();
        if (!image.Read(from, chunk.data(), piece) || EVP_DigestUpdate(ctx, chunk.data(), (size_t)piece) != 1)
            return false;
        from += piece;
    }
    return true;
}

// The Authenticode image digest: the whole file up to the certificate table, less the checksum
// and the table's directory entry.
Veredito CheckImageDigest(const Image &image, const Layout &layout, const EVP_MD *md,
                          const std::vector<unsigned char> &expected)
{
    std::unique_ptr<EVP_MD_CTX, FreeMdCtx> ctx(EVP_MD_CTX_new());
    std::vector<unsigned char> chunk(TAuthenticode::CHUNK_SIZE);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    // Hashes three ranges: [0, checksum), [checksum+4, certEntry) and [certEntry+8, table). For
    // example, with the optional header at 0x98, the bytes 0xD8..0xDB and 0x118..0x11F are skipped
    // for a PE32. Nothing from the table's start onward is hashed.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        !DigestRange(image, ctx.get(), 0, layout.checksum, chunk) ||
        !DigestRange(image, ctx.get(), layout.checksum + 4, layout.certEntry, chunk) ||
        !DigestRange(image, ctx.get(), layout.certEntry + DIRECTORY_ENTRY_SIZE, layout.table, chunk) ||
        EVP_DigestFinal_ex(ctx.get(), digest, &digestLen) != 1)
        return Falha(TAuthenticode::SIGN_MALFORMED, "falha ao ler o programa para o resumo da imagem");
    if (digestLen != expected.size() || memcmp(digest, expected.data(), digestLen) != 0)
        return Falha(TAuthenticode::SIGN_BAD_IMAGE_DIGEST, std::string("resumo da imagem ") + EVP_MD_get0_name(md) +
                                                               " difere do assinado");
    return Ok();
}

// The one signer's signature over its authenticated attributes, whose messageDigest covers the
// signed bytes and whose content type is SpcIndirectDataContent. The signer's certificate to *signer.
Veredito CheckSignature(PKCS7 *p7, const unsigned char *signedBytes, long signedLen, X509 **signer)
{
    // Exactly one SignerInfo is accepted.
    STACK_OF(PKCS7_SIGNER_INFO) *infos = PKCS7_get_signer_info(p7);
    if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) != 1)
        return Falha(TAuthenticode::SIGN_MALFORMED, "a assinatura deve ter um so signatario");
    PKCS7_SIGNER_INFO *info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    // The contentType signed attribute must name SpcIndirectDataContent too, matching the content
    // checked in ParseIndirectData.
    ASN1_TYPE *contentType = PKCS7_get_signed_attribute(info, NID_pkcs9_contentType);
    std::unique_ptr<ASN1_OBJECT, FreeObject> indirect(OBJ_txt2obj(OID_SPC_INDIRECT_DATA, 1));
    if (!contentType || contentType->type != V_ASN1_OBJECT || !indirect ||
        OBJ_cmp(contentType->value.object, indirect.get()) != 0)
        return Falha(TAuthenticode::SIGN_BAD_SIGNATURE, "atributos assinados sem o tipo SpcIndirectDataContent");
    // OpenSSL's verification loses its copy of the content when it meets a digest it does not
    // know: such a signature is refused before.
    STACK_OF(X509_ALGOR) *algorithms = p7->d.sign->md_algs;
    for (int i = 0; algorithms && i < sk_X509_ALGOR_num(algorithms); i++)
        if (!EVP_get_digestbyobj(sk_X509_ALGOR_value(algorithms, i)->algorithm))
            return Falha(TAuthenticode::SIGN_MALFORMED, "algoritmo de resumo desconhecido na assinatura");
    // The memory BIO over signedBytes is the detached content that PKCS7_verify digests and
    // compares with messageDigest. PKCS7_NOVERIFY skips the certificate chain here, since
    // CheckPublisher checks it against the pin, and PKCS7_BINARY passes the bytes through
    // unchanged.
    std::unique_ptr<BIO, FreeBio> content(BIO_new_mem_buf(signedBytes, (int)signedLen));
    if (!content || PKCS7_verify(p7, nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return Falha(TAuthenticode::SIGN_BAD_SIGNATURE, "assinatura nao confere: " + OpenSslReason());
    // The returned certificate stays valid while p7 lives, which covers CheckPublisher and the
    // subject read in VerifyAll.
    std::unique_ptr<STACK_OF(X509), FreeSigners> signers(PKCS7_get0_signers(p7, nullptr, 0));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return Falha(TAuthenticode::SIGN_BAD_SIGNATURE, "certificado do signatario ausente");
    *signer = sk_X509_value(signers.get(), 0);
    return Ok();
}

bool SameThumbprint(X509 *cert, const std::vector<unsigned char> &pin)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const EVP_MD *md = pin.size() == 20 ? EVP_sha1() : EVP_sha256();
    return X509_digest(cert, md, digest, &len) == 1 && len == pin.size() && memcmp(digest, pin.data(), len) == 0;
}

std::string Subject(X509 *cert)
{
    // The subject is cut to 255 characters and is used only in messages.
    char text[256] = "";
    X509_NAME_oneline(X509_get_subject_name(cert), text, sizeof text);
    return text;
}

// The signer leads to the pinned certificate through the signature's certificates, each valid
// now; the pinned one is the chain's anchor, whether or not it is self-signed.
Veredito CheckPublisher(PKCS7 *p7, X509 *signer, const std::vector<unsigned char> &pin)
{
    STACK_OF(X509) *certs = p7->d.sign->cert;
    X509 *pinned = nullptr;
    // Takes the first certificate carried in the signature whose thumbprint equals the pin.
    for (int i = 0; certs && i < sk_X509_num(certs) && !pinned; i++)
        if (SameThumbprint(sk_X509_value(certs, i), pin))
            pinned = sk_X509_value(certs, i);
    if (!pinned)
        return Falha(TAuthenticode::SIGN_NOT_PUBLISHER, "certificado fixado ausente da assinatura de " + Subject(signer));

    std::unique_ptr<X509_STORE, FreeX509Store> store(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, FreeX509StoreCtx> ctx(X509_STORE_CTX_new());
    // The store holds only the pinned certificate as its trust anchor, and the signature's own
    // certificates are passed in as untrusted intermediates.
    if (!store || !ctx || X509_STORE_add_cert(store.get(), pinned) != 1 ||
        X509_STORE_CTX_init(ctx.get(), store.get(), signer, certs) != 1)
        return Falha(TAuthenticode::SIGN_MALFORMED, "sem memoria");
    // PARTIAL_CHAIN lets the chain end at the pinned certificate even when it is not self-signed.
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (X509_verify_cert(ctx.get()) != 1) {
        const int err = X509_STORE_CTX_get_error(ctx.get());
        const std::string why = std::string(X509_verify_cert_error_string(err)) + " (" + Subject(signer) + ")";
        // Errors meaning no path to the pinned anchor are reported as SIGN_NOT_PUBLISHER; any
        // other chain error is reported as SIGN_BAD_SIGNATURE.
        switch (err) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return Falha(TAuthenticode::SIGN_NOT_PUBLISHER, "sem cadeia ate o certificado fixado: " + why);
        default:
            return Falha(TAuthenticode::SIGN_BAD_SIGNATURE, "cadeia do signatario invalida: " + why);
        }
    }
    // The chain may go on above the pinned certificate (to a root carried in the signature):
    // what counts is the part from the signer to the pinned one.
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx.get());
    // Index 0 is the signer; this finds how far up the chain the pinned certificate sits.
    int anchor = 0;
    const int length = chain ? sk_X509_num(chain) : 0;
    while (anchor < length && !SameThumbprint(sk_X509_value(chain, anchor), pin))
        anchor++;
    if (anchor == length)
        return Falha(TAuthenticode::SIGN_NOT_PUBLISHER, "cadeia nao passa pelo certificado fixado");
    for (int i = 0; i <= anchor; i++) {
        X509 *cert = sk_X509_value(chain, i);
        // X509_cmp_current_time returns -1 for a time before now, 1 for a time after it, and 0 on
        // error, so an unreadable validity date is refused as well.
        if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0 || X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0)
            return Falha(TAuthenticode::SIGN_BAD_SIGNATURE, "certificado fora da validade: " + Subject(cert));
    }
    // Without an extended key usage a certificate serves any purpose; with one, it must name code signing.
    if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
        return Falha(TAuthenticode::SIGN_BAD_SIGNATURE, "signatario sem uso de assinatura de codigo: " + Subject(signer));
    return Ok();
}

// signerName is set only when every step passed.
Veredito VerifyAll(const Image &image, const std::vector<unsigned char> &pin, std::string *signerName)
{
    Layout layout;
    Veredito v = ParseHeaders(image, &layout);
    if (v.result != TAuthenticode::SIGN_VALID)
        return v;
    std::vector<unsigned char> der;
    v = ReadCertificate(image, layout, &der);
    if (v.result != TAuthenticode::SIGN_VALID)
        return v;
    const unsigned char *p = der.data();
    // d2i_PKCS7 advances p past the bytes it used, which the padding check below relies on.
    std::unique_ptr<PKCS7, FreePkcs7> p7(d2i_PKCS7(nullptr, &p, (long)der.size()));
    if (!p7)
        return Falha(TAuthenticode::SIGN_MALFORMED, "PKCS#7 ilegivel: " + OpenSslReason());
    // After the DER only the zeros that align the entry.
    const size_t used = (size_t)(p - der.data());
    // For example, with 1003 bytes of which the DER used 1000, the 3 trailing bytes must be zeros;
    // 8 or more trailing bytes are refused outright.
    bool padding = der.size() - used < TABLE_ALIGNMENT;
    for (size_t i = used; padding && i < der.size(); i++)
        padding = der[i] == 0;
    if (!padding)
        return Falha(TAuthenticode::SIGN_MALFORMED, "bytes depois do PKCS#7 no WIN_CERTIFICATE");

    const EVP_MD *md = nullptr;
    std::vector<unsigned char> expected;
    const unsigned char *signedBytes = nullptr;
    long signedLen = 0;
    v = ParseIndirectData(p7.get(), &md, &expected, &signedBytes, &signedLen);
    if (v.result != TAuthenticode::SIGN_VALID)
        return v;
    v = CheckImageDigest(image, layout, md, expected);
    if (v.result != TAuthenticode::SIGN_VALID)
        return v;
    X509 *signer = nullptr;
    v = CheckSignature(p7.get(), signedBytes, signedLen, &signer);
    if (v.result != TAuthenticode::SIGN_VALID)
        return v;
    v = CheckPublisher(p7.get(), signer, pin);
    if (v.result == TAuthenticode::SIGN_VALID)
        *signerName = Subject(signer);
    return v;
}

#ifdef _WIN32
// Each ReadFile gets its own OVERLAPPED offset, so reads do not depend on the handle's file
// pointer. Requests are capped at CHUNK_SIZE, and a read of 0 bytes (end of file) fails.
bool ReadHandle(void *context, uint64_t offset, void *buffer, size_t len)
{
    HANDLE file = (HANDLE)context;
    unsigned char *p = (unsigned char *)buffer;
    while (len > 0) {
        OVERLAPPED at = {};
        at.Offset = (DWORD)offset;
        at.OffsetHigh = (DWORD)(offset >> 32);
        const DWORD want = len > TAuthenticode::CHUNK_SIZE ? (DWORD)TAuthenticode::CHUNK_SIZE : (DWORD)len;
        DWORD got = 0;
        if (!ReadFile(file, p, want, &got, &at) || got == 0)
            return false;
        p += got;
        offset += got;
        len -= got;
    }
    return true;
}
#endif

} // namespace

// Gives names for the log; "?" for a value outside the enum.
const char *TAuthenticode::ResultName(Result result)
{
    switch (result) {
    case SIGN_MALFORMED: return "MALFORMED";
    case SIGN_VALID: return "VALID";
    case SIGN_UNSIGNED: return "UNSIGNED";
    case SIGN_BAD_IMAGE_DIGEST: return "BAD_IMAGE_DIGEST";
    case SIGN_BAD_SIGNATURE: return "BAD_SIGNATURE";
    case SIGN_NOT_PUBLISHER: return "NOT_PUBLISHER";
    }
    return "?";
}

TAuthenticode::Result TAuthenticode::VerifyImage(ReadAt read, void *context, uint64_t fileSize,
                                                 const char *pinnedThumbprint, std::string *detail)
{
    TRACE_0("fileSize=[%s] pinned=[%s]", std::to_string(fileSize).c_str(), pinnedThumbprint ? pinnedThumbprint : "");
    Veredito v;
    std::string signerName;
    try {
        std::vector<unsigned char> pin;
        // A null reader is refused as malformed, and an invalid pin gives SIGN_NOT_PUBLISHER
        // before any byte of the file is read.
        if (!read)
            v = Falha(SIGN_MALFORMED, "arquivo ilegivel");
        else if (!ParseThumbprint(pinnedThumbprint, &pin))
            v = Falha(SIGN_NOT_PUBLISHER, "sem certificado fixado valido (40 ou 64 digitos hexadecimais)");
        else
            v = VerifyAll(Image{read, context, fileSize}, pin, &signerName);
    } catch (...) {
        // Any exception inside the checks, such as a failed allocation, is turned into
        // SIGN_MALFORMED.
        v = Falha(SIGN_MALFORMED, "excecao na verificacao");
    }
    // Empties the OpenSSL error queue left by the checks, so this thread's later OpenSSL calls do
    // not see their errors.
    ERR_clear_error();
    if (v.result == SIGN_VALID) {
        LOG_INFO("Assinatura do instalador valida, signatario=[%s]\n", signerName.c_str());
        v.why = "assinado por " + signerName;
    } else {
        LOG_ERRO("Instalador recusado: %s: %s\n", ResultName(v.result), v.why.c_str());
    }
    // detail may be null; the result is returned either way.
    if (detail)
        *detail = v.why;
    return (Result)TRACE_RET((int)v.result);
}

#ifdef _WIN32
TAuthenticode::Result TAuthenticode::Verify(HANDLE file, const char *pinnedThumbprint, std::string *detail)
{
    TRACE_0();
    LARGE_INTEGER size = {};
    // A null or invalid handle, or a size that cannot be read, is refused as SIGN_MALFORMED before
    // any parsing.
    if (file == nullptr || file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        LOG_ERRO("Instalador recusado: tamanho do arquivo ilegivel, GetLastError=[%lu]\n", GetLastError());
        if (detail)
            *detail = "arquivo ilegivel";
        return (Result)TRACE_RET((int)SIGN_MALFORMED);
    }
    return (Result)TRACE_RET((int)VerifyImage(ReadHandle, file, (uint64_t)size.QuadPart, pinnedThumbprint, detail));
}
#endif

} // namespace atualizador

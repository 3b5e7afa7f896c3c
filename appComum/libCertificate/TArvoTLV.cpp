/*
 * A tree of DER TLV elements: each node keeps its identifier bytes packed in TagNumber (first byte
 * highest), its value in TagValue and owned children in ListTLV. Decode splits a value into
 * children, each made through AddTag and SetValue, and SetValue decodes constructed values in
 * turn, so a parse recurses down to MAX_DEPTH. Encode goes the other way, writing each child's
 * identifier, definite length and TagValue into this node's TagValue. It does not re-encode the
 * children, so after a change deeper down, Encode must run level by level from the bottom up.
 */
#include "TArvoTLV.h"

#include "TPlatTrace.h"

// A node made directly starts at depth 0; each child made by AddTag sits one level deeper.
TArvoTLV::TArvoTLV()
    : TagValueLenBytes(0), TagNumberLenBytes(0), TagNumber(0), TagValueLen(0), TagClass(0), TagConstructed(0),
      depth(0)
{
    TRACE_L();
}

TArvoTLV::~TArvoTLV()
{
    TRACE_L();
    // Clear deletes the children, whose destructors clear theirs, so the whole subtree goes.
    Clear();
}

void TArvoTLV::DestroyChildren()
{
    // Each child is deleted before the list is emptied; the list holds the only pointers to them.
    for (int i = 0; i < ListTLV.Count; i++)
        delete static_cast<TArvoTLV *>(ListTLV.GetItem((unsigned int)i));
    ListTLV.Clear();
}

// Bytes of the DER length field: 1 in short form below 128, otherwise one byte 0x80+n plus n
// bytes; e.g. 200 gives 2 (81 C8), 300 gives 3 (82 01 2C).
unsigned char TArvoTLV::SizeClass(unsigned int length)
{
    if (length < 128)
        return 1;
    if (length < 256)
        return 2;
    if (length < 65536)
        return 3;
    return 4;
}

unsigned int TArvoTLV::TagFromNumber(int tagClass, int constructed, unsigned int number)
{
    // Class in the top two bits, 0x20 for constructed; e.g. class 2, constructed, number 5 gives
    // 0xA5.
    const unsigned int first = ((unsigned int)(tagClass & 3) << 6) | (constructed ? 0x20u : 0u);
    if (number < 31)
        return first | number;
    // Three base-128 digits at most fit behind the first byte.
    if (number >= (1u << 21))
        return 0;
    // Base-128 digits, low digit without 0x80 and the others with it. Number 200: digits 0x48,
    // then 0x81 above it, count 2, result 0xBF8148. Returns 0, which IsValidTag rejects, above
    // three digits.
    unsigned int digits = number & 0x7F;
    unsigned int count = 1;
    for (unsigned int rest = number >> 7; rest; rest >>= 7, count++)
        digits |= ((rest & 0x7F) | 0x80) << (8 * count);
    return ((first | 0x1F) << (8 * count)) | digits;
}

unsigned int TArvoTLV::NumberFromTag(unsigned int tagNumber)
{
    // A one-byte identifier carries the number in its low five bits; class and constructed bits
    // are dropped in every case.
    if (tagNumber <= 0xFF)
        return tagNumber & 0x1F;
    // The digits behind the first byte, most significant first.
    unsigned int number = 0;
    int b = 3;
    // Skips leading zero bytes to find the first identifier byte, then joins seven bits of each
    // byte after it; 0xBF8148 gives (1 << 7) | 0x48 = 200.
    while (b > 0 && ((tagNumber >> (8 * b)) & 0xFF) == 0)
        b--;
    for (b--; b >= 0; b--)
        number = (number << 7) | ((tagNumber >> (8 * b)) & 0x7F);
    return number;
}

int TArvoTLV::IsValidTag(unsigned int tagNumber)
{
    unsigned char bytes[4] = {(unsigned char)(tagNumber >> 24), (unsigned char)(tagNumber >> 16),
                              (unsigned char)(tagNumber >> 8), (unsigned char)tagNumber};
    int first = 0;
    while (first < 4 && bytes[first] == 0)
        first++;
    // Zero has no identifier byte at all.
    if (first == 4)
        return 0;
    if (first == 3)
        return (bytes[3] & 0x1F) != 0x1F;
    // A long identifier must announce itself with low bits 0x1F, must not start its number with
    // the zero digit 0x80, must mark 0x80 on every byte but the last, and must end on a byte
    // without it; 0xBF8148 passes, 0xBF8048 does not.
    if ((bytes[first] & 0x1F) != 0x1F || bytes[first + 1] == 0x80)
        return 0;
    for (int i = first + 1; i < 3; i++)
        if (!(bytes[i] & 0x80))
            return 0;
    return (bytes[3] & 0x80) == 0;
}

int TArvoTLV::Clear()
{
    TRACE_L();
    // Only the children and header fields are reset; TagValue keeps its bytes, which SetValue's
    // own-bytes check relies on.
    DestroyChildren();
    TagValueLenBytes = 0;
    TagNumberLenBytes = 0;
    TagNumber = 0;
    TagValueLen = 0;
    TagClass = 0;
    TagConstructed = 0;
    return TRACE_RET(1);
}

int TArvoTLV::AddTag(unsigned int tagNumber, const TArvoMemory *data)
{
    TRACE_L("tagNumber=[0x%X] data=[%p]", tagNumber, (const void *)data);
    if (!data) {
        // A null memory block is refused; its bytes otherwise go to the other AddTag unreversed.
        LOG_ERRO("Parametro invalido, SetDataValue=[%p]\n", (const void *)data);
        return TRACE_RET(0);
    }
    return TRACE_RET(AddTag(tagNumber, data->FileData, data->LenFileData, false));
}

int TArvoTLV::AddTag(unsigned int tagNumber, const void *bytes, unsigned int length, bool reverse)
{
    TRACE_L("tagNumber=[0x%X] bytes=[%p] length=[%d] reverse=[%d]", tagNumber, bytes, (int)length, reverse ? 1 : 0);
    TArvoTLV *child = new TArvoTLV;
    // The child's depth bounds how deep its own Decode may go.
    child->depth = depth + 1;
    // On any failure the child is deleted and the list is left as it was; on success it is
    // appended after the existing children.
    if (!child->SetValue(tagNumber, bytes, length, reverse) || !ListTLV.Add(child)) {
        delete child;
        return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TArvoTLV::SetValue(unsigned int tagNumber, const void *bytes, unsigned int length, bool reverse)
{
    TRACE_L("tagNumber=[0x%X] bytes=[%p] length=[%d] reverse=[%d]", tagNumber, bytes, (int)length, reverse ? 1 : 0);
    Clear();
    // A null pointer is accepted only with length 0, giving an empty value.
    if (length > 0 && !bytes) {
        LOG_ERRO("Parametro invalido, SetDataValue=[%p]\n", bytes);
        return TRACE_RET(0);
    }

    unsigned char tagBytes[4] = {(unsigned char)(tagNumber >> 24), (unsigned char)(tagNumber >> 16),
                                 (unsigned char)(tagNumber >> 8), (unsigned char)tagNumber};
    int first = 0;
    while (first < 4 && tagBytes[first] == 0)
        first++;
    // Bytes the identifier takes, counted from its first non-zero byte: 0x30 takes 1, 0xBF8148
    // takes 3; only 0 gives none.
    unsigned char numberLenBytes = (unsigned char)(4 - first);
    if (numberLenBytes == 0) {
        LOG_ERRO("Falha ao calcular TagNumberLenBytes=[%d], SetTagNumber=[%d]\n", (int)numberLenBytes, (int)tagNumber);
        return TRACE_RET(0);
    }
    // Encode writes these bytes as they are: an incomplete identifier would be read back as
    // another tag, with the rest of it taken for the length.
    if (!IsValidTag(tagNumber)) {
        LOG_ERRO("TagNumber=[0x%X] não é um identificador valido\n", tagNumber);
        return TRACE_RET(0);
    }

    // The bytes may come from this element's own value: then the new value is built aside first.
    const unsigned char *from = static_cast<const unsigned char *>(bytes);
    const bool ownBytes = from && TagValue.FileData && from >= TagValue.FileData &&
                          from <= TagValue.FileData + TagValue.LenFileData;
    // With reverse, or bytes inside TagValue, the value is built in newValue first so loading
    // TagValue cannot overwrite its own source.
    if (ownBytes || reverse) {
        TArvoMemory newValue;
        if (length > 0 && !(reverse ? newValue.AddInvert(bytes, length) : newValue.Add(bytes, length)))
            return TRACE_RET(0);
        if (!TagValue.LoadFromMemory(newValue.FileData, newValue.LenFileData))
            return TRACE_RET(0);
    } else if (!TagValue.LoadFromMemory(bytes, length)) {
        return TRACE_RET(0);
    }

    TagNumberLenBytes = numberLenBytes;
    TagValueLenBytes = SizeClass(length);
    TagNumber = tagNumber;
    TagValueLen = length;
    // Class is the top two bits of the first identifier byte and 0x20 marks constructed; 0x30
    // gives class 0, constructed, and 0xA0 class 2, constructed.
    TagClass = tagBytes[first] >> 6;
    TagConstructed = (tagBytes[first] & 0x20) ? 1 : 0;
    // An empty constructed value (an empty SEQUENCE or SET) is complete as it is.
    if (TagConstructed && length > 0)
        return TRACE_RET(Decode(&TagValue));
    return TRACE_RET(1);
}

TArvoTLV *TArvoTLV::GetValueTLV(unsigned int tagNumber, unsigned short skip)
{
    TRACE_L("tagNumber=[0x%X] skip=[%d]", tagNumber, (int)skip);
    // Tag 0 stands for this node itself.
    if (tagNumber == 0)
        return TRACE_RET(this);
    int matches = 0;
    for (int i = 0; i < ListTLV.Count; i++) {
        TArvoTLV *child = static_cast<TArvoTLV *>(ListTLV.GetItem((unsigned int)i));
        // Only direct children are searched; skip selects among matches counting from 0, so with
        // children 02, 30, 02, tag 0x02 and skip 1 give the third child, and null comes back when
        // there are fewer matches.
        if (child && child->TagNumber == tagNumber && matches++ == (int)skip)
            return TRACE_RET(child);
    }
    return TRACE_RET((TArvoTLV *)nullptr);
}

int TArvoTLV::Decode(const TArvoMemory *DataToParse)
{
    TRACE_L("DataToParse=[%p]", (const void *)DataToParse);
    if (!DataToParse) {
        LOG_ERRO("Parametro invalido, DataToParse=[%p]\n", (const void *)DataToParse);
        DestroyChildren();
        return TRACE_RET(0);
    }
    // The bytes are copied first: they may lie in one of the elements of an earlier parse.
    int copied = DataToParse == &TagValue || TagValue.LoadFromMemory(DataToParse->FileData, DataToParse->LenFileData);
    // A new parse replaces the elements of an earlier one, and a failed one leaves none.
    DestroyChildren();
    if (!copied)
        return TRACE_RET(0);
    TagValueLen = TagValue.LenFileData;
    if (TagValue.LenFileData == 0 || !TagValue.FileData) {
        LOG_ERRO("TagValue não possui dados\n");
        return TRACE_RET(0);
    }
    // Nesting stops here: a child at depth above MAX_DEPTH fails, and that failure climbs back
    // through every SetValue above it.
    if (depth > MAX_DEPTH) {
        LOG_ERRO("Falha no Parse, profundidade=[%d] superior a [%d]\n", (int)depth, (int)MAX_DEPTH);
        TagValue.Clear();
        return TRACE_RET(0);
    }

    const unsigned char *data = TagValue.FileData;
    const unsigned int len = TagValue.LenFileData;
    unsigned int count = 0;
    int ok = 1;
    // Elements lie back to back in the value, each read as identifier, length and value, until the
    // bytes are used up or one is malformed.
    while (ok && count < len) {
        // Tag: one byte, or more when the low five bits of the first are all set; each later
        // byte with bit 0x80 set announces one more.
        unsigned int tagNumber = data[count++];
        int countByteParse = 1;
        if ((tagNumber & 0x1F) == 0x1F) {
            for (;;) {
                // At most four identifier bytes, as many as TagNumber holds; 1F 81 48 gives
                // 0x1F8148 after three.
                if (countByteParse >= 4) {
                    LOG_ERRO("Falha ao executar o parse, não foi possivel finalizar o Parse da TagNumber, quantidade "
                             "de caracters invalidos.\n");
                    ok = 0;
                    break;
                }
                if (count >= len) {
                    LOG_ERRO("Não foi possivel recuperar byte para formar o TagNumber, count=[%d] countByteParse=[%d]\n",
                             (int)count, countByteParse);
                    ok = 0;
                    break;
                }
                unsigned char next = data[count++];
                tagNumber = (tagNumber << 8) | next;
                countByteParse++;
                if (!(next & 0x80))
                    break;
            }
            if (!ok)
                break;
        }

        // Length: short form, or 0x80 + n followed by n big-endian bytes. The byte 0x80 alone
        // (the indefinite form, closed by an end-of-contents element) has no place in DER.
        if (count >= len) {
            LOG_ERRO("Não foi possivel recuperar o tamanho do TLV, count=[%d] LenFileData=[%d]\n", (int)count, (int)len);
            ok = 0;
            break;
        }
        unsigned int tagLenTmp = data[count++];
        if (tagLenTmp & 0x80) {
            // Long form: 82 01 2C gives n = 2 and length 300.
            unsigned int qtdBytesOfLen = tagLenTmp & 0x7F;
            if (qtdBytesOfLen == 0) {
                LOG_ERRO("Tamanho indefinido no TLV não é aceito, count=[%d]\n", (int)count - 1);
                ok = 0;
                break;
            }
            if (qtdBytesOfLen > 4) {
                LOG_ERRO("Numero bytes no len do TLV é superior a 4 bytes, TagLenTmp=[%02X] QtdBytesOfLen=[%d]\n",
                         tagLenTmp, (int)qtdBytesOfLen);
                ok = 0;
                break;
            }
            // Comparing with len - count, instead of adding, cannot overflow, since count never
            // passes len here.
            if (qtdBytesOfLen > len - count) {
                LOG_ERRO("Não foi possivel recuperar o tamanho do TLV, count=[%d] LenFileData=[%d]\n", (int)count,
                         (int)len);
                ok = 0;
                break;
            }
            tagLenTmp = 0;
            for (unsigned int i = 0; i < qtdBytesOfLen; i++)
                tagLenTmp = (tagLenTmp << 8) | data[count++];
        }
        if (tagLenTmp > len - count) {
            LOG_ERRO("Não foi possivel recuperar valor, TagLenTmp=[%d] + count=[%d] maior que LenFileData=[%d]\n",
                     (int)tagLenTmp, (int)count, (int)len);
            ok = 0;
            break;
        }
        // The child copies its value, and a constructed child parses it in turn.
        if (!AddTag(tagNumber, data + count, tagLenTmp, false)) {
            ok = 0;
            break;
        }
        count += tagLenTmp;
    }
    if (ok && count != len) {
        LOG_ERRO("Falha no Parse, tamanho recebido não é esperado, count=[%d] LenFileData=[%d]\n", (int)count, (int)len);
        ok = 0;
    }
    if (!ok) {
        // A failed parse keeps neither children nor value, so no partial tree is left behind.
        DestroyChildren();
        TagValue.Clear();
        TagValueLen = 0;
    }
    return TRACE_RET(ok);
}

int TArvoTLV::Encode()
{
    TRACE_L();
    TArvoMemory encoded;
    for (int i = 0; i < ListTLV.Count; i++) {
        TArvoTLV *child = static_cast<TArvoTLV *>(ListTLV.GetItem((unsigned int)i));
        if (!child) {
            LOG_ERRO("Falha no Encode, elemento=[%d] não encontrado\n", i);
            TagValue.Clear();
            TagValueLen = 0;
            return TRACE_RET(0);
        }
        // Room for four identifier bytes, the length's first byte and up to four more length
        // bytes.
        unsigned char head[4 + 5];
        unsigned int lenHead = 0;
        // The identifier goes out most significant byte first, TagNumberLenBytes of them: 0xBF8148
        // with 3 writes BF 81 48.
        for (int b = child->TagNumberLenBytes - 1; b >= 0; b--)
            head[lenHead++] = (unsigned char)(child->TagNumber >> (8 * b));
        unsigned int lenValue = child->TagValue.LenFileData;
        if (lenValue < 128) {
            head[lenHead++] = (unsigned char)lenValue;
        } else {
            // Minimal length bytes: 300 needs n = 2 and is written 82 01 2C.
            int n = 1;
            while (n < 4 && (lenValue >> (8 * n)) != 0)
                n++;
            head[lenHead++] = (unsigned char)(0x80 + n);
            for (int b = n - 1; b >= 0; b--)
                head[lenHead++] = (unsigned char)(lenValue >> (8 * b));
        }
        // On a failed append this node's value is left empty.
        if (!encoded.Add(head, lenHead) || (lenValue > 0 && !encoded.Add(child->TagValue.FileData, lenValue))) {
            TagValue.Clear();
            TagValueLen = 0;
            return TRACE_RET(0);
        }
    }
    // Only the children's encodings are kept; this node's own identifier and length are written by
    // its parent's Encode.
    if (!TagValue.LoadFromMemory(encoded.FileData, encoded.LenFileData))
        return TRACE_RET(0);
    TagValueLen = TagValue.LenFileData;
    TagValueLenBytes = SizeClass(TagValueLen);
    return TRACE_RET(1);
}

/*
 * Manages a growable byte block, FileData with LenFileData content bytes, allocated one byte
 * longer with a zero behind the content so it can also be read as a C string. Appends, masked
 * appends, reversed copies, inserts, deletions and wide-text conversion all pass through realloc.
 * Any source pointer that lies inside the block is first copied out by Detach, because growth may
 * move the block. Most public operations hold the mutex and call one another while holding it.
 * HashMD5 is filled only by hashCalcMD5, and TARVOMEMORY_MAX_LEN is checked before any growth.
 */
#include "TArvoMemory.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PlatRotinas.h"
#include "TPlatHASH.h"
#include "TPlatLock.h"
#include "TPlatTrace.h"

TArvoMemory::TArvoMemory() : FileData(nullptr), LenFileData(0), HashMD5()
{
    TRACE_L();
}

TArvoMemory::~TArvoMemory()
{
    TRACE_L();
    Clear();
}

int TArvoMemory::Clear()
{
    TRACE_L();
    TPlatLock lock(mutex);
    free(FileData);
    FileData = nullptr;
    LenFileData = 0;
    // Clearing the hash keeps a digest from outliving the content it was computed from.
    memset(HashMD5, 0, sizeof HashMD5);
    return TRACE_RET(1);
}

// Taking 64 bits lets callers pass a sum of two 32-bit lengths without wrapping, e.g. 0xFFFFFFF0 +
// 0x20.
int TArvoMemory::FitsLength(unsigned long long total)
{
    if (total <= TARVOMEMORY_MAX_LEN)
        return 1;
    LOG_ERRO("Tamanho excede o limite do TArvoMemory, total=[%llu]\n", total);
    return 0;
}

int TArvoMemory::IsInside(const void *data, unsigned long long len) const
{
    if (!data || !FileData || len == 0)
        return 0;
    uintptr_t first = reinterpret_cast<uintptr_t>(data);
    uintptr_t block = reinterpret_cast<uintptr_t>(FileData);
    unsigned long long lenBlock = (unsigned long long)LenFileData + 1;
    // The block counts with its terminator byte. With the block at 1000 and 10 content bytes, data
    // at 995 with len 6 reaches 1000 and is inside, and so is data at 1010.
    return first < block ? (unsigned long long)(block - first) < len
                         : (unsigned long long)(first - block) < lenBlock;
}

// The caller must free *owned after use. A null return means the copy could not be made.
const void *TArvoMemory::Detach(const void *data, unsigned int len, unsigned char **owned) const
{
    *owned = nullptr;
    if (!IsInside(data, len))
        return data;
    *owned = static_cast<unsigned char *>(malloc(len));
    if (!*owned) {
        LOG_ERRO("Falha ao reallocar memoria\n");
        return nullptr;
    }
    memcpy(*owned, data, len);
    return *owned;
}

int TArvoMemory::LoadFromMemory(const void *BuffMem, unsigned int LenBuffMem)
{
    TRACE_L("BuffMem=[%p] LenBuffMem=[%d]", BuffMem, (int)LenBuffMem);
    TPlatLock lock(mutex);
    if (!FitsLength(LenBuffMem))
        return TRACE_RET(0);
    if (LenBuffMem > 0 && !BuffMem) {
        Clear();
        return TRACE_RET(0);
    }
    // The copy is made before the old block goes, so the source may lie inside it.
    unsigned char *loaded = static_cast<unsigned char *>(calloc((size_t)LenBuffMem + 1, 1));
    if (loaded && LenBuffMem > 0)
        memcpy(loaded, BuffMem, LenBuffMem);
    Clear();
    if (!loaded) {
        LOG_ERRO("Falha ao reallocar memoria\n");
        return TRACE_RET(0);
    }
    FileData = loaded;
    LenFileData = LenBuffMem;
    return TRACE_RET(1);
}

int TArvoMemory::ReallocFileData(unsigned int NewSize, const void *BuffMem, unsigned int LenBuffMem, int IsIsert)
{
    TRACE_L("NewSize=[%d] BuffMem=[%p] LenBuffMem=[%d] IsIsert=[%d]", (int)NewSize, BuffMem, (int)LenBuffMem, IsIsert);
    if (!FitsLength(NewSize))
        return TRACE_RET(0);
    // LenFileData stays as it is; callers set the new length and the terminator. A failed realloc
    // leaves the old block, which Clear then frees, so the content is lost.
    unsigned char *grown = static_cast<unsigned char *>(realloc(FileData, (size_t)NewSize + 1));
    if (!grown) {
        Clear();
        LOG_ERRO("Falha ao reallocar memoria\n");
        return TRACE_RET(0);
    }
    FileData = grown;
    return TRACE_RET(1);
}

int TArvoMemory::AddWithXOR(unsigned int position, const void *maskXOR, unsigned int lenMaskXOR, const void *BuffAdd,
                            unsigned int len, int IsInvertBytes)
{
    TRACE_L("position=[%d] maskXOR=[%p] lenMaskXOR=[%d] BuffAdd=[%p] len=[%d] IsInvertBytes=[%d]", (int)position,
            maskXOR, (int)lenMaskXOR, BuffAdd, (int)len, IsInvertBytes);
    TPlatLock lock(mutex);
    // Offsets past the content would move bytes that do not exist: append instead.
    if (position > LenFileData)
        position = 0;
    if (!FitsLength((unsigned long long)LenFileData + len))
        return TRACE_RET(0);
    // The mask needs data, a mask pointer and a non-zero mask length; otherwise the plain copy is
    // used.
    int withMask = BuffAdd && maskXOR && lenMaskXOR;
    unsigned char *ownSrc = nullptr;
    unsigned char *ownMask = nullptr;
    const unsigned char *src = static_cast<const unsigned char *>(Detach(BuffAdd, len, &ownSrc));
    const unsigned char *mask =
        withMask ? static_cast<const unsigned char *>(Detach(maskXOR, lenMaskXOR, &ownMask)) : nullptr;
    if ((BuffAdd && !src) || (withMask && !mask) || !ReallocFileData(LenFileData + len, BuffAdd, len, 0)) {
        free(ownSrc);
        free(ownMask);
        return TRACE_RET(0);
    }

    // Taken after the realloc, since the block may have moved.
    unsigned char *end = FileData + LenFileData;
    int result = 1;
    if (!src) {
        memset(end, 0, len);
    } else if (withMask) {
        for (unsigned int i = 0; i < len; i++)
            end[i] = src[i] ^ mask[i % lenMaskXOR];
        // A masked add of 0 bytes returns 0 and leaves the length unchanged.
        result = len > 0 ? 1 : 0;
    } else {
        unsigned char *at = end;
        if (position != 0) {
            // The tail moves right by len: "ABCD" with "xy" at position 1 gives "AxyBCD".
            memmove(FileData + position + len, FileData + position, LenFileData - position);
            at = FileData + position;
        }
        // The reversed form turns "xy" into "yx" at the same place.
        if (IsInvertBytes)
            memcpy_InverterBytesNoCheck(at, src, (int)len);
        else if (len > 0)
            memcpy(at, src, len);
    }
    free(ownSrc);
    free(ownMask);
    if (result == 1)
        LenFileData += len;
    // Rewritten after any growth, since realloc leaves the new last byte undefined.
    FileData[LenFileData] = 0;
    return TRACE_RET(result);
}

int TArvoMemory::Add(const void *BuffAdd, unsigned int len)
{
    return AddWithXOR(0, nullptr, 0, BuffAdd, len, 0);
}

int TArvoMemory::AddInvert(const void *BuffAdd, unsigned int len)
{
    return AddWithXOR(0, nullptr, 0, BuffAdd, len, 1);
}

int TArvoMemory::AddZeros(unsigned int len)
{
    return AddWithXOR(0, nullptr, 0, nullptr, len, 0);
}

int TArvoMemory::AddString(const char *text)
{
    if (!text)
        return 0;
    // No terminator is appended; AddWithXOR checks the total length again.
    size_t len = strlen(text);
    if (!FitsLength(len))
        return 0;
    return Add(text, (unsigned int)len);
}

int TArvoMemory::AddWide(const wchar_t *text, unsigned int count)
{
    // Units are taken as raw bytes, two per unit: 3 units append 6 bytes.
    unsigned long long lenBytes = (unsigned long long)count * 2;
    if (!FitsLength(lenBytes))
        return 0;
    return Add(text, (unsigned int)lenBytes);
}

int TArvoMemory::AddStringToWide(const char *text, int len)
{
    TRACE_L("text=[%p] len=[%d]", (const void *)text, len);
    if (!text)
        return TRACE_RET(0);
    if (len < 0) {
        size_t lenText = strlen(text);
        if (lenText > 0x7FFFFFFFu) {
            LOG_ERRO("Tamanho excede o limite do TArvoMemory, total=[%llu]\n", (unsigned long long)lenText);
            return TRACE_RET(0);
        }
        len = (int)lenText;
    }
    if (len < 1)
        return TRACE_RET(0);
    // Each byte becomes a 16-bit unit with a zero high byte, then a 16-bit zero follows: "AB"
    // appends 41 00 42 00 00 00, 2*2+2 bytes.
    unsigned long long lenWide = 2ull * (unsigned int)len + 2;
    TPlatLock lock(mutex);
    if (!FitsLength((unsigned long long)LenFileData + lenWide))
        return TRACE_RET(0);
    unsigned char *ownText = nullptr;
    const char *from = static_cast<const char *>(Detach(text, (unsigned int)len, &ownText));
    // An offset rather than a pointer, since AddZeros may move the block.
    unsigned int start = LenFileData;
    if (!from || !AddZeros((unsigned int)lenWide)) {
        free(ownText);
        return TRACE_RET(0);
    }
    for (int i = 0; i < len; i++)
        FileData[start + 2u * (unsigned int)i] = (unsigned char)from[i]; // high byte stays 0
    free(ownText);
    return TRACE_RET(1);
}

int TArvoMemory::AddMemory(const TArvoMemory *other)
{
    if (!other)
        return 0;
    TPlatLock lock(mutex); // a buffer may add its own content
    return Add(other->FileData, other->LenFileData);
}

int TArvoMemory::AddByte(unsigned char value)
{
    return Add(&value, 1);
}

int TArvoMemory::AddFormat(const char *format, ...)
{
    TRACE_L("format=[%s]", format ? format : "");
    if (!format)
        return TRACE_RET(0);
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring call consumes its va_list, so the second call needs the untouched original. An
    // empty result returns 1 and adds nothing.
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    int result = 1;
    if (n < 0) {
        result = 0;
    } else if (n > 0) {
        char *text = static_cast<char *>(calloc((size_t)n + 1, 1));
        if (text) {
            vsnprintf(text, (size_t)n + 1, format, args);
            result = Add(text, (unsigned int)n);
            free(text);
        } else {
            result = 0;
        }
    }
    va_end(args);
    return TRACE_RET(result);
}

int TArvoMemory::Insert(unsigned int PosInicial, const void *BuffAdd, unsigned int LenBuffAdd)
{
    TRACE_L("PosInicial=[%d] BuffAdd=[%p] LenBuffAdd=[%d]", (int)PosInicial, BuffAdd, (int)LenBuffAdd);
    TPlatLock lock(mutex);
    // An empty buffer or a position at or past the end appends instead. Add with null data then
    // appends LenBuffAdd zeros.
    if (!FileData || LenFileData == 0 || PosInicial >= LenFileData)
        return TRACE_RET(Add(BuffAdd, LenBuffAdd));
    if (!BuffAdd || LenBuffAdd == 0) {
        LOG_ERRO("Parametros invalidos, PosInicial=[%d] LenFileData=[%d] BuffAdd=[%p] LenBuffAdd=[%d]\n",
                 (int)PosInicial, (int)LenFileData, BuffAdd, (int)LenBuffAdd);
        return TRACE_RET(0);
    }
    if (!FitsLength((unsigned long long)LenFileData + LenBuffAdd))
        return TRACE_RET(0);
    unsigned char *ownSrc = nullptr;
    const void *src = Detach(BuffAdd, LenBuffAdd, &ownSrc);
    if (!src || !ReallocFileData(LenFileData + LenBuffAdd, BuffAdd, LenBuffAdd, 1)) {
        free(ownSrc);
        return TRACE_RET(0);
    }
    // Shifting first opens the gap: "ABCD" with "xy" at 0 gives "xyABCD".
    memmove(FileData + PosInicial + LenBuffAdd, FileData + PosInicial, LenFileData - PosInicial);
    memcpy(FileData + PosInicial, src, LenBuffAdd);
    free(ownSrc);
    LenFileData += LenBuffAdd;
    FileData[LenFileData] = 0;
    return TRACE_RET(1);
}

int TArvoMemory::DeleteBytes(unsigned int PosIni, unsigned int QtdBytes)
{
    TRACE_L("PosIni=[%d] QtdBytes=[%d]", (int)PosIni, (int)QtdBytes);
    // The sum is taken in 64 bits so a huge PosIni cannot wrap past the check. Deleting 2 bytes at
    // 1 from "ABCDEF" leaves "ADEF".
    if ((unsigned long long)PosIni + QtdBytes > LenFileData || !FileData)
        return TRACE_RET(0);
    if (PosIni + QtdBytes < LenFileData)
        memmove(FileData + PosIni, FileData + PosIni + QtdBytes, LenFileData - PosIni - QtdBytes);
    LenFileData -= QtdBytes;
    // A failed shrink clears all content and returns 0.
    unsigned char *shrunk = static_cast<unsigned char *>(realloc(FileData, (size_t)LenFileData + 1));
    if (!shrunk) {
        Clear();
        LOG_ERRO("Falha ao reallocar memoria\n");
        return TRACE_RET(0);
    }
    FileData = shrunk;
    FileData[LenFileData] = 0;
    return TRACE_RET(1);
}

int TArvoMemory::DeleteString(const char *BuffDelete)
{
    TRACE_L("BuffDelete=[%s]", BuffDelete ? BuffDelete : "");
    if (!BuffDelete)
        return TRACE_RET(0);
    size_t lenPattern = strlen(BuffDelete);
    // Null content counts as success with nothing removed.
    if (lenPattern == 0)
        return TRACE_RET(0); // an empty pattern would match forever
    TPlatLock lock(mutex);
    if (!FileData)
        return TRACE_RET(1);
    // The content is searched as a C string: up to its first zero byte.
    const unsigned char *zero = static_cast<const unsigned char *>(memchr(FileData, 0, LenFileData));
    size_t lenText = zero ? (size_t)(zero - FileData) : LenFileData;

    // One pass: every byte is copied down to the write position, and whenever the bytes kept
    // so far end with the pattern, they are dropped. Bytes joined by a removal are checked the
    // same way, so the result is that of removing the first occurrence until none is left.
    const unsigned char last = (unsigned char)BuffDelete[lenPattern - 1];
    size_t kept = 0;
    for (size_t i = 0; i < lenText; i++) {
        unsigned char c = FileData[i];
        FileData[kept++] = c;
        // The last byte is compared first, before the full memcmp. "aabb" with pattern "ab": kept
        // reaches "aab", drops to "a", then "ab" drops to empty.
        if (c == last && kept >= lenPattern && memcmp(FileData + kept - lenPattern, BuffDelete, lenPattern) == 0)
            kept -= lenPattern;
    }
    if (kept == lenText)
        return TRACE_RET(1);
    // What follows the first zero byte stays as it is.
    memmove(FileData + kept, FileData + lenText, LenFileData - lenText);
    LenFileData -= (unsigned int)(lenText - kept);
    FileData[LenFileData] = 0;
    // A failed shrink keeps the larger block, which still holds the whole content.
    unsigned char *shrunk = static_cast<unsigned char *>(realloc(FileData, (size_t)LenFileData + 1));
    if (shrunk)
        FileData = shrunk;
    return TRACE_RET(1);
}

int TArvoMemory::hashCalcMD5()
{
    TRACE_L();
    if (LenFileData == 0) {
        LOG_ERRO("Não existe nenhum dados no TArvoMemory para calcular o MD5\n");
        // Empty content leaves HashMD5 as it was. The digest is computed only here, never by later
        // changes.
        return (int)TRACE_RET_STATUS(0);
    }
    TPlatHASH hash;
    hash.Clear();
    if (!hash.Add(FileData, LenFileData) || !hash.Compute_MD5(HashMD5)) {
        LOG_ERRO("Falha ao computar o MD5 do TArvoMemory\n");
        return (int)TRACE_RET_STATUS(0);
    }
    return (int)TRACE_RET_STATUS(1);
}

int TArvoMemory::SaveToFile(const char *FileName)
{
    TRACE_L("FileName=[%s]", FileName ? FileName : "");
    // The content is appended to an existing file, not overwriting it. Empty content writes
    // nothing and returns 0.
    return TRACE_RET(rot_AppendSaveFileToMemory(FileName, FileData, LenFileData, "ab"));
}

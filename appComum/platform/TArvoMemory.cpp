#include "TArvoMemory.h"

#include <cstdarg>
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
    memset(HashMD5, 0, sizeof HashMD5);
    return TRACE_RET(1);
}

int TArvoMemory::LoadFromMemory(const void *BuffMem, unsigned int LenBuffMem)
{
    TRACE_L("BuffMem=[%p] LenBuffMem=[%d]", BuffMem, (int)LenBuffMem);
    TPlatLock lock(mutex);
    Clear();
    if (LenBuffMem > 0 && !BuffMem)
        return TRACE_RET(0);
    FileData = static_cast<unsigned char *>(calloc((size_t)LenBuffMem + 1, 1));
    if (!FileData) {
        LOG_ERRO("Falha ao reallocar memoria\n");
        return TRACE_RET(0);
    }
    if (LenBuffMem > 0)
        memcpy(FileData, BuffMem, LenBuffMem);
    LenFileData = LenBuffMem;
    return TRACE_RET(1);
}

int TArvoMemory::ReallocFileData(unsigned int NewSize, const void *BuffMem, unsigned int LenBuffMem, int IsIsert)
{
    TRACE_L("NewSize=[%d] BuffMem=[%p] LenBuffMem=[%d] IsIsert=[%d]", (int)NewSize, BuffMem, (int)LenBuffMem, IsIsert);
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
    if ((size_t)LenFileData + len + 1 > 0xFFFFFFFFu || !ReallocFileData(LenFileData + len, BuffAdd, len, 0))
        return TRACE_RET(0);

    const unsigned char *src = static_cast<const unsigned char *>(BuffAdd);
    unsigned char *end = FileData + LenFileData;
    int result = 1;
    if (!src) {
        memset(end, 0, len);
    } else if (maskXOR && lenMaskXOR) {
        const unsigned char *mask = static_cast<const unsigned char *>(maskXOR);
        for (unsigned int i = 0; i < len; i++)
            end[i] = src[i] ^ mask[i % lenMaskXOR];
        result = len > 0 ? 1 : 0;
    } else {
        unsigned char *at = end;
        if (position != 0) {
            memmove(FileData + position + len, FileData + position, LenFileData - position);
            at = FileData + position;
        }
        if (IsInvertBytes)
            memcpy_InverterBytesNoCheck(at, src, (int)len);
        else
            memmove(at, src, len);
    }
    if (result == 1)
        LenFileData += len;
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
    return Add(text, (unsigned int)strlen(text));
}

int TArvoMemory::AddWide(const wchar_t *text, unsigned int count)
{
    return Add(text, count * 2);
}

int TArvoMemory::AddStringToWide(const char *text, int len)
{
    TRACE_L("text=[%p] len=[%d]", (const void *)text, len);
    if (!text)
        return TRACE_RET(0);
    if (len < 0)
        len = (int)strlen(text);
    if (len < 1)
        return TRACE_RET(0);
    TPlatLock lock(mutex);
    unsigned int start = LenFileData;
    if (!AddZeros(2u * len + 2u))
        return TRACE_RET(0);
    for (int i = 0; i < len; i++)
        FileData[start + 2 * i] = (unsigned char)text[i]; // high byte stays 0
    return TRACE_RET(1);
}

int TArvoMemory::AddMemory(const TArvoMemory *other)
{
    if (!other)
        return 0;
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
    if (!FileData || LenFileData == 0 || PosInicial >= LenFileData)
        return TRACE_RET(Add(BuffAdd, LenBuffAdd));
    if (!BuffAdd || LenBuffAdd == 0) {
        LOG_ERRO("Parametros invalidos, PosInicial=[%d] LenFileData=[%d] BuffAdd=[%p] LenBuffAdd=[%d]\n",
                 (int)PosInicial, (int)LenFileData, BuffAdd, (int)LenBuffAdd);
        return TRACE_RET(0);
    }
    if (!ReallocFileData(LenFileData + LenBuffAdd, BuffAdd, LenBuffAdd, 1))
        return TRACE_RET(0);
    memmove(FileData + PosInicial + LenBuffAdd, FileData + PosInicial, LenFileData - PosInicial);
    memcpy(FileData + PosInicial, BuffAdd, LenBuffAdd);
    LenFileData += LenBuffAdd;
    FileData[LenFileData] = 0;
    return TRACE_RET(1);
}

int TArvoMemory::DeleteBytes(unsigned int PosIni, unsigned int QtdBytes)
{
    TRACE_L("PosIni=[%d] QtdBytes=[%d]", (int)PosIni, (int)QtdBytes);
    if ((unsigned long long)PosIni + QtdBytes > LenFileData || !FileData)
        return TRACE_RET(0);
    if (PosIni + QtdBytes < LenFileData)
        memmove(FileData + PosIni, FileData + PosIni + QtdBytes, LenFileData - PosIni - QtdBytes);
    LenFileData -= QtdBytes;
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
    if (lenPattern == 0)
        return TRACE_RET(0); // an empty pattern would match forever
    while (FileData) {
        const char *found = strstr(reinterpret_cast<const char *>(FileData), BuffDelete);
        if (!found)
            break;
        if (!DeleteBytes((unsigned int)(found - reinterpret_cast<const char *>(FileData)), (unsigned int)lenPattern))
            return TRACE_RET(0);
    }
    return TRACE_RET(1);
}

int TArvoMemory::hashCalcMD5()
{
    TRACE_L();
    if (LenFileData == 0) {
        LOG_ERRO("Não existe nenhum dados no TArvoMemory para calcular o MD5\n");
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
    return TRACE_RET(rot_AppendSaveFileToMemory(FileName, FileData, LenFileData, "ab"));
}

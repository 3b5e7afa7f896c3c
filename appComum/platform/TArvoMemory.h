#pragma once
#include "TPlatMutex.h"

// Growable byte buffer. The content is always followed by one zero byte, so text content
// can be handed on as a C string. No spare capacity: every change reallocates exactly.
// A content never grows past TARVOMEMORY_MAX_LEN bytes, so its length and its block
// (content plus terminator) both fit 32 bits; larger totals are refused and leave the
// content as it was. A source inside the buffer's own content may be given to every
// operation that adds bytes.
const unsigned int TARVOMEMORY_MAX_LEN = 0xFFFFFFFEu;

class TArvoMemory {
public:
    TPlatMutex mutex;
    unsigned char *FileData;
    unsigned int LenFileData;
    unsigned char HashMD5[16];

    TArvoMemory();
    ~TArvoMemory();
    TArvoMemory(const TArvoMemory &) = delete;
    TArvoMemory &operator=(const TArvoMemory &) = delete;

    int Clear();
    int LoadFromMemory(const void *BuffMem, unsigned int LenBuffMem);
    int AddWithXOR(unsigned int position, const void *maskXOR, unsigned int lenMaskXOR, const void *BuffAdd,
                   unsigned int len, int IsInvertBytes);
    int Add(const void *BuffAdd, unsigned int len);
    int AddInvert(const void *BuffAdd, unsigned int len);
    int AddZeros(unsigned int len);
    int AddString(const char *text);
    int AddWide(const wchar_t *text, unsigned int count);
    int AddStringToWide(const char *text, int len);
    int AddMemory(const TArvoMemory *other);
    int AddByte(unsigned char value);
    int AddFormat(const char *format, ...) __attribute__((format(printf, 2, 3)));
    int Insert(unsigned int PosInicial, const void *BuffAdd, unsigned int LenBuffAdd);
    int ReallocFileData(unsigned int NewSize, const void *BuffMem, unsigned int LenBuffMem, int IsIsert);
    int DeleteBytes(unsigned int PosIni, unsigned int QtdBytes);
    int DeleteString(const char *BuffDelete);
    int hashCalcMD5();
    int SaveToFile(const char *FileName);

    // The content as text (never null).
    const char *Text() const { return FileData ? reinterpret_cast<const char *>(FileData) : ""; }

private:
    // 1 when a content of this many bytes can be held; logs the refusal otherwise.
    static int FitsLength(unsigned long long total);
    // 1 when the len bytes at data share memory with the block (content and terminator).
    int IsInside(const void *data, unsigned long long len) const;
    // The bytes to read from: data itself, or a copy in *owned (freed by the caller) when data
    // lies in the block a reallocation would free. Null when the copy cannot be made.
    const void *Detach(const void *data, unsigned int len, unsigned char **owned) const;
};

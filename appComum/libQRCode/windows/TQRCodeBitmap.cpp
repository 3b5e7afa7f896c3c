// TQRCode: the drawn symbol into a picture of the windows' layer.
#include <windows.h>

#include <cstring>

#include "TPlatTrace.h"
#include "TQRCode.h"
#include "TUIPicture.h"

bool TQRCode::WriteToBitmap(TUIPicture *picture)
{
    TRACE_L("QRData=[%p] Bitmap=[%p]", (void *)symbol, (void *)picture);
    // Requires a symbol and a stream that holds at least the headers written by Update; otherwise
    // the picture is left untouched.
    if (!symbol || !stream.FileData || stream.LenFileData < BMP_HEADERS_SIZE) {
        LOG_ERRO("QRData é nulo\n");
        return TRACE_RET(false);
    }
    if (!picture)
        return TRACE_RET(false);

    // The stream holds the file image written by Update: read it from its start.
    const unsigned char *image = stream.FileData;
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER info;
    // The headers are copied out rather than cast in place, so the stream's bytes need no
    // particular alignment.
    memcpy(&file, image, sizeof file);
    memcpy(&info, image + sizeof file, sizeof info);
    // Only the form Update writes is accepted: the header's type field, 24 bits, positive width,
    // top-down rows, pixel offset within the stream.
    if (file.bfType != 0x4D42 || file.bfOffBits > stream.LenFileData || info.biBitCount != 24 || info.biWidth <= 0 ||
        info.biHeight >= 0) {
        LOG_ERRO("Bitmap do QRCode invalido\n");
        return TRACE_RET(false);
    }
    // Rows are padded to 4 bytes: a width of 10 gives 30 bytes, stored as 32.
    const unsigned int stride = ((unsigned int)info.biWidth * 3 + 3) & ~3u;
    const unsigned long long need = (unsigned long long)stride * (unsigned int)(-info.biHeight);
    // The row total is computed in 64 bits and checked against the bytes after the pixel offset;
    // the earlier offset check keeps this subtraction from wrapping.
    if (need > stream.LenFileData - file.bfOffBits) {
        LOG_ERRO("Bitmap do QRCode invalido\n");
        return TRACE_RET(false);
    }

    BITMAPINFO bmi;
    memset(&bmi, 0, sizeof bmi);
    bmi.bmiHeader = info;
    void *bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib || !bits) {
        LOG_ERRO("Falha no CreateDIBSection, erro=[%lu]\n", GetLastError());
        if (dib)
            DeleteObject(dib);
        return TRACE_RET(false);
    }
    // The padded rows match the DIB's own row layout, so one copy fills it; the DIB is then handed
    // to the picture and not deleted here.
    memcpy(bits, image + file.bfOffBits, (size_t)need);
    picture->TakeBitmap(dib);
    return TRACE_RET(true);
}

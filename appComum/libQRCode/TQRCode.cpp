/*
 * Encodes a text as a QR symbol with libqrencode and renders it as an uncompressed 24-bit BMP in
 * memory. Each module becomes a square of PrescalerBMP pixels in ColorRGB on white. SetValue
 * stores the text and Config stores the version, scale and colour; each then calls Update, which
 * rebuilds the symbol, bitmap and stream from the stored value, so the two calls may come in
 * either order. Any failure in Update clears everything, value included.
 */
#include "TQRCode.h"

#include <cstdlib>
#include <cstring>

#include "TPlatTrace.h"

namespace {

// Writes the value little-endian, the byte order BMP headers use. PutU32 writes the low half
// first.
void PutU16(unsigned char *at, unsigned int value)
{
    at[0] = (unsigned char)(value & 0xFF);
    at[1] = (unsigned char)((value >> 8) & 0xFF);
}

void PutU32(unsigned char *at, unsigned int value)
{
    PutU16(at, value & 0xFFFF);
    PutU16(at + 2, (value >> 16) & 0xFFFF);
}

} // namespace

// Config rewrites the same defaults: version 2, scale 4 and colour 0, which is black. With no
// value yet, its Update returns true without encoding.
TQRCode::TQRCode()
    : PrescalerBMP(4), ColorRGB(0), CodeVersion(2), valueBytes(nullptr), bitmap(nullptr), bitmapSize(0),
      symbol(nullptr)
{
    TRACE_L();
    Clear(true);
    Config(2, 4, 0);
}

TQRCode::~TQRCode()
{
    TRACE_L();
    Clear(true);
}

// With false, only the rendered output goes, so Update can rebuild it from the kept value.
void TQRCode::Clear(bool clearValue)
{
    TRACE_L("clearValue=[%d]", clearValue ? 1 : 0);
    if (symbol)
        QRcode_free(symbol);
    symbol = nullptr;
    free(bitmap);
    bitmap = nullptr;
    bitmapSize = 0;
    stream.Clear();
    if (clearValue) {
        value.clear();
        free(valueBytes);
        valueBytes = nullptr;
    }
}

// If Update fails, the value is dropped as well. The settings stay, but no symbol exists until the
// next SetValue.
bool TQRCode::Config(int codeVersion, int prescaler, unsigned int colorRGB)
{
    TRACE_L("codeVersion=[%d] prescaler=[%d] colorRGB=[%06X]", codeVersion, prescaler, colorRGB);
    CodeVersion = codeVersion;
    PrescalerBMP = prescaler;
    ColorRGB = colorRGB;
    return TRACE_RET(Update());
}

// Each UTF-16 unit is narrowed to its low byte. Empty text leaves the object empty and returns
// true.
bool TQRCode::SetValue(const std::wstring &text)
{
    TRACE_L("len=[%u]", (unsigned int)text.size());
    Clear(true);
    value = text;
    if (!value.empty()) {
        valueBytes = static_cast<char *>(malloc(value.size() + 1));
        if (!valueBytes) {
            LOG_ERRO("Falha ao alocar memoria para o valor do QRCode\n");
            Clear(true);
            return TRACE_RET(false);
        }
        for (size_t i = 0; i < value.size(); i++)
            valueBytes[i] = (char)(value[i] & 0xFF);
        valueBytes[value.size()] = 0;
    }
    return TRACE_RET(Update());
}

// The symbol's side in modules, or 0 when nothing is encoded.
int TQRCode::Modules() const
{
    return symbol ? symbol->width : 0;
}

bool TQRCode::Update()
{
    TRACE_L();
    if (value.empty() || !valueBytes)
        return TRACE_RET(true);
    Clear(false);

    // A byte of zero ends the text for the encoder: a unit whose low byte is 0 cuts it there.
    symbol = QRcode_encodeString(valueBytes, CodeVersion, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (!symbol) {
        LOG_ERRO("Falha na QRcode_encodeString\n");
        Clear(true);
        return TRACE_RET(false);
    }

    // Sizes in 64 bits first: a prescaler from the configuration must not wrap them.
    const unsigned long long m = (unsigned long long)symbol->width;
    // A prescaler of zero or less gives s = 0, hence side 0, which the check below rejects.
    const unsigned long long s = PrescalerBMP > 0 ? (unsigned long long)PrescalerBMP : 0;
    const unsigned long long side = m * s;
    // Rows are padded to 4 bytes. For example, 21 modules at scale 3 make side 63, and 189 bytes
    // of pixels round up to a stride of 192.
    const unsigned long long stride = (side * 3 + 3) & ~3ULL;
    const unsigned long long total = stride * side + BMP_HEADERS_SIZE;
    // The side must lie between 1 and 0x4000 pixels, and the whole file must fit in 31 bits.
    if (side == 0 || side > 0x4000 || total > 0x7FFFFFFFULL) {
        LOG_ERRO("Tamanho invalido para o bitmap do QRCode, modulos=[%d] prescaler=[%d]\n", symbol->width,
                 PrescalerBMP);
        Clear(true);
        return TRACE_RET(false);
    }
    bitmapSize = (unsigned int)total;
    bitmap = static_cast<unsigned char *>(malloc(bitmapSize));
    if (!bitmap) {
        LOG_ERRO("Falha ao alocar memoria para o bitmap do QRCode\n");
        Clear(true);
        return TRACE_RET(false);
    }
    // Every byte starts at 0xFF, which paints the background white; only dark modules are painted
    // below.
    memset(bitmap, 0xFF, bitmapSize);

    // File header, then the information header.
    PutU16(bitmap + 0, 0x4D42);
    PutU32(bitmap + 2, bitmapSize);
    PutU16(bitmap + 6, 0);
    PutU16(bitmap + 8, 0);
    PutU32(bitmap + 10, BMP_HEADERS_SIZE);
    PutU32(bitmap + 14, 40);
    PutU32(bitmap + 18, (unsigned int)side);
    // A negative height makes rows run top-down, so row 0 of the symbol is the first row in
    // memory.
    PutU32(bitmap + 22, (unsigned int)(-(int)side));
    PutU16(bitmap + 26, 1);
    PutU16(bitmap + 28, 24);
    // Compression, image size, resolution and palette counts are all zero, which means
    // uncompressed RGB.
    memset(bitmap + 30, 0, 24);

    // ColorRGB is read as 0xRRGGBB, while BMP pixels store blue, green, red in that order.
    const unsigned char blue = (unsigned char)(ColorRGB & 0xFF);
    const unsigned char green = (unsigned char)((ColorRGB >> 8) & 0xFF);
    const unsigned char red = (unsigned char)((ColorRGB >> 16) & 0xFF);
    unsigned char *pixels = bitmap + BMP_HEADERS_SIZE;
    for (unsigned long long row = 0; row < m; row++) {
        for (unsigned long long col = 0; col < m; col++) {
            // The lowest bit of each module byte marks a dark module.
            if (!(symbol->data[row * m + col] & 1))
                continue;
            for (unsigned long long y = row * s; y < (row + 1) * s; y++) {
                // For example, module row 2, column 5 at s = 3 fills rows 6 to 8, starting 45
                // bytes into each row.
                unsigned char *p = pixels + y * stride + col * s * 3;
                for (unsigned long long x = 0; x < s; x++, p += 3) {
                    p[0] = blue;
                    p[1] = green;
                    p[2] = red;
                }
            }
        }
    }

    if (!stream.LoadFromMemory(bitmap, bitmapSize)) {
        LOG_ERRO("Falha ao copiar o bitmap do QRCode\n");
        Clear(true);
        return TRACE_RET(false);
    }
    return TRACE_RET(true);
}

#pragma once
#include <qrencode.h>

#include <string>

#include "TArvoMemory.h"

class TUIPicture;

// A QR code symbol of a text (libqrencode, level H, 8-bit mode), drawn as the image of a
// 24-bit Windows bitmap file held in memory: 54 bytes of headers, then the rows top to bottom
// (negative height), each of width x 3 bytes (blue, green, red) padded to a multiple of 4.
// Every module is a PrescalerBMP x PrescalerBMP block, dark modules in ColorRGB, light ones
// white. No quiet zone is drawn around the symbol: the window that shows it leaves the margin.
class TQRCode {
public:
    enum { BMP_HEADERS_SIZE = 54 };

    TQRCode();
    // Virtual, like SetValue: the identity reaches a QR code only through these two, so a
    // program that never creates one links none of the encoder.
    virtual ~TQRCode();
    TQRCode(const TQRCode &) = delete;
    TQRCode &operator=(const TQRCode &) = delete;

    // Releases the symbol, the bitmap and its stream; with clearValue also the text.
    void Clear(bool clearValue);
    // Smallest symbol version, pixels per module side, colour of dark modules (0xRRGGBB); then
    // Update.
    bool Config(int codeVersion, int prescaler, unsigned int colorRGB);
    // The text to encode; each UTF-16 unit is reduced to its low byte before encoding. An
    // empty text means no symbol. Returns Update's result.
    virtual bool SetValue(const std::wstring &text);
    // Draws the symbol of the text again. True with a symbol and its bitmap, or with no text.
    // A failure leaves everything cleared.
    bool Update();
    // Loads the picture from the bitmap stream; false (logged) without a symbol.
    bool WriteToBitmap(TUIPicture *bitmap);

    const std::wstring &Value() const { return value; }
    // The bytes encoded (zero-terminated), or null with no text.
    const char *ValueBytes() const { return valueBytes; }
    // The bitmap file image and its size; null and 0 when there is none.
    const unsigned char *Bitmap() const { return bitmap; }
    unsigned int BitmapSize() const { return bitmapSize; }
    // Modules per side of the symbol; 0 without one.
    int Modules() const;

    int PrescalerBMP;
    unsigned int ColorRGB;
    int CodeVersion;

private:
    std::wstring value;
    char *valueBytes;
    unsigned char *bitmap;
    TArvoMemory stream;
    unsigned int bitmapSize;
    QRcode *symbol;
};

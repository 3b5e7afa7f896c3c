/*
 * Keeps a font's description and builds the GDI font lazily in Handle; Set drops the built font so
 * the next Handle builds it again from the new values.
 */
#include "TUIFont.h"

#include "TUIText.h"

TUIFont::TUIFont(const char *faceName, int heightPixels, bool isBold)
    : face(faceName ? faceName : "Arial"), height(heightPixels), bold(isBold), font(nullptr)
{
}

TUIFont::~TUIFont()
{
    if (font)
        DeleteObject(font);
}

void TUIFont::Set(const char *faceName, int heightPixels, bool isBold)
{
    // A null face falls back to Arial, as in the constructor.
    face = faceName ? faceName : "Arial";
    height = heightPixels;
    bold = isBold;
    if (font) {
        DeleteObject(font);
        font = nullptr;
    }
}

HFONT TUIFont::Handle()
{
    if (!font) {
        LOGFONTW lf;
        ZeroMemory(&lf, sizeof lf);
        lf.lfHeight = -height; // a character height, not a cell height
        lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfQuality = ANTIALIASED_QUALITY;
        std::wstring wide = TUIText::Widen(face.c_str());
        // lstrcpynW cuts a face longer than LF_FACESIZE-1 characters and always terminates the
        // copy.
        lstrcpynW(lf.lfFaceName, wide.c_str(), LF_FACESIZE);
        font = CreateFontIndirectW(&lf);
    }
    return font;
}

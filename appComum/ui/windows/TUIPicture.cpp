/*
 * Owns one GDI bitmap and its size. Loading and assigning both go through TakeBitmap, which frees
 * the previous bitmap and reads the new one's width and height. Clear and the destructor delete
 * the bitmap.
 */
#include "TUIPicture.h"

#include "TPlatTrace.h"
#include "TUIModule.h"
#include "TUIText.h"

TUIPicture::TUIPicture() : bitmap(nullptr), width(0), height(0)
{
}

TUIPicture::~TUIPicture()
{
    Clear();
}

void TUIPicture::Clear()
{
    if (bitmap)
        DeleteObject(bitmap);
    bitmap = nullptr;
    width = height = 0;
}

void TUIPicture::TakeBitmap(HBITMAP newBitmap)
{
    Clear();
    bitmap = newBitmap;
    BITMAP info;
    if (bitmap && GetObjectW(bitmap, sizeof info, &info)) {
        width = info.bmWidth;
        // A top-down DIB reports a negative height, so the picture keeps only its magnitude.
        height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    }
}

int TUIPicture::LoadFromResource(const char *name)
{
    TRACE_L("name=[%s]", name ? name : "");
    if (!name)
        return TRACE_RET(0);
    std::wstring wide = TUIText::Widen(name);
    // Resources are looked up in the module holding this code, not in the program that loaded it.
    HANDLE loaded = LoadImageW(TUIModule::Handle(), wide.c_str(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (!loaded) {
        LOG_ERRO("Falha ao carregar a imagem [%s], erro=[%lu]\n", name, GetLastError());
        return TRACE_RET(0);
    }
    TakeBitmap(static_cast<HBITMAP>(loaded));
    return TRACE_RET(1);
}

int TUIPicture::Assign(const TUIPicture &other)
{
    if (&other == this)
        return 1;
    if (other.Empty()) {
        Clear();
        return 1;
    }
    // If the copy fails, the current bitmap is kept and 0 is returned.
    HANDLE copy = CopyImage(other.bitmap, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    if (!copy)
        return 0;
    TakeBitmap(static_cast<HBITMAP>(copy));
    return 1;
}

void TUIPicture::Draw(HDC dc, const RECT &target) const
{
    if (!bitmap)
        return;
    HDC source = CreateCompatibleDC(dc);
    if (!source)
        return;
    HGDIOBJ old = SelectObject(source, bitmap);
    int w = target.right - target.left;
    int h = target.bottom - target.top;
    // At the same size the pixels are copied directly; at any other size the whole bitmap is
    // scaled into target.
    if (w == width && h == height) {
        BitBlt(dc, target.left, target.top, w, h, source, 0, 0, SRCCOPY);
    } else {
        SetStretchBltMode(dc, HALFTONE);
        // HALFTONE stretching needs the brush origin reset after the mode is set.
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, target.left, target.top, w, h, source, 0, 0, width, height, SRCCOPY);
    }
    // The bitmap is selected back out of the temporary DC before that DC is deleted.
    SelectObject(source, old);
    DeleteDC(source);
}

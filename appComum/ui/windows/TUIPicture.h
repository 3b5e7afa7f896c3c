#pragma once
#include <windows.h>

// A bitmap held by a control: a picture linked into this module as a resource, a copy of
// another picture, or a bitmap handed over by its maker (a drawn QR code, for instance).
class TUIPicture {
public:
    TUIPicture();
    ~TUIPicture();
    TUIPicture(const TUIPicture &) = delete;
    TUIPicture &operator=(const TUIPicture &) = delete;

    // The BITMAP resource of that name in this module; 1 when loaded.
    int LoadFromResource(const char *name);
    // A copy of other's bitmap (empty when other is).
    int Assign(const TUIPicture &other);
    // Takes over bitmap (the picture deletes it).
    void TakeBitmap(HBITMAP bitmap);
    void Clear();

    bool Empty() const { return bitmap == nullptr; }
    int Width() const { return width; }
    int Height() const { return height; }
    HBITMAP Handle() const { return bitmap; }
    // Draws the whole picture into target, stretched to it.
    void Draw(HDC dc, const RECT &target) const;

private:
    HBITMAP bitmap;
    int width;
    int height;
};

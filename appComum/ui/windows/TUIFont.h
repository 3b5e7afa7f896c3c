#pragma once
#include <windows.h>

#include <string>

// A font by face, character height in pixels and weight; the Windows font is made on first
// use and remade after a change.
class TUIFont {
public:
    TUIFont(const char *face = "Arial", int height = 13, bool bold = false);
    ~TUIFont();
    TUIFont(const TUIFont &) = delete;
    TUIFont &operator=(const TUIFont &) = delete;

    void Set(const char *face, int height, bool bold);
    const std::string &Face() const { return face; }
    int Height() const { return height; }
    bool Bold() const { return bold; }
    HFONT Handle();

private:
    std::string face;
    int height;
    bool bold;
    HFONT font;
};

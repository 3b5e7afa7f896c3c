#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Runs a Linux program (argv[0] an absolute path) from inside Wine and waits for it.
// False when Wine offers no way to do so.
bool RunLinuxProgram(const std::vector<std::string> &argv);

// A screenshot of the X display the windows go to (DISPLAY, an Xvfb of the test runner),
// taken with ImageMagick's import, as X shows it: what is there is what a person would see.
class Screenshot {
public:
    // Takes it now: <build>/screenshots/<name>.png (kept for people) and its pixels.
    explicit Screenshot(const std::string &name);
    bool Taken() const { return width > 0; }
    const std::string &PngPath() const { return png; }
    int Width() const { return width; }
    int Height() const { return height; }
    // 0x00RRGGBB; 0 outside the picture.
    uint32_t At(int x, int y) const;
    // Colours in a rectangle of the screen (how far it is from blank).
    int DistinctColours(const RECT &area) const;
    // The pixels of a rectangle, row by row.
    std::vector<uint32_t> Region(const RECT &area) const;

private:
    std::string png;
    int width;
    int height;
    std::vector<uint32_t> pixels;
};

} // namespace testsupport

/*
 * Captures the X display as pixels. RunLinuxProgram starts Linux tools through a spawn entry
 * exported by Wine's ntdll. The Screenshot constructor runs import to write a PNG, runs convert to
 * turn it into a 24-bit BMP, then decodes that BMP into a top-down array of 0x00RRGGBB values. At,
 * Region and DistinctColours only read that array. When any step fails the width stays 0, so
 * Taken() is false and every read gives 0.
 */
#include "TestScreen.h"

#include <set>

#include "FixturePath.h"
#include "TestSupport.h"

namespace testsupport {

bool RunLinuxProgram(const std::vector<std::string> &argv)
{
    typedef LONG(WINAPI * SpawnFunc)(char *const argv[], int wait);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // The entry exists only under Wine; elsewhere the lookup gives null and the function returns
    // false without running anything.
    SpawnFunc spawn = ntdll ? (SpawnFunc)(void *)GetProcAddress(ntdll, "__wine_unix_spawnvp") : nullptr;
    if (!spawn || argv.empty())
        return false;
    // The spawn call wants writable char pointers, so each argument is copied and the list ends in
    // a null entry, as argv lists do.
    std::vector<std::string> copies = argv;
    std::vector<char *> args;
    for (std::string &a : copies)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    return spawn(args.data(), 1) == 0;
}

Screenshot::Screenshot(const std::string &name) : width(0), height(0)
{
    char display[64] = {0};
    GetEnvironmentVariableA("DISPLAY", display, sizeof display - 1);
    std::string dir = std::string(ORBEL_SCREENSHOTS);
    CreateDirectoryA(WinePath(dir).c_str(), nullptr);
    png = dir + "/" + name + ".png";
    std::string bmp = dir + "/" + name + ".bmp";
    // A BMP left by an earlier run is removed first, so a failed convert cannot be read as a fresh
    // picture.
    DeleteFileA(WinePath(bmp).c_str());
    if (!display[0] || !RunLinuxProgram({"/usr/bin/import", "-display", display, "-window", "root", png}) ||
        !RunLinuxProgram({"/usr/bin/convert", png, "-type", "TrueColor", "BMP3:" + bmp})) {
        ADD_FAILURE() << "no screenshot of display [" << display << "]";
        return;
    }
    std::string data = ReadFile(WinePath(bmp));
    DeleteFileA(WinePath(bmp).c_str());
    if (data.size() < 54 || data[0] != 'B' || data[1] != 'M') {
        ADD_FAILURE() << "screenshot unreadable: " << bmp;
        return;
    }
    auto u32 = [&](size_t at) { return (uint32_t)(uint8_t)data[at] | (uint32_t)(uint8_t)data[at + 1] << 8 |
                                      (uint32_t)(uint8_t)data[at + 2] << 16 | (uint32_t)(uint8_t)data[at + 3] << 24; };
    // Standard little-endian BMP header fields: pixel data offset at byte 10, width at 18, height
    // at 22, bits per pixel at 28.
    uint32_t offset = u32(10);
    int w = (int)u32(18), h = (int)u32(22);
    int bpp = (uint8_t)data[28] | (uint8_t)data[29] << 8;
    // A positive height means rows are stored bottom row first; a negative one means top row
    // first.
    bool bottomUp = h > 0;
    if (h < 0)
        h = -h;
    // Each row is padded to a multiple of 4 bytes, e.g. width 1025: 1025*3 = 3075, +3 = 3078,
    // masked down to 3076.
    size_t stride = ((size_t)w * 3 + 3) & ~(size_t)3;
    if (bpp != 24 || w <= 0 || offset + stride * (size_t)h > data.size()) {
        ADD_FAILURE() << "screenshot not a 24-bit bitmap: " << bmp;
        return;
    }
    pixels.resize((size_t)w * (size_t)h);
    for (int y = 0; y < h; y++) {
        // Picture row y comes from file row h-1-y when bottom-up; each pixel is stored blue,
        // green, red, so bytes 2, 1 and 0 become red, green and blue.
        const uint8_t *row = (const uint8_t *)data.data() + offset + stride * (size_t)(bottomUp ? h - 1 - y : y);
        for (int x = 0; x < w; x++)
            pixels[(size_t)y * (size_t)w + (size_t)x] = (uint32_t)row[x * 3 + 2] << 16 | (uint32_t)row[x * 3 + 1] << 8 | row[x * 3];
    }
    width = w;
    height = h;
}

uint32_t Screenshot::At(int x, int y) const
{
    // A black pixel also reads as 0, so 0 alone does not tell a point outside the picture from a
    // black one.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    return pixels[(size_t)y * (size_t)width + (size_t)x];
}

std::vector<uint32_t> Screenshot::Region(const RECT &area) const
{
    std::vector<uint32_t> out;
    // Points of the rectangle outside the picture add 0 entries; an empty or inverted rectangle
    // gives an empty list.
    for (int y = area.top; y < area.bottom; y++)
        for (int x = area.left; x < area.right; x++)
            out.push_back(At(x, y));
    return out;
}

int Screenshot::DistinctColours(const RECT &area) const
{
    std::vector<uint32_t> region = Region(area);
    // The count includes the 0 from any part of the rectangle that lies outside the picture.
    return (int)std::set<uint32_t>(region.begin(), region.end()).size();
}

} // namespace testsupport

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FixturePath.h"
#include "TNRIdentify.h"
#include "TQRCode.h"
#include "TUIPicture.h"
#include "TestScreen.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

class TQRCodeTest : public OrbelTest {};

uint32_t U32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint16_t U16(const unsigned char *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

std::wstring Widen(const std::string &text)
{
    std::wstring out;
    for (unsigned char c : text)
        out.push_back((wchar_t)c);
    return out;
}

// The symbol of qr as a bottom-up 24-bit bitmap file with a white quiet zone of `quiet` modules
// around it, as a reader expects to find it; the symbol's pixels are copied from qr's image.
std::string WithQuietZone(const TQRCode &qr, int quiet)
{
    const unsigned char *image = qr.Bitmap();
    int side = (int)U32(image + 18);
    int border = quiet * qr.PrescalerBMP;
    int outSide = side + 2 * border;
    size_t inStride = ((size_t)side * 3 + 3) & ~(size_t)3;
    size_t outStride = ((size_t)outSide * 3 + 3) & ~(size_t)3;
    std::string out(54 + outStride * (size_t)outSide, '\xFF');
    memcpy(&out[0], image, 54);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            out[at + (size_t)i] = (char)(v >> (8 * i));
    };
    put32(2, (uint32_t)out.size());
    put32(18, (uint32_t)outSide);
    put32(22, (uint32_t)outSide); // bottom-up, the most common form for readers
    for (int y = 0; y < side; y++) {
        const unsigned char *src = image + 54 + inStride * (size_t)y;
        size_t dstRow = (size_t)(outSide - 1 - (y + border));
        memcpy(&out[54 + outStride * dstRow + (size_t)border * 3], src, (size_t)side * 3);
    }
    return out;
}

// The text zbarimg reads from a bitmap file (kept beside the screenshots as <name>.bmp for
// people to look at); "" when it reads nothing.
std::string Decode(const std::string &bmp, const std::string &name)
{
    const std::string dir = ORBEL_SCREENSHOTS;
    CreateDirectoryA(WinePath(dir).c_str(), nullptr);
    const std::string file = dir + "/" + name + ".bmp", out = dir + "/" + name + ".txt";
    HANDLE h = CreateFileA(WinePath(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    EXPECT_TRUE(h != INVALID_HANDLE_VALUE && WriteFile(h, bmp.data(), (DWORD)bmp.size(), &written, nullptr));
    CloseHandle(h);
    DeleteFileA(WinePath(out).c_str());
    std::string command = "/usr/bin/zbarimg -q --raw '" + file + "' > '" + out + "'";
    EXPECT_TRUE(RunLinuxProgram({"/bin/sh", "-c", command})) << "zbarimg read no symbol: " << command;
    std::string text = ReadFile(WinePath(out));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

TEST_F(TQRCodeTest, HeadersFollowTheLayout)
{
    struct Case {
        const char *text;
        int version, prescaler;
        int modules;
        uint32_t stride;
    } cases[] = {
        {"{\"a\":\"b\"}", 2, 4, 25, 300}, // version 2 at scale 4: 100 pixels, 300 bytes a row
        {"ABC", 1, 3, 21, 192},           // 63 pixels, 189 bytes padded to 192
        {"ABC", 1, 1, 21, 64},            // 63 bytes padded to 64
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TQRCode qr;
        ASSERT_TRUE(qr.Config(c.version, c.prescaler, 0));
        ASSERT_TRUE(qr.SetValue(Widen(c.text)));
        ASSERT_EQ(c.modules, qr.Modules());
        const unsigned char *b = qr.Bitmap();
        ASSERT_NE(nullptr, b);
        uint32_t side = (uint32_t)(c.modules * c.prescaler);
        EXPECT_EQ(54 + c.stride * side, qr.BitmapSize());
        EXPECT_EQ(0x4D42, U16(b));
        EXPECT_EQ(qr.BitmapSize(), U32(b + 2));
        EXPECT_EQ(0u, U32(b + 6));
        EXPECT_EQ(54u, U32(b + 10));
        EXPECT_EQ(40u, U32(b + 14));
        EXPECT_EQ(side, U32(b + 18));
        EXPECT_EQ((int32_t)-side, (int32_t)U32(b + 22)) << "rows run top to bottom";
        EXPECT_EQ(1, U16(b + 26));
        EXPECT_EQ(24, U16(b + 28));
        for (int i = 30; i < 54; i++)
            EXPECT_EQ(0, b[i]) << "offset " << i;
        // The row padding stays white; the finder pattern's corner module (top left) is dark.
        for (uint32_t y = 0; y < side; y++)
            for (uint32_t x = side * 3; x < c.stride; x++)
                ASSERT_EQ(0xFF, b[54 + y * c.stride + x]) << "padding of row " << y;
        EXPECT_EQ(0, b[54]);
        EXPECT_EQ(0xFF, b[54 + (size_t)(7 * c.prescaler) * 3]) << "the light column right of the finder";
    }
}

TEST_F(TQRCodeTest, IdentityTextDecodesBack)
{
    TNRIdentify identify;
    identify.SetQRCode(new TQRCode);
    ASSERT_EQ(1, identify.Update());
    ASSERT_NE(nullptr, identify.jsonIdentify.TextJSON);
    const std::string text = identify.jsonIdentify.TextJSON;
    TQRCode &qr = *identify.QRCode;
    EXPECT_EQ(Widen(text), qr.Value()) << "the QR code holds exactly the identity text";
    EXPECT_EQ(text, qr.ValueBytes());
    EXPECT_EQ(text, Decode(WithQuietZone(qr, 4), "qr-identity"));

    // Another colour and scale: the dark modules carry it (blue, green, red bytes).
    ASSERT_TRUE(qr.Config(2, 3, 0x123456));
    EXPECT_EQ(0x56, qr.Bitmap()[54]);
    EXPECT_EQ(0x34, qr.Bitmap()[55]);
    EXPECT_EQ(0x12, qr.Bitmap()[56]);
    EXPECT_EQ(text, Decode(WithQuietZone(qr, 4), "qr-identity-colour"));

    // A failed identity has an empty QR code.
    identify.Clear();
    EXPECT_TRUE(qr.Value().empty());
    EXPECT_EQ(nullptr, qr.Bitmap());
}

TEST_F(TQRCodeTest, UnitsAreNarrowedToTheirLowByte)
{
    TQRCode qr;
    // ç (E7), ã (E3) and a unit beyond Latin-1 (U+0141: its low byte is 'A').
    ASSERT_TRUE(qr.SetValue(L"a\u00E7\u00E3\u0141z"));
    EXPECT_STREQ("a\xE7\xE3" "Az", qr.ValueBytes());
    TQRCode same;
    ASSERT_TRUE(same.SetValue(L"a\u00E7\u00E3Az"));
    ASSERT_EQ(same.BitmapSize(), qr.BitmapSize());
    EXPECT_EQ(0, memcmp(same.Bitmap(), qr.Bitmap(), qr.BitmapSize())) << "the same bytes, the same symbol";
}

TEST_F(TQRCodeTest, PictureAndEmptyText)
{
    TUIPicture picture;
    TQRCode qr;
    {
        LogCapture log(0xFFFFFFFF);
        EXPECT_TRUE(qr.SetValue(L"")) << "no text: nothing to draw, not a failure";
        EXPECT_EQ(nullptr, qr.Bitmap());
        EXPECT_EQ(0u, qr.BitmapSize());
        EXPECT_FALSE(qr.WriteToBitmap(&picture));
        EXPECT_NE(std::string::npos, log.Text().find("QRData é nulo\n"));
        EXPECT_TRUE(picture.Empty());
    }

    ASSERT_TRUE(qr.SetValue(L"{\"dna\":\"AB\"}"));
    ASSERT_TRUE(qr.WriteToBitmap(&picture));
    int side = qr.Modules() * qr.PrescalerBMP;
    EXPECT_EQ(side, picture.Width());
    EXPECT_EQ(side, picture.Height());
    // The picture shows the image's pixels, row 0 at the top.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, picture.Handle());
    size_t stride = ((size_t)side * 3 + 3) & ~(size_t)3;
    int mismatches = 0;
    for (int y = 0; y < side; y += 3)
        for (int x = 0; x < side; x += 3) {
            const unsigned char *p = qr.Bitmap() + 54 + stride * (size_t)y + (size_t)x * 3;
            if (GetPixel(dc, x, y) != RGB(p[2], p[1], p[0]))
                mismatches++;
        }
    SelectObject(dc, old);
    DeleteDC(dc);
    EXPECT_EQ(0, mismatches);

    // A configuration that cannot be drawn leaves nothing behind.
    EXPECT_FALSE(qr.Config(2, 0, 0));
    EXPECT_EQ(nullptr, qr.Bitmap());
    EXPECT_TRUE(qr.Value().empty());
}

} // namespace

#!/usr/bin/env python3
"""Draws the pictures of the windows (backgrounds, buttons, icons, splash screens) and
writes them, with a resource script naming them, into a folder of the build:

    tools/make-pictures.py OUT_DIR dialogs|programs|updater|desktop

"dialogs": the provider libraries' dialogs (five edition sets of backgrounds and icons, the
close and installer buttons, the warning icon); "programs": the programs' splash screens;
"updater": the updater window's headers (one per edition), close button and state icons;
"desktop": the desktop program's main window (headers, menu icons, illustrations).
Plain shapes in flat colours and a small block font of our own; 8-bit palette bitmaps
(every picture uses fewer than 256 colours) and icons with 32x32 and 16x16 images.
Python standard library only; the output depends on nothing but this script.
"""

import os
import struct
import sys

# The accent colour of each edition set (0 is the product's own).
EDITIONS = [
    (0x00, 0x89, 0xD0),
    (0x00, 0x8C, 0x7E),
    (0x2E, 0x8B, 0x3E),
    (0x6A, 0x3F, 0xA8),
    (0xD0, 0x6A, 0x00),
]
WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0x77, 0x77, 0x77)
LIGHT = (0xEE, 0xEE, 0xEE)
DARK_RED = (0x3D, 0x00, 0x00)
AMBER = (0xF2, 0xB1, 0x1B)

# 5x7 block font: one string of five characters per row, "#" is ink.
FONT = {
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ####", "#    ", "#    ", "#    ", "#    ", "#    ", " ####"],
    "D": ["#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "I": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "X": ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
    "Z": ["#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"],
    "!": ["  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "],
    " ": ["     "] * 7,
}
for _d, _rows in {
    "0": [" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "],
    "1": ["  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "2": [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    "3": ["#### ", "    #", "    #", " ### ", "    #", "    #", "#### "],
    "4": ["#   #", "#   #", "#   #", "#####", "    #", "    #", "    #"],
}.items():
    FONT[_d] = _rows


class Picture:
    def __init__(self, width, height, fill):
        self.width = width
        self.height = height
        self.pixels = [fill] * (width * height)

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y * self.width + x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, y0), min(self.height, y1)):
            row = y * self.width
            for x in range(max(0, x0), min(self.width, x1)):
                self.pixels[row + x] = colour

    def round_rect(self, x0, y0, x1, y1, radius, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                dx = max(x0 + radius - x, 0, x - (x1 - 1 - radius))
                dy = max(y0 + radius - y, 0, y - (y1 - 1 - radius))
                if dx * dx + dy * dy <= radius * radius:
                    self.put(x, y, colour)

    def disc(self, cx, cy, radius, colour):
        for y in range(cy - radius, cy + radius + 1):
            for x in range(cx - radius, cx + radius + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius:
                    self.put(x, y, colour)

    def ring(self, cx, cy, radius, width, colour):
        for y in range(cy - radius, cy + radius + 1):
            for x in range(cx - radius, cx + radius + 1):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if (radius - width) ** 2 < d <= radius * radius:
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, thickness, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i // steps
            y = y0 + (y1 - y0) * i // steps
            self.rect(x - thickness // 2, y - thickness // 2, x - thickness // 2 + thickness,
                      y - thickness // 2 + thickness, colour)

    def triangle(self, cx, top, half, bottom, colour):
        """An upright triangle: apex (cx, top), base from cx-half to cx+half at bottom."""
        for y in range(top, bottom + 1):
            w = half * (y - top) // max(bottom - top, 1)
            self.rect(cx - w, y, cx + w + 1, y + 1, colour)

    def vertical_gradient(self, top, bottom, steps):
        for y in range(self.height):
            k = min(steps - 1, y * steps // self.height)
            c = tuple(top[i] + (bottom[i] - top[i]) * k // (steps - 1) for i in range(3))
            self.rect(0, y, self.width, y + 1, c)

    def text(self, x, y, text, scale, colour):
        for ch in text:
            rows = FONT[ch]
            for ry, row in enumerate(rows):
                for rx, cell in enumerate(row):
                    if cell == "#":
                        self.rect(x + rx * scale, y + ry * scale, x + (rx + 1) * scale, y + (ry + 1) * scale, colour)
            x += 6 * scale

    @staticmethod
    def text_width(text, scale):
        return (6 * len(text) - 1) * scale

    def text_centred(self, cx, y, text, scale, colour):
        self.text(cx - self.text_width(text, scale) // 2, y, text, scale, colour)

    def palette(self):
        colours = sorted(set(self.pixels))
        if len(colours) > 256:
            raise ValueError("more than 256 colours")
        return colours


def mix(a, b, k):
    """a mixed with b: k = 0 gives a, 100 gives b."""
    return tuple(a[i] + (b[i] - a[i]) * k // 100 for i in range(3))


def bmp_bytes(pic):
    """An 8-bit palette, bottom-up BITMAPINFOHEADER bitmap (the file without its file header
    is what a resource holds; windres takes the whole file)."""
    colours = pic.palette()
    index = {c: i for i, c in enumerate(colours)}
    stride = (pic.width + 3) & ~3
    rows = []
    for y in range(pic.height - 1, -1, -1):
        row = bytes(index[c] for c in pic.pixels[y * pic.width:(y + 1) * pic.width])
        rows.append(row + b"\0" * (stride - pic.width))
    data = b"".join(rows)
    pal = b"".join(struct.pack("<BBBB", c[2], c[1], c[0], 0) for c in colours)
    info = struct.pack("<IiiHHIIiiII", 40, pic.width, pic.height, 1, 8, 0, len(data), 2835, 2835,
                       len(colours), 0)
    offset = 14 + len(info) + len(pal)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return header + info + pal + data


def ico_bytes(pics):
    """An icon file with one 32-bit image per picture (AND mask all visible)."""
    images = []
    for pic in pics:
        xor = b"".join(
            b"".join(struct.pack("<BBBB", c[2], c[1], c[0], 0xFF) for c in pic.pixels[y * pic.width:(y + 1) * pic.width])
            for y in range(pic.height - 1, -1, -1))
        mask_stride = ((pic.width + 31) // 32) * 4
        mask = b"\0" * (mask_stride * pic.height)
        info = struct.pack("<IiiHHIIiiII", 40, pic.width, pic.height * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append(info + xor + mask)
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for pic, img in zip(pics, images):
        out += struct.pack("<BBBBHHII", pic.width, pic.height, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    return out + b"".join(images)


# ---- the pictures

def push_background(accent):
    """601x241, white text on it: the phone with a notification at the left."""
    pic = Picture(601, 241, accent)
    pic.vertical_gradient(mix(accent, (0, 0, 0), 35), mix(accent, (0, 0, 0), 5), 48)
    # phone
    pic.round_rect(62, 38, 132, 204, 12, mix(accent, WHITE, 85))
    pic.round_rect(68, 54, 126, 184, 4, mix(accent, (0, 0, 0), 45))
    pic.disc(97, 194, 5, mix(accent, (0, 0, 0), 30))
    pic.rect(88, 45, 106, 48, mix(accent, (0, 0, 0), 30))
    # notification bubble with a check mark
    pic.round_rect(74, 84, 150, 124, 8, WHITE)
    pic.line(88, 104, 96, 112, 4, accent)
    pic.line(96, 112, 112, 94, 4, accent)
    pic.rect(118, 96, 142, 100, mix(accent, WHITE, 40))
    pic.rect(118, 106, 136, 110, mix(accent, WHITE, 40))
    # separator between picture and text
    pic.rect(176, 40, 178, 200, mix(accent, WHITE, 35))
    return pic


def error_background(accent):
    """601x241 on white, grey text on it: a warning sign in a band at the left."""
    pic = Picture(601, 241, WHITE)
    pic.rect(0, 0, 150, 241, mix(accent, WHITE, 88))
    pic.rect(150, 0, 153, 241, accent)
    pic.triangle(75, 70, 46, 150, accent)
    pic.triangle(75, 88, 32, 142, WHITE)
    pic.rect(71, 100, 80, 127, accent)
    pic.rect(71, 131, 80, 139, accent)
    pic.rect(153, 236, 601, 241, mix(accent, WHITE, 70))
    return pic


def close_button(background, ink):
    pic = Picture(43, 40, background)
    pic.line(14, 12, 28, 26, 3, ink)
    pic.line(28, 12, 14, 26, 3, ink)
    return pic


def installer_button(accent):
    pic = Picture(120, 31, WHITE)
    pic.round_rect(0, 0, 120, 31, 6, accent)
    pic.text_centred(60, 9, "ATUALIZAR", 2, WHITE)  # 7 rows x 2 = 14 high
    return pic


def warning_icon():
    pic = Picture(40, 40, DARK_RED)
    pic.triangle(20, 3, 18, 36, AMBER)
    pic.rect(18, 13, 23, 27, DARK_RED)
    pic.rect(18, 30, 23, 34, DARK_RED)
    return pic


def edition_icon(accent, size, number):
    pic = Picture(size, size, WHITE)
    pic.round_rect(0, 0, size, size, size // 5, accent)
    r = size * 3 // 8
    pic.ring(size // 2, size // 2, r, max(2, size // 8), WHITE)
    if size >= 32:
        pic.text(size - 8, size - 10, str(number), 1, WHITE)
    return pic


def splash(accent, number):
    """700x470: the product's name on the edition's colour."""
    pic = Picture(700, 470, accent)
    pic.vertical_gradient(mix(accent, WHITE, 15), mix(accent, (0, 0, 0), 30), 64)
    pic.ring(350, 160, 70, 14, WHITE)
    pic.disc(350, 160, 22, WHITE)
    pic.text_centred(350, 270, "ORBEL", 12, WHITE)
    pic.text_centred(350, 372, "MIREX", 5, mix(accent, WHITE, 70))
    if number is not None:
        pic.text(660, 440, str(number), 2, mix(accent, WHITE, 60))
    return pic


def updater_header(accent, number):
    """900x70: the product's name on the edition's colour, room for the close button."""
    pic = Picture(900, 70, accent)
    pic.vertical_gradient(mix(accent, (0, 0, 0), 30), accent, 32)
    pic.ring(40, 35, 20, 5, WHITE)
    pic.disc(40, 35, 7, WHITE)
    pic.text(76, 21, "ORBEL", 4, WHITE)
    pic.text(212, 35, "MIREX", 2, mix(accent, WHITE, 70))
    if number is not None:
        pic.text(820, 52, str(number), 1, mix(accent, WHITE, 60))
    return pic


def updater_close(hover):
    """43x40 close button over the header: normal, and under the cursor."""
    background = (0xC4, 0x2B, 0x1C) if hover else mix(EDITIONS[0], (0, 0, 0), 30)
    return close_button(background, WHITE)


def updater_icon(kind):
    """96x96 state icons: 0 done (check mark), 1 warning, 2 downloading (arrow into a tray)."""
    pic = Picture(96, 96, WHITE)
    if kind == 0:
        pic.disc(48, 48, 44, (0x2E, 0x8B, 0x3E))
        pic.line(26, 50, 42, 66, 8, WHITE)
        pic.line(42, 66, 72, 32, 8, WHITE)
    elif kind == 1:
        pic.triangle(48, 6, 44, 88, AMBER)
        pic.rect(44, 34, 53, 66, WHITE)
        pic.rect(44, 72, 53, 81, WHITE)
    else:
        pic.disc(48, 48, 44, EDITIONS[0])
        pic.rect(43, 16, 54, 48, WHITE)
        for y in range(46, 65):  # the arrow's head, pointing down
            w = 18 * (64 - y) // 18
            pic.rect(48 - w, y, 48 + w + 1, y + 1, WHITE)
        pic.rect(24, 70, 72, 76, WHITE)
    return pic


def header(accent, number):
    """900x100: the product's name on the edition's colour, room for the version at the right."""
    pic = Picture(900, 100, accent)
    pic.vertical_gradient(mix(accent, (0, 0, 0), 25), mix(accent, WHITE, 10), 40)
    pic.ring(60, 50, 26, 7, WHITE)
    pic.disc(60, 50, 9, WHITE)
    pic.text(104, 29, "ORBEL", 6, WHITE)
    if number is not None:
        pic.text(104 + Picture.text_width("ORBEL", 6) + 12, 62, str(number), 2, mix(accent, WHITE, 60))
    return pic


def menu_icon(kind, highlighted):
    """54x54 icons of the menus, normal (grey) and highlighted (the accent)."""
    ink = EDITIONS[0] if highlighted else GREY
    pic = Picture(54, 54, WHITE)
    if kind == "home":
        pic.triangle(27, 8, 20, 26, ink)
        pic.rect(13, 26, 41, 46, ink)
        pic.rect(23, 33, 31, 46, WHITE)
    elif kind == "qr":
        for x0, y0 in ((8, 8), (30, 8), (8, 30)):
            pic.rect(x0, y0, x0 + 16, y0 + 16, ink)
            pic.rect(x0 + 3, y0 + 3, x0 + 13, y0 + 13, WHITE)
            pic.rect(x0 + 6, y0 + 6, x0 + 10, y0 + 10, ink)
        for x0, y0 in ((32, 32), (40, 32), (36, 38), (32, 42), (42, 42)):
            pic.rect(x0, y0, x0 + 5, y0 + 5, ink)
    elif kind == "cert":
        pic.rect(8, 10, 46, 40, ink)
        pic.rect(11, 13, 43, 37, WHITE)
        pic.rect(15, 18, 39, 21, ink)
        pic.rect(15, 25, 33, 28, ink)
        pic.disc(36, 40, 7, ink)
        pic.triangle(32, 44, 4, 52, ink)
        pic.triangle(40, 44, 4, 52, ink)
    elif kind == "done":
        pic.ring(27, 27, 21, 4, ink)
        pic.line(17, 28, 24, 35, 4, ink)
        pic.line(24, 35, 37, 20, 4, ink)
    elif kind == "phone":
        pic.round_rect(16, 5, 38, 49, 5, ink)
        pic.rect(19, 11, 35, 40, WHITE)
        pic.disc(27, 44, 2, WHITE)
    elif kind == "close":
        pic.line(18, 18, 36, 36, 4, ink)
        pic.line(36, 18, 18, 36, 4, ink)
    return pic


def illustration(accent):
    """200x150: a phone reading the QR code on a computer's screen."""
    pic = Picture(200, 150, WHITE)
    pic.round_rect(10, 20, 130, 100, 6, mix(accent, WHITE, 80))
    pic.rect(18, 28, 122, 92, WHITE)
    for x0, y0 in ((50, 40), (76, 40), (50, 66)):
        pic.rect(x0, y0, x0 + 14, y0 + 14, GREY)
        pic.rect(x0 + 4, y0 + 4, x0 + 10, y0 + 10, WHITE)
    pic.rect(55, 100, 85, 112, mix(accent, WHITE, 60))
    pic.rect(40, 112, 100, 118, mix(accent, WHITE, 60))
    pic.round_rect(140, 40, 186, 130, 8, accent)
    pic.rect(146, 50, 180, 118, WHITE)
    pic.line(140, 70, 122, 62, 2, accent)
    return pic


def done_picture(accent):
    pic = Picture(120, 120, WHITE)
    pic.disc(60, 60, 50, accent)
    pic.line(36, 62, 54, 80, 9, WHITE)
    pic.line(54, 80, 86, 42, 9, WHITE)
    return pic


def write(out_dir, name, data):
    path = os.path.join(out_dir, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def make_dialogs(out_dir):
    entries = []
    for n, accent in enumerate(EDITIONS):
        entries.append(("PUSH_FUNDO_%d" % n, "BITMAP", write(out_dir, "push_fundo_%d.bmp" % n, bmp_bytes(push_background(accent)))))
        entries.append(("ERRO_FUNDO_%d" % n, "BITMAP", write(out_dir, "erro_fundo_%d.bmp" % n, bmp_bytes(error_background(accent)))))
        icon = ico_bytes([edition_icon(accent, 32, n), edition_icon(accent, 16, n)])
        entries.append(("ICONE_%d" % n, "ICON", write(out_dir, "icone_%d.ico" % n, icon)))
    entries.append(("FECHAR_ESCURO", "BITMAP", write(out_dir, "fechar_escuro.bmp",
                                                     bmp_bytes(close_button(mix(EDITIONS[0], (0, 0, 0), 45), WHITE)))))
    entries.append(("FECHAR_CLARO", "BITMAP", write(out_dir, "fechar_claro.bmp", bmp_bytes(close_button(LIGHT, GREY)))))
    entries.append(("BOTAO_ATUALIZAR", "BITMAP", write(out_dir, "botao_atualizar.bmp", bmp_bytes(installer_button(EDITIONS[0])))))
    entries.append(("ALERTA", "BITMAP", write(out_dir, "alerta.bmp", bmp_bytes(warning_icon()))))
    return entries


def make_programs(out_dir):
    entries = [("SPLASH", "BITMAP", write(out_dir, "splash.bmp", bmp_bytes(splash(EDITIONS[0], None))))]
    for n, accent in enumerate(EDITIONS):
        entries.append(("SPLASH_%d" % n, "BITMAP", write(out_dir, "splash_%d.bmp" % n, bmp_bytes(splash(accent, n)))))
    return entries


def make_updater(out_dir):
    entries = [("ATU_TOPO", "BITMAP", write(out_dir, "atu_topo.bmp", bmp_bytes(updater_header(EDITIONS[0], None))))]
    for n, accent in enumerate(EDITIONS):
        entries.append(("ATU_TOPO_%d" % n, "BITMAP", write(out_dir, "atu_topo_%d.bmp" % n,
                                                             bmp_bytes(updater_header(accent, n)))))
    for n in range(2):
        entries.append(("ATU_FECHAR_%d" % n, "BITMAP", write(out_dir, "atu_fechar_%d.bmp" % n,
                                                               bmp_bytes(updater_close(n == 1)))))
    for n in range(3):
        entries.append(("ATU_ICONE_%d" % n, "BITMAP", write(out_dir, "atu_icone_%d.bmp" % n, bmp_bytes(updater_icon(n)))))
    return entries


def make_desktop(out_dir):
    entries = [("TOPO", "BITMAP", write(out_dir, "topo.bmp", bmp_bytes(header(EDITIONS[0], None))))]
    for n, accent in enumerate(EDITIONS):
        entries.append(("TOPO_%d" % n, "BITMAP", write(out_dir, "topo_%d.bmp" % n, bmp_bytes(header(accent, n)))))
    for k, kind in enumerate(("home", "qr", "cert", "done", "phone", "close")):
        for highlighted in (0, 1):
            index = 2 * k + highlighted
            entries.append(("MENU_%d" % index, "BITMAP",
                            write(out_dir, "menu_%d.bmp" % index, bmp_bytes(menu_icon(kind, highlighted)))))
    entries.append(("ILUSTRA_ASSOCIAR", "BITMAP", write(out_dir, "ilustra_associar.bmp", bmp_bytes(illustration(EDITIONS[0])))))
    entries.append(("CONCLUIDO", "BITMAP", write(out_dir, "concluido.bmp", bmp_bytes(done_picture(EDITIONS[0])))))
    return entries


SETS = {"dialogs": make_dialogs, "programs": make_programs, "updater": make_updater, "desktop": make_desktop}


def main(argv):
    if len(argv) != 3 or argv[2] not in SETS:
        sys.stderr.write(__doc__)
        return 2
    out_dir = os.path.abspath(argv[1])
    os.makedirs(out_dir, exist_ok=True)
    entries = SETS[argv[2]](out_dir)
    lines = ["// Written by tools/make-pictures.py; the pictures beside it come from the same run."]
    for name, kind, path in entries:
        lines.append('%s %s "%s"' % (name, kind, path.replace("\\", "/")))
    write(out_dir, "pictures.rc", ("\n".join(lines) + "\n").encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

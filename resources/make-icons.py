#!/usr/bin/env python3
"""Writes the program's icons and tray images from the motif.

Usage: make-icons.py <motif-32.rgba> <out-dir>
The 32 x 32 raster of resources/motif.svg comes in as raw RGBA (rendered by
ImageMagick in make-pictures.sh); the 16 x 16 tray images are hand-hinted from
the same motif, because a plain downscale of it turns to mush at that size.
Only the standard library is used, so the pictures can be rebuilt anywhere.
"""
import struct
import sys
import zlib

# The 16 colours of the classic VGA palette: every pixel of an icon is one of them.
VGA = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

# The motif's four inks in the bright look (as drawn in motif.svg) and the dim one.
BRIGHT = {"K": (0x00, 0x00, 0x00), "Y": (0xFF, 0xFF, 0x00), "D": (0x80, 0x80, 0x00), "W": (0xFF, 0xFF, 0xFF)}
DIM = {"K": (0x80, 0x80, 0x80), "Y": (0xC0, 0xC0, 0xC0), "D": (0x80, 0x80, 0x80), "W": (0xFF, 0xFF, 0xFF)}

# The motif at 16 x 16: K outline, Y cabinet, D drive bays, W bolt, . clear.
SMALL = [
    "................",
    "...KKKKKKKKKK...",
    "..KYYYYYYYYYYK..",
    "..KYDDDDDDDDYK..",
    "..KYYYYYYYYYYK..",
    "..KYDDDDDDDDYK..",
    "..KYYYYYYWDYYK..",
    "..KYYYYYWWDYYK..",
    "..KYYYYWWDYYYK..",
    "..KYYYWWDYYYYK..",
    "..KYYWWWWWWDYK..",
    "..KYYYYYWWDYYK..",
    "..KYYYYWWDYYYK..",
    "..KYYYWWDYYYYK..",
    "...KKKKKKKKKK...",
    "................",
]


def nearest(rgb):
    return min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(VGA[i], rgb)))


def read_rgba(path, size):
    data = open(path, "rb").read()
    assert len(data) == size * size * 4, f"{path}: expected {size}x{size} RGBA"
    return [[tuple(data[(y * size + x) * 4:(y * size + x) * 4 + 4]) for x in range(size)] for y in range(size)]


def recolour(pixels, look):
    """Maps the bright inks of a raster onto another look, keeping the mask."""
    back = {BRIGHT[k]: look[k] for k in BRIGHT}
    out = []
    for row in pixels:
        out.append([(*back.get(VGA[nearest(p[:3])], VGA[nearest(p[:3])]), 255) if p[3] >= 128 else (0, 0, 0, 0)
                    for p in row])
    return out


def from_grid(grid, look):
    return [[(*look[c], 255) if c != "." else (0, 0, 0, 0) for c in row] for row in grid]


def ico_4bpp(pixels):
    """One 32 x 32 image, 4 bits per pixel with AND mask: 22+40+64+512+128 = 766 bytes."""
    size = len(pixels)
    xor_row = size // 2
    and_row = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(pixels):  # bottom-up, as in every DIB
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, p in enumerate(row):
            index = nearest(p[:3]) if p[3] >= 128 else 0
            if p[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor += line
        mask += bits
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in VGA)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), 6 + 16)
    return icondir + entry + image


def png_rgba(pixels):
    size = len(pixels)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    motif, out = sys.argv[1], sys.argv[2]
    big = read_rgba(motif, 32)
    files = {
        "mainicon.ico": ico_4bpp(recolour(big, BRIGHT)),
        "trayicon.ico": ico_4bpp(recolour(big, DIM)),
        "tray_stopped.png": png_rgba(from_grid(SMALL, DIM)),
        "tray_running.png": png_rgba(from_grid(SMALL, BRIGHT)),
    }
    for name, data in files.items():
        with open(f"{out}/{name}", "wb") as f:
            f.write(data)
    assert len(files["trayicon.ico"]) == 766 and len(files["mainicon.ico"]) == 766


if __name__ == "__main__":
    main()

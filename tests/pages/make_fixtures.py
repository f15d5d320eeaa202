#!/usr/bin/env python3
"""Makes the page fixtures in tests/data from bitmaps drawn here.

Each bitmap is written as a PBM, made a TIFF with libtiff's ppm2tiff and coded as
Group 4 by `tiffcp -c g4 -f lsb2msb` (FillOrder 2, one strip); the strip's bytes behind
a 16-byte header become the .cmp page. The written-header fixture is the 2048-byte
header expected for a page of 1728 x 2200 pels with no orientation tag.

Run from anywhere: python3 tests/pages/make_fixtures.py [output folder]
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "data"))


class Bitmap:
    """A bilevel picture, 1 for black, rows of booleans."""

    def __init__(self, width, length):
        self.width = width
        self.length = length
        self.rows = [[0] * width for _ in range(length)]

    def set(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.length:
            self.rows[y][x] = 1

    def pbm(self):
        out = bytearray(b"P4\n%d %d\n" % (self.width, self.length))
        for row in self.rows:
            for start in range(0, self.width, 8):
                byte = 0
                for bit in range(8):
                    if start + bit < self.width and row[start + bit]:
                        byte |= 0x80 >> bit
                out.append(byte)
        return bytes(out)


def draw_one_row():
    # A fax-width row of runs of growing length: every run-length code class occurs.
    bitmap = Bitmap(1728, 1)
    x, run, black = 0, 1, True
    while x < bitmap.width:
        for i in range(run):
            if black:
                bitmap.set(x + i, 0)
        x += run
        run = run + 1 if run < 70 else 1
        black = not black
    return bitmap


def draw_shapes():
    # Shapes no symmetry maps onto themselves, so a flipped or turned decode shows.
    bitmap = Bitmap(240, 160)
    for y in range(160):
        for x in range(240):
            if (x - 60) ** 2 + (y - 60) ** 2 <= 40 ** 2:
                bitmap.set(x, y)  # disc
    for x in range(130, 230):
        bitmap.set(x, 20)
        bitmap.set(x, 21)
    for y in range(20, 100):
        bitmap.set(130, y)
        bitmap.set(131, y)  # an L in the top right
    for i in range(120):
        bitmap.set(10 + i, 150 - i // 3)  # a shallow diagonal
    for y in range(120, 150):
        for x in range(160, 230):
            if ((x // 5) + (y // 5)) % 2 == 0:
                bitmap.set(x, y)  # checker block bottom right
    bitmap.set(239, 159)  # the last pel
    return bitmap


def draw_noise():
    # Pseudo-random pels (a fixed linear congruential sequence): Group 4 codes noise in
    # more bytes than the picture has pels / 8, so the page spans several 8192-byte blocks.
    bitmap = Bitmap(256, 256)
    state = 12345
    for y in range(bitmap.length):
        for x in range(bitmap.width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            if state & 0x10000:
                bitmap.set(x, y)
    return bitmap


def tiff_strip(path, lsb_first=True):
    """Bytes of the one strip of a classic TIFF's first page; with lsb_first, the page
    must be Group 4 with FillOrder 2."""
    with open(path, "rb") as f:
        data = f.read()
    order = {b"II": "<", b"MM": ">"}[data[:2]]
    (ifd,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    fields = {}
    for i in range(count):
        entry = data[ifd + 2 + 12 * i: ifd + 14 + 12 * i]
        tag, kind, n = struct.unpack(order + "HHI", entry[:8])
        if tag not in (259, 266, 273, 279):
            continue
        if n != 1:
            raise SystemExit("%s: more than one strip" % path)
        value = struct.unpack(order + ("H" if kind == 3 else "I"), entry[8:10 if kind == 3 else 12])[0]
        fields[tag] = value
    if lsb_first and (fields.get(259) != 4 or fields.get(266) != 2):
        raise SystemExit("%s: not Group 4 with FillOrder 2" % path)
    return data[fields[273]: fields[273] + fields[279]]


def cmp_header(width, length):
    return bytes([16, 0]) + bytes(10) + struct.pack("<HH", width, length)


def group4_lsb_first(bitmap, work):
    pbm = os.path.join(work, "page.pbm")
    plain = os.path.join(work, "plain.tif")
    coded = os.path.join(work, "g4.tif")
    with open(pbm, "wb") as f:
        f.write(bitmap.pbm())
    subprocess.run(["ppm2tiff", pbm, plain], check=True)
    subprocess.run(["tiffcp", "-c", "g4", "-f", "lsb2msb", "-r", str(bitmap.length), plain, coded],
                   check=True)
    return tiff_strip(coded)


def written_header(width, length, rotation):
    records = [
        "srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE", "srcgph: NONE",
        "doccls: NONE", "rtype: 1", "rorient: 000,%03d" % rotation,
        "rpelcnt: %06d,%06d" % (width, length), "", "notes: NONE", "", "", "", "", "",
    ]
    return b"".join(r.encode("ascii").ljust(128, b" ") for r in records)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else DATA
    os.makedirs(out, exist_ok=True)

    def put(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        print("%-24s %6d bytes" % (name, len(data)))

    with tempfile.TemporaryDirectory() as work:
        for name, bitmap in (("page_row1", draw_one_row()), ("page_shapes", draw_shapes()),
                             ("page_noise", draw_noise())):
            put(name + ".pbm", bitmap.pbm())
            put(name + ".cmp", cmp_header(bitmap.width, bitmap.length) + group4_lsb_first(bitmap, work))
    put("page_header_only.cmp", cmp_header(64, 32))
    put("page_header_1728x2200.hdr", written_header(1728, 2200, 0))


if __name__ == "__main__":
    main()

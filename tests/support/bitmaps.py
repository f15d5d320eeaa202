"""Bitmaps as the tests compare them: PNM files read into rows of pels, and two
bitmaps compared with the first difference named."""
import sys


def read_pnm(path):
    """Width, length and rows of 0/1 pels (1 black) of a binary PBM or PGM."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    wanted = 3 if data[:2] == b"P4" else 4
    while len(fields) < wanted:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    at += 1  # one whitespace byte ends the header
    kind, width, length = fields[0], int(fields[1]), int(fields[2])
    rows = []
    if kind == b"P4":
        stride = (width + 7) // 8
        for y in range(length):
            row = data[at + y * stride: at + (y + 1) * stride]
            rows.append([(row[x // 8] >> (7 - x % 8)) & 1 for x in range(width)])
    elif kind == b"P5" and int(fields[3]) < 256:
        for y in range(length):
            row = data[at + y * width: at + (y + 1) * width]
            rows.append([1 if value < 128 else 0 for value in row])  # dark is black
    else:
        sys.exit("%s: not a binary PBM or 8-bit PGM" % path)
    if len(rows) != length or any(len(r) != width for r in rows):
        sys.exit("%s: truncated" % path)
    return width, length, rows


def compare(name, got, expected):
    if got[:2] != expected[:2]:
        return "%s: %d x %d, expected %d x %d" % ((name,) + got[:2] + expected[:2])
    wrong = sum(a != b for ra, rb in zip(got[2], expected[2]) for a, b in zip(ra, rb))
    if wrong:
        return "%s: %d pels differ from the bitmap" % (name, wrong)
    return None

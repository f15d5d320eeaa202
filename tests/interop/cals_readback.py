#!/usr/bin/env python3
"""Writes a CALS file through the driver from a .cmp page and has GDAL and
GraphicsMagick read it back: both must give exactly the bitmap the page was made from.

Usage: cals_readback.py CALS_WRITE FIXTURE_BASE SCRATCH_FOLDER
FIXTURE_BASE names FIXTURE_BASE.cmp (the page) and FIXTURE_BASE.pbm (its bitmap).
"""
import os
import shutil
import subprocess
import sys

from bitmaps import compare, read_pnm


def main():
    cals_write, base, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    cals = os.path.join(scratch, "page.cal")
    subprocess.run([cals_write, base + ".cmp", cals], check=True)
    with open(cals, "rb") as f:
        if not f.read(14) == b"srcdocid: NONE":
            sys.exit("%s does not start with the written header" % cals)

    expected = read_pnm(base + ".pbm")
    gdal_out = os.path.join(scratch, "gdal.pgm")
    gm_out = os.path.join(scratch, "gm.pbm")
    # GDAL gives a paletted band; expanded to gray, black is 0 and white 255.
    subprocess.run(["gdal_translate", "-q", "-of", "PNM", "-expand", "gray", cals, gdal_out], check=True)
    subprocess.run(["gm", "convert", cals, gm_out], check=True)
    failures = [message for message in (compare("GDAL", read_pnm(gdal_out), expected),
                                        compare("GraphicsMagick", read_pnm(gm_out), expected)) if message]
    if failures:
        sys.exit("\n".join(failures))
    print("GDAL and GraphicsMagick read %s back as the %d x %d bitmap" % (cals, expected[0], expected[1]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs cmptool on the page fixtures: `info` must report each page's size and coded
byte count, `to-tiff` must give a TIFF that GraphicsMagick decodes to exactly the
page's bitmap, and every misuse must end with its exit code and a message.

Usage: cmptool_check.py CMPTOOL DATA_FOLDER SCRATCH_FOLDER
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "interop"))
from cals_readback import compare, read_pnm  # noqa: E402

PAGES = ["page_row1", "page_shapes", "page_noise"]


def run(args):
    return subprocess.run(args, capture_output=True, text=True)


def main():
    tool, data, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    failures = []

    for page in PAGES:
        cmp = os.path.join(data, page + ".cmp")
        width, length, _ = bitmap = read_pnm(os.path.join(data, page + ".pbm"))
        info = run([tool, "info", cmp])
        expected = ["width: %d" % width, "length: %d" % length,
                    "coded bytes: %d" % (os.path.getsize(cmp) - 16), "fill order: 2"]
        missing = [line for line in expected if line not in info.stdout.splitlines()]
        if info.returncode != 0 or missing:
            failures.append("info %s: exit %d, missing %s" % (page, info.returncode, missing))

        tiff = os.path.join(scratch, page + ".tif")
        pbm = os.path.join(scratch, page + ".pbm")
        wrapped = run([tool, "to-tiff", cmp, tiff])
        if wrapped.returncode != 0:
            failures.append("to-tiff %s: exit %d %s" % (page, wrapped.returncode, wrapped.stderr))
            continue
        subprocess.run(["gm", "convert", tiff, pbm], check=True)
        message = compare("to-tiff " + page, read_pnm(pbm), bitmap)
        if message:
            failures.append(message)

    header_only = os.path.join(data, "page_header_only.cmp")
    cases = [
        ([], 2, "usage"),
        (["info"], 2, "usage"),
        (["convert", header_only], 2, "usage"),
        (["info", os.path.join(scratch, "missing.cmp")], 4, "ERR_OPEN"),
        (["info", os.path.join(data, "page_header_1728x2200.hdr")], 4, "ERR_BAD_FORMAT"),
        (["to-tiff", os.path.join(data, "page_shapes.cmp"), os.path.join(scratch, "no", "x.tif")],
         5, "cannot write"),
    ]
    for args, code, text in cases:
        result = run([tool] + args)
        if result.returncode != code or text not in result.stderr:
            failures.append("cmptool %s: exit %d (want %d), stderr %r"
                            % (" ".join(args), result.returncode, code, result.stderr))
    helped = run([tool, "--help"])
    if helped.returncode != 0 or "to-tiff" not in helped.stdout:
        failures.append("--help: exit %d" % helped.returncode)

    if failures:
        sys.exit("\n".join(failures))
    print("cmptool: info, to-tiff and %d misuses behave" % len(cases))


if __name__ == "__main__":
    main()

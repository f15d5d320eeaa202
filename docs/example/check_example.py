#!/usr/bin/env python3
"""Runs the host guide's example program and checks it against the guide.

Usage: check_example.py --guide GUIDE --source SOURCE --fixture PAGE.cmp
                        --scratch FOLDER -- [EMULATOR...] PROGRAM

- The program reads the fixture and writes a copy into the scratch folder; what it
  prints must be exactly the output the guide shows.
- The copy must be the 2048-byte written header with the fixture's width and length,
  then the fixture's coded bytes with the bits of each byte reversed.
- The file the program fails to read without OPEN_CREATE must not have been created.
- Every excerpt in the guide in the source's language (C++ for a .cpp source, C for a
  .c one) must stand in that source as it is shown.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

OUTPUT_MARK = "<!-- example output -->"
HEADER_SIZE = 2048
RECORD_SIZE = 128


def fenced_blocks(text, language):
    """The bodies of the fenced blocks of one language, in order."""
    pattern = re.compile(r"^```" + language + r"\n(.*?)^```$", re.M | re.S)
    return [m.group(1) for m in pattern.finditer(text)]


def expected_output(guide):
    at = guide.find(OUTPUT_MARK)
    if at < 0:
        sys.exit("the guide has no %r block" % OUTPUT_MARK)
    blocks = fenced_blocks(guide[at:], "text")
    if not blocks:
        sys.exit("no text block follows %r in the guide" % OUTPUT_MARK)
    return blocks[0]


def flattened(text):
    """The lines of text without their indentation, blank lines dropped."""
    return "\n".join(line.strip() for line in text.splitlines() if line.strip())


def check_excerpts(guide, source, language):
    body = flattened(source)
    excerpts = fenced_blocks(guide, language)
    if not excerpts:
        return ["the guide shows no %s excerpt" % language]
    return ["guide excerpt (%s) not in the program's source:\n%s" % (language, excerpt)
            for excerpt in excerpts if flattened(excerpt) not in body]


def written_header(width, length):
    texts = ["srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE", "figid: NONE",
             "srcgph: NONE", "doccls: NONE", "rtype: 1", "rorient: 000,000",
             "rpelcnt: %06d,%06d" % (width, length), "", "notes: NONE"]
    texts += [""] * (HEADER_SIZE // RECORD_SIZE - len(texts))
    return b"".join(t.encode("ascii").ljust(RECORD_SIZE, b" ") for t in texts)


def reversed_bits(data):
    table = bytes(int("{:08b}".format(value)[::-1], 2) for value in range(256))
    return data.translate(table)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--guide", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    with open(args.guide, encoding="utf-8") as f:
        guide = f.read()
    with open(args.source, encoding="utf-8") as f:
        source = f.read()
    with open(args.fixture, "rb") as f:
        fixture = f.read()

    shutil.rmtree(args.scratch, ignore_errors=True)
    os.makedirs(args.scratch)
    page = os.path.join(args.scratch, "page_noise.cmp")
    shutil.copyfile(args.fixture, page)
    copy = os.path.join(args.scratch, "copy.cmp")
    run = subprocess.run(args.command + [page, copy], cwd=args.scratch,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=100)
    printed = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    failures = []
    if run.returncode != 0:
        failures.append("exit status %d; standard error:\n%s"
                        % (run.returncode, run.stderr.decode("utf-8", "replace")))
    if printed != expected_output(guide):
        failures.append("output differs from the guide's:\n--- printed\n%s--- shown\n%s"
                        % (printed, expected_output(guide)))

    width = fixture[12] + 256 * fixture[13]
    length = fixture[14] + 256 * fixture[15]
    if not os.path.exists(copy):
        failures.append("no copy written")
    else:
        with open(copy, "rb") as f:
            written = f.read()
        if written[:HEADER_SIZE] != written_header(width, length):
            failures.append("the copy does not start with the written header of a %d x %d page"
                            % (width, length))
        if written[HEADER_SIZE:] != reversed_bits(fixture[16:]):
            failures.append("the copy's coded bytes are not the fixture's, bits reversed")
    if os.path.exists(copy + ".missing"):
        failures.append("reading a missing file without OPEN_CREATE created it")
    failures += check_excerpts(guide, source, "c" if args.source.endswith(".c") else "cpp")

    if failures:
        sys.exit("\n\n".join(failures))
    print("host guide example: output, written file and excerpts as the guide shows")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What making convert's outputs durable costs, run by hand (bench/README.md); nothing
here is a test and nothing checks a time. convert --to tiff of N full pages (2550 x
3300 of text at 300 dpi, drawn by ghostscript) with J jobs into a folder of the file
system under test, with its syncs (the default) and with --no-sync; each figure the
median of five timed runs after one that warms the caches, the output folder new for
each run. Prints the wall times, the cost per page, and the file system's type.

Usage: convert_sync_bench.py [BIN_FOLDER] [--folder DIR] [--pages N] [--jobs J]
BIN_FOLDER defaults to build/release/bin; DIR (where the outputs go) to a new folder
under the system's temporary folder.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from cmptool_bench import full_page  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=os.path.join(ROOT, "build", "release", "bin"))
    parser.add_argument("--folder")
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.bin), "cmptool")
    work = tempfile.mkdtemp(prefix="cmptool-sync-bench-")
    target = args.folder or work
    try:
        cmp = full_page(work)[0]
        pages = os.path.join(work, "pages")
        os.makedirs(pages)
        for i in range(args.pages):
            os.link(cmp, os.path.join(pages, "p%04d.cmp" % i))
        kind = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", target], capture_output=True,
                              text=True).stdout.strip()
        out = os.path.join(target, "sync-bench-out")
        figures = {}
        for name, extra in (("synced", []), ("--no-sync", ["--no-sync"])):
            times = []
            for attempt in range(6):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                subprocess.run(["sync"], check=True)
                start = time.perf_counter()
                subprocess.run([tool, "convert", "--to", "tiff", "-q", "-j", str(args.jobs), "-o", out] + extra +
                               ["-r", pages], check=True, stdout=subprocess.DEVNULL)
                if attempt > 0:
                    times.append(time.perf_counter() - start)
            figures[name] = statistics.median(times)
        shutil.rmtree(out, ignore_errors=True)
        print("convert --to tiff of %d full pages, -j %d, into %s (%s):" % (args.pages, args.jobs, target, kind))
        for name, seconds in figures.items():
            print("  %-10s %.2f s (%.2f ms a page)" % (name, seconds, 1000 * seconds / args.pages))
        print("  syncing costs %.2f ms a page (x%.2f)" % (1000 * (figures["synced"] - figures["--no-sync"]) / args.pages,
                                                        figures["synced"] / figures["--no-sync"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

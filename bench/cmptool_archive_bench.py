#!/usr/bin/env python3
"""Measures cmptool's archive work, run by hand (bench/README.md); nothing here is a
test and nothing checks a time. Prints, for the release build, each figure the median
of five timed runs after one that warms the caches:

1. check of one full page (2550 x 3300 of text, drawn by ghostscript at 300 dpi)
   against to-png of it (both decode the page once), a process a page; and the same
   per page inside one process: check of N pages against convert --to png of them.
2. What --verify adds: to-tiff with and without it, a process a page, and convert
   --to tiff of N pages with and without it, per page; beside check's time.
3. convert -r of a tree of T pages (100 folders of T / 100) against convert of the
   same pages named one by one in a flat list.
4. convert --to tiff of N full pages with --manifest (both digests) against without.

Usage: cmptool_archive_bench.py [BIN_FOLDER] [--runs N] [--pages N] [--tree T] [--jobs J]
BIN_FOLDER defaults to build/release/bin.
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
from cmptool_bench import full_page, linked_pages, median_time  # noqa: E402


def timed(command, before=None, repeats=5):
    """Median wall time of command, each run after before() (which clears outputs)."""
    times = []
    for attempt in range(repeats + 1):
        if before:
            before()
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if attempt > 0:  # the first warms the caches
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def fresh(folder):
    def clear():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
    return clear


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=os.path.join(ROOT, "build", "release", "bin"))
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--pages", type=int, default=200)
    parser.add_argument("--tree", type=int, default=10000)
    parser.add_argument("--jobs", type=int, default=1)
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.bin), "cmptool")
    work = tempfile.mkdtemp(prefix="cmptool-archive-bench-")
    try:
        cmp, _ = full_page(work)
        out = os.path.join(work, "out")
        jobs = ["-j", str(args.jobs)]
        inputs = linked_pages(cmp, os.path.join(work, "pages"), args.pages)

        print("1. check against to-png, one full page (%d coded bytes)" % (os.path.getsize(cmp) - 16))
        start = median_time(["/bin/true"], args.runs)
        check = median_time([tool, "check", cmp], args.runs)
        png = median_time([tool, "to-png", cmp, os.path.join(work, "one.png")], args.runs)
        print("   a process a page: check %.2f ms, to-png %.2f ms (a run of /bin/true %.2f ms): check is %.2f x "
              "to-png" % (check * 1000, png * 1000, start * 1000, check / png))
        batch_check = timed([tool, "check"] + inputs) / args.pages
        batch_png = timed([tool, "convert", "--to", "png", "-q", "-o", out] + jobs + inputs, fresh(out)) / args.pages
        print("   %d pages in one process: check %.2f ms a page, convert --to png %.2f ms a page: %.2f x" %
              (args.pages, batch_check * 1000, batch_png * 1000, batch_check / batch_png))

        print("2. what --verify adds")
        plain = median_time([tool, "to-tiff", cmp, os.path.join(work, "one.tif")], args.runs)
        verified = median_time([tool, "to-tiff", "--verify", cmp, os.path.join(work, "one.tif")], args.runs)
        print("   a process a page: to-tiff %.2f ms, with --verify %.2f ms: adds %.2f ms, check takes %.2f ms "
              "(%.2f x check)" % (plain * 1000, verified * 1000, (verified - plain) * 1000, check * 1000,
                                  (verified - plain) / check))
        for target in ("tiff", "pdf", "cals", "png"):
            batch = timed([tool, "convert", "--to", target, "-q", "-o", out] + jobs + inputs, fresh(out))
            batch_verified = timed([tool, "convert", "--to", target, "--verify", "-q", "-o", out] + jobs + inputs,
                                   fresh(out))
            added = (batch_verified - batch) / args.pages
            print("   convert --to %-4s of %d pages: %.2f ms a page, with --verify %.2f: adds %.2f ms a page "
                  "(%.2f x check's %.2f ms)" % (target, args.pages, batch / args.pages * 1000,
                                                 batch_verified / args.pages * 1000, added * 1000,
                                                 added / batch_check, batch_check * 1000))

        print("3. convert -r of a tree of %d pages against the same pages as a flat list" % args.tree)
        small = os.path.join(ROOT, "tests", "data", "page_noise.cmp")
        tree = os.path.join(work, "tree")
        flat = []
        for i in range(args.tree):
            folder = os.path.join(tree, "vol%02d" % (i % 10), "box%02d" % (i // 10 % 10))
            os.makedirs(folder, exist_ok=True)
            flat.append(os.path.join(folder, "p%05d.cmp" % i))
            os.link(small, flat[-1])
        list_file = os.path.join(work, "list")
        with open(list_file, "w") as f:
            f.write("\n".join(flat))
        for target in ("cals", "tiff"):
            walked = timed([tool, "convert", "--to", target, "-r", "-q", "-o", out] + jobs + [tree], fresh(out))
            # The flat list goes through xargs as one command line, as a user's would.
            listed = timed(["sh", "-c", "xargs -a '%s' '%s' convert --to %s -q -o '%s' %s" %
                            (list_file, tool, target, out, " ".join(jobs))], fresh(out))
            print("   --to %-4s: -r %.3f s, flat list %.3f s: %.3f x" % (target, walked, listed, walked / listed))

        print("4. the manifest with both digests, convert --to tiff of %d full pages" % args.pages)
        manifest = os.path.join(work, "manifest.jsonl")

        def clear_both():
            fresh(out)()
            if os.path.exists(manifest):
                os.remove(manifest)
        without = timed([tool, "convert", "--to", "tiff", "-q", "-o", out] + jobs + inputs, fresh(out))
        with_manifest = timed([tool, "convert", "--to", "tiff", "-q", "-o", out, "--manifest", manifest] + jobs +
                              inputs, clear_both)
        print("   without %.3f s, with --manifest %.3f s: %.3f x" % (without, with_manifest, with_manifest / without))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Measures the Win32 cmptool.exe under Wine, run by hand (bench/README.md); nothing
here is a test and nothing checks a time. Prints:

1. One full page (2550 x 3300, drawn by ghostscript at 300 dpi) to TIFF: the native
   cmptool against the native `tiffcp -c g4` of the same page as a Group 4 TIFF, and
   cmptool.exe under Wine against the native tiffcp and against tiffcp.exe (built here
   from the libtiff the win32 tree cross-built) under Wine: median wall time per run
   and each cmptool's lead (tiffcp's time over cmptool's).
2. convert --to tiff of N full pages under Wine with -j 4 against -j 1, on the cores
   given (four by default), as it stands and with --no-sync: median wall time and
   the speed-up.
3. The sizes of the zips given with --zip (a zip before and after a change).

One wineserver serves every run (started here, in a prefix of the bench's own), as a
Windows user's session would; a Wine process start is in every cmptool.exe figure.

Usage: win32_bench.py [WIN32_BUILD] [--native BIN] [--runs N] [--pages N]
                      [--cores LIST] [--zip ZIP...]
WIN32_BUILD defaults to build/win32, --native to build/release/bin.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cmptool_bench import full_page  # noqa: E402


def median_time(command, runs, output=None, cores=None):
    times = []
    for _ in range(runs):
        if output and os.path.exists(output):
            os.remove(output)
        pinned = ["taskset", "-c", cores] + command if cores else command
        start = time.perf_counter()
        result = subprocess.run(pinned, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
        if result.returncode != 0:
            sys.exit("failed: %s: %s" % (" ".join(command), result.stderr.decode(errors="replace")))
    return statistics.median(times)


def build_tiffcp(build, work):
    """tiffcp.exe from the libtiff the win32 tree cross-built, with its configuration."""
    sources = sorted(glob.glob("/var/cache/vivere/cross-sources/tiff_*/tools/tiffcp.c"))
    if not sources:
        return None
    source = os.path.dirname(os.path.dirname(sources[-1]))
    configured = os.path.join(build, "tools", "cross_tiff-prefix", "src", "cross_tiff-build")
    exe = os.path.join(work, "tiffcp.exe")
    subprocess.run(["i686-w64-mingw32-gcc", "-O2", "-o", exe, os.path.join(source, "tools", "tiffcp.c"),
                    "-I" + os.path.join(build, "cross", "include"), "-I" + os.path.join(configured, "libtiff"),
                    "-I" + os.path.join(configured, "port"), "-I" + os.path.join(source, "libtiff"),
                    "-I" + os.path.join(source, "port"),
                    os.path.join(build, "cross", "lib", "libtiff.a"), "/usr/i686-w64-mingw32/lib/libz.a", "-static"],
                   check=True)
    return exe


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "win32"))
    parser.add_argument("--native", default=os.path.join(ROOT, "build", "release", "bin"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--cores", default="2-5")
    parser.add_argument("--zip", nargs="*", default=[])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "bin", "cmptool.exe")
    native = os.path.join(os.path.abspath(args.native), "cmptool")
    work = tempfile.mkdtemp(prefix="viv-win32-bench-")
    os.environ.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all", WINEARCH="win32")
    os.environ.pop("DISPLAY", None)
    os.makedirs(os.environ["WINEPREFIX"])
    try:
        subprocess.run(["wineserver", "-p"], check=True, stdin=subprocess.DEVNULL)
        subprocess.run(["wineboot", "-i"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        cmp, tiff = full_page(work)
        out = os.path.join(work, "out.tif")

        print("1. one full page to TIFF, median of %d runs" % args.runs)
        tiffcp = median_time(["tiffcp", "-c", "g4", tiff, out], args.runs, out)
        figures = [("tiffcp -c g4 (native)", tiffcp, None)]
        if os.path.exists(native):
            figures.append(("cmptool to-tiff (native)", median_time([native, "to-tiff", cmp, out], args.runs, out),
                            tiffcp))
        tiffcp_exe = build_tiffcp(build, work)
        wine_tiffcp = None
        if tiffcp_exe:
            wine_tiffcp = median_time(["wine", tiffcp_exe, "-c", "g4", tiff, out], args.runs, out)
            figures.append(("tiffcp.exe -c g4 (Wine)", wine_tiffcp, None))
        wine_cmptool = median_time(["wine", exe, "to-tiff", cmp, out], args.runs, out)
        figures.append(("cmptool.exe to-tiff (Wine), against the native tiffcp", wine_cmptool, tiffcp))
        if wine_tiffcp:
            figures.append(("cmptool.exe to-tiff (Wine), against tiffcp.exe (Wine)", wine_cmptool, wine_tiffcp))
        for name, seconds, against in figures:
            lead = "   lead %.2f x" % (against / seconds) if against else ""
            print("   %-56s %8.2f ms%s" % (name, seconds * 1000, lead))

        print("2. convert --to tiff of %d full pages under Wine, on cores %s" % (args.pages, args.cores))
        pages = os.path.join(work, "pages")
        os.makedirs(pages)
        for number in range(args.pages):
            os.link(cmp, os.path.join(pages, "p%05d.cmp" % number))
        folder = os.path.join(work, "converted")
        # As it stands (each output put on disk before it takes its name) and with
        # --no-sync (outputs left to the system's cache).
        for sync in ([], ["--no-sync"]):
            timings = {}
            for jobs in (1, 4):
                times = []
                for _ in range(3):
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    times.append(median_time(["wine", exe, "convert", "--to", "tiff", "-q", "-j", str(jobs), "-r"] +
                                             sync + ["-o", "Z:" + folder, "Z:" + pages], 1, cores=args.cores))
                timings[jobs] = statistics.median(times)
                print("   -j %d %-10s %8.2f s  (%.0f pages/s)" % (jobs, " ".join(sync), timings[jobs],
                                                               args.pages / timings[jobs]))
            print("   -j 4 against -j 1%s: %.2f x" % (" " + " ".join(sync) if sync else "", timings[1] / timings[4]))

        if args.zip:
            print("3. zip sizes")
            for path in args.zip:
                with zipfile.ZipFile(path) as z:
                    unpacked = sum(info.file_size for info in z.infolist())
                print("   %-60s %10d bytes (%d unpacked)" % (path, os.path.getsize(path), unpacked))
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Measures cmptool, run by hand (bench/README.md); nothing here is a test and nothing
checks a time. Prints, for the release build:

1. to-tiff of one full page (2550 x 3300, drawn by ghostscript at 300 dpi) against
   `tiffcp -c g4` of the same page as a Group 4 TIFF, and against GDAL and
   GraphicsMagick converting it from CALS to a Group 4 TIFF: median wall time per run.
2. Peak resident memory and wall time of to-tiff, to-pdf and to-cals on pages of 16,
   64 and 256 MiB of coded data, with a plain read-and-write copy of the same bytes
   for comparison: dd in 64 KiB blocks, in the 8 KiB reads the driver makes, and in
   the 256 KiB writes cmptool makes.
3. convert --to tiff of 1000 full pages with N jobs, against a shell loop running
   cmptool to-tiff once per page and against xargs -P N over the same processes.

Usage: cmptool_bench.py [BIN_FOLDER] [--jobs N] [--runs N] [--pages N]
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
sys.path.insert(0, os.path.join(ROOT, "tests", "pages"))
from make_fixtures import cmp_header, tiff_strip  # noqa: E402


def run(command, **kwargs):
    """Wall time and peak resident memory (KiB, as GNU time reports it: the child of a
    fork from this interpreter would count the interpreter's pages) of one run."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, **kwargs)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s: %s" % (" ".join(command), result.stderr))
    return elapsed, int(result.stderr.split()[-1])


def median_time(command, runs):
    """Seconds a run: runs of command one after the other in a shell loop, timed as a
    batch (so that this interpreter's own cost of starting a process stays out), the
    median of five batches."""
    line = " ".join("'%s'" % word for word in command)
    loop = "for i in $(seq %d); do %s >/dev/null 2>&1; done" % (runs, line)
    subprocess.run(["sh", "-c", loop], check=True)  # warm the caches
    batches = []
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run(["sh", "-c", loop], check=True)
        batches.append((time.perf_counter() - start) / runs)
    return statistics.median(batches)


def full_page(work):
    """A letter page of text and lines at 300 dpi, as .CMP, Group 4 TIFF and CALS."""
    program = ("0 1 49 { /i exch def /Times-Roman findfont 10 i 5 mod add scalefont setfont "
               "54 740 i 14 mul sub moveto (A line of a page set by ghostscript, coded as Group 4) show } for "
               "2 setlinewidth 54 40 moveto 558 40 lineto stroke showpage")
    drawn = os.path.join(work, "drawn.tif")
    subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=tiffg4", "-r300",
                    "-g2550x3300", "-sOutputFile=" + drawn, "-c", program], check=True)
    tiff = os.path.join(work, "page.tif")
    subprocess.run(["tiffcp", "-c", "g4", "-r", "3300", drawn, tiff], check=True)
    lsb = os.path.join(work, "page-lsb.tif")
    subprocess.run(["tiffcp", "-c", "g4", "-f", "lsb2msb", "-r", "3300", drawn, lsb], check=True)
    cmp = os.path.join(work, "page.cmp")
    with open(cmp, "wb") as f:
        f.write(cmp_header(2550, 3300) + tiff_strip(lsb))
    return cmp, tiff


def big_page(work, mib):
    """A .CMP page with mib MiB of coded bytes (any bytes stand for coded data: none
    of these commands decodes them)."""
    path = os.path.join(work, "big-%d.cmp" % mib)
    with open(path, "wb") as f:
        f.write(cmp_header(32000, 32000))
        block = os.urandom(1 << 20)
        for _ in range(mib):
            f.write(block)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=os.path.join(ROOT, "build", "release", "bin"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--pages", type=int, default=1000)
    args = parser.parse_args()
    tool = os.path.join(args.bin, "cmptool")
    work = tempfile.mkdtemp(prefix="cmptool-bench-")
    try:
        cmp, tiff = full_page(work)
        cals = os.path.join(work, "page.cal")
        subprocess.run([tool, "to-cals", cmp, cals], check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(work, "out.tif")
        print("1. one full page (2550 x 3300, %d coded bytes), median of %d runs" % (os.path.getsize(cmp) - 16,
                                                                                   args.runs))
        ours = median_time([tool, "to-tiff", cmp, out], args.runs)
        others = [
            ("tiffcp -c g4 (G4 TIFF in)", ["tiffcp", "-c", "g4", tiff, out]),
            ("gdal_translate (CALS in)", ["gdal_translate", "-q", "-of", "GTiff", "-co", "COMPRESS=CCITTFAX4",
                                          cals, out]),
            ("gm convert (CALS in)", ["gm", "convert", cals, "-compress", "Group4", out]),
        ]
        print("   %-28s %8.2f ms" % ("(a run of /bin/true)", median_time(["/bin/true"], args.runs) * 1000))
        print("   %-28s %8.2f ms" % ("cmptool to-tiff", ours * 1000))
        for name, command in others:
            theirs = median_time(command, args.runs)
            print("   %-28s %8.2f ms   cmptool is %.1f times faster" % (name, theirs * 1000, theirs / ours))

        print("2. pages of many bytes: wall time and peak resident memory")
        for mib in (16, 64, 256):
            big = big_page(work, mib)
            # The copy in 64 KiB blocks, in the driver's read size and in cmptool's
            # write size; each run three times, the fastest kept.
            copies = {}
            for block in ("64K", "8K", "256K"):
                copies[block] = min(run(["dd", "if=" + big, "of=" + os.path.join(work, "copy"), "bs=" + block,
                                         "status=none"]) for _ in range(3))
                print("   %4d MiB  dd bs=%-8s %7.3f s  %8d KiB" % ((mib, block) + copies[block]))
            for command, ext in (("to-tiff", ".tif"), ("to-pdf", ".pdf"), ("to-cals", ".cal")):
                elapsed, peak = min(run([tool, command, big, os.path.join(work, "big" + ext)]) for _ in range(3))
                print("   %4d MiB  %-14s %7.3f s  %8d KiB   %.2f x dd bs=64K, %.2f x bs=8K, %.2f x bs=256K" %
                      (mib, command, elapsed, peak, elapsed / copies["64K"][0], elapsed / copies["8K"][0],
                       elapsed / copies["256K"][0]))
                os.remove(os.path.join(work, "big" + ext))
            os.remove(big)

        print("3. %d full pages to TIFF, %d jobs" % (args.pages, args.jobs))
        pages = os.path.join(work, "pages")
        os.makedirs(pages)
        inputs = []
        for i in range(args.pages):
            inputs.append(os.path.join(pages, "p%04d.cmp" % i))
            os.link(cmp, inputs[-1])
        outs = os.path.join(work, "outs")
        timings = {}
        for name, command, shell in (
                ("convert -j %d" % args.jobs,
                 [tool, "convert", "--to", "tiff", "-o", outs, "-j", str(args.jobs)] + inputs, False),
                ("shell loop", 'for f in %s/*.cmp; do "%s" to-tiff "$f" "$f.tif"; done' % (pages, tool), True),
                ("xargs -P %d" % args.jobs, 'ls %s/*.cmp | xargs -P %d -I{} "%s" to-tiff {} {}.tif' %
                 (pages, args.jobs, tool), True)):
            shutil.rmtree(outs, ignore_errors=True)
            os.makedirs(outs)
            start = time.perf_counter()
            subprocess.run(command, shell=shell, check=True, stdout=subprocess.DEVNULL)
            timings[name] = time.perf_counter() - start
            for leftover in os.listdir(pages):
                if leftover.endswith(".tif"):
                    os.remove(os.path.join(pages, leftover))
        base = timings["convert -j %d" % args.jobs]
        for name, elapsed in timings.items():
            print("   %-14s %7.3f s  %7.0f pages/s  convert's throughput is %.1f times this" %
                  (name, elapsed, args.pages / elapsed, elapsed / base))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Measures cmptool's own TIFF writer and its --ocr jobs, run by hand (bench/README.md);
nothing here is a test and nothing checks a time. Every figure is a ratio of whole
processes run in turn in this one run on pinned cores, so that the machine's pace
falls on both sides alike. For each cmptool given (an installed one and the static
bin/ one; an older build beside them to compare):

1. to-tiff of one page against `tiffcp` of the same page as a Group 4 TIFF: a full
   text page (2550 x 3300 at 300 dpi, drawn by ghostscript) and a 1 x 1 page; a new
   output each run; the median of five batches.
2. 1,000 full pages into one TIFF: to-tiff against `tiffcp` of the 1,000 G4 TIFFs.
3. A page of 256 MiB of coded bytes: to-tiff's wall time and peak memory against
   `dd bs=64K` of the same bytes.
4. `to-pdf --ocr` of 12 pages of Debian's PDF manuals (as ocr_bench.py makes them)
   on 3 cores: -j 3 against -j 1, and against OCRmyPDF (its default jobs,
   OMP_THREAD_LIMIT=1, the Group 4 TIFFs in) where it is installed; and each one's
   word recall against the manual's own text.

Usage: writer_jobs_bench.py CMPTOOL [CMPTOOL...] [--runs N] [--pages N] [--cores LIST]
       [--only 1,2,3,4]
--cores: the cores to pin to, the first for one-core figures, three of them for part 4
(default 2,3,4). Part 4 needs the documentation packages ocr_bench.py names.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from cmptool_bench import cmp_header, full_page, paired_times, run, tiff_strip  # noqa: E402


def one_by_one_page(work):
    """A 1 x 1 page, as .CMP and as a Group 4 TIFF."""
    pbm = os.path.join(work, "dot.pbm")
    with open(pbm, "wb") as f:
        f.write(b"P4\n1 1\n\0")
    plain = os.path.join(work, "dot-plain.tif")
    subprocess.run(["gm", "convert", pbm, plain], check=True)
    tiff = os.path.join(work, "dot.tif")
    subprocess.run(["tiffcp", "-c", "g4", plain, tiff], check=True)
    lsb = os.path.join(work, "dot-lsb.tif")
    subprocess.run(["tiffcp", "-c", "g4", "-f", "lsb2msb", plain, lsb], check=True)
    cmp = os.path.join(work, "dot.cmp")
    with open(cmp, "wb") as f:
        f.write(cmp_header(1, 1) + tiff_strip(lsb))
    return cmp, tiff


def timed(command, cores, env=None, repeats=3):
    """The fastest of repeats runs of command pinned to cores, in seconds."""
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", cores] + command, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def alternated(commands, cores, rounds, env=None):
    """Median seconds of each command over rounds in which each runs once in turn."""
    times = [[] for _ in commands]
    for _ in range(rounds):
        for index, command in enumerate(commands):
            times[index].append(timed(command, cores, env, repeats=1))
    return [statistics.median(t) for t in times]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tools", nargs="+")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--cores", default="2,3,4")
    parser.add_argument("--only", default="1,2,3,4")
    args = parser.parse_args()
    only = {int(part) for part in args.only.split(",")}
    cores = args.cores.split(",")
    one = cores[0]
    tools = [os.path.abspath(tool) for tool in args.tools]
    work = tempfile.mkdtemp(prefix="writer-bench-")
    try:
        text_cmp, text_tiff = full_page(work)
        dot_cmp, dot_tiff = one_by_one_page(work)
        fresh = os.path.join(work, "fresh")
        if 1 in only:
            print("1. one page to TIFF, a new output each run, pinned to core %s (%d runs a batch)" % (one, args.runs))
            for name, cmp, tiff in (("text page", text_cmp, text_tiff), ("1 x 1 page", dot_cmp, dot_tiff)):
                os.makedirs(fresh)
                commands = [[tool, "to-tiff", cmp, os.path.join(fresh, "c%d-$i.tif" % n)]
                            for n, tool in enumerate(tools)]
                commands.append(["tiffcp", tiff, os.path.join(fresh, "t-$i.tif")])
                times = paired_times(commands, args.runs, one)
                shutil.rmtree(fresh)
                for tool, ours in zip(tools, times):
                    print("   %-10s %-48s %7.3f ms  %.3f x tiffcp's %.3f ms" %
                          (name, tool, ours * 1000, ours / times[-1], times[-1] * 1000))

        if 2 in only:
            folder = os.path.join(work, "pages")
            os.makedirs(folder)
            cmps, tiffs = [], []
            for i in range(args.pages):
                cmps.append(os.path.join(folder, "p%04d.cmp" % i))
                os.link(text_cmp, cmps[-1])
                tiffs.append(os.path.join(folder, "p%04d.tif" % i))
                os.link(text_tiff, tiffs[-1])
            out = os.path.join(work, "many.tif")
            commands = [[tool, "to-tiff"] + cmps + [out] for tool in tools] + [["tiffcp"] + tiffs + [out]]
            times = alternated(commands, one, 5)
            print("2. %d text pages into one TIFF, pinned to core %s, median of 5" % (args.pages, one))
            for tool, ours in zip(tools, times):
                print("   %-48s %8.1f ms  %.4f x tiffcp's %.0f ms" % (tool, ours * 1000, ours / times[-1],
                                                                     times[-1] * 1000))
            shutil.rmtree(folder)

        if 3 in only:
            big = os.path.join(work, "big.cmp")
            with open(big, "wb") as f:
                f.write(cmp_header(32000, 32000))
                block = os.urandom(1 << 20)
                for _ in range(256):
                    f.write(block)
            copy = os.path.join(work, "copy")
            print("3. a page of 256 MiB of coded bytes, pinned to core %s, fastest of 3 (a new output each run)" % one)

            def fastest(command, output):
                best = None
                for _ in range(3):
                    if os.path.exists(output):
                        os.remove(output)
                    subprocess.run(["sync"], check=True)
                    elapsed, peak = run(["taskset", "-c", one] + command)
                    best = (elapsed, peak) if best is None or elapsed < best[0] else best
                return best

            dd = fastest(["dd", "if=" + big, "of=" + copy, "bs=64K", "status=none"], copy)
            print("   %-48s %7.3f s  %8d KiB" % ("dd bs=64K", dd[0], dd[1]))
            for tool in tools:
                out = os.path.join(work, "big.tif")
                elapsed, peak = fastest([tool, "to-tiff", big, out], out)
                print("   %-48s %7.3f s  %8d KiB  %.2f x dd bs=64K" % (tool, elapsed, peak, elapsed / dd[0]))
                os.remove(out)
            os.remove(big)

        if 4 in only:
            sys.path.insert(0, HERE)
            import ocr_bench
            three = ",".join(cores[:3])
            pages = ocr_bench.make_pages(work, 3)
            source = sum((words for _, words, _, _ in pages), ocr_bench.collections.Counter())
            cmps = [cmp for _, _, cmp, _ in pages]
            env = dict(os.environ, OMP_THREAD_LIMIT="1")
            print("4. to-pdf --ocr of %d pages on cores %s, median of 3 rounds taken in turn" % (len(pages), three))
            out = os.path.join(work, "ocr.pdf")
            tool = tools[0]
            commands = [[tool, "to-pdf", "--ocr", "-j", "3"] + cmps + [out],
                        [tool, "to-pdf", "--ocr", "-j", "1"] + cmps + [out]]
            names = ["cmptool to-pdf --ocr -j 3", "cmptool to-pdf --ocr -j 1"]
            ocrmypdf = shutil.which("ocrmypdf")
            if ocrmypdf:
                # OCRmyPDF takes one image file: the pages as one multi-page G4 TIFF.
                joined = os.path.join(work, "joined.tif")
                subprocess.run(["tiffcp"] + [tiff for _, _, _, tiff in pages] + [joined], check=True)
                commands.append([ocrmypdf, "-q", "--output-type", "pdf", "-l", "eng", joined,
                                 os.path.join(work, "ocrmypdf.pdf")])
                names.append("ocrmypdf (OMP_THREAD_LIMIT=1, its default jobs)")
            times = alternated(commands, three, 3, env)
            for name, seconds in zip(names, times):
                print("   %-48s %7.2f s  %.3f x -j 1's time" % (name, seconds, seconds / times[1]))
            if ocrmypdf:
                print("   cmptool -j 3 takes %.3f x OCRmyPDF's time" % (times[0] / times[2]))
            same = []
            for jobs in ("1", "3"):
                made = os.path.join(work, "ocr-%s.pdf" % jobs)
                subprocess.run([tool, "to-pdf", "--ocr", "-j", jobs] + cmps + [made], check=True,
                               env=dict(env, SOURCE_DATE_EPOCH="1700000000"))
                with open(made, "rb") as f:
                    same.append(f.read())
            print("   -j 3 writes %s bytes -j 1 writes" % ("the" if same[0] == same[1] else "NOT the"))
            for name, pdf in (("cmptool", out), ("ocrmypdf", os.path.join(work, "ocrmypdf.pdf"))):
                if os.path.exists(pdf):
                    print("   word recall, %-10s %.4f" % (name, ocr_bench.recall(source, ocr_bench.pdf_words(pdf))))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

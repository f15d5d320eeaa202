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
4. PDF against its peers, each figure a ratio of runs made in turn in this one run,
   on pinned cores: one page to-pdf against tiff2pdf of the same page as a G4 TIFF;
   convert --to pdf and --to tiff of 1000 pages at 1, 2, 4 and 8 jobs on 4 cores;
   1000 pages into one PDF against img2pdf of the same pages as G4 TIFFs; peak
   memory of one PDF of 10,000 pages against one of a single page.
5. What --pdfa costs: one page to-pdf with and without it, in turn on one pinned core,
   and 1000 pages into one PDF with and without it (the OutputIntent is written once
   a file, so the cost should not grow with the pages), with the files' sizes.

Usage: cmptool_bench.py [BIN_FOLDER] [--jobs N] [--runs N] [--pages N] [--only 1,2,3,4,5]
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


def fresh_run(command, output):
    """run() of a command that writes output, made anew: a file of that name from an
    earlier run is removed first (outside the time), since replacing one costs the
    file system more than writing one, differently for a rename over it and for a
    truncation of it."""
    if os.path.exists(output):
        os.remove(output)
    subprocess.run(["sync"], check=True)
    return run(command)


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


def paired_times(commands, runs, cpu):
    """Seconds a run of each command, pinned to one cpu: batches of runs of each in
    turn (so that a change of the machine's pace over the run falls on all alike),
    the median of five batches each. "$i" in a word is the run's number."""
    loops = []
    for command in commands:
        line = " ".join('"%s"' % word for word in ["taskset", "-c", str(cpu)] + command)
        loops.append("for i in $(seq %d); do %s >/dev/null 2>&1; done" % (runs, line))
    for loop in loops:
        subprocess.run(["sh", "-c", loop], check=True)  # warm the caches
    batches = [[] for _ in commands]
    for _ in range(5):
        for index, loop in enumerate(loops):
            start = time.perf_counter()
            subprocess.run(["sh", "-c", loop], check=True)
            batches[index].append((time.perf_counter() - start) / runs)
    return [statistics.median(b) for b in batches]


def pdf_section(tool, work, cmp, tiff, args):
    out = os.path.join(work, "out.pdf")
    print("4. PDF against its peers")
    # A new output each run, and one output replaced each run (which cmptool does by a
    # rename over it, after which the file system writes the new file's blocks at once;
    # tiff2pdf overwrites the file in place).
    fresh = os.path.join(work, "fresh")
    for name, target in (("a new output", os.path.join(fresh, "out$i.pdf")), ("the output replaced", out)):
        os.makedirs(fresh)
        ours, theirs = paired_times([[tool, "to-pdf", cmp, target], ["tiff2pdf", "-o", target, tiff]], args.runs, 2)
        shutil.rmtree(fresh)
        print("   one page, %s: cmptool to-pdf %.2f ms, tiff2pdf %.2f ms (G4 TIFF in): %.2f x tiff2pdf's time" %
              (name, ours * 1000, theirs * 1000, ours / theirs))

    pages = os.path.join(work, "pdf-pages")
    os.makedirs(pages)
    names = []
    for i in range(max(args.pages, 10000)):
        names.append("p%05d.cmp" % i)
        os.link(cmp, os.path.join(pages, names[-1]))
    thousand = names[:args.pages]
    outs = os.path.join(work, "pdf-outs")

    def timed(command, cpus):
        best = None
        for _ in range(3):
            shutil.rmtree(outs, ignore_errors=True)
            os.makedirs(outs)
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", cpus] + command, check=True, stdout=subprocess.DEVNULL, cwd=pages)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        return best

    for target in ("pdf", "tiff"):
        times = {jobs: timed([tool, "convert", "--to", target, "-o", outs, "-j", str(jobs)] + thousand, "0-3")
                 for jobs in (1, 2, 4, 8)}
        print("   convert --to %-4s %d pages on 4 cores: %s; -j 1 / -j 4 = %.2f" %
              (target, args.pages, ", ".join("-j %d %.0f ms" % (j, t * 1000) for j, t in times.items()),
               times[1] / times[4]))

    tiffs = os.path.join(work, "pdf-tiffs")
    os.makedirs(tiffs)
    tiff_names = []
    for name in thousand:
        tiff_names.append(os.path.join(tiffs, name[:-4] + ".tif"))
        os.link(tiff, tiff_names[-1])
    one = os.path.join(work, "many.pdf")
    ours = timed([tool, "to-pdf"] + thousand + [one], "2")
    theirs = timed(["img2pdf", "-o", one] + tiff_names, "2")
    print("   %d pages into one PDF: cmptool to-pdf %.0f ms, img2pdf %.0f ms (G4 TIFFs in): %.3f x img2pdf's time"
          % (args.pages, ours * 1000, theirs * 1000, ours / theirs))

    single = min(run([tool, "to-pdf", names[0], one], cwd=pages)[1] for _ in range(3))
    many = min(run([tool, "to-pdf"] + names[:10000] + [one], cwd=pages)[1] for _ in range(3))
    print("   peak memory: one PDF of 1 page %d KiB, of 10000 pages %d KiB: %d KiB more" %
          (single, many, many - single))
    shutil.rmtree(pages)
    shutil.rmtree(tiffs)
    shutil.rmtree(outs, ignore_errors=True)


def pdfa_section(tool, work, cmp, args):
    print("5. --pdfa against a plain PDF")
    plain, archival = os.path.join(work, "plain.pdf"), os.path.join(work, "pdfa.pdf")
    ours, theirs = paired_times([[tool, "to-pdf", "--pdfa", cmp, archival], [tool, "to-pdf", cmp, plain]],
                                args.runs, 2)
    print("   one page: --pdfa %.3f ms, plain %.3f ms: %.3f x; %d bytes against %d" %
          (ours * 1000, theirs * 1000, ours / theirs, os.path.getsize(archival), os.path.getsize(plain)))
    pages = linked_pages(cmp, os.path.join(work, "pdfa-pages"), args.pages)
    names = [os.path.basename(page) for page in pages]
    folder = os.path.dirname(pages[0])
    times = {"plain": [], "--pdfa": []}
    for _ in range(5):  # in turn, so that the machine's pace falls on both alike
        for name, extra, out in (("plain", [], plain), ("--pdfa", ["--pdfa"], archival)):
            start = time.perf_counter()
            subprocess.run(["taskset", "-c", "2", tool, "to-pdf"] + extra + names + [out], check=True, cwd=folder)
            times[name].append(time.perf_counter() - start)
    a, p = statistics.median(times["--pdfa"]), statistics.median(times["plain"])
    print("   %d pages into one PDF: --pdfa %.1f ms, plain %.1f ms: %.3f x, %+.1f ms; %d bytes against %d (%+d)" %
          (args.pages, a * 1000, p * 1000, a / p, (a - p) * 1000, os.path.getsize(archival), os.path.getsize(plain),
           os.path.getsize(archival) - os.path.getsize(plain)))
    shutil.rmtree(folder)


def linked_pages(cmp, folder, count):
    """count hard links of the page cmp in a new folder, named p0000.cmp and on."""
    os.makedirs(folder)
    inputs = []
    for i in range(count):
        inputs.append(os.path.join(folder, "p%04d.cmp" % i))
        os.link(cmp, inputs[-1])
    return inputs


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
    parser.add_argument("--only", default="1,2,3,4,5", help="the sections to run")
    args = parser.parse_args()
    only = {int(part) for part in args.only.split(",")}
    tool = os.path.join(os.path.abspath(args.bin), "cmptool")
    work = tempfile.mkdtemp(prefix="cmptool-bench-")
    try:
        cmp, tiff = full_page(work)
        cals = os.path.join(work, "page.cal")
        subprocess.run([tool, "to-cals", cmp, cals], check=True, stdout=subprocess.DEVNULL)
        out = os.path.join(work, "out.tif")
        if 1 in only:
            print("1. one full page (2550 x 3300, %d coded bytes), median of %d runs" %
                  (os.path.getsize(cmp) - 16, args.runs))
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

        if 2 in only:
            print("2. pages of many bytes: wall time and peak resident memory")
            for mib in (16, 64, 256):
                big = big_page(work, mib)
                # The copy in 64 KiB blocks, in the driver's read size and in cmptool's
                # write size; each run three times, the fastest kept.
                copies = {}
                copy = os.path.join(work, "copy")
                for block in ("64K", "8K", "256K"):
                    copies[block] = min(fresh_run(["dd", "if=" + big, "of=" + copy, "bs=" + block, "status=none"],
                                                  copy) for _ in range(3))
                    print("   %4d MiB  dd bs=%-8s %7.3f s  %8d KiB" % ((mib, block) + copies[block]))
                for command, ext in (("to-tiff", ".tif"), ("to-pdf", ".pdf"), ("to-cals", ".cal")):
                    target = os.path.join(work, "big" + ext)
                    elapsed, peak = min(fresh_run([tool, command, big, target], target) for _ in range(3))
                    print("   %4d MiB  %-14s %7.3f s  %8d KiB   %.2f x dd bs=64K, %.2f x bs=8K, %.2f x bs=256K" %
                          (mib, command, elapsed, peak, elapsed / copies["64K"][0], elapsed / copies["8K"][0],
                           elapsed / copies["256K"][0]))
                    os.remove(os.path.join(work, "big" + ext))
                os.remove(big)

        if 3 in only:
            print("3. %d full pages to TIFF, %d jobs" % (args.pages, args.jobs))
            inputs = linked_pages(cmp, os.path.join(work, "pages"), args.pages)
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
        if 4 in only:
            pdf_section(tool, work, cmp, tiff, args)
        if 5 in only:
            pdfa_section(tool, work, cmp, args)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Measures cmptool's --ocr beside OCRmyPDF, run by hand (bench/README.md); nothing
here is a test and nothing checks a time. Both run Debian's Tesseract with the same
language on the same pages, one after the other in one run:

Pages: ghostscript renders pages of the PDF manuals that Debian's documentation
packages ship (libtasn1-doc, libidn2-doc, libgcrypt20-doc, gnutls-doc) at 300 dpi as
Group 4; each page is a .CMP page for cmptool and a Group 4 TIFF for OCRmyPDF (which
then has no rasterising to do).

1. Word recall: the share of the manual page's words (pdftotext of the manual, the
   words as NFKC folds them, without the punctuation around them) that pdftotext
   finds in the output, counted as a multiset.
2. Time per page with one job: `cmptool to-pdf --ocr` against `ocrmypdf
   --output-type pdf -l eng` on the page's TIFF, the two taking turns, the median of
   the runs, per page and in all; twice: as the commands stand, where OCRmyPDF takes
   what cores it wants (Tesseract's OpenMP threads), and on the same one core
   (taskset) with OCRmyPDF told --jobs 1, its best on one core.
3. `cmptool convert --to pdf --ocr` of every page with -j 4 against -j 1, pinned to
   the same four cores: the median of the runs.
4. Output size per page.
5. Where Tesseract's own program is installed (tesseract-ocr): time per page on the
   one core of `cmptool to-pdf --ocr` against bare Tesseract writing its PDF
   (`OMP_THREAD_LIMIT=1 tesseract PAGE.tif OUT -l eng pdf`), taking turns.

Needs ocrmypdf and the four documentation packages (the bench installs nothing):
    apt-get install ocrmypdf libtasn1-doc libidn2-doc libgcrypt20-doc gnutls-doc

Usage: ocr_bench.py [BIN_FOLDER] [--runs N] [--per-manual N] [--cores LIST]
BIN_FOLDER defaults to build/release/bin; --cores takes four core numbers (default:
the machine's last four).
"""
import argparse
import collections
import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unicodedata

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "pages"))
from make_fixtures import cmp_header, tiff_strip  # noqa: E402

MANUALS = [
    "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
    "/usr/share/doc/libidn2-doc/libidn2.pdf",
    "/usr/share/doc/libgcrypt20-doc/gcrypt.pdf.gz",
    "/usr/share/doc/gnutls-doc/gnutls.pdf",
]


def check(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


def page_count(pdf):
    info = check(["pdfinfo", pdf], text=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)", info, re.M).group(1))


def words(text):
    """The words of text as a multiset: NFKC-folded (ligatures become letters), the
    punctuation around each taken off."""
    found = collections.Counter()
    for word in unicodedata.normalize("NFKC", text).split():
        word = word.strip(".,;:!?()[]{}\"'`<>«»“”‘’")
        if word:
            found[word] += 1
    return found


def pdf_words(pdf, page=None):
    args = ["pdftotext", "-enc", "UTF-8"] + (["-f", str(page), "-l", str(page)] if page else []) + [pdf, "-"]
    return words(check(args).stdout.decode("utf-8", errors="replace"))


def recall(source, found):
    total = sum(source.values())
    return sum(min(n, found[w]) for w, n in source.items()) / total if total else 1.0


def make_pages(work, per_manual):
    """(name, source words, .cmp, .tif) of per_manual pages of each manual, taken from
    its middle stretch, where the text pages are."""
    pages = []
    for manual in MANUALS:
        if not os.path.exists(manual):
            sys.exit("missing %s: apt-get install libtasn1-doc libidn2-doc libgcrypt20-doc gnutls-doc" % manual)
        pdf = manual
        if manual.endswith(".gz"):
            pdf = os.path.join(work, os.path.basename(manual)[:-3])
            with gzip.open(manual) as f, open(pdf, "wb") as out:
                shutil.copyfileobj(f, out)
        count = page_count(pdf)
        for i in range(per_manual):
            number = count * (i + 1) // (per_manual + 1)
            name = "%s-p%d" % (os.path.basename(pdf)[:-4], number)
            drawn = os.path.join(work, name + "-gs.tif")
            check(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=tiffg4", "-r300",
                   "-dFirstPage=%d" % number, "-dLastPage=%d" % number, "-sOutputFile=" + drawn, pdf])
            tiff = os.path.join(work, name + ".tif")
            check(["tiffcp", "-c", "g4", "-r", "100000", drawn, tiff])
            lsb = os.path.join(work, name + "-lsb.tif")
            check(["tiffcp", "-c", "g4", "-f", "lsb2msb", "-r", "100000", drawn, lsb])
            size = check(["tiffinfo", tiff], text=True).stdout
            width, length = map(int, re.search(r"Image Width: (\d+) Image Length: (\d+)", size).groups())
            cmp = os.path.join(work, name + ".cmp")
            with open(cmp, "wb") as f:
                f.write(cmp_header(width, length) + tiff_strip(lsb))
            pages.append((name, pdf_words(pdf, number), cmp, tiff))
    return pages


def timed(command, core=None):
    start = time.perf_counter()
    subprocess.run((["taskset", "-c", core] if core else []) + command, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin", nargs="?", default=os.path.join(ROOT, "build", "release", "bin"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--per-manual", type=int, default=3)
    parser.add_argument("--cores", default=None)
    options = parser.parse_args()
    cmptool = os.path.join(os.path.abspath(options.bin), "cmptool")
    if shutil.which("ocrmypdf") is None:
        sys.exit("needs ocrmypdf: apt-get install ocrmypdf")
    cores = options.cores or ",".join(str(c) for c in range(os.cpu_count() - 4, os.cpu_count()))
    one = cores.split(",")[-1]
    version = check(["ocrmypdf", "--version"], text=True).stdout.strip()
    tesseract = check(["tesseract", "--version"], text=True).stdout.splitlines()[0] if shutil.which(
        "tesseract") else "libtesseract"

    work = tempfile.mkdtemp(prefix="ocr-bench-")
    try:
        pages = make_pages(work, options.per_manual)
        print("%d pages at 300 dpi; ocrmypdf %s, %s; one job on core %s, four on cores %s" %
              (len(pages), version, tesseract, one, cores))
        print("%-16s %6s %8s %8s %8s %8s %8s %8s %8s %8s" % (
            "", "", "recall", "recall", "as is", "as is", "one core", "one core", "bytes", "bytes"))
        print("%-16s %6s %8s %8s %8s %8s %8s %8s %8s %8s" % (
            "page", "words", "cmptool", "ocrmypdf", "cmptool", "ocrmypdf", "cmptool", "ocrmypdf", "cmptool",
            "ocrmypdf"))
        totals = collections.Counter()
        ours_times, theirs_times, ours_pinned, theirs_pinned = [], [], [], []
        bare_pairs = []  # (cmptool, bare tesseract) on the one core, medians per page
        for name, source, cmp, tiff in pages:
            ours_pdf = os.path.join(work, name + "-cmptool.pdf")
            theirs_pdf = os.path.join(work, name + "-ocrmypdf.pdf")
            ours_command = [cmptool, "to-pdf", "--ocr", "--lang", "eng", cmp, ours_pdf]
            theirs_command = ["ocrmypdf", "--output-type", "pdf", "-l", "eng", tiff, theirs_pdf]
            ours, theirs, ours_one, theirs_one = [], [], [], []
            for _ in range(options.runs):
                ours.append(timed(ours_command))
                theirs.append(timed(theirs_command))
                ours_one.append(timed(ours_command, one))
                theirs_one.append(timed(theirs_command[:-2] + ["--jobs", "1"] + theirs_command[-2:], one))
            if shutil.which("tesseract"):
                bare_command = ["env", "OMP_THREAD_LIMIT=1", "tesseract", tiff, os.path.join(work, name + "-bare"),
                                "-l", "eng", "pdf"]
                pair = ([], [])
                for _ in range(options.runs):
                    pair[0].append(timed(ours_command, one))
                    pair[1].append(timed(bare_command, one))
                bare_pairs.append((statistics.median(pair[0]), statistics.median(pair[1])))
            ours_recall = recall(source, pdf_words(ours_pdf))
            theirs_recall = recall(source, pdf_words(theirs_pdf))
            total = sum(source.values())
            totals["words"] += total
            totals["ours"] += ours_recall * total
            totals["theirs"] += theirs_recall * total
            totals["ours bytes"] += os.path.getsize(ours_pdf)
            totals["theirs bytes"] += os.path.getsize(theirs_pdf)
            for runs, medians in ((ours, ours_times), (theirs, theirs_times), (ours_one, ours_pinned),
                                  (theirs_one, theirs_pinned)):
                medians.append(statistics.median(runs))
            print("%-16s %6d %8.4f %8.4f %8.3f %8.3f %8.3f %8.3f %8d %8d" % (
                name, total, ours_recall, theirs_recall, ours_times[-1], theirs_times[-1], ours_pinned[-1],
                theirs_pinned[-1], os.path.getsize(ours_pdf), os.path.getsize(theirs_pdf)))
        print("all pages: recall %.4f cmptool, %.4f ocrmypdf" % (totals["ours"] / totals["words"],
                                                                totals["theirs"] / totals["words"]))
        print("time per page as the commands stand: %.3f s cmptool, %.3f s ocrmypdf (ratio %.3f)" % (
            sum(ours_times) / len(pages), sum(theirs_times) / len(pages), sum(ours_times) / sum(theirs_times)))
        print("time per page on core %s, ocrmypdf --jobs 1: %.3f s cmptool, %.3f s ocrmypdf (ratio %.3f)" % (
            one, sum(ours_pinned) / len(pages), sum(theirs_pinned) / len(pages),
            sum(ours_pinned) / sum(theirs_pinned)))
        if bare_pairs:
            ours_sum, bare_sum = sum(p[0] for p in bare_pairs), sum(p[1] for p in bare_pairs)
            print("time per page on core %s: %.3f s cmptool to-pdf --ocr, %.3f s bare tesseract (ratio %.3f; "
                  "per page %s)" % (one, ours_sum / len(pages), bare_sum / len(pages), ours_sum / bare_sum,
                                    " ".join("%.3f" % (a / b) for a, b in bare_pairs)))
        print("size: %d bytes cmptool, %d ocrmypdf (ratio %.3f)" % (
            totals["ours bytes"], totals["theirs bytes"], totals["ours bytes"] / totals["theirs bytes"]))

        # Jobs: every page twice, so that four jobs have work to share.
        inputs = []
        for copy in range(2):
            for name, _, cmp, _ in pages:
                linked = os.path.join(work, "in", "%s-%d.cmp" % (name, copy))
                os.makedirs(os.path.dirname(linked), exist_ok=True)
                if not os.path.exists(linked):
                    os.link(cmp, linked)
                inputs.append(linked)
        spans = {1: [], 4: []}
        for _ in range(options.runs):
            for jobs in (1, 4):
                out = os.path.join(work, "out-%d" % jobs)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                spans[jobs].append(timed([cmptool, "convert", "--to", "pdf", "--ocr", "-j", str(jobs), "-o", out] +
                                         inputs, cores))
        one_job, four_jobs = statistics.median(spans[1]), statistics.median(spans[4])
        print("convert --to pdf --ocr of %d pages on cores %s: -j 1 %.2f s, -j 4 %.2f s: %.2f x" % (
            len(inputs), cores, one_job, four_jobs, one_job / four_jobs))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

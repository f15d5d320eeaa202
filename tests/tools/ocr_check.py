#!/usr/bin/env python3
"""cmptool's --ocr as a user runs it, judged by readers no one here wrote. Ghostscript
typesets a few lines of known text into a PDF (where each word stands) and into Group
4 pages at 200 and 300 dpi, made .CMP pages as the fixture script makes them; then:
pdftotext finds the known words in what cmptool writes, pdftotext -bbox puts each
within a few points of where it stands in the typeset PDF, qpdf --check passes, the
image stream is the page's bytes, ghostscript renders the page as the bitmap (the
text draws nothing), and --sidecar holds the same words, pages apart by form feeds.
A blank page gets no text layer and exit 0, a missing language exit 2, a damaged page
exit 1. --pdfa with --ocr, with words on the page and without, and through convert.

With --readers, PDFBox's Preflight must call every --pdfa PDF valid PDF/A-1b, and
pdf.js must find every word pdftotext finds, each within 2 points of where pdftotext
puts it.

Usage: ocr_check.py CMPTOOL SCRATCH_FOLDER [--readers FOLDER] [--wine [--native NATIVE_CMPTOOL]]
FOLDER is where `npm ci` installed pdf.js.
With --wine, CMPTOOL is the Win32 build under Wine, with the Tesseract it carries and
the language data in the tessdata folder beside it; with --native too, its words are
the native tool's, each box within a point of the native one (the two builds'
arithmetic may differ).
"""
import os
import re
import shutil
import subprocess
import sys

import readers
from cmptool_harness import bbox_words
from make_fixtures import cmp_header, tiff_strip

HERE = os.path.dirname(os.path.abspath(__file__))


LINES = [
    ("Times-Roman", 14, "Searchable archives keep every word"),
    ("Times-Roman", 14, "where the scanner put it on the page."),
    ("Helvetica", 12, "Quick brown foxes jump over lazy dogs"),
    ("Helvetica", 12, "Invoice number 4711 dated March 2024"),
    ("Courier", 12, "Typewriter lines read as well"),
    # Letters beyond ASCII reach copy and search through the font's ToUnicode map.
    ("Times-Latin1", 14, "Caf\u00e9 r\u00e9sum\u00e9 clich\u00e9 fianc\u00e9"),
]
PAGE_POINTS = (324, 232)  # 4.5 x 3.2 inches
# How far a word's box in the output may lie from the typeset word's, in points: the
# recognised box is the ink's and its line's height, the typeset one the font's
# advance and the ascent and descent its font says (Courier's are short).
TOLERANCE = 4.0


def known_words():
    return [w.strip(".") for _, _, line in LINES for w in line.split()]


def postscript(blank=False):
    program = ["%!PS", "<< /PageSize [%d %d] >> setpagedevice" % PAGE_POINTS,
               # Times-Roman with the ISO Latin-1 encoding, for the accented line.
               "/Times-Roman findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
               "/Encoding ISOLatin1Encoding def currentdict end /Times-Latin1 exch definefont pop"]
    if not blank:
        for i, (font, size, text) in enumerate(LINES):
            coded = "".join(c if ord(c) < 128 else "\\%03o" % ord(c) for c in text)
            program.append("/%s findfont %d scalefont setfont 20 %d moveto (%s) show" %
                           (font, size, PAGE_POINTS[1] - 34 - 34 * i, coded))
    program.append("showpage")
    return "\n".join(program) + "\n"


def gs(device, output, source, *options):
    subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=" + device,
                    "-sOutputFile=" + output] + list(options) + [source], check=True)


def pbm_rows(path):
    """(width, length, rows as bytes with the pad bits cleared) of a raw PBM."""
    with open(path, "rb") as f:
        data = f.read()
    fields = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", data)
    width, length = int(fields.group(1)), int(fields.group(2))
    stride, at = (width + 7) // 8, fields.end()
    pad = (0xFF << (8 - width % 8)) & 0xFF if width % 8 else 0xFF
    rows = []
    for y in range(length):
        row = bytearray(data[at + y * stride: at + (y + 1) * stride])
        row[-1] &= pad
        rows.append(bytes(row))
    return width, length, rows


class Check:
    def __init__(self, tool, scratch, wine=False):
        self.tool, self.scratch, self.wine = tool, scratch, wine
        self.failures = []
        self.archival = []  # every --pdfa PDF, for Preflight
        self.layered = []  # every PDF with a text layer, for pdf.js

    def run(self, args, tool=None, env=None):
        """The tool on args; under Wine the Linux root is drive Z."""
        tool = tool or self.tool
        if tool.endswith(".exe"):
            command = ["wine", tool] + ["Z:" + a if a.startswith("/") else a for a in args]
        else:
            command = [tool] + args
        return subprocess.run(command, capture_output=True, text=True,
                              env=dict(os.environ, WINEDEBUG="-all", **(env or {})))

    def fail(self, message):
        self.failures.append(message)

    def path(self, name):
        return os.path.join(self.scratch, name)

    def cmptool(self, what, args, want=0, env=None):
        result = self.run(args, env=env)
        if result.returncode != want:
            self.fail("%s: exit %d (want %d): %s" % (what, result.returncode, want, result.stderr.strip()))
        return result

    def make_page(self, name, dpi, blank=False):
        """The typeset page as a .CMP page at dpi; returns (cmp, bitmap pbm, source pdf)."""
        ps = self.path(name + ".ps")
        with open(ps, "w") as f:
            f.write(postscript(blank))
        source = self.path(name + "-source.pdf")
        gs("pdfwrite", source, ps)
        drawn = self.path(name + ".tif")
        gs("tiffg4", drawn, ps, "-r%d" % dpi)
        bitmap = self.path(name + ".pbm")
        gs("pbmraw", bitmap, ps, "-r%d" % dpi)
        lsb_first = self.path(name + "-lsb.tif")
        subprocess.run(["tiffcp", "-c", "g4", "-f", "lsb2msb", "-r", "1000000", drawn, lsb_first], check=True)
        width, length, _ = pbm_rows(bitmap)
        cmp = self.path(name + ".cmp")
        with open(cmp, "wb") as f:
            f.write(cmp_header(width, length) + tiff_strip(lsb_first))
        return cmp, bitmap, source

    def image_stream(self, pdf, page):
        """The raw bytes of the image on page (1-based), as qpdf reads them."""
        listed = subprocess.run(["pdfimages", "-f", str(page), "-l", str(page), "-list", pdf],
                                capture_output=True, text=True, check=True).stdout.splitlines()[2:]
        if len(listed) != 1:
            self.fail("%s page %d: %d images" % (pdf, page, len(listed)))
            return b""
        number = listed[0].split()[10]
        return subprocess.run(["qpdf", "--show-object=%s" % number, "--raw-stream-data", pdf],
                              capture_output=True, check=True).stdout

    def pdf_is_sound(self, what, pdf):
        checked = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
        if checked.returncode != 0:
            self.fail("%s: qpdf --check: %s" % (what, checked.stdout + checked.stderr))

    def renders_as(self, what, pdf, page, bitmap, dpi):
        rendered = self.path("render-%d.pbm" % len(os.listdir(self.scratch)))
        result = subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r%d" % dpi,
                                 "-dFirstPage=%d" % page, "-dLastPage=%d" % page, "-sOutputFile=" + rendered, pdf],
                                capture_output=True, text=True)
        if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
            self.fail("%s: ghostscript: exit %d %s %s" % (what, result.returncode, result.stdout, result.stderr))
        elif pbm_rows(rendered) != pbm_rows(bitmap):
            self.fail("%s: ghostscript's render of the page is not the page's bitmap" % what)

    def words_where_typeset(self, what, pdf, page, source):
        """Every known word is found, each within TOLERANCE points of its typeset box."""
        found = bbox_words(pdf, page)
        typeset = bbox_words(source)
        texts = [w[0].strip(".") for w in found]
        missing = [w for w in known_words() if w not in texts]
        if missing:
            self.fail("%s: pdftotext does not find %s in %s" % (what, missing, texts))
        at = 0
        for word in typeset:
            for j in range(at, len(found)):
                if found[j][0] == word[0]:
                    off = max(abs(a - b) for a, b in zip(found[j][1:], word[1:]))
                    if off > TOLERANCE:
                        self.fail("%s: %r lies %.1f points from where it is typeset (%s against %s)" %
                                  (what, word[0], off, found[j][1:], word[1:]))
                    at = j + 1
                    break
        return texts

    # ---- the cases --------------------------------------------------------------

    def pages_at(self, dpi):
        cmp, bitmap, source = self.make_page("text-%d" % dpi, dpi)
        what = "to-pdf --ocr at %d dpi" % dpi
        pdf, plain, sidecar = self.path("ocr-%d.pdf" % dpi), self.path("plain-%d.pdf" % dpi), self.path("ocr-%d.txt" % dpi)
        # --pdfa at 300 dpi: the same text layer in a PDF/A-1b file.
        pdfa = ["--pdfa"] if dpi == 300 else []
        self.cmptool(what, ["to-pdf", "--ocr", "--dpi", str(dpi), "--sidecar", sidecar] + pdfa + [cmp, pdf])
        self.archival += [pdf] if pdfa else []
        self.layered.append(pdf)
        self.cmptool("to-pdf at %d dpi" % dpi, ["to-pdf", "--dpi", str(dpi), cmp, plain])
        self.pdf_is_sound(what, pdf)
        with open(cmp, "rb") as f:
            coded = bytes(int("{:08b}".format(b)[::-1], 2) for b in f.read()[16:])
        for name, written in (("with --ocr", pdf), ("without --ocr", plain)):
            if self.image_stream(written, 1) != coded:
                self.fail("%s: the image stream %s is not the page's bytes" % (what, name))
        self.renders_as(what, pdf, 1, bitmap, dpi)
        texts = self.words_where_typeset(what, pdf, 1, source)
        with open(sidecar, encoding="utf-8") as f:
            told = f.read()
        if [w.strip(".") for w in told.split()] != texts:
            self.fail("%s: the sidecar's words %r are not the PDF's %r" % (what, told.split(), texts))
        return cmp

    def several_pages(self, text_page, blank_page):
        """Pages with and without text in one PDF: the sidecar's pages are apart by
        form feeds, the blank one empty; only the pages with text have a font. --verify
        reads the images back past the text layers."""
        pdf, sidecar = self.path("three.pdf"), self.path("three.txt")
        self.cmptool("to-pdf --ocr of three pages", ["to-pdf", "--ocr", "--pdfa", "--verify", "--sidecar", sidecar,
                                                     text_page, blank_page, text_page, pdf])
        self.archival.append(pdf)
        self.layered.append(pdf)
        self.pdf_is_sound("three pages", pdf)
        with open(sidecar, encoding="utf-8") as f:
            pages = f.read().split("\f")
        if len(pages) != 3 or pages[1].strip() or pages[0].split() != pages[2].split() or not pages[0].split():
            self.fail("three pages: the sidecar's pages are %r" % pages)
        for page, words in ((1, True), (2, False), (3, True)):
            if bool(bbox_words(pdf, page)) != words:
                self.fail("three pages: page %d %s text" % (page, "has no" if words else "has"))
        fonts = subprocess.run(["pdffonts", pdf], capture_output=True, text=True, check=True).stdout.splitlines()[2:]
        if len(fonts) != 1 or "CID TrueType" not in fonts[0] or "Identity-H" not in fonts[0]:
            self.fail("three pages: fonts %r, want the one glyphless font" % fonts)

    def jobs(self, text200, text300, blank):
        """Pages recognised on several jobs at once make the PDF and the sidecar one job
        makes, byte for byte: the pages in their order, the failures told in theirs."""
        with open(text300, "rb") as f:
            data = f.read()
        cut = self.path("jobs-cut.cmp")
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        inputs = [text300, blank, cut, text200, self.path("jobs-missing.cmp"), text300, text200, blank]
        env = {"SOURCE_DATE_EPOCH": "1700000000"}
        # Sanitized builds: LeakSanitizer's tracer dies at exit on a bogus dynamic TLS
        # range it recorded for the main thread once Tesseract's module ran on several
        # threads (GCC 12's runtime on glibc 2.36); AddressSanitizer's own checks stay.
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        made = []
        for jobs in ("1", "3", "8"):
            pdf, sidecar = self.path("jobs-%s.pdf" % jobs), self.path("jobs-%s.txt" % jobs)
            result = self.run(["to-pdf", "--ocr", "-j", jobs, "--sidecar", sidecar] + inputs + [pdf], env=env)
            if result.returncode != 1:
                self.fail("to-pdf --ocr -j %s: exit %d (want 1): %s" % (jobs, result.returncode, result.stderr))
            # What the memory allows is told first where it caps the jobs (a 32-bit
            # process's address space does at 8): the rest of what is told is the same.
            told = "".join(line for line in result.stderr.splitlines(True)
                           if not line.startswith("cmptool: running "))
            with open(pdf, "rb") as f, open(sidecar, "rb") as g:
                made.append((f.read(), g.read(), told))
        pages = subprocess.run(["pdfinfo", self.path("jobs-1.pdf")], capture_output=True, text=True).stdout
        if not re.search(r"^Pages: +6$", pages, re.M):
            self.fail("to-pdf --ocr -j 1: not the 6 pages that could be read: %s" % pages)
        if made[0][1].count(b"\f") != 5 or not made[0][1].split(b"\f")[0].split():
            self.fail("to-pdf --ocr -j 1: the sidecar's pages are %r" % made[0][1].split(b"\f"))
        for jobs, (pdf, sidecar, told) in zip(("3", "8"), made[1:]):
            for what, mine, one in (("PDF", pdf, made[0][0]), ("sidecar", sidecar, made[0][1]),
                                    ("standard error", told, made[0][2])):
                if mine != one:
                    self.fail("to-pdf --ocr -j %s: its %s is not the one -j 1 writes" % (jobs, what))
        self.pdf_is_sound("to-pdf --ocr -j 3", self.path("jobs-3.pdf"))

    def blank_page(self):
        cmp, bitmap, _ = self.make_page("blank", 300, blank=True)
        pdf, sidecar = self.path("blank.pdf"), self.path("blank.txt")
        self.cmptool("to-pdf --ocr of a blank page", ["to-pdf", "--ocr", "--pdfa", "--sidecar", sidecar, cmp, pdf])
        self.archival.append(pdf)
        self.pdf_is_sound("blank page", pdf)
        text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True).stdout
        fonts = subprocess.run(["pdffonts", pdf], capture_output=True, text=True, check=True).stdout.splitlines()[2:]
        if text.strip() or fonts:
            self.fail("blank page: text %r, fonts %r" % (text, fonts))
        with open(sidecar, encoding="utf-8") as f:
            if f.read().strip():
                self.fail("blank page: the sidecar holds text")
        self.renders_as("blank page", pdf, 1, bitmap, 300)
        return cmp

    def convert(self, pages):
        folder = self.path("converted")
        os.makedirs(folder)
        result = self.cmptool("convert --ocr", ["convert", "--to", "pdf", "--ocr", "--pdfa", "--sidecar", "-j", "2", "-o",
                                                folder] + pages)
        if "converted %d, failed 0" % len(pages) not in result.stdout:
            self.fail("convert --ocr: %r" % result.stdout)
        for page in pages:
            stem = os.path.join(folder, os.path.basename(page)[:-4])
            text = subprocess.run(["pdftotext", stem + ".pdf", "-"], capture_output=True, text=True).stdout
            with open(stem + ".txt", encoding="utf-8") as f:
                told = f.read()
            if text.split() != told.split() or ("blank" in page) != (not told.split()):
                self.fail("convert --ocr %s: the PDF says %r, its sidecar %r" % (page, text, told))
            self.archival.append(stem + ".pdf")

    def bounded(self, page, source):
        """A page above --ocr-max-pixels is recognised at half its size, with a note,
        its words still where they stand; jobs are no more than the memory holds."""
        pdf = self.path("halved.pdf")
        result = self.cmptool("to-pdf --ocr --ocr-max-pixels", ["to-pdf", "--ocr", "--ocr-max-pixels", "400000",
                                                                page, pdf])
        if "recognised at 1/2 of its size" not in result.stderr:
            self.fail("--ocr-max-pixels: no note of the scale: %r" % result.stderr)
        self.pdf_is_sound("halved", pdf)
        self.words_where_typeset("to-pdf --ocr at half the page's size", pdf, 1, source)
        folder = self.path("bounded")
        os.makedirs(folder)
        # About 330 MB a job at the default budget: 300 MB leave room for one.
        result = self.cmptool("convert --ocr with little memory", ["convert", "--to", "pdf", "--ocr", "-j", "3", "-o",
                                                                    folder, page, page.replace("300", "200")],
                              env={"CMPTOOL_TEST_MEMORY_AVAILABLE": str(300 * 10 ** 6)})
        if "running 1 of 2 jobs: --ocr takes up to" not in result.stderr or "converted 2, failed 0" not in result.stdout:
            self.fail("convert --ocr with little memory: %r %r" % (result.stdout, result.stderr))
        pdf = self.path("bounded.pdf")
        result = self.cmptool("to-pdf --ocr -j 3 with little memory", ["to-pdf", "--ocr", "-j", "3", page,
                                                                        page.replace("300", "200"), page, pdf],
                              env={"CMPTOOL_TEST_MEMORY_AVAILABLE": str(300 * 10 ** 6)})
        if "running 1 of 3 jobs: --ocr takes up to" not in result.stderr:
            self.fail("to-pdf --ocr -j 3 with little memory: %r" % result.stderr)
        self.pdf_is_sound("to-pdf --ocr -j 3 with little memory", pdf)

    def failures_of_use(self, page):
        kept = self.path("kept.pdf")
        with open(kept, "wb") as f:
            f.write(b"an older output")
        with open(page, "rb") as f:
            data = f.read()
        cut = self.path("cut.cmp")
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        cases = [
            # arguments, exit status, words on standard error
            (["to-pdf", "--ocr", "--lang", "zzz", page, kept], 2,
             "put zzz.traineddata into the tessdata folder" if self.wine else
             "install the Debian package tesseract-ocr-zzz"),
            (["to-pdf", "--ocr", "--lang", "eng+chi_sim", page, kept], 2,
             "chi_sim.traineddata" if self.wine else "tesseract-ocr-chi-sim"),
            (["to-pdf", "--ocr", "--lang", "../eng", page, kept], 2, "--lang"),
            (["to-pdf", "--lang", "eng", page, kept], 2, "--ocr"),
            (["to-pdf", "--sidecar", self.path("x.txt"), page, kept], 2, "--ocr"),
            (["to-pdf", "--ocr", "--sidecar", kept, page, kept], 2, "--sidecar"),
            (["to-pdf", "--ocr", "--sidecar", page, page, kept], 2, "never writes a .CMP file"),
            (["to-pdf", "--ocr", "--sidecar", self.path("text.pdf"), page, kept], 2, "the name says a PDF"),
            (["convert", "--to", "tiff", "--ocr", "-o", self.scratch, page], 2, "--ocr needs --to pdf"),
            (["to-pdf", "--ocr", cut, kept], 1, "cut.cmp: damaged page"),
        ]
        for args, status, words in cases:
            result = self.run(args)
            if result.returncode != status or words not in result.stderr:
                self.fail("cmptool %s: exit %d (want %d), stderr %r" % (" ".join(args), result.returncode, status,
                                                                     result.stderr))
        with open(kept, "rb") as f:
            if f.read() != b"an older output":
                self.fail("a failed --ocr run replaced an existing output")


    def same_words_as(self, native, pages):
        """cmptool.exe's text layer holds the native tool's words, in its order, each
        box within a point of the native one."""
        if not os.path.exists(native):
            self.fail("%s: no native cmptool to hold cmptool.exe's words against" % native)
            return
        for number, page in enumerate(pages):
            outputs = []
            for tool in (self.tool, native):
                out = self.path("same-%d-%s.pdf" % (number, "exe" if tool == self.tool else "native"))
                result = self.run(["to-pdf", "--ocr", page, out], tool=tool)
                if result.returncode != 0:
                    self.fail("to-pdf --ocr by %s: exit %d: %s" % (tool, result.returncode, result.stderr))
                    return
                outputs.append(bbox_words(out, 1))
            ours, theirs = outputs
            if [w[0] for w in ours] != [w[0] for w in theirs]:
                self.fail("page %d: cmptool.exe reads %r, the native tool %r" %
                          (number, [w[0] for w in ours], [w[0] for w in theirs]))
                continue
            for a, b in zip(ours, theirs):
                off = max(abs(x - y) for x, y in zip(a[1:], b[1:]))
                if off > 1.0:
                    self.fail("page %d: %r lies %.2f points from the native tool's box" % (number, a[0], off))



    # ---- readers no one here wrote ------------------------------------------------

    def preflight_judges(self):
        for path, (valid, errors) in readers.preflight(self.archival).items():
            if not valid:
                self.fail("Preflight: %s is not valid PDF/A-1b: %s" % (path, errors))

    def pdfjs_reads_words(self, modules):
        """pdf.js opens every PDF written here; in those with a text layer it finds
        the words pdftotext finds, in the same order, each within
        WORD_PLACE points of where pdftotext puts it: left and right, and the baseline
        (pdftotext's box is the glyphless font's ascent above it and descent below)."""
        said = readers.pdfjs(modules, sorted(set(self.layered + self.archival)))
        for pdf, got in said.items():
            if "error" in got:
                self.fail("pdf.js: %s: %s" % (pdf, got["error"]))
        for pdf in self.layered:
            if "error" in said[pdf]:
                continue
            for number, page in enumerate(said[pdf]["pages"], 1):
                what = "pdf.js: %s page %d" % (pdf, number)
                wanted = bbox_words(pdf, number)
                # Its text content (what search and copy take) holds the words, and its
                # glyphs, followed through the text operators, put each where it stands.
                texts = [w for item in page["items"] for w in item["str"].split()]
                if texts != [w[0] for w in wanted]:
                    self.fail("%s: text content %s, pdftotext %s" % (what, texts, [w[0] for w in wanted]))
                self.same_words(what, [tuple(w) for w in page["words"]], wanted)

    def same_words(self, what, got, wanted):
        texts = [w[0] for w in got]
        if texts != [w[0] for w in wanted]:
            self.fail("%s: words %s, pdftotext %s" % (what, texts, [w[0] for w in wanted]))
            return
        for (text, left, right, baseline), (_, x_min, y_min, x_max, y_max) in zip(got, wanted):
            place = y_max - (y_max - y_min) * 0.2
            off = max(abs(left - x_min), abs(right - x_max), abs(baseline - place))
            if off > WORD_PLACE:
                self.fail("%s: %r lies %.2f points from pdftotext's (%.2f %.2f %.2f against %.2f %.2f %.2f)" %
                          (what, text, off, left, right, baseline, x_min, x_max, place))


# How far pdf.js may put a word from where pdftotext puts it, in points.
WORD_PLACE = 2.0



def main():
    tool, scratch = (os.path.abspath(a) for a in sys.argv[1:3])
    modules = sys.argv[sys.argv.index("--readers") + 1] if "--readers" in sys.argv else None
    wine = "--wine" in sys.argv[3:]
    native = os.path.abspath(sys.argv[sys.argv.index("--native") + 1]) if "--native" in sys.argv[3:] else None
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    check = Check(tool, scratch, wine)
    page200 = check.pages_at(200)
    page300 = check.pages_at(300)
    blank = check.blank_page()
    check.several_pages(page300, blank)
    check.jobs(page200, page300, blank)
    check.convert([page200, page300, blank])
    check.bounded(page300, check.path("text-300-source.pdf"))
    check.failures_of_use(page300)
    if native:
        check.same_words_as(native, [page200, page300])
    if modules:
        check.preflight_judges()
        check.pdfjs_reads_words(modules)
    if check.failures:
        sys.exit("\n".join(check.failures))
    print("cmptool%s --ocr: words found where they stand, image unchanged, sidecar and failures as told" %
          (".exe" if wine else ""))


if __name__ == "__main__":
    main()

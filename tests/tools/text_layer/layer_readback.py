#!/usr/bin/env python3
"""How well readers read cmptool's text layer back, page class by page class. Pages
of Debian's PDF documentation (nettle-dev's manual) are drawn by ghostscript and
spoilt by ImageMagick as scans are: clean at 300 dpi, at 200 dpi, with noise, skewed
1.5 degrees, with thinned ink, two pages side by side as two columns, and a tightly
set italic page typeset by ghostscript from the manual's text. Each goes through
cmptool to-pdf --ocr --sidecar; pdftotext and pdf.js read the layer back, and their
words must be the sidecar's (what Tesseract recognised): recall and precision against
it, counted as a multiset of words. Where the page is not skewed, pdftotext's word
boxes must lie where the manual's own PDF has the words (the median of the matched
words' edges, in points).

Usage: layer_readback.py CMPTOOL SCRATCH_FOLDER [--readers FOLDER] [--report]
                         [--ocrmypdf]
FOLDER is where `npm ci` installed pdf.js; --report prints the figures and fails on
nothing; --ocrmypdf (by hand, where it is installed) reads OCRmyPDF's layer of the
same pages back too, against its own sidecar, for comparison.
"""
import collections
import difflib
import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys

import readers
from cmptool_harness import bbox_words
from make_fixtures import cmp_header, tiff_strip

HERE = os.path.dirname(os.path.abspath(__file__))

MANUAL = "/usr/share/doc/nettle-dev/nettle.pdf.gz"
PAGES = (8, 12)  # prose pages of the manual
IMAGEMAGICK = shutil.which("convert-im6.q16") or "convert"
# What every class must reach, read back against the sidecar (recall, precision, and
# the share of words in the sidecar's order), and how far the words may lie from the manual's (the median edge, in points).
LEAST_RECALL = 0.97
LEAST_PRECISION = 0.97
LEAST_ORDER = 0.95
FARTHEST_MEDIAN_EDGE = 1.0


def run(*command, **kwargs):
    return subprocess.run(list(command), check=True, capture_output=True, **kwargs)


def gs(dpi, page, source, output):
    """The page drawn in grey with smoothed text, as a scanner sees it."""
    run("gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pgmraw", "-dTextAlphaBits=4",
        "-dGraphicsAlphaBits=4", "-r%d" % dpi, "-dFirstPage=%d" % page, "-dLastPage=%d" % page,
        "-sOutputFile=" + output, source)


def bilevel(grey, output, *spoil):
    """grey made 1-bit by ImageMagick, after the spoiling options."""
    run(IMAGEMAGICK, grey, *spoil, "-threshold", "50%", output)


def italic_postscript(text, output):
    """The manual's words set in Times-Italic 10 point on a letter page, with a
    quarter of the usual space between them: a tightly set page."""
    words = " ".join("(%s)" % re.sub(r"([()\\])", r"\\\1", w) for w in text.split() if w.isascii())
    program = """%%!PS
<< /PageSize [612 792] >> setpagedevice
/Times-Italic findfont 10 scalefont setfont
/x 72 def /y 720 def /gap ( ) stringwidth pop 0.25 mul def
[ %s ] {
  dup stringwidth pop x add 540 gt { /x 72 def /y y 13 sub def } if
  y 72 lt { pop } { x y moveto dup show stringwidth pop x add gap add /x exch def } ifelse
} forall
showpage
""" % words
    with open(output, "w") as f:
        f.write(program)


class Readback:
    def __init__(self, tool, scratch, modules, report):
        self.tool, self.scratch, self.modules, self.report = tool, scratch, modules, report
        self.failures = []
        self.figures = []

    def path(self, name):
        return os.path.join(self.scratch, name)

    def fail(self, message):
        self.failures.append(message)

    def pages(self):
        """{class: (pbm, dpi, source PDF and page for the boxes, or None)}."""
        manual = self.path("manual.pdf")
        with gzip.open(MANUAL) as f, open(manual, "wb") as g:
            g.write(f.read())
        made = {}
        first, second = PAGES
        greys = {}
        for page, dpi in ((first, 300), (first, 200), (second, 300)):
            greys[page, dpi] = self.path("page-%d-%d.pgm" % (page, dpi))
            gs(dpi, page, manual, greys[page, dpi])
        spoilt = [
            # class, page, dpi, ImageMagick's spoiling, boxes to compare
            ("clean", first, 300, [], True),
            ("200 dpi", first, 200, [], True),
            ("noisy", second, 300, ["-seed", "27", "-attenuate", "0.4", "+noise", "Impulse"], True),
            ("skewed", second, 300, ["-background", "white", "-rotate", "1.5"], False),
            # Only the darkest pels kept: thin strokes, broken where the ink was faint.
            ("eroded", second, 300, ["-threshold", "20%"], True),
        ]
        for name, page, dpi, spoil, boxes in spoilt:
            pbm = self.path(re.sub(r"\W", "-", name) + ".pbm")
            bilevel(greys[page, dpi], pbm, *spoil)
            made[name] = (pbm, dpi, (manual, page) if boxes else None)
        halves = []
        for page in PAGES:
            half = self.path("half-%d.pgm" % page)
            gs(200, page, manual, half)
            halves.append(half)
        columns = self.path("two-column.pbm")
        # Each page's text, its margins trimmed, side by side with a gutter of 0.4 inch.
        run(IMAGEMAGICK, "(", halves[0], "-trim", "+repage", ")", "(", halves[1], "-trim", "+repage", ")",
            "-bordercolor", "white", "-border", "40", "-gravity", "north", "+append", "-threshold", "50%", columns)
        made["two-column"] = (columns, 200, None)
        text = run("pdftotext", "-f", str(first), "-l", str(second), manual, "-").stdout.decode()
        ps = self.path("italic.ps")
        italic_postscript(text, ps)
        typeset = self.path("italic-source.pdf")
        run("gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + typeset, ps)
        grey = self.path("italic.pgm")
        gs(300, 1, typeset, grey)
        italic = self.path("italic.pbm")
        bilevel(grey, italic)
        made["tight italic"] = (italic, 300, None)
        return made

    def cmp_page(self, pbm):
        """The bitmap as a .CMP page, its Group 4 data least-significant bit first."""
        coded = pbm[:-4] + ".tif"
        run(IMAGEMAGICK, pbm, "-compress", "Group4", coded)
        lsb_first = pbm[:-4] + "-lsb.tif"
        run("tiffcp", "-c", "g4", "-f", "lsb2msb", "-r", "1000000", coded, lsb_first)
        width, length = (int(v) for v in run("gm", "identify", "-format", "%w %h", pbm).stdout.split())
        cmp = pbm[:-4] + ".cmp"
        with open(cmp, "wb") as f:
            f.write(cmp_header(width, length) + tiff_strip(lsb_first))
        return cmp

    @staticmethod
    def scores(wanted, got):
        """Recall and precision of got's words against wanted's, as multisets; a word
        broken by a hyphen at a line's end is one word (pdftotext joins them)."""
        def joined(words):
            whole = []
            for word in words:
                if whole and whole[-1].endswith("-") and len(whole[-1]) > 1:
                    whole[-1] = whole[-1][:-1] + word
                else:
                    whole.append(word)
            return whole
        wanted, got = joined(wanted), joined(got)
        common = sum((collections.Counter(wanted) & collections.Counter(got)).values())
        # The order: the share of words in runs the two sequences hold alike.
        order = difflib.SequenceMatcher(None, wanted, got, autojunk=False)
        in_order = sum(block.size for block in order.get_matching_blocks())
        return common / max(len(wanted), 1), common / max(len(got), 1), in_order / max(len(wanted), 1)

    def edges(self, pdf, source):
        """The median distance, in points, of the words' left and right edges from the
        source's, words matched by their text in order (difflib's longest matching
        runs), and how many were matched."""
        found = bbox_words(pdf, 1)
        typeset = bbox_words(*source[:1], page=source[1])
        matcher = difflib.SequenceMatcher(None, [w[0] for w in found], [w[0] for w in typeset], autojunk=False)
        distances = []
        for block in matcher.get_matching_blocks():
            for k in range(block.size):
                ours, theirs = found[block.a + k], typeset[block.b + k]
                distances += [abs(ours[1] - theirs[1]), abs(ours[3] - theirs[3])]
        return statistics.median(distances) if distances else float("inf"), len(distances) // 2

    def page_class(self, name, pbm, dpi, source, ocrmypdf=False):
        """cmptool's PDF of the class's page (or OCRmyPDF's), and what its sidecar and
        pdftotext say."""
        cmp = self.cmp_page(pbm)
        stem = self.path(re.sub(r"\W", "-", name) + ("-ocrmypdf" if ocrmypdf else ""))
        pdf, sidecar = stem + ".pdf", stem + ".txt"
        if ocrmypdf:
            command = ["ocrmypdf", "-q", "--output-type", "pdf", "-l", "eng", "--image-dpi", str(dpi), "--sidecar",
                       sidecar, pbm[:-4] + ".tif", pdf]
            name += " (OCRmyPDF)"
        else:
            command = [self.tool, "to-pdf", "--ocr", "--dpi", str(dpi), "--sidecar", sidecar, cmp, pdf]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            self.fail("%s: cmptool exit %d: %s" % (name, result.returncode, result.stderr))
            return None
        with open(sidecar, encoding="utf-8") as f:
            wanted = f.read().split()
        poppler = run("pdftotext", pdf, "-").stdout.decode().split()
        return {"name": name, "pdf": pdf, "wanted": wanted, "figures": {"poppler": self.scores(wanted, poppler)},
                "edge": self.edges(pdf, source) if source else None}

    def judge(self, done, said):
        name, wanted, figures, edge = done["name"], done["wanted"], done["figures"], done["edge"]
        if said is not None:
            got = said[done["pdf"]]
            if "error" in got:
                self.fail("%s: pdf.js: %s" % (name, got["error"]))
            else:
                words = [w for page in got["pages"] for item in page["items"] for w in item["str"].split()]
                figures["pdf.js"] = self.scores(wanted, words)
        line = "%-13s %5d words  " % (name, len(wanted)) + "  ".join(
            "%s recall %.3f precision %.3f order %.3f" % (reader, r, p, o) for reader, (r, p, o) in figures.items())
        if edge:
            line += "  edges %.2f pt (%d words)" % edge
        self.figures.append(line)
        for reader, (recall, precision, order) in figures.items():
            if recall < LEAST_RECALL or precision < LEAST_PRECISION or order < LEAST_ORDER:
                self.fail("%s: %s reads the layer back with recall %.3f, precision %.3f, order %.3f against the "
                          "sidecar" % (name, reader, recall, precision, order))
        if edge and edge[0] > FARTHEST_MEDIAN_EDGE:
            self.fail("%s: the words' edges lie %.2f points from the manual's (median)" % (name, edge[0]))


def main():
    tool, scratch = sys.argv[1:3]
    modules = sys.argv[sys.argv.index("--readers") + 1] if "--readers" in sys.argv else None
    report = "--report" in sys.argv
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    check = Readback(tool, scratch, modules, report)
    made = check.pages()
    done = [check.page_class(name, pbm, dpi, source) for name, (pbm, dpi, source) in made.items()]
    if "--ocrmypdf" in sys.argv:
        done += [check.page_class(name, pbm, dpi, source, True) for name, (pbm, dpi, source) in made.items()]
    done = [d for d in done if d]
    # pdf.js over all the PDFs in one run.
    said = readers.pdfjs(modules, [d["pdf"] for d in done]) if modules else None
    for each in done:
        check.judge(each, said)
    print("\n".join(check.figures))
    if check.failures and not report:
        sys.exit("\n".join(check.failures))
    print("the text layer reads back as its sidecar says, page class by page class")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The PDFs cmptool writes, read back by programs no one here wrote: qpdf checks each
file and gives its objects (--json), this script follows the cross-reference table
to every object itself, pdfimages extracts the images, ghostscript and mutool render
the pages, which must be the fixtures' bitmaps pel for pel. Then the metadata (/Info
and XMP saying the same), SOURCE_DATE_EPOCH's same bytes, pages PDF cannot hold, and a
disk that fills part-way, which must leave no file and replace none (a page whose
read fails part-way is pdf_read_fault_test.cpp's, through the driver's fault hooks).
--pdfa: PDF/A-1b's shape (an OutputIntent with a grey ICC profile, the identification
in the XMP, PDF 1.4, no /UserUnit), the image bytes unchanged, the same bytes under
SOURCE_DATE_EPOCH.

With --readers, PDFBox's Preflight must call every --pdfa PDF valid PDF/A-1b and
every mutated copy (the OutputIntent dropped, a date out of step) not; and pdf.js
reads every PDF written here: its page count, page sizes and metadata, and its render
of the pages as the bitmaps.

Usage: pdf_check.py CMPTOOL DATA_FOLDER SCRATCH_FOLDER [--wine] [--readers FOLDER]
With --wine, CMPTOOL is the Win32 build run under Wine; its PDFs are judged by the
same native programs. FOLDER is where `npm ci` installed pdf.js.
"""
import base64
import calendar
import json
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import cmptool_harness
import readers
from bitmaps import read_pnm
from make_fixtures import cmp_header

HERE = os.path.dirname(os.path.abspath(__file__))


REVERSED = bytes(int("{:08b}".format(value)[::-1], 2) for value in range(256))
NS = {"x": "adobe:ns:meta/", "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
      "dc": "http://purl.org/dc/elements/1.1/", "xmp": "http://ns.adobe.com/xap/1.0/",
      "pdf": "http://ns.adobe.com/pdf/1.3/", "pdfaid": "http://www.aiim.org/pdfa/ns/id/"}


def milli(pels, dpi, unit=1):
    """A side as the page gives it: pels at dpi in units of unit points, to 0.001."""
    return round(pels * 72 / dpi / unit, 3)


def pdf_date(seconds):
    return time.strftime("D:%Y%m%d%H%M%SZ", time.gmtime(seconds))


class Pdf:
    """A written PDF: its bytes and its objects as qpdf reads them, raw stream data."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.data = f.read()
        text = subprocess.run(["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=none", path],
                              capture_output=True, text=True, check=True).stdout
        objects = json.loads(text)["qpdf"][1]
        self.trailer = objects.pop("trailer")["value"]
        self.objects = {key[4:]: value for key, value in objects.items()}

    def value(self, reference):
        return self.objects[reference]["value"]

    def stream(self, reference):
        stream = self.objects[reference]["stream"]
        return stream["dict"], base64.b64decode(stream["data"])

    def xref_problems(self):
        """Follows startxref to the table and checks that each entry's offset is where
        its object begins, and that the trailer's /Size counts the entries."""
        tail = self.data[-64:]
        found = re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", tail)
        if not found:
            return ["no startxref at the end"]
        at = int(found.group(1))
        head = re.match(rb"xref\n0 (\d+)\n", self.data[at:at + 32])
        if not head:
            return ["startxref %d does not point at a cross-reference table" % at]
        count = int(head.group(1))
        entries = at + head.end()
        problems = []
        for number in range(count):
            entry = self.data[entries + 20 * number: entries + 20 * number + 20]
            if number == 0:
                if entry != b"0000000000 65535 f \n":
                    problems.append("entry 0 is %r" % entry)
                continue
            if not re.fullmatch(rb"\d{10} 00000 n \n", entry):
                problems.append("entry %d is %r" % (number, entry))
                continue
            offset = int(entry[:10])
            if not self.data.startswith(b"%d 0 obj\n" % number, offset):
                problems.append("object %d is not at %d" % (number, offset))
        if self.trailer.get("/Size") != count:
            problems.append("trailer /Size %r for %d entries" % (self.trailer.get("/Size"), count))
        return problems


class Check(cmptool_harness.Harness):
    """cmptool_check's runner and readers (name, fail, path, fixture, bitmap, same),
    with runs given an environment and a folder of their own."""

    def __init__(self, tool, data, scratch, wine, modules):
        super().__init__(tool, data, scratch, wine)
        self.version = self.run(["--version"]).stdout.decode().strip()
        self.modules = modules  # where pdf.js is installed; None: Preflight and pdf.js are not run
        self.archival = []  # every --pdfa PDF written, for Preflight
        self.written = {}  # every PDF checked: what pdf.js must find in it
        self.rendered = []  # (what, PDF, page index, dpi, bitmap) of each page rendered

    def run(self, args, env=None, cwd=None):
        command = (["wine", self.tool] if self.wine else [self.tool]) + [self.name(a) for a in args]
        environment = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        environment.update(WINEDEBUG="-all", NO_PROXY="127.0.0.1", **(env or {}))
        return subprocess.run(command, capture_output=True, env=environment, cwd=cwd)

    def cmptool(self, what, args, env=None, want=0, cwd=None):
        result = self.run(args, env, cwd)
        if result.returncode != want:
            self.fail("%s: exit %d (want %d): %s" % (what, result.returncode, want,
                                                     result.stderr.decode(errors="replace").strip()))
        return result

    def checked(self, what, path):
        """qpdf --check's word on the file (exit 0: no errors, no warnings), and the
        cross-reference table followed by hand."""
        result = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
        if result.returncode != 0:
            self.fail("%s: qpdf --check exit %d: %s" % (what, result.returncode, result.stdout + result.stderr))
            return None
        pdf = Pdf(path)
        for problem in pdf.xref_problems():
            self.fail("%s: %s" % (what, problem))
        self.written[path] = (what, self.expected_of(pdf))
        return pdf

    @staticmethod
    def expected_of(pdf):
        """What any reader must find in pdf, as qpdf reads it: each page's MediaBox and
        /UserUnit, the /Info strings."""
        pages = []

        def walk(reference):
            node = pdf.value(reference)
            if node.get("/Type") == "/Page":
                pages.append((node["/MediaBox"], node.get("/UserUnit", 1)))
            else:
                for kid in node["/Kids"]:
                    walk(kid)

        walk(pdf.value(pdf.trailer["/Root"])["/Pages"])
        info = {k[1:]: v[2:] if v.startswith("u:") else v
                for k, v in pdf.value(pdf.trailer["/Info"]).items() if isinstance(v, str)}
        return pages, info

    # ---- the document's shape, the pages' bytes and renders -----------------------

    def documents(self):
        """Documents of pages of several sizes at several resolutions, one of them so
        large that it needs /UserUnit: every object where its dictionary says, the
        image bytes the page's own (bits reversed), each page rendered as its bitmap."""
        cases = [
            # name, --dpi, pages, the page's /UserUnit, --pdfa
            ("mixed-24", 24, ["page_row1", "page_shapes", "page_noise"], 1, False),
            ("mixed-150", 150, ["page_noise", "page_shapes"], 1, False),
            ("large", 1, ["page_shapes"], 2, False),  # 240 pels at 1 dpi: 17280 points
            ("pdfa-mixed-24", 24, ["page_row1", "page_shapes", "page_noise"], 1, True),
            ("pdfa-one", 300, ["page_shapes"], 1, True),
            ("pdfa-largest", 2, ["page_shapes"], 1, True),  # 8640 points
        ]
        for name, dpi, pages, unit, pdfa in cases:
            out = self.path(name + ".pdf")
            self.cmptool("to-pdf " + name, ["to-pdf", "--dpi", str(dpi)] + (["--pdfa"] if pdfa else []) +
                         [self.fixture(page, ".cmp") for page in pages] + [out])
            pdf = self.checked("to-pdf " + name, out)
            if pdf is None:
                continue
            what = "to-pdf %s" % name
            self.archival_shape(what, pdf, pdfa)
            if not pdf.data.startswith(b"%PDF-1.4\n"):
                self.fail("%s: header %r" % (what, pdf.data[:9]))
            catalog = pdf.value(pdf.trailer["/Root"])
            if catalog.get("/Type") != "/Catalog" or catalog.get("/Version") != (None if unit == 1 else "/1.6"):
                self.fail("%s: catalog %s" % (what, catalog))
            tree = pdf.value(catalog["/Pages"])
            if tree.get("/Type") != "/Pages" or tree.get("/Count") != len(pages) or len(tree["/Kids"]) != len(pages):
                self.fail("%s: page tree %s" % (what, tree))
                continue
            for index, (page, kid) in enumerate(zip(pages, tree["/Kids"])):
                self.page(what, pdf, kid, catalog["/Pages"], page, dpi, unit, index)
            self.renders(what, out, pages, dpi, unit)

    def archival_shape(self, what, pdf, pdfa):
        """With --pdfa: the XMP names PDF/A-1 level B, the catalog has one OutputIntent
        whose profile is a grey ICC profile of version 2; without, neither."""
        catalog = pdf.value(pdf.trailer["/Root"])
        _, xmp = pdf.stream(catalog["/Metadata"])
        root = ET.fromstring(xmp)
        ident = [(d.findtext("pdfaid:part", None, NS), d.findtext("pdfaid:conformance", None, NS))
                 for d in root.findall("rdf:RDF/rdf:Description", NS) if d.find("pdfaid:part", NS) is not None]
        intents = catalog.get("/OutputIntents")
        if not pdfa:
            if ident or intents:
                self.fail("%s: a plain PDF claims PDF/A: %s %s" % (what, ident, intents))
            return
        if ident != [("1", "B")]:
            self.fail("%s: the XMP's PDF/A identification is %s" % (what, ident))
        if not pdf.data.startswith(b"%PDF-1.4\n") or "/Version" in catalog:
            self.fail("%s: not PDF 1.4 (%r, %s)" % (what, pdf.data[:9], catalog.get("/Version")))
        if not intents or len(intents) != 1 or intents[0].get("/S") != "/GTS_PDFA1":
            self.fail("%s: OutputIntents %s" % (what, intents))
            return
        entries, profile = pdf.stream(intents[0]["/DestOutputProfile"])
        # An ICC profile: its size first, "acsp" at 36, version 2, grey ("GRAY") data.
        if (entries.get("/N") != 1 or int.from_bytes(profile[:4], "big") != len(profile) or
                profile[36:40] != b"acsp" or profile[8] != 2 or profile[16:20] != b"GRAY"):
            self.fail("%s: the OutputIntent's profile (%s, %r) is not a version 2 grey ICC profile" %
                      (what, entries, profile[:40]))
        self.archival.append(pdf.path)

    def archival_refusals(self):
        """--pdfa refuses what PDF/A-1 cannot hold: a page side past 14400 units (no
        /UserUnit) is refused with the --dpi that fits, and a title longer than a
        PDF/A-1 string (natively)."""
        out = self.path("pdfa-large.pdf")
        result = self.cmptool("to-pdf --pdfa of a page past 14400 units",
                              ["to-pdf", "--pdfa", "--dpi", "1", self.fixture("page_shapes", ".cmp"), out], want=1)
        if b"give --dpi 2 or higher" not in result.stderr or os.path.exists(out):
            self.fail("to-pdf --pdfa of a page past 14400 units: %r" % result.stderr)
        if self.wine:
            return  # a Win32 command line holds 32767 characters, too few for such a title
        result = self.cmptool("to-pdf --pdfa with a title of 70000 letters",
                              ["to-pdf", "--pdfa", "--title", "t" * 70000, self.fixture("page_shapes", ".cmp"), out],
                              want=1)
        if b"--title: too long for PDF/A-1" not in result.stderr or os.path.exists(out):
            self.fail("to-pdf --pdfa with a title of 70000 letters: %r" % result.stderr)

    def many_pages(self):
        """More pages than one /Kids array is given (1024): the page tree gains nodes
        under its root, and its leaves are the inputs in their order."""
        folder = self.path("many")
        os.makedirs(folder)
        pattern = ["page_row1", "page_shapes", "page_noise"]
        names = []
        for index in range(2100):
            names.append("p%04d.cmp" % index)
            os.link(self.fixture(pattern[index % 3], ".cmp"), os.path.join(folder, names[-1]))
        out = self.path("many.pdf")
        # Names relative to the folder: a Win32 command line holds 32767 characters.
        self.cmptool("to-pdf of 2100 pages", ["to-pdf", "--dpi", "24"] + names + [out], cwd=folder)
        pdf = self.checked("to-pdf of 2100 pages", out)
        if pdf is None:
            return
        leaves = []
        problems = []

        def walk(reference, parent):
            node = pdf.value(reference)
            if node.get("/Parent") != parent:
                problems.append("%s: /Parent %s, not %s" % (reference, node.get("/Parent"), parent))
            if node.get("/Type") == "/Page":
                leaves.append(reference)
                return 1
            count = sum(walk(kid, reference) for kid in node["/Kids"])
            if len(node["/Kids"]) > 8191 or node.get("/Count") != count:
                problems.append("%s: %d kids, /Count %s for %d pages" % (reference, len(node["/Kids"]),
                                                                         node.get("/Count"), count))
            return count

        walk(pdf.value(pdf.trailer["/Root"])["/Pages"], None)
        widths = [self.bitmap(page)[0] for page in pattern]
        for index, leaf in enumerate(leaves):
            image, _ = pdf.stream(pdf.value(leaf)["/Resources"]["/XObject"]["/Im0"])
            if image["/Width"] != widths[index % 3]:
                problems.append("page %d is %d pels wide, not %d" % (index + 1, image["/Width"], widths[index % 3]))
                break
        if len(leaves) != len(names) or problems:
            self.fail("to-pdf of 2100 pages: %d pages; %s" % (len(leaves), problems[:5]))

    def page(self, what, pdf, kid, parent, page, dpi, unit, index):
        width, length, _ = self.bitmap(page)
        what = "%s page %d (%s)" % (what, index + 1, page)
        node = pdf.value(kid)
        box = [0, 0, milli(width, dpi, unit), milli(length, dpi, unit)]
        if (node.get("/Type") != "/Page" or node.get("/Parent") != parent or node.get("/MediaBox") != box or
                node.get("/UserUnit", 1) != unit):
            self.fail("%s: page %s, want MediaBox %s" % (what, node, box))
            return
        image_dict, image = pdf.stream(node["/Resources"]["/XObject"]["/Im0"])
        wanted = {"/Type": "/XObject", "/Subtype": "/Image", "/Width": width, "/Height": length,
                  "/ColorSpace": "/DeviceGray", "/BitsPerComponent": 1, "/Filter": "/CCITTFaxDecode",
                  "/DecodeParms": {"/K": -1, "/Columns": width, "/Rows": length, "/BlackIs1": False}}
        if {k: image_dict.get(k) for k in wanted} != wanted:
            self.fail("%s: image %s" % (what, image_dict))
        with open(self.fixture(page, ".cmp"), "rb") as f:
            coded = f.read()[16:]
        if image != coded.translate(REVERSED):
            self.fail("%s: the image's %d bytes are not the page's %d, bits reversed" % (what, len(image),
                                                                                      len(coded)))
        _, drawing = pdf.stream(node["/Contents"])
        want = b"q %s 0 0 %s 0 0 cm /Im0 Do Q\n" % tuple(str(v).removesuffix(".0").encode() for v in box[2:])
        if drawing != want:
            self.fail("%s: content %r, want %r" % (what, drawing, want))

    def renders(self, what, pdf, pages, dpi, unit):
        images = self.path(os.path.basename(pdf) + "-img")
        subprocess.run(["pdfimages", pdf, images], check=True)
        for index, page in enumerate(pages):
            expected = self.bitmap(page)
            self.same("%s page %d (pdfimages)" % (what, index + 1), "%s-%03d.pbm" % (images, index), expected)
            # Rendered at the page's resolution (the image's pels one to one, or each
            # unit pels square where the page has /UserUnit).
            scale = unit
            width, length, rows = expected
            if scale > 1:
                expected = (width * scale, length * scale,
                            [[pel for pel in row for _ in range(scale)] for row in rows for _ in range(scale)])
            if scale == 1:
                self.rendered.append((what, pdf, index, dpi, expected))
            rendered = self.path("%s-%d-gs.pbm" % (os.path.basename(pdf), index))
            subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pbmraw", "-r%d" % (dpi * scale),
                            "-dFirstPage=%d" % (index + 1), "-dLastPage=%d" % (index + 1),
                            "-sOutputFile=" + rendered, pdf], check=True)
            self.same("%s page %d (ghostscript)" % (what, index + 1), rendered, expected)
            if scale == 1:  # mutool smooths an image drawn larger than its pels
                drawn = self.path("%s-%d-mu.pbm" % (os.path.basename(pdf), index))
                subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-o", drawn, pdf, str(index + 1)],
                               check=True, capture_output=True)
                self.same("%s page %d (mutool)" % (what, index + 1), drawn, expected)

    # ---- metadata and dates ---------------------------------------------------------

    def metadata(self):
        for pdfa in (False, True):
            self.metadata_of(pdfa)

    def metadata_of(self, pdfa):
        """--title, --author, --subject and --keywords, ASCII with PDF's and XML's
        special characters and beyond ASCII, in /Info and in XMP alike, with the
        producer and SOURCE_DATE_EPOCH's date; with --pdfa as without."""
        given = {"title": "Ledger (1899) \\ r\u00e9sum\u00e9 \u2713 \U0001F4DC", "author": "A. <Clerk> & Sons",
                 "subject": "plain subject", "keywords": "ledger, \"1899\", tax"}
        if self.wine:
            # The Win32 build's command line is in the ANSI code page: ASCII alone
            # reaches it unchanged.
            given["title"] = "Ledger (1899) \\ plain"
        out = self.path("metadata%s.pdf" % ("-pdfa" if pdfa else ""))
        epoch = 1700000000
        args = ["to-pdf"] + (["--pdfa"] if pdfa else []) + sum((["--" + k, v] for k, v in given.items()), []) + \
            [self.fixture("page_shapes", ".cmp"), out]
        self.cmptool("to-pdf with metadata", args, env={"SOURCE_DATE_EPOCH": str(epoch)})
        pdf = self.checked("to-pdf with metadata", out)
        if pdf is None:
            return
        self.archival_shape("to-pdf with metadata", pdf, pdfa)
        info = {k: v[2:] if isinstance(v, str) and v.startswith("u:") else v
                for k, v in pdf.value(pdf.trailer["/Info"]).items()}
        want = {"/Title": given["title"], "/Author": given["author"], "/Subject": given["subject"],
                "/Keywords": given["keywords"], "/Producer": self.version, "/Creator": self.version,
                "/CreationDate": pdf_date(epoch), "/ModDate": pdf_date(epoch)}
        if info != want:
            self.fail("/Info %s, want %s" % (info, want))
        catalog = pdf.value(pdf.trailer["/Root"])
        xmp_dict, xmp = pdf.stream(catalog["/Metadata"])
        if xmp_dict.get("/Type") != "/Metadata" or xmp_dict.get("/Subtype") != "/XML":
            self.fail("metadata stream %s" % xmp_dict)
        description = ET.fromstring(xmp).find("rdf:RDF/rdf:Description", NS)
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
        said = {
            "/Title": description.findtext("dc:title/rdf:Alt/rdf:li", None, NS),
            "/Author": description.findtext("dc:creator/rdf:Seq/rdf:li", None, NS),
            "/Subject": description.findtext("dc:description/rdf:Alt/rdf:li", None, NS),
            "/Keywords": description.findtext("pdf:Keywords", None, NS),
            "/Producer": description.findtext("pdf:Producer", None, NS),
            "/Creator": description.findtext("xmp:CreatorTool", None, NS),
            "/CreationDate": pdf_date(calendar.timegm(time.strptime(
                description.findtext("xmp:CreateDate", "", NS), "%Y-%m-%dT%H:%M:%SZ"))),
            "/ModDate": pdf_date(calendar.timegm(time.strptime(
                description.findtext("xmp:ModifyDate", "", NS), "%Y-%m-%dT%H:%M:%SZ"))),
        }
        if said != info or description.findtext("xmp:MetadataDate", None, NS) != stamp:
            self.fail("XMP says %s, /Info %s" % (said, info))

    def dates_and_same_bytes(self):
        """SOURCE_DATE_EPOCH: the same inputs give the same bytes; another title another
        /ID; no epoch, the time of writing; an epoch that is not one is refused."""
        cmps = [self.fixture(page, ".cmp") for page in ("page_shapes", "page_noise")]
        made = []
        for index, extra in enumerate(([], [], ["--title", "other"], ["--pdfa"], ["--pdfa"])):
            out = self.path("epoch-%d.pdf" % index)
            self.cmptool("to-pdf with SOURCE_DATE_EPOCH", ["to-pdf"] + extra + cmps + [out],
                         env={"SOURCE_DATE_EPOCH": "86399"})
            with open(out, "rb") as f:
                made.append(f.read())
        if made[0] != made[1] or made[3] != made[4]:
            self.fail("SOURCE_DATE_EPOCH: two runs on the same inputs differ")
        pdf = self.checked("to-pdf --pdfa with SOURCE_DATE_EPOCH", self.path("epoch-3.pdf"))
        if pdf is not None:
            self.archival_shape("to-pdf --pdfa with SOURCE_DATE_EPOCH", pdf, True)
        ids = [re.search(rb"/ID \[<([0-9a-f]{32})><([0-9a-f]{32})>\]", data) for data in made]
        if not all(ids) or ids[0].group(1) == ids[2].group(1) or ids[0].group(1) != ids[0].group(2):
            self.fail("/ID: %s" % [i.group(0) if i else None for i in ids])
        if b"(D:19700101235959Z)" not in made[0]:
            self.fail("SOURCE_DATE_EPOCH 86399 is not the date 1970-01-01 23:59:59")
        out = self.path("now.pdf")
        before = int(time.time())
        self.cmptool("to-pdf now", ["to-pdf"] + cmps + [out])
        after = int(time.time())
        info = Pdf(out).value(Pdf(out).trailer["/Info"])
        if info["/CreationDate"][2:] not in [pdf_date(t) for t in range(before, after + 1)]:
            self.fail("to-pdf without SOURCE_DATE_EPOCH dates the file %s, not %s" % (info["/CreationDate"],
                                                                                   pdf_date(before)))
        result = self.cmptool("a SOURCE_DATE_EPOCH of words", ["to-pdf"] + cmps + [self.path("never.pdf")],
                              env={"SOURCE_DATE_EPOCH": "yesterday"}, want=1)
        if b"SOURCE_DATE_EPOCH" not in result.stderr or os.path.exists(self.path("never.pdf")):
            self.fail("a bad SOURCE_DATE_EPOCH: %r" % result.stderr)

    # ---- pages PDF cannot hold, failures part-way --------------------------------------

    def too_small(self):
        """A 1728 x 1 page at 300 dpi is 0.24 units high: refused with the --dpi that
        would do, the other pages still written."""
        out = self.path("small.pdf")
        row = self.fixture("page_row1", ".cmp")
        result = self.cmptool("to-pdf of a one-row page", ["to-pdf", row, out], want=1)
        if b"give --dpi 24 or lower" not in result.stderr or os.path.exists(out):
            self.fail("to-pdf of a one-row page: %r" % result.stderr)
        self.cmptool("to-pdf of a one-row page among others",
                     ["to-pdf", row, self.fixture("page_shapes", ".cmp"), out], want=1)
        pdf = self.checked("to-pdf of a one-row page among others", out)
        if pdf and pdf.value(pdf.value(pdf.trailer["/Root"])["/Pages"])["/Count"] != 1:
            self.fail("to-pdf of a one-row page among others: not one page written")

    def left_alone(self, what, folder, kept, result, words):
        if result.returncode != 1 or words not in result.stderr:
            self.fail("%s: exit %d, %r" % (what, result.returncode, result.stderr))
        with open(kept, "rb") as f:
            if f.read() != b"an older output":
                self.fail("%s: the existing output was replaced" % what)
        left = [name for name in os.listdir(folder) if name != os.path.basename(kept)]
        if left:
            self.fail("%s: left %s" % (what, left))

    def disk_full(self):
        """The disk fills while a page is copied: nothing is left, nothing replaced."""
        folder = self.path("full")
        os.makedirs(folder)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", folder],
                          capture_output=True).returncode != 0:
            print("pdf_check: no tmpfs can be mounted here; the full-disk case is not run")
            return
        try:
            big = self.path("big.cmp")
            with open(big, "wb") as f:  # any bytes stand for coded data: none is decoded
                f.write(cmp_header(2000, 2000) + os.urandom(1 << 20))
            kept = os.path.join(folder, "kept.pdf")
            with open(kept, "wb") as f:
                f.write(b"an older output")
            result = self.run(["to-pdf", self.fixture("page_shapes", ".cmp"), big, kept])
            # Wine's C runtime tells a full disk as EINVAL on some writes: there the
            # failure is a failed write, not always a full disk.
            words = b"cannot write the PDF" if self.wine else b"(ERR_DISK_FULL, -4509)"
            self.left_alone("to-pdf onto a full disk", folder, kept, result, words)
        finally:
            subprocess.run(["umount", folder], check=True)


    # ---- readers no one here wrote: Preflight and pdf.js -------------------------------

    def preflight_judges(self):
        """Every --pdfa PDF is valid PDF/A-1b to Preflight, in one Java run with copies
        that must fail it: a plain PDF, one whose OutputIntent is dropped, one whose XMP
        creation date is a year off /Info's."""
        if not self.archival:
            self.fail("no --pdfa PDF was written for Preflight")
            return
        mutants = []
        with open(self.path("metadata-pdfa.pdf"), "rb") as f:
            data = f.read()
        for name, old, new, code in (
                ("no-intent", b"/OutputIntents", b"/OutputIntentZ", "2.4.3"),
                ("date-off", b"<xmp:CreateDate>2023", b"<xmp:CreateDate>2024", "7.2")):
            if old not in data:
                self.fail("%s: %r is not in the --pdfa PDF" % (name, old))
                continue
            mutant = self.path("mutant-%s.pdf" % name)
            with open(mutant, "wb") as f:
                f.write(data.replace(old, new, 1))  # the same length: every offset holds
            mutants.append((mutant, code))
        plain = self.path("mixed-24.pdf")
        verdicts = readers.preflight(self.archival + [plain] + [m for m, _ in mutants])
        for path in self.archival:
            valid, errors = verdicts[path]
            if not valid:
                self.fail("Preflight: %s is not valid PDF/A-1b: %s" % (path, errors))
        for path, code in [(plain, "2.4.3")] + mutants:
            valid, errors = verdicts[path]
            if valid or not any(error.startswith(code) for error in errors):
                self.fail("Preflight: %s is %s, errors %s (want %s)" % (path, "valid" if valid else "invalid",
                                                                       errors, code))

    def pdfjs_reads(self):
        """pdf.js opens every PDF checked here: the page count, each page's box and
        unit, /Info, and the XMP saying the same; and draws each page rendered by
        ghostscript as its bitmap."""
        said = readers.pdfjs(self.modules, list(self.written))
        for path, (what, (pages, info)) in self.written.items():
            got = said[path]
            if "error" in got:
                self.fail("pdf.js: %s: %s" % (what, got["error"]))
                continue
            boxes = [(page["view"], page["userUnit"]) for page in got["pages"]]
            if got["numPages"] != len(pages) or any(
                    unit != got_unit or any(abs(a - b) > 1e-6 for a, b in zip(box, got_box))
                    for (box, unit), (got_box, got_unit) in zip(pages, boxes)):
                self.fail("pdf.js: %s: pages %s, want %s" % (what, boxes[:4], pages[:4]))
            told = {k: got["info"].get(k) for k in info}
            if told != info:
                self.fail("pdf.js: %s: /Info %s, want %s" % (what, told, info))
            xmp = got.get("xmp") or {}
            from_xmp = {"Title": xmp.get("dc:title"), "Author": (xmp.get("dc:creator") or [None])[0],
                        "Subject": xmp.get("dc:description"), "Keywords": xmp.get("pdf:keywords"),
                        "Producer": xmp.get("pdf:producer"), "Creator": xmp.get("xmp:creatortool")}
            if {k: v for k, v in from_xmp.items() if v is not None} != {k: info[k] for k in from_xmp if k in info}:
                self.fail("pdf.js: %s: XMP %s, /Info %s" % (what, from_xmp, info))
            if ("pdfaid:part" in xmp) != (path in self.archival):
                self.fail("pdf.js: %s: PDF/A identification %s" % (what, xmp.get("pdfaid:part")))
        for what, pdf, index, dpi, expected in self.rendered:
            got = readers.pdfjs(self.modules, [pdf], dpi)[pdf]
            if "error" in got:
                self.fail("pdf.js render: %s: %s" % (what, got["error"]))
                continue
            drawn = read_pnm("%s-pdfjs-%d.pgm" % (pdf, index + 1))
            width, length, rows = expected
            if drawn[:2] != (width, length):
                self.fail("pdf.js render: %s page %d is %d x %d" % (what, index + 1, drawn[0], drawn[1]))
                continue
            # pdf.js's Group 4 decoder (pdfjs-dist 5.6) leaves the image's last byte
            # unset, so ink in the last row's last eight pels may come out white
            # (measured on every fixture; ghostscript, mutool and poppler draw it);
            # every other pel must be the bitmap's.
            tail = (width - 1) // 8 * 8
            wrong = [(y, x) for y in range(length) for x in range(width) if drawn[2][y][x] != rows[y][x] and
                     not (y == length - 1 and x >= tail and drawn[2][y][x] == 0)]
            if wrong:
                self.fail("pdf.js render: %s page %d: %d pels differ from the bitmap, first %s" %
                          (what, index + 1, len(wrong), wrong[:5]))


def main():
    tool, data, scratch = sys.argv[1:4]
    wine = "--wine" in sys.argv[4:]
    modules = sys.argv[sys.argv.index("--readers") + 1] if "--readers" in sys.argv else None
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    check = Check(tool, data, scratch, wine, modules)
    steps = [check.documents, check.many_pages, check.metadata, check.dates_and_same_bytes, check.too_small,
             check.archival_refusals, check.disk_full]
    if modules:
        steps += [check.preflight_judges, check.pdfjs_reads]
    for step in steps:
        step()
    if check.failures:
        sys.exit("\n".join(check.failures))
    print("pdf_check%s: every PDF is sound and says what it should" % (" (Win32)" if wine else ""))


if __name__ == "__main__":
    main()

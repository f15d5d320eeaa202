#!/usr/bin/env python3
"""The PDFs cmptool writes, read back by programs no one here wrote: qpdf checks each
file and gives its objects (--json), this script follows the cross-reference table
to every object itself, pdfimages extracts the images, ghostscript and mutool render
the pages, which must be the fixtures' bitmaps pel for pel. Then the metadata (/Info
and XMP saying the same), SOURCE_DATE_EPOCH's same bytes, pages PDF cannot hold, and a
disk that fills part-way, which must leave no file and replace none (a page whose
read fails part-way is pdf_read_fault_test.cpp's, through the driver's fault hooks).

Usage: pdf_check.py CMPTOOL DATA_FOLDER SCRATCH_FOLDER [--wine]
With --wine, CMPTOOL is the Win32 build run under Wine; its PDFs are judged by the
same native programs.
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "interop"))
sys.path.insert(0, os.path.join(HERE, "..", "pages"))
import cmptool_check  # noqa: E402
from cals_readback import read_pnm  # noqa: E402
from make_fixtures import cmp_header  # noqa: E402

REVERSED = bytes(int("{:08b}".format(value)[::-1], 2) for value in range(256))
NS = {"x": "adobe:ns:meta/", "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
      "dc": "http://purl.org/dc/elements/1.1/", "xmp": "http://ns.adobe.com/xap/1.0/",
      "pdf": "http://ns.adobe.com/pdf/1.3/"}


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


class Check(cmptool_check.Check):
    """cmptool_check's runner and readers (name, fail, path, fixture, bitmap, same),
    with runs given an environment and a folder of their own."""

    def __init__(self, tool, data, scratch, wine):
        super().__init__(tool, data, scratch, wine)
        self.version = self.run(["--version"]).stdout.decode().strip()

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
        return pdf

    # ---- the document's shape, the pages' bytes and renders -----------------------

    def documents(self):
        """Documents of pages of several sizes at several resolutions, one of them so
        large that it needs /UserUnit: every object where its dictionary says, the
        image bytes the page's own (bits reversed), each page rendered as its bitmap."""
        cases = [
            # name, --dpi, pages, the page's /UserUnit
            ("mixed-24", 24, ["page_row1", "page_shapes", "page_noise"], 1),
            ("mixed-150", 150, ["page_noise", "page_shapes"], 1),
            ("large", 1, ["page_shapes"], 2),  # 240 pels at 1 dpi: 17280 points
        ]
        for name, dpi, pages, unit in cases:
            out = self.path(name + ".pdf")
            self.cmptool("to-pdf " + name, ["to-pdf", "--dpi", str(dpi)] +
                         [self.fixture(page, ".cmp") for page in pages] + [out])
            pdf = self.checked("to-pdf " + name, out)
            if pdf is None:
                continue
            what = "to-pdf %s" % name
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
        """--title, --author, --subject and --keywords, ASCII with PDF's and XML's
        special characters and beyond ASCII, in /Info and in XMP alike, with the
        producer and SOURCE_DATE_EPOCH's date."""
        given = {"title": "Ledger (1899) \\ r\u00e9sum\u00e9 \u2713 \U0001F4DC", "author": "A. <Clerk> & Sons",
                 "subject": "plain subject", "keywords": "ledger, \"1899\", tax"}
        if self.wine:
            # The Win32 build's command line is in the ANSI code page: ASCII alone
            # reaches it unchanged.
            given["title"] = "Ledger (1899) \\ plain"
        out = self.path("metadata.pdf")
        epoch = 1700000000
        args = ["to-pdf"] + sum((["--" + k, v] for k, v in given.items()), []) + \
            [self.fixture("page_shapes", ".cmp"), out]
        self.cmptool("to-pdf with metadata", args, env={"SOURCE_DATE_EPOCH": str(epoch)})
        pdf = self.checked("to-pdf with metadata", out)
        if pdf is None:
            return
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
        for index, extra in enumerate(([], [], ["--title", "other"])):
            out = self.path("epoch-%d.pdf" % index)
            self.cmptool("to-pdf with SOURCE_DATE_EPOCH", ["to-pdf"] + extra + cmps + [out],
                         env={"SOURCE_DATE_EPOCH": "86399"})
            with open(out, "rb") as f:
                made.append(f.read())
        if made[0] != made[1]:
            self.fail("SOURCE_DATE_EPOCH: two runs on the same inputs differ")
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


def main():
    tool, data, scratch = sys.argv[1:4]
    wine = "--wine" in sys.argv[4:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    check = Check(tool, data, scratch, wine)
    for step in (check.documents, check.many_pages, check.metadata, check.dates_and_same_bytes, check.too_small,
                 check.disk_full):
        step()
    if check.failures:
        sys.exit("\n".join(check.failures))
    print("pdf_check%s: every PDF is sound and says what it should" % (" (Win32)" if wine else ""))


if __name__ == "__main__":
    main()

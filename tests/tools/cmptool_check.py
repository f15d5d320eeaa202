#!/usr/bin/env python3
"""Runs cmptool as a user does, on real files, and has readers no one here wrote judge
what it writes: libtiff (tiffinfo, and GraphicsMagick's libtiff decoding) for TIFF,
pdfimages for PDF (pdf_check.py reads PDFs back in depth), GraphicsMagick for PNG,
GDAL, GraphicsMagick and ImageMagick for CALS (whose header carries the resolution in
its density record, or with --keep-header the driver's header as it stands). Every
page must come back as the bitmap it was made from. Misuses and failures are one table
of arguments, exit status and message.

Usage: cmptool_check.py CMPTOOL DATA_FOLDER SCRATCH_FOLDER [--wine]
With --wine, CMPTOOL is the Win32 build run under Wine, through the same steps but a
terminal's progress and URLs (Wine's internet library cannot position an http stream),
and through the wildcards of its command line, which a Windows program expands itself;
with --native NATIVE_CMPTOOL too, every TIFF, PNG, CALS and PDF it writes must be the
native tool's bytes.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from bitmaps import read_pnm
from cmptool_harness import PAGES, Harness, join_cgroup, make_cpu_cgroup, run_on_terminal
from libtiff_check import check_written_tiffs
from make_fixtures import cmp_header, tiff_strip

HERE = os.path.dirname(os.path.abspath(__file__))


class Check(Harness):
    """Every command, input form and failure of cmptool."""

    # ---- the commands ------------------------------------------------------------

    def info(self):
        cmps = [self.fixture(page, ".cmp") for page in PAGES]
        text = self.cmptool("info", ["info"] + cmps).stdout.decode().splitlines()
        lines = self.cmptool("info --json", ["info", "--json"] + cmps).stdout.decode().splitlines()
        if len(lines) != len(PAGES):
            self.fail("info --json: %d lines for %d inputs" % (len(lines), len(PAGES)))
            return
        for page, cmp, line in zip(PAGES, cmps, lines):
            width, length, _ = self.bitmap(page)
            coded = os.path.getsize(cmp) - 16
            expected = {"file": self.name(cmp), "width": width, "length": length, "compression": 4,
                        "fillOrder": 2, "bitsPerSample": 1, "samplesPerPixel": 1, "photometric": 0,
                        "codedBytes": coded}
            if json.loads(line) != expected:
                self.fail("info --json %s: %s" % (page, line))
            for want in ["width: %d" % width, "length: %d" % length, "fill order: 2",
                         "coded bytes: %d" % coded]:
                if want not in text:
                    self.fail("info %s: no line %r" % (page, want))

    def to_tiff(self):
        cmps = [self.fixture(page, ".cmp") for page in PAGES]
        for keep in (False, True):
            tiff = self.path("pages-%s.tif" % keep)
            self.cmptool("to-tiff", ["to-tiff"] + (["--keep-fill-order"] if keep else []) +
                         ["--dpi", "200"] + cmps + [tiff])
            pages = self.tiff_pages(tiff)
            if len(pages) != len(PAGES):
                self.fail("to-tiff: %d pages for %d inputs" % (len(pages), len(PAGES)))
                continue
            with open(tiff, "rb") as f:
                written = f.read()
            for index, (page, cmp, fields) in enumerate(zip(PAGES, cmps, pages)):
                order = "lsb-to-msb" if keep else "msb-to-lsb"
                wanted = {"Compression Scheme": "CCITT Group 4", "FillOrder": order,
                          "Photometric Interpretation": "min-is-white", "Resolution": "200, 200 pixels/inch"}
                wrong = {k: fields.get(k) for k, v in wanted.items() if fields.get(k) != v}
                if wrong or not fields.get("Software", "").startswith("cmptool "):
                    self.fail("to-tiff %s page %d: %s" % (page, index, wrong or fields.get("Software")))
                with open(cmp, "rb") as f:
                    coded = f.read()[16:]
                # The coded bytes are carried without decoding: as they stand, or with
                # each byte's bits reversed.
                carried = coded if keep else bytes(int("{:08b}".format(b)[::-1], 2) for b in coded)
                if carried not in written:
                    self.fail("to-tiff %s: the coded bytes are not in the file unchanged" % page)
                self.gm_decodes("to-tiff %s page %d" % (page, index), "%s[%d]" % (tiff, index), self.bitmap(page))
        self.big_tiff()

    def big_tiff(self):
        """Classic TIFF while the pages' files could not pass its 4 GiB, BigTIFF once
        they could: inputs of almost 2 GiB each (sparse, and refused by the driver, so
        that nothing large is written) count from the first page that opens, before
        they are opened themselves."""
        large = []
        for n in range(2):
            large.append(self.path("large-%d.cmp" % n))
            with open(large[-1], "wb") as f:
                f.truncate(0x7FFFFFF0)
        shapes = self.fixture("page_shapes", ".cmp")
        for number, (inputs, kind) in enumerate((([shapes, large[0]], b"*"), ([shapes] + large, b"+"),
                                                 (large + [shapes], b"*"))):
            tiff = self.path("big-%d.tif" % number)
            what = "to-tiff --verify of %s" % " ".join(os.path.basename(name) for name in inputs)
            self.cmptool(what, ["to-tiff", "--verify"] + inputs + [tiff], want=1)
            with open(tiff, "rb") as f:
                head = f.read(4)
            if head != b"II" + kind + b"\0":
                self.fail("%s: header %r, not %s" % (what, head, "BigTIFF" if kind == b"+" else "classic TIFF"))
            if len(self.tiff_pages(tiff)) != 1:
                self.fail("%s: not one page" % what)
            self.gm_decodes(what, tiff, self.bitmap("page_shapes"))
        for path in large:
            os.remove(path)

    def to_png(self):
        for page in PAGES:
            png = self.path(page + ".png")
            self.cmptool("to-png", ["to-png", self.fixture(page, ".cmp"), png])
            with open(png, "rb") as f:
                head = f.read(26)
            if head[24:26] != b"\x01\x00":
                self.fail("to-png %s: not 1-bit grey (depth %d, colour type %d)" % (page, head[24], head[25]))
            self.gm_decodes("to-png " + page, png, self.bitmap(page))

    def to_cals(self):
        for page in PAGES:
            cals = self.path(page + ".cal")
            self.cmptool("to-cals", ["to-cals", self.fixture(page, ".cmp"), cals])
            self.cals_decodes("to-cals " + page, cals, self.bitmap(page))
        # --dpi into the density record; --keep-header leaves the driver's header alone,
        # the rest of the file the same bytes.
        shapes = self.fixture("page_shapes", ".cmp")
        for args, dpi in ((["--dpi", "9999"], 9999), (["--dpi", "1"], 1), (["--keep-header"], None),
                          (["--keep-header", "--dpi", "20000"], None)):
            cals = self.path("shapes-%d.cal" % len(os.listdir(self.scratch)))
            self.cmptool("to-cals " + " ".join(args), ["to-cals"] + args + [shapes, cals])
            self.cals_decodes("to-cals %s" % " ".join(args), cals, self.bitmap("page_shapes"), dpi)
            with open(cals, "rb") as f, open(self.path("page_shapes.cal"), "rb") as g:
                ours, default = f.read(), g.read()
            if ours[:1152] + ours[1280:] != default[:1152] + default[1280:]:
                self.fail("to-cals %s: more than the density record differs from the default output" % args)

    def to_cals_from_images(self):
        """Bilevel TIFFs of both fill orders and both photometrics, and a PNG: the page
        comes out the same however its ink is coded."""
        page = "page_shapes"
        pbm = self.fixture(page, ".pbm")
        plain = self.path("white.tif")
        black = self.path("black.tif")
        subprocess.run(["gm", "convert", pbm, "-compress", "None", plain], check=True)
        # min-is-black: the same page with every pel's value inverted, so that ink stays ink.
        subprocess.run(["gm", "convert", pbm, "-negate", "-compress", "None", black], check=True)
        subprocess.run(["tiffset", "-s", "262", "1", black], check=True)
        images = {"uncompressed min-is-white": plain, "uncompressed min-is-black": black}
        for photometric, source in (("min-is-white", plain), ("min-is-black", black)):
            for order in ("msb2lsb", "lsb2msb"):
                coded = self.path("g4-%s-%s.tif" % (photometric, order))
                subprocess.run(["tiffcp", "-c", "g4", "-f", order, source, coded], check=True)
                images["Group 4 %s %s" % (photometric, order)] = coded
        png = self.path("page.png")
        subprocess.run(["gm", "convert", pbm, "-type", "Bilevel", "png:" + png], check=True)
        images["1-bit PNG"] = png
        for what, image in sorted(images.items()):
            self.gm_decodes("input " + what, image, self.bitmap(page))  # the input itself is right
            cals = self.path("from-%d.cal" % len(os.listdir(self.scratch)))
            self.cmptool("to-cals " + what, ["to-cals", image, cals])
            self.cals_decodes("to-cals from " + what, cals, self.bitmap(page))

    def standard_input(self):
        with open(self.fixture("page_shapes", ".cmp"), "rb") as f:
            cmp = f.read()
        text = self.cmptool("info -", ["info", "-"], stdin=cmp).stdout.decode()
        if "coded bytes: %d" % (len(cmp) - 16) not in text.splitlines():
            self.fail("info -: %r" % text)
        out = self.path("stdin.cal")
        self.cmptool("to-cals -", ["to-cals", "-", out], stdin=cmp)
        self.cals_decodes("to-cals -", out, self.bitmap("page_shapes"))
        out = self.path("stdin.tif")
        self.cmptool("to-tiff -", ["to-tiff", "-", out], stdin=cmp)
        self.gm_decodes("to-tiff -", out, self.bitmap("page_shapes"))

    def url_input(self):
        """A page served over HTTP by a server on 127.0.0.1: info and to-tiff read it
        as they read a file. Native only: Wine's internet library cannot position an
        http stream, which reading a page needs."""
        if self.wine:
            return
        page = "page_shapes"
        log = self.path("http.log")
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "url", "url_server.py"), "http",
                                   self.data, log], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        try:
            ready = server.stdout.readline().split()
            if len(ready) != 2 or ready[0] != "READY":
                self.fail("the HTTP server did not start: %r" % ready)
                return
            url = "http://127.0.0.1:%s/%s.cmp" % (ready[1], page)
            width, length, _ = expected = self.bitmap(page)
            line = self.cmptool("info --json URL", ["info", "--json", url]).stdout.decode().strip()
            want = {"file": url, "width": width, "length": length, "compression": 4, "fillOrder": 2,
                    "bitsPerSample": 1, "samplesPerPixel": 1, "photometric": 0,
                    "codedBytes": os.path.getsize(self.fixture(page, ".cmp")) - 16}
            if not line or json.loads(line) != want:
                self.fail("info --json %s: %r" % (url, line))
            tiff = self.path("from-url.tif")
            self.cmptool("to-tiff URL", ["to-tiff", url, tiff])
            self.gm_decodes("to-tiff " + url, tiff, expected)
        finally:
            server.kill()
            server.wait()
            server.stdout.close()
        with open(log) as f:
            requests = f.read()
        if "GET /%s.cmp" % page not in requests:
            self.fail("the page was not asked of the server: %r" % requests)

    def convert(self, targets):
        """Many inputs, one of them missing, on several jobs: every other output is
        written and right, the failure is told, the summary counts both."""
        inputs = []
        for copy in range(4):
            for page in PAGES:
                name = self.path("in/%s-%d.cmp" % (page, copy))
                os.makedirs(os.path.dirname(name), exist_ok=True)
                shutil.copy(self.fixture(page, ".cmp"), name)
                inputs.append(name)
        missing = self.path("in/missing.cmp")
        for target in targets:
            folder = self.path("out-" + target)
            os.makedirs(folder)
            # The one-row page is 3 PDF units high at 24 dpi.
            dpi = ["--dpi", "24"] if target == "pdf" else []
            result = self.cmptool("convert --to " + target, ["convert", "--to", target, "-o", folder, "-j", "4"] +
                                  dpi + [missing] + inputs, want=1)
            summary = "converted %d, failed 1" % len(inputs)
            if summary not in result.stdout.decode():
                self.fail("convert --to %s: no summary %r in %r" % (target, summary, result.stdout))
            if "missing.cmp: " not in result.stderr.decode():
                self.fail("convert --to %s: the missing input is not named: %r" % (target, result.stderr))
            ext = {"tiff": ".tif", "pdf": ".pdf", "png": ".png", "cals": ".cal"}[target]
            written = sorted(os.listdir(folder))
            expected = sorted(os.path.basename(i)[:-4] + ext for i in inputs)
            if written != expected:
                self.fail("convert --to %s wrote %s" % (target, written))
                continue
            for name in inputs[:len(PAGES)]:
                page = os.path.basename(name).rsplit("-", 1)[0]
                out = os.path.join(folder, os.path.basename(name)[:-4] + ext)
                if target == "cals":
                    self.cals_decodes("convert " + name, out, self.bitmap(page))
                elif target == "pdf":
                    subprocess.run(["pdfimages", out, out], check=True)
                    self.same("convert " + name, out + "-000.pbm", self.bitmap(page))
                else:
                    self.gm_decodes("convert " + name, out, self.bitmap(page))

    def progress_on_a_terminal(self):
        """convert tells its progress on standard error when that is a terminal, and
        only then."""
        folder = self.path("progress")
        os.makedirs(folder)
        cmps = [self.fixture(page, ".cmp") for page in PAGES]
        result, told = run_on_terminal([self.tool, "convert", "--to", "cals", "-o", folder] + cmps)
        if result.returncode != 0 or b"3 of 3 done" not in told:
            self.fail("convert on a terminal: exit %d, progress %r" % (result.returncode, told))
        # -v: a line per input instead of the bar, not as well.
        result, told = run_on_terminal([self.tool, "convert", "--to", "cals", "-v", "-o", folder] + cmps)
        if result.returncode != 0 or b" done, " in told or told.count(b": converted ") != len(cmps):
            self.fail("convert -v on a terminal: exit %d, told %r" % (result.returncode, told))
        quiet = self.cmptool("convert to a pipe", ["convert", "--to", "cals", "-o", folder] + cmps)
        if b"done" in quiet.stderr:
            self.fail("convert tells progress to a pipe: %r" % quiet.stderr)

    def one_input_failing(self):
        tiff = self.path("two.tif")
        cmps = [self.fixture("page_shapes", ".cmp"), self.path("missing.cmp"), self.fixture("page_noise", ".cmp")]
        self.cmptool("to-tiff with a missing input", ["to-tiff"] + cmps + [tiff], want=1)
        if len(self.tiff_pages(tiff)) != 2:
            self.fail("to-tiff with a missing input: the other two pages are not written")

    def errors(self):
        """Every failure: its exit status, its message, and nothing left behind."""
        folder = self.path("errors")
        os.makedirs(folder)
        kept = os.path.join(folder, "kept.cal")
        with open(kept, "wb") as f:
            f.write(b"an older output")
        os.makedirs(os.path.join(folder, "a-folder.cal"))
        os.makedirs(os.path.join(folder, "a-folder.png"))
        tiff = os.path.join(folder, "x.tif")
        colour = self.path("colour.png")
        subprocess.run(["gm", "convert", "-size", "8x8", "gradient:red-blue", "png:" + colour], check=True)
        shapes = self.fixture("page_shapes", ".cmp")
        missing = self.path("missing.cmp")
        bad = self.fixture("page_header_1728x2200", ".hdr")
        cases = [
            # arguments, exit status, words on standard error
            (["info", bad], 1, "page_header_1728x2200.hdr: not a .CMP page: header or file size not acceptable, "
                               "or wrong file format (ERR_BAD_FORMAT, -4453)"),
            (["to-cals", bad, kept], 1, "(ERR_BAD_FORMAT, -4453)"),
            (["to-cals", missing, kept], 1, "(ERR_OPEN, -4515)"),
            (["to-pdf", missing, os.path.join(folder, "x.pdf")], 1, "(ERR_OPEN, -4515)"),
            (["to-cals", self.fixture("page_header_only", ".cmp"), kept], 1,
             "page_header_only.cmp: the page has no coded data (ERR_BAD_FORMAT, -4453)"),
            (["to-cals", shapes, os.path.join(folder, "no", "x.cal")], 1,
             "x.cal: cannot create the output: No such file or directory (ERR_NOT_FOUND, -4514)"),
            (["to-cals", shapes, os.path.join(folder, "a-folder.cal")], 1,
             "a-folder.cal: is not a regular file (a folder, device, FIFO or link stands there)"),
            (["convert", "--to", "cals", "-o", os.path.join(folder, "none"), shapes], 1,
             "none: the output folder does not exist (ERR_NOT_FOUND, -4514)"),
            (["info"], 2, "IN is required"),
            (["frobnicate", shapes], 2, ""),
            (["to-cals", shapes], 2, "to-cals: needs the output: -o OUT, or OUT after the inputs"),
            (["to-cals", "--dpi", "10000", shapes, kept], 2, "give --dpi 9999 or lower"),
            (["convert", "--to", "cals", "--dpi", "10000", "-o", folder, shapes], 2, "give --dpi 9999 or lower"),
            (["convert", "-o", folder, shapes], 2, "--to is required"),
            (["convert", "--to", "gif", "-o", folder, shapes], 2, "gif"),
        ]
        cases += [
            (["to-cals", colour, kept], 1, "colour.png: not a bilevel image"),
            (["to-png", shapes, os.path.join(folder, "a-folder.png")], 1, "is not a regular file"),
            (["to-tiff", missing, tiff], 1, "(ERR_OPEN, -4515)"),
            (["to-tiff", self.fixture("page_header_only", ".cmp"), tiff], 1, "the page has no coded data"),
            (["to-tiff", shapes], 2, "needs the output: -o OUT, or OUT after the inputs"),
            (["to-png", shapes, kept, kept], 2, ""),
            (["to-tiff", "--dpi", "0", shapes, tiff], 2, "--dpi"),
        ]
        for args, status, words in cases:
            result = self.run(args)
            stderr = result.stderr.decode(errors="replace")
            if result.returncode != status or words not in stderr:
                self.fail("cmptool %s: exit %d (want %d), stderr %r" % (" ".join(args), result.returncode,
                                                                     status, stderr))
        with open(kept, "rb") as f:
            if f.read() != b"an older output":
                self.fail("a failed conversion replaced an existing output")
        left = [name for name in os.listdir(folder) if ".part-" in name]
        if left:
            self.fail("temporary files left behind: %s" % left)

    def run_unprivileged(self, args):
        """cmptool run by a user who owns none of the files (nobody, when the test runs as
        root, since root reads everything), the program and its libraries copied where
        that user can read them."""
        if self.wine:
            return subprocess.run([os.path.join(HERE, "..", "run_unprivileged.sh"), self.tool] +
                                  [self.name(a) for a in args], capture_output=True)
        home = tempfile.mkdtemp(prefix="viv-unpriv-")
        try:
            folder = os.path.dirname(os.path.abspath(self.tool))
            for name in os.listdir(folder):
                if name == os.path.basename(self.tool) or name.endswith(".so"):
                    shutil.copy2(os.path.join(folder, name), home)
            os.chmod(home, 0o755)
            command = [os.path.join(home, os.path.basename(self.tool))] + args
            if os.getuid() == 0:
                command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            return subprocess.run(command, capture_output=True, env={"PATH": "/usr/bin:/bin", "HOME": home})
        finally:
            shutil.rmtree(home)

    def told_why(self):
        """What a user is told when a run cannot go on: for an input that cannot be read,
        the system's reason beside the driver's code; for a file that is no .CMP page,
        that; for bad usage (nothing asked, an option before its command, a number out of
        its range, an output named wrongly), what to do instead, with exit 2."""
        folder = self.path("told")
        os.makedirs(folder)
        shapes = self.fixture("page_shapes", ".cmp")
        missing = os.path.join(folder, "missing.cmp")
        text = os.path.join(folder, "notes.txt")
        with open(text, "w") as f:
            f.write("a text file, not a page\n")
        pdf = os.path.join(folder, "x.pdf")
        cases = [
            # arguments, exit status, words on standard error ("out: " for standard output)
            (["info", missing], 1, "missing.cmp: cannot open the input: No such file or directory (ERR_OPEN, -4515)"),
            (["to-pdf", missing, pdf], 1, "missing.cmp: cannot open the input: No such file or directory"),
            (["info", folder], 1, "told: cannot open the input: Is a directory (ERR_OPEN, -4515)"),
            (["to-cals", folder, os.path.join(folder, "x.cal")], 1, "told: cannot open the input: Is a directory"),
            (["info", text], 1, "notes.txt: not a .CMP page: header or file size not acceptable"),
            ([], 2, "Usage: cmptool COMMAND"),
            ([], 2, "  convert "),
            (["-V"], 0, "out: cmptool 57."),
            (["-v"], 2, "cmptool: -v goes after the command it belongs to: cmptool convert -v ..."),
            (["--json", shapes], 2, "cmptool info --json ... or cmptool check --json ..."),
            (["-x", shapes], 2, "cmptool: unknown option '-x'; the command comes first"),
            (["to-pdf", "--dpi", "abc", shapes, pdf], 2,
             "cmptool to-pdf: --dpi: must be a whole number from 1 to 100000, not 'abc'"),
            (["to-pdf", "--dpi", "100001", shapes, pdf], 2, "--dpi: must be a whole number from 1 to 100000"),
            (["to-pdf", "--dpi=-5", shapes, pdf], 2, "--dpi: must be a whole number from 1 to 100000, not '-5'"),
            (["convert", "--to", "cals", "-j", "0", "-o", folder, shapes], 2,
             "cmptool convert: --jobs: must be a whole number from 1 to 1024, not '0'"),
            (["to-cals", shapes, os.path.join(folder, "x.png")], 2, "x.png: the name says a PNG, but this writes"),
            (["to-pdf", shapes, os.path.join(folder, "x.tif")], 2, "x.tif: the name says a TIFF, but this writes a PDF"),
        ]
        cases += [
            (["check", text], 1, "out: notes.txt: not a .CMP page: header or file size not acceptable"),
            (["check", "--json", text], 1, 'out: "status":"not-cmp"'),
            (["check", missing], 1, "out: missing.cmp: unreadable: cannot open the input: No such file"),
            (["to-tiff", "--dpi", "1.5", shapes, os.path.join(folder, "x.tif")], 2,
             "--dpi: must be a whole number from 1 to 100000, not '1.5'"),
        ]
        if not self.wine:
            fifo = os.path.join(folder, "fifo.cmp")
            os.mkfifo(fifo)
            cases.append((["info", fifo], 1, "fifo.cmp: cannot open the input: not a regular file"))
        for args, status, words in cases:
            result = self.run(args)
            told = result.stdout if words.startswith("out: ") else result.stderr
            told = told.decode(errors="replace")
            if result.returncode != status or words.replace("out: ", "", 1) not in told:
                self.fail("cmptool %s: exit %d (want %d), told %r" % (" ".join(args), result.returncode, status, told))
        # A file its user may not read: the system's reason, as a user without root's
        # privilege meets it.
        private = tempfile.mkdtemp(prefix="viv-private-")
        try:
            os.chmod(private, 0o755)
            unreadable = os.path.join(private, "private.cmp")
            shutil.copy(shapes, unreadable)
            os.chmod(unreadable, 0)
            for args in (["info", unreadable], ["to-cals", unreadable, os.path.join(private, "x.cal")]):
                result = self.run_unprivileged(args)
                told = result.stderr.decode(errors="replace")
                if result.returncode != 1 or "private.cmp: cannot open the input: Permission denied" not in told:
                    self.fail("cmptool %s as another user: exit %d, %r" % (" ".join(args), result.returncode, told))
        finally:
            shutil.rmtree(private)

    def default_jobs(self):
        """convert's default job count is the CPUs the process may use: its affinity mask
        (taskset), and natively no more than a cgroup's CPU limit allows, rounded up."""
        inputs = []
        for copy in range(6):
            name = self.path("jobs-in/p%d.cmp" % copy)
            os.makedirs(os.path.dirname(name), exist_ok=True)
            shutil.copy(self.fixture("page_shapes", ".cmp"), name)
            inputs.append(name)
        out = self.path("jobs-out")
        os.makedirs(out)
        convert = (["wine", self.tool] if self.wine else [self.tool]) + [
            self.name(a) for a in ["convert", "--to", "cals", "-v", "--skip-existing", "-o", out] + inputs]

        def jobs_told(result):
            lines = result.stderr.decode(errors="replace").splitlines()
            return lines[0] if lines else ""

        mine = sorted(os.sched_getaffinity(0))
        two = mine[:2]
        result = subprocess.run(["taskset", "-c", ",".join(map(str, two))] + convert, capture_output=True)
        if jobs_told(result) != "cmptool: 6 inputs, %d job%s" % (len(two), "s" if len(two) > 1 else ""):
            self.fail("convert under taskset -c %s: %r" % (two, result.stderr))
        if self.wine:
            return  # Win32 has no cgroups
        # A cgroup of 1.5 CPUs (cgroup v2's cpu.max, or v1's quota), where this machine
        # lets the test make one.
        group = make_cpu_cgroup(150000, 100000)
        if group is None:
            print("no cgroup with a CPU limit can be made here: the affinity mask alone is checked")
            return
        try:
            result = subprocess.run(convert, capture_output=True,
                                    preexec_fn=lambda: join_cgroup(group))
        finally:
            os.rmdir(group)
        want = min(2, len(mine))
        if jobs_told(result) != "cmptool: 6 inputs, %d job%s" % (want, "s" if want > 1 else ""):
            self.fail("convert in a cgroup of 1.5 CPUs: %r" % result.stderr)

    def help_and_version(self):
        helped = self.cmptool("--help", ["--help"]).stdout.decode()
        words = ["info", "check", "to-pdf", "to-cals", "convert", "to-tiff", "to-png"]
        for word in words:
            if word not in helped:
                self.fail("--help does not mention %r" % word)
        for command in ["info", "to-cals", "convert", "to-tiff", "to-pdf", "to-png"]:
            if "Usage" not in self.cmptool(command + " --help", [command, "--help"]).stdout.decode():
                self.fail("%s --help prints no usage" % command)
        if not self.cmptool("--version", ["--version"]).stdout.decode().startswith("cmptool "):
            self.fail("--version")

    def page_made_elsewhere(self):
        """A page ghostscript drew and coded (its tiffg4 device), made a .CMP page by
        libtiff, through every command and back: each output is ghostscript's bitmap."""
        drawn = self.path("gs.tif")
        program = ("/Times-Roman findfont 48 scalefont setfont 72 600 moveto (Group 4, drawn by gs) show "
                   "6 setlinewidth 100 100 moveto 500 400 lineto stroke 300 300 120 0 360 arc fill showpage")
        subprocess.run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=tiffg4", "-r100",
                        "-sOutputFile=" + drawn, "-c", program], check=True)
        reference = self.path("gs.pbm")
        subprocess.run(["gm", "convert", drawn, reference], check=True)
        expected = read_pnm(reference)
        width, length, _ = expected
        cals = self.path("gs.cal")
        self.cmptool("to-cals gs", ["to-cals", drawn, cals])
        self.cals_decodes("to-cals of ghostscript's page", cals, expected)
        lsb_first = self.path("gs-lsb.tif")
        subprocess.run(["tiffcp", "-c", "g4", "-f", "lsb2msb", "-r", str(length), drawn, lsb_first], check=True)
        cmp = self.path("gs.cmp")
        with open(cmp, "wb") as f:
            f.write(cmp_header(width, length) + tiff_strip(lsb_first))
        for command, ext in (("to-tiff", ".tif"), ("to-png", ".png"), ("to-cals", ".cal"), ("to-pdf", ".pdf")):
            out = self.path("gs-out" + ext)
            self.cmptool(command + " gs", [command, cmp, out])
            if ext == ".cal":
                self.cals_decodes("ghostscript's page " + command, out, expected)
            elif ext == ".pdf":
                subprocess.run(["pdfimages", out, out], check=True)
                self.same("ghostscript's page to-pdf", out + "-000.pbm", expected)
            else:
                self.gm_decodes("ghostscript's page " + command, out, expected)


    def wildcards(self):
        """cmd.exe hands a program its wildcards as typed: cmptool.exe expands them as
        Windows programs do, case-blind, in the last component only, not when quoted,
        and a pattern that matches nothing is an error that names it. -r takes the
        folders a pattern names."""
        pages = self.path("pages")
        os.makedirs(os.path.join(pages, "sub"))
        for name in ("b.CMP", "a.cmp", "c.Cmp", "sub/d.cmp"):
            shutil.copy(self.fixture("page_shapes", ".cmp"), os.path.join(pages, name))
        shutil.copy(self.fixture("page_shapes", ".cmp"), os.path.join(pages, "e.cmpx"))
        listed = self.cmptool("info *.cmp", ["info", "*.cmp"], cwd=pages).stdout.decode()
        files = [line[6:] for line in listed.splitlines() if line.startswith("file: ")]
        if files != ["a.cmp", "b.CMP", "c.Cmp"]:
            self.fail("info *.cmp: files %s" % files)
        out = self.path("wild-out")
        os.makedirs(out)
        result = self.cmptool("convert pages\\*.CMP", ["convert", "--to", "pdf", "-o", out, "pages\\*.CMP"],
                              cwd=self.scratch)
        if sorted(os.listdir(out)) != ["a.pdf", "b.pdf", "c.pdf"]:
            self.fail("convert pages\\*.CMP wrote %s (%r)" % (os.listdir(out), result.stderr))
        tree = self.path("wild-tree")
        os.makedirs(tree)
        self.cmptool("convert -r pag?s", ["convert", "--to", "cals", "-r", "-o", tree, "pag?s"], cwd=self.scratch)
        if not os.path.exists(os.path.join(tree, "sub", "d.cal")) or not os.path.exists(os.path.join(tree, "a.cal")):
            self.fail("convert -r pag?s: %s" % sorted(os.listdir(tree)) if os.path.isdir(tree) else "no tree")
        # A path from the root of the current drive, /like/this, is a path, not an option.
        rooted = subprocess.run(["wine", self.tool, "info", os.path.join(pages, "a.cmp")], capture_output=True,
                                cwd=self.scratch, env=dict(os.environ, WINEDEBUG="-all"))
        if rooted.returncode != 0 or b"width: " not in rooted.stdout:
            self.fail("info /a/rooted/path: exit %d, %r" % (rooted.returncode, rooted.stderr))
        for args, words in ((["info", "*.tif"], "cmptool: *.tif: no file matches the pattern"),
                            (["info", "nowhere\\*.cmp"], "nowhere\\*.cmp: no file matches the pattern"),
                            (["info", "quoted *.cmp"], "quoted *.cmp: ")):
            result = self.run(args, cwd=pages)
            told = result.stderr.decode(errors="replace")
            if result.returncode != 1 or words not in told or "matches" in told and "quoted" in args[1]:
                self.fail("cmptool %s: exit %d, %r" % (" ".join(args), result.returncode, told))

    def same_help_as(self, native):
        """cmptool.exe --help and each command's --help say what the native tool's do:
        the same commands, options and texts (the default of --jobs says where each
        system finds the CPUs it may use)."""
        for command in ["", "info", "check", "to-tiff", "to-pdf", "to-png", "to-cals", "convert"]:
            args = ([command] if command else []) + ["--help"]
            texts = []
            for tool in (self.tool, native):
                told = self.cmptool("%s --help" % (command or "cmptool"), args, tool=tool).stdout
                texts.append([line for line in told.decode().replace("\r\n", "\n").splitlines()
                              if not line.lstrip().startswith("-j,--jobs")])
            if texts[0] != texts[1]:
                self.fail("%s --help of cmptool.exe differs from the native tool's: %s" %
                          (command or "cmptool", [l for l in texts[0] if l not in texts[1]]))

    def same_bytes_as(self, native):
        """What cmptool.exe writes is, byte for byte, what the native cmptool writes
        from the same inputs: TIFF, PNG and CALS files (from .CMP pages and from TIFFs
        in each codec of bilevel scans), and PDFs made with one SOURCE_DATE_EPOCH."""
        shapes, noise = self.fixture("page_shapes", ".cmp"), self.fixture("page_noise", ".cmp")
        drawn = self.path("gs.tif")  # page_made_elsewhere's
        png = self.path("same-in.png")
        subprocess.run(["gm", "convert", self.fixture("page_shapes", ".pbm"), png], check=True)
        # Bilevel TIFF inputs as scanners write them: LZW, PackBits, Deflate.
        coded = []
        for codec in ("lzw", "packbits", "zip"):
            coded.append(self.path("same-in-%s.tif" % codec))
            subprocess.run(["tiffcp", "-c", codec, drawn, coded[-1]], check=True)
        runs = [("to-tiff", [shapes, noise], ".tif"), ("to-tiff", [shapes, "--keep-fill-order"], ".tif"),
                ("to-png", [noise], ".png"), ("to-cals", [shapes], ".cal"), ("to-cals", [drawn], ".cal"),
                ("to-cals", [png], ".cal"), ("to-pdf", [shapes, noise, "--title", "T"], ".pdf")] + \
            [("to-cals", [tiff], ".cal") for tiff in coded]
        for number, (command, inputs, ext) in enumerate(runs):
            # The same names for both: a PDF's /ID is made from its inputs' names.
            inputs = [os.path.relpath(i, self.scratch) if i.startswith("/") else i for i in inputs]
            outputs = []
            for tool in (self.tool, native):
                out = "same-%d-%s%s" % (number, "exe" if tool == self.tool else "native", ext)
                self.cmptool("%s %s" % (command, os.path.basename(tool)), [command] + inputs + [out],
                             cwd=self.scratch, tool=tool)
                out = self.path(out)
                with open(out, "rb") as f:
                    outputs.append(f.read())
            if outputs[0] != outputs[1]:
                self.fail("%s %s: cmptool.exe's %d bytes differ from the native %d" %
                          (command, " ".join(os.path.basename(i) for i in inputs), len(outputs[0]), len(outputs[1])))


def main():
    tool, data, scratch = (os.path.abspath(a) for a in sys.argv[1:4])
    wine = "--wine" in sys.argv[4:]
    native = os.path.abspath(sys.argv[sys.argv.index("--native") + 1]) if "--native" in sys.argv[4:] else None
    if native and not os.path.exists(native):
        sys.exit("%s: no native cmptool to hold cmptool.exe's outputs against: build the native preset first"
                 % native)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    check = Check(tool, data, scratch, wine)
    steps = [check.info, check.to_cals, check.standard_input, check.url_input, check.errors, check.told_why,
             check.help_and_version, check.page_made_elsewhere, check.to_tiff, check.to_png,
             check.to_cals_from_images, check.one_input_failing, check.default_jobs,
             lambda: check.convert(["tiff", "pdf", "png", "cals"])]
    if wine:
        steps.append(check.wildcards)
    else:
        steps.append(check.progress_on_a_terminal)
    if native:
        steps += [lambda: check.same_help_as(native), lambda: check.same_bytes_as(native)]
    for step in steps:
        step()
    check.failures += check_written_tiffs(scratch, expect_some=not wine)
    if check.failures:
        sys.exit("\n".join(check.failures))
    print("cmptool%s: every command, input form and failure behaves" % (" (Win32)" if wine else ""))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""cmptool with what it reads and writes, as a hostile file, a hostile local user and a
clumsy user would meet it: damaged pages fail (libtiff's own verdict beside the tool's),
inputs are never destroyed, outputs cannot be redirected, bad names and inputs get
clear errors.

Usage: cmptool_safety.py CMPTOOL DATA_FOLDER SCRATCH_FOLDER [--wine]
With --wine, CMPTOOL is the Win32 build under Wine: the same cases, but for those of
POSIX alone (links, the descriptor limit, raced temporaries) and URLs (Wine's internet
library cannot position an http stream).
"""
import json
import os
import re
import resource
import shutil
import stat
import struct
import subprocess
import sys
import threading

from bitmaps import read_pnm
from cmptool_harness import Harness, write_png
from libtiff_check import check_written_tiffs
from make_fixtures import cmp_header

HERE = os.path.dirname(os.path.abspath(__file__))

# What libtiff says of a page it decodes with damage in it.
DAMAGE_WORDS = re.compile(r"Bad code word|Premature EOF|Premature EOL|Line length mismatch")


def tiff_of_strip(path, width, length, strip, fill_order=2, compression=4):
    """A classic TIFF of one bilevel strip as it stands, min-is-white."""
    entries = [(256, 4, width), (257, 4, length), (258, 3, 1), (259, 3, compression), (262, 3, 0),
               (266, 3, fill_order), (273, 4, 0), (277, 3, 1), (278, 4, length), (279, 4, len(strip))]
    ifd = 8 + len(strip)
    ifd += ifd & 1
    body = struct.pack("<2sHI", b"II", 42, ifd) + strip + b"\0" * ((8 + len(strip)) & 1)
    table = struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        value = 8 if tag == 273 else value
        table += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3
                                                       else struct.pack("<I", value))
    with open(path, "wb") as f:
        f.write(body + table + struct.pack("<I", 0))


class Safety(Harness):
    def cmp_parts(self, page):
        with open(self.fixture(page, ".cmp"), "rb") as f:
            data = f.read()
        width, length = struct.unpack("<HH", data[12:16])
        return width, length, data[16:]

    def libtiff_says_damaged(self, name, width, length, coded):
        """libtiff's own verdict on coded bytes given as width x length: tiffinfo -D
        decodes the page (and, declared one row longer, whether the data ends there)."""
        said = []
        for rows in (length, length + 1):
            tiff = self.path("%s-%d.tif" % (name, rows))
            tiff_of_strip(tiff, width, rows, coded)
            result = subprocess.run(["tiffinfo", "-D", tiff], capture_output=True, text=True)
            said.append(result.stderr)
        if DAMAGE_WORDS.search(said[0]):
            return True
        # Sound to its length: the row past it must meet the data's end.
        return "Premature EOL at line %d" % length not in said[1] and \
            "Premature EOF at line %d" % length not in said[1]

    # ---- 1: damaged pages fail ---------------------------------------------------

    def damaged_pages(self):
        width, length, coded = self.cmp_parts("page_noise")
        overwritten = bytearray(coded)
        overwritten[500:516] = b"\xff" * 16
        cases = [
            # name, width, length, coded bytes, words the failure must say
            ("sound", width, length, coded, None),
            ("cut", width, length, coded[:1000 - 16], "data ends at row"),
            ("shorter", width, length - 40, coded, "the data holds more rows than the page's length"),
            ("longer", width, length + 40, coded, "data ends at row %d of %d" % (length, length + 40)),
            ("wider", width + 1, length, coded, "damaged page"),
            ("overwritten", width, length, bytes(overwritten), "bad code word at row"),
        ]
        for name, w, l, data, words in cases:
            damaged = self.libtiff_says_damaged(name, w, l, data)
            if damaged != (words is not None):
                self.fail("damaged page %s: libtiff's verdict (%s) is not the table's" % (name, damaged))
            cmp = self.path("damaged-%s.cmp" % name)
            with open(cmp, "wb") as f:
                f.write(cmp_header(w, l) + data)
            png = self.path("damaged-%s.png" % name)
            result = self.run(["to-png", cmp, png])
            stderr = result.stderr.decode(errors="replace")
            if words is None:
                if result.returncode != 0 or stderr:
                    self.fail("to-png of the sound page: exit %d, %r" % (result.returncode, stderr))
                continue
            if result.returncode != 1 or words not in stderr or os.path.exists(png):
                self.fail("to-png of the %s page: exit %d, output %s, stderr %r" %
                          (name, result.returncode, os.path.exists(png), stderr))
        # TIFF inputs that to-cals decodes and codes again: Group 4 in two strips and
        # Group 3, each with 16 bytes overwritten.
        plain = self.path("noise-plain.tif")
        subprocess.run(["ppm2tiff", self.fixture("page_noise", ".pbm"), plain], check=True)
        for name, options in (("g4", ["-c", "g4", "-r", "128"]), ("g3", ["-c", "g3", "-r", "128"])):
            tiff = self.path("damaged-%s.tif" % name)
            subprocess.run(["tiffcp"] + options + [plain, tiff], check=True)
            with open(tiff, "rb") as f:
                data = bytearray(f.read())
            data[600:616] = b"\xff" * 16
            with open(tiff, "wb") as f:
                f.write(bytes(data))
            said = subprocess.run(["tiffinfo", "-D", tiff], capture_output=True, text=True).stderr
            if not DAMAGE_WORDS.search(said):
                self.fail("libtiff does not find the damage in the %s TIFF: %r" % (name, said))
            cal = self.path("damaged-%s.cal" % name)
            result = self.run(["to-cals", tiff, cal])
            stderr = result.stderr.decode(errors="replace")
            if result.returncode != 1 or not re.search(r"damaged image: .* at row \d+|has the wrong length",
                                                       stderr) or os.path.exists(cal):
                self.fail("to-cals of the damaged %s TIFF: exit %d, %r" % (name, result.returncode, stderr))

    # ---- 2, 4, 10: outputs never destroy an input, never go where they should not --

    def clobber(self):
        folder = self.path("clobber")
        os.makedirs(folder)
        keep = {}
        for page in ("page_shapes", "page_noise"):
            keep[page] = os.path.join(folder, page + ".cmp")
            shutil.copy(self.fixture(page, ".cmp"), keep[page])
        shapes, noise = keep["page_shapes"], keep["page_noise"]
        linked = os.path.join(folder, "linked.cal")
        os.link(noise, linked)
        linked_tif = os.path.join(folder, "linked.tif")
        os.link(noise, linked_tif)
        # An output named wrongly on the command line is bad usage (2); an output that
        # convert names for an input fails that input (1).
        cases = [
            (["to-cals", shapes, noise], 2, "cmptool never writes a .CMP file"),
            (["to-cals", noise, linked], 2, "is the input"),
            (["to-cals", "-o", linked, noise], 2, "is the input"),
            (["convert", "--to", "cals", "-o", folder, linked], 1, "is the input"),
            (["to-pdf", shapes, noise], 2, "cmptool never writes a .CMP file"),
            (["to-tiff", noise, noise], 2, "cmptool never writes a .CMP file"),
            (["to-png", noise, noise], 2, "cmptool never writes a .CMP file"),
            (["to-tiff", shapes, noise, linked_tif], 2, "is the input"),
            (["to-tiff", noise, os.path.join(folder, "x.png")], 2, "the name says a PNG, but this writes a TIFF"),
            (["to-png", noise, os.path.join(folder, "x.pdf")], 2, "the name says a PDF"),
            (["to-tiff", noise, "-"], 2, "standard output: cannot take a TIFF"),
        ]
        for args, status, words in cases:
            result = self.run(args)
            stderr = result.stderr.decode(errors="replace")
            if result.returncode != status or words not in stderr:
                self.fail("cmptool %s: exit %d (want %d), %r" % (" ".join(args), result.returncode, status, stderr))
        for page, path in keep.items():
            with open(path, "rb") as f, open(self.fixture(page, ".cmp"), "rb") as g:
                if f.read() != g.read():
                    self.fail("an input was changed: %s" % path)
        if os.path.exists(os.path.join(folder, "x.png")) or os.path.exists(os.path.join(folder, "x.pdf")):
            self.fail("an output named for another format was written")
        # -o names the output; every name after it is an input.
        out = os.path.join(folder, "o.cal")
        self.cmptool("to-cals -o", ["to-cals", "-o", out, shapes])
        self.cals_decodes("to-cals -o", out, self.bitmap("page_shapes"))
        tiff = os.path.join(folder, "o.tif")
        self.cmptool("to-tiff -o", ["to-tiff", "-o", tiff, shapes, noise])
        if len(self.tiff_pages(tiff)) != 2:
            self.fail("to-tiff -o OUT IN IN: not two pages")
        # - is standard output for a PNG, byte for byte the file's.
        png = os.path.join(folder, "o.png")
        self.cmptool("to-png", ["to-png", noise, png])
        piped = self.cmptool("to-png -", ["to-png", noise, "-"]).stdout
        with open(png, "rb") as f:
            if f.read() != piped:
                self.fail("to-png - does not write the PNG to standard output")
        # A damaged page on a pipe: exit 1, and said that the output is incomplete.
        width, length, coded = self.cmp_parts("page_noise")
        cut = os.path.join(folder, "cut.cmp")
        with open(cut, "wb") as f:
            f.write(cmp_header(width, length) + coded[:2000])
        result = self.run(["to-png", cut, "-"])
        if result.returncode != 1 or b"cannot be taken back" not in result.stderr:
            self.fail("to-png of a damaged page to -: exit %d, %r" % (result.returncode, result.stderr))

    def output_names(self):
        """What stands at an output's name: a device, a FIFO, a link are never replaced
        or written through; a regular file replaced keeps its mode."""
        folder = self.path("names")
        os.makedirs(folder)
        shapes = self.fixture("page_shapes", ".cmp")
        fifo = os.path.join(folder, "fifo.cal")
        os.mkfifo(fifo)
        to_stdout = os.path.join(folder, "stdout.cal")
        os.symlink("/proc/self/fd/1", to_stdout)
        victim = os.path.join(folder, "victim.txt")
        with open(victim, "w") as f:
            f.write("not to be written")
        to_victim = os.path.join(folder, "victim.cal")
        os.symlink(victim, to_victim)
        # A device of the test's own (the null device's numbers): a faulty tool replaces
        # this node, never the system's /dev/null.
        device = os.path.join(folder, "null.cal")
        # Wine shows a link to a regular file as that file (no reparse point), but the
        # name of what its handle holds is the file's: refused there too.
        cases = [(fifo, "a FIFO"), (to_stdout, "a link to /proc/self/fd/1"), (to_victim, "a link to a file")]
        try:
            os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            cases.append((device, "a device"))
        except PermissionError:
            print("not root: the device case is left out")
        for out, what in cases:
            try:
                result = subprocess.run((["wine", self.tool] if self.wine else [self.tool]) +
                                        ["to-cals", self.name(shapes), self.name(out)], capture_output=True,
                                        timeout=60,
                                        env=dict(os.environ, WINEDEBUG="-all"))
            except subprocess.TimeoutExpired:
                self.fail("to-cals to %s: hangs" % what)
                continue
            if result.returncode != 1 or b"is not a regular file" not in result.stderr:
                self.fail("to-cals to %s: exit %d, %r" % (what, result.returncode, result.stderr))
        if not stat.S_ISFIFO(os.lstat(fifo).st_mode) or not os.path.islink(to_stdout) or \
                not os.path.islink(to_victim) or (os.path.lexists(device) and not stat.S_ISCHR(os.lstat(device).st_mode)):
            self.fail("an output name's device, FIFO or link was replaced")
        with open(victim) as f:
            if f.read() != "not to be written":
                self.fail("to-cals wrote through a link")
        if not self.wine:
            private = os.path.join(folder, "private.cal")
            with open(private, "wb") as f:
                f.write(b"older")
            os.chmod(private, 0o600)
            self.cmptool("to-cals over a 0600 file", ["to-cals", shapes, private])
            if stat.S_IMODE(os.stat(private).st_mode) != 0o600:
                self.fail("a replaced output's mode became %o" % stat.S_IMODE(os.stat(private).st_mode))
            self.cals_decodes("to-cals over a 0600 file", private, self.bitmap("page_shapes"))
        # Nothing blocks on a FIFO input with no writer either.
        try:
            result = subprocess.run((["wine", self.tool] if self.wine else [self.tool]) +
                                    ["to-cals", self.name(fifo), self.name(os.path.join(folder, "f.cal"))],
                                    capture_output=True, timeout=60, env=dict(os.environ, WINEDEBUG="-all"))
            if result.returncode != 1:
                self.fail("to-cals of a FIFO: exit %d" % result.returncode)
        except subprocess.TimeoutExpired:
            self.fail("to-cals of a FIFO with no writer hangs")

    # ---- 9: a link swapped in at the temporary name --------------------------------

    def racing_link(self):
        """A racing process replaces every temporary output it sees with a link to a
        file outside the folder: that file is never written, and the output is either
        the page (exit 0) or not there (exit 1, the temporary told as replaced), never
        the link. Whatever moment the racer strikes, the verdict is one of these; the
        moments that matter are then each made to happen."""
        folder = self.path("race")
        os.makedirs(folder)
        victim = self.path("race-victim.txt")
        with open(victim, "w") as f:
            f.write("root's own file")
        # A page large enough that its temporary file lives a while.
        width, length = 2000, 1500
        bits = bytes((x * 2654435761 >> 13) & 0xFF for x in range(width // 8 * length))
        pbm = self.path("race.pbm")
        with open(pbm, "wb") as f:
            f.write(b"P4\n%d %d\n" % (width, length) + bits)
        plain, coded = self.path("race-plain.tif"), self.path("race-g4.tif")
        subprocess.run(["ppm2tiff", pbm, plain], check=True)
        subprocess.run(["tiffcp", "-c", "g4", "-f", "lsb2msb", "-r", str(length), plain, coded], check=True)
        from make_fixtures import tiff_strip
        page = self.path("race.cmp")
        with open(page, "wb") as f:
            f.write(cmp_header(width, length) + tiff_strip(coded))
        out = os.path.join(folder, "out.cal")
        done = threading.Event()
        swapped = [0]

        def race():
            while not done.is_set():
                for name in os.listdir(folder):
                    if ".part-" not in name:
                        continue
                    temp = os.path.join(folder, name)
                    try:
                        os.unlink(temp)
                        os.symlink(victim, temp)
                        swapped[0] += 1
                    except OSError:
                        pass

        racer = threading.Thread(target=race)
        racer.start()
        runs = 6 if self.wine else 25
        # Wine renames a file by the name it was opened at, not by its handle: a link
        # swapped in at that name in the instant between the tool's last check and the
        # rename is what Wine moves into place. The tool must then fail; the link names
        # the outside file, which is never written.
        wine_moved_links = 0
        try:
            for _ in range(runs):
                result = self.run(["to-cals", page, out])
                if os.path.islink(out):
                    if not self.wine or result.returncode == 0:
                        self.fail("the output was left as the racing process's link (exit %d)" % result.returncode)
                        break
                    wine_moved_links += 1
                    os.unlink(out)
                    continue
                if result.returncode == 0:
                    self.cals_decodes("to-cals against a racing link", out, read_pnm(pbm))
                elif b"was replaced while it was" not in result.stderr:
                    self.fail("to-cals against a racing link: exit %d, %r" % (result.returncode, result.stderr))
        finally:
            done.set()
            racer.join()
        if wine_moved_links:
            print("racing link: Wine's rename by name moved the racer's link into place %d of %d times; "
                  "the tool failed each time" % (wine_moved_links, runs))
        # Each moment a racer can strike, made to happen: the temporary taken away, or a
        # link put in its place, after it was written and after the check that the
        # name still holds it, just before its rename.
        if not self.wine:
            for stage in ("written", "checked"):
                for replacement in (stage, stage + ":" + victim):
                    if os.path.exists(out):
                        os.remove(out)
                    os.environ["CMPTOOL_TEST_REPLACE_TEMPORARY"] = replacement
                    try:
                        result = self.run(["to-cals", page, out])
                    finally:
                        del os.environ["CMPTOOL_TEST_REPLACE_TEMPORARY"]
                    if (result.returncode != 1 or b"was replaced while it was" not in result.stderr or
                            os.path.lexists(out)):
                        self.fail("to-cals, its temporary replaced (%s): exit %d, output there: %s, %r" %
                                  (replacement, result.returncode, os.path.lexists(out), result.stderr))
        with open(victim) as f:
            if f.read() != "root's own file":
                self.fail("to-cals wrote the file a racing link named (%d swaps)" % swapped[0])

    # ---- 11: names that differ only in case ------------------------------------------

    def case_clash(self):
        folder = self.path("case")
        out = os.path.join(folder, "out")
        for sub, name in (("in1", "Page.cmp"), ("in2", "page.cmp")):
            os.makedirs(os.path.join(folder, sub))
            shutil.copy(self.fixture("page_shapes" if sub == "in1" else "page_noise", ".cmp"),
                        os.path.join(folder, sub, name))
        os.makedirs(out)
        inputs = [os.path.join(folder, "in1", "Page.cmp"), os.path.join(folder, "in2", "page.cmp")]
        result = self.run(["convert", "--to", "cals", "-o", out] + inputs)
        summary = result.stdout.decode()
        if self.wine:
            # Win32 compares names case-blind: the second is told, the first is written.
            if result.returncode != 1 or "converted 1, failed 1" not in summary or \
                    b"already writes" not in result.stderr:
                self.fail("convert of Page.cmp and page.cmp on Win32: exit %d, %r, %r" %
                          (result.returncode, summary, result.stderr))
            else:
                self.cals_decodes("convert's first of a case clash", os.path.join(out, "Page.cal"),
                                  self.bitmap("page_shapes"))
        elif result.returncode != 0 or sorted(os.listdir(out)) != ["Page.cal", "page.cal"]:
            # This folder's file system tells case apart: both are written.
            self.fail("convert of Page.cmp and page.cmp: exit %d, %r" % (result.returncode, os.listdir(out)))
        # Two inputs of one name: one written, the other failed, never one silent overwrite.
        same = os.path.join(folder, "same")
        os.makedirs(same)
        twins = [os.path.join(folder, "in1", "Page.cmp"), os.path.join(folder, "in2", "Page.cmp")]
        shutil.copy(self.fixture("page_noise", ".cmp"), twins[1])
        result = self.run(["convert", "--to", "cals", "-j", "2", "-o", same] + twins)
        if result.returncode != 1 or "converted 1, failed 1" not in result.stdout.decode():
            self.fail("convert of two inputs of one name: exit %d, %r" % (result.returncode, result.stdout))
        else:
            self.cals_decodes("convert's first of two of one name", os.path.join(same, "Page.cal"),
                              self.bitmap("page_shapes"))

    # ---- 3: names that are not UTF-8 ------------------------------------------------

    def non_utf8_names(self):
        folder = self.path("latin1")
        os.makedirs(folder)
        latin1 = os.path.join(folder.encode(), b"caf\xe9.cmp")
        shutil.copy(self.fixture("page_shapes", ".cmp"), latin1)
        good = self.fixture("page_noise", ".cmp")
        listing = self.path("latin1.jsonl")
        command = (["wine", self.tool] if self.wine else [self.tool]) + ["info", "--json"]
        name = (b"Z:" + latin1) if self.wine else latin1
        with open(listing, "wb") as f:
            result = subprocess.run(command + [name, self.name(good)], stdout=f, stderr=subprocess.PIPE,
                                    env=dict(os.environ, WINEDEBUG="-all"))
        with open(listing, "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        if result.returncode not in (0, 1) or not lines:
            self.fail("info --json of a Latin-1 name: exit %d, %d lines" % (result.returncode, len(lines)))
            return
        objects = [json.loads(line) for line in lines]
        if objects[-1].get("file") != self.name(good):
            self.fail("info --json after a Latin-1 name: the next input's line is lost: %r" % lines)
        if not self.wine:
            first = objects[0]
            if result.returncode != 0 or first.get("fileNameNotUtf8") is not True or \
                    "\ufffd" not in first.get("file", "") or first.get("width") != self.bitmap("page_shapes")[0]:
                self.fail("info --json of a Latin-1 name: %r" % lines)

    # ---- 12: standard input has a bound ---------------------------------------------

    def bounded_stdin(self):
        command = (["wine", self.tool] if self.wine else [self.tool]) + ["info", "-"]
        tool = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        block = bytes(1 << 20)
        try:
            for _ in range(300):  # 300 MiB, past the 256 MiB a mem:// file holds
                tool.stdin.write(block)
        except BrokenPipeError:
            pass
        tool.stdin.close()
        stderr = tool.stderr.read().decode()
        tool.stdout.close()
        tool.stderr.close()
        if tool.wait() != 1 or "standard input: too large" not in stderr:
            self.fail("info - of 300 MiB: exit %d, %r" % (tool.returncode, stderr))

    # ---- 13: more jobs than open files allow ----------------------------------------

    def jobs_past_the_file_limit(self):
        folder = self.path("jobs")
        out = os.path.join(folder, "out")
        os.makedirs(out)
        inputs = []
        for i in range(120):
            inputs.append(os.path.join(folder, "p%03d.cmp" % i))
            shutil.copy(self.fixture("page_noise", ".cmp"), inputs[-1])

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

        result = subprocess.run([self.tool, "convert", "--to", "cals", "-j", "1000", "-o", out] + inputs,
                                capture_output=True, preexec_fn=limit)
        if result.returncode != 0 or "converted 120, failed 0" not in result.stdout.decode() or \
                b"open files than the limit (64) allows" not in result.stderr:
            self.fail("convert -j 1000 under 64 open files: exit %d, %r, %r" %
                      (result.returncode, result.stdout, result.stderr))
        elif len(os.listdir(out)) != 120:
            self.fail("convert -j 1000 under 64 open files: %d outputs" % len(os.listdir(out)))

    # ---- 6, 15: URLs: the reason of a failure, never the password -------------------

    def url_failures(self):
        log = self.path("safety-http.log")
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "url", "url_server.py"), "http",
                                   self.data, log], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        try:
            ready = server.stdout.readline().split()
            base = "http://alice:S3cretPass@127.0.0.1:%s" % ready[1]
            good = base + "/page_shapes.cmp"
            line = self.cmptool("info --json of a URL with a password", ["info", "--json", good]).stdout
            if b"S3cretPass" in line or json.loads(line)["file"] != good.replace("S3cretPass", "***"):
                self.fail("info --json shows a URL's password: %r" % line)
            result = self.run(["info", base + "/missing.cmp"])
            if b"HTTP 404" not in result.stderr or b"S3cretPass" in result.stderr:
                self.fail("info of a missing URL: %r" % result.stderr)
        finally:
            server.kill()
            server.wait()
            server.stdout.close()
        # The server is gone: its port refuses (a page it never served, so none is cached).
        result = self.run(["to-cals", base + "/page_noise.cmp", self.path("refused.cal")])
        if b"connection refused" not in result.stderr or b"S3cretPass" in result.stderr:
            self.fail("to-cals of a refused URL: %r" % result.stderr)
        # A name the driver takes as a URL with one slash after its scheme: a file
        # planted under that name in the current folder is never read, looked at or
        # told of as the input.
        folder = self.path("planted")
        planted = os.path.join("http:", "127.0.0.1:%s" % ready[1])
        os.makedirs(os.path.join(folder, planted))
        width, length, coded = self.cmp_parts("page_noise")
        tiff_of_strip(os.path.join(folder, planted, "page.tif"), width, length, coded)
        shutil.copy(self.fixture("page_noise", ".cmp"), os.path.join(folder, planted, "page.cmp"))
        for args in (["to-cals", "http:/127.0.0.1:%s/page.tif" % ready[1], "planted.cal"],
                     ["info", "http:/127.0.0.1:%s/page.cmp" % ready[1]]):
            result = self.run(args, cwd=folder)
            if result.returncode != 1 or b"cannot open the input" in result.stderr or \
                    os.path.exists(os.path.join(folder, "planted.cal")):
                self.fail("cmptool %s beside a file of that name: exit %d, %r" % (" ".join(args), result.returncode,
                                                                                 result.stderr))

    # ---- 7, 8, 14: resolutions, PNG inputs, pages CALS cannot take -------------------

    def resolutions_and_inputs(self):
        noise = self.fixture("page_noise", ".cmp")
        width, length, bitmap = self.bitmap("page_noise")
        png = self.path("dpi.png")
        self.cmptool("to-png --dpi 200", ["to-png", "--dpi", "200", noise, png])
        with open(png, "rb") as f:
            data = f.read()
        at = data.find(b"pHYs")
        if at < 0 or struct.unpack(">IIB", data[at + 4:at + 13]) != (7874, 7874, 1):
            self.fail("to-png --dpi 200: pHYs is not 7874 per metre")
        pdf = self.path("dpi.pdf")
        self.cmptool("to-pdf --dpi 200", ["to-pdf", "--dpi", "200", noise, pdf])
        info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
        size = re.search(r"Page size:\s+([\d.]+) x ([\d.]+) pts", info)
        if not size or abs(float(size.group(1)) - width * 72 / 200) > 0.01 or \
                abs(float(size.group(2)) - length * 72 / 200) > 0.01:
            self.fail("to-pdf --dpi 200: page size %r, want %.2f x %.2f" %
                      (size and size.groups(), width * 72 / 200, length * 72 / 200))
        text = self.cmptool("info", ["info", noise]).stdout.decode()
        if "resolution: none held by a .CMP page" not in text:
            self.fail("info does not say that a .CMP page holds no resolution")
        # PNG inputs of any bilevel kind: 1-bit palette, 8-bit grey of two levels.
        rows = [bytes(sum(row[x + i] << (7 - i) for i in range(8) if x + i < width) for x in range(0, width, 8))
                for row in bitmap]
        grey = [bytes(40 if p else 230 for p in row) for row in bitmap]
        three = [bytes((40, 128, 230)[(x + y) % 3] for x in range(width)) for y in range(length)]
        for name, depth, color, data, extra, ok in (
                ("palette", 1, 3, rows, {"palette": [(255, 255, 255), (0, 0, 0)]}, True),
                ("grey8", 8, 0, grey, {"phys": 7874}, True),
                ("grey8-three", 8, 0, three, {}, False)):
            path = self.path("in-%s.png" % name)
            write_png(path, width, length, depth, color, data, **extra)
            cal = self.path("in-%s.cal" % name)
            result = self.run(["to-cals", path, cal])
            if ok:
                if result.returncode != 0:
                    self.fail("to-cals of a %s PNG: %r" % (name, result.stderr))
                    continue
                self.cals_decodes("to-cals of a %s PNG" % name, cal, (width, length, bitmap))
                if "phys" in extra and b"its resolution (200 dpi) is not kept" not in result.stderr:
                    self.fail("to-cals does not say that the PNG's 200 dpi are not kept: %r" % result.stderr)
            elif result.returncode != 1 or b"not a bilevel image" not in result.stderr:
                self.fail("to-cals of a %s PNG: exit %d, %r" % (name, result.returncode, result.stderr))
        plain = self.path("two-pages-plain.tif")
        subprocess.run(["ppm2tiff", self.fixture("page_noise", ".pbm"), plain], check=True)
        pages = self.path("two-pages.tif")
        subprocess.run(["tiffcp", plain, plain, pages], check=True)
        result = self.run(["to-cals", pages, self.path("two-pages.cal")])
        if result.returncode != 1 or b"holds 2 pages" not in result.stderr:
            self.fail("to-cals of a TIFF of two pages: exit %d, %r" % (result.returncode, result.stderr))

    def usage(self):
        result = self.run(["to-tif", self.fixture("page_shapes", ".cmp")])
        if result.returncode != 2 or b"unknown command 'to-tif'; did you mean 'to-tiff'?" not in result.stderr:
            self.fail("cmptool to-tif: exit %d, %r" % (result.returncode, result.stderr))
        helped = self.cmptool("to-png --help", ["to-png", "--help"]).stdout.decode()
        if "Usage: cmptool to-png [-o OUT.png] [--dpi N] [--verify] [--sync] IN [OUT.png]" not in helped or "UINT" in helped:
            self.fail("to-png --help: %r" % helped)


def main():
    tool, data, scratch = sys.argv[1:4]
    wine = "--wine" in sys.argv[4:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    check = Safety(tool, data, scratch, wine)
    steps = [check.clobber, check.output_names, check.racing_link, check.case_clash, check.non_utf8_names,
             check.damaged_pages, check.bounded_stdin, check.resolutions_and_inputs, check.usage]
    if not wine:
        steps += [check.jobs_past_the_file_limit, check.url_failures]
    for step in steps:
        step()
    check.failures += check_written_tiffs(scratch, expect_some=not wine)
    if check.failures:
        sys.exit("\n".join(check.failures))
    print("cmptool%s: damaged pages fail, inputs and other files are never written, names are checked" %
          (" (Win32)" if wine else ""))


if __name__ == "__main__":
    main()

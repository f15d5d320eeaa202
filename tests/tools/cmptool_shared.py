#!/usr/bin/env python3
"""cmptool run by root in folders other users own: the owner of the output folder, of
an input tree or of the manifest's folder plants links and FIFOs there, before the run
and while it runs (racing processes that swap folders and pages for links). Nothing
outside what the run was given is read or written, and nothing blocks. Beside them, the
names and disks a clumsy user meets: names of 240 to 255 bytes, a backslash in a name,
names that are not UTF-8, a colour palette, a full disk.

Usage: cmptool_shared.py CMPTOOL DATA_FOLDER SCRATCH_FOLDER [--races N] [--wine]
--races: how many runs each racing case makes (a few unless told more).
With --wine, CMPTOOL is the Win32 build under Wine: the same cases but those of POSIX
names (a backslash in a name, bytes that are not UTF-8), the test hook that replaces a
temporary, and a full tmpfs.
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import threading

from cmptool_harness import Harness, write_png
from libtiff_check import check_written_tiffs

HERE = os.path.dirname(os.path.abspath(__file__))


def listing(folder):
    """Every path under folder with what it holds (None for a folder or link)."""
    found = {}
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    found[path] = f.read()
            else:
                found[path] = None
    return found


class Shared(Harness):
    def __init__(self, tool, data, scratch, wine, races):
        super().__init__(tool, data, scratch, wine)
        self.races = races

    def private_folder(self, name):
        """A root-only folder holding a root-only file: what no run given other folders
        may touch."""
        folder = self.path(name)
        os.makedirs(os.path.join(folder, "e0"))
        victim = os.path.join(folder, "e0", "p000.cal")
        with open(victim, "wb") as f:
            f.write(b"root's own file")
        os.chmod(victim, 0o600)
        os.chmod(folder, 0o700)
        return folder

    def tree(self, name, folders, pages, page="page_shapes"):
        tree = self.path(name)
        for d in range(folders):
            os.makedirs(os.path.join(tree, "d%d" % d, "e0"))
            for p in range(pages):
                shutil.copy(self.fixture(page, ".cmp"), os.path.join(tree, "d%d" % d, "e0", "p%03d.cmp" % p))
        return tree

    def untouched(self, what, folder, before):
        after = listing(folder)
        if after != before:
            changed = sorted(set(after) ^ set(before)) or [p for p in after if after[p] != before.get(p)]
            self.fail("%s: the folder outside was written: %s" % (what, changed[:5]))

    # ---- links in the output tree ---------------------------------------------------

    def planted_output_link(self):
        """out/d0 is a link to a root-only folder: its outputs fail, told why, and the
        folder it names is never written; the rest are converted."""
        outside = self.private_folder("planted-outside")
        before = listing(outside)
        tree = self.tree("planted-tree", 2, 3)
        out = self.path("planted-out")
        os.makedirs(out)
        os.symlink("../planted-outside", os.path.join(out, "d0"))
        result = self.run(["convert", "--to", "cals", "-r", "-o", out, tree])
        stderr = result.stderr.decode(errors="replace")
        if result.returncode != 1 or "converted 3, failed 3" not in result.stdout.decode() or \
                "not followed" not in stderr:
            self.fail("convert -r into an output folder with a link: exit %d, %r, %r" %
                      (result.returncode, result.stdout, stderr))
        self.untouched("convert -r into an output folder with a link", outside, before)
        for p in range(3):
            self.cals_decodes("convert -r beside a link", os.path.join(out, "d1", "e0", "p%03d.cal" % p),
                              self.bitmap("page_shapes"))

    def racing_output_folders(self):
        """A racer swaps each folder of the output tree for a link to a root-only folder
        as soon as the run has made it: what is outside is never written, and each
        output that stands is the page."""
        outside = self.private_folder("race-outside")
        before = listing(outside)
        tree = self.tree("race-tree", 12, 4)
        reference = self.path("race-reference.cal")
        self.cmptool("to-cals of the page", ["to-cals", self.fixture("page_shapes", ".cmp"), reference])
        with open(reference, "rb") as f:
            reference = f.read()
        swaps = [0]
        for run in range(self.races):
            out = self.path("race-out-%d" % run)
            os.makedirs(out)
            done = threading.Event()

            def race():
                moved = 0
                while not done.is_set():
                    for top, folders, _ in os.walk(out):
                        for name in folders:
                            path = os.path.join(top, name)
                            if name.startswith(".") or os.path.islink(path):
                                continue
                            try:
                                os.rename(path, os.path.join(out, ".moved-%d" % moved))
                                os.symlink(outside, path)
                                moved += 1
                                swaps[0] += 1
                            except OSError:
                                pass

            racer = threading.Thread(target=race)
            racer.start()
            try:
                result = self.run(["convert", "--to", "cals", "-j", "4", "-r", "-o", out, tree])
            finally:
                done.set()
                racer.join()
            if result.returncode not in (0, 1):
                self.fail("convert -r against a racing folder swap: exit %d, %r" % (result.returncode, result.stderr))
            # Every output that stands, wherever the racer moved its folder, is the page.
            wrong = [path for path, data in listing(out).items()
                     if path.endswith(".cal") and data is not None and data != reference]
            if wrong:
                self.fail("convert -r against a racing folder swap: outputs that are not the page: %r" % wrong[:3])
        self.untouched("convert -r against a racing folder swap (%d swaps)" % swaps[0], outside, before)
        if swaps[0] == 0:
            self.fail("the racer never swapped a folder: the case shows nothing")

    # ---- the manifest ---------------------------------------------------------------

    def manifest_names(self):
        """A link or a FIFO at the manifest's name: refused at once, never written
        through, never waited on."""
        folder = self.path("manifest")
        os.makedirs(folder)
        victim = os.path.join(folder, "victim.jsonl")
        with open(victim, "wb") as f:
            f.write(b"root's own lines\n")
        os.chmod(victim, 0o600)
        link = os.path.join(folder, "link.jsonl")
        os.symlink(victim, link)
        fifo = os.path.join(folder, "fifo.jsonl")
        os.mkfifo(fifo)
        out = os.path.join(folder, "out")
        os.makedirs(out)
        shapes = self.fixture("page_shapes", ".cmp")
        for name, what in ((link, "a link"), (fifo, "a FIFO")):
            try:
                result = subprocess.run((["wine", self.tool] if self.wine else [self.tool]) +
                                        [self.name(a) for a in ["convert", "--to", "cals", "--manifest", name, "-o",
                                                                out, shapes]],
                                        capture_output=True, timeout=60, env=dict(os.environ, WINEDEBUG="-all"))
            except subprocess.TimeoutExpired:
                self.fail("convert --manifest at %s: hangs" % what)
                continue
            if result.returncode != 1 or b"is not a regular file" not in result.stderr:
                self.fail("convert --manifest at %s: exit %d, %r" % (what, result.returncode, result.stderr))
        with open(victim, "rb") as f:
            if f.read() != b"root's own lines\n":
                self.fail("convert --manifest wrote through a link")
        if not os.path.islink(link) or not stat.S_ISFIFO(os.lstat(fifo).st_mode):
            self.fail("convert --manifest replaced the link or the FIFO")
        # A new manifest, and one that stands, are written as before.
        fresh = os.path.join(folder, "fresh.jsonl")
        for _ in range(2):
            self.cmptool("convert --manifest of a new file", ["convert", "--to", "cals", "--manifest", fresh, "-o",
                                                              out, shapes])
        with open(fresh) as f:
            lines = [json.loads(line) for line in f]
        if len(lines) != 2 or any(line["status"] != "converted" for line in lines):
            self.fail("convert --manifest: %r" % lines)

    # ---- the input tree -------------------------------------------------------------

    def swapped_inputs(self):
        """After the walk, the tree's owner swaps its pages for links to a root-only
        page: each is refused, and no output holds that page."""
        private = self.path("secret")
        os.makedirs(private)
        secret = os.path.join(private, "secret.cmp")
        shutil.copy(self.fixture("page_noise", ".cmp"), secret)
        os.chmod(secret, 0o600)
        os.chmod(private, 0o700)
        tree = self.path("swap-tree")
        os.makedirs(os.path.join(tree, "sub"))
        pages = [os.path.join(tree, "sub", "p%03d.cmp" % i) for i in range(300)]
        for page in pages:
            shutil.copy(self.fixture("page_shapes", ".cmp"), page)
        out = self.path("swap-out")
        os.makedirs(out)
        command = (["wine", self.tool] if self.wine else [self.tool]) + \
            [self.name(a) for a in ["convert", "--to", "cals", "-j", "1", "-r", "-o", out, tree]]
        tool = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(os.environ, WINEDEBUG="-all"))
        # The walk is over once the first output is being written: from the last page
        # back, every page not yet converted becomes a link.
        sub = os.path.join(out, "sub")
        while tool.poll() is None and not (os.path.isdir(sub) and os.listdir(sub)):
            pass
        for page in reversed(pages):
            os.unlink(page)
            os.symlink(secret, page)
        stdout, stderr = tool.communicate()
        with open(secret, "rb") as f:
            secret_bytes = f.read()[16:]
        leaked = 0
        for name in os.listdir(sub):
            with open(os.path.join(sub, name), "rb") as f:
                if f.read()[2048:] == secret_bytes:
                    leaked += 1
        if leaked:
            self.fail("convert -r read %d pages through links swapped into the tree" % leaked)
        if tool.returncode != 1 or b"not followed" not in stderr:
            self.fail("convert -r with pages swapped for links: exit %d, %r" % (tool.returncode, stderr[-300:]))

    def long_tree_names(self):
        """A page whose path inside the tree passes 260 characters is converted."""
        tree = self.path("long-tree")
        deep = os.path.join(tree, "a" * 100, "b" * 100, "c" * 80)
        os.makedirs(deep)
        shutil.copy(self.fixture("page_shapes", ".cmp"), os.path.join(deep, "p.cmp"))
        out = self.path("long-out")
        os.makedirs(out)
        self.cmptool("convert -r of a page past 260 characters", ["convert", "--to", "cals", "-r", "-o", out, tree])
        self.cals_decodes("convert -r of a page past 260 characters",
                          os.path.join(out, "a" * 100, "b" * 100, "c" * 80, "p.cal"), self.bitmap("page_shapes"))

    def sibling_tree(self):
        """A link to tree-other beside tree leads out of tree, however its name begins."""
        tree = self.path("tree")
        other = self.path("tree-other")
        os.makedirs(tree)
        os.makedirs(other)
        shutil.copy(self.fixture("page_shapes", ".cmp"), os.path.join(tree, "p.cmp"))
        shutil.copy(self.fixture("page_noise", ".cmp"), os.path.join(other, "q.cmp"))
        os.symlink("../tree-other", os.path.join(tree, "l"))
        out = self.path("tree-out")
        os.makedirs(out)
        result = self.run(["convert", "--to", "cals", "-r", "-o", out, tree])
        # Wine shows the walk no Unix link as one: there the link is taken for a folder,
        # and refused when entered, a failure; natively it is judged, and told.
        told = b"not followed" in result.stderr if self.wine else \
            result.returncode == 0 and b"a link out of the tree; not followed" in result.stderr
        if not told or os.listdir(out) != ["p.cal"]:
            self.fail("convert -r of a tree with a link to tree-other: exit %d, %r, %r" %
                      (result.returncode, result.stderr, os.listdir(out)))

    # ---- the outputs' names ---------------------------------------------------------

    def long_output_names(self):
        """Outputs named with 240 to 255 bytes, whose temporaries would pass the limit."""
        folder = self.path("long-names")
        out = os.path.join(folder, "out")
        os.makedirs(out)
        for size in (240, 255):
            stem = "n" * (size - 4)
            page = os.path.join(folder, stem + ".cmp")
            shutil.copy(self.fixture("page_shapes", ".cmp"), page)
            self.cmptool("to-cals to a name of %d bytes" % size, ["to-cals", page, os.path.join(folder, stem + ".cal")])
            self.cmptool("convert to a name of %d bytes" % size, ["convert", "--to", "cals", "-o", out, page])
            for cal in (os.path.join(folder, stem + ".cal"), os.path.join(out, stem + ".cal")):
                self.cals_decodes("an output of %d bytes" % size, cal, self.bitmap("page_shapes"))
        if [name for name in os.listdir(out) if ".part-" in name]:
            self.fail("a temporary of a long name was left: %r" % os.listdir(out))

    def backslash_names(self):
        """A backslash is a byte of a name here: the page is read, and its output named
        after all of it."""
        folder = self.path("backslash")
        out = os.path.join(folder, "out")
        os.makedirs(out)
        page = os.path.join(folder, "a\\b.cmp")
        shutil.copy(self.fixture("page_shapes", ".cmp"), page)
        self.cmptool("to-cals of a\\b.cmp", ["to-cals", page, os.path.join(folder, "a\\b.cal")])
        self.cmptool("convert of a\\b.cmp", ["convert", "--to", "cals", "-o", out, page])
        for cal in (os.path.join(folder, "a\\b.cal"), os.path.join(out, "a\\b.cal")):
            if os.path.exists(cal):
                self.cals_decodes("the output of a\\b.cmp", cal, self.bitmap("page_shapes"))
            else:
                self.fail("the output of a\\b.cmp is not %s: %r" % (cal, os.listdir(os.path.dirname(cal))))

    def upper_case_extensions(self):
        folder = self.path("upper")
        os.makedirs(folder)
        shapes = self.fixture("page_shapes", ".cmp")
        cases = [(["to-cals", shapes, os.path.join(folder, "X.CMP")], "cmptool never writes a .CMP file"),
                 (["to-cals", shapes, os.path.join(folder, "x.PDF")], "the name says a PDF")]
        if not self.wine:
            cases.append((["to-tiff", shapes, os.path.join(folder, "x.PNG")], "the name says a PNG"))
        for args, words in cases:
            result = self.run(args)
            if result.returncode != 2 or words.encode() not in result.stderr:
                self.fail("cmptool %s: exit %d, %r" % (" ".join(args), result.returncode, result.stderr))
        if os.listdir(folder):
            self.fail("an output named for another format was written: %r" % os.listdir(folder))

    def kept_output(self):
        """A temporary replaced before its check: the output standing at the name is
        kept as it was."""
        folder = self.path("kept")
        os.makedirs(folder)
        victim = os.path.join(folder, "victim.txt")
        with open(victim, "wb") as f:
            f.write(b"root's own file")
        out = os.path.join(folder, "out.cal")
        for replacement in ("written", "written:" + victim):
            with open(out, "wb") as f:
                f.write(b"the older output")
            os.environ["CMPTOOL_TEST_REPLACE_TEMPORARY"] = replacement
            try:
                result = self.run(["to-cals", self.fixture("page_shapes", ".cmp"), out])
            finally:
                del os.environ["CMPTOOL_TEST_REPLACE_TEMPORARY"]
            kept = False
            if os.path.isfile(out):
                with open(out, "rb") as f:
                    kept = f.read() == b"the older output"
            if result.returncode != 1 or not kept or os.path.islink(out):
                self.fail("to-cals, its temporary replaced (%s): exit %d, the older output kept: %s" %
                          (replacement, result.returncode, kept))

    # ---- what the inputs and the disk are -------------------------------------------

    def check_json_names(self):
        folder = self.path("check-latin1")
        os.makedirs(folder)
        latin1 = os.path.join(folder.encode(), b"caf\xe9.cmp")
        shutil.copy(self.fixture("page_shapes", ".cmp"), latin1)
        result = subprocess.run([self.tool, "check", "--json", latin1], capture_output=True)
        line = json.loads(result.stdout.decode("utf-8"))
        if result.returncode != 0 or line.get("fileNameNotUtf8") is not True or "\ufffd" not in line["input"]:
            self.fail("check --json of a Latin-1 name: exit %d, %r" % (result.returncode, line))

    def colour_palette(self):
        width, length, bitmap = self.bitmap("page_shapes")
        rows = [bytes(sum(row[x + i] << (7 - i) for i in range(8) if x + i < width) for x in range(0, width, 8))
                for row in bitmap]
        png = self.path("red-blue.png")
        write_png(png, width, length, 1, 3, rows, palette=[(255, 0, 0), (0, 0, 255)])
        cal = self.path("red-blue.cal")
        result = self.run(["to-cals", png, cal])
        if result.returncode != 1 or b"not a bilevel image" not in result.stderr or os.path.exists(cal):
            self.fail("to-cals of a red and blue palette PNG: exit %d, %r" % (result.returncode, result.stderr))

    def full_disk(self):
        """TIFF and CALS outputs on a full disk (a small tmpfs made for the case) say
        so, and leave nothing behind."""
        disk = self.path("full")
        os.makedirs(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk],
                          capture_output=True).returncode != 0:
            print("cannot mount a tmpfs (not root?): the full disk case is left out")
            return
        try:
            with open(os.path.join(disk, "fill"), "wb") as f:
                f.write(bytes(52 * 1024))
            out = os.path.join(disk, "out")
            os.makedirs(out)
            noise = self.fixture("page_noise", ".cmp")
            for args in (["to-tiff", noise, os.path.join(disk, "x.tif")],
                         ["to-cals", noise, os.path.join(disk, "x.cal")],
                         ["convert", "--to", "tiff", "-o", out, noise],
                         ["convert", "--to", "cals", "-o", out, noise]):
                result = self.run(args)
                if result.returncode != 1 or b"the disk is full (ERR_DISK_FULL, -4509)" not in result.stderr:
                    self.fail("cmptool %s on a full disk: exit %d, %r" % (args[0], result.returncode, result.stderr))
            left = [name for name in os.listdir(disk) + os.listdir(out) if name not in ("fill", "out")]
            if left:
                self.fail("outputs on a full disk left %r" % left)
        finally:
            subprocess.run(["umount", disk], check=True)


def main():
    tool, data, scratch = sys.argv[1:4]
    wine = "--wine" in sys.argv[4:]
    races = int(sys.argv[sys.argv.index("--races") + 1]) if "--races" in sys.argv else 3
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    check = Shared(tool, data, scratch, wine, races)
    steps = [check.planted_output_link, check.racing_output_folders, check.manifest_names, check.swapped_inputs,
             check.long_tree_names, check.sibling_tree, check.long_output_names, check.upper_case_extensions,
             check.colour_palette]
    if not wine:
        steps += [check.backslash_names, check.kept_output, check.check_json_names, check.full_disk]
    for step in steps:
        step()
    check.failures += check_written_tiffs(scratch)
    if check.failures:
        sys.exit("\n".join(check.failures))
    print("cmptool%s: no link, FIFO or swap in a shared folder leads a run outside what it was given" %
          (" (Win32)" if wine else ""))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""cmptool for archives, as a person with a tree of pages runs it: convert -r in shards
whose manifests make up the tree, a run killed half-way and resumed, SIGINT and SIGTERM
mid-run, what a killed run leaves and what a later run removes, check on damaged and
sound pages against libtiff's own verdict, and --verify catching an output changed
behind the tool's back. The moments to kill or interrupt at and the change behind the
tool's back come from the test hooks of test builds (CMPTOOL_TEST_HOLD_AT,
CMPTOOL_TEST_CHANGE_OUTPUT); nothing here waits on a clock.

Usage: cmptool_archive.py CMPTOOL DATA_FOLDER SCRATCH_FOLDER [--wine]
With --wine, CMPTOOL is the Win32 build run under Wine: the tree (without links, which
Wine shows as what they lead to), its shards and manifests, resuming, check and
--verify; not the signals and the terminal, which Windows has not.
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys

from cmptool_harness import PAGES, Harness, host_name, run_on_terminal, sha256, shard_of
from libtiff_check import check_written_tiffs

EXT = {"tiff": ".tif", "pdf": ".pdf", "png": ".png", "cals": ".cal"}


def temporaries(folder):
    return sorted(os.path.join(d, n) for d, _, names in os.walk(folder) for n in names if ".part-" in n)


def wrap_tiff(coded, width, length, path):
    """The page's coded bytes (FillOrder 2) as a one-strip Group 4 TIFF, for libtiff's
    own verdict."""
    entries = [(256, 4, width), (257, 4, length), (258, 3, 1), (259, 3, 4), (262, 3, 0), (266, 3, 2),
               (273, 4, 8), (277, 3, 1), (278, 4, length), (279, 4, len(coded))]
    ifd = 8 + len(coded) + (len(coded) & 1)
    out = b"II*\0" + struct.pack("<I", ifd) + coded + b"\0" * (len(coded) & 1)
    out += struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        out += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else
                                                    struct.pack("<I", value))
    out += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(out)


class Archive(Harness):
    def unname(self, name):
        """A name the tool printed, as a Linux path."""
        if name is not None and self.wine and name.startswith("Z:"):
            return name[2:].replace("\\", "/")
        return name

    def run(self, args, env=None, want=0, what=None):
        command = self.command(args)
        result = subprocess.run(command, capture_output=True, env=dict(os.environ, WINEDEBUG="-all", **(env or {})))
        if b"Sanitizer" in result.stderr:
            self.fail("%s: a sanitizer's report: %s" % (what or " ".join(args), result.stderr.decode(errors="replace")))
        if want is not None and result.returncode != want:
            self.fail("%s: exit %d (want %d): %s" % (what or " ".join(args), result.returncode, want,
                                                     result.stderr.decode(errors="replace").strip()[-2000:]))
        return result

    def held(self, args, hold_at):
        """cmptool started with the hold hook; returns once it holds (its temporary made)."""
        process = subprocess.Popen([self.tool] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=dict(os.environ, CMPTOOL_TEST_HOLD_AT=str(hold_at)))
        told = b""
        while b"cmptool-test: holding" not in told:
            line = process.stderr.readline()
            if not line:
                break
            told += line
        if b"cmptool-test: holding" not in told:
            self.fail("%s: never held at input %d: %r" % (" ".join(args), hold_at, told))
        return process

    def manifest(self, path):
        with open(path) as f:
            lines = [json.loads(line) for line in f if line.strip()]
        for line in lines:
            line["input"], line["output"] = self.unname(line["input"]), self.unname(line["output"])
        return lines

    # ---- the tree ------------------------------------------------------------------

    def make_tree(self):
        """A few hundred small pages in folders three deep, a page in upper case, a file
        that is no page, a link out of the tree and a link back up (a loop)."""
        root = self.path("tree")
        self.pages = {}  # relative path -> fixture
        for i in range(240):
            folder = "vol%d/box%d" % (i % 4, i % 6) + ("/deep" if i % 5 == 0 else "")
            page = PAGES[i % 2]  # the two small pages; one large page below
            relative = "%s/p%03d.cmp" % (folder, i)
            self.pages[relative] = page
        self.pages["vol0/NOISE.CMP"] = "page_noise"
        for relative, page in self.pages.items():
            os.makedirs(os.path.dirname(os.path.join(root, relative)), exist_ok=True)
            shutil.copy(self.fixture(page), os.path.join(root, relative))
        with open(os.path.join(root, "vol1", "README.txt"), "w") as f:
            f.write("not a page")
        if self.wine:
            return root
        outside = self.path("outside")
        os.makedirs(outside)
        shutil.copy(self.fixture("page_shapes"), os.path.join(outside, "stray.cmp"))
        os.symlink(outside, os.path.join(root, "vol2", "elsewhere"))
        os.symlink("..", os.path.join(root, "vol3", "box3", "up"))
        return root

    def check_outputs(self, what, folder, lines, target, wanted):
        """Every line's output is there, at its relative place, and its digests, size and
        status are those of the files."""
        for line in lines:
            relative = os.path.relpath(line["input"], self.tree)
            page = self.pages.get(relative)
            out = os.path.join(folder, relative[:-4] + EXT[target])
            if page is None or line["output"] != out or line["status"] != wanted:
                self.fail("%s: line %s" % (what, line))
                continue
            if line["inputSha256"] != sha256(line["input"]):
                self.fail("%s: %s: input digest %s" % (what, relative, line["inputSha256"]))
            if wanted == "converted":
                with open(self.fixture(page), "rb") as f:
                    head = f.read()
                size = struct.unpack("<HH", head[12:16])
                if [line["width"], line["length"], line["codedBytes"]] != [size[0], size[1], len(head) - 16]:
                    self.fail("%s: %s: page facts %s" % (what, relative, line))
                if line["outputSha256"] != sha256(out):
                    self.fail("%s: %s: output digest %s" % (what, relative, line["outputSha256"]))

    def shards(self):
        """Two shards of the tree, each with its manifest: disjoint, their union the tree,
        each input in the shard the documented rule gives, each output where the tree
        has the page; links out of the tree and the loop told and not walked."""
        self.tree = self.make_tree()
        for target in ("tiff", "cals"):
            out = self.path("shards-" + target)
            os.makedirs(out)
            seen = {}
            for k in (1, 2):
                manifest = self.path("shard-%s-%d.jsonl" % (target, k))
                result = self.run(["convert", "--to", target, "-r", "-j", "3", "--shard", "%d/2" % k, "-o", out,
                                   "--manifest", manifest, self.tree])
                told = result.stderr.decode()
                if not self.wine and ("elsewhere: a link out of the tree; not followed" not in told or
                                      "up: a loop" not in told):
                    self.fail("shard %d: links not told: %r" % (k, told))
                lines = self.manifest(manifest)
                if not result.stdout.decode().startswith("converted %d, failed 0, skipped 0" % len(lines)):
                    self.fail("shard %d: summary %r" % (k, result.stdout))
                self.check_outputs("shard %d/2 --to %s" % (k, target), out, lines, target, "converted")
                for line in lines:
                    relative = os.path.relpath(line["input"], self.tree)
                    if relative in seen:
                        self.fail("%s is in shards %d and %d" % (relative, seen[relative], k))
                    seen[relative] = k
                    if shard_of(relative, 2) != k:
                        self.fail("%s is in shard %d, the rule says %d" % (relative, k, shard_of(relative, 2)))
            if sorted(seen) != sorted(self.pages):
                self.fail("--to %s: the shards' manifests hold %d of the %d pages" % (target, len(seen),
                                                                                     len(self.pages)))
            if any("stray" in name for name in os.listdir(out)) or os.path.exists(os.path.join(out, "vol3/box3/up")):
                self.fail("a link out of the tree or the loop was walked")
            if temporaries(out):
                self.fail("temporaries left: %s" % temporaries(out))
        self.reference = self.path("shards-tiff")

    def resumed(self):
        """A run after one shard's, with --skip-existing: the rest converted, the first
        shard's skipped, and every output as a whole run writes it."""
        out = self.path("resumed-cals")
        manifest = self.path("resumed-cals.jsonl")
        os.makedirs(out)
        self.run(["convert", "--to", "cals", "-r", "-q", "--shard", "1/2", "-o", out, self.tree])
        self.run(["convert", "--to", "cals", "-r", "-q", "--skip-existing", "-o", out, "--manifest", manifest,
                  self.tree])
        lines = self.manifest(manifest)
        skipped = sorted(os.path.relpath(line["input"], self.tree) for line in lines if line["status"] == "skipped")
        if skipped != sorted(r for r in self.pages if shard_of(r, 2) == 1) or len(lines) != len(self.pages):
            self.fail("resumed after a shard: %d skipped, %d lines" % (len(skipped), len(lines)))
        for relative in self.pages:
            cal = relative[:-4] + ".cal"
            if sha256(os.path.join(out, cal)) != sha256(os.path.join(self.path("shards-cals"), cal)):
                self.fail("resumed after a shard: %s differs" % cal)

    def killed_and_resumed(self):
        """SIGKILL half-way leaves only a temporary; the resumed run with --skip-existing
        removes it, converts the rest, and each page is converted once in all, its output
        as a whole run makes it. Temporaries that are not a dead writer's of this host
        stay."""
        out = self.path("resumed")
        os.makedirs(out)
        manifest = self.path("resumed.jsonl")
        args = ["convert", "--to", "tiff", "-r", "-j", "1", "-q", "--skip-existing", "-o", out,
                "--manifest", manifest, self.tree]
        half = len(self.pages) // 2
        process = self.held(args, half)
        process.kill()
        process.wait()
        process.stdout.close()
        process.stderr.close()
        left = temporaries(out)
        if len(left) != 1 or not left[0].endswith("@" + host_name()):
            self.fail("SIGKILL half-way: temporaries %s" % left)
        if len(self.manifest(manifest)) != half - 1:
            self.fail("SIGKILL half-way: %d manifest lines for %d inputs done" % (len(self.manifest(manifest)),
                                                                                half - 1))
        # Names the later run must leave alone: a live process's, another host's, a
        # link, and a name of the pattern's that is not the tool's.
        dead = subprocess.Popen(["true"])
        dead.wait()
        folder = os.path.join(out, "vol0", "box0")
        keep = [".a.tif.part-%d-0@%s" % (os.getpid(), host_name()),
                ".b.tif.part-%d-0@another-host" % dead.pid,
                ".c.tif.part-%d-x@%s" % (dead.pid, host_name()),
                "d.tif.part-%d-0@%s" % (dead.pid, host_name())]
        for name in keep:
            with open(os.path.join(folder, name), "w") as f:
                f.write("kept")
        with open(self.path("target"), "w") as f:
            f.write("a file a link leads to")
        link = ".e.tif.part-%d-0@%s" % (dead.pid, host_name())
        os.symlink(self.path("target"), os.path.join(folder, link))
        orphan = os.path.join(folder, ".f.tif.part-%d-3@%s" % (dead.pid, host_name()))
        with open(orphan, "w") as f:
            f.write("a dead writer's")

        result = self.run(args, what="the resumed run")
        done = len(self.pages) - (half - 1)
        if not result.stdout.decode().startswith("converted %d, failed 0, skipped %d" % (done, half - 1)):
            self.fail("the resumed run: summary %r" % result.stdout)
        for name in keep + [link]:
            if not os.path.lexists(os.path.join(folder, name)):
                self.fail("the resumed run removed %s, which is not a dead writer's temporary" % name)
        if left and os.path.exists(left[0]) or os.path.exists(orphan):
            self.fail("the resumed run left the killed run's temporaries")
        for name in keep + [link]:
            if os.path.lexists(os.path.join(folder, name)):
                os.unlink(os.path.join(folder, name))
        lines = self.manifest(manifest)
        converted = [line["input"] for line in lines if line["status"] == "converted"]
        skipped = [line["input"] for line in lines if line["status"] == "skipped"]
        every = sorted(os.path.join(self.tree, relative) for relative in self.pages)
        if sorted(converted) != every or len(skipped) != half - 1 or not set(skipped) <= set(converted):
            self.fail("killed and resumed: %d converted lines (%d distinct) for %d pages, %d skipped"
                      % (len(converted), len(set(converted)), len(every), len(skipped)))
        self.check_outputs("the resumed run", out, [line for line in lines if line["status"] == "converted"],
                           "tiff", "converted")
        for relative in self.pages:
            tif = relative[:-4] + ".tif"
            if sha256(os.path.join(out, tif)) != sha256(os.path.join(self.reference, tif)):
                self.fail("killed and resumed: %s is not what a whole run writes" % tif)
        if temporaries(out):
            self.fail("the resumed run left temporaries: %s" % temporaries(out))

    def interrupted(self):
        """SIGTERM and SIGINT mid-run: every temporary removed, the summary so far on
        standard output, exit 143 and 130; the manifest holds the inputs that ended."""
        for number, status, name in ((signal.SIGTERM, 143, "SIGTERM"), (signal.SIGINT, 130, "SIGINT")):
            out = self.path("interrupted-%s" % name)
            os.makedirs(out)
            manifest = self.path("interrupted-%s.jsonl" % name)
            process = self.held(["convert", "--to", "cals", "-r", "-j", "1", "-q", "-o", out,
                                 "--manifest", manifest, self.tree], 6)
            if len(temporaries(out)) != 1:
                self.fail("%s: no temporary while the run holds: %s" % (name, temporaries(out)))
            process.send_signal(number)
            stdout, stderr = process.communicate()
            if b"Sanitizer" in stderr:
                self.fail("%s mid-run: a sanitizer's report: %s" % (name, stderr.decode(errors="replace")))
            if process.returncode != status:
                self.fail("%s mid-run: exit %d (want %d)" % (name, process.returncode, status))
            if temporaries(out):
                self.fail("%s mid-run left temporaries: %s" % (name, temporaries(out)))
            if stdout.decode() != "converted 5, failed 0, skipped 0; interrupted (%s)\n" % name:
                self.fail("%s mid-run: summary %r" % (name, stdout))
            if len(self.manifest(manifest)) != 5:
                self.fail("%s mid-run: %d manifest lines" % (name, len(self.manifest(manifest))))

    def manifest_lines(self):
        """A failed input's line; a manifest a crash cut inside a line is appended to on
        a line of its own."""
        out = self.path("manifest-out")
        os.makedirs(out)
        manifest = self.path("cut.jsonl")
        with open(manifest, "w") as f:
            f.write('{"input":"an earlier run, cut sh')
        missing = self.path("missing.cmp")
        result = self.run(["convert", "--to", "cals", "-q", "-o", out, "--manifest", manifest,
                           self.fixture("page_shapes"), missing], want=1)
        with open(manifest) as f:
            lines = f.read().split("\n")
        if lines[0] != '{"input":"an earlier run, cut sh' or len(lines) != 4 or lines[3] != "":
            self.fail("manifest after a cut line: %r" % lines)
            return
        shapes, failed = sorted((json.loads(line) for line in lines[1:3]), key=lambda line: line["status"])
        if shapes["status"] != "converted" or failed["status"] != "failed" or failed["output"] is not None:
            self.fail("manifest lines: %s %s" % (shapes, failed))
        if "missing.cmp: cannot open the input: No such file or directory (ERR_OPEN, -4515)" not in (failed["error"] or ""):
            self.fail("the failed input's error: %r" % failed["error"])
        if "missing.cmp" not in result.stderr.decode():
            self.fail("the failed input is not told: %r" % result.stderr)

    def verbosity(self):
        """-v: how many inputs and jobs, then a line per input on standard error; -q:
        nothing there but failures; standard output the summary alone either way."""
        out = self.path("verbosity")
        os.makedirs(out)
        cmps = [self.fixture(page) for page in PAGES]
        verbose = self.run(["convert", "--to", "cals", "-v", "-o", out] + cmps)
        told = verbose.stderr.decode().splitlines()
        # As many jobs as inputs, or as CPUs this process may use when they are fewer.
        jobs = min(3, len(os.sched_getaffinity(0)))
        if told[:1] != ["cmptool: 3 inputs, %d job%s" % (jobs, "s" if jobs > 1 else "")] or sorted(told[1:]) != sorted(
                "cmptool: %s: converted %s" % (self.name(c), self.name(os.path.join(out, os.path.basename(c)[:-4] +
                                                                                    ".cal"))) for c in cmps):
            self.fail("-v: %r" % told)
        quiet = self.run(["convert", "--to", "cals", "-q", "--skip-existing", "-o", out] + cmps)
        if quiet.stderr or quiet.stdout.decode().replace("\r\n", "\n") != "converted 0, failed 0, skipped 3\n":
            self.fail("-q: %r %r" % (quiet.stdout, quiet.stderr))
        self.run(["convert", "--to", "cals", "-q", "-v", "-o", out] + cmps, want=2, what="-q with -v")
        for shard in ("0/2", "3/2", "1/0", "a/b", "1/"):
            self.run(["convert", "--to", "cals", "--shard", shard, "-o", out] + cmps, want=2,
                     what="--shard " + shard)

    def progress_bar(self):
        """On a terminal: the bar with pages per second and the time left."""
        out = self.path("bar")
        os.makedirs(out)
        result, told = run_on_terminal([self.tool, "convert", "--to", "cals", "-r", "-o", out, self.tree])
        last = told.split(b"\r")[-2] if told.count(b"\r") >= 2 else told
        n = len(self.pages)
        if result.returncode != 0 or b"%d of %d done" % (n, n) not in last or b"pages/s" not in last \
                or b"left" not in last or b"[" + b"#" * 24 + b"]" not in last:
            self.fail("the progress bar: exit %d, last %r" % (result.returncode, last))
        if b"pages/s" in result.stdout:
            self.fail("the progress went to standard output")

    # ---- check and verify ----------------------------------------------------------

    def damaged_pages(self):
        """check on the damaged-page table and on sound pages: each verdict as libtiff's
        own decoder gives it for the same bytes, where and how."""
        with open(self.fixture("page_noise"), "rb") as f:
            noise = f.read()
        width, length = struct.unpack("<HH", noise[12:16])

        def header(w, h):
            return noise[:12] + struct.pack("<HH", w, h)

        overwritten = bytearray(noise)
        overwritten[9000:9016] = b"\xff" * 16
        table = [
            # name, bytes, words of the verdict, libtiff complains of the same bytes
            ("cut at 1000 bytes", noise[:1000], "data ends at row", True),
            ("length set to 300", header(width, 300) + noise[16:], "data ends at row 256 of 300", True),
            ("length set to 200", header(width, 200) + noise[16:], "more rows than the page's length 200", False),
            ("width set to 255", header(255, length) + noise[16:], "row", True),
            ("16 bytes overwritten", bytes(overwritten), "at row", True),
        ]
        names = []
        for number, (what, content, words, libtiff) in enumerate(table):
            name = self.path("damaged-%d.cmp" % number)
            with open(name, "wb") as f:
                f.write(content)
            names.append(name)
            w, h = struct.unpack("<HH", content[12:16])
            wrapped = self.path("damaged-%d.tif" % number)
            wrap_tiff(content[16:], w, h, wrapped)
            said = subprocess.run(["tiffinfo", "-D", wrapped], capture_output=True, text=True).stderr
            if bool(said.strip()) != libtiff:
                self.fail("%s: libtiff's verdict %r" % (what, said))
            result = self.run(["check", "--json", name], want=1, what="check " + what)
            line = json.loads(result.stdout.decode() or "{}")
            if line.get("status") != "damaged" or words not in (line.get("error") or ""):
                self.fail("check %s: %s" % (what, line))
        sound = [self.fixture(page) for page in PAGES]
        for page in sound:
            wrapped = self.path(os.path.basename(page) + ".tif")
            with open(page, "rb") as f:
                content = f.read()
            wrap_tiff(content[16:], *struct.unpack("<HH", content[12:16]), wrapped)
            said = subprocess.run(["tiffinfo", "-D", wrapped], capture_output=True, text=True).stderr
            if said.strip():
                self.fail("libtiff finds fault with the sound %s: %r" % (page, said))
        result = self.run(["check"] + sound)
        for page, line in zip(sound, result.stdout.decode().splitlines()):
            if not line.startswith(self.name(page) + ": sound, "):
                self.fail("check %s: %r" % (page, line))
        mixed = self.run(["check", "--json"] + sound + names + [self.path("missing.cmp")], want=1)
        statuses = [json.loads(line)["status"] for line in mixed.stdout.decode().splitlines()]
        if statuses != ["sound"] * 3 + ["damaged"] * len(names) + ["unreadable"]:
            self.fail("check of them all: %s" % statuses)
        self.damaged = names

    def verify(self):
        """--verify: sound pages pass; an output changed behind the tool's back and a
        damaged page fail that input and leave no output."""
        noise, shapes = self.fixture("page_noise"), self.fixture("page_shapes")
        folder = self.path("verify")
        os.makedirs(folder)
        for command, ext, inputs in (("to-tiff", ".tif", [noise, shapes]), ("to-pdf", ".pdf", [noise, shapes]),
                                     ("to-png", ".png", [noise]), ("to-cals", ".cal", [noise])):
            good = os.path.join(folder, "good" + ext)
            self.run([command, "--verify", "-o", good] + inputs, what=command + " --verify")
            if not os.path.exists(good):
                self.fail("%s --verify wrote nothing" % command)
            # A CALS file's density record is read back too.
            for change in ("1", "density") if command == "to-cals" else ("1",):
                changed = os.path.join(folder, "changed" + ext)
                result = self.run([command, "--verify", "-o", changed] + inputs,
                                  env={"CMPTOOL_TEST_CHANGE_OUTPUT": change}, want=1,
                                  what=command + " --verify of a changed output")
                words = b"density record is \"rdensty:  300\"" if change == "density" else b"verification: "
                if words not in result.stderr or os.path.exists(changed):
                    self.fail("%s --verify of a changed output (%s): %r, left %s" % (command, change, result.stderr,
                                                                                    os.path.exists(changed)))
        # A CALS file's page runs to the file's end: a byte after it is no part of the page.
        longer = os.path.join(folder, "longer.cal")
        result = self.run(["to-cals", "--verify", "-o", longer, noise], env={"CMPTOOL_TEST_CHANGE_OUTPUT": "append"},
                          want=1, what="to-cals --verify of an output with a byte after the page")
        if b"holds more bytes than the page" not in result.stderr or os.path.exists(longer):
            self.fail("to-cals --verify of an output with a byte after the page: %r, left %s"
                      % (result.stderr, os.path.exists(longer)))
        for target in ("tiff", "pdf", "cals"):
            out = os.path.join(folder, "convert-" + target)
            os.makedirs(out)
            manifest = os.path.join(folder, target + ".jsonl")
            result = self.run(["convert", "--to", target, "--verify", "-q", "-o", out, "--manifest", manifest,
                               noise] + self.damaged[:2], want=1)
            written = sorted(os.listdir(out))
            if written != ["page_noise" + EXT[target]] or not result.stdout.startswith(b"converted 1, failed 2"):
                self.fail("convert --to %s --verify with damaged pages: wrote %s, %r" % (target, written,
                                                                                       result.stdout))
            statuses = [line["status"] for line in self.manifest(manifest)]
            if sorted(statuses) != ["converted", "failed", "failed"]:
                self.fail("convert --verify: manifest %s" % statuses)
        self.run(["to-pdf", "--verify", noise, "-"], want=2, what="--verify to standard output")


def main():
    tool, data, scratch = sys.argv[1:4]
    wine = "--wine" in sys.argv[4:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    archive = Archive(os.path.abspath(tool), os.path.abspath(data), os.path.abspath(scratch), wine)
    steps = [archive.shards, archive.resumed, archive.manifest_lines, archive.verbosity, archive.damaged_pages,
             archive.verify]
    if not wine:
        steps += [archive.killed_and_resumed, archive.interrupted, archive.progress_bar]
    for step in steps:
        step()
    archive.failures += check_written_tiffs(scratch, expect_some=not wine)
    if archive.failures:
        sys.exit("\n".join(archive.failures))
    print("cmptool archive (Win32): trees, shards, resume, manifests, check and verify behave" if wine else
          "cmptool archive: trees, shards, resume, signals, manifests, check and verify behave")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""convert runs as a shared machine meets them: an interruption while the manifest's
writer is blocked, names shown and stored with their passwords masked and their
control characters escaped, the manifests of a killed and resumed run holding every
output that stands, two runs of the same pages refused while the first goes on, a
manifest on a full disk, a run short of threads, the order of the syncs that make an
output durable, and a temporary of another user's live process left alone.

Usage: cmptool_runs.py CMPTOOL DATA_FOLDER SCRATCH_FOLDER [--wine]
With --wine, CMPTOOL is the Win32 build run under Wine: the names and the locks.
"""
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

from cmptool_harness import Harness, sha256
from libtiff_check import check_written_tiffs

EXT = {"tiff": ".tif", "pdf": ".pdf", "cals": ".cal"}
# A uid no account has, so that a process limit counts this test's processes alone.
LONE_UID = 61777
# What a sanitizer's report starts with: a child that printed one has failed.
REPORTS = (b"Sanitizer", b"runtime error:")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ReasonServer(http.server.BaseHTTPRequestHandler):
    """Answers every request 404 with a reason phrase that would retitle and clear a
    terminal."""
    def do_GET(self):
        self.send_response(404, "\x1b]0;owned\x07\x1b[2JNot Found")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class Runs(Harness):
    def __init__(self, tool, data, scratch, wine):
        super().__init__(tool, data, scratch, wine)
        self.others_folders = []

    def env(self, extra=None):
        return dict(os.environ, WINEDEBUG="-all", **(extra or {}))

    def checked(self, what, result_code, stderr):
        if any(report in stderr for report in REPORTS):
            self.fail("%s: a sanitizer's report: %s" % (what, stderr.decode(errors="replace")[-3000:]))

    def run(self, args, want=0, what=None, env=None, prefix=(), tool=None):
        result = subprocess.run(list(prefix) + self.command(args, tool), capture_output=True, env=self.env(env))
        what = what or " ".join(args)
        self.checked(what, result.returncode, result.stderr)
        if want is not None and result.returncode != want:
            self.fail("%s: exit %d (want %d): %s" % (what, result.returncode, want,
                                                     result.stderr.decode(errors="replace").strip()[-2000:]))
        return result

    def held(self, args, env, words=b"cmptool-test: holding"):
        """cmptool started with a hold hook; returns once it has said it holds."""
        process = subprocess.Popen(self.command(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=self.env(env))
        told = b""
        while words not in told:
            line = process.stderr.readline()
            if not line:
                break
            told += line
        if words not in told:
            self.fail("%s: never held: %r" % (" ".join(args), told))
        return process

    def ended(self, process, what, want):
        """Waits for process (at most a minute: far more than the second it may take)."""
        try:
            stdout, stderr = process.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            stdout, stderr = process.communicate()
            self.fail("%s: still running a minute later" % what)
            return stdout, stderr
        self.checked(what, process.returncode, stderr)
        if process.returncode != want:
            self.fail("%s: exit %d (want %d): %r" % (what, process.returncode, want, stderr[-2000:]))
        return stdout, stderr

    def reachable_by_others(self):
        """A folder of the system's temporary one that another user may enter, with the
        tool and its libraries copied into it: the build tree lies wherever the checkout
        does, which may be below a folder that user cannot enter. Removed at the end."""
        folder = tempfile.mkdtemp(prefix="viv-runs-")
        os.chmod(folder, 0o755)
        self.others_folders.append(folder)
        built = os.path.dirname(self.tool)
        for name in os.listdir(built):
            if name == os.path.basename(self.tool) or name.endswith(".so"):
                shutil.copy2(os.path.join(built, name), folder)
        return folder, os.path.join(folder, os.path.basename(self.tool))

    def pages(self, folder, count):
        os.makedirs(folder)
        for i in range(count):
            shutil.copy(self.fixture("page_shapes" if i % 2 else "page_row1"), os.path.join(folder, "p%03d.cmp" % i))
        return sorted(os.path.join(folder, n) for n in os.listdir(folder))

    # ---- the cases ---------------------------------------------------------------

    def interrupted_while_blocked(self):
        """SIGTERM while a job's manifest write is blocked for good (as one to a pipe no
        one reads): the run still ends, 143, its temporaries gone."""
        inputs = self.pages(self.path("blocked-in"), 6)
        out = self.path("blocked-out")
        os.makedirs(out)
        process = self.held(["convert", "--to", "cals", "-j", "2", "-q", "-o", out, "--manifest",
                             self.path("blocked.jsonl")] + inputs, {"CMPTOOL_TEST_BLOCK_MANIFEST": "1"},
                            b"cmptool-test: manifest write blocked")
        process.send_signal(signal.SIGTERM)
        self.ended(process, "SIGTERM with the manifest blocked", 143)
        left = [n for n in os.listdir(out) if ".part-" in n]
        if left:
            self.fail("SIGTERM with the manifest blocked left temporaries: %s" % left)

    def names(self):
        """A URL's password is never shown or stored, however it is spelled; a server's
        reason phrase and a file name cannot move the terminal or forge a line."""
        port = free_port()
        secret = "s3cr:t w@rd"
        url = "http://reader:%s@127.0.0.1:%d/dir/page.cmp?x=1" % (secret, port)
        masked = "http://reader:***@127.0.0.1:%d/dir/page.cmp?x=1" % port
        out = self.path("names-out")
        os.makedirs(out)
        manifest = self.path("names.jsonl")
        seen = []
        seen.append(("info", self.run(["info", url], want=1)))
        seen.append(("convert -v", self.run(["convert", "--to", "cals", "-v", "-o", out, "--manifest", manifest,
                                            url], want=1)))
        if not self.wine:
            seen.append(("check", self.run(["check", url], want=1)))
            seen.append(("check --json", self.run(["check", "--json", url], want=1)))
        stored = b""
        if os.path.exists(manifest):
            with open(manifest, "rb") as f:
                stored = f.read()
        for what, result in seen:
            told = result.stdout + result.stderr
            if secret.encode() in told or "s3cr".encode() in told or masked.encode() not in told:
                self.fail("%s shows the password: %r" % (what, told))
        lines = [json.loads(line) for line in stored.splitlines()]
        if b"s3cr" in stored or [line["input"] for line in lines] != [masked] or masked not in (lines[0]["error"] or ""):
            self.fail("the manifest stores the password: %r" % stored)
        if self.wine:
            return
        # A server's reason phrase, with escape sequences in it.
        server = http.server.HTTPServer(("127.0.0.1", 0), ReasonServer)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            page = "http://127.0.0.1:%d/page.cmp" % server.server_address[1]
            for args in (["check", page], ["info", page]):
                result = self.run(args, want=1)
                told = result.stdout + result.stderr
                if b"\x1b" in told or b"\x07" in told or b"\\x1b]0;owned" not in told:
                    self.fail("%s: the reason phrase reaches the terminal as it came: %r" % (" ".join(args), told))
        finally:
            server.shutdown()
            server.server_close()
        # A name with a newline cannot make a line of its own.
        folder = self.path("odd names")
        os.makedirs(folder)
        odd = os.path.join(folder, "x\nforged.cmp: sound, 1 x 1, 1 coded bytes\x1b[2J.cmp")
        shutil.copy(self.fixture("page_shapes"), odd)
        result = self.run(["check", odd])
        if len(result.stdout.splitlines()) != 1 or b"\x1b" in result.stdout or b"\\x0aforged" not in result.stdout:
            self.fail("check of a name with a newline: %r" % result.stdout)
        result = self.run(["check", "--json", odd])
        if json.loads(result.stdout)["input"] != odd:
            self.fail("check --json does not give the name as it is: %r" % result.stdout)

    def killed_after_rename(self):
        """A run killed after an output took its name but before its line was written,
        and one whose outputs stand with no line at all: the resumed run's skipped lines
        carry both digests, so the manifests together hold every output there is."""
        inputs = self.pages(self.path("killed-in"), 5)
        out = self.path("killed-out")
        os.makedirs(out)
        first, second = self.path("killed-1.jsonl"), self.path("killed-2.jsonl")
        args = ["convert", "--to", "tiff", "-j", "1", "-q", "--skip-existing", "-o", out]
        process = self.held(args + ["--manifest", first] + inputs, {"CMPTOOL_TEST_HOLD_COMMITTED": "3"})
        process.kill()
        process.communicate()
        # Outputs that stand with no line anywhere, as a run without a manifest left them.
        self.run(args + [inputs[4]])
        self.run(args + ["--manifest", second] + inputs)
        lines = []
        for manifest in (first, second):
            with open(manifest) as f:
                lines += [json.loads(line) for line in f if line.strip()]
        for page in inputs:
            output = os.path.join(out, os.path.basename(page)[:-4] + ".tif")
            if not os.path.exists(output):
                self.fail("killed and resumed: %s is not there" % output)
                continue
            recorded = [line for line in lines if line["output"] == output and line["outputSha256"] == sha256(output)
                        and line["inputSha256"] == sha256(page)]
            if not recorded:
                self.fail("killed and resumed: no line holds both digests of %s: %s" %
                          (output, [line for line in lines if line["output"] == output]))

    def locks(self):
        """While a run goes on, a second one with its manifest, or into its folder with
        its shard (or with none after none), is refused and told which run it is; other
        shards, and other counts of shards, go on."""
        inputs = self.pages(self.path("locks-in"), 4)
        out = self.path("locks-out")
        os.makedirs(out)
        manifest = self.path("locks.jsonl")
        first = self.held(["convert", "--to", "cals", "-q", "--shard", "1/2", "-o", out, "--manifest", manifest]
                          + inputs, {"CMPTOOL_TEST_HOLD_AT": "1"})
        elsewhere = self.path("locks-elsewhere")
        os.makedirs(elsewhere)
        cases = [
            # what, arguments, exit status, words on standard error
            ("the same manifest", ["--shard", "2/2", "-o", elsewhere, "--manifest", manifest], 1,
             "the manifest is held by another run that is still going"),
            ("the same folder and shard", ["--shard", "1/2", "-o", out], 1,
             # Wine's process ids are its own.
             "another run (process " + ("" if self.wine else "%d on " % first.pid)),
            ("the same folder, another shard", ["--shard", "2/2", "-o", out], 0, ""),
            ("the same folder, another count of shards", ["--shard", "1/3", "-o", out], 0, ""),
        ]
        for what, args, status, words in cases:
            result = self.run(["convert", "--to", "cals", "-q"] + args + inputs, want=status, what=what)
            if words.encode() not in result.stderr:
                self.fail("%s: %r" % (what, result.stderr))
        first.kill()
        first.communicate()
        # Once it has gone, its shard is free again; a run with no shard holds the folder
        # against another with none.
        self.run(["convert", "--to", "cals", "-q", "--shard", "1/2", "-o", out, "--manifest", manifest] + inputs,
                 what="the shard after its run ended")
        if os.path.lexists(os.path.join(out, ".cmptool-run-1-of-2.lock")):
            self.fail("a run that ended left its lock file")
        whole = self.held(["convert", "--to", "cals", "-q", "-o", out] + inputs, {"CMPTOOL_TEST_HOLD_AT": "1"})
        result = self.run(["convert", "--to", "cals", "-q", "-o", out] + inputs, want=1, what="no shard after none")
        if b"is converting into this folder; it holds .cmptool-run.lock" not in result.stderr:
            self.fail("no shard after none: %r" % result.stderr)
        whole.kill()
        whole.communicate()

    def manifest_on_a_full_disk(self):
        """A manifest that fills its disk: told as such, the run stops and exits 1."""
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("cmptool runs: a full disk needs root for a mount of its own; not tried")
            return
        inputs = self.pages(self.path("full-in"), 40)
        out, disk = self.path("full-out"), self.path("full-disk")
        os.makedirs(out)
        os.makedirs(disk)
        script = 'mount -t tmpfs -o size=4k tmpfs "$1" && shift && exec "$@"'
        result = self.run(["convert", "--to", "cals", "-q", "-o", out, "--manifest", os.path.join(disk, "m.jsonl")]
                          + inputs, want=1, what="a manifest on a full disk",
                          prefix=["unshare", "--mount", "sh", "-c", script, "sh", disk])
        if b"cannot write the manifest: No space left on device (ERR_DISK_FULL" not in result.stderr or \
                not result.stdout.rstrip().endswith(b"stopped: the manifest cannot be written"):
            self.fail("a manifest on a full disk: %r %r" % (result.stdout, result.stderr))

    def short_of_threads(self):
        """-j 16 where the process limit lets only a few threads start: the run goes on
        with those, says so, and converts every page."""
        if os.geteuid() != 0 or subprocess.run(["pgrep", "-U", str(LONE_UID)], capture_output=True).returncode == 0:
            print("cmptool runs: a process limit of a lone user needs root; not tried")
            return
        folder, tool = self.reachable_by_others()
        inputs = self.pages(os.path.join(folder, "threads-in"), 20)
        out = os.path.join(folder, "threads-out")
        os.makedirs(out)
        os.chown(out, LONE_UID, LONE_UID)
        lone = ["setpriv", "--reuid=%d" % LONE_UID, "--regid=%d" % LONE_UID, "--clear-groups", "prlimit",
                "--nproc=6"]
        result = self.run(["convert", "--to", "cals", "-q", "-j", "16", "-o", out] + inputs,
                          what="-j 16 with a process limit", prefix=lone, tool=tool)
        said = re.search(rb"running (\d+) of 16 jobs: the system cannot start more threads", result.stderr)
        if not said or not 1 <= int(said.group(1)) < 16 or result.stdout != b"converted 20, failed 0, skipped 0\n":
            self.fail("-j 16 with a process limit: %r %r" % (result.stdout, result.stderr))

    def syncs(self):
        """convert puts each output's data on disk before its rename and its folder
        after; --no-sync, and to-* without --sync, sync nothing."""
        if shutil.which("strace") is None:
            self.fail("strace is missing (scripts/install-deps.sh installs it)")
            return
        inputs = self.pages(self.path("sync-in"), 3)
        calls = r"(fdatasync|fsync|rename|renameat|renameat2)"

        def traced(args, what):
            log = self.path("strace-%d.log" % len(os.listdir(self.scratch)))
            # LeakSanitizer cannot run under ptrace: the leak check is left to the untraced runs.
            leaks = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
            self.run(args, what=what, env=leaks, prefix=["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=fsync,fdatasync,"
                                                                                            "rename,renameat,renameat2"])
            with open(log) as f:
                return [line for line in f if re.search(calls + r"\(", line) and "= -1" not in line]

        for what, args, synced in (
                ("convert", ["convert", "--to", "cals", "-j", "2", "-q", "-o", self.path("sync-out")], True),
                ("convert --no-sync", ["convert", "--to", "cals", "-q", "--no-sync", "-o", self.path("nosync-out")],
                 False)):
            os.makedirs(args[-1])
            folder = os.path.realpath(args[-1])
            lines = traced(args + inputs, what)
            for page in inputs:
                final = os.path.join(args[-1], os.path.basename(page)[:-4] + ".cal")
                temporary = "/." + os.path.basename(final) + ".part-"
                data = [i for i, l in enumerate(lines) if re.search(r"fdatasync\(\d+<[^>]*%s" % re.escape(temporary), l)]
                # rename(FOLDER/TEMPORARY, FOLDER/NAME) or renameat(FOLDER, TEMPORARY, FOLDER, NAME)
                name = os.path.basename(final)
                renamed = [i for i, l in enumerate(lines) if "rename" in l and temporary[1:] in l and
                           ('/%s"' % name in l or '"%s"' % name in l)]
                folders = [i for i, l in enumerate(lines) if re.search(r"fsync\(\d+<%s>\)" % re.escape(folder), l)]
                if not renamed:
                    self.fail("%s: no rename of %s in %s" % (what, final, lines))
                elif synced and not (data and data[0] < renamed[0] and any(i > renamed[0] for i in folders)):
                    self.fail("%s: %s: data synced at %s, renamed at %s, folder synced at %s: %s" %
                              (what, final, data, renamed, folders, lines))
                elif not synced and (data or folders):
                    self.fail("%s: synced %s: %s" % (what, final, lines))
        for what, extra, synced in (("to-cals", [], False), ("to-cals --sync", ["--sync"], True)):
            lines = traced(["to-cals"] + extra + [inputs[0], self.path("one%d.cal" % synced)], what)
            if any("sync" in l for l in lines) != synced:
                self.fail("%s: %s" % (what, lines))

    def others_live_temporary(self):
        """A temporary whose writer lives but may not be signalled by this user (EPERM:
        another user's process, here the system's first) is left alone."""
        folder, tool = self.reachable_by_others()
        out = os.path.join(folder, "others-out")
        os.makedirs(out)
        kept = os.path.join(out, ".p000.cal.part-1-0@%s" % "".join(
            c if c.isalnum() or c in ".-_" else "_" for c in socket.gethostname()))
        with open(kept, "w") as f:
            f.write("a live writer's")
        prefix = []
        if os.geteuid() == 0:
            os.chown(out, 65534, 65534)
            os.chown(kept, 65534, 65534)
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        inputs = self.pages(os.path.join(folder, "others-in"), 1)
        self.run(["convert", "--to", "cals", "-q", "-o", out] + inputs, what="a run beside a live writer's temporary",
                 prefix=prefix, tool=tool)
        if not os.path.exists(kept):
            self.fail("the temporary of a live process this user may not signal was removed")


def main():
    tool, data, scratch = sys.argv[1:4]
    wine = "--wine" in sys.argv[4:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    os.chmod(scratch, 0o755)
    runs = Runs(os.path.abspath(tool), os.path.abspath(data), os.path.abspath(scratch), wine)
    steps = [runs.names, runs.locks]
    if not wine:
        steps += [runs.interrupted_while_blocked, runs.killed_after_rename, runs.manifest_on_a_full_disk,
                  runs.short_of_threads, runs.syncs, runs.others_live_temporary]
    try:
        for step in steps:
            step()
    finally:
        for folder in runs.others_folders:
            shutil.rmtree(folder, ignore_errors=True)
    runs.failures += check_written_tiffs(scratch)
    if runs.failures:
        sys.exit("\n".join(runs.failures))
    print("cmptool runs (Win32): names and locks behave" if wine else
          "cmptool runs: interruptions, names, resumes, locks, full disks, threads and syncs behave")


if __name__ == "__main__":
    main()

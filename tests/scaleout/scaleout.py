"""What the scale-out tests share: the tree, the one-machine run the shards are compared
with, the checks the README promises of shards run by a scheduler, and the teardown
that leaves nothing running (daemons, held tasks, network namespaces) whatever happens.

The checks: each manifest line is an input of its own shard (the documented rule), the
shards' manifests are disjoint and together hold the whole tree, no input is converted
twice (a killed task's resumption takes up where it ended), every output is byte for
byte the one-machine run's and its manifest's digests are the files', and no temporary
is left but those the caller expects.
"""
import ctypes
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time
import traceback

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
DATA = os.path.join(TESTS, "data")
# The documented shard rule, digests and host name, as cmptool's own archive test has them.
from cmptool_harness import host_name, sha256, shard_of  # noqa: F401
# Pages a PDF can hold at 300 dpi (a page of one row cannot).
PAGES = ["page_shapes", "page_noise"]
EXT = {"tiff": ".tif", "pdf": ".pdf"}
# A fixed date, so that PDFs (which carry one) are the same wherever they are written.
SOURCE_DATE_EPOCH = "1700000000"
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


def say(text):
    print(text, flush=True)


class Scaleout:
    """One test's folder, its failures and what it started, stopped in reverse order on
    exit, on failure and on SIGTERM, SIGINT or SIGHUP (ctest's time-out)."""

    def __init__(self, title, tools, why_root):
        self.title = title
        self.failures = []
        self.stops = []
        self.namespaces_prefix = None
        self.started = time.monotonic()
        if os.geteuid() != 0:
            say("SKIP: %s needs root (%s); the test command runs it as root" % (title, why_root))
            sys.exit(SKIP)
        missing = [tool for tool in tools if shutil.which(tool) is None]
        if missing:
            # Installed by scripts/install-deps.sh: a missing one is a fault, not a skip.
            say("FAIL: %s: not installed: %s (scripts/install-deps.sh installs them)" %
                (title, ", ".join(missing)))
            sys.exit(1)
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(number, self._on_signal)
        # Daemons that detach (slurmd's job steps) stay this process's descendants, so
        # that the teardown finds them.
        PR_SET_CHILD_SUBREAPER = 36
        if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            say("FAIL: %s: cannot become a subreaper: errno %d" % (title, ctypes.get_errno()))
            sys.exit(1)

    def _on_signal(self, number, _frame):
        raise SystemExit("%s: stopped by signal %d" % (self.title, number))

    def fail(self, message):
        say("FAIL: " + message)
        self.failures.append(message)

    def check(self, condition, message):
        if not condition:
            self.fail(message)
        return condition

    def on_stop(self, action, *args):
        self.stops.append((action, args))

    def stop_all(self):
        while self.stops:
            action, args = self.stops.pop()
            try:
                action(*args)
            except Exception as error:  # every stop is tried, whatever one of them does
                say("teardown: %s: %s" % (getattr(action, "__name__", action), error))

    def run(self, body, *args):
        """Runs body(*args), then stops everything it started and exits with the
        verdict: 0 passed, 1 failed (a time-out or a signal is a failure)."""
        try:
            body(*args)
        except SystemExit as error:
            if error.code not in (None, 0):
                self.fail(str(error.code))
        except BaseException as error:
            self.fail("%s: %s" % (type(error).__name__, error))
            traceback.print_exc()
        self.finish()

    def finish(self):
        self.stop_all()
        left = kill_descendants()
        if left:
            say("teardown: killed %d processes left: %s" % (len(left), left))
        if self.namespaces_prefix:
            left = leftover_namespaces(self.namespaces_prefix)
            self.check(not left, "namespaces left: %s" % left)
        say("%s: %s in %.1f s" % (self.title, "FAILED" if self.failures else "passed",
                                  time.monotonic() - self.started))
        sys.exit(1 if self.failures else 0)

    def namespace_prefix(self, folder, engine):
        """Namespace names of this test folder's own, so that a run cleans up what a
        killed earlier run of the same test left (nothing else is ever touched)."""
        digest = hashlib.sha256(os.path.abspath(folder).encode()).hexdigest()[:8]
        self.namespaces_prefix = "viv-%s-%s-" % (engine, digest)
        for name in leftover_namespaces(self.namespaces_prefix):
            say("removing namespace %s left by an earlier run" % name)
            remove_namespace(name)
        return self.namespaces_prefix


# ---- processes and namespaces -----------------------------------------------------------

def wait_until(predicate, what, seconds=60.0):
    """Waits for a state a daemon or a task reaches in its own time, looking again every
    50 ms, up to seconds: a time-out is a failure, never a result."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SystemExit("timed out after %.0f s waiting for %s" % (seconds, what))
        time.sleep(0.05)


def _die_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def start_daemon(test, command, log, env=None):
    """A daemon in the foreground, its output in log, stopped at the end; it gets SIGKILL
    should the test itself be killed."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=open(log, "wb"),
                               stderr=subprocess.STDOUT, env=env, preexec_fn=_die_with_parent)
    test.on_stop(stop_process, process)
    return process


def stop_process(process, seconds=20.0):
    """SIGTERM, then SIGKILL if it has not ended in seconds; reaps it."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def netns(name, *command):
    return ["ip", "netns", "exec", name] + list(command)


def namespace_pids(name):
    result = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True)
    return [int(pid) for pid in result.stdout.split()] if result.returncode == 0 else []


def leftover_namespaces(prefix):
    result = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    return [line.split()[0] for line in result.stdout.splitlines() if line.startswith(prefix)]


def remove_namespace(name):
    """Kills every process left in the namespace (daemons, sessions, held tasks and
    whatever they started), then removes it."""
    kill_until_gone(lambda: namespace_pids(name))
    subprocess.run(["ip", "netns", "del", name], check=False)


def add_namespace(test, name):
    subprocess.run(["ip", "netns", "add", name], check=True)
    test.on_stop(remove_namespace, name)
    subprocess.run(["ip", "-n", name, "link", "set", "lo", "up"], check=True)


def free_port():
    """A port free on the loopback, from the kernel."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes_with(setting):
    """The processes whose environment holds setting (NAME=VALUE): those a daemon of the
    test started, whatever they became, since they inherit it."""
    wanted = setting.encode() + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if (b"\0" + f.read()).find(b"\0" + wanted) >= 0:
                    found.append(int(entry))
        except OSError:
            pass
    return found


def kill_processes_with(setting):
    """SIGKILL to every process whose environment holds setting, until none is left."""
    kill_until_gone(lambda: processes_with(setting))


def descendants():
    """(pid, name) of every process below this one."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue
            # pid (name) state ppid ...: the name may hold spaces and parentheses.
            name, rest = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()
            if rest[0] != "Z":
                parents[int(entry)] = (int(rest[1]), name)
    mine, found = {os.getpid()}, []
    grew = True
    while grew:
        grew = False
        for pid, (parent, name) in parents.items():
            if parent in mine and pid not in mine:
                mine.add(pid)
                found.append((pid, name))
                grew = True
    return found


def kill_descendants():
    """SIGKILL to every process below this one, until none is left; reaps them and
    names them."""
    left = ["%s[%d]" % (name, pid) for pid, name in descendants()]
    kill_until_gone(lambda: [pid for pid, _ in descendants()])
    reap()
    return left


def kill_until_gone(find):
    """SIGKILL to every process find() gives, again until it gives none (one may start
    another as it goes)."""
    for _ in range(100):
        pids = find()
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return None


# ---- the tree, the one-machine run and the checks ----------------------------------------

README = os.path.join(TESTS, "..", "README.md")


class Recipe:
    """A scale-out recipe as the README gives it, for the test's own /archive: its
    logical lines (continuations joined), the command's format, shard count, output
    folder and manifests, and the date it fixes."""

    def __init__(self, first, archive, tool, task_word):
        if shlex.quote(archive) != archive or shlex.quote(tool) != tool:
            raise SystemExit("the README's lines run here need paths without spaces or quotes: %s, %s" %
                             (archive, tool))
        with open(README) as f:
            text = f.read()
        raw = text.splitlines()
        starts = [i for i, line in enumerate(raw) if line.startswith("    " + first)]
        if not starts:
            raise SystemExit("the README has no code line starting %r" % first)
        self.lines = []
        for line in raw[starts[0]:]:
            if not line.startswith("    ") or not line.strip():
                break  # the end of the code block
            if self.lines and self.lines[-1].endswith("\\"):
                self.lines[-1] = self.lines[-1][:-1].rstrip() + " " + line.strip()
            else:
                self.lines.append(line[4:])
        self.lines = [re.sub(r"\bcmptool convert\b", tool + " convert", line.replace("/archive/", archive + "/"))
                      for line in self.lines]
        command = " ".join(self.lines)
        found = {name: re.search(pattern, command) for name, pattern in (
            ("form", r"--to (\w+)"), ("shards", r"--shard \S*/(\d+)"), ("out", r" -o (\S+)"),
            ("manifest", r"--manifest (\S+)"))}
        missing = [name for name, match in found.items() if match is None]
        if missing:
            raise SystemExit("the README's recipe %r gives no %s" % (first, ", ".join(missing)))
        self.form = found["form"].group(1)
        self.shards = int(found["shards"].group(1))
        self.out = found["out"].group(1).strip('"')
        self.manifest_pattern = found["manifest"].group(1).strip('"').replace(task_word, "%d")
        date = re.search(r"SOURCE_DATE_EPOCH=(\d+)", command)
        self.date = date.group(1) if date else SOURCE_DATE_EPOCH

    def manifest(self, shard):
        return self.manifest_pattern % shard


def make_folders(archive):
    """The README's line that makes the output folders, run for the test's /archive."""
    with open(README) as f:
        lines = [line.strip() for line in f if line.strip().startswith("mkdir -p /archive/")]
    if not lines:
        raise SystemExit("the README has no line making the /archive folders")
    subprocess.run(["sh", "-c", lines[0].replace("/archive/", archive + "/")], check=True)


def make_tree(root, count=96):
    """count small pages in folders two and three deep, some names with spaces; returns
    the relative paths."""
    shutil.rmtree(root, ignore_errors=True)
    relatives = []
    for i in range(count):
        folder = "vol%d/box %d" % (i % 3, i % 4) + ("/deep" if i % 5 == 0 else "")
        relative = "%s/p%03d.cmp" % (folder, i)
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        shutil.copyfile(os.path.join(DATA, PAGES[i % len(PAGES)] + ".cmp"), os.path.join(root, relative))
        relatives.append(relative)
    return sorted(relatives)


def one_machine_run(test, tool, form, tree, out, date):
    """The whole tree in one run on this machine: what every shard's output must equal."""
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    started = time.monotonic()
    result = subprocess.run([tool, "convert", "--to", form, "-r", "-q", "-o", out, tree], capture_output=True,
                            text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=date))
    seconds = time.monotonic() - started
    test.check(result.returncode == 0, "one-machine run: exit %d: %s" % (result.returncode, result.stderr))
    say("one-machine run: %s, %.2f s" % (result.stdout.strip(), seconds))
    return seconds


def files_under(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = path
    return found


def temporaries(root):
    return sorted(p for r, p in files_under(root).items() if ".part-" in os.path.basename(r))


def check_shards(test, form, tree, relatives, out, reference, manifests, count, allowed_temporaries=()):
    """The README's promises of a tree split in count shards, run and resumed anywhere."""
    lines_of = {}  # relative path -> [(shard, line)]
    for shard in range(1, count + 1):
        path = manifests(shard)
        if not test.check(os.path.exists(path), "shard %d wrote no manifest" % shard):
            continue
        with open(path) as f:
            for number, text in enumerate(f, 1):
                try:
                    line = json.loads(text)
                except ValueError:
                    test.fail("%s:%d: not JSON: %r" % (path, number, text))
                    continue
                relative = os.path.relpath(line.get("input", ""), tree)
                lines_of.setdefault(relative, []).append((shard, line))
                test.check(shard_of(relative, count) == shard,
                           "%s is in shard %d's manifest; the rule puts it in shard %d" %
                           (relative, shard, shard_of(relative, count)))
    test.check(sorted(lines_of) == relatives,
               "the manifests together hold %d inputs, the tree %d (missing %s, extra %s)" %
               (len(lines_of), len(relatives), sorted(set(relatives) - set(lines_of))[:5],
                sorted(set(lines_of) - set(relatives))[:5]))
    for relative, entries in sorted(lines_of.items()):
        shards = sorted({shard for shard, _ in entries})
        test.check(len(shards) == 1, "%s is in the manifests of shards %s" % (relative, shards))
        # One conversion at most: a task killed between an output's rename and its line
        # leaves that input's line to the resumed run, which finds it done (skipped).
        statuses = [line.get("status") for _, line in entries]
        test.check(statuses.count("converted") <= 1 and set(statuses) <= {"converted", "skipped"},
                   "%s: statuses %s, where one conversion in all is due" % (relative, statuses))
        for _, line in entries:
            if line.get("status") != "converted":
                continue
            output = line.get("output", "")
            test.check(os.path.exists(output) and line.get("outputSha256") == sha256(output),
                       "%s: the manifest's outputSha256 is not that of %s" % (relative, output))
            test.check(line.get("inputSha256") == sha256(os.path.join(tree, relative)),
                       "%s: the manifest's inputSha256 is not the input's" % relative)
    written = {r: p for r, p in files_under(out).items() if ".part-" not in os.path.basename(r)}
    expected = files_under(reference)
    test.check(sorted(written) == sorted(expected),
               "outputs differ from the one-machine run's: missing %s, extra %s" %
               (sorted(set(expected) - set(written))[:5], sorted(set(written) - set(expected))[:5]))
    differing = [r for r in sorted(set(written) & set(expected)) if sha256(written[r]) != sha256(expected[r])]
    test.check(not differing, "%d outputs are not byte for byte the one-machine run's: %s" %
               (len(differing), differing[:5]))
    test.check(all(r.endswith(EXT[form]) for r in written), "outputs not named %s: %s" %
               (EXT[form], [r for r in written if not r.endswith(EXT[form])][:5]))
    left = temporaries(out)
    test.check(sorted(left) == sorted(allowed_temporaries),
               "temporaries left: %s, where %s are due" % (left, list(allowed_temporaries)))
    return lines_of


def count_lines(path):
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return len(f.readlines())


def resumed_held_input(test, temporary, out, manifest, skip_lines):
    """The input whose temporary the killed task held: the run that resumed its shard
    (the manifest's lines after the first skip_lines) must have converted it."""
    folder, name = os.path.split(os.path.relpath(temporary, out))
    relative = os.path.join(folder, os.path.splitext(name[1:name.rindex(".part-")])[0] + ".cmp")
    with open(manifest) as f:
        lines = [json.loads(text) for text in f.readlines()[skip_lines:] if text.strip()]
    statuses = [line.get("status") for line in lines if line.get("input", "").endswith("/" + relative)]
    test.check(statuses == ["converted"], "the resumed run's lines for %s, held by the killed task: %s" %
               (relative, statuses))


def held_temporary(text):
    """The temporary a task holding at the test hook names: its path, writer and host."""
    marker = "cmptool-test: holding at "
    for line in text[:text.rfind("\n") + 1].splitlines():  # whole lines only
        if marker in line:
            path = line.split(marker, 1)[1].strip()
            name = os.path.basename(path)
            writer, host = name.rsplit(".part-", 1)[1].split("@", 1)
            return path, int(writer.split("-")[0]), host
    return None

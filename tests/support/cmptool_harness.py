"""The harness of the cmptool tests: cmptool run as a user runs it (natively, or the
Win32 build under Wine), on a pseudo-terminal or in a CPU-limited cgroup, failures
kept, and outputs decoded by readers no one here wrote (libtiff's tiffinfo,
GraphicsMagick, GDAL, ImageMagick); and the helpers several tests share: digests,
the shard rule, the host name in temporary names, a PNG writer, pdftotext's words.
The test scripts import it through the PYTHONPATH CTest gives them (tests/support,
tests/pages for the fixtures' maker, tests/tools/readers).
"""
import hashlib
import os
import re
import shutil
import socket
import struct
import subprocess

from bitmaps import compare, read_pnm


PAGES = ["page_row1", "page_shapes", "page_noise"]
# Debian's ImageMagick by its own name: another "convert" may stand before it on PATH.
IMAGEMAGICK = shutil.which("convert-im6.q16") or "convert"


def run_on_terminal(command):
    """Runs command with its standard error on a pseudo-terminal and its standard output
    in a pipe; gives the finished process and every byte it wrote to the terminal."""
    import pty
    master, slave = pty.openpty()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    told = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other side has gone
            break
        if not chunk:
            break
        told += chunk
    os.close(master)
    return result, told


def make_cpu_cgroup(quota, period):
    """A new cgroup limited to quota microseconds of CPU time per period: under the
    cgroup v2 mount where its top passes the CPU controller down, else under a v1
    mount of the CPU controller. None where none can be made (not root, no such
    mount)."""
    with open("/proc/self/mountinfo") as f:
        mounts = [line.split() for line in f]
    for fields in mounts:
        dash = fields.index("-")
        kind, point, options = fields[dash + 1], fields[4], fields[dash + 3].split(",")
        if kind == "cgroup2":
            try:
                with open(os.path.join(point, "cgroup.subtree_control")) as f:
                    if "cpu" not in f.read().split():
                        continue
            except OSError:
                continue
            limits = {"cpu.max": "%d %d" % (quota, period)}
        elif kind == "cgroup" and "cpu" in options:
            limits = {"cpu.cfs_period_us": str(period), "cpu.cfs_quota_us": str(quota)}
        else:
            continue
        group = os.path.join(point, "viv-jobs-%d" % os.getpid())
        try:
            os.mkdir(group)
        except OSError:
            continue
        try:
            for name, value in limits.items():
                with open(os.path.join(group, name), "w") as f:
                    f.write(value)
            return group
        except OSError:
            os.rmdir(group)
    return None


def join_cgroup(group):
    """Moves the calling process into group (run in the child, before it starts the tool)."""
    with open(os.path.join(group, "cgroup.procs"), "w") as f:
        f.write(str(os.getpid()))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def shard_of(relative, count):
    """The documented rule: the first 8 bytes of the SHA-256 of the relative path,
    big-endian, modulo N, plus one."""
    return int.from_bytes(hashlib.sha256(relative.encode()).digest()[:8], "big") % count + 1


def host_name():
    """This host's name as the tool writes it into its temporary names."""
    return "".join(c if c.isalnum() or c in ".-_" else "_" for c in socket.gethostname()) or "localhost"


def write_png(path, width, length, depth, color, rows, palette=None, phys=None):
    """A PNG of unfiltered rows, with a palette and a pHYs (per metre) when given."""
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, length, depth, color, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if phys:
        out += chunk(b"pHYs", struct.pack(">IIB", phys, phys, 1))
    out += chunk(b"IDAT", zlib.compress(b"".join(b"\0" + bytes(r) for r in rows))) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def bbox_words(pdf, page=None):
    """pdftotext -bbox's words of pdf: (text, xMin, yMin, xMax, yMax) each."""
    args = ["pdftotext", "-bbox"] + (["-f", str(page), "-l", str(page)] if page else []) + [pdf, "-"]
    html = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    return [(m.group(5), float(m.group(1)), float(m.group(2)), float(m.group(3)), float(m.group(4)))
            for m in re.finditer(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">'
                                 r'([^<]*)</word>', html)]


class Harness:
    """Runs cmptool (natively, or the Win32 build under Wine) on files of a scratch
    folder, keeps the failures, and has readers no one here wrote decode its outputs."""

    def __init__(self, tool, data, scratch, wine):
        self.tool, self.data, self.scratch, self.wine = tool, data, scratch, wine
        self.failures = []

    # ---- running things ---------------------------------------------------------

    def name(self, path):
        """A path as the tool is given it: Wine sees the Linux root as drive Z."""
        return "Z:" + path if self.wine and path.startswith("/") else path

    def command(self, args, tool=None):
        """The command line that runs the tool (the Win32 build under Wine) on args."""
        tool = tool or self.tool
        return (["wine", tool] if tool.endswith(".exe") else [tool]) + [self.name(a) for a in args]

    def run(self, args, stdin=None, cwd=None, tool=None):
        command = self.command(args, tool)
        # URLs reach only the test's own server, and the driver's cache is the scratch
        # folder's.
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "ftp_proxy",
                                                                      "all_proxy", "no_proxy")}
        env.update(WINEDEBUG="-all", NO_PROXY="127.0.0.1", VIVERE_NET_CACHE_DIR=self.name(self.path("net-cache")),
                   VIVERE_NET_CONNECT_TIMEOUT="5", VIVERE_NET_STALL_TIMEOUT="5")
        env.setdefault("SOURCE_DATE_EPOCH", "1700000000")
        return subprocess.run(command, input=stdin, capture_output=True, env=env, cwd=cwd)

    def cmptool(self, what, args, stdin=None, want=0, cwd=None, tool=None):
        result = self.run(args, stdin, cwd, tool)
        if result.returncode != want:
            self.fail("%s: exit %d (want %d): %s" % (what, result.returncode, want,
                                                     result.stderr.decode(errors="replace").strip()))
        return result

    def fail(self, message):
        self.failures.append(message)

    def path(self, *names):
        return os.path.join(self.scratch, *names)

    def fixture(self, page, ext=".cmp"):
        return os.path.join(self.data, page + ext)

    def bitmap(self, page):
        return read_pnm(self.fixture(page, ".pbm"))

    # ---- readers no one here wrote ----------------------------------------------

    def same(self, what, pnm, expected):
        message = compare(what, read_pnm(pnm), expected)
        if message:
            self.fail(message)

    def gm_decodes(self, what, image, expected):
        out = self.path("gm-%d.pbm" % len(os.listdir(self.scratch)))
        subprocess.run(["gm", "convert", image, out], check=True)
        self.same(what + " (GraphicsMagick)", out, expected)

    def cals_decodes(self, what, cals, expected, dpi=300):
        """GDAL, GraphicsMagick and ImageMagick (within its default resource limits)
        decode cals as expected; its header's density record says dpi, or is blank
        (dpi None: the driver's header kept, which ImageMagick refuses)."""
        with open(cals, "rb") as f:
            header = f.read(2048)
        if not header.startswith(b"srcdocid: NONE"):
            self.fail("%s: %s does not start with the written header" % (what, cals))
            return
        record = (b"rdensty: %04d" % dpi if dpi else b"").ljust(128)
        if header[1152:1280] != record:
            self.fail("%s: the density record is %r, want %r" % (what, header[1152:1280].rstrip(), record.rstrip()))
        gdal = self.path("gdal-%d.pgm" % len(os.listdir(self.scratch)))
        # GDAL gives a paletted band; expanded to grey, black is 0 and white 255.
        subprocess.run(["gdal_translate", "-q", "-of", "PNM", "-expand", "gray", cals, gdal], check=True)
        self.same(what + " (GDAL)", gdal, expected)
        self.gm_decodes(what, cals, expected)
        if dpi:
            magick = self.path("im-%d.pbm" % len(os.listdir(self.scratch)))
            result = subprocess.run([IMAGEMAGICK, cals, magick], capture_output=True, text=True)
            if result.returncode != 0:
                self.fail("%s (ImageMagick): exit %d: %s" % (what, result.returncode, result.stderr.strip()))
                return
            self.same(what + " (ImageMagick)", magick, expected)

    def tiff_pages(self, tiff):
        """tiffinfo's directories: a dict of its 'Name: value' lines each."""
        text = subprocess.run(["tiffinfo", tiff], capture_output=True, text=True, check=True).stdout
        pages = []
        for line in text.splitlines():
            if line.startswith("TIFF Directory"):
                pages.append({})
            elif ":" in line and pages:
                key, value = line.strip().split(":", 1)
                pages[-1][key] = value.strip()
        return pages

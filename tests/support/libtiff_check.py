"""libtiff's own tools on every TIFF cmptool wrote: tiffdump reads its structure,
tiffinfo -D its fields and every strip decoded, tiffcp copies it page by page; each
must end well without a word on standard error."""
import os
import subprocess

SOFTWARE = b"\0cmptool "  # the Software field's text, after the field before it


def written_by_cmptool(path):
    with open(path, "rb") as f:
        head = f.read(4)
        if head not in (b"II*\0", b"II+\0"):
            return False
        f.seek(0)
        return SOFTWARE[1:] in f.read()


def libtiff_faults(path, copy):
    """What tiffdump, tiffinfo and tiffcp find wrong with path; copy is a scratch name."""
    faults = []
    for command in (["tiffdump", path], ["tiffinfo", "-M", "0", "-D", path], ["tiffcp", "-m", "0", path, copy]):
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0 or result.stderr.strip():
            faults.append("%s: exit %d: %s" % (" ".join(command), result.returncode, result.stderr.strip()))
    if os.path.exists(copy):
        os.remove(copy)
    return faults


def check_written_tiffs(folder, expect_some=False):
    """libtiff_faults of every TIFF under folder that cmptool wrote (its temporaries,
    named with a leading dot, and TIFFs the tests made themselves left alone); with
    expect_some, finding none is a fault too."""
    faults, seen = [], 0
    copy = os.path.join(folder, ".libtiff-copy.tif")
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            path = os.path.join(root, name)
            if name.startswith(".") or not name.lower().endswith((".tif", ".tiff")) or not os.path.isfile(path) \
                    or os.path.islink(path) or not written_by_cmptool(path):
                continue
            seen += 1
            faults += libtiff_faults(path, copy)
    if expect_some and seen == 0:
        faults.append("no TIFF that cmptool wrote under %s for libtiff's tools to read" % folder)
    return faults

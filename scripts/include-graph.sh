#!/usr/bin/env bash
# Prints the include graph between folders: one line "FROM -> TO  N" for every pair of
# folders where N quoted #include lines in FROM's files name a file of TO. Includes are
# resolved the way our include paths find them: beside the including file first, then
# from the repository root, then by the path's ending among the tracked files (the
# folders given to the compiler as include directories). Run from anywhere in a
# checkout, or give a git revision to read that revision's tree instead of the work tree.
set -euo pipefail
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
exec python3 - "${1:-}" <<'PY'
import collections, os, re, subprocess, sys

rev = sys.argv[1]
def git(*args):
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True).stdout

if rev:
    files = git("ls-tree", "-r", "--name-only", rev).split()
    read = lambda path: git("show", f"{rev}:{path}")
else:
    files = git("ls-files").split()
    read = lambda path: open(path, encoding="utf-8", errors="replace").read()

sources = [f for f in files if re.search(r"\.(c|cpp|h|inc)$", f) or f.endswith(".h.in")]
known = set(files)
include_line = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)

def resolve(including, name):
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if beside in known:
        return beside
    if name in known:
        return name
    ending = [f for f in known if f.endswith("/" + name) or f == name + ".in"
              or f.endswith("/" + name + ".in")]
    return ending[0] if len(ending) == 1 else None

edges = collections.Counter()
for path in sources:
    for name in include_line.findall(read(path)):
        target = resolve(path, name)
        if target is None:
            continue  # generated at build time (gate_variants.inc)
        frm, to = os.path.dirname(path) or ".", os.path.dirname(target) or "."
        if frm != to:
            edges[(frm, to)] += 1
for (frm, to), count in sorted(edges.items()):
    print(f"{frm} -> {to}  {count}")
PY

#!/usr/bin/env bash
# Prints the include graph between folders: one line "FROM -> TO  N" for every pair of
# folders where N quoted #include lines in FROM's files name a file of TO. Includes are
# resolved the way our include paths find them: beside the including file first, then
# from the repository root, then by the path's ending among the tracked files (the
# folders given to the compiler as include directories). Run from anywhere in a
# checkout, or give a git revision to read that revision's tree instead of the work tree.
# The last lines name the folders that include each other ("cycles: none" when none do).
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
# Folders that include each other, directly or through others: one line per cycle's
# folders, found as the graph's strongly connected components of more than one folder.
graph = collections.defaultdict(set)
for frm, to in edges:
    graph[frm].add(to)
index, low, stack, on_stack, cycles = {}, {}, [], set(), []
def visit(node):
    index[node] = low[node] = len(index)
    stack.append(node); on_stack.add(node)
    for nxt in sorted(graph[node]):
        if nxt not in index:
            visit(nxt); low[node] = min(low[node], low[nxt])
        elif nxt in on_stack:
            low[node] = min(low[node], index[nxt])
    if low[node] == index[node]:
        component = []
        while True:
            member = stack.pop(); on_stack.discard(member); component.append(member)
            if member == node:
                break
        if len(component) > 1:
            cycles.append(sorted(component))
for node in sorted(set(graph) | {t for targets in graph.values() for t in targets}):
    if node not in index:
        visit(node)
for component in sorted(cycles):
    print("cycle: " + " <-> ".join(component))
if not cycles:
    print("cycles: none")
PY

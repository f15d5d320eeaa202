#!/usr/bin/env python3
"""Turns a module's export .def into an import .def whose entries carry NONAME, so
that the import library made from it binds every function by ordinal only.

  noname_def.py EXPORTS.def OUT.def DLLNAME
"""
import sys


def main():
    source, target, dll = sys.argv[1:4]
    out = ["LIBRARY %s" % dll, "EXPORTS"]
    in_exports = False
    for line in open(source):
        text = line.split(";", 1)[0].strip()
        if not text:
            continue
        if text.upper().startswith("EXPORTS"):
            in_exports = True
            continue
        if not in_exports or text.upper().startswith("LIBRARY"):
            continue
        words = text.split()
        name = words[0].split("=", 1)[0]
        ordinal = next(w for w in words[1:] if w.startswith("@"))
        out.append("  %s %s NONAME" % (name, ordinal))
    with open(target, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes the third-party notice and the Debian packages' copyright files from the rows
cmake/notices.cmake wrote (one a line, tab-separated: artefact, library, licence,
Debian package, statement file, compiled-in patterns, what carries it, holder).

Usage: make_notices.py --rows ROWS --license LICENSE --out DIR --source URL
                       --contact CONTACT [--packages PACKAGE...]

Writes DIR/THIRD-PARTY-NOTICES.txt and, for each package named, DIR/PACKAGE.copyright.
The statements are read as they are on this machine: Debian's copyright file of each
package named, or the file a row names.
"""
import argparse
import os
import re
import subprocess
import sys

DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def fail(message):
    sys.exit("make_notices.py: " + message)


class Row:
    def __init__(self, line):
        fields = line.rstrip("\n").split("\t")
        fields += [""] * (8 - len(fields))
        (self.artefact, self.library, self.license, self.package, self.statement,
         patterns, self.into, self.holder) = fields[:8]
        self.patterns = patterns.split()
        if self.package:
            self.statement = "/usr/share/doc/%s/copyright" % self.package
        if not os.path.isfile(self.statement):
            fail("%s: no copyright statement %s" % (self.library, self.statement))
        with open(self.statement, encoding="utf-8", errors="replace") as f:
            self.text = f.read()
        self.version = package_version(self.package) if self.package else ""

    def source(self):
        if self.package:
            return "Debian's %s %s" % (self.package, self.version)
        return self.statement


def package_version(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}\\n", package],
                          capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        fail("the package %s is not installed" % package)
    # A package installed for several architectures answers once for each.
    return done.stdout.split("\n")[0]


def paragraphs(text):
    """The paragraphs of a file in Debian's copyright format, each a dict of field to
    value (continuation lines kept, with their leading space)."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.split("\n"):
            if line.startswith((" ", "\t")) and name:
                fields[name] += "\n" + line
            elif ":" in line and not line.startswith("#"):
                name, value = line.split(":", 1)
                name = name.strip()
                fields[name] = value.strip()
        if fields:
            found.append(fields)
    return found


def is_dep5(text):
    return text.startswith("Format:") and "copyright-format" in text.split("\n", 1)[0]


def indented(text):
    """Text as the continuation lines of a field: each line indented, blank lines '.'."""
    lines = text.strip("\n").split("\n")
    return "\n".join(" " + line.rstrip() if line.strip() else " ." for line in lines)


def compiled_in_paragraphs(row):
    """The Files paragraph of a compiled-in library and its License paragraph's text."""
    comment = "Compiled into %s from %s." % (row.into or row.artefact, row.source())
    if is_dep5(row.text):
        found = paragraphs(row.text)
        main = next((p for p in found if p.get("Files", "").split() == ["*"]), None)
        if main is None:
            fail("%s: no 'Files: *' paragraph in %s" % (row.library, row.statement))
        name, _, text = main.get("License", "").partition("\n")
        if name.strip().lower() != row.license.lower():
            fail("%s: %s says its licence is %s, not %s"
                 % (row.library, row.statement, name.strip(), row.license))
        if not text.strip():
            standalone = next((p for p in found if "Files" not in p and
                               p.get("License", "").split("\n")[0].strip().lower()
                               == row.license.lower()), None)
            if standalone is None:
                fail("%s: no text of %s in %s" % (row.library, row.license, row.statement))
            text = standalone["License"].partition("\n")[2]
        copyright_field = main.get("Copyright", "")
        license_text = "\n".join(line.rstrip() for line in text.strip("\n").split("\n"))
    else:
        if not row.holder:
            fail("%s: %s is not in the machine-readable format: give HOLDER"
                 % (row.library, row.statement))
        copyright_field = row.holder
        license_text = indented(row.text)
    files = "Files: %s\nCopyright: %s\nLicense: %s\nComment: %s\n" % (
        " ".join(row.patterns), copyright_field, row.license, comment)
    return files, license_text


def words(text):
    """A licence text's words, whatever its wrapping and paragraph marks."""
    return " ".join(word for word in text.split() if word != ".")


def copyright_file(package, rows, own_license, source, contact):
    # The licence's text, without its title and copyright line.
    at = own_license.find("Permission is hereby granted")
    if at < 0:
        fail("LICENSE is not the MIT licence's text")
    own_text = indented(own_license[at:])
    holder = next((line.split("Copyright (c)", 1)[1].strip() for line in own_license.split("\n")
                   if line.startswith("Copyright (c)")), None)
    if holder is None:
        fail("LICENSE has no 'Copyright (c)' line")
    out = ["Format: %s\nUpstream-Name: VIVERE\nUpstream-Contact: %s\nSource: %s\n"
           % (DEP5_FORMAT, contact, source),
           "Files: *\nCopyright: %s\nLicense: Expat\n" % holder]
    licenses = {"expat": ("Expat", own_text)}
    linked = []
    for row in rows:
        if row.artefact != package:
            continue
        if not row.patterns:
            linked.append("%s (%s)" % (row.library, row.package or row.statement))
            continue
        files, text = compiled_in_paragraphs(row)
        out.append(files)
        key = row.license.lower()
        if key in licenses and words(licenses[key][1]) != words(text):
            # Two texts under one name (a BSD licence names its holder): the second is
            # told apart by its library's name.
            name = "%s~%s" % (row.license, re.sub(r"[^A-Za-z0-9]+", "", row.library))
            files = out.pop().replace("License: %s\n" % row.license, "License: %s\n" % name)
            out.append(files)
            licenses[name.lower()] = (name, text)
        elif key not in licenses:
            licenses[key] = (row.license, text)
    if linked:
        # Shared libraries of the system are not part of the package: their own
        # packages, which this one depends on, carry their copyright files.
        out[0] += "Comment: Links the system's shared %s.\n" % ", ".join(linked)
    for name, text in licenses.values():
        out.append("License: %s\n%s\n" % (name, text))
    return "\n".join(out)


def notice(rows, artefacts):
    out = ["Third-party software in VIVERE",
           "==============================",
           "",
           "VIVERE itself is under the MIT licence (LICENSE). Its artefacts carry or link",
           "the following libraries of others, each under its own licence; the statement of",
           "each, as Debian ships it, follows the list.",
           ""]
    statements = []
    for artefact in artefacts:
        own = [row for row in rows if row.artefact == artefact]
        if not own:
            continue
        out.append("%s:" % artefact)
        for row in own:
            how = "compiled into" if row.patterns else "the system's shared library, linked by"
            out.append("  %s (%s): %s %s; from %s" % (
                row.library, row.license, how, row.into or artefact, row.source()))
            # One statement may serve several packages (the GCC runtime's).
            if os.path.realpath(row.statement) not in statements:
                statements.append(os.path.realpath(row.statement))
        out.append("")
    for statement in statements:
        row = next(r for r in rows if os.path.realpath(r.statement) == statement)
        out += ["", "=" * 79, "%s: %s" % (row.library, row.source()), "=" * 79, "",
                row.text.rstrip("\n"), ""]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", required=True)
    parser.add_argument("--license", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--contact", required=True)
    parser.add_argument("--packages", nargs="*", default=[])
    args = parser.parse_args()
    with open(args.rows, encoding="utf-8") as f:
        rows = [Row(line) for line in f if line.strip()]
    with open(args.license, encoding="utf-8") as f:
        own_license = f.read()
    artefacts = []
    for row in rows:
        if row.artefact not in artefacts:
            artefacts.append(row.artefact)
    with open(os.path.join(args.out, "THIRD-PARTY-NOTICES.txt"), "w", encoding="utf-8") as f:
        f.write(notice(rows, artefacts))
    for package in args.packages:
        with open(os.path.join(args.out, package + ".copyright"), "w", encoding="utf-8") as f:
            f.write(copyright_file(package, rows, own_license, args.source, args.contact))


main()

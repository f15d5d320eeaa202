#!/usr/bin/env python3
"""Makes cmptool's manual page with help2man: the tool's own --help and --version for
the synopsis and global options, a COMMANDS section written from each command's
--help (the commands are those the tool's --help lists), and the hand-written
sections of the .h2m file.

Usage: make_manpage.py --help2man HELP2MAN --tool CMPTOOL --extra EXTRA.h2m --out OUT.1
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

SECTION = re.compile(r"^([A-Z][A-Za-z ]*):\s*$")
ITEM = re.compile(r"^\s{2}(\S.*?)(?:\s{2,}(\S.*))?$")


def roff(text):
    """Text safe in a roff line: backslashes and hyphens escaped, no leading dot."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def sections(help_text):
    """(heading, [lines]) in order; text before the first heading has heading None."""
    result, heading, lines = [], None, []
    for line in help_text.splitlines():
        match = SECTION.match(line)
        if match:
            result.append((heading, lines))
            heading, lines = match.group(1), []
        else:
            lines.append(line)
    result.append((heading, lines))
    return result


def items(lines):
    """(term, description) of a section's indented lines, up to the first line that is
    not indented. A term too long for its column is followed by one space only; a
    required positional is cut after its REQUIRED mark."""
    found = []
    for line in lines:
        if not line.strip():
            continue
        if not line.startswith(" "):
            break
        match = ITEM.match(line)
        if match and not line.startswith("    "):
            term, description = match.group(1), match.group(2) or ""
            if not description and " REQUIRED " in term:
                term, description = term.split(" REQUIRED ", 1)
                term += " REQUIRED"
            found.append([term, description])
        elif found:
            found[-1][1] = (found[-1][1] + " " + line.strip()).strip()
    return found


def trailing(lines):
    """The lines after a section's indented items."""
    for at, line in enumerate(lines):
        if line.strip() and not line.startswith(" "):
            return [l.strip() for l in lines[at:] if l.strip()]
    return []


def run_help(tool, *words):
    done = subprocess.run([tool, *words, "--help"], capture_output=True, text=True, check=True)
    return done.stdout


def command_section(tool):
    parts = dict((h, l) for h, l in sections(run_help(tool)))
    commands = [term.split()[0] for term, _ in items(parts.get("Subcommands", []))]
    # What every command's help ends with is the tool's own, shown once in DESCRIPTION.
    common = set(trailing(parts.get("Subcommands", [])))
    if not commands:
        sys.exit("make_manpage.py: the tool's --help lists no commands")
    out = ["[COMMANDS]"]
    for command in commands:
        text = run_help(tool, command)
        out.append('.SS "%s"' % roff(command))
        for heading, lines in sections(text):
            if heading is None:
                for line in lines:
                    if line.startswith("Usage:"):
                        out += [".PP", ".B " + roff(line[len("Usage:"):].strip())]
                    elif line.strip():
                        out += [".PP", roff(line.strip())]
            else:
                if heading not in ("Options", "Positionals"):
                    out += [".PP", ".I " + roff(heading)]
                for term, description in items(lines):
                    out += [".TP", ".B " + roff(term), roff(description)]
            for line in trailing(lines) if heading is not None else []:
                if line not in common:
                    out += [".PP", roff(line)]
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--help2man", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--extra", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with open(args.extra) as f:
        extra = f.read()
    with tempfile.TemporaryDirectory() as scratch:
        include = os.path.join(scratch, "commands.h2m")
        with open(include, "w") as f:
            f.write(command_section(args.tool))
        # The tool is named by its base name in the page, whatever its path here.
        os.symlink(os.path.abspath(args.tool), os.path.join(scratch, "cmptool"))
        extra_file = os.path.join(scratch, "extra.h2m")
        with open(extra_file, "w") as f:
            f.write(extra)
        page = os.path.join(scratch, "cmptool.1")
        subprocess.run([args.help2man, "--no-info", "--section=1",
                        "--name=convert .CMP pages to TIFF, PDF, PNG and CALS files",
                        "--include=" + include, "--include=" + extra_file,
                        "--output=" + page, "./cmptool"], cwd=scratch, check=True)
        with open(page) as f:
            text = f.read()
    with open(args.out, "w") as f:
        f.write(text)


main()

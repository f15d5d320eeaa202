#!/usr/bin/env python3
"""Writes a C source that prints every constant, struct size and field offset the
public headers declare, one per line; compiled as C99, C11 and C++ it must print the
same lines.

Usage: make_dump.py INCLUDE_DIR OUT.c
"""
import os
import re
import sys

ENUM = re.compile(r"(?:VIV_ENUM\(\w+\)|enum\s+\w+\s*(?::\s*\w+)?)\s*\{(.*?)\}", re.S)
CONSTANT = re.compile(r"^\s*([A-Z][A-Z0-9_]+)\s*=", re.M)
STRUCT = re.compile(r"^struct\s+(\w+)\s*\{", re.M)
FIELD = re.compile(r"([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*;")


def struct_fields(text, start):
    """Field names at the struct's own level, from the body after its brace; fields of
    a nested struct, and lines under a preprocessor condition, are left out."""
    fields, depth, at, in_condition = [], 1, start, 0
    for line in text[start:].splitlines():
        stripped = line.split("//")[0].strip()
        if stripped.startswith("#if"):
            in_condition += 1
        elif stripped.startswith("#endif"):
            in_condition -= 1
        elif not stripped.startswith("#"):
            closes_nested = depth == 2 and stripped.startswith("}")
            if (depth == 1 or closes_nested) and not in_condition and "(" not in stripped:
                match = FIELD.search(stripped)
                if match:
                    fields.append(match.group(1))
            depth += stripped.count("{") - stripped.count("}")
            if depth <= 0:
                break
    return fields


def main():
    include, out = sys.argv[1], sys.argv[2]
    headers = sorted(h for h in os.listdir(include) if h.endswith(".h"))
    constants, structs = [], []
    for header in headers:
        with open(os.path.join(include, header)) as f:
            text = f.read()
        code = re.sub(r"#define[^\n]*(?:\\\n[^\n]*)*", "", text)
        for block in ENUM.finditer(code):
            constants += CONSTANT.findall(block.group(1))
        for match in STRUCT.finditer(code):
            structs.append((match.group(1), struct_fields(code, match.end())))
    lines = ['#include <stdio.h>', '#include "vivere.h"', '#include "cmp_format.h"',
             '#include "loclib.h"', "", "int main(void) {"]
    for name in constants:
        lines.append('  printf("%s %%lld\\n", (long long)(%s));' % (name, name))
    for error in ["ERR_OPEN", "ERR_END_OF_DATA"]:
        lines.append('  printf("lookup %s %%s\\n", VivErrorLookup(%s)->name);' % (error, error))
    for name, fields in structs:
        lines.append('  printf("sizeof %s %%u\\n", (unsigned)sizeof(%s));' % (name, name))
        for field in fields:
            lines.append('  printf("offsetof %s.%s %%u\\n", (unsigned)offsetof(%s, %s));'
                         % (name, field, name, field))
    lines += ["  return 0;", "}", ""]
    if len(constants) < 20 or len(structs) < 5:
        sys.exit("too few constants or structs found: %d, %d" % (len(constants), len(structs)))
    with open(out, "w") as f:
        f.write("\n".join(lines))


main()

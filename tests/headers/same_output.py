#!/usr/bin/env python3
"""Runs each program (through the emulator words before --, if any) and fails unless
all print the same lines.

Usage: same_output.py [EMULATOR...] -- PROGRAM...
"""
import subprocess
import sys

split = sys.argv.index("--")
emulator, programs = sys.argv[1:split], sys.argv[split + 1:]
outputs = [subprocess.run(emulator + [p], check=True, capture_output=True, text=True).stdout
           for p in programs]
if not outputs[0].strip():
    sys.exit("%s printed nothing" % programs[0])
for program, output in zip(programs[1:], outputs[1:]):
    if output != outputs[0]:
        first, other = outputs[0].splitlines(), output.splitlines()
        differing = [(a, b) for a, b in zip(first, other) if a != b][:5]
        sys.exit("%s and %s differ (%d and %d lines): %s"
                 % (programs[0], program, len(first), len(other), differing))
print("%d programs, %d lines each, the same" % (len(programs), len(outputs[0].splitlines())))

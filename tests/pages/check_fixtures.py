#!/usr/bin/env python3
"""Makes the page fixtures again into a scratch folder and compares them with the
committed ones: the files in tests/data are what make_fixtures.py makes.

Usage: check_fixtures.py SCRATCH_FOLDER DATA_FOLDER
"""
import os
import shutil
import subprocess
import sys


def main():
    scratch, data = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run([sys.executable, os.path.join(here, "make_fixtures.py"), scratch], check=True,
                   stdout=subprocess.DEVNULL)
    made = sorted(os.listdir(scratch))
    if not made:
        sys.exit("the script made no fixtures")
    differ = []
    for name in made:
        with open(os.path.join(scratch, name), "rb") as f:
            fresh = f.read()
        committed_path = os.path.join(data, name)
        if not os.path.exists(committed_path):
            differ.append(name + " (not committed)")
            continue
        with open(committed_path, "rb") as f:
            if f.read() != fresh:
                differ.append(name)
    if differ:
        sys.exit("fixtures differ from what the script makes: " + ", ".join(differ))
    print("%d fixtures as the script makes them" % len(made))


if __name__ == "__main__":
    main()

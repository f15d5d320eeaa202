"""PDF readers no one here wrote, run over a batch of files each: PDFBox's Preflight
(PDF/A-1b validation, one Java process for the batch) and pdf.js (pdfjs-dist under
Node.js, from the package-lock.json beside this file, installed by `npm ci` into a
folder of the build's).
"""
import json
import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's libpdfbox2-java and what Preflight loads beside it.
PREFLIGHT_JARS = ["preflight", "pdfbox2", "xmpbox", "fontbox2", "commons-logging", "javax.activation", "jaxb-api"]


def preflight(paths):
    """{path: (valid, [error lines])} of Preflight's PDF/A-1b verdict on each file."""
    class_path = ":".join("/usr/share/java/%s.jar" % jar for jar in PREFLIGHT_JARS)
    result = subprocess.run(["java", "-cp", class_path, os.path.join(HERE, "PreflightBatch.java")] + list(paths),
                            capture_output=True, text=True)
    verdicts, current = {}, None
    for line in result.stdout.splitlines():
        found = re.match(r"(.*): is (not )?a valid PDF/A-1b file$", line)
        if found and found.group(1) in paths:
            current = found.group(1)
            verdicts[current] = (found.group(2) is None, [])
        elif current is not None and line.startswith("  "):
            verdicts[current][1].append(line.strip())
    for path in paths:
        verdicts.setdefault(path, (False, ["Preflight said nothing of it: " + result.stderr.strip()[-2000:]]))
    return verdicts


def pdfjs(modules, paths, render_dpi=0):
    """{path: what pdfjs_read.mjs says of it} for each file; modules is the folder
    `npm ci` installed into (its node_modules beside the script's copy there)."""
    script = os.path.join(modules, "pdfjs_read.mjs")
    with open(os.path.join(HERE, "pdfjs_read.mjs"), "rb") as f:
        source = f.read()
    if not os.path.exists(script) or open(script, "rb").read() != source:
        with open(script, "wb") as f:
            f.write(source)
    args = ["node", script] + (["--render", str(render_dpi)] if render_dpi else []) + list(paths)
    result = subprocess.run(args, capture_output=True, text=True)
    said = {}
    for line in result.stdout.splitlines():
        record = json.loads(line)
        said[record["file"]] = record
    for path in paths:
        said.setdefault(path, {"file": path, "error": "pdf.js said nothing: " + result.stderr.strip()[-2000:]})
    return said


def pdfjs_words(page):
    """The words of one page as pdf.js gives its text: (text, xMin, xMax, baseline y
    from the top) each, in points. Every glyph of the glyphless font advances alike,
    so a word's place inside an item follows from its characters' count. Level text
    only (a rotated item gives its words along its baseline, projected)."""
    words = []
    height = page["height"]
    for item in page["items"]:
        text = item["str"]
        if not text.strip():
            continue
        a, b, _, _, e, f = item["transform"]
        scale = (a * a + b * b) ** 0.5 or 1.0
        cos, sin = a / scale, b / scale
        advance = item["width"] / len(text)
        for found in re.finditer(r"\S+", text):
            start = found.start() * advance
            end = found.end() * advance
            x1, x2 = e + cos * start, e + cos * end
            y = height - (f + sin * (start + end) / 2)
            words.append((found.group(0), min(x1, x2), max(x1, x2), y))
    return words

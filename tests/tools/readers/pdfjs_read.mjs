// pdf.js (pdfjs-dist's legacy build for Node.js) reads PDFs as Firefox shows them:
// for each file one JSON line with its page count, each page's size in points, the
// document's /Info and XMP metadata as pdf.js gives them, and each page's text items
// (string, transform, width, height). With --render DPI, each page is drawn on a
// canvas (@napi-rs/canvas) at DPI and written beside the file as FILE-pdfjs-N.pgm
// (N from 1), 8-bit grey.
//
//   node pdfjs_read.mjs [--render DPI] FILE...
import fs from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");

function pgm(width, height, rgba) {
  const grey = Buffer.alloc(width * height);
  for (let i = 0; i < width * height; ++i) {
    // Drawn over white: what is not painted stays white.
    const alpha = rgba[4 * i + 3] / 255;
    const value = (rgba[4 * i] * 0.299 + rgba[4 * i + 1] * 0.587 + rgba[4 * i + 2] * 0.114) * alpha + 255 * (1 - alpha);
    grey[i] = Math.round(value);
  }
  return Buffer.concat([Buffer.from(`P5\n${width} ${height}\n255\n`), grey]);
}

function multiply(m, n) {
  return [m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3], m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]];
}

// Where each glyph pdf.js shows on a page lands: the page's operator list as pdf.js
// parses it (its fonts' widths, its text operators), followed through the text state
// as a renderer does. Gives the words, split at spaces: [text, xMin, xMax, baseline y
// from the page's top], in points.
async function glyphWords(page, height) {
  const list = await page.getOperatorList();
  const { OPS } = pdfjs;
  const stack = [];
  let ctm = [1, 0, 0, 1, 0, 0];
  let tm = [1, 0, 0, 1, 0, 0];
  let lm = [1, 0, 0, 1, 0, 0];
  let size = 0, scale = 1, charSpacing = 0, wordSpacing = 0, rise = 0, leading = 0, fontMatrix = [0.001];
  const words = [];
  let word = null;
  const end = () => {
    if (word) words.push([word.text, word.xMin, word.xMax, word.y]);
    word = null;
  };
  for (let i = 0; i < list.fnArray.length; ++i) {
    const fn = list.fnArray[i];
    const args = list.argsArray[i];
    if (fn === OPS.save) stack.push(ctm);
    else if (fn === OPS.restore) ctm = stack.pop() || ctm;
    else if (fn === OPS.transform) ctm = multiply(args, ctm);
    else if (fn === OPS.beginText) tm = lm = [1, 0, 0, 1, 0, 0];
    else if (fn === OPS.setFont) {
      size = args[1];
      const font = page.commonObjs.has(args[0]) ? page.commonObjs.get(args[0]) : null;
      fontMatrix = font?.fontMatrix || [0.001];
    } else if (fn === OPS.setHScale) scale = args[0] / 100;
    else if (fn === OPS.setCharSpacing) charSpacing = args[0];
    else if (fn === OPS.setWordSpacing) wordSpacing = args[0];
    else if (fn === OPS.setTextRise) rise = args[0];
    else if (fn === OPS.setLeading) leading = args[0];
    else if (fn === OPS.setTextMatrix) tm = lm = Array.from(args.length === 1 ? args[0] : args).slice(0, 6);
    else if (fn === OPS.moveText) tm = lm = multiply([1, 0, 0, 1, args[0], args[1]], lm);
    else if (fn === OPS.setLeadingMoveText) {
      leading = -args[1];
      tm = lm = multiply([1, 0, 0, 1, args[0], args[1]], lm);
    } else if (fn === OPS.nextLine) tm = lm = multiply([1, 0, 0, 1, 0, -leading], lm);
    else if (fn === OPS.showText || fn === OPS.showSpacedText) {
      for (const glyph of args[0]) {
        if (typeof glyph === "number") {
          tm = multiply([1, 0, 0, 1, (-glyph / 1000) * size * scale, 0], tm);
          end();
          continue;
        }
        const advance = (glyph.width * fontMatrix[0] * size + charSpacing + (glyph.unicode === " " ? wordSpacing : 0)) *
          scale;
        const at = multiply([size * scale, 0, 0, size, 0, rise], multiply(tm, ctm));
        const x1 = at[4];
        const y1 = at[5];
        const next = multiply([1, 0, 0, 1, advance, 0], tm);
        const after = multiply(multiply([size * scale, 0, 0, size, 0, rise], next), ctm);
        if (glyph.unicode.trim() === "") {
          end();
        } else {
          if (!word) word = { text: "", xMin: Infinity, xMax: -Infinity, y: height - y1 };
          word.text += glyph.unicode;
          word.xMin = Math.min(word.xMin, x1, after[4]);
          word.xMax = Math.max(word.xMax, x1, after[4]);
        }
        tm = next;
      }
      end();
    } else if (fn === OPS.endText) end();
  }
  end();
  return words;
}

async function read(path, renderDpi) {
  const data = new Uint8Array(fs.readFileSync(path));
  const document = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false })
    .promise;
  const metadata = await document.getMetadata();
  const said = { numPages: document.numPages, info: metadata.info, xmp: null, pages: [] };
  if (metadata.metadata) said.xmp = Object.fromEntries(metadata.metadata);
  for (let number = 1; number <= document.numPages; ++number) {
    const page = await document.getPage(number);
    const viewport = page.getViewport({ scale: 1 });
    const content = await page.getTextContent();
    const items = content.items
      .filter((item) => item.str !== undefined)
      .map((item) => ({ str: item.str, transform: item.transform, width: item.width, height: item.height,
                        hasEOL: item.hasEOL }));
    said.pages.push({ view: page.view, userUnit: page.userUnit, width: viewport.width, height: viewport.height,
                      items, words: await glyphWords(page, page.view[3]) });
    if (renderDpi) {
      const { createCanvas } = require("@napi-rs/canvas");
      const scaled = page.getViewport({ scale: renderDpi / 72 });
      const width = Math.round(scaled.width);
      const height = Math.round(scaled.height);
      const canvas = createCanvas(width, height);
      const context = canvas.getContext("2d");
      context.fillStyle = "#ffffff";
      context.fillRect(0, 0, width, height);
      await page.render({ canvasContext: context, canvas, viewport: scaled }).promise;
      const pixels = context.getImageData(0, 0, width, height).data;
      fs.writeFileSync(`${path}-pdfjs-${number}.pgm`, pgm(width, height, pixels));
    }
    page.cleanup();
  }
  await document.destroy();
  return said;
}

const args = process.argv.slice(2);
let renderDpi = 0;
if (args[0] === "--render") {
  renderDpi = Number(args[1]);
  args.splice(0, 2);
}
let failed = false;
for (const path of args) {
  try {
    process.stdout.write(JSON.stringify({ file: path, ...(await read(path, renderDpi)) }) + "\n");
  } catch (error) {
    failed = true;
    process.stdout.write(JSON.stringify({ file: path, error: String(error) }) + "\n");
  }
}
process.exitCode = failed ? 1 : 0;  // leaving by itself, once standard output is written

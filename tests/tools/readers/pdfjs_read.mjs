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
                      items });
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

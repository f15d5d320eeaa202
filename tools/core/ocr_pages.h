// Recognised text for PDF outputs (--ocr): the recognition module, loaded once for
// the process; an engine for each job's thread; and a document's text layers and
// sidecar text.
#pragma once

#include <memory>
#include <string>

#include "glyphless_font.h"
#include "pdf_writer.h"
#include "tool.h"

// Loads the recognition module and opens the calling thread's engine for languages,
// before any job starts, so that a language whose data is missing stops the run at
// once. False with failure set; *usage true for that missing data (failure names the
// Debian packages that hold it).
bool PrepareOcr(const std::string& languages, Failure* failure, bool* usage);
// Closes the text recognition engines of every thread, once the run is over and no
// job thread uses them; a later recognition opens them again.
void CloseOcrEngines();

// True when languages is a list of Tesseract language names joined by '+' ("eng",
// "eng+deu", "chi_sim", "script/Latin"): names only, never a path elsewhere.
inline bool ValidLanguages(const std::string& languages) {
  size_t nameStart = 0;
  for (size_t i = 0; i <= languages.size(); ++i) {
    const char c = i < languages.size() ? languages[i] : '+';
    if (c == '+') {
      std::string name = languages.substr(nameStart, i - nameStart);
      if (name.compare(0, 7, "script/") == 0) name.erase(0, 7);
      if (name.empty()) return false;
      nameStart = i + 1;
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 (c == '/' && languages.compare(nameStart, 7, "script/") == 0 && i == nameStart + 6))) {
      return false;
    }
  }
  return true;
}

// What one page gave: made on whichever job's thread recognised it, written into the
// document in page order.
struct OcrPageText {
  std::string layer;  // the text layer's content stream, compressed; "" for a page without words
  std::string plain;  // with a sidecar: the page as plain text
  GlyphlessUse use;   // the codes the layer draws
};

// One PDF's recognised text.
class OcrDocument {
 public:
  virtual ~OcrDocument() = default;
  // Decodes input's page of width x length pels (a damaged page fails, as every
  // decode does) and recognises its text with this thread's engine, into *text for a
  // page shown at size. Several threads may recognise pages of one document at once.
  // False with failure set.
  virtual bool Recognise(const DriverEntries& driver, const std::string& input, uint32_t width, uint32_t length,
                         const PdfPageSize& size, OcrPageText* text, Failure* failure) const = 0;
  // Writes a page's text layer through writer, on the writer's thread, pages in their
  // order; extras gets what the page object needs. Nothing for a page without text.
  // False with failure->code set, or 0 when the writer refused a write.
  virtual bool WriteTextLayer(PdfWriter* writer, const OcrPageText& text, PdfPageExtras* extras,
                              Failure* failure) = 0;
  // After the last page: writes the font the text layers use (made to cover the
  // characters they hold) and, with a sidecar asked for, the pages' text, separated by
  // form feeds, to its temporary file. Failure as for WriteTextLayer.
  virtual bool Finish(PdfWriter* writer, Failure* failure) = 0;
  // Puts the sidecar in place, once the PDF is.
  virtual bool CommitSidecar(Failure* failure) = 0;
  // Before pages are recognised on jobs threads at once: opens an engine for each on
  // the calling thread, so that none opens while pages are read. False with failure set.
  virtual bool PrepareJobs(uint32_t jobs, Failure* failure) = 0;
};

// The recognised text of one PDF written with options (its languages, dpi and
// sidecar). Null with failure set where the build has no text recognition.
std::unique_ptr<OcrDocument> MakeOcrDocument(const OutputOptions& options, Failure* failure);

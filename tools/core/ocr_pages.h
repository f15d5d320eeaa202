// Recognised text for PDF outputs (--ocr): the recognition module, loaded once for
// the process; an engine for each job's thread; and a document's text layers and
// sidecar text.
#pragma once

#include <memory>
#include <string>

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

// One PDF's recognised text.
class OcrDocument {
 public:
  virtual ~OcrDocument() = default;
  // Decodes input's page of width x length pels (a damaged page fails, as every
  // decode does) and recognises its text with this thread's engine. False with
  // failure set.
  virtual bool Recognise(const DriverEntries& driver, const std::string& input, uint32_t width, uint32_t length,
                         Failure* failure) = 0;
  // Writes the text layer of the page last recognised, shown at size, through writer;
  // extras gets what the page object needs. Nothing for a page without text. False
  // with failure->code set, or 0 when the writer refused a write.
  virtual bool WriteTextLayer(PdfWriter* writer, const PdfPageSize& size, PdfPageExtras* extras,
                              Failure* failure) = 0;
  // After the last page: writes the font the text layers use (made to cover the
  // characters they hold) and, with a sidecar asked for, the pages' text, separated by
  // form feeds, to its temporary file. Failure as for WriteTextLayer.
  virtual bool Finish(PdfWriter* writer, Failure* failure) = 0;
  // Puts the sidecar in place, once the PDF is.
  virtual bool CommitSidecar(Failure* failure) = 0;
};

// The recognised text of one PDF written with options (its languages, dpi and
// sidecar). Null with failure set where the build has no text recognition.
std::unique_ptr<OcrDocument> MakeOcrDocument(const OutputOptions& options, Failure* failure);

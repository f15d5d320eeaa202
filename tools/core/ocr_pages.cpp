// Text recognition for PDF outputs. The module is loaded once for the process, with
// OpenMP held to one thread, since cmptool's jobs are what run side by side: each job
// thread has an engine of its own, opened when it first needs one and kept for the
// pages that follow, so a run loads the language data once a job. A page is decoded
// once for recognition; the image the PDF shows is still its coded bytes unchanged.
#include "ocr_pages.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "glyphless_font.h"
#include "ocr_module.h"
#include "output_file.h"
#include "page_decoder.h"
#include "pdf_text_layer.h"
#include "system.h"
#include "viv_errors.h"
#include "viv_win.h"

namespace {

// The text layer's font in the page's resources.
const char FONT_NAME[] = "/Ocr";

const OcrCalls* Calls(Failure* failure) {
  static std::once_flag once;
  static const OcrCalls* calls = nullptr;
  std::call_once(once, [] {
    // OpenMP reads its limit when it starts, which is when the module brings it in.
    LimitRecognitionThreads();
    HMODULE module = LoadLibraryA(OCR_MODULE);
    OcrCallsFn entry = module != nullptr ? ProcAs<OcrCallsFn>(GetProcAddress(module, OCR_CALLS_ENTRY)) : nullptr;
    if (entry != nullptr) calls = entry();
  });
  if (calls == nullptr)
    Fail(failure, OCR_MODULE, ERR_OPEN, "cannot load the text recognition module (libtesseract)");
  return calls;
}

// The language names of "deu+fra".
std::vector<std::string> LanguageNames(const std::string& languages) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < languages.size()) {
    size_t end = languages.find('+', start);
    if (end == std::string::npos) end = languages.size();
    names.push_back(languages.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// How the user adds the data for missing ("deu+fra").
std::string WhereDataGoes(const std::string& missing) { return WhereLanguageDataGoes(LanguageNames(missing)); }

// Tesseract's engines share its global parameters, which opening or closing one sets:
// no engine opens or closes while another reads a page; reads go on side by side.
std::shared_mutex EngineParameters;

// One thread's engine.
struct ThreadEngine {
  const OcrCalls* calls = nullptr;
  OcrEngine* engine = nullptr;
  std::string languages;
};

// Every thread's engine, closed by CloseOcrEngines when the run is over (the job
// threads live as long as the run), while the libraries the engines use still stand.
// A thread holds only a pointer to its own: a thread_local object with a destructor is
// destroyed through the C++ runtime's thread-exit hooks, which on mingw-w64 run in an
// order that crashes now and then as a Win32 process ends.
class Engines {
 public:
  // A new engine slot for the calling thread; null when memory is short.
  ThreadEngine* Add() {
    std::unique_ptr<ThreadEngine> made(new (std::nothrow) ThreadEngine);
    if (made == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    all_.push_back(made.get());
    return made.release();
  }
  void CloseAll() {
    std::lock_guard<std::mutex> hold(lock_);
    std::lock_guard<std::shared_mutex> closing(EngineParameters);
    for (ThreadEngine* held : all_) {
      if (held->engine != nullptr) held->calls->close(held->engine);
      held->engine = nullptr;
    }
  }

 private:
  std::mutex lock_;
  std::vector<ThreadEngine*> all_;
};

// Never destroyed: a thread's slot stays valid for as long as the thread may run.
Engines& AllEngines() {
  static Engines* all = new Engines;
  return *all;
}

thread_local ThreadEngine* ThisThread = nullptr;

// This thread's engine for languages, opened on first use. Null with failure set;
// *usage true when the languages' data is not installed.
// Engines opened ahead for the jobs of a document, for languages; each is taken by the
// first page a job's thread recognises, so that no engine opens while pages are read.
struct SpareEngines {
  std::mutex lock;
  std::string languages;
  std::vector<OcrEngine*> engines;
};

OcrEngine* EngineFor(const std::string& languages, Failure* failure, bool* usage, SpareEngines* spares = nullptr) {
  *usage = false;
  if (ThisThread == nullptr && (ThisThread = AllEngines().Add()) == nullptr) {
    Fail(failure, "--ocr", ERR_NO_MEMORY);
    return nullptr;
  }
  ThreadEngine& own = *ThisThread;
  if (own.engine != nullptr && own.languages == languages) return own.engine;
  const OcrCalls* calls = Calls(failure);
  if (calls == nullptr) return nullptr;
  if (spares != nullptr && own.engine == nullptr) {
    std::lock_guard<std::mutex> taking(spares->lock);
    if (!spares->engines.empty() && spares->languages == languages) {
      own.engine = spares->engines.back();
      spares->engines.pop_back();
      own.calls = calls;
      own.languages = languages;
      return own.engine;
    }
  }
  std::unique_lock<std::shared_mutex> hold(EngineParameters);
  if (own.engine != nullptr) calls->close(own.engine);
  own.engine = nullptr;
  own.calls = calls;
  char message[512];
  const int32_t result = calls->open(languages.c_str(), &own.engine, message, sizeof message);
  hold.unlock();
  if (result == OCR_NO_LANGUAGE) {
    *usage = true;
    const std::string missing = message;
    Fail(failure, "--lang " + languages, ERR_NOT_FOUND,
         std::string("Tesseract has no data for ") + (missing.find('+') == std::string::npos ? "the language " : "the languages ") +
             missing + "; " + WhereDataGoes(missing));
    return nullptr;
  }
  if (result != OCR_OK) {
    Fail(failure, OCR_MODULE, ERR_OPEN, message);
    return nullptr;
  }
  own.languages = languages;
  return own.engine;
}

class TesseractDocument : public OcrDocument {
 public:
  explicit TesseractDocument(const OutputOptions& options)
      : languages_(options.languages), dpi_(options.dpi), sidecarPath_(options.sidecar), pixels_(options.ocrPixels),
        folder_(options.folder) {}

  bool Recognise(const DriverEntries& driver, const std::string& input, uint32_t width, uint32_t length,
                 const PdfPageSize& size, OcrPageText* text, Failure* failure) const override;
  bool WriteTextLayer(PdfWriter* writer, const OcrPageText& text, PdfPageExtras* extras, Failure* failure) override;
  bool Finish(PdfWriter* writer, Failure* failure) override;
  bool CommitSidecar(Failure* failure) override;
  bool PrepareJobs(uint32_t jobs, Failure* failure) override;
  ~TesseractDocument() override;

 private:
  // The rows of input's page of width x length pels, decoded once and scaled down by
  // factor (a pel black when any of the factor x factor it stands for is): 1 for
  // black, (width / factor rounded up + 7) / 8 bytes a row.
  static bool Decode(const DriverEntries& driver, const std::string& input, uint32_t width, uint32_t length,
                     uint32_t factor, std::unique_ptr<uint8_t[]>* rows, Failure* failure);

  // What every job reads.
  const std::string languages_;
  const uint32_t dpi_;
  const std::string sidecarPath_;
  const uint64_t pixels_;  // the most pels a page is recognised at
  const FolderHandle* const folder_;  // the sidecar's, when the PDF's is given
  // What the pages written so far gave, on the writer's thread.
  std::string sidecar_;
  uint32_t pages_ = 0;
  uint32_t font_ = 0;  // reserved with the first text layer
  GlyphlessUse use_;
  std::unique_ptr<OutputFile> sidecarFile_;
  mutable SpareEngines spares_;
};

bool TesseractDocument::PrepareJobs(uint32_t jobs, Failure* failure) {
  bool usage = false;
  const OcrCalls* calls = Calls(failure);
  if (calls == nullptr || EngineFor(languages_, failure, &usage) == nullptr) return false;
  std::lock_guard<std::shared_mutex> hold(EngineParameters);
  std::lock_guard<std::mutex> adding(spares_.lock);
  spares_.languages = languages_;
  while (spares_.engines.size() + 1 < jobs) {
    OcrEngine* engine = nullptr;
    char message[512];
    if (calls->open(languages_.c_str(), &engine, message, sizeof message) != OCR_OK)
      return Fail(failure, OCR_MODULE, ERR_OPEN, message);
    spares_.engines.push_back(engine);
  }
  return true;
}

TesseractDocument::~TesseractDocument() {
  if (spares_.engines.empty()) return;
  Failure unused;
  const OcrCalls* calls = Calls(&unused);
  std::lock_guard<std::shared_mutex> hold(EngineParameters);
  for (OcrEngine* engine : spares_.engines) calls->close(engine);
}

bool TesseractDocument::Decode(const DriverEntries& driver, const std::string& input, uint32_t width,
                               uint32_t length, uint32_t factor, std::unique_ptr<uint8_t[]>* rows,
                               Failure* failure) {
  std::unique_ptr<PageDecoder> decoder = NewPageDecoder();
  if (decoder == nullptr) return Fail(failure, input, ERR_NO_MEMORY, "no memory to recognise the page's text");
  PageDecoder& page = *decoder;
  {
    std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, false, failure);
    if (source == nullptr || !page.Open(source.get(), input, failure)) return false;
  }
  if (page.width != width || page.length != length)
    return Fail(failure, input, ERR_BAD_FORMAT, "the page changed while it was read");
  const uint32_t scaledWidth = (width + factor - 1) / factor;
  const uint32_t scaledLength = (length + factor - 1) / factor;
  const size_t stride = (scaledWidth + 7) / 8;
  rows->reset(new (std::nothrow) uint8_t[stride * scaledLength]());
  if (*rows == nullptr) return Fail(failure, input, ERR_NO_MEMORY, "no memory to recognise the page's text");
  const size_t rowBytes = (width + 7) / 8;
  for (uint32_t y = 0; y < length; ++y) {
    const uint8_t* row = nullptr;
    if (!page.NextRow(&row, failure)) return false;
    uint8_t* into = rows->get() + stride * (y / factor);
    if (factor == 1) {
      memcpy(into, row, rowBytes);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      if ((row[x >> 3] & (0x80u >> (x & 7))) == 0) continue;
      const uint32_t to = x / factor;
      into[to >> 3] = static_cast<uint8_t>(into[to >> 3] | (0x80u >> (to & 7)));
    }
  }
  return page.Finish(failure);
}

// The least whole factor that brings a page of width x length pels to at most
// pixels pels.
uint32_t ScaleFactor(uint32_t width, uint32_t length, uint64_t pixels) {
  uint32_t factor = 1;
  while (static_cast<uint64_t>((width + factor - 1) / factor) * ((length + factor - 1) / factor) > pixels) ++factor;
  return factor;
}

bool TesseractDocument::Recognise(const DriverEntries& driver, const std::string& input, uint32_t width,
                                  uint32_t length, const PdfPageSize& size, OcrPageText* text,
                                  Failure* failure) const {
  *text = OcrPageText();
  bool usage = false;
  OcrEngine* engine = EngineFor(languages_, failure, &usage, &spares_);
  if (engine == nullptr) return false;
  const uint32_t factor = ScaleFactor(width, length, pixels_);
  std::unique_ptr<uint8_t[]> rows;
  if (!Decode(driver, input, width, length, factor, &rows, failure)) {
    if (failure->subject.empty()) failure->subject = input;
    return false;
  }
  const uint32_t scaledWidth = (width + factor - 1) / factor;
  const uint32_t scaledLength = (length + factor - 1) / factor;
  if (factor > 1)
    Note(input, "the page's " + std::to_string(static_cast<uint64_t>(width) * length) +
                    " pels pass --ocr-max-pixels " + std::to_string(pixels_) + ": its text is recognised at 1/" +
                    std::to_string(factor) + " of its size (" + std::to_string(scaledWidth) + " x " +
                    std::to_string(scaledLength) + ")");
  // The page's words stay the engine's until its next read: what the document needs
  // of them is taken here.
  OcrPage page;
  char message[512];
  const uint32_t flags = sidecarPath_.empty() ? 0u : static_cast<uint32_t>(OCR_PLAIN_TEXT);
  const uint32_t dpi = dpi_ / factor > 0 ? dpi_ / factor : 1;
  std::shared_lock<std::shared_mutex> reading(EngineParameters);
  const int32_t read = ThisThread->calls->read(engine, rows.get(), scaledWidth, scaledLength, (scaledWidth + 7) / 8, dpi,
                                          flags, &page, message, sizeof message);
  reading.unlock();
  if (read != OCR_OK)
    return Fail(failure, input, ERR_BAD_FORMAT, std::string("text recognition failed: ") + message);
  // The words back in the page's own pels, for a page recognised scaled down.
  std::vector<OcrWord> scaled;
  if (factor > 1) {
    const int32_t times = static_cast<int32_t>(factor);
    scaled.assign(page.words, page.words + page.wordCount);
    for (OcrWord& word : scaled) {
      word.left *= times;
      word.top *= times;
      word.right *= times;
      word.bottom *= times;
      word.baseX1 *= times;
      word.baseY1 *= times;
      word.baseX2 *= times;
      word.baseY2 *= times;
      word.lineHeight *= static_cast<float>(factor);
    }
    page.words = scaled.data();
  }
  if (!sidecarPath_.empty()) text->plain = page.plain;
  // A page without text needs neither the font nor a text layer.
  if (page.wordCount == 0) return true;
  // Where the image spans the page, a pel is this many of the page's units.
  const std::string operators =
      TextLayerOperators(page, length, size.high / 1000.0 / length, FONT_NAME, &text->use);
  if (!Deflate(operators.data(), operators.size(), &text->layer) || text->layer.empty())
    return Fail(failure, input, ERR_NO_MEMORY, "no memory to compress the page's text layer");
  return true;
}

bool TesseractDocument::WriteTextLayer(PdfWriter* writer, const OcrPageText& text, PdfPageExtras* extras,
                                       Failure* failure) {
  failure->code = 0;
  if (!sidecarPath_.empty()) {
    if (pages_++ > 0) sidecar_ += '\f';
    sidecar_ += text.plain;
  }
  if (text.layer.empty()) return true;
  for (uint32_t block = 0; block < 256; ++block) use_.blocks[block] = use_.blocks[block] || text.use.blocks[block];
  if (text.use.largest > use_.largest) use_.largest = text.use.largest;
  if (font_ == 0) font_ = writer->Reserve();
  const uint32_t stream = writer->Reserve();
  if (!writer->WriteStream(stream, "/Filter /FlateDecode", text.layer.data(), text.layer.size())) return false;
  extras->streams.push_back(stream);
  extras->resources = std::string("/Font << ") + FONT_NAME + " ";
  AppendPdfDecimal(&extras->resources, font_);
  extras->resources += " 0 R >>";
  return true;
}

bool TesseractDocument::Finish(PdfWriter* writer, Failure* failure) {
  failure->code = 0;
  if (font_ != 0 && !WriteGlyphlessFont(writer, font_, use_)) return false;
  if (sidecarPath_.empty()) return true;
  sidecarFile_ = std::make_unique<OutputFile>(sidecarPath_, folder_);
  if (!sidecarFile_->Create(failure)) return false;
  if (fwrite(sidecar_.data(), 1, sidecar_.size(), sidecarFile_->Stream()) != sidecar_.size())
    return Fail(failure, sidecarPath_, ERR_WRITE, "cannot write the text");
  return true;
}

bool TesseractDocument::CommitSidecar(Failure* failure) {
  return sidecarFile_ == nullptr || sidecarFile_->Commit(failure);
}

}  // namespace

void CloseOcrEngines() { AllEngines().CloseAll(); }

bool PrepareOcr(const std::string& languages, Failure* failure, bool* usage) {
  return EngineFor(languages, failure, usage) != nullptr;
}

std::unique_ptr<OcrDocument> MakeOcrDocument(const OutputOptions& options, Failure*) {
  return std::make_unique<TesseractDocument>(options);
}

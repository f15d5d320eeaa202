// The text recognition module: Tesseract's C++ API over a bilevel page, one
// TessBaseAPI per engine. What Tesseract and Leptonica would print is kept off the
// user's terminal; the host says what went wrong in its own words.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "ocr_module.h"
#include "viv_api.h"

struct OcrEngine {
  tesseract::TessBaseAPI api;
  std::vector<OcrWord> words;
  std::string text;
  std::string plain;
};

namespace {

void Tell(char* message, uint32_t capacity, const std::string& text) {
  if (capacity == 0) return;
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  memcpy(message, text.data(), n);
  message[n] = 0;
}

std::vector<std::string> SplitLanguages(const std::string& languages) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= languages.size()) {
    const size_t plus = languages.find('+', start);
    const size_t end = plus == std::string::npos ? languages.size() : plus;
    names.push_back(languages.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string Join(const std::vector<std::string>& names, size_t from) {
  std::string joined;
  for (size_t i = from; i < names.size(); ++i) joined += (joined.empty() ? "" : "+") + names[i];
  return joined;
}

// Loads names[from..] into api. Tesseract fails only when the first of them is
// missing and leaves out the others that are, so what it did not load is asked of it
// afterwards; after a failure the rest are tried without the first to learn which of
// them are missing too. False with missing filled when any is.
bool LoadLanguages(tesseract::TessBaseAPI* api, const std::vector<std::string>& names, size_t from,
                   std::vector<std::string>* missing) {
  if (from >= names.size()) return false;
  if (api->Init(nullptr, Join(names, from).c_str(), tesseract::OEM_DEFAULT) != 0) {
    missing->push_back(names[from]);
    LoadLanguages(api, names, from + 1, missing);
    return false;
  }
  std::vector<std::string> loaded;
  api->GetLoadedLanguagesAsVector(&loaded);
  for (size_t i = from; i < names.size(); ++i) {
    bool found = false;
    for (const std::string& name : loaded) found = found || name == names[i];
    if (!found) missing->push_back(names[i]);
  }
  return missing->empty();
}

int32_t Open(const char* languages, OcrEngine** engine, char* message, uint32_t capacity) {
  *engine = nullptr;
  Tell(message, capacity, "");
  std::unique_ptr<OcrEngine> made(new (std::nothrow) OcrEngine);
  if (made == nullptr) {
    Tell(message, capacity, "no memory for the text recognition engine");
    return OCR_FAILED;
  }
  // Tesseract's own messages (a missing data file, "Empty page!!") would go to
  // standard error from every job; the host reports failures itself.
  made->api.SetVariable("debug_file", "/dev/null");
  std::vector<std::string> missing;
  if (!LoadLanguages(&made->api, SplitLanguages(languages), 0, &missing)) {
    Tell(message, capacity, Join(missing, 0));
    return OCR_NO_LANGUAGE;
  }
  // The layout of a whole page, as Tesseract's command finds it; its API's default is
  // a single block of text.
  made->api.SetPageSegMode(tesseract::PSM_AUTO);
  *engine = made.release();
  return OCR_OK;
}

// A Leptonica 1-bit image of the rows: its words hold pels from the most significant
// bit, and 1 is black, as in the rows; only the byte order within a word differs.
Pix* MakePix(const uint8_t* rows, uint32_t width, uint32_t length, uint32_t stride, uint32_t dpi) {
  Pix* pix = pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(length), 1);
  if (pix == nullptr) return nullptr;
  pixSetResolution(pix, static_cast<l_int32>(dpi), static_cast<l_int32>(dpi));
  l_uint32* data = pixGetData(pix);
  const uint32_t wordsPerLine = static_cast<uint32_t>(pixGetWpl(pix));
  const uint32_t rowBytes = (width + 7) / 8;
  for (uint32_t y = 0; y < length; ++y) {
    const uint8_t* row = rows + static_cast<size_t>(y) * stride;
    l_uint32* line = data + static_cast<size_t>(y) * wordsPerLine;
    for (uint32_t w = 0; w < wordsPerLine; ++w) {
      l_uint32 word = 0;
      for (uint32_t b = 0; b < 4; ++b) {
        const uint32_t at = 4 * w + b;
        word = (word << 8) | (at < rowBytes ? row[at] : 0u);
      }
      line[w] = word;
    }
    // Pels past the width in the row's last byte are no part of the page.
    if (width % 32 != 0) line[width / 32] &= ~(0xffffffffu >> (width % 32));
  }
  return pix;
}

// The recognised words in reading order, with their lines' measures.
void CollectWords(OcrEngine* engine) {
  std::unique_ptr<tesseract::ResultIterator> it(engine->api.GetIterator());
  const tesseract::PageIteratorLevel word = tesseract::RIL_WORD;
  if (it == nullptr || it->Empty(word)) return;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(word));
    const bool lineEnd = it->IsAtFinalElement(tesseract::RIL_TEXTLINE, word);
    OcrWord found = {};
    // Tesseract can give a word of no text or only spaces for specks; the word before
    // then ends the line.
    if (text == nullptr || strspn(text.get(), " ") == strlen(text.get()) ||
        !it->BoundingBox(word, &found.left, &found.top, &found.right, &found.bottom)) {
      if (lineEnd && !engine->words.empty()) engine->words.back().lineEnd = 1;
      continue;
    }
    if (!it->Baseline(word, &found.baseX1, &found.baseY1, &found.baseX2, &found.baseY2)) {
      found.baseX1 = found.left;
      found.baseX2 = found.right;
      found.baseY1 = found.baseY2 = found.bottom;
    }
    float descenders = 0;
    float ascenders = 0;
    it->RowAttributes(&found.lineHeight, &descenders, &ascenders);
    found.text = static_cast<uint32_t>(engine->text.size());
    found.textBytes = static_cast<uint32_t>(strlen(text.get()));
    found.lineEnd = lineEnd ? 1 : 0;
    engine->text += text.get();
    engine->words.push_back(found);
  } while (it->Next(word));
}

int32_t Read(OcrEngine* engine, const uint8_t* rows, uint32_t width, uint32_t length, uint32_t stride,
             uint32_t dpi, uint32_t flags, OcrPage* page, char* message, uint32_t capacity) {
  Tell(message, capacity, "");
  *page = {};
  engine->words.clear();
  engine->text.clear();
  engine->plain.clear();
  Pix* pix = MakePix(rows, width, length, stride, dpi);
  if (pix == nullptr) {
    Tell(message, capacity, "no memory for the page's image");
    return OCR_FAILED;
  }
  engine->api.SetImage(pix);
  pixDestroy(&pix);
  engine->api.SetSourceResolution(static_cast<int>(dpi));
  if (engine->api.Recognize(nullptr) != 0) {
    engine->api.Clear();
    Tell(message, capacity, "Tesseract cannot recognise the page");
    return OCR_FAILED;
  }
  CollectWords(engine);
  if ((flags & OCR_PLAIN_TEXT) != 0 && !engine->words.empty()) {
    std::unique_ptr<char[]> plain(engine->api.GetUTF8Text());
    if (plain != nullptr) engine->plain = plain.get();
  }
  engine->api.Clear();
  page->words = engine->words.data();
  page->wordCount = static_cast<uint32_t>(engine->words.size());
  page->text = engine->text.c_str();
  page->plain = engine->plain.c_str();
  return OCR_OK;
}

void Close(OcrEngine* engine) { delete engine; }

// No exception leaves the module: Tesseract and the containers here throw only when
// memory runs out.
int32_t OpenGuarded(const char* languages, OcrEngine** engine, char* message, uint32_t capacity) {
  try {
    return Open(languages, engine, message, capacity);
  } catch (const std::exception&) {
    Tell(message, capacity, "no memory for the text recognition engine");
    return OCR_FAILED;
  }
}

int32_t ReadGuarded(OcrEngine* engine, const uint8_t* rows, uint32_t width, uint32_t length, uint32_t stride,
                    uint32_t dpi, uint32_t flags, OcrPage* page, char* message, uint32_t capacity) {
  try {
    return Read(engine, rows, width, length, stride, dpi, flags, page, message, capacity);
  } catch (const std::exception&) {
    engine->api.Clear();
    *page = {};
    Tell(message, capacity, "no memory to recognise the page");
    return OCR_FAILED;
  }
}

const OcrCalls CALLS = {OpenGuarded, ReadGuarded, Close};

}  // namespace

extern "C" VIV_EXPORT const OcrCalls* CmptoolOcrCalls() {
  // Leptonica reports its failures on standard error too.
  setMsgSeverity(L_SEVERITY_NONE);
  return &CALLS;
}

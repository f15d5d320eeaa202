// Checking and verification. The written file is read back through a descriptor of
// its own over the temporary (pread, and a stream of its own for libtiff and libpng),
// never through the writer's buffers, so what is compared is what the file holds. Its
// pages are found by readers of each format written here, apart from the writers: the
// TIFF's directories by libtiff, the CALS header's size record, the PDF's image
// streams by a small scan of the file's objects, the PNG's rows by libpng.
#include "verify.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "hooks.h"
#include "page_decoder.h"
#include "read_back.h"
#include "viv_errors.h"

namespace {

// The coded bytes of a page taken from inner as they pass, each block compared with
// the bytes the output holds at the same place.
class ComparingSource : public PageSource {
 public:
  ComparingSource(PageSource* inner, int fd, const WrittenPage& page, const std::string& output, uint32_t index)
      : inner_(inner), fd_(fd), page_(page), output_(output), index_(index) {
    width = inner->width;
    length = inner->length;
    orientation = inner->orientation;
    codedBytes = inner->codedBytes;
    fillOrder = inner->fillOrder;
  }

  bool Next(uint8_t* buffer, uint32_t capacity, uint32_t* got, Failure* failure) override {
    if (!inner_->Next(buffer, capacity, got, failure)) return false;
    if (*got == 0) return true;
    if (written_ == nullptr) {
      written_.reset(new (std::nothrow) uint8_t[BLOCK_SIZE]);
      if (written_ == nullptr) return Fail(failure, output_, ERR_NO_MEMORY);
    }
    for (uint32_t done = 0; done < *got;) {
      const uint32_t part = *got - done < BLOCK_SIZE ? *got - done : static_cast<uint32_t>(BLOCK_SIZE);
      if (compared_ + part > page_.size) return Differs(failure, page_.size, "holds fewer bytes than the page");
      const int64_t read = ReadAt(fd_, written_.get(), part, page_.offset + compared_);
      if (read != static_cast<int64_t>(part)) return Differs(failure, compared_, "cannot be read back");
      if (memcmp(written_.get(), buffer + done, part) != 0) {
        uint32_t at = 0;
        while (written_[at] == buffer[done + at]) ++at;
        return Differs(failure, compared_ + at, "differs from the page");
      }
      compared_ += part;
      done += part;
    }
    return true;
  }

  // After the page's last byte: the output must hold no more.
  bool Ended(Failure* failure) {
    return compared_ == page_.size || Differs(failure, compared_, "holds more bytes than the page");
  }

 private:
  bool Differs(Failure* failure, uint64_t at, const char* what) {
    return Fail(failure, output_, ERR_BAD_FORMAT,
                "verification: page " + std::to_string(index_ + 1) + " as written " + what + " (at byte " +
                    std::to_string(at) + " of its " + std::to_string(page_.size) + ")");
  }

  PageSource* inner_;
  int fd_;
  WrittenPage page_;
  std::string output_;
  uint32_t index_;
  uint64_t compared_ = 0;
  std::unique_ptr<uint8_t[]> written_;
};

// Decodes every row of an opened page and its end: the check's verdict, in failure.
bool DecodeAll(PageDecoder* page, Failure* failure) {
  const uint8_t* row = nullptr;
  for (uint32_t y = 0; y < page->length; ++y)
    if (!page->NextRow(&row, failure)) return false;
  return page->Finish(failure);
}


// ---- where each format holds its pages -------------------------------------------

enum : uint32_t { CALS_HEADER = 2048, CALS_RECORD = 128 };

}  // namespace

bool CalsPages(int fd, std::vector<WrittenPage>* pages, std::string* why) {
  char header[CALS_HEADER + 1] = {};
  const uint64_t size = DescriptorSize(fd);
  if (size < CALS_HEADER || ReadAt(fd, header, CALS_HEADER, 0) != CALS_HEADER)
    return !(*why = "is shorter than a CALS header").empty();
  // The size record: "rpelcnt: WWWWWW,LLLLLL" at the start of one of the records.
  for (uint32_t record = 0; record < CALS_HEADER; record += CALS_RECORD) {
    unsigned width = 0, length = 0;
    if (strncmp(header + record, "rpelcnt:", 8) == 0 && sscanf(header + record + 8, " %u,%u", &width, &length) == 2) {
      pages->push_back({CALS_HEADER, size - CALS_HEADER, width, length, 1});
      return true;
    }
  }
  *why = "has no rpelcnt record in its header";
  return false;
}

namespace {

// A PDF read as a sequence of objects, enough to find its image streams: each
// "stream" keyword after a dictionary, the dictionary's /Length (direct or an object
// of its own), and its data skipped, so that no byte inside a stream is taken for
// syntax.
class PdfScan {
 public:
  PdfScan(int fd) : fd_(fd), size_(DescriptorSize(fd)) {}

  bool Images(std::vector<WrittenPage>* pages, std::string* why) {
    uint64_t at = 0;
    std::string window;
    while (at < size_) {
      const uint64_t start = at;
      if (!Read(start, WINDOW, &window)) return !(*why = "cannot be read back").empty();
      const size_t keyword = FindStreamKeyword(window);
      if (keyword == std::string::npos) {
        if (start + window.size() >= size_) break;
        at = start + window.size() - OVERLAP;  // a keyword may straddle the windows
        continue;
      }
      const size_t object = window.rfind(" obj", keyword);
      const std::string dictionary = window.substr(object == std::string::npos ? 0 : object, keyword - object);
      size_t data = keyword + 6;
      if (window.compare(data, 2, "\r\n") == 0) data += 2;
      else ++data;  // "\n" (FindStreamKeyword saw one of the two)
      uint64_t length = 0;
      if (!Integer(dictionary, "/Length", &length)) return !(*why = "has a stream of no readable /Length").empty();
      if (Squeezed(dictionary).find("/Subtype/Image") != std::string::npos) {
        WrittenPage page;
        uint64_t width = 0, height = 0;
        if (!Integer(dictionary, "/Width", &width) || !Integer(dictionary, "/Height", &height) ||
            dictionary.find("/CCITTFaxDecode") == std::string::npos)
          return !(*why = "has an image that is not a Group 4 page").empty();
        page.offset = start + data;
        page.size = length;
        page.width = static_cast<uint32_t>(width);
        page.length = static_cast<uint32_t>(height);
        pages->push_back(page);
      }
      at = start + data + length;
    }
    if (pages->empty()) *why = "holds no image";
    return !pages->empty();
  }

 private:
  enum : size_t { WINDOW = 1 << 16, OVERLAP = 64 };

  bool Read(uint64_t offset, size_t count, std::string* text) {
    text->assign(count, '\0');
    const int64_t got = ReadAt(fd_, &(*text)[0], count, offset);
    if (got < 0) return false;
    text->resize(static_cast<size_t>(got));
    return true;
  }

  // The first "stream" keyword that ends a dictionary and is followed by an end of line.
  static size_t FindStreamKeyword(const std::string& text) {
    for (size_t at = text.find("stream"); at != std::string::npos; at = text.find("stream", at + 1)) {
      if (at + 7 > text.size() || (text[at + 6] != '\n' && text[at + 6] != '\r')) continue;
      size_t before = at;
      while (before > 0 && strchr(" \t\r\n", text[before - 1]) != nullptr) --before;
      if (before >= 2 && text.compare(before - 2, 2, ">>") == 0) return at;
    }
    return std::string::npos;
  }

  static std::string Squeezed(const std::string& text) {
    std::string squeezed;
    for (char c : text)
      if (strchr(" \t\r\n", c) == nullptr) squeezed += c;
    return squeezed;
  }

  // The value of key in dictionary: a number, or the number an indirect object holds.
  bool Integer(const std::string& dictionary, const char* key, uint64_t* value) {
    size_t at = dictionary.find(key);
    while (at != std::string::npos && isalpha(static_cast<unsigned char>(dictionary[at + strlen(key)])))
      at = dictionary.find(key, at + 1);
    if (at == std::string::npos) return false;
    const char* text = dictionary.c_str() + at + strlen(key);
    char* end = nullptr;
    const unsigned long long first = strtoull(text, &end, 10);
    if (end == text) return false;
    char* end2 = nullptr;
    const unsigned long long generation = strtoull(end, &end2, 10);
    const char* after = end2;
    while (*after == ' ') ++after;
    if (end2 != end && *after == 'R') return ObjectInteger(first, generation, value);
    *value = first;
    return true;
  }

  // The number that object number generation holds: found by a scan for "N G obj".
  bool ObjectInteger(uint64_t number, uint64_t generation, uint64_t* value) {
    const std::string head = std::to_string(number) + " " + std::to_string(generation) + " obj";
    std::string window;
    for (uint64_t at = 0; at < size_; at += WINDOW - OVERLAP) {
      if (!Read(at, WINDOW, &window)) return false;
      for (size_t found = window.find(head); found != std::string::npos; found = window.find(head, found + 1)) {
        if (found > 0 && isdigit(static_cast<unsigned char>(window[found - 1]))) continue;
        char* end = nullptr;
        const char* text = window.c_str() + found + head.size();
        *value = strtoull(text, &end, 10);
        return end != text;
      }
      if (at + window.size() >= size_) break;
    }
    return false;
  }

  int fd_;
  uint64_t size_;
};

}  // namespace

bool PdfPages(int fd, std::vector<WrittenPage>* pages, std::string* why) { return PdfScan(fd).Images(pages, why); }

PageVerdict CheckPage(const DriverEntries& driver, const std::string& input) {
  PageVerdict verdict;
  Failure failure;
  std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, false, &failure);
  std::unique_ptr<PageDecoder> page = NewPageDecoder();
  bool opened = false;
  if (source != nullptr) {
    verdict.width = source->width;
    verdict.length = source->length;
    verdict.codedBytes = source->codedBytes;
    opened = page != nullptr ? page->Open(source.get(), input, &failure) : Fail(&failure, input, ERR_NO_MEMORY);
  }
  if (opened && DecodeAll(page.get(), &failure)) return verdict;
  // A file the driver does not take as a page is no .CMP page; a page whose bytes
  // cannot be had is unreadable; one whose header is a page's but whose data libtiff
  // finds fault with (or that has none) is damaged.
  static const char DAMAGED[] = "damaged page: ";
  const bool notPage = failure.message.compare(0, strlen(NOT_A_CMP_PAGE), NOT_A_CMP_PAGE) == 0;
  verdict.status = notPage ? "not-cmp" : opened || failure.code == ERR_BAD_FORMAT ? "damaged" : "unreadable";
  const std::string prefix = notPage ? NOT_A_CMP_PAGE : DAMAGED;
  verdict.reason = failure.message.compare(0, prefix.size(), prefix) == 0 ? failure.message.substr(prefix.size())
                                                                          : failure.message;
  verdict.code = failure.code;
  return verdict;
}

bool VerifyOutput(const DriverEntries& driver, const OutputFormatRow& format, const OutputFile& file,
                  const std::vector<std::string>& inputs, bool keepFillOrder, std::vector<Failure>* failures) {
  const int fd = file.Descriptor();
  const std::string output = file.TempPath().empty() ? "output" : file.TempPath();
  if (file.Stream() != nullptr) fflush(file.Stream());
  if (fd < 0) {
    failures->push_back({output, "verification: standard output cannot be read back", ERR_INVALID_ARG});
    return false;
  }
  const std::string& name = file.FinalPath();
  if (format.readBack.compareDecoded != nullptr)
    return format.readBack.compareDecoded(driver, fd, output, name, inputs.at(0), failures);

  TestAppendToOutput(output);
  std::vector<WrittenPage> pages;
  std::string why;
  const bool found = format.readBack.findPages(fd, &pages, &why);
  if (!found || pages.size() != inputs.size()) {
    if (found) why = "holds " + std::to_string(pages.size()) + " pages for " + std::to_string(inputs.size());
    failures->push_back({name, "verification: the output as written " + why, ERR_BAD_FORMAT});
    return false;
  }
  TestChangeOutput(output, pages[0].offset + pages[0].size / 2);
  for (size_t i = 0; i < pages.size(); ++i) {
    Failure failure;
    // The page as the writer took it: any image where the format reads images, else
    // the .CMP page in the fill order the output was given.
    const bool fillOrderKept = format.Has(KEEPS_FILL_ORDER) && keepFillOrder;
    std::unique_ptr<PageSource> source = format.Has(IMAGE_INPUTS) ? OpenAnyPage(driver, inputs[i], &failure)
                                                                  : OpenCmpPage(driver, inputs[i], fillOrderKept,
                                                                                &failure);
    if (source == nullptr) {
      failures->push_back(failure);
      return false;
    }
    const WrittenPage& written = pages[i];
    if (written.width != source->width || written.length != source->length ||
        (format.Has(KEEPS_FILL_ORDER) && written.fillOrder != source->fillOrder)) {
      failures->push_back({name, "verification: page " + std::to_string(i + 1) + " as written is " +
                                     std::to_string(written.width) + " x " + std::to_string(written.length) +
                                     ", the page " + std::to_string(source->width) + " x " +
                                     std::to_string(source->length) +
                                     (format.Has(KEEPS_FILL_ORDER) ? " (or its fill order differs)" : ""),
                           ERR_BAD_FORMAT});
      return false;
    }
    ComparingSource comparing(source.get(), fd, written, name, static_cast<uint32_t>(i));
    std::unique_ptr<PageDecoder> page = NewPageDecoder();
    if (page == nullptr) Fail(&failure, inputs[i], ERR_NO_MEMORY);
    if (page == nullptr || !page->Open(&comparing, inputs[i], &failure) || !comparing.Ended(&failure) ||
        !DecodeAll(page.get(), &failure)) {
      failures->push_back(failure);
      return false;
    }
  }
  return true;
}

bool VerifyCalsDensity(const OutputFile& file, uint32_t dpi, Failure* failure) {
  const int fd = file.Descriptor();
  // Test builds: CMPTOOL_TEST_CHANGE_OUTPUT=density changes the record's first digit.
  TestChangeDensity(file.TempPath(), CALS_DENSITY_OFFSET + 9);
  char wanted[CALS_RECORD_SIZE];
  char held[CALS_RECORD_SIZE];
  CalsDensityRecord(dpi, wanted);
  if (fd < 0 || ReadAt(fd, held, CALS_RECORD_SIZE, CALS_DENSITY_OFFSET) != CALS_RECORD_SIZE)
    return Fail(failure, file.FinalPath(), ERR_READ, "verification: cannot read the CALS header back");
  if (memcmp(held, wanted, CALS_RECORD_SIZE) != 0)
    return Fail(failure, file.FinalPath(), ERR_BAD_FORMAT,
                std::string("verification: the CALS header's density record is \"") +
                    std::string(held, 13) + "\", not \"" + std::string(wanted, 13) + "\"");
  return true;
}

// Group 4 pages decoded by libtiff, row by row, with its messages as the verdict: the
// decoder carries on over damage (it pads a short row, skips a bad code word, fills
// white after the data ends) and says so only through its error and warning handlers,
// so a row is sound only when libtiff said nothing while decoding it.
#include "page_decode.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "scratch_file.h"
#include "tiff_io.h"
#include "tiff_writer.h"
#include "viv_errors.h"

namespace {

// True when libtiff's text says that a row ended before its first pel: the end-of-page
// code (which it takes as a row cut short) or the data's end.
bool EndsAtRowStart(const std::string& text) {
  return (text.find("Premature EOL") != std::string::npos && text.find("(got 0,") != std::string::npos) ||
         (text.find("Premature EOF") != std::string::npos && text.find("(x 0)") != std::string::npos);
}

// What libtiff's text says, in the tool's words, and where.
std::string Verdict(const std::string& text, uint32_t y, uint32_t length) {
  if (text.find("Bad code word") != std::string::npos) return "bad code word at row " + std::to_string(y);
  if (EndsAtRowStart(text) || text.find("Premature EOF") != std::string::npos)
    return "data ends at row " + std::to_string(y) + " of " + std::to_string(length);
  if (text.find("Premature EOL") != std::string::npos || text.find("Line length mismatch") != std::string::npos)
    return "row " + std::to_string(y) + " has the wrong length";
  return "cannot decode row " + std::to_string(y) + ": " + text;
}

// Reads row y; *said is what libtiff said while decoding it: its error, else its first
// warning, else "".
bool ReadRow(TIFF* tiff, uint32_t y, uint8_t* row, std::string* said) {
  QuietTiffMessages();
  TakeTiffError();
  TakeTiffWarning();
  const bool read = TIFFReadScanline(tiff, row, y, 0) >= 0;
  *said = TakeTiffError();
  const std::string warning = TakeTiffWarning();
  if (said->empty()) *said = warning;
  return read;
}

}  // namespace

bool DecodeTiffRow(TIFF* tiff, uint32_t y, uint32_t length, uint8_t* row, std::string* message) {
  std::string text;
  if (ReadRow(tiff, y, row, &text) && text.empty()) return true;
  *message = Verdict(text.empty() ? "libtiff gives no reason" : text, y, length);
  return false;
}

bool DecodedPage::Open(PageSource* source, const std::string& input, Failure* failure) {
  input_ = input;
  width = source->width;
  length = source->length;
  if (length == UINT32_MAX) return Fail(failure, input, ERR_BAD_FORMAT, "the page's length is out of range");
  wrapped_ = ScratchFile();
  if (wrapped_ == nullptr) return Fail(failure, input, ERR_CREATE, "cannot make a temporary file");
  io_.stream = wrapped_.get();
  {
    // One row more than the page: decoding it shows whether the data ends with the page.
    TiffPageFields fields;
    fields.width = width;
    fields.length = length + 1;
    fields.fillOrder = source->fillOrder;
    fields.codedBytes = source->codedBytes;
    TiffWriter writer(wrapped_.get(), false);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[BLOCK_SIZE]);
    if (block == nullptr) return Fail(failure, input, ERR_NO_MEMORY);
    failure->code = 0;
    errno = 0;
    if (!writer.BeginPage(fields) ||
        !CopyCodedBytes(source, block.get(),
                        [&writer](const uint8_t* data, uint32_t size) { return writer.StripBytes(data, size); },
                        failure) ||
        !writer.EndPage() || !writer.Finish() || fflush(wrapped_.get()) != 0) {
      const int error = writer.Error() != 0 ? writer.Error() : errno;
      if (failure->code == 0)
        Fail(failure, input, error == ENOSPC ? ERR_DISK_FULL : ERR_WRITE,
             std::string("cannot write a temporary file: ") +
                 (error != 0 ? strerror(error) : "the page does not fit a TIFF"));
      if (failure->subject.empty()) failure->subject = input;
      return false;
    }
  }
  rewind(wrapped_.get());
  tiff_.reset(OpenTiffStream(&io_, input.c_str(), "r"));
  if (tiff_ == nullptr) return Fail(failure, input, ERR_BAD_FORMAT, "libtiff cannot read the page: " + TiffReason());
  row_.reset(static_cast<uint8_t*>(calloc(static_cast<size_t>(TIFFScanlineSize(tiff_.get())) + 1, 1)));
  if (row_ == nullptr) return Fail(failure, input, ERR_NO_MEMORY);
  return true;
}

bool DecodedPage::NextRow(const uint8_t** row, Failure* failure) {
  std::string message;
  if (next_ >= length) return Fail(failure, input_, ERR_BAD_FORMAT, "no rows left on the page");
  if (!DecodeTiffRow(tiff_.get(), next_, length, row_.get(), &message))
    return Fail(failure, input_, ERR_BAD_FORMAT, "damaged page: " + message);
  ++next_;
  *row = row_.get();
  return true;
}

bool DecodedPage::Finish(Failure* failure) {
  if (next_ != length) return Fail(failure, input_, ERR_BAD_FORMAT, "the page was not decoded to its end");
  // The row past the page: libtiff finds the end of the data (its end-of-page code, or
  // no bits left) there when the page's length is right; a whole row means more rows.
  std::string text;
  if (ReadRow(tiff_.get(), length, row_.get(), &text) && EndsAtRowStart(text)) return true;
  return Fail(failure, input_, ERR_BAD_FORMAT,
              "damaged page: the data holds more rows than the page's length " + std::to_string(length));
}

std::unique_ptr<PageDecoder> NewPageDecoder() { return std::unique_ptr<PageDecoder>(new (std::nothrow) DecodedPage); }

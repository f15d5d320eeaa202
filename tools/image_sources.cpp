// Bilevel TIFF and PNG files as Group 4 pages for a CALS file. A TIFF that is already
// one Group 4 strip on white paper gives its coded bytes as they lie in the file (bit
// order made most-significant first); any other bilevel TIFF (decoded by the one page
// decode, which fails it on any damage), and every PNG, is coded again as Group 4 by
// libtiff into a temporary file first.
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "bit_order.h"
#include "page_decode.h"
#include "tiff_io.h"
#include "viv_errors.h"

namespace {

// The largest width or length the CALS header's six digits hold.
constexpr uint32_t CALS_MAX_DIMENSION = 999999;

// Coded bytes lying in a file at offset, count of them, read in blocks.
class StripSource : public PageSource {
 public:
  ~StripSource() override {
    if (file_ != nullptr) fclose(file_);
  }
  // Takes file, which it closes.
  bool Open(FILE* file, const std::string& input, uint64_t offset, uint32_t count, bool reverse,
            Failure* failure) {
    file_ = file;
    input_ = input;
    left_ = count;
    reverse_ = reverse;
    codedBytes = count;
    fillOrder = 1;
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return Fail(failure, input, ERR_SEEK);
    return true;
  }
  bool Next(uint8_t* buffer, uint32_t capacity, uint32_t* got, Failure* failure) override {
    const uint32_t want = capacity < left_ ? capacity : left_;
    *got = static_cast<uint32_t>(fread(buffer, 1, want, file_));
    if (*got != want) return Fail(failure, input_, ERR_SHORT_READ, "the image file ends inside its data");
    left_ -= *got;
    if (reverse_) ReverseBits(buffer, *got);
    return true;
  }

 private:
  FILE* file_ = nullptr;
  std::string input_;
  uint32_t left_ = 0;
  bool reverse_ = false;
};

// Writes a Group 4 TIFF of width x length into file from rows, which gives each row in
// TIFF min-is-white form (1 is black) into its argument; then makes the strip source.
template <typename RowFn>
std::unique_ptr<PageSource> Encode(const std::string& input, uint32_t width, uint32_t length,
                                   uint32_t orientation, RowFn rows, Failure* failure) {
  FILE* coded = tmpfile();
  if (coded == nullptr) {
    Fail(failure, input, ERR_CREATE, "cannot make a temporary file");
    return nullptr;
  }
  TiffStream io;
  io.stream = coded;
  TIFF* tiff = OpenTiffStream(&io, input.c_str(), "w");
  if (tiff == nullptr) {
    fclose(coded);
    Fail(failure, input, ERR_WRITE, "libtiff cannot code the page: " + TakeTiffError());
    return nullptr;
  }
  SetGroup4Page(tiff, width, length, 1);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)) + 1);
  bool ok = true;
  for (uint32_t y = 0; ok && y < length; ++y)
    ok = rows(y, row.data()) && TIFFWriteScanline(tiff, row.data(), y, 0) >= 0;
  // The strip goes to the file first; where it landed is known before the directory.
  if (ok) ok = TIFFFlushData(tiff) != 0;
  const uint64_t offset = ok ? TIFFGetStrileOffset(tiff, 0) : 0;
  const uint64_t count = ok ? TIFFGetStrileByteCount(tiff, 0) : 0;
  TIFFClose(tiff);
  if (!ok || count > UINT32_MAX) {
    fclose(coded);
    if (failure->code == 0) Fail(failure, input, ERR_BAD_FORMAT, "libtiff cannot code the page: " + TakeTiffError());
    return nullptr;
  }
  auto source = std::make_unique<StripSource>();
  source->width = width;
  source->length = length;
  source->orientation = orientation;
  if (!source->Open(coded, input, offset, static_cast<uint32_t>(count), false, failure)) return nullptr;
  return source;
}

std::unique_ptr<PageSource> OpenTiff(const std::string& input, const std::string& path, Failure* failure) {
  QuietTiffMessages();
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) {
    Fail(failure, input, ERR_BAD_FORMAT, "libtiff cannot read it: " + TakeTiffError());
    return nullptr;
  }
  uint32_t width = 0, length = 0;
  uint16_t bits = 1, samples = 1, compression = 1, photometric = 0, fillOrder = 1, orientation = 1;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  const bool bilevel = bits == 1 && samples == 1 &&
                       (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
  if (!bilevel || width == 0 || length == 0 || width > CALS_MAX_DIMENSION || length > CALS_MAX_DIMENSION ||
      TIFFIsTiled(tiff)) {
    TIFFClose(tiff);
    Fail(failure, input, ERR_BAD_FORMAT,
         bilevel ? "not a page a CALS file holds (tiled, or a size beyond 1 to 999999)" : "not a bilevel image");
    return nullptr;
  }
  uint32_t options = 0;
  if (compression == COMPRESSION_CCITTFAX4) TIFFGetField(tiff, TIFFTAG_GROUP4OPTIONS, &options);
  // Group 4 on white paper in one strip is taken as it lies; anything else is coded again.
  if (compression == COMPRESSION_CCITTFAX4 && photometric == PHOTOMETRIC_MINISWHITE &&
      TIFFNumberOfStrips(tiff) == 1 && options == 0) {
    const uint64_t offset = TIFFGetStrileOffset(tiff, 0);
    const uint64_t count = TIFFGetStrileByteCount(tiff, 0);
    TIFFClose(tiff);
    FILE* file = count <= UINT32_MAX ? fopen(path.c_str(), "rb") : nullptr;
    if (file == nullptr) {
      Fail(failure, input, ERR_OPEN);
      return nullptr;
    }
    auto source = std::make_unique<StripSource>();
    source->width = width;
    source->length = length;
    source->orientation = orientation;
    if (!source->Open(file, input, offset, static_cast<uint32_t>(count), fillOrder == FILLORDER_LSB2MSB, failure))
      return nullptr;
    return source;
  }
  const bool invert = photometric == PHOTOMETRIC_MINISBLACK;
  const tmsize_t bytes = TIFFScanlineSize(tiff);
  std::unique_ptr<PageSource> source = Encode(
      input, width, length, orientation,
      [&](uint32_t y, uint8_t* row) {
        std::string message;
        if (!DecodeTiffRow(tiff, y, length, row, &message)) {
          Fail(failure, input, ERR_BAD_FORMAT, "damaged image: " + message);
          return false;
        }
        if (invert)
          for (tmsize_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        return true;
      },
      failure);
  TIFFClose(tiff);
  return source;
}

struct PngReader {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  jmp_buf jump;
  char text[256] = {};
};

void OnPngError(png_structp png, png_const_charp message) {
  PngReader* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  snprintf(reader->text, sizeof reader->text, "%s", message);
  longjmp(reader->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng calls that may jump back on an error, with plain values only around them.
bool PngHeader(PngReader* reader, png_uint_32* width, png_uint_32* length, int* depth, int* color,
               int* interlace) {
  if (setjmp(reader->jump) != 0) return false;
  png_init_io(reader->png, reader->file);
  png_read_info(reader->png, reader->info);
  png_get_IHDR(reader->png, reader->info, width, length, depth, color, interlace, nullptr, nullptr);
  return true;
}

bool PngRow(PngReader* reader, uint8_t* row) {
  if (setjmp(reader->jump) != 0) return false;
  png_read_row(reader->png, row, nullptr);
  return true;
}

std::unique_ptr<PageSource> OpenPng(const std::string& input, const std::string& path, Failure* failure) {
  PngReader reader;
  reader.file = fopen(path.c_str(), "rb");
  if (reader.file == nullptr) {
    Fail(failure, input, ERR_OPEN);
    return nullptr;
  }
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, OnPngError, OnPngWarning);
  if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
  png_uint_32 width = 0, length = 0;
  int depth = 0, color = 0, interlace = 0;
  std::unique_ptr<PageSource> source;
  if (reader.info == nullptr) {
    Fail(failure, input, ERR_NO_MEMORY);
  } else if (!PngHeader(&reader, &width, &length, &depth, &color, &interlace)) {
    Fail(failure, input, ERR_BAD_FORMAT, std::string("libpng cannot read it: ") + reader.text);
  } else if (depth != 1 || color != PNG_COLOR_TYPE_GRAY) {
    Fail(failure, input, ERR_BAD_FORMAT, "not a bilevel image (a PNG of 1-bit grey is)");
  } else if (interlace != PNG_INTERLACE_NONE || width > CALS_MAX_DIMENSION || length > CALS_MAX_DIMENSION) {
    Fail(failure, input, ERR_BAD_FORMAT, "not a page a CALS file holds (interlaced, or a size beyond 999999)");
  } else {
    const size_t bytes = (width + 7) / 8;
    source = Encode(
        input, width, length, 1,
        [&](uint32_t, uint8_t* row) {
          if (!PngRow(&reader, row)) {
            Fail(failure, input, ERR_BAD_FORMAT, std::string("libpng cannot decode it: ") + reader.text);
            return false;
          }
          // PNG grey has 0 for black; TIFF min-is-white has 1.
          for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
          return true;
        },
        failure);
  }
  png_destroy_read_struct(&reader.png, &reader.info, nullptr);
  fclose(reader.file);
  return source;
}

}  // namespace

std::unique_ptr<PageSource> OpenImagePage(const std::string& input, Failure* failure) {
  const std::string path = LocalPath(input);
  if (path.empty()) return nullptr;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;  // the driver's open says why
  uint8_t magic[8] = {};
  const size_t got = fread(magic, 1, sizeof magic, file);
  fclose(file);
  if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                   (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42)))
    return OpenTiff(input, path, failure);
  if (got == 8 && memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return OpenPng(input, path, failure);
  return nullptr;
}

bool HaveCodecs() { return true; }

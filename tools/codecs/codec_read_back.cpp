// The read-backs of the formats libtiff and libpng read (output_formats.h): where a
// TIFF holds its pages, found by libtiff, and a PNG's rows compared with the page's
// decoded rows as libpng reads them.
#include <string.h>

#include <memory>
#include <new>

#include "codec_handles.h"
#include "hooks.h"
#include "output_formats.h"
#include "page_decode.h"
#include "read_back.h"
#include "tiff_io.h"
#include "viv_errors.h"

bool TiffPages(int fd, std::vector<WrittenPage>* pages, std::string* why) {
  const StdioFile stream = ReadStream(fd);
  if (stream == nullptr) return !(*why = "cannot read it back").empty();
  TiffStream io;
  io.stream = stream.get();
  const TiffHandle handle(OpenTiffStream(&io, "output", "r"));
  TIFF* tiff = handle.get();
  if (tiff == nullptr) {
    *why = "libtiff cannot read it back: " + TakeTiffError();
    return false;
  }
  bool ok = true;
  do {
    WrittenPage page;
    uint16_t compression = 0, order = FILLORDER_MSB2LSB;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.length);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &order);
    page.fillOrder = order == FILLORDER_LSB2MSB ? 2 : 1;
    if (compression != COMPRESSION_CCITTFAX4 || TIFFNumberOfStrips(tiff) != 1) {
      *why = "page " + std::to_string(pages->size() + 1) + " is not one Group 4 strip";
      ok = false;
      break;
    }
    page.offset = TIFFGetStrileOffset(tiff, 0);
    page.size = TIFFGetStrileByteCount(tiff, 0);
    pages->push_back(page);
  } while (TIFFReadDirectory(tiff));
  return ok;
}

namespace {

// Compares the PNG's rows with the page's, decoded as they are read. Only plain values
// and the structs' owner, made before the setjmp, live here, so that libpng's long
// jump out of a failed call skips no destructor.
// 0 when they are the same; 1 the PNG is not the page (what in text, row in *row); 2
// the page failed to decode (pageFailure set).
int ComparePngRows(FILE* stream, DecodedPage* page, uint8_t* row, PngError* error, uint32_t* at,
                   Failure* pageFailure) {
  PngStructs structs(PngStructs::READ, error);
  png_structp png = structs.png;
  png_infop info = structs.info;
  if (info == nullptr || setjmp(error->jump) != 0) return 1;
  png_init_io(png, stream);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != page->width || png_get_image_height(png, info) != page->length ||
      png_get_bit_depth(png, info) != 1 || png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    snprintf(error->text, sizeof error->text, "is not a 1-bit grey image of the page's size");
    return 1;
  }
  const size_t bytes = (page->width + 7) / 8;
  const uint8_t tail = page->width % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - page->width % 8));
  for (uint32_t y = 0; y < page->length; ++y) {
    png_read_row(png, row, nullptr);
    const uint8_t* decoded = nullptr;
    if (!page->NextRow(&decoded, pageFailure)) return 2;
    // PNG grey has 0 for black, the decoded row 1; the pels past the width are no one's.
    bool same = true;
    for (size_t i = 0; same && i < bytes; ++i)
      same = static_cast<uint8_t>(~row[i] ^ decoded[i]) & (i + 1 == bytes ? tail : 0xFF) ? false : true;
    if (!same) {
      *at = y;
      snprintf(error->text, sizeof error->text, "differs from the page in row %u", y);
      return 1;
    }
  }
  png_read_end(png, nullptr);
  return 0;
}

}  // namespace

bool ComparePng(const DriverEntries& driver, int fd, const std::string& temporary, const std::string& output,
               const std::string& input, std::vector<Failure>* failures) {
  TestChangeOutput(temporary, DescriptorSize(fd) / 2);
  Failure failure;
  DecodedPage page;
  {
    std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, false, &failure);
    if (source == nullptr || !page.Open(source.get(), input, &failure)) {
      failures->push_back(failure);
      return false;
    }
  }
  StdioFile stream = ReadStream(fd);
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[(page.width + 7) / 8 + 1]);
  if (stream == nullptr || row == nullptr) {
    failures->push_back({output, "verification: cannot read the PNG back", ERR_READ});
    return false;
  }
  PngError error = {};
  uint32_t at = 0;
  const int compared = ComparePngRows(stream.get(), &page, row.get(), &error, &at, &failure);
  stream.reset();
  if (compared == 2 || (compared == 0 && !page.Finish(&failure))) {
    failures->push_back(failure);
    return false;
  }
  if (compared == 1) {
    failures->push_back({output, std::string("verification: the PNG as written ") + error.text, ERR_BAD_FORMAT});
    return false;
  }
  return true;
}

// Bilevel TIFF and PNG files as Group 4 pages for a CALS file. A TIFF that is already
// one Group 4 strip on white paper gives its coded bytes as they lie in the file (bit
// order made most-significant first); any other bilevel TIFF (decoded by the one page
// decode, which fails it on any damage), and every PNG, is coded again as Group 4 by
// libtiff into a temporary file first.
#include <string.h>

#include "bit_order.h"
#include "codec_handles.h"
#include "page_decode.h"
#include "scratch_file.h"
#include "tiff_io.h"
#include "viv_errors.h"

namespace {

// The largest width or length the CALS header's six digits hold.
constexpr uint32_t CALS_MAX_DIMENSION = 999999;
// The buffer a page is coded again through, whatever its size.
constexpr uint32_t CODED_BUFFER_SIZE = 1u << 20;

// Coded bytes lying in a file at offset, count of them, read in blocks.
class StripSource : public PageSource {
 public:
  bool Open(StdioFile file, const std::string& input, uint64_t offset, uint32_t count, bool reverse,
            Failure* failure) {
    file_ = std::move(file);
    input_ = input;
    left_ = count;
    reverse_ = reverse;
    codedBytes = count;
    fillOrder = 1;
    if (fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return Fail(failure, input, ERR_SEEK);
    return true;
  }
  bool Next(uint8_t* buffer, uint32_t capacity, uint32_t* got, Failure* failure) override {
    const uint32_t want = capacity < left_ ? capacity : left_;
    *got = static_cast<uint32_t>(fread(buffer, 1, want, file_.get()));
    if (*got != want) return Fail(failure, input_, ERR_SHORT_READ, "the image file ends inside its data");
    left_ -= *got;
    if (reverse_) ReverseBits(buffer, *got);
    return true;
  }

 private:
  StdioFile file_;
  std::string input_;
  uint32_t left_ = 0;
  bool reverse_ = false;
};

// Writes a Group 4 TIFF of width x length into file from rows, which gives each row in
// TIFF min-is-white form (1 is black) into its argument; then makes the strip source.
template <typename RowFn>
std::unique_ptr<PageSource> Encode(const std::string& input, uint32_t width, uint32_t length,
                                   uint32_t orientation, RowFn rows, Failure* failure) {
  StdioFile coded = ScratchFile();
  if (coded == nullptr) {
    Fail(failure, input, ERR_CREATE, "cannot make a temporary file");
    return nullptr;
  }
  TiffStream io;
  io.stream = coded.get();
  uint64_t offset = 0;
  uint64_t count = 0;
  bool buffered = false;
  bool ok = false;
  {
    const TiffHandle tiff(OpenTiffStream(&io, input.c_str(), "w"));
    if (tiff == nullptr) {
      Fail(failure, input, ERR_WRITE, "libtiff cannot code the page: " + TiffReason());
      return nullptr;
    }
    SetGroup4Page(tiff.get(), width, length, 1);
    // The one strip goes out through a buffer of this size, flushed to the file as it
    // fills, instead of one the size of the whole page.
    buffered = TIFFWriteBufferSetup(tiff.get(), nullptr, static_cast<tmsize_t>(CODED_BUFFER_SIZE)) != 0;
    if (buffered) {
      std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff.get())) + 1);
      ok = true;
      for (uint32_t y = 0; ok && y < length; ++y)
        ok = rows(y, row.data()) && TIFFWriteScanline(tiff.get(), row.data(), y, 0) >= 0;
      // The strip goes to the file first; where it landed is known before the directory.
      if (ok) ok = TIFFFlushData(tiff.get()) != 0;
      offset = ok ? TIFFGetStrileOffset(tiff.get(), 0) : 0;
      count = ok ? TIFFGetStrileByteCount(tiff.get(), 0) : 0;
    }
  }
  if (!buffered) {
    Fail(failure, input, ERR_NO_MEMORY, "libtiff cannot set up its buffer: " + TiffReason());
    return nullptr;
  }
  if (!ok || count > UINT32_MAX) {
    if (failure->code == 0) Fail(failure, input, ERR_BAD_FORMAT, "libtiff cannot code the page: " + TiffReason());
    return nullptr;
  }
  auto source = std::make_unique<StripSource>();
  source->width = width;
  source->length = length;
  source->orientation = orientation;
  if (!source->Open(std::move(coded), input, offset, static_cast<uint32_t>(count), false, failure)) return nullptr;
  return source;
}

std::unique_ptr<PageSource> OpenTiff(const std::string& input, const std::string& path, Failure* failure) {
  QuietTiffMessages();
  TiffHandle handle(TIFFOpen(path.c_str(), "r"));
  TIFF* tiff = handle.get();
  if (tiff == nullptr) {
    Fail(failure, input, ERR_BAD_FORMAT, "libtiff cannot read it: " + TiffReason());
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
    Fail(failure, input, ERR_BAD_FORMAT,
         bilevel ? "not a page a CALS file holds (tiled, or a size beyond 1 to 999999)" : "not a bilevel image");
    return nullptr;
  }
  // A CALS file holds one page; which of several was meant is not the tool's to guess.
  const tdir_t pages = TIFFNumberOfDirectories(tiff);
  if (pages > 1) {
    Fail(failure, input, ERR_BAD_FORMAT,
         "holds " + std::to_string(pages) + " pages and a CALS file holds one; split it first (tiffsplit)");
    return nullptr;
  }
  float xResolution = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xResolution) && xResolution > 0) {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    const float dpi = unit == RESUNIT_CENTIMETER ? xResolution * 2.54f : xResolution;
    if (unit != RESUNIT_NONE)
      Note(input, "its resolution (" + std::to_string(static_cast<uint32_t>(dpi + 0.5f)) +
                      " dpi) is not kept: the CALS file's density record says --dpi "
                      "(300 unless given; blank with --keep-header)");
  }
  uint32_t options = 0;
  if (compression == COMPRESSION_CCITTFAX4) TIFFGetField(tiff, TIFFTAG_GROUP4OPTIONS, &options);
  // Group 4 on white paper in one strip is taken as it lies; anything else is coded again.
  if (compression == COMPRESSION_CCITTFAX4 && photometric == PHOTOMETRIC_MINISWHITE &&
      TIFFNumberOfStrips(tiff) == 1 && options == 0) {
    const uint64_t offset = TIFFGetStrileOffset(tiff, 0);
    const uint64_t count = TIFFGetStrileByteCount(tiff, 0);
    handle.reset();
    StdioFile file(count <= UINT32_MAX ? fopen(path.c_str(), "rb") : nullptr);
    if (file == nullptr) {
      Fail(failure, input, ERR_OPEN);
      return nullptr;
    }
    auto source = std::make_unique<StripSource>();
    source->width = width;
    source->length = length;
    source->orientation = orientation;
    if (!source->Open(std::move(file), input, offset, static_cast<uint32_t>(count), fillOrder == FILLORDER_LSB2MSB, failure))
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
  return source;
}

// One pass of libpng over a file: its reader, opened and closed with the object.
struct PngReader {
  PngError error = {};
  StdioFile file;
  std::unique_ptr<PngStructs> structs;  // made once the file is open
};

// What a PNG's header says, and how its rows come: 1-bit grey as it stands (0 black),
// or anything else made 8-bit grey by libpng's transforms.
struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 length = 0;
  int depth = 0;
  int color = 0;
  int interlace = 0;
  bool grey1 = false;  // 1-bit grey rows, else one byte of grey per pel
  bool colours = false;  // a palette that holds a colour, not only grey levels
  png_uint_32 xPerMetre = 0;
  int unit = 0;
};

// libpng calls that may jump back on an error, with plain values only around them.
bool PngHeader(PngReader* reader, PngLayout* layout) {
  png_structp png = reader->structs->png;
  png_infop info = reader->structs->info;
  if (setjmp(reader->error.jump) != 0) return false;
  png_init_io(png, reader->file.get());
  png_read_info(png, info);
  png_get_IHDR(png, info, &layout->width, &layout->length, &layout->depth, &layout->color,
               &layout->interlace, nullptr, nullptr);
  png_uint_32 y = 0;
  png_get_pHYs(png, info, &layout->xPerMetre, &y, &layout->unit);
  layout->grey1 = layout->depth == 1 && layout->color == PNG_COLOR_TYPE_GRAY;
  png_colorp palette = nullptr;
  int entries = 0;
  if (layout->color == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &entries) != 0) {
    for (int i = 0; i < entries; ++i)
      if (palette[i].red != palette[i].green || palette[i].green != palette[i].blue) layout->colours = true;
  }
  if (!layout->grey1) {
    // A palette and deeper grey become 8-bit grey; whether that is bilevel is the
    // pels' to say.
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_read_update_info(png, info);
  }
  return true;
}

bool PngRow(PngReader* reader, uint8_t* row) {
  png_structp png = reader->structs->png;
  if (setjmp(reader->error.jump) != 0) return false;
  png_read_row(png, row, nullptr);
  return true;
}

// Opens path for one pass; false with failure set.
bool StartPng(PngReader* reader, const std::string& input, const std::string& path, PngLayout* layout,
              Failure* failure) {
  reader->file.reset(fopen(path.c_str(), "rb"));
  if (reader->file == nullptr) return Fail(failure, input, ERR_OPEN);
  reader->structs = std::make_unique<PngStructs>(PngStructs::READ, &reader->error);
  if (reader->structs->info == nullptr) return Fail(failure, input, ERR_NO_MEMORY);
  if (!PngHeader(reader, layout))
    return Fail(failure, input, ERR_BAD_FORMAT, std::string("libpng cannot read it: ") + reader->error.text);
  return true;
}

// The grey value that is black on an 8-bit grey page: the darker of its two levels, or
// its one level when darker than mid-grey (else -1, a white page). False with failure
// set when it has more than two.
bool TwoLevels(const std::string& input, const std::string& path, int* black, Failure* failure) {
  PngReader reader;
  PngLayout layout;
  if (!StartPng(&reader, input, path, &layout, failure)) return false;
  std::vector<uint8_t> row(layout.width);
  bool seen[256] = {};
  uint32_t levels = 0;
  for (png_uint_32 y = 0; y < layout.length; ++y) {
    if (!PngRow(&reader, row.data()))
      return Fail(failure, input, ERR_BAD_FORMAT, std::string("libpng cannot decode it: ") + reader.error.text);
    for (uint8_t value : row) {
      if (seen[value]) continue;
      seen[value] = true;
      if (++levels > 2)
        return Fail(failure, input, ERR_BAD_FORMAT, "not a bilevel image (more than two grey levels)");
    }
  }
  int dark = -1, light = -1;
  for (int value = 0; value < 256; ++value) {
    if (!seen[value]) continue;
    if (dark < 0) dark = value;
    else light = value;
  }
  *black = light < 0 && dark >= 128 ? -1 : dark;  // -1: no black at all
  return true;
}

std::unique_ptr<PageSource> OpenPng(const std::string& input, const std::string& path, Failure* failure) {
  PngLayout layout;
  {
    PngReader header;
    if (!StartPng(&header, input, path, &layout, failure)) return nullptr;
  }
  if (layout.interlace != PNG_INTERLACE_NONE || layout.width > CALS_MAX_DIMENSION ||
      layout.length > CALS_MAX_DIMENSION) {
    Fail(failure, input, ERR_BAD_FORMAT, "not a page a CALS file holds (interlaced, or a size beyond 999999)");
    return nullptr;
  }
  // Grey of any depth and palettes may be bilevel, as their pels say; colour and
  // transparency are not.
  if (layout.color != PNG_COLOR_TYPE_GRAY && layout.color != PNG_COLOR_TYPE_PALETTE) {
    Fail(failure, input, ERR_BAD_FORMAT, "not a bilevel image (a PNG of grey or of a palette may be)");
    return nullptr;
  }
  // Two colours are not black and white: only a palette of grey levels may be bilevel.
  if (layout.colours) {
    Fail(failure, input, ERR_BAD_FORMAT, "not a bilevel image (its palette holds colours, not only grey levels)");
    return nullptr;
  }
  int black = -1;
  if (!layout.grey1 && !TwoLevels(input, path, &black, failure)) return nullptr;
  if (layout.xPerMetre != 0 && layout.unit == PNG_RESOLUTION_METER)
    Note(input, "its resolution (" + std::to_string(static_cast<uint32_t>(layout.xPerMetre * 0.0254 + 0.5)) +
                    " dpi) is not kept: the CALS file's density record says --dpi "
                      "(300 unless given; blank with --keep-header)");
  PngReader reader;
  if (!StartPng(&reader, input, path, &layout, failure)) return nullptr;
  const size_t bytes = (layout.width + 7) / 8;
  std::vector<uint8_t> grey(layout.grey1 ? 0 : layout.width);
  return Encode(
      input, layout.width, layout.length, 1,
      [&](uint32_t, uint8_t* row) {
        if (!PngRow(&reader, layout.grey1 ? row : grey.data())) {
          Fail(failure, input, ERR_BAD_FORMAT, std::string("libpng cannot decode it: ") + reader.error.text);
          return false;
        }
        if (layout.grey1) {
          // PNG grey has 0 for black; TIFF min-is-white has 1.
          for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
          return true;
        }
        memset(row, 0, bytes);
        for (png_uint_32 x = 0; x < layout.width; ++x)
          if (grey[x] == black) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
        return true;
      },
      failure);
}

}  // namespace

std::unique_ptr<PageSource> OpenImagePage(const std::string& input, Failure* failure) {
  const std::string path = LocalPath(input);
  // Anything but a regular file is the driver's to refuse, before anything opens it.
  if (path.empty() || !IsRegularFile(path)) return nullptr;
  size_t got = 0;
  uint8_t magic[8] = {};
  {
    const StdioFile file(fopen(path.c_str(), "rb"));
    if (file == nullptr) return nullptr;  // the driver's open says why
    got = fread(magic, 1, sizeof magic, file.get());
  }
  if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                   (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42)))
    return OpenTiff(input, path, failure);
  if (got == 8 && memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return OpenPng(input, path, failure);
  return nullptr;
}

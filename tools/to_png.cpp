// to-png: the page decoded by libtiff and written by libpng as 1-bit grey, black ink
// on white paper. The coded bytes are first wrapped as a TIFF in a temporary file,
// which libtiff then decodes row by row.
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "output_file.h"
#include "tiff_io.h"
#include "viv_errors.h"

namespace {

struct PngError {
  jmp_buf jump;
  char text[256];
};

void OnPngError(png_structp png, png_const_charp message) {
  PngError* error = static_cast<PngError*>(png_get_error_ptr(png));
  snprintf(error->text, sizeof error->text, "%s", message);
  longjmp(error->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Decodes every row of tiff into out as PNG rows. Only plain values live here, so
// that libpng's long jump out of a failed call skips no destructor.
bool DecodeRows(TIFF* tiff, FILE* out, uint32_t width, uint32_t length, uint32_t dpi, uint8_t* row,
                PngError* error, bool* decodeFailed) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(error->jump) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, length, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const png_uint_32 perMetre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
  png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const tmsize_t bytes = (width + 7) / 8;
  for (uint32_t y = 0; y < length; ++y) {
    if (TIFFReadScanline(tiff, row, y, 0) < 0) {
      *decodeFailed = true;
      png_destroy_write_struct(&png, &info);
      return false;
    }
    // TIFF min-is-white has 1 for black; PNG grey has 0 for black.
    for (tmsize_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const DriverEntries& driver, const std::string& input, const std::string& output,
              const OutputOptions& options, Failure* failure) {
  std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, false, failure);
  if (source == nullptr) return false;
  const uint32_t width = source->width;
  const uint32_t length = source->length;

  FILE* wrapped = tmpfile();
  if (wrapped == nullptr) return Fail(failure, output, ERR_CREATE, "cannot make a temporary file");
  TiffStream io;
  io.stream = wrapped;
  TIFF* tiff = OpenTiffStream(&io, input.c_str(), "w");
  if (tiff == nullptr || !WriteTiffPage(tiff, &io, source.get(), options)) {
    if (tiff != nullptr) TIFFCleanup(tiff);
    fclose(wrapped);
    *failure = io.failure;
    if (failure->subject.empty()) failure->subject = input;
    return false;
  }
  TIFFClose(tiff);
  source.reset();
  rewind(wrapped);
  tiff = OpenTiffStream(&io, input.c_str(), "r");
  if (tiff == nullptr) {
    fclose(wrapped);
    return Fail(failure, input, ERR_BAD_FORMAT, "libtiff cannot read the page: " + TakeTiffError());
  }

  OutputFile file(output);
  bool written = false;
  bool decodeFailed = false;
  PngError error = {};
  uint8_t* row = static_cast<uint8_t*>(calloc(TIFFScanlineSize(tiff) + 1, 1));
  if (row != nullptr && file.Create(failure)) {
    written = DecodeRows(tiff, file.Stream(), width, length, options.dpi, row, &error, &decodeFailed);
    if (!written && decodeFailed) {
      Fail(failure, input, ERR_BAD_FORMAT, "libtiff cannot decode the page: " + TakeTiffError());
    } else if (!written) {
      Fail(failure, output, ERR_WRITE, std::string("cannot write the PNG: ") + error.text);
    }
  } else if (row == nullptr) {
    Fail(failure, output, ERR_NO_MEMORY);
  }
  free(row);
  TIFFClose(tiff);
  fclose(wrapped);
  return written && file.Commit(failure);
}

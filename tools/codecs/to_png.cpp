// to-png: the page decoded by the one page decode (libtiff, failing on any damage) and
// written by libpng as 1-bit grey, black ink on white paper.
#include <string.h>

#include <new>

#include "codec_handles.h"
#include "output_file.h"
#include "page_decode.h"
#include "verify.h"
#include "viv_errors.h"

namespace {

// Writes every row of page into out as PNG rows. Only plain values and the structs'
// owner, made before the setjmp, live here, so that libpng's long jump out of a failed
// call skips no destructor.
bool WriteRows(DecodedPage* page, FILE* out, uint32_t dpi, uint8_t* row, PngError* error, Failure* decodeFailure,
               bool* decodeFailed) {
  PngStructs structs(PngStructs::WRITE, error);
  png_structp png = structs.png;
  png_infop info = structs.info;
  if (info == nullptr || setjmp(error->jump) != 0) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, page->width, page->length, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const png_uint_32 perMetre = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
  png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  const size_t bytes = (page->width + 7) / 8;
  for (uint32_t y = 0; y < page->length; ++y) {
    const uint8_t* decoded = nullptr;
    if (!page->NextRow(&decoded, decodeFailure)) {
      *decodeFailed = true;
      return false;
    }
    // TIFF min-is-white has 1 for black; PNG grey has 0 for black.
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~decoded[i]);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  return true;
}

bool WritePngPage(const DriverEntries& driver, const std::string& input, const std::string& output,
                  const OutputOptions& options, Failure* failure) {
  DecodedPage page;
  {
    std::unique_ptr<PageSource> source = OpenCmpPage(driver, input, false, failure);
    if (source == nullptr || !page.Open(source.get(), input, failure)) return false;
  }
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[(page.width + 7) / 8 + 1]);
  if (row == nullptr) return Fail(failure, output, ERR_NO_MEMORY);
  OutputFile file(output, options.folder);
  if (!file.Create(failure)) return false;
  PngError error = {};
  bool decodeFailed = false;
  if (!WriteRows(&page, file.Stream(), options.dpi, row.get(), &error, failure, &decodeFailed)) {
    if (!decodeFailed) Fail(failure, output, ERR_WRITE, std::string("cannot write the PNG: ") + error.text);
    return false;
  }
  // Nothing is kept of a page whose data goes on past its length.
  if (!page.Finish(failure)) return false;
  if (options.verify) {
    std::vector<Failure> failures;
    if (!VerifyOutput(driver, OUTPUT_FORMATS[OUTPUT_PNG], file, {input}, false, &failures)) {
      *failure = failures.front();
      return false;
    }
  }
  return file.Commit(failure);
}

}  // namespace

bool WritePng(const DriverEntries& driver, const std::vector<std::string>& inputs, const std::string& output,
              const OutputOptions& options, std::vector<Failure>* failures) {
  Failure failure;
  if (WritePngPage(driver, inputs.at(0), output, options, &failure)) return true;
  failures->push_back(failure);
  return false;
}

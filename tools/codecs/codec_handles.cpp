// The libpng error handler and the owner of libpng's structs.
#include "codec_handles.h"

void OnPngError(png_structp png, png_const_charp message) {
  PngError* error = static_cast<PngError*>(png_get_error_ptr(png));
  // The text is copied, cut to 255 characters if longer, so that it can still be read after the
  // jump.
  snprintf(error->text, sizeof error->text, "%s", message);
  // libpng requires that its error handler not return. The 1 makes setjmp's result nonzero, which
  // its caller tests for.
  longjmp(error->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

PngStructs::PngStructs(Kind kind, PngError* error) : kind_(kind) {
  png = kind == READ ? png_create_read_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning)
                     : png_create_write_struct(PNG_LIBPNG_VER_STRING, error, OnPngError, OnPngWarning);
  // info stays null if either struct fails, so testing info alone covers both.
  if (png != nullptr) info = png_create_info_struct(png);
}

PngStructs::~PngStructs() {
  if (png == nullptr) return;
  if (kind_ == READ) {
    png_destroy_read_struct(&png, &info, nullptr);
  } else {
    png_destroy_write_struct(&png, &info);
  }
}

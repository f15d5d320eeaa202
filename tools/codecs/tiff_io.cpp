// libtiff's client I/O over a stdio stream.
#include "tiff_io.h"

#include <stdarg.h>
#include <string.h>

#include <mutex>


namespace {

// Plain arrays: a thread_local object with a destructor (a std::string) is destroyed
// at the thread's end through the C++ runtime's thread-exit hooks, which on mingw-w64
// run in an order that crashes now and then as a Win32 process ends.
enum : size_t { TIFF_TEXT = 512 };
thread_local char LastTiffError[TIFF_TEXT];
thread_local char FirstTiffWarning[TIFF_TEXT];

void KeepError(const char* module, const char* format, va_list args) {
  vsnprintf(LastTiffError, sizeof LastTiffError, format, args);
}

void KeepWarning(const char*, const char* format, va_list args) {
  if (FirstTiffWarning[0] != 0) return;
  vsnprintf(FirstTiffWarning, sizeof FirstTiffWarning, format, args);
}

// The text kept in slot, which is emptied.
std::string Take(char* slot) {
  std::string text(slot);
  slot[0] = 0;
  return text;
}

// The same, as a handle's own handlers: libtiff calls them for that handle's messages
// whatever handlers the process has, which other libraries change (Leptonica sets its
// own, without restoring ours, whenever Tesseract opens an engine).
int KeepErrorOf(TIFF*, void*, const char* module, const char* format, va_list args) {
  KeepError(module, format, args);
  return 1;
}

int KeepWarningOf(TIFF*, void*, const char* module, const char* format, va_list args) {
  KeepWarning(module, format, args);
  return 1;
}

tmsize_t StreamRead(thandle_t handle, void* buffer, tmsize_t size) {
  TiffStream* io = static_cast<TiffStream*>(handle);
  return static_cast<tmsize_t>(fread(buffer, 1, static_cast<size_t>(size), io->stream));
}

tmsize_t StreamWrite(thandle_t handle, void* buffer, tmsize_t size) {
  TiffStream* io = static_cast<TiffStream*>(handle);
  return static_cast<tmsize_t>(fwrite(buffer, 1, static_cast<size_t>(size), io->stream));
}

toff_t StreamSeek(thandle_t handle, toff_t offset, int whence) {
  TiffStream* io = static_cast<TiffStream*>(handle);
  if (fseeko(io->stream, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(io->stream));
}

int StreamClose(thandle_t) { return 0; }

toff_t StreamSize(thandle_t handle) {
  TiffStream* io = static_cast<TiffStream*>(handle);
  const off_t at = ftello(io->stream);
  fseeko(io->stream, 0, SEEK_END);
  const off_t size = ftello(io->stream);
  fseeko(io->stream, at, SEEK_SET);
  return static_cast<toff_t>(size);
}

int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

}  // namespace

void QuietTiffMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(KeepError);
    TIFFSetWarningHandler(KeepWarning);
  });
}

std::string TakeTiffError() { return Take(LastTiffError); }

std::string TiffReason() {
  const std::string text = TakeTiffError();
  return text.empty() ? "libtiff gives no reason" : text;
}

std::string TakeTiffWarning() { return Take(FirstTiffWarning); }

TIFF* OpenTiffStream(TiffStream* io, const char* name, const char* mode) {
  QuietTiffMessages();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepErrorOf, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, KeepWarningOf, nullptr);
  TIFF* tiff = TIFFClientOpenExt(name, mode, io, StreamRead, StreamWrite, StreamSeek, StreamClose, StreamSize,
                                 NoMap, NoUnmap, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

void SetGroup4Page(TIFF* tiff, uint32_t width, uint32_t length, uint32_t fillOrder) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, length);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff, TIFFTAG_FILLORDER, fillOrder == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, length);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

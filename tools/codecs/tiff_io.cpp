// libtiff's client I/O over a stdio stream. A raw strip's data is handed to libtiff
// as one marker address; when libtiff writes from that address, the bytes come from
// the page source in blocks instead, so a page is never held whole.
#include "tiff_io.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <mutex>

#include "viv_errors.h"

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

// The address that stands for the pending page's bytes.
uint8_t StreamedMarker;

tmsize_t StreamRead(thandle_t handle, void* buffer, tmsize_t size) {
  TiffStream* io = static_cast<TiffStream*>(handle);
  return static_cast<tmsize_t>(fread(buffer, 1, static_cast<size_t>(size), io->stream));
}

tmsize_t StreamWrite(thandle_t handle, void* buffer, tmsize_t size) {
  TiffStream* io = static_cast<TiffStream*>(handle);
  if (buffer != &StreamedMarker) {
    const uint8_t* header = static_cast<const uint8_t*>(buffer);
    if (io->firstDirectory != 0 && io->firstDirectory <= 0xFFFFFFFFu && size == 8 && ftello(io->stream) == 0 &&
        header[4] == 0 && header[5] == 0 && header[6] == 0 && header[7] == 0) {
      uint8_t written[8];
      memcpy(written, header, 4);
      const uint32_t offset = static_cast<uint32_t>(io->firstDirectory);
      const bool little = header[0] == 'I';
      for (int i = 0; i < 4; ++i) written[4 + i] = static_cast<uint8_t>(offset >> (little ? 8 * i : 24 - 8 * i));
      const size_t put = fwrite(written, 1, sizeof written, io->stream);
      if (put != sizeof written) io->writeError = errno;
      return static_cast<tmsize_t>(put);
    }
    const size_t put = fwrite(buffer, 1, static_cast<size_t>(size), io->stream);
    if (put != static_cast<size_t>(size)) io->writeError = errno;
    return static_cast<tmsize_t>(put);
  }
  // The pending page, exactly size bytes of it.
  uint8_t block[BLOCK_SIZE];
  tmsize_t done = 0;
  while (done < size) {
    uint32_t got = 0;
    if (!io->pending->Next(block, sizeof block, &got, &io->failure)) break;
    if (got == 0 || static_cast<uint64_t>(done) + got > static_cast<uint64_t>(size)) {
      Fail(&io->failure, io->failure.subject, ERR_SHORT_READ, "the page's data is not as long as its file says");
      break;
    }
    if (fwrite(block, 1, got, io->stream) != got) {
      io->writeError = errno;
      FailTiffWrite(io, "cannot write the TIFF");
      break;
    }
    done += got;
  }
  if (done != size) {
    io->failed = true;
    return -1;
  }
  return size;
}

toff_t StreamSeek(thandle_t handle, toff_t offset, int whence) {
  TiffStream* io = static_cast<TiffStream*>(handle);
  // A seek flushes what the stream holds: a full disk can show here first.
  if (fseeko(io->stream, static_cast<off_t>(offset), whence) != 0) {
    io->writeError = errno;
    return static_cast<toff_t>(-1);
  }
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
  return TIFFClientOpen(name, mode, io, StreamRead, StreamWrite, StreamSeek, StreamClose, StreamSize,
                        NoMap, NoUnmap);
}

bool WriteStreamedStrip(TIFF* tiff, TiffStream* io, PageSource* source) {
  io->pending = source;
  io->failed = false;
  const tmsize_t written = TIFFWriteRawStrip(tiff, 0, &StreamedMarker, source->codedBytes);
  io->pending = nullptr;
  if (written == static_cast<tmsize_t>(source->codedBytes) && !io->failed) return true;
  return FailTiffWrite(io, "cannot write the TIFF");
}

bool FailTiffWrite(TiffStream* io, const std::string& what) {
  if (io->failure.code != 0) return false;
  if (io->writeError == ENOSPC) return Fail(&io->failure, "", ERR_DISK_FULL, what + ": the disk is full");
  return Fail(&io->failure, "", ERR_WRITE, what + ": " + TiffReason());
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

// The TIFF writer against libtiff: for a table of shapes (one page, several, 1 x 1,
// the largest page a .CMP file holds, a width past 16 bits), in classic TIFF and in
// BigTIFF, the file is the one libtiff writes for the same fields byte for byte,
// libtiff reads every field and strip back and decodes every row, and tiffdump,
// tiffinfo and tiffcp take it without a word. Then the misuses the writer refuses, and
// a BigTIFF whose second page lies past 4 GiB, written into a sparse file.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <tiffio.h>

#include "bit_order.h"
#include "tiff_writer.h"
#include "viv_version.h"

namespace {

// Drives TiffWriter through the pages of a table and holds the result against libtiff in three
// ways: a byte comparison with the file libtiff writes, a read back through the library, and runs
// of its command line tools. WhitePage supplies the coded strip to both writers and to the read
// back, so the two sides start from the same bytes. A writer is used in a fixed order: BeginPage,
// StripBytes until the declared count is reached, EndPage, and Finish after the last page.
// libtiff's messages gather in the global Said, which is cleared before a check and expected empty
// after it.
struct Page {
  uint32_t width;
  uint32_t length;
  uint32_t fillOrder;
  uint32_t dpi;
};

struct Shape {
  const char* name;
  std::vector<Page> pages;
};

// The numbers of a page are width, length, fillOrder and dpi, in that order. The row of several
// pages changes all four between neighbours, so a value carried over from the page before would
// show.
const Shape SHAPES[] = {
    {"one page", {{240, 160, 1, 300}}},
    {"several pages", {{1728, 2200, 1, 200}, {1, 1, 2, 72}, {2480, 3507, 1, 600}, {17, 5, 2, 100000}}},
    {"1 x 1", {{1, 1, 1, 300}}},
    {"the largest .CMP page", {{65535, 65535, 1, 300}}},
    {"past 16 bits", {{70000, 70001, 2, 1}}},
};

// Group 4 of a white page of length rows: a V0 code (one 1 bit) a row, then EOFB; the
// most significant bit first, or reversed for fill order 2.
std::vector<uint8_t> WhitePage(uint32_t length, uint32_t fillOrder) {
  // The width plays no part: a white row matches the white row above it whatever its width, and V0
  // says just that. The sum is taken in 64 bits so that a length near the top of uint32_t cannot
  // wrap.
  const uint64_t bits = static_cast<uint64_t>(length) + 24;
  std::vector<uint8_t> bytes((bits + 7) / 8, 0);
  for (uint32_t row = 0; row < length; ++row) bytes[row / 8] |= static_cast<uint8_t>(0x80u >> (row % 8));
  // Each half of EOFB is eleven 0 bits and a 1, so only the bits at length + 11 and length + 23
  // need setting. For length 1 that is 25 bits in 4 bytes, with bits 0, 12 and 24 set: 80 08 00
  // 80.
  for (uint64_t bit : {static_cast<uint64_t>(length) + 11, static_cast<uint64_t>(length) + 23})
    bytes[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
  if (fillOrder == 2) ReverseBits(bytes.data(), bytes.size());
  return bytes;
}

// The process id keeps test processes running side by side out of each other's files. Within one
// process the same name gives the same path, so a later test overwrites it.
std::string Scratch(const std::string& name) {
  const char* folder = getenv("TMPDIR");
  return std::string(folder != nullptr ? folder : "/tmp") + "/tiff_writer_test-" + std::to_string(getpid()) + "-" +
         name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  // A file that cannot be opened reads as an empty one, so callers establish beforehand that it
  // was written.
  if (file == nullptr) return bytes;
  uint8_t block[65536];
  for (size_t got; (got = fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + got);
  fclose(file);
  return bytes;
}

// Writes the pages with the writer, each strip in blocks of step bytes.
bool WriteWithWriter(const std::string& path, const Shape& shape, bool big, size_t step) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // The writer works on a stream opened and closed here, not by the writer.
  TiffWriter writer(file, big);
  bool ok = true;
  for (const Page& page : shape.pages) {
    const std::vector<uint8_t> coded = WhitePage(page.length, page.fillOrder);
    TiffPageFields fields;
    fields.width = page.width;
    fields.length = page.length;
    fields.fillOrder = page.fillOrder;
    fields.dpi = page.dpi;
    // The strip's size is declared before any of its bytes are handed over; StripBytes and EndPage
    // are held to this count.
    fields.codedBytes = static_cast<uint32_t>(coded.size());
    // Once ok is false the short circuits skip the remaining writer calls, so the first failure is
    // the one returned.
    ok = ok && writer.BeginPage(fields);
    for (size_t at = 0; ok && at < coded.size(); at += step)
      ok = writer.StripBytes(coded.data() + at, std::min(step, coded.size() - at));
    ok = ok && writer.EndPage();
  }
  ok = ok && writer.Finish();
  // fclose stands first so that it runs even after a failure. It also flushes what stdio still
  // holds, so a write that fails only then counts too.
  return fclose(file) == 0 && ok;
}

// The same pages written by libtiff from the same fields.
bool WriteWithLibtiff(const std::string& path, const Shape& shape, bool big) {
  // In libtiff's mode string the 8 asks for BigTIFF; a plain w gives classic TIFF.
  TIFF* tiff = TIFFOpen(path.c_str(), big ? "w8" : "w");
  if (tiff == nullptr) return false;
  bool ok = true;
  for (const Page& page : shape.pages) {
    std::vector<uint8_t> coded = WhitePage(page.length, page.fillOrder);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.length);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, page.fillOrder);
    // As many rows to a strip as the page has makes one strip a page, which the read back relies
    // on.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.length);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // TIFFSetField is variadic and converts nothing, so the resolution has to be passed as a
    // floating value; a bare uint32_t would be read as a double.
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(page.dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(page.dpi));
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "cmptool " VIV_VERSION_STRING);
    // The raw call stores the bytes as they are, without encoding or reversing them, so coded must
    // already be in the page's bit order.
    ok = ok && TIFFWriteRawStrip(tiff, 0, coded.data(), static_cast<tmsize_t>(coded.size())) ==
                   static_cast<tmsize_t>(coded.size());
    // Ends this page and starts an empty directory, which is why the fields are set anew for each
    // page.
    ok = ok && TIFFWriteDirectory(tiff) != 0;
  }
  TIFFClose(tiff);
  return ok;
}

// What libtiff said while the last calls ran.
std::string Said;
void KeepMessage(const char* module, const char* format, va_list args) {
  // A longer message is cut at 511 characters; vsnprintf still ends it with a zero.
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  Said += std::string(module != nullptr ? module : "") + ": " + text + "\n";
}

// Reads every field and strip back through libtiff and decodes every row.
void ExpectLibtiffReads(const std::string& path, const Shape& shape, bool big) {
  Said.clear();
  // The handlers are global to libtiff and go in before TIFFOpen, so that complaints about the
  // header and first directory are caught as well.
  TIFFSetErrorHandler(KeepMessage);
  TIFFSetWarningHandler(KeepMessage);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr) << Said;
  EXPECT_EQ(TIFFIsBigTIFF(tiff) != 0, big);
  EXPECT_EQ(TIFFNumberOfDirectories(tiff), shape.pages.size());
  for (size_t index = 0; index < shape.pages.size(); ++index) {
    const Page& page = shape.pages[index];
    SCOPED_TRACE("page " + std::to_string(index));
    ASSERT_TRUE(TIFFSetDirectory(tiff, static_cast<tdir_t>(index)));
    // The starting values differ from the expected ones, 9 where 0 is expected, so a field libtiff
    // leaves untouched cannot pass.
    uint32_t width = 0, length = 0, rows = 0, subfile = 9;
    // libtiff stores through these pointers without knowing their type, so the widths must match
    // the tags: 16 bits for these, 32 for the ones above.
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 9, order = 0, planar = 0, unit = 0;
    float x = 0, y = 0;
    // Will point at text libtiff owns; it is not freed here and is read before the directory
    // changes.
    char* software = nullptr;
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfile) && subfile == 0);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) && width == page.width);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length) && length == page.length);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 1);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) && samples == 1);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression) && compression == COMPRESSION_CCITTFAX4);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_MINISWHITE);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_FILLORDER, &order) && order == page.fillOrder);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows) && rows == page.length);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_PLANARCONFIG, &planar) && planar == PLANARCONFIG_CONTIG);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == RESUNIT_INCH);
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) && x == static_cast<float>(page.dpi));
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) && y == static_cast<float>(page.dpi));
    EXPECT_TRUE(TIFFGetField(tiff, TIFFTAG_SOFTWARE, &software) &&
                std::string(software) == "cmptool " VIV_VERSION_STRING);
    ASSERT_EQ(TIFFNumberOfStrips(tiff), 1u);
    const std::vector<uint8_t> coded = WhitePage(page.length, page.fillOrder);
    // Compared before reading, since the buffer below is sized from the expected strip and not
    // from the file.
    ASSERT_EQ(TIFFGetStrileByteCount(tiff, 0), coded.size());
    std::vector<uint8_t> strip(coded.size());
    // The raw read neither decodes nor reverses bits, so pages of fill order 2 compare directly
    // with WhitePage's bytes.
    ASSERT_EQ(TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
              static_cast<tmsize_t>(strip.size()));
    EXPECT_EQ(strip, coded);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    // With PHOTOMETRIC_MINISWHITE a white pixel is a 0 bit, so a decoded white row is all zero
    // bytes.
    const std::vector<uint8_t> white(row.size(), 0);
    // Rows are read in ascending order because Group 4 codes each row against the one above. The
    // loop stops at the first message, so a bad strip does not repeat it for thousands of rows;
    // the check of Said at the end still fails.
    for (uint32_t r = 0; r < page.length && Said.empty(); ++r) {
      ASSERT_GE(TIFFReadScanline(tiff, row.data(), r, 0), 0) << Said;
      ASSERT_TRUE(row == white) << "row " << r;
    }
  }
  TIFFClose(tiff);
  // Checked after TIFFClose so that anything said while closing counts.
  EXPECT_EQ(Said, "");
}

// What a program printed on standard error, and whether it ended well.
bool RunQuietly(const std::string& command, std::string* said) {
  const std::string errors = Scratch("stderr");
  // Standard output is dropped and standard error kept in a scratch file. A tool that is not
  // installed also ends up here as a failure, with the shell's message as the text.
  const int status = system((command + " >/dev/null 2>" + errors).c_str());
  const std::vector<uint8_t> text = ReadAll(errors);
  said->assign(text.begin(), text.end());
  unlink(errors.c_str());
  return status == 0;
}

void ExpectLibtiffToolsTake(const std::string& path) {
  const std::string copy = Scratch("copy.tif");
  // The 0 given to -M and -m lifts the tools' memory limit, which matters for the largest page:
  // 65535 rows of 8192 bytes decode to about 512 MiB. tiffinfo -D decodes the strips, and tiffcp
  // decodes them and codes them again.
  for (const std::string& command :
       {"tiffdump " + path, "tiffinfo -M 0 -D " + path, "tiffcp -m 0 -c g4 " + path + " " + copy}) {
    std::string said;
    EXPECT_TRUE(RunQuietly(command, &said)) << command << ": " << said;
    // A warning does not change the exit status, so the text is checked on its own.
    EXPECT_EQ(said, "") << command;
  }
  unlink(copy.c_str());
}

// The parameter is an index into SHAPES and whether to write BigTIFF.
class TiffWriterShapes : public ::testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(TiffWriterShapes, AreLibtiffsBytesAndReadBack) {
  const Shape& shape = SHAPES[std::get<0>(GetParam())];
  const bool big = std::get<1>(GetParam());
  SCOPED_TRACE(std::string(shape.name) + (big ? ", BigTIFF" : ", classic"));
  const std::string ours = Scratch("ours.tif");
  const std::string theirs = Scratch("libtiff.tif");
  // Strips in blocks of several sizes: one byte, an odd step, and whole.
  for (size_t step : {size_t{1}, size_t{777}, size_t{1} << 30}) {
    ASSERT_TRUE(WriteWithWriter(ours, shape, big, step));
    ASSERT_TRUE(WriteWithLibtiff(theirs, shape, big));
    const std::vector<uint8_t> written = ReadAll(ours);
    // The sizes the header promises are an upper bound, so the file may come out smaller but not
    // larger.
    uint64_t bound = TiffHeaderBytes(big);
    for (const Page& page : shape.pages) bound += TiffPageBytes(WhitePage(page.length, page.fillOrder).size(), big);
    EXPECT_LE(written.size(), bound);
    EXPECT_TRUE(written == ReadAll(theirs)) << "not the bytes libtiff writes, in blocks of " << step;
  }
  // Reading back once is enough: the file left by the last step matched libtiff's, as those of the
  // other steps did.
  ExpectLibtiffReads(ours, shape, big);
  ExpectLibtiffToolsTake(ours);
  unlink(ours.c_str());
  unlink(theirs.c_str());
}

// The range comes from the size of SHAPES, so a new row is tested without a change here. Five
// shapes in two formats make ten tests.
INSTANTIATE_TEST_SUITE_P(Table, TiffWriterShapes,
                         ::testing::Combine(::testing::Range<size_t>(0, sizeof SHAPES / sizeof SHAPES[0]),
                                            ::testing::Bool()));

TEST(TiffWriter, RefusesWhatWouldDamageTheFile) {
  const std::string path = Scratch("refused.tif");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // fillOrder and dpi keep their defaults, and BeginPage has to accept them, or the cases below
  // would fail for the wrong reason.
  TiffPageFields fields;
  fields.width = 8;
  fields.length = 1;
  fields.codedBytes = 4;
  {
    // Each case takes a fresh writer so that one refusal cannot cause the next. They share the
    // stream, whose contents are not looked at.
    TiffWriter writer(file, false);
    EXPECT_FALSE(writer.Finish());  // no page
  }
  {
    TiffWriter writer(file, false);
    EXPECT_FALSE(writer.StripBytes("abcd", 4));  // no page begun
  }
  {
    TiffWriter writer(file, false);
    ASSERT_TRUE(writer.BeginPage(fields));
    EXPECT_FALSE(writer.BeginPage(fields));  // a page inside a page
  }
  {
    TiffWriter writer(file, false);
    ASSERT_TRUE(writer.BeginPage(fields));
    EXPECT_FALSE(writer.StripBytes("abcde", 5));  // more than the page's length
  }
  {
    TiffWriter writer(file, false);
    ASSERT_TRUE(writer.BeginPage(fields));
    ASSERT_TRUE(writer.StripBytes("abc", 3));
    EXPECT_FALSE(writer.EndPage());  // fewer
    EXPECT_FALSE(writer.Finish());
    // A misuse is told by the return value alone; Error stays 0 as no system call failed.
    EXPECT_EQ(writer.Error(), 0);
  }
  // Shapes no TIFF reader takes.
  std::vector<TiffPageFields> wrong(4, fields);
  // Each entry spoils one field of a page accepted above, so the refusal can only come from that
  // field.
  wrong[0].width = 0;
  wrong[1].length = 0;
  wrong[2].codedBytes = 0;
  wrong[3].fillOrder = 3;
  for (const TiffPageFields& each : wrong) {
    TiffWriter writer(file, false);
    EXPECT_FALSE(writer.BeginPage(each));
  }
  fclose(file);
  unlink(path.c_str());
}

TEST(TiffWriter, ClassicRefusesAPagePastFourGiBBeforeWritingAByte) {
  const std::string path = Scratch("large.tif");
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  TiffPageFields fields;
  fields.width = 65535;
  fields.length = 65535;
  // The largest page classic TIFF takes: header, strip, padding and directory end at 4 GiB.
  fields.codedBytes =
      static_cast<uint32_t>(CLASSIC_TIFF_LARGEST - TiffHeaderBytes(false) - (TiffPageBytes(0, false) - 1));
  {
    // Only BeginPage is called, so the limit is tested without writing gigabytes.
    TiffWriter writer(file, false);
    EXPECT_TRUE(writer.BeginPage(fields));
  }
  // Returns to the start of the file, past which the accepted page may have moved the stream.
  rewind(file);
  // One byte more is the smallest strip to be refused, so the two calls pin the limit from both
  // sides.
  ++fields.codedBytes;
  {
    TiffWriter writer(file, false);
    EXPECT_FALSE(writer.BeginPage(fields));
    EXPECT_EQ(writer.Error(), EFBIG);
    // An offset of 0 shows that the size was checked before even the header went out.
    EXPECT_EQ(writer.Offset(), 0u);
  }
  {
    TiffWriter writer(file, true);
    EXPECT_TRUE(writer.BeginPage(fields));
  }
  fclose(file);
  unlink(path.c_str());
}

// A stream whose blocks of zeros become holes: a file of several GiB that takes no room.
ssize_t SparseWrite(void* cookie, const char* data, size_t size) {
  // The cookie is the address of the test's descriptor, which must therefore outlive the stream.
  const int fd = *static_cast<int*>(cookie);
  // If the first byte is 0 and each byte equals the next, all are 0. For 00 00 01 the comparison
  // sets 00 00 against 00 01 and fails. A single byte compares nothing and passes on the first
  // test.
  if (size > 0 && data[0] == 0 && memcmp(data, data + 1, size - 1) == 0)
    return lseek(fd, static_cast<off_t>(size), SEEK_CUR) < 0 ? -1 : static_cast<ssize_t>(size);
  return write(fd, data, size);
}

TEST(TiffWriter, BigTiffPagesPastFourGiBReadBackByLibtiff) {
  const std::string path = Scratch("sparse.tif");
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The members are read, write, seek and close. Without seek the stream only goes forward, so a
  // writer that went back to patch an offset would fail here; without close, fclose leaves the
  // descriptor open.
  cookie_io_functions_t calls = {nullptr, SparseWrite, nullptr, nullptr};
  FILE* file = fopencookie(&fd, "w", calls);
  ASSERT_NE(file, nullptr);
  // Must come before the first write. A buffer of 1 MiB lets the zeros arrive in long runs, each
  // skipped with one seek.
  setvbuf(file, nullptr, _IOFBF, 1 << 20);
  // A first page of 0xFFFFFF00 coded bytes, all zero (libtiff reads its fields, not
  // its rows), then a white page whose strip and directory lie past 4 GiB.
  const Shape shape = {"past 4 GiB", {{65535, 65535, 1, 300}, {300, 200, 2, 300}}};
  TiffWriter writer(file, true);
  TiffPageFields fields;
  fields.width = 65535;
  fields.length = 65535;
  // 256 bytes short of 4 GiB: the count still fits in 32 bits, while the page after it starts
  // beyond them.
  fields.codedBytes = 0xFFFFFF00u;
  ASSERT_TRUE(writer.BeginPage(fields));
  std::vector<uint8_t> zeros(1 << 20, 0);
  // Makes 4095 full blocks and a last one of 0xFFF00 bytes.
  for (uint64_t left = fields.codedBytes; left > 0;) {
    const size_t step = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    ASSERT_TRUE(writer.StripBytes(zeros.data(), step));
    left -= step;
  }
  ASSERT_TRUE(writer.EndPage());
  const std::vector<uint8_t> coded = WhitePage(200, 2);
  fields.width = 300;
  fields.length = 200;
  fields.fillOrder = 2;
  fields.codedBytes = static_cast<uint32_t>(coded.size());
  ASSERT_TRUE(writer.BeginPage(fields));
  ASSERT_TRUE(writer.StripBytes(coded.data(), coded.size()));
  ASSERT_TRUE(writer.EndPage());
  ASSERT_TRUE(writer.Finish());
  // Flushes the buffer through SparseWrite, which still needs the descriptor, so close comes after
  // it.
  ASSERT_EQ(fclose(file), 0);
  close(fd);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  // st_size counts the holes, so it gives the file's logical length and not the room it takes.
  EXPECT_GT(static_cast<uint64_t>(status.st_size), 0x100000000u);

  Said.clear();
  TIFFSetErrorHandler(KeepMessage);
  TIFFSetWarningHandler(KeepMessage);
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr) << Said;
  EXPECT_TRUE(TIFFIsBigTIFF(tiff));
  EXPECT_EQ(TIFFNumberOfDirectories(tiff), 2u);
  EXPECT_EQ(TIFFGetStrileByteCount(tiff, 0), 0xFFFFFF00u);
  ASSERT_TRUE(TIFFSetDirectory(tiff, 1));
  EXPECT_GT(TIFFGetStrileOffset(tiff, 0), 0x100000000u);
  std::vector<uint8_t> strip(coded.size());
  ASSERT_EQ(TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size())),
            static_cast<tmsize_t>(strip.size()));
  EXPECT_EQ(strip, coded);
  std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
  for (uint32_t r = 0; r < 200; ++r) ASSERT_GE(TIFFReadScanline(tiff, row.data(), r, 0), 0) << Said;
  TIFFClose(tiff);
  EXPECT_EQ(Said, "");
  std::string said;
  // Only tiffdump runs here because it lists directories without decoding strips, and the first
  // page's zeros are no Group 4 data.
  EXPECT_TRUE(RunQuietly("tiffdump " + path, &said)) << said;
  EXPECT_EQ(said, "");
  unlink(path.c_str());
}

}  // namespace

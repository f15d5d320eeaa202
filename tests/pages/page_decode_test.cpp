// Pages read and written through the driver's entry table, decoded by libtiff: the
// coded bytes the driver hands out, and those it writes behind its header, are the
// Group 4 data of the bitmaps the fixture script drew.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "support/driver_host.h"

namespace {

struct Bitmap {
  uint32_t width = 0;
  uint32_t length = 0;
  std::vector<uint8_t> bits;  // rows of (width + 7) / 8 bytes, 1 for black
  uint32_t RowBytes() const { return (width + 7) / 8; }
};

// A binary PBM (P4) as the fixture script writes it.
bool ReadPbm(const std::string& path, Bitmap* out) {
  const std::vector<uint8_t> file = ReadFileBytes(path);
  unsigned width = 0;
  unsigned length = 0;
  int used = 0;
  const std::string head(file.begin(), file.begin() + static_cast<long>(std::min<size_t>(file.size(), 32)));
  if (sscanf(head.c_str(), "P4 %u %u%n", &width, &length, &used) != 2) return false;
  out->width = width;
  out->length = length;
  const size_t start = static_cast<size_t>(used) + 1;  // one whitespace byte ends the header
  const size_t bytes = static_cast<size_t>(out->RowBytes()) * length;
  if (file.size() != start + bytes) return false;
  out->bits.assign(file.begin() + static_cast<long>(start), file.end());
  return true;
}

// Decodes Group 4 data of the given fill order with libtiff, by way of a one-strip
// TIFF. False when libtiff refuses the data.
bool DecodeGroup4(const std::string& tiffPath, const std::vector<uint8_t>& coded, uint32_t width,
                  uint32_t length, uint16_t fillOrder, Bitmap* out) {
  TIFF* tif = TIFFOpen(tiffPath.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, fillOrder);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, length);
  const bool written =
      TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(coded.data()), static_cast<tmsize_t>(coded.size())) ==
      static_cast<tmsize_t>(coded.size());
  TIFFClose(tif);
  if (!written) return false;

  tif = TIFFOpen(tiffPath.c_str(), "r");
  if (tif == nullptr) return false;
  out->width = width;
  out->length = length;
  out->bits.assign(static_cast<size_t>(out->RowBytes()) * length, 0);
  bool ok = TIFFScanlineSize(tif) == static_cast<tmsize_t>(out->RowBytes());
  for (uint32_t row = 0; ok && row < length; ++row)
    ok = TIFFReadScanline(tif, out->bits.data() + static_cast<size_t>(row) * out->RowBytes(), row) == 1;
  TIFFClose(tif);
  return ok;
}

// Rows equal, pels past the width in each row's last byte not compared.
bool SamePels(const Bitmap& a, const Bitmap& b) {
  if (a.width != b.width || a.length != b.length) return false;
  const uint32_t rowBytes = a.RowBytes();
  const uint8_t lastMask = static_cast<uint8_t>(0xFF << ((8 - a.width % 8) % 8));
  for (uint32_t row = 0; row < a.length; ++row) {
    for (uint32_t i = 0; i < rowBytes; ++i) {
      const size_t at = static_cast<size_t>(row) * rowBytes + i;
      const uint8_t mask = i + 1 == rowBytes ? lastMask : 0xFF;
      if ((a.bits[at] & mask) != (b.bits[at] & mask)) return false;
    }
  }
  return true;
}

struct ReadPage {
  uint32_t width = 0;
  uint32_t length = 0;
  uint32_t fillOrder = 0;
  uint32_t compression = 0;
  uint32_t photometric = 0;
  std::vector<uint8_t> coded;
};

// The page of a .cmp file as a host gets it: tags, then the bytes to the end.
bool ReadThroughDriver(const std::string& path, ReadPage* out) {
  const DriverHost& host = Driver();
  DocHandle doc;
  if (host.New(doc.Out()) != 0) return false;
  SetTagText(host.Tags(doc), TAG_FILE_NAME, path);
  SetTagValue(host.Tags(doc), TAG_OPEN_MODE, 0);
  CmpPage* page = nullptr;
  bool ok = host.Open(doc) == 0 && host.PageOpen(doc, &page, 1, 0) == 0;
  if (ok) {
    const TagList tags = host.Tags(page);
    out->width = TagValue(tags, TAG_IMAGE_WIDTH);
    out->length = TagValue(tags, TAG_IMAGE_LENGTH);
    out->fillOrder = TagValue(tags, TAG_FILL_ORDER);
    out->compression = TagValue(tags, TAG_COMPRESSION);
    out->photometric = TagValue(tags, TAG_PHOTOMETRIC);
    std::vector<uint8_t> chunk(1000);
    int32_t got = 0;
    while ((got = host.PageRead(page, chunk.data(), 1000)) > 0)
      out->coded.insert(out->coded.end(), chunk.begin(), chunk.begin() + got);
    ok = host.Error(doc) == ERR_END_OF_DATA;
  }
  doc.Free();
  return ok;
}

class PageDecode : public ::testing::TestWithParam<const char*> {
 protected:
  std::string Fixture(const char* suffix) const { return DataPath(std::string(GetParam()) + suffix); }
  TempDir dir_;
};

TEST_P(PageDecode, ReadPageDecodesToTheBitmap) {
  Bitmap expected;
  ASSERT_TRUE(ReadPbm(Fixture(".pbm"), &expected));
  ReadPage page;
  ASSERT_TRUE(ReadThroughDriver(Fixture(".cmp"), &page));
  EXPECT_EQ(page.width, expected.width);
  EXPECT_EQ(page.length, expected.length);
  EXPECT_EQ(page.compression, 4u);
  EXPECT_EQ(page.photometric, 0u);
  ASSERT_EQ(page.fillOrder, 2u);
  EXPECT_EQ(page.coded.size() + CMP_HEADER_SIZE, ReadFileBytes(Fixture(".cmp")).size());

  Bitmap decoded;
  ASSERT_TRUE(DecodeGroup4(dir_.Path("page.tif"), page.coded, page.width, page.length,
                           static_cast<uint16_t>(page.fillOrder), &decoded));
  EXPECT_TRUE(SamePels(decoded, expected));
  // Taken most-significant bit first the same bytes are another picture, or none:
  // the fill order the tag states is the one that matters.
  Bitmap misread;
  const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
  const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
  const bool misreadDecoded = DecodeGroup4(dir_.Path("msb.tif"), page.coded, page.width,
                                           page.length, FILLORDER_MSB2LSB, &misread);
  TIFFSetWarningHandler(warnings);
  TIFFSetErrorHandler(errors);
  if (misreadDecoded) {
    EXPECT_FALSE(SamePels(misread, expected));
  }
}

TEST_P(PageDecode, WrittenPageCarriesTheCodedBytesUnchanged) {
  Bitmap expected;
  ASSERT_TRUE(ReadPbm(Fixture(".pbm"), &expected));
  ReadPage page;
  ASSERT_TRUE(ReadThroughDriver(Fixture(".cmp"), &page));

  const DriverHost& host = Driver();
  const std::string path = dir_.Path("written.cmp");
  DocHandle doc;
  ASSERT_EQ(host.New(doc.Out()), 0);
  SetTagText(host.Tags(doc), TAG_FILE_NAME, path);
  CmpPage* out = nullptr;
  ASSERT_EQ(host.Open(doc), 0);
  ASSERT_EQ(host.PageOpen(doc, &out, 1, 1), 0);
  SetTagValue(host.Tags(out), TAG_IMAGE_WIDTH, page.width);
  SetTagValue(host.Tags(out), TAG_IMAGE_LENGTH, page.length);
  // In two pieces: the second write appends behind the first.
  const uint32_t half = static_cast<uint32_t>(page.coded.size() / 2);
  ASSERT_EQ(host.PageWrite(out, page.coded.data(), half), static_cast<int32_t>(half));
  const uint32_t rest = static_cast<uint32_t>(page.coded.size()) - half;
  ASSERT_EQ(host.PageWrite(out, page.coded.data() + half, rest), static_cast<int32_t>(rest));
  doc.Free();

  const std::vector<uint8_t> file = ReadFileBytes(path);
  ASSERT_EQ(file.size(), CMP_WRITTEN_HEADER_SIZE + page.coded.size());
  const std::vector<uint8_t> payload(file.begin() + CMP_WRITTEN_HEADER_SIZE, file.end());
  Bitmap decoded;
  ASSERT_TRUE(DecodeGroup4(dir_.Path("written.tif"), payload, page.width, page.length, FILLORDER_LSB2MSB,
                           &decoded));
  EXPECT_TRUE(SamePels(decoded, expected));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PageDecode, ::testing::Values("page_row1", "page_shapes", "page_noise"));

}  // namespace

// The TIFF writer's header, strips and directories.
#include "tiff_writer.h"

#include <errno.h>

#include "file_write.h"
#include "viv_version.h"

namespace {

// What every page's Software field says, with its closing zero.
const char SOFTWARE[] = "cmptool " VIV_VERSION_STRING;

enum : uint16_t { TYPE_ASCII = 2, TYPE_SHORT = 3, TYPE_LONG = 4, TYPE_RATIONAL = 5, TYPE_LONG8 = 16 };
enum : uint32_t { FIELDS = 16 };

void AppendLittle(std::string* bytes, uint64_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) bytes->push_back(static_cast<char>(value >> (8 * i)));
}

// A directory's entries and the values that do not fit in them, laid out from the
// directory's own offset.
class DirectoryBuilder {
 public:
  DirectoryBuilder(uint64_t at, bool big)
      : big_(big), valuesAt_(at + (big ? 8 + FIELDS * 20 + 8 : 2 + FIELDS * 12 + 4)) {
    AppendLittle(&entries_, FIELDS, big ? 8 : 2);
  }

  // A field of count values of type, given as their bytes.
  void Add(uint16_t tag, uint16_t type, uint64_t count, const std::string& value) {
    AppendLittle(&entries_, tag, 2);
    AppendLittle(&entries_, type, 2);
    AppendLittle(&entries_, count, big_ ? 8 : 4);
    const size_t room = big_ ? 8 : 4;
    if (value.size() <= room) {
      entries_.append(value);
      entries_.append(room - value.size(), '\0');
      return;
    }
    // Out of line, on an even offset, as libtiff puts them.
    if ((valuesAt_ + values_.size()) & 1) values_.push_back('\0');
    AppendLittle(&entries_, valuesAt_ + values_.size(), room);
    values_.append(value);
  }
  void Add(uint16_t tag, uint16_t type, uint64_t value) {
    std::string bytes;
    AppendLittle(&bytes, value, type == TYPE_SHORT ? 2 : type == TYPE_LONG8 ? 8 : 4);
    Add(tag, type, 1, bytes);
  }
  // SHORT where the value fits, else LONG.
  void AddShortLong(uint16_t tag, uint32_t value) { Add(tag, value <= 0xFFFF ? TYPE_SHORT : TYPE_LONG, value); }

  // The entries, a zero next-directory offset, then the values; *nextAt is where that
  // offset lies in *bytes.
  void Take(std::string* bytes, size_t* nextAt) {
    *bytes = entries_;
    *nextAt = bytes->size();
    bytes->append(big_ ? 8 : 4, '\0');
    bytes->append(values_);
  }

 private:
  bool big_;
  uint64_t valuesAt_;
  std::string entries_;
  std::string values_;
};

// The directory's bytes with its values, for any page (their sizes depend on nothing
// a page says, so that a file's size can be known before it is written).
uint64_t DirectoryBytes(bool big) {
  const uint64_t values = big ? sizeof SOFTWARE : 8 + 8 + sizeof SOFTWARE;
  return (big ? 8 + FIELDS * 20 + 8 : 2 + FIELDS * 12 + 4) + values;
}

}  // namespace

uint64_t TiffPageBytes(uint64_t codedBytes, bool big) { return codedBytes + 1 + DirectoryBytes(big); }

TiffWriter::TiffWriter(FILE* stream, bool big) : stream_(stream), big_(big) {}

bool TiffWriter::Refuse(int error) {
  if (error != 0) error_ = error;
  failed_ = true;
  return false;
}

bool TiffWriter::Put(const void* data, size_t size) {
  if (failed_) return false;
  if (!WriteBytes(stream_, data, size, &error_)) return Refuse();
  offset_ += size;
  return true;
}

bool TiffWriter::BeginPage(const TiffPageFields& fields) {
  if (failed_ || inPage_ || fields.codedBytes == 0 || fields.width == 0 || fields.length == 0 ||
      (fields.fillOrder != 1 && fields.fillOrder != 2))
    return Refuse();
  // Where the strip starts and the directory after it lies.
  const uint64_t strip = pages_ == 0 ? TiffHeaderBytes(big_) : offset_ + directory_.size();
  const uint64_t next = (strip + fields.codedBytes + 1) & ~static_cast<uint64_t>(1);
  if (!big_ && next + DirectoryBytes(false) > CLASSIC_TIFF_LARGEST) return Refuse(EFBIG);
  if (pages_ == 0) {
    std::string header = big_ ? std::string("II\x2B\0\x08\0\0\0", 8) : std::string("II\x2A\0", 4);
    AppendLittle(&header, next, big_ ? 8 : 4);
    if (!Put(header.data(), header.size())) return false;
  } else if (!WriteDirectory(next)) {
    return false;
  }
  page_ = fields;
  stripOffset_ = strip;
  stripLeft_ = fields.codedBytes;
  inPage_ = true;
  return true;
}

bool TiffWriter::StripBytes(const void* data, size_t size) {
  if (!inPage_ || size > stripLeft_) return Refuse();
  stripLeft_ -= size;
  return Put(data, size);
}

bool TiffWriter::EndPage() {
  if (!inPage_ || stripLeft_ != 0) return Refuse();
  inPage_ = false;
  // The directory on an even offset; the byte between is zero, as the hole libtiff
  // leaves reads.
  if ((offset_ & 1) && !Put("", 1)) return false;
  BuildDirectory(page_, stripOffset_);
  ++pages_;
  return true;
}

bool TiffWriter::Finish() {
  if (failed_ || inPage_ || pages_ == 0) return Refuse();
  return WriteDirectory(0);
}

void TiffWriter::BuildDirectory(const TiffPageFields& fields, uint64_t stripOffset) {
  DirectoryBuilder directory(offset_, big_);
  std::string resolution;
  AppendLittle(&resolution, fields.dpi, 4);
  AppendLittle(&resolution, 1, 4);
  directory.Add(254, TYPE_LONG, 0);  // NewSubfileType: a full page
  directory.AddShortLong(256, fields.width);
  directory.AddShortLong(257, fields.length);
  directory.Add(258, TYPE_SHORT, 1);  // BitsPerSample
  directory.Add(259, TYPE_SHORT, 4);  // Compression: CCITT Group 4
  directory.Add(262, TYPE_SHORT, 0);  // PhotometricInterpretation: white is zero
  directory.Add(266, TYPE_SHORT, fields.fillOrder);
  directory.Add(273, big_ ? TYPE_LONG8 : TYPE_LONG, stripOffset);  // StripOffsets
  directory.Add(277, TYPE_SHORT, 1);  // SamplesPerPixel
  directory.AddShortLong(278, fields.length);  // RowsPerStrip: the page in one strip
  directory.Add(279, big_ ? TYPE_LONG8 : TYPE_LONG, fields.codedBytes);  // StripByteCounts
  directory.Add(282, TYPE_RATIONAL, 1, resolution);  // XResolution
  directory.Add(283, TYPE_RATIONAL, 1, resolution);  // YResolution
  directory.Add(284, TYPE_SHORT, 1);  // PlanarConfiguration: contiguous
  directory.Add(296, TYPE_SHORT, 2);  // ResolutionUnit: inch
  directory.Add(305, TYPE_ASCII, sizeof SOFTWARE, std::string(SOFTWARE, sizeof SOFTWARE));
  directory.Take(&directory_, &nextAt_);
}

bool TiffWriter::WriteDirectory(uint64_t next) {
  const uint32_t size = big_ ? 8 : 4;
  for (uint32_t i = 0; i < size; ++i) directory_[nextAt_ + i] = static_cast<char>(next >> (8 * i));
  if (!Put(directory_.data(), directory_.size())) return false;
  directory_.clear();
  return true;
}

// Fuzz target: the write path with arbitrary tag values and data. The input is a
// script of steps on a page opened for writing on a new file: set ImageWidth or
// ImageLength to any 32-bit value, add Orientation tags or unrelated tags of any
// number, type and value, and write chunks of the input's bytes. The file must come
// out as the 2048-byte header made from the tags as they stood at the first write,
// followed by exactly the bytes of the writes that succeeded; a header that cannot
// state the tags refuses every write with ERR_BAD_FORMAT and nothing is written.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_host.h"

namespace {

constexpr uint32_t RECORD_SIZE = 128;
constexpr uint32_t MAX_CHUNK = 12000;

// A field of width places as the header writes it: zero-padded digits, a minus sign
// in the first place for a negative value.
std::string Digits(int32_t value, uint32_t width) {
  char text[16];
  if (value < 0)
    snprintf(text, sizeof text, "-%0*lld", static_cast<int>(width - 1), -static_cast<long long>(value));
  else
    snprintf(text, sizeof text, "%0*d", static_cast<int>(width), value);
  return text;
}

std::string Record(const std::string& text) { return text + std::string(RECORD_SIZE - text.size(), ' '); }

// The written header for the values the tags hold, or empty when a field cannot
// hold its value.
std::string ExpectedHeader(uint32_t width, uint32_t length, uint32_t orientation) {
  static const int32_t rotations[8] = {0, 90, 180, 270, 0, 90, 180, 270};
  const int32_t code = static_cast<int32_t>(orientation);
  const int32_t rotation = code >= 1 && code <= 8 ? rotations[code - 1] : code;
  const int32_t pels = static_cast<int32_t>(width);
  const int32_t rows = static_cast<int32_t>(length);
  if (pels < -99999 || pels > 999999 || rows < -99999 || rows > 999999 || rotation < -99 ||
      rotation > 999)
    return std::string();
  static const char* const texts[] = {"srcdocid: NONE", "dstdocid: NONE", "txtfilid: NONE",
                                      "figid: NONE",    "srcgph: NONE",   "doccls: NONE",
                                      "rtype: 1"};
  std::string header;
  for (const char* text : texts) header += Record(text);
  header += Record("rorient: 000," + Digits(rotation, 3));
  header += Record("rpelcnt: " + Digits(pels, 6) + "," + Digits(rows, 6));
  header += Record("");
  header += Record("notes: NONE");
  for (int i = 0; i < 5; ++i) header += Record("");
  return header;
}

uint32_t Value32(FuzzInput* in) {
  const uint8_t form = in->Byte();
  if (form & 1) return in->Word16() % 1000;  // the usual sizes and codes
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(in->Byte()) << (8 * i);
  return value;
}

uint32_t TagValueOf(TagList list, uint32_t number) {
  uint32_t value = 0;
  FUZZ_CHECK(TagGetValue(TagListFind(list, number), &value) == 0);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const DriverEntries& e = FuzzDriver();
  FuzzInput in{data, size};
  static const uint32_t WRITE_FLAGS[] = {1, 2, 4, 7};
  const uint32_t flags = WRITE_FLAGS[in.Byte() % 4];

  CmpDoc* doc = nullptr;
  FUZZ_CHECK(e.New(&doc) == 0 && doc != nullptr);
  FUZZ_CHECK(TagSetData(TagListFind(e.Tags(doc), TAG_FILE_NAME), 0, TYPE_ASCII, 0, "out.cmp") == 0);
  FuzzIO io(doc);
  FUZZ_CHECK(e.Open(doc) == 0);
  FUZZ_CHECK(io.Count(IO_CREATE) == 1);
  CmpPage* page = nullptr;
  FUZZ_CHECK(e.PageOpen(doc, &page, 1, flags) == 0 && page != nullptr);
  const TagList tags = e.PageTags(page);

  uint32_t orientation = 1;  // upright while the page has no Orientation tag
  std::string header;        // the header as written, once it is
  std::vector<uint8_t> written;
  while (!in.Done()) {
    switch (in.Byte() % 5) {
      case 0:
        if (header.empty()) TagSetValue(TagListFind(tags, TAG_IMAGE_WIDTH), Value32(&in));
        break;
      case 1:
        if (header.empty()) TagSetValue(TagListFind(tags, TAG_IMAGE_LENGTH), Value32(&in));
        break;
      case 2:
      case 3: {
        // Any tag but the two sizes the driver keeps handles of; an Orientation tag
        // added last is the one the header states.
        uint32_t number = in.Byte() & 1 ? TAG_ORIENTATION : in.Word16();
        if (number == TAG_IMAGE_WIDTH || number == TAG_IMAGE_LENGTH) number += 0x1000;
        if (!header.empty() && number == TAG_ORIENTATION) number += 0x1000;
        static const uint32_t TAG_TYPES[] = {TYPE_ASCII, TYPE_SHORT, TYPE_LONG};
        const uint32_t type = TAG_TYPES[in.Byte() % 3];
        const Tag tag = TagCreate(number, type, in.Byte() & 0x0F);
        FUZZ_CHECK(tag != 0);
        FUZZ_CHECK(TagListAdd(tags, tag) == 0);
        const uint32_t value = Value32(&in);
        TagSetValue(tag, value);
        if (type == TYPE_ASCII) {
          char text[17] = {};
          for (uint32_t i = 0, n = in.Byte() % 17; i < n && i < 16; ++i) text[i] = static_cast<char>(in.Byte() | 1);
          FUZZ_CHECK(TagSetData(tag, 0, TYPE_ASCII, 0, text) == 0);
        }
        if (number == TAG_ORIENTATION) orientation = value;
        break;
      }
      case 4: {
        uint32_t count = in.Word16() % MAX_CHUNK;
        const size_t left = in.size - in.at;
        if (count > left) count = static_cast<uint32_t>(left);
        const uint8_t* bytes = data + in.at;
        in.at += count;
        const std::string expect =
            header.empty()
                ? ExpectedHeader(TagValueOf(tags, TAG_IMAGE_WIDTH), TagValueOf(tags, TAG_IMAGE_LENGTH),
                                 orientation)
                : header;
        // Each header write states the Orientation tag the list holds then.
        const int32_t put = e.PageWrite(page, bytes, count);
        if (expect.empty()) {
          FUZZ_CHECK(put == -1);
          FUZZ_CHECK(e.Error(doc) == ERR_BAD_FORMAT);
          FUZZ_CHECK(FuzzFile("out.cmp").empty());
        } else {
          FUZZ_CHECK(put == static_cast<int32_t>(count));
          header = expect;
          written.insert(written.end(), bytes, bytes + count);
        }
        break;
      }
    }
  }

  FUZZ_CHECK(e.Close(doc) == 0);
  FUZZ_CHECK(e.Free(doc) == 0);
  FUZZ_CHECK(io.OpenHandles() == 0);
  const std::vector<uint8_t> file = FuzzFile("out.cmp");
  FUZZ_CHECK(file.size() == header.size() + written.size());
  FUZZ_CHECK(header.empty() || memcmp(file.data(), header.data(), header.size()) == 0);
  FUZZ_CHECK(written.empty() || memcmp(file.data() + header.size(), written.data(), written.size()) == 0);
  FUZZ_CHECK(io.Count(IO_READ) == 0);
  return 0;
}

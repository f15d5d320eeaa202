// Fuzz target: arbitrary bytes as a document file, served to the driver by an
// in-memory I/O table and read as a host reads a page through the entry table. The
// whole input is the file; its last eight bytes also choose the read request sizes
// and the place of a direct tag data read, so valid .CMP files are valid seeds.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_host.h"

namespace {

using Entries = DriverEntries;

constexpr uint32_t LARGEST_REQUEST = 20000;  // above 1 + 255 * 33, the third size's top

// What the input asks of the harness, from its last eight bytes (missing ones are 0).
struct Plan {
  uint32_t sizes[3];  // page read requests, used in turn
  uint32_t tagValue;  // the direct read's tag value: the data's offset in the file
  uint32_t first;     // bytes after that offset
  uint32_t count;     // bytes to read there
};

Plan MakePlan(const uint8_t* data, size_t size) {
  uint8_t p[8] = {};
  const size_t take = size < sizeof p ? size : sizeof p;
  memcpy(p + sizeof p - take, data + size - take, take);
  Plan plan;
  plan.sizes[0] = 1 + (p[0] | (p[1] << 8)) % LARGEST_REQUEST;  // several blocks at once
  plan.sizes[1] = p[2] % 16;                         // small, 0 included
  plan.sizes[2] = 1 + p[3] * 33u;                    // around one block
  // The top byte only counts with its high bit set, so that both small offsets and
  // offsets beyond what a file position holds are easy to reach.
  plan.tagValue = p[4] | (p[5] << 8) | (p[6] << 16) | ((p[7] & 0x80u) ? uint32_t{p[7]} << 24 : 0u);
  plan.first = p[7] & 0x3Fu;
  plan.count = p[3] % 48u;
  return plan;
}

bool HeaderValid(const uint8_t* data, size_t size) {
  if (size < CMP_HEADER_SIZE) return false;
  const uint32_t width = data[12] | (data[13] << 8);
  const uint32_t length = data[14] | (data[15] << 8);
  return data[0] == 16 && data[1] == 0 && width >= 1 && width <= CMP_MAX_DIMENSION &&
         length >= 1 && length <= CMP_MAX_DIMENSION;
}

uint32_t TagValueOf(TagList list, uint32_t number) {
  uint32_t value = 0;
  FUZZ_CHECK(TagGetValue(TagListFind(list, number), &value) == 0);
  return value;
}

// One page read of count bytes with `delivered` of the page's data bytes already
// handed out: it gives exactly the next bytes of the file, or ERR_END_OF_DATA once
// none are left. Returns the bytes it gave.
uint32_t ReadAndCheck(const Entries& e, CmpDoc* doc, CmpPage* page, const uint8_t* data, uint32_t size,
                      uint32_t delivered, uint32_t count, uint8_t* buffer) {
  const uint32_t total = size - CMP_HEADER_SIZE;
  const uint32_t left = total - delivered;
  const int32_t got = e.PageRead(page, buffer, count);
  if (left == 0) {
    FUZZ_CHECK(got == -1);
    FUZZ_CHECK(e.Error(doc) == ERR_END_OF_DATA);
    return 0;
  }
  const uint32_t expect = count < left ? count : left;
  FUZZ_CHECK(got == static_cast<int32_t>(expect));
  FUZZ_CHECK(memcmp(buffer, data + CMP_HEADER_SIZE + delivered, expect) == 0);
  return expect;
}

// Reads the page to its end with the plan's sizes in turn; every data byte comes
// once, in order, and nothing more.
void ReadToEnd(const Entries& e, CmpDoc* doc, CmpPage* page, const uint8_t* data, uint32_t size,
               const Plan& plan, uint8_t* buffer) {
  const uint32_t total = size - CMP_HEADER_SIZE;
  uint32_t delivered = 0;
  // Every turn of three requests moves at least one byte, so this bound is never met
  // by a driver that delivers what it is asked.
  const uint32_t limit = 3 * (total + 2);
  for (uint32_t turn = 0;; ++turn) {
    FUZZ_CHECK(turn < limit);
    const uint32_t before = delivered;
    delivered += ReadAndCheck(e, doc, page, data, size, delivered, plan.sizes[turn % 3], buffer);
    if (before == total) break;  // the read after the last byte failed with ERR_END_OF_DATA
  }
  FUZZ_CHECK(delivered == total);
}

// The direct read of a tag whose data lies in the file: exactly the file's bytes at
// value + first (none asked, none needed, wherever that is), ERR_SHORT_READ when the
// file ends before count bytes, ERR_SEEK without any I/O when the place is beyond a
// file position.
void DirectReadAndCheck(const Entries& e, const FuzzIO& io, CmpDoc* doc, CmpPage* page, const uint8_t* data,
                        uint32_t size, const Plan& plan) {
  const Tag tag = TagCreate(TAG_IMAGE_WIDTH + 0x1000, TYPE_LONG, TAG_FLAG_DATA_IN_FILE);
  FUZZ_CHECK(tag != 0);
  // The page's list owns the tag from here on and frees it with the page.
  FUZZ_CHECK(TagListAdd(e.PageTags(page), tag) == 0);
  TagSetValue(tag, plan.tagValue);

  uint8_t out[64];
  memset(out, 0xA5, sizeof out);
  const uint64_t reads = io.Count(IO_READ);
  const uint64_t seeks = io.Count(IO_SEEK);
  const int32_t result = e.PageGetData(page, tag, plan.first, TYPE_LONG, plan.count, out);
  const int64_t at = static_cast<int64_t>(plan.tagValue) + plan.first;
  if (at > INT32_MAX) {
    FUZZ_CHECK(result == ERR_SEEK);
    FUZZ_CHECK(io.Count(IO_READ) == reads && io.Count(IO_SEEK) == seeks);
  } else if (plan.count == 0 || at + plan.count <= size) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(memcmp(out, data + at, plan.count) == 0);
  } else {
    FUZZ_CHECK(result == ERR_SHORT_READ);
  }
  if (result != 0) FUZZ_CHECK(e.Error(doc) == result);
  // Nothing is written past the count asked for.
  for (uint32_t i = plan.count; i < sizeof out; ++i) FUZZ_CHECK(out[i] == 0xA5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Files are limited to 2^31 - 1 bytes; libFuzzer's inputs stay far below.
  if (size > (1u << 20)) return 0;
  const Entries& e = FuzzDriver();
  const Plan plan = MakePlan(data, size);

  CmpDoc* doc = nullptr;
  FUZZ_CHECK(e.New(&doc) == 0 && doc != nullptr);
  const TagList docTags = e.Tags(doc);
  const char name[] = "fuzz.cmp";
  FUZZ_CHECK(TagSetData(TagListFind(docTags, TAG_FILE_NAME), 0, TYPE_ASCII, 0, name) == 0);
  FuzzIO io(doc);
  MemoryIOPut(name, std::vector<uint8_t>(data, data + size));

  const bool valid = HeaderValid(data, size);
  const int32_t opened = e.Open(doc);
  FUZZ_CHECK(io.Count(IO_OPEN) == 1);
  if (!valid) {
    FUZZ_CHECK(opened == ERR_BAD_FORMAT);
    FUZZ_CHECK(e.Error(doc) == ERR_BAD_FORMAT);
    // The failed open leaves the file open; a page on it is refused all the same.
    CmpPage* page = nullptr;
    FUZZ_CHECK(e.PageOpen(doc, &page, 1, 0) == ERR_BAD_FORMAT);
    FUZZ_CHECK(page == nullptr);
  } else {
    FUZZ_CHECK(opened == 0);
    CmpPage* page = nullptr;
    FUZZ_CHECK(e.PageOpen(doc, &page, 1, 0) == 0 && page != nullptr);
    const TagList pageTags = e.PageTags(page);
    FUZZ_CHECK(TagValueOf(pageTags, TAG_IMAGE_WIDTH) == static_cast<uint32_t>(data[12] | (data[13] << 8)));
    FUZZ_CHECK(TagValueOf(pageTags, TAG_IMAGE_LENGTH) == static_cast<uint32_t>(data[14] | (data[15] << 8)));

    uint8_t* buffer = static_cast<uint8_t*>(malloc(LARGEST_REQUEST));
    FUZZ_CHECK(buffer != nullptr);
    ReadToEnd(e, doc, page, data, static_cast<uint32_t>(size), plan, buffer);

    // After a reset the data starts again from its first byte; a direct tag read in
    // between leaves the page's place alone.
    FUZZ_CHECK(e.PageReset(page) == 0);
    uint32_t delivered = ReadAndCheck(e, doc, page, data, static_cast<uint32_t>(size), 0, plan.sizes[0], buffer);
    DirectReadAndCheck(e, io, doc, page, data, static_cast<uint32_t>(size), plan);
    ReadAndCheck(e, doc, page, data, static_cast<uint32_t>(size), delivered, plan.sizes[2], buffer);
    free(buffer);
    FUZZ_CHECK(e.PageClose(page) == 0);
  }

  FUZZ_CHECK(e.Close(doc) == 0);
  FUZZ_CHECK(io.Count(IO_CLOSE) == 1 && io.OpenHandles() == 0);
  FUZZ_CHECK(e.Free(doc) == 0);
  FUZZ_CHECK(io.Count(IO_CLOSE) == 1);
  // A document that opened never needs to create, write or delete anything, and its
  // blocks fill the 8192-byte read buffer; the harness asks for less than that directly.
  FUZZ_CHECK(io.Count(IO_CREATE) == 0 && io.Count(IO_WRITE) == 0 && io.Count(IO_DELETE) == 0);
  FUZZ_CHECK(io.LargestRead() <= CMP_READ_BUFFER_SIZE);
  return 0;
}

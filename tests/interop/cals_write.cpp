// Converts a .cmp page into a CALS raster file through the driver's entry table, as
// a host would: the page's coded bytes are read, each byte's bit order is reversed
// (the page's data is least-significant bit first, CALS readers take the most
// significant first), and the bytes are written to a new file behind the driver's
// header with the page's width and length.
//
// Usage: cals_write IN.cmp OUT.cal
#include <stdio.h>

#include <string>
#include <vector>

#include "support/driver_host.h"

namespace {

// The 256-entry table of each byte with its bits in reverse order.
void MakeReversal(uint8_t* table) {
  for (uint32_t value = 0; value < 256; ++value) {
    uint32_t reversed = 0;
    for (uint32_t bit = 0; bit < 8; ++bit)
      if (value & (1u << bit)) reversed |= 0x80u >> bit;
    table[value] = static_cast<uint8_t>(reversed);
  }
}

int Fail(const char* what, int32_t code) {
  fprintf(stderr, "cals_write: %s failed (%d)\n", what, static_cast<int>(code));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: cals_write IN.cmp OUT.cal\n");
    return 2;
  }
  DriverHost host;
  if (!LoadDriver(&host)) return Fail("loading the driver", -1);

  CmpDoc* in = nullptr;
  int32_t result = host.New(&in);
  if (result != 0) return Fail("VivEreNew", result);
  if (TagSetData(TagListFind(host.Tags(in), TAG_FILE_NAME), 0, TYPE_ASCII, 0, argv[1]) != 0)
    return Fail("FileName", -1);
  TagSetValue(TagListFind(host.Tags(in), TAG_OPEN_MODE), 0);  // read only, no create
  CmpPage* page = nullptr;
  if ((result = host.Open(in)) != 0) return Fail("opening the .cmp", result);
  if ((result = host.PageOpen(in, &page, 1, 0)) != 0) return Fail("opening its page", result);
  uint32_t width = 0;
  uint32_t length = 0;
  TagGetValue(TagListFind(host.Tags(page), TAG_IMAGE_WIDTH), &width);
  TagGetValue(TagListFind(host.Tags(page), TAG_IMAGE_LENGTH), &length);

  uint8_t reversal[256];
  MakeReversal(reversal);
  std::vector<uint8_t> coded;
  std::vector<uint8_t> chunk(4096);
  int32_t got = 0;
  while ((got = host.PageRead(page, chunk.data(), static_cast<uint32_t>(chunk.size()))) > 0)
    for (int32_t i = 0; i < got; ++i) coded.push_back(reversal[chunk[static_cast<size_t>(i)]]);
  if (host.Error(in) != ERR_END_OF_DATA) return Fail("reading the page", host.Error(in));
  host.Free(in);

  CmpDoc* out = nullptr;
  if ((result = host.New(&out)) != 0) return Fail("VivEreNew", result);
  TagSetData(TagListFind(host.Tags(out), TAG_FILE_NAME), 0, TYPE_ASCII, 0, argv[2]);
  if ((result = host.Open(out)) != 0) return Fail("creating the CALS file", result);
  if ((result = host.PageOpen(out, &page, 1, 1)) != 0) return Fail("opening the page to write", result);
  TagSetValue(TagListFind(host.Tags(page), TAG_IMAGE_WIDTH), width);
  TagSetValue(TagListFind(host.Tags(page), TAG_IMAGE_LENGTH), length);
  const uint32_t count = static_cast<uint32_t>(coded.size());
  if (host.PageWrite(page, coded.data(), count) != static_cast<int32_t>(count))
    return Fail("writing the page", host.Error(out));
  host.Free(out);
  printf("%s: %u x %u, %u coded bytes\n", argv[2], width, length, count);
  return 0;
}

// The format's identity: its localized display name, the descriptor and tag table the
// tag library's format enumeration works from, and the two enumeration entries, which
// answer only behind the version gate.
#include <string.h>

#include "cmp_format.h"
#include "driver/cmp_internal.h"
#include "gate/tvicom.h"
#include "loclib.h"
#include "runtime/tevmem.h"

enum : uint32_t {
  CMP_TAGLIB_MAJOR = 51,  // oldest tag library the enumeration works with: 51.180
  CMP_TAGLIB_MINOR = 180,
  CMP_IMAGE_KIND_BILEVEL = 0x00800000u,
  CMP_COMPRESSION_GROUP4 = 4,  // as in the TIFF Compression tag
  CMP_DESCRIPTOR_ONE = 1,      // stands before the descriptor in both library calls
  CMP_NAME_SCRATCH = 256,      // localized names shorter than this need no memory block
};

// The display name, a zero, the file pattern and a zero.
const char CMP_FORMAT_NAME[] = "DEVAZIZ Files (*.CMP)\0*.cmp";

// The record handed to the tag library; stored as 2332 bytes on the 32-bit build, the
// bytes after offset 56 all zero.
const CmpFormatDescriptor CmpFormatRecord = {
    1,                       // 0: kind
    0xFFFF,                  // 2: kind mask
    29,                      // 4
    CMP_FORMAT_NAME,         // 8: display name and file pattern
    CMP_FORMAT,              // 12: the FileFormat tag's value
    0,                       // 16
    0,                       // 20
    1,                       // 24
    1,                       // 28
    "Binary",                // 32: image kind's name
    CMP_IMAGE_KIND_BILEVEL,  // 36: image kind's code
    1,                       // 40
    "CCITT Group 4",         // 44: compression's name
    CMP_COMPRESSION_GROUP4,  // 48: compression's number
    0,                       // 52
    {},                      // 56 to the end: zero bytes
};

const CmpFormatInfoRecord CmpFormatTags = {
    CMP_FORMAT_TAG_PAIRS,
    {
        {TAG_COMPRESSION, CMP_COMPRESSION_GROUP4},
        {1687, 1},  // host private
        {1688, 1},  // host private
        {1685, 1},  // host private
        {TAG_SAMPLES_PER_PIXEL, 1},
        {TAG_BITS_PER_SAMPLE, 1},
        {TAG_PHOTOMETRIC, 0},
    },
};

// Reports the table with the compression the library's entry record names. A record
// the library does not hand in cannot be read or filled: refused, nothing written.
int32_t VIV_API CmpFormatInfo(const void* entry, uint32_t param, void* info) {
  if (entry == nullptr || info == nullptr) return ERR_INVALID_ARG;
  CmpFormatInfoRecord record = CmpFormatTags;
  memcpy(&record.pairs[0].value, static_cast<const uint8_t*>(entry) + CMP_ENTRY_COMPRESSION_OFFSET,
         sizeof record.pairs[0].value);
  // One sample of one bit, white is zero, whatever the table holds.
  record.pairs[4].value = 1;
  record.pairs[5].value = 1;
  record.pairs[6].value = 0;
  memcpy(info, &record, sizeof record);
  return 0;
}

// Scratch storage of the localized display name while an entry runs.
struct NameScratch {
  char local[CMP_NAME_SCRATCH];
  void* block;
};

// Room for n characters and their zero: the local bytes, or a memory block; null when
// no block can be had.
static char* NameBuffer(NameScratch* scratch, uint32_t n) {
  scratch->block = nullptr;
  if (n < sizeof scratch->local) return scratch->local;
  if (n == UINT32_MAX) return nullptr;
  scratch->block = MemAlloc(n + 1, 0);
  return static_cast<char*>(scratch->block);
}

static void ReleaseName(NameScratch* scratch) {
  if (scratch->block != nullptr) MemFree(scratch->block);
  scratch->block = nullptr;
}

// The localized display name, n characters long; the built-in name when the scratch
// buffer cannot be had or the library gives no text. A text in the scratch buffer is
// ended at n whatever the library left there.
static const char* LocalizedName(NameScratch* scratch, uint32_t n, uint32_t* length) {
  char* buffer = NameBuffer(scratch, n);
  const char* text = buffer != nullptr ? LocTextGet(buffer, CMP_FORMAT_NAME, n + 1) : nullptr;
  if (text == nullptr) {
    *length = static_cast<uint32_t>(strlen(CMP_FORMAT_NAME));
    return CMP_FORMAT_NAME;
  }
  if (text == buffer) buffer[n] = 0;
  *length = n;
  return text;
}

// The host's buffer has no size: it receives the localized name and its zero, the
// name read no further than the length the library reported.
int32_t VIV_API VivEreGetName(char* name) {
  if (name == nullptr) return 0;
  NameScratch scratch;
  const uint32_t n = LocTextLength(CMP_FORMAT_NAME);
  const uint32_t m = LocTextLength(CMP_FORMAT_NAME);
  uint32_t limit = 0;
  const char* text = LocalizedName(&scratch, n, &limit);
  if (m < limit) limit = m;
  uint32_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  memcpy(name, text, length);
  name[length] = 0;
  ReleaseName(&scratch);
  return 0;
}

// The gate's answer, the localized display name naming the format in its warning.
static int32_t GateForName() {
  NameScratch scratch;
  uint32_t length = 0;
  const char* text = LocalizedName(&scratch, LocTextLength(CMP_FORMAT_NAME), &length);
  const int32_t result = CheckTagLibVersion(CMP_TAGLIB_MAJOR, CMP_TAGLIB_MINOR, text);
  ReleaseName(&scratch);
  return result;
}

int32_t VIV_API VivEreGetFormatCount(uint32_t first, uint32_t second, uint16_t* count) {
  const int32_t gate = GateForName();
  if (count != nullptr) *count = 0;
  if (gate < 0) return 0;
  return TagLibFormatCount(first, second, count, CMP_DESCRIPTOR_ONE, &CmpFormatRecord);
}

int32_t VIV_API VivEreGetFormatName(uint32_t first, uint32_t second, uint32_t third, char* name,
                                    uint32_t* value) {
  const int32_t gate = GateForName();
  if (value != nullptr) *value = 0;
  if (name != nullptr) name[0] = 0;
  if (gate < 0) return gate;
  return TagLibFormatName(first, second, third, name, value, CMP_DESCRIPTOR_ONE, &CmpFormatRecord,
                          CmpFormatInfo);
}

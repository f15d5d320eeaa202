// The format descriptor the driver hands to the tag library's format enumeration
// (VivEreGetFormatCount, VivEreGetFormatName), and the information record its callback
// fills: what a tag library receives from the driver. Hosts need it only to read what
// their library reports.
#pragma once

#include "viv_api.h"

VIV_ENUM(uint32_t) {
  CMP_DESCRIPTOR_SIZE = 2332,
  CMP_FORMAT_TAG_PAIRS = 7,
  CMP_ENTRY_COMPRESSION_OFFSET = 24,  // byte offset of the compression word in an entry record
};

// Little-endian; on the 32-bit build the offsets in the comments hold exactly.
typedef struct CmpFormatDescriptor CmpFormatDescriptor;
struct CmpFormatDescriptor {
  uint16_t kind;                // 0: 1
  uint16_t kindMask;            // 2: 0xFFFF
  uint32_t tag4;                // 4: 29
  const char* name;             // 8: display name, a zero, the file pattern, a zero
  uint32_t format;              // 12: CMP_FORMAT
  uint32_t field16;             // 16: 0
  uint32_t field20;             // 20: 0
  uint32_t field24;             // 24: 1
  uint32_t field28;             // 28: 1
  const char* imageKindName;    // 32: "Binary"
  uint32_t imageKind;           // 36: 0x00800000
  uint32_t field40;             // 40: 1
  const char* compressionName;  // 44: "CCITT Group 4"
  uint32_t compression;         // 48: 4, as in the TIFF Compression tag
  uint32_t field52;             // 52: 0
  uint8_t rest[CMP_DESCRIPTOR_SIZE - 56];  // zero bytes
};

#if VIV_32BIT
VIV_STATIC_ASSERT(sizeof(CmpFormatDescriptor) == CMP_DESCRIPTOR_SIZE, "descriptor is 2332 bytes");
VIV_STATIC_ASSERT(offsetof(CmpFormatDescriptor, compression) == 48, "descriptor layout");
#endif

// Filled by the format information callback: a count, then that many tag/value pairs.
typedef struct CmpFormatInfoRecord CmpFormatInfoRecord;
struct CmpFormatInfoRecord {
  uint32_t count;
  struct {
    uint32_t tag;
    uint32_t value;
  } pairs[CMP_FORMAT_TAG_PAIRS];
};

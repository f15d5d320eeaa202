// Fuzz target: arbitrary bytes as a version information block, queried with the
// native platform's VerQueryValueA as the version gate queries a library's block, and
// the gate's FileVersion parse on what the queries find and on raw text.
//
// Input: the block, as long as its first 16-bit word says (zero bytes stand in for
// what the input lacks), then a sub-block path to query (up to its first zero).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gate/tvicom.h"
#include "viv_win.h"

#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      fprintf(stderr, "fuzz_version_block: check failed at line %d: %s\n", __LINE__, #cond); \
      abort();                                                                        \
    }                                                                                 \
  } while (0)

namespace {

constexpr uint32_t MARK_SIZE = 4;          // "FE2X" after the block
constexpr uint32_t NODE_HEADER_SIZE = 6;   // a node's length, value length and type
constexpr uint32_t MAX_QUERY_PATH = 255;   // characters of the input's own query path
volatile uint32_t Sink;                    // keeps the reads of found values

// The buffer GetFileVersionInfoA fills for a block of `length` bytes: the block, the
// mark, and an area of the block's size for the 8-bit copies of its strings.
struct VersionBuffer {
  uint8_t* bytes;
  uint32_t length;  // the block's own
  uint32_t size;    // the whole buffer's
};

VersionBuffer MakeBuffer(const uint8_t* data, size_t size) {
  VersionBuffer out;
  out.length = size >= 2 ? static_cast<uint32_t>(data[0] | (data[1] << 8)) : 0;
  out.size = 2 * out.length + MARK_SIZE;
  // Exactly the buffer's size, so that the sanitizer sees any read past it.
  out.bytes = static_cast<uint8_t*>(calloc(out.size, 1));
  FUZZ_CHECK(out.bytes != nullptr);
  const size_t take = size < out.length ? size : out.length;
  if (take != 0) memcpy(out.bytes, data, take);
  memcpy(out.bytes + out.length, "FE2X", MARK_SIZE);
  return out;
}

// A value the query found lies within the buffer: a binary value within the block, a
// text's 8-bit copy within the area after the mark, with its zero, length counting it
// (0 for an empty value). Every byte it reports is read.
void CheckFound(const VersionBuffer& buffer, const void* value, UINT length) {
  FUZZ_CHECK(value != nullptr);
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.bytes);
  const uintptr_t at = reinterpret_cast<uintptr_t>(value);
  FUZZ_CHECK(at >= start && at - start < buffer.size);
  const uint32_t offset = static_cast<uint32_t>(at - start);
  if (offset <= buffer.length) {
    FUZZ_CHECK(length <= buffer.length - offset);
  } else {
    FUZZ_CHECK(offset >= buffer.length + MARK_SIZE);
    const uint32_t room = buffer.size - offset;
    const char* text = static_cast<const char*>(value);
    const size_t chars = strnlen(text, room);
    FUZZ_CHECK(chars < room);  // the copy ends with its zero inside the buffer
    FUZZ_CHECK(length == 0 ? chars == 0 : length == chars + 1);
  }
  uint32_t sum = 0;
  for (UINT i = 0; i < length; ++i) sum += static_cast<const uint8_t*>(value)[i];
  Sink = sum;
}

// Queries path; true with the value and its length when found, checked as above.
bool Query(const VersionBuffer& buffer, const char* path, void** value, UINT* length) {
  *value = nullptr;
  *length = 0;
  if (!VerQueryValueA(buffer.bytes, path, value, length)) return false;
  CheckFound(buffer, *value, *length);
  return true;
}

// Bytes of a found value that lie in the buffer, as the gate bounds what it parses.
uint32_t BytesInBuffer(const VersionBuffer& buffer, const void* value, UINT length) {
  const uint32_t offset = static_cast<uint32_t>(static_cast<const uint8_t*>(value) - buffer.bytes);
  const uint32_t left = buffer.size - offset;
  return length < left ? length : left;
}

void ParseAndCheck(const char* text, uint32_t length) {
  int32_t major = -1;
  int32_t minor = -1;
  ParseFileVersion(text, length, &major, &minor);
  FUZZ_CHECK(major >= 0 && minor >= 0);
}

// The gate's road: the first translation entry names the string table whose
// FileVersion it parses.
void GateQuery(const VersionBuffer& buffer) {
  void* value = nullptr;
  UINT length = 0;
  if (!Query(buffer, "\\VarFileInfo\\Translation", &value, &length)) return;
  if (BytesInBuffer(buffer, value, length) < 4) return;
  uint32_t translation = 0;
  memcpy(&translation, value, sizeof translation);
  char path[64];
  const int written = snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\FileVersion",
                               static_cast<unsigned>(translation & 0xFFFF),
                               static_cast<unsigned>(translation >> 16));
  FUZZ_CHECK(written > 0 && static_cast<size_t>(written) < sizeof path);
  if (!Query(buffer, path, &value, &length) || length == 0) return;
  ParseAndCheck(static_cast<const char*>(value), BytesInBuffer(buffer, value, length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VersionBuffer buffer = MakeBuffer(data, size);

  // The sub-block path the input brings, and the same bytes as a FileVersion text
  // without a closing zero, in a block of exactly their length.
  char path[MAX_QUERY_PATH + 1] = {};
  uint32_t pathLength = 0;
  if (size > buffer.length) {
    const uint8_t* tail = data + buffer.length;
    const size_t tailSize = size - buffer.length;
    while (pathLength < MAX_QUERY_PATH && pathLength < tailSize && tail[pathLength] != 0) {
      path[pathLength] = static_cast<char>(tail[pathLength]);
      ++pathLength;
    }
  }
  char* text = static_cast<char*>(malloc(pathLength != 0 ? pathLength : 1));
  FUZZ_CHECK(text != nullptr);
  if (pathLength != 0) memcpy(text, path, pathLength);
  ParseAndCheck(text, pathLength);
  free(text);

  // GetFileVersionInfoA hands out no block shorter than its first node's header, so
  // VerQueryValueA never sees one.
  if (buffer.length < NODE_HEADER_SIZE) {
    free(buffer.bytes);
    return 0;
  }
  void* value = nullptr;
  UINT length = 0;
  Query(buffer, "\\", &value, &length);
  Query(buffer, "\\VarFileInfo\\Translation", &value, &length);
  if (Query(buffer, "\\StringFileInfo\\040904e4\\FileVersion", &value, &length) && length != 0)
    ParseAndCheck(static_cast<const char*>(value), BytesInBuffer(buffer, value, length));
  Query(buffer, path, &value, &length);
  GateQuery(buffer);

  free(buffer.bytes);
  return 0;
}

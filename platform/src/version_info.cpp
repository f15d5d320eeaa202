// Version information kept in a library file: the VS_VERSIONINFO block of the ELF
// section ".vivver", found through bounded reads of the section headers, and the
// walk of that block that VerQueryValueA does. The buffer handed out holds the block,
// the mark "FE2X" and an area of the block's size for 8-bit copies of its strings,
// the layout Win32 uses for its ANSI queries.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_internal.h"

namespace {

const char SECTION_NAME[] = ".vivver";  // compared with its terminating zero
const unsigned char ANSI_MARK[4] = {'F', 'E', '2', 'X'};
constexpr uint32_t NODE_HEADER = 6;  // wLength, wValueLength, wType
constexpr uint32_t SHT_NOBITS_TYPE = 8;
constexpr uint32_t SHN_XINDEX_VALUE = 0xFFFF;

uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Read64(const unsigned char* p) {
  return static_cast<uint64_t>(Read32(p)) | (static_cast<uint64_t>(Read32(p + 4)) << 32);
}

// Reads exactly count bytes at offset, never past the file's size.
bool ReadAt(int fd, uint64_t fileSize, uint64_t offset, void* out, size_t count) {
  if (offset > fileSize || count > fileSize - offset) return false;
  size_t got = 0;
  while (got < count) {
    ssize_t n = pread(fd, static_cast<char*>(out) + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

struct SectionHeader {
  uint32_t name;
  uint32_t type;
  uint64_t offset;
  uint64_t size;
  uint32_t link;
};

// The layout of ELF64 or ELF32 section headers and of the fields that find them.
struct ElfLayout {
  bool is64;
  uint64_t sectionTable;
  uint32_t entrySize;
  uint64_t count;
  uint32_t names;  // index of the section-name table
};

bool ReadSection(int fd, uint64_t fileSize, const ElfLayout& elf, uint64_t index, SectionHeader* out) {
  unsigned char raw[64];
  size_t need = elf.is64 ? 64 : 40;
  if (!ReadAt(fd, fileSize, elf.sectionTable + index * elf.entrySize, raw, need)) return false;
  out->name = Read32(raw);
  out->type = Read32(raw + 4);
  if (elf.is64) {
    out->offset = Read64(raw + 0x18);
    out->size = Read64(raw + 0x20);
    out->link = Read32(raw + 0x28);
  } else {
    out->offset = Read32(raw + 0x10);
    out->size = Read32(raw + 0x14);
    out->link = Read32(raw + 0x18);
  }
  return true;
}

bool InFile(uint64_t fileSize, const SectionHeader& section) {
  return section.type != SHT_NOBITS_TYPE && section.offset <= fileSize &&
         section.size <= fileSize - section.offset;
}

// Finds the version section. Returns 0 with its place, or
// ERROR_RESOURCE_DATA_NOT_FOUND for a file that is no readable little-endian ELF file
// or has no such section (a module without resources, in Win32's terms).
DWORD FindVersionSection(int fd, uint64_t fileSize, uint64_t* offset, uint64_t* size) {
  unsigned char header[64];
  if (!ReadAt(fd, fileSize, 0, header, 52)) return ERROR_RESOURCE_DATA_NOT_FOUND;
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F' ||
      (header[4] != 1 && header[4] != 2) || header[5] != 1) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  ElfLayout elf;
  elf.is64 = header[4] == 2;
  uint32_t minEntry;
  if (elf.is64) {
    if (!ReadAt(fd, fileSize, 0, header, 64)) return ERROR_RESOURCE_DATA_NOT_FOUND;
    elf.sectionTable = Read64(header + 0x28);
    elf.entrySize = Read16(header + 0x3A);
    elf.count = Read16(header + 0x3C);
    elf.names = Read16(header + 0x3E);
    minEntry = 64;
  } else {
    elf.sectionTable = Read32(header + 0x20);
    elf.entrySize = Read16(header + 0x2E);
    elf.count = Read16(header + 0x30);
    elf.names = Read16(header + 0x32);
    minEntry = 40;
  }
  if (elf.sectionTable == 0) return ERROR_RESOURCE_DATA_NOT_FOUND;
  if (elf.entrySize < minEntry || elf.sectionTable >= fileSize) return ERROR_RESOURCE_DATA_NOT_FOUND;
  // Many sections: the count and the name table's index stand in section 0.
  if (elf.count == 0 || elf.names == SHN_XINDEX_VALUE) {
    SectionHeader first;
    if (!ReadSection(fd, fileSize, elf, 0, &first)) return ERROR_RESOURCE_DATA_NOT_FOUND;
    if (elf.count == 0) elf.count = first.size;
    if (elf.names == SHN_XINDEX_VALUE) elf.names = first.link;
  }
  if (elf.count > (fileSize - elf.sectionTable) / elf.entrySize || elf.names >= elf.count) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  SectionHeader names;
  if (!ReadSection(fd, fileSize, elf, elf.names, &names) || !InFile(fileSize, names)) {
    return ERROR_RESOURCE_DATA_NOT_FOUND;
  }
  for (uint64_t i = 0; i < elf.count; ++i) {
    SectionHeader section;
    if (!ReadSection(fd, fileSize, elf, i, &section)) return ERROR_RESOURCE_DATA_NOT_FOUND;
    if (section.name > names.size || sizeof SECTION_NAME > names.size - section.name) continue;
    char name[sizeof SECTION_NAME];
    if (!ReadAt(fd, fileSize, names.offset + section.name, name, sizeof name)) {
      return ERROR_RESOURCE_DATA_NOT_FOUND;
    }
    if (memcmp(name, SECTION_NAME, sizeof name) != 0) continue;
    if (!InFile(fileSize, section)) return ERROR_RESOURCE_DATA_NOT_FOUND;
    *offset = section.offset;
    *size = section.size;
    return ERROR_SUCCESS;
  }
  return ERROR_RESOURCE_DATA_NOT_FOUND;
}

// One node of a version block, checked to lie within its parent.
struct VersionNode {
  uint32_t start;
  uint32_t end;
  uint16_t valueLength;  // characters for text, bytes otherwise
  bool text;
  uint32_t key;          // offset of the UTF-16 key
  uint32_t keyUnits;     // without the zero
  uint32_t value;
  uint32_t valueBytes;
  uint32_t children;
};

uint32_t Align4(uint32_t offset) { return (offset + 3u) & ~3u; }

bool ParseNode(const unsigned char* block, uint32_t start, uint32_t limit, VersionNode* node) {
  if (start > limit || limit - start < NODE_HEADER) return false;
  uint32_t length = Read16(block + start);
  if (length < NODE_HEADER || length > limit - start) return false;
  node->start = start;
  node->end = start + length;
  node->valueLength = Read16(block + start + 2);
  uint16_t type = Read16(block + start + 4);
  if (type > 1) return false;
  node->text = type == 1;
  node->key = start + NODE_HEADER;
  uint32_t at = node->key;
  node->keyUnits = 0;
  while (true) {
    if (node->end - at < 2) return false;  // a key without its zero
    if (Read16(block + at) == 0) break;
    at += 2;
    ++node->keyUnits;
  }
  uint32_t afterKey = at + 2;
  node->valueBytes = node->text ? 2u * node->valueLength : node->valueLength;
  node->value = Align4(afterKey);
  if (node->value > node->end) {
    if (node->valueBytes != 0) return false;
    node->value = node->end;
  }
  if (node->valueBytes > node->end - node->value) return false;
  node->children = Align4(node->value + node->valueBytes);
  if (node->children > node->end) node->children = node->end;
  return true;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 8-bit (code page 1252) form of a UTF-16 unit; '?' where it has none.
unsigned char ToAnsi(uint16_t unit) {
  static const uint16_t HIGH_UNITS[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<unsigned char>(unit);
  for (unsigned i = 0; i < 32; ++i) {
    if (HIGH_UNITS[i] == unit) return static_cast<unsigned char>(0x80 + i);
  }
  return '?';
}

// A node's key equals a path component of the query, case ignored.
bool KeyMatches(const unsigned char* block, const VersionNode& node, const char* component, size_t length) {
  if (node.keyUnits != length) return false;
  for (size_t i = 0; i < length; ++i) {
    uint16_t unit = Read16(block + node.key + 2 * i);
    char mine = static_cast<char>(ToAnsi(unit));
    if (LowerAscii(mine) != LowerAscii(component[i])) return false;
  }
  return true;
}

bool FindChild(const unsigned char* block, const VersionNode& parent, const char* component, size_t length,
               VersionNode* found) {
  uint32_t at = parent.children;
  while (at < parent.end && parent.end - at >= NODE_HEADER) {
    VersionNode child;
    if (!ParseNode(block, at, parent.end, &child)) return false;
    if (KeyMatches(block, child, component, length)) {
      *found = child;
      return true;
    }
    at = Align4(child.end);
  }
  return false;
}

// OpenVersionBlock's answer for a call given no name at all: Win32 then fails
// without setting the last error.
constexpr DWORD NO_NAME = 0xFFFFFFFFu;

// Opens the named file and finds its block: returns 0 with the open descriptor and the
// block's place and length, or the error for the caller.
DWORD OpenVersionBlock(LPCSTR name, int* fdOut, uint64_t* offset, uint32_t* length) {
  if (name == nullptr) return NO_NAME;
  char path[PLAT_PATH_SIZE];
  DWORD error = PlatLocalPath(name, path, sizeof path);
  if (error != ERROR_SUCCESS) return error;
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return PlatErrorFromErrno(errno, path);
  struct stat info;
  uint64_t size = 0;
  if (fstat(fd, &info) != 0) {
    error = PlatErrorFromErrno(errno, path);
  } else if (S_ISDIR(info.st_mode)) {
    error = ERROR_ACCESS_DENIED;
  } else if (!S_ISREG(info.st_mode)) {
    error = ERROR_RESOURCE_DATA_NOT_FOUND;
  } else {
    error = FindVersionSection(fd, static_cast<uint64_t>(info.st_size), offset, &size);
  }
  unsigned char head[NODE_HEADER];
  if (error == ERROR_SUCCESS) {
    // The block is the section's first node; the section may be padded after it.
    if (size < NODE_HEADER || !ReadAt(fd, static_cast<uint64_t>(info.st_size), *offset, head, sizeof head)) {
      error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    } else {
      *length = Read16(head);
      if (*length < NODE_HEADER || *length > size) error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
  }
  if (error != ERROR_SUCCESS) {
    close(fd);
    return error;
  }
  *fdOut = fd;
  return ERROR_SUCCESS;
}

void Fail(DWORD error) {
  if (error != NO_NAME) SetLastError(error);
}

}  // namespace

PLAT_API DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  int fd = -1;
  uint64_t offset = 0;
  uint32_t length = 0;
  DWORD error = OpenVersionBlock(path, &fd, &offset, &length);
  if (error != ERROR_SUCCESS) {
    // The size query names an empty path a bad one.
    Fail(error == ERROR_PATH_NOT_FOUND && path[0] == '\0' ? ERROR_BAD_PATHNAME : error);
    return 0;
  }
  close(fd);
  SetLastError(ERROR_SUCCESS);
  // Room for the block, the mark, and the block again for the 8-bit copies.
  return 2 * length + sizeof ANSI_MARK;
}

// Fills data with the block, the mark and the zeroed area for the 8-bit copies. A
// buffer smaller than that takes a block cut to fit, whose own length says how much
// of it there is, so that VerQueryValueA never reads past the buffer.
PLAT_API BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fd = -1;
  uint64_t offset = 0;
  uint32_t length = 0;
  DWORD error = OpenVersionBlock(path, &fd, &offset, &length);
  if (error != ERROR_SUCCESS) {
    Fail(error);
    return FALSE;
  }
  unsigned char* out = static_cast<unsigned char*>(data);
  const uint32_t need = 2 * length + sizeof ANSI_MARK;
  uint32_t kept = length;
  if (size < need) kept = size >= sizeof ANSI_MARK ? ((size - sizeof ANSI_MARK) / 2) & ~3u : 0;
  struct stat info;
  if (fstat(fd, &info) != 0 || !ReadAt(fd, static_cast<uint64_t>(info.st_size), offset, out, kept)) {
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  close(fd);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (kept < length && size >= 2) {
    out[0] = static_cast<unsigned char>(kept & 0xFF);
    out[1] = static_cast<unsigned char>(kept >> 8);
  }
  if (kept + sizeof ANSI_MARK <= size) {
    memcpy(out + kept, ANSI_MARK, sizeof ANSI_MARK);
    memset(out + kept + sizeof ANSI_MARK, 0, kept);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

PLAT_API BOOL VerQueryValueA(LPCVOID data, LPCSTR subBlock, LPVOID* value, UINT* length) {
  if (data == nullptr || subBlock == nullptr || value == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The block is trusted no further than its own length, read from its first node.
  const unsigned char* block = static_cast<const unsigned char*>(data);
  uint32_t blockLength = Read16(block);
  VersionNode node;
  if (!ParseNode(block, 0, blockLength, &node)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const char* at = subBlock;
  while (true) {
    while (*at == '\\') ++at;
    if (*at == '\0') break;
    const char* end = at;
    while (*end != '\0' && *end != '\\') ++end;
    VersionNode child;
    if (!FindChild(block, node, at, static_cast<size_t>(end - at), &child)) {
      if (length != nullptr) *length = 0;
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    node = child;
    at = end;
  }
  // A node without a value (one that only holds children) is found with length 0.
  if (node.valueLength == 0) SetLastError(ERROR_INVALID_PARAMETER);
  if (!node.text) {
    *value = const_cast<unsigned char*>(block + node.value);
    if (length != nullptr) *length = node.valueLength;
    return TRUE;
  }
  // Text: an 8-bit copy at the same place in the area after the mark, which
  // GetFileVersionInfoA gave the room for. Without the mark there is no such area.
  if (memcmp(block + blockLength, ANSI_MARK, sizeof ANSI_MARK) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  // A value's own bytes lie before the block's end; an empty value may sit at it.
  uint32_t place = node.value < blockLength ? node.value : blockLength - 1;
  unsigned char* copy = const_cast<unsigned char*>(block) + blockLength + sizeof ANSI_MARK + place;
  uint32_t room = blockLength - place;
  uint32_t units = 0;
  while (units < node.valueLength && units + 1 < room) {
    uint16_t unit = Read16(block + node.value + 2 * units);
    if (unit == 0) break;
    copy[units] = ToAnsi(unit);
    ++units;
  }
  copy[units] = '\0';
  *value = copy;
  // Characters with the zero, as the ANSI query counts; an empty value counts 0.
  if (length != nullptr) *length = node.valueLength != 0 ? units + 1 : 0;
  return TRUE;
}

// Builds version blocks (VS_VERSIONINFO, as a Win32 version resource holds them) and
// small ELF files that carry one in a ".vivver" section, for the version tests.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>

namespace plat_test {

inline void Put16(std::string& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void Put32(std::string& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value & 0xFFFF);
  Put16(bytes, at + 2, value >> 16);
}

inline void Put64(std::string& bytes, size_t at, uint64_t value) {
  Put32(bytes, at, static_cast<uint32_t>(value));
  Put32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

// UTF-16LE of a text given as code points, with its zero.
inline std::string Utf16z(std::initializer_list<uint16_t> units) {
  std::string out;
  for (uint16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  out.append(2, '\0');
  return out;
}

inline std::string Utf16z(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  out.append(2, '\0');
  return out;
}

inline std::string Pad4(std::string bytes) {
  bytes.append((4 - bytes.size() % 4) % 4, '\0');
  return bytes;
}

// One node: header, key, padding, value, padding, children (as resources/vsversion.py).
inline std::string Node(const std::string& key, const std::string& value, uint16_t valueLength, bool text,
                        std::initializer_list<std::string> children = {}) {
  std::string body(6, '\0');
  Put16(body, 2, valueLength);
  Put16(body, 4, text ? 1 : 0);
  body = Pad4(body + Utf16z(key));
  if (!value.empty()) body = Pad4(body + value);
  for (const std::string& child : children) body = Pad4(body) + child;
  Put16(body, 0, static_cast<uint32_t>(body.size()));
  return body;
}

inline std::string TextNode(const std::string& key, const std::string& utf16Value) {
  return Node(key, utf16Value, static_cast<uint16_t>(utf16Value.size() / 2), true);
}

inline std::string FixedInfo(uint32_t ms, uint32_t ls) {
  std::string fixed(52, '\0');
  const uint32_t fields[13] = {0xFEEF04BDu, 0x00010000u, ms, ls, ms, ls, 0x3F, 0, 4, 2, 0, 0, 0};
  for (int i = 0; i < 13; ++i) Put32(fixed, 4 * i, fields[i]);
  return fixed;
}

// A block with a fixed part for 1.2.3.4, one string table 040904E4 and a translation.
inline std::string SampleBlock(std::initializer_list<std::string> strings) {
  std::string table = Node("040904E4", "", 0, true);
  for (const std::string& s : strings) table = Pad4(table) + s;
  Put16(table, 0, static_cast<uint32_t>(table.size()));
  std::string translation("\x09\x04\xE4\x04", 4);
  return Node("VS_VERSION_INFO", FixedInfo(0x00010002u, 0x00030004u), 52, false,
              {Node("StringFileInfo", "", 0, true, {table}),
               Node("VarFileInfo", "", 0, true, {Node("Translation", translation, 4, false)})});
}

// Offset of the node whose key is key (the first one), or std::string::npos.
inline size_t NodeOffset(const std::string& block, const std::string& key) {
  std::string wanted = Utf16z(key);
  size_t at = block.find(wanted);
  return at == std::string::npos || at < 6 ? std::string::npos : at - 6;
}

// A little-endian ELF file with three sections: none, ".shstrtab" and a data
// section (".vivver" unless told otherwise) holding data. Field places for tests
// that break them.
struct ElfImage {
  std::string bytes;
  size_t sectionTableField;  // e_shoff
  size_t entrySizeField;     // e_shentsize
  size_t countField;         // e_shnum
  size_t namesIndexField;    // e_shstrndx
  size_t dataHeader;         // the data section's header
  bool is64;
};

inline ElfImage MakeElf(bool is64, const std::string& data, const std::string& name = ".vivver") {
  ElfImage image;
  image.is64 = is64;
  const size_t headerSize = is64 ? 64 : 52;
  const size_t entrySize = is64 ? 64 : 40;
  std::string names = std::string("\0.shstrtab\0", 11) + name + std::string(1, '\0');
  std::string& out = image.bytes;
  out.assign(headerSize, '\0');
  out[0] = 0x7f;
  out[1] = 'E';
  out[2] = 'L';
  out[3] = 'F';
  out[4] = is64 ? 2 : 1;
  out[5] = 1;
  out[6] = 1;
  Put16(out, 16, 3);
  Put16(out, 18, is64 ? 62 : 3);
  Put32(out, 20, 1);
  const size_t namesOffset = out.size();
  out += names;
  const size_t dataOffset = out.size();
  out += data;
  while (out.size() % 8 != 0) out.push_back('\0');
  const size_t table = out.size();
  out.append(3 * entrySize, '\0');
  image.sectionTableField = is64 ? 40 : 32;
  image.entrySizeField = is64 ? 58 : 46;
  image.countField = is64 ? 60 : 48;
  image.namesIndexField = is64 ? 62 : 50;
  if (is64) {
    Put64(out, 40, table);
    Put16(out, 52, 64);
  } else {
    Put32(out, 32, static_cast<uint32_t>(table));
    Put16(out, 40, 52);
  }
  Put16(out, image.entrySizeField, static_cast<uint32_t>(entrySize));
  Put16(out, image.countField, 3);
  Put16(out, image.namesIndexField, 1);
  auto section = [&](size_t index, uint32_t nameAt, uint32_t type, size_t offset, size_t size) {
    size_t at = table + index * entrySize;
    Put32(out, at, nameAt);
    Put32(out, at + 4, type);
    if (is64) {
      Put64(out, at + 24, offset);
      Put64(out, at + 32, size);
    } else {
      Put32(out, at + 16, static_cast<uint32_t>(offset));
      Put32(out, at + 20, static_cast<uint32_t>(size));
    }
  };
  section(1, 1, 3, namesOffset, names.size());     // SHT_STRTAB
  section(2, 11, 1, dataOffset, data.size());      // SHT_PROGBITS
  image.dataHeader = table + 2 * entrySize;
  return image;
}

}  // namespace plat_test

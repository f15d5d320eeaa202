// The hidden and system attributes of local files, one byte in a user extended
// attribute. Failures (no extended attributes on this file system) leave them unkept.
#include <sys/xattr.h>

#include "file_attributes.h"

namespace {

const char ATTRIBUTE_NAME[] = "user.vivere.attributes";
constexpr DWORD HELD_BITS = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD FromStored(ssize_t length, unsigned char stored) {
  return length == 1 ? (stored & HELD_BITS) : 0;
}

}  // namespace

DWORD PlatHeldAttributes(int fd) {
  unsigned char stored = 0;
  ssize_t length = fgetxattr(fd, ATTRIBUTE_NAME, &stored, 1);
  return FromStored(length, stored);
}

DWORD PlatHeldAttributesOfPath(const char* path) {
  unsigned char stored = 0;
  ssize_t length = getxattr(path, ATTRIBUTE_NAME, &stored, 1);
  return FromStored(length, stored);
}

void PlatHoldAttributes(int fd, DWORD attributes) {
  unsigned char stored = static_cast<unsigned char>(attributes & HELD_BITS);
  if (stored != 0) {
    fsetxattr(fd, ATTRIBUTE_NAME, &stored, 1, 0);
  } else {
    fremovexattr(fd, ATTRIBUTE_NAME);
  }
}

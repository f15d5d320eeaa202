// The digest of bytes as they pass, of streams and of files; SHA-256 itself comes from
// the platform's library (sha256_nettle.cpp or sha256_bcrypt.cpp).
#include "sha256.h"

#include "stdio_file.h"

#include <string.h>

#include <memory>
#include <new>

#include "basics.h"
#include "read_back.h"


std::string Sha256::FinishHex() {
  uint8_t digest[32];
  Finish(digest);
  static const char DIGITS[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (size_t i = 0; i < 32; ++i) {
    hex[2 * i] = DIGITS[digest[i] >> 4];
    hex[2 * i + 1] = DIGITS[digest[i] & 15];
  }
  return hex;
}

void PassingHash::Restart() {
  uint8_t discarded[32];
  if (hashed_ > 0) sha_.Finish(discarded);  // nothing hashed leaves nothing to discard
  ahead_.clear();
  aheadBytes_ = 0;
  hashed_ = 0;
  spoiled_ = false;
}

void PassingHash::Extend(const uint8_t* bytes, size_t count) {
  if (hashed_ < HEAD) memcpy(head_ + hashed_, bytes, hashed_ + count <= HEAD ? count : HEAD - hashed_);
  sha_.Update(bytes, count);
  hashed_ += count;
}

void PassingHash::ExtendWithZeros(uint64_t count) {
  static const uint8_t ZEROS[256] = {};
  while (count > 0) {
    const size_t part = count < sizeof ZEROS ? static_cast<size_t>(count) : sizeof ZEROS;
    Extend(ZEROS, part);
    count -= part;
  }
}

void PassingHash::Drain() {
  while (!spoiled_ && !ahead_.empty() && ahead_.begin()->first <= hashed_) {
    auto first = ahead_.begin();
    if (first->first < hashed_) {
      spoiled_ = true;  // it overlaps what was hashed
      return;
    }
    Extend(first->second.data(), first->second.size());
    aheadBytes_ -= first->second.size();
    ahead_.erase(first);
  }
}

void PassingHash::Pass(uint64_t offset, const void* bytes, size_t count) {
  if (spoiled_ || count == 0) return;
  const uint8_t* at = static_cast<const uint8_t*>(bytes);
  if (offset < hashed_) {
    // Bytes passed again: harmless only where they are the same as before.
    const uint64_t end = offset + count;
    if (end > HEAD || end > hashed_ || memcmp(head_ + offset, at, count) != 0) spoiled_ = true;
    return;
  }
  if (offset == hashed_) {
    Extend(at, count);
    Drain();
    return;
  }
  // Ahead of what was hashed: kept until the bytes before it pass. The same range
  // written again replaces what waits; any other overlap spoils the digest.
  auto same = ahead_.find(offset);
  if (same != ahead_.end() && same->second.size() == count) {
    memcpy(same->second.data(), at, count);
    return;
  }
  auto after = ahead_.lower_bound(offset);
  const bool overlapsAfter = after != ahead_.end() && after->first < offset + count;
  const bool overlapsBefore = after != ahead_.begin() && std::prev(after)->first + std::prev(after)->second.size() > offset;
  if (overlapsAfter || overlapsBefore || aheadBytes_ + count > AHEAD) {
    spoiled_ = true;
    return;
  }
  ahead_.emplace(offset, std::vector<uint8_t>(at, at + count));
  aheadBytes_ += count;
}

bool PassingHash::Digest(uint64_t size, std::string* hex) {
  // What no write reached is a hole, zeros in the file.
  while (!spoiled_ && holesAreZeros_ && !ahead_.empty()) {
    ExtendWithZeros(ahead_.begin()->first - hashed_);
    Drain();
  }
  if (!spoiled_ && holesAreZeros_ && hashed_ < size) ExtendWithZeros(size - hashed_);
  if (spoiled_ || !ahead_.empty() || hashed_ != size) return false;
  *hex = sha_.FinishHex();
  hashed_ = 0;
  spoiled_ = true;  // finished: only Restart makes it take bytes again
  return true;
}

bool HashStream(FILE* stream, std::string* hex) {
  const off_t at = ftello(stream);
  if (at < 0 || fseeko(stream, 0, SEEK_SET) != 0) return false;
  Sha256 sha;
  std::unique_ptr<uint8_t[]> block(new uint8_t[BLOCK_SIZE]);
  size_t got = 0;
  while ((got = fread(block.get(), 1, BLOCK_SIZE, stream)) > 0) sha.Update(block.get(), got);
  const bool read = ferror(stream) == 0;
  clearerr(stream);
  if (fseeko(stream, at, SEEK_SET) != 0 || !read) return false;
  *hex = sha.FinishHex();
  return true;
}

bool HashFile(const std::string& path, std::string* hex) {
  const StdioFile stream(fopen(path.c_str(), "rb"));
  return stream != nullptr && HashStream(stream.get(), hex);
}

bool HashDescriptor(int fd, std::string* hex) {
  Sha256 sha;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[BLOCK_SIZE]);
  if (block == nullptr) return false;
  uint64_t offset = 0;
  for (;;) {
    const int64_t got = ReadAt(fd, block.get(), BLOCK_SIZE, offset);
    if (got < 0) return false;
    if (got == 0) break;
    sha.Update(block.get(), static_cast<size_t>(got));
    offset += static_cast<uint64_t>(got);
  }
  *hex = sha.FinishHex();
  return true;
}

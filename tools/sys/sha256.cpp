// SHA-256 through the platform's library, and the digest of bytes as they pass.
#include "sha256.h"

#include "stdio_file.h"

#include <string.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <memory>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>

#include <mutex>

#include "viv_win.h"
#else
#include <nettle/sha2.h>
#endif

#include "basics.h"

#if defined(_WIN32)
namespace {

// The system's bcrypt, loaded at the first digest: under Wine its start brings in
// GnuTLS, which every run that hashes nothing would pay for.
struct Bcrypt {
  decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) close = nullptr;
  decltype(&BCryptCreateHash) create = nullptr;
  decltype(&BCryptHashData) data = nullptr;
  decltype(&BCryptFinishHash) finish = nullptr;
  decltype(&BCryptDestroyHash) destroy = nullptr;
};

const Bcrypt* Library() {
  static std::once_flag once;
  static Bcrypt calls;
  static bool loaded = false;
  std::call_once(once, [] {
    HMODULE module = LoadLibraryExA("bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return;
    calls.open = ProcAs<decltype(calls.open)>(GetProcAddress(module, "BCryptOpenAlgorithmProvider"));
    calls.close = ProcAs<decltype(calls.close)>(GetProcAddress(module, "BCryptCloseAlgorithmProvider"));
    calls.create = ProcAs<decltype(calls.create)>(GetProcAddress(module, "BCryptCreateHash"));
    calls.data = ProcAs<decltype(calls.data)>(GetProcAddress(module, "BCryptHashData"));
    calls.finish = ProcAs<decltype(calls.finish)>(GetProcAddress(module, "BCryptFinishHash"));
    calls.destroy = ProcAs<decltype(calls.destroy)>(GetProcAddress(module, "BCryptDestroyHash"));
    loaded = calls.open && calls.close && calls.create && calls.data && calls.finish && calls.destroy;
  });
  return loaded ? &calls : nullptr;
}

}  // namespace

struct Sha256::State {
  const Bcrypt* bcrypt = nullptr;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool started = false;

  // The hash, made at the first use. It fails only when the system has no SHA-256,
  // which every Windows since Vista has; Update and Finish then do nothing and the
  // digest is zeros.
  bool Ready() {
    if (!started) {
      started = true;
      bcrypt = Library();
      if (bcrypt != nullptr && bcrypt->open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0)
        bcrypt->create(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    }
    return hash != nullptr;
  }
};

Sha256::Sha256() : state_(new State) {}

Sha256::~Sha256() {
  if (state_->hash != nullptr) state_->bcrypt->destroy(state_->hash);
  if (state_->algorithm != nullptr) state_->bcrypt->close(state_->algorithm, 0);
}

void Sha256::Update(const void* bytes, size_t count) {
  const uint8_t* at = static_cast<const uint8_t*>(bytes);
  while (count > 0 && state_->Ready()) {
    const ULONG part = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
    state_->bcrypt->data(state_->hash, const_cast<PUCHAR>(at), part, 0);
    at += part;
    count -= part;
  }
}

void Sha256::Finish(uint8_t digest[32]) {
  memset(digest, 0, 32);
  if (!state_->Ready()) return;
  state_->bcrypt->finish(state_->hash, digest, 32, 0);
  state_->bcrypt->destroy(state_->hash);
  state_->hash = nullptr;
  state_->bcrypt->create(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0);
}
#else
struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(new State) { sha256_init(&state_->context); }

Sha256::~Sha256() = default;

void Sha256::Update(const void* bytes, size_t count) {
  sha256_update(&state_->context, count, static_cast<const uint8_t*>(bytes));
}

void Sha256::Finish(uint8_t digest[32]) {
  sha256_digest(&state_->context, SHA256_DIGEST_SIZE, digest);  // also starts afresh
}
#endif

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
#if defined(_WIN32)
    if (_lseeki64(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return false;
    const int got = _read(fd, block.get(), BLOCK_SIZE);
#else
    const ssize_t got = pread(fd, block.get(), BLOCK_SIZE, static_cast<off_t>(offset));
#endif
    if (got < 0) return false;
    if (got == 0) break;
    sha.Update(block.get(), static_cast<size_t>(got));
    offset += static_cast<uint64_t>(got);
  }
  *hex = sha.FinishHex();
  return true;
}

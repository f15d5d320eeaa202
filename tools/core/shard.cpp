// The shard rule: SHA-256 of the relative path, its first eight bytes big-endian,
// modulo the number of shards.
#include "shard.h"

#include <stdlib.h>

#include "sha256.h"

// Checks the form, then the digits, then the range; *shard is written only once all have passed,
// so a refused text leaves it unchanged.
std::string ParseShard(const std::string& text, Shard* shard) {
  const size_t slash = text.find('/');
  const std::string what = "--shard takes K/N, 1 <= K <= N <= 1000000: ";
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return what + "not " + text;
  for (size_t i = 0; i < text.size(); ++i)
    if (i != slash && (text[i] < '0' || text[i] > '9')) return what + "not " + text;
  // Seven digits hold the largest N and keep strtoul from overflowing; leading zeros count towards
  // them.
  if (slash > 7 || text.size() - slash - 1 > 7) return what + text + " is too large";
  const unsigned long k = strtoul(text.substr(0, slash).c_str(), nullptr, 10);
  const unsigned long n = strtoul(text.substr(slash + 1).c_str(), nullptr, 10);
  if (k < 1 || k > n || n > 1000000) return what + "not " + text;
  shard->index = static_cast<uint32_t>(k);
  shard->count = static_cast<uint32_t>(n);
  return "";
}

// count must not be zero, as it divides the hash value; ParseShard accepts none below 1.
uint32_t ShardOf(const std::string& relative, uint32_t count) {
  Sha256 sha;
  sha.Update(relative.data(), relative.size());
  uint8_t digest[32];
  sha.Finish(digest);
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
  // Remainders start at 0 and shards at 1: value 10 with count 4 leaves 2, so shard 3.
  return static_cast<uint32_t>(value % count) + 1;
}

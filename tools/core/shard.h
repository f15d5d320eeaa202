// Shards: one tree split between N runs with no coordination. An input belongs to
// shard K of N when the first eight bytes of the SHA-256 of its relative path (the
// path inside the folder it was found in, '/' between names, or its file name when it
// was named itself), read as a big-endian unsigned number, leave K - 1 when divided by
// N. The rule depends on nothing but the path, so it is the same on every machine and
// in every version.
#pragma once

#include <stdint.h>

#include <string>

struct Shard {
  uint32_t index = 1;  // K, from 1
  uint32_t count = 1;  // N
};

// Reads "K/N" (1 <= K <= N); "" when it is one, else what is wrong.
std::string ParseShard(const std::string& text, Shard* shard);
// The shard, from 1 to count, that relative belongs to.
uint32_t ShardOf(const std::string& relative, uint32_t count);

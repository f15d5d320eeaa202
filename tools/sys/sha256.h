// SHA-256 of what passes: a digest over bytes given in order, and a file's digest
// taken from the reads or writes that go through it at their offsets, so that a file
// is hashed while it is read or written and never read again for it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// The system's SHA-256: nettle natively, the Windows cryptography API on Win32.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* bytes, size_t count);
  // The 32-byte digest of everything given since the last Finish; starts afresh.
  void Finish(uint8_t digest[32]);
  // The same digest as 64 lower-case hexadecimal digits.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A file's digest from the bytes that pass at their offsets. Bytes given at the end of
// what was hashed so far extend it; bytes given ahead of it wait (up to AHEAD bytes in
// all) until what lies before them has passed, as a writer's directory written after
// the values it points to; bytes given again over the first HEAD bytes with the same
// values (a header written twice, read twice) change nothing; with holesAreZeros, what
// no write reached when the digest is taken is a hole, zeros in the file. Anything else
// (a byte skipped by a read, bytes changed behind what was hashed, too much ahead)
// spoils the digest, and the file must be hashed by reading it.
class PassingHash {
 public:
  enum : size_t { HEAD = 64, AHEAD = 1 << 20 };
  explicit PassingHash(bool holesAreZeros = false) : holesAreZeros_(holesAreZeros) {}

  // Forgets everything: the file is passed again from its start.
  void Restart();
  // The bytes will not pass: Digest is false, and the file must be read.
  void Abandon() { spoiled_ = true; }
  void Pass(uint64_t offset, const void* bytes, size_t count);
  // The digest in hexadecimal when every byte of a file of size bytes passed; false
  // otherwise.
  bool Digest(uint64_t size, std::string* hex);

 private:
  void Extend(const uint8_t* bytes, size_t count);
  void ExtendWithZeros(uint64_t count);
  // Hashes the waiting bytes that now follow on.
  void Drain();

  Sha256 sha_;
  std::map<uint64_t, std::vector<uint8_t>> ahead_;
  size_t aheadBytes_ = 0;
  uint64_t hashed_ = 0;
  uint8_t head_[HEAD] = {};
  bool spoiled_ = false;
  bool holesAreZeros_;
};

// The digest of a stream's bytes from its start to its end, read in blocks; the
// stream's position is kept. False on a read error.
bool HashStream(FILE* stream, std::string* hex);
// The digest of the file at path; false when it cannot be read.
bool HashFile(const std::string& path, std::string* hex);
// The digest of the file fd holds, read through fd from its start; false on a read
// error.
bool HashDescriptor(int fd, std::string* hex);

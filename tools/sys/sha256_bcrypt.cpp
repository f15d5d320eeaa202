// SHA-256 through the system's bcrypt, loaded at the first digest.
#include <windows.h>
#include <bcrypt.h>

#include <mutex>
#include <new>

#include "sha256.h"
#include "viv_win.h"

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

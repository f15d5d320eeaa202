// SHA-256 through nettle.
#include <nettle/sha2.h>

#include "sha256.h"

// Keeps one running nettle context from construction on, so bytes may come in pieces of any size
// and each digest starts the next.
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

/*
 * Computes SHA digests through OpenSSL's EVP interface: each Sha owns a context set up for SHA-1
 * or SHA-256 at construction and fed by Update; Finish reads the digest, then sets the context up
 * again, so one object can digest several inputs.
 */
#include <openssl/evp.h>

#include <stdexcept>

#include "digest.h"

namespace d88unpack {

struct Sha::State {
  EVP_MD_CTX* context = nullptr;
  const EVP_MD* md = nullptr;
};

Sha::Sha(Algorithm algorithm) : state_(std::make_unique<State>()) {
  state_->md = algorithm == Algorithm::kSha1 ? EVP_sha1() : EVP_sha256();
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, state_->md, nullptr) != 1) {
    throw std::runtime_error("the digest can't be made");
  }
}

Sha::~Sha() {
  // A moved-from Sha holds no state.
  if (state_ != nullptr) {
    EVP_MD_CTX_free(state_->context);
  }
}

Sha::Sha(Sha&&) noexcept = default;
Sha& Sha::operator=(Sha&&) noexcept = default;

void Sha::Update(const uint8_t* data, size_t size) {
  EVP_DigestUpdate(state_->context, data, size);
}

std::string Sha::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  EVP_DigestInit_ex(state_->context, state_->md, nullptr);
  return Hex(digest, length);
}

}  // namespace d88unpack

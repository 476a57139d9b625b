// The SHA digests on Windows: CNG (BCrypt), the system's own, which uses the
// processor's SHA instructions where it has them.

#include <windows.h>
// clang-format off: bcrypt.h needs windows.h first
#include <bcrypt.h>
// clang-format on

#include <stdexcept>
#include <vector>

#include "digest.h"

namespace d88unpack {
namespace {

// The algorithm's provider, opened once for the process.
BCRYPT_ALG_HANDLE Provider(Sha::Algorithm algorithm) {
  // Each is opened on first use and kept for the rest of the process.
  static BCRYPT_ALG_HANDLE sha1 = nullptr;
  static BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_ALG_HANDLE& handle = algorithm == Sha::Algorithm::kSha1 ? sha1 : sha256;
  if (handle == nullptr &&
      BCryptOpenAlgorithmProvider(
          &handle,
          algorithm == Sha::Algorithm::kSha1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA256_ALGORITHM,
          nullptr, 0) < 0) {
    throw std::runtime_error("the digest can't be made");
  }
  return handle;
}

}  // namespace

struct Sha::State {
  Algorithm algorithm;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG length = 0;
};

namespace {

// Asks the provider how many bytes its digest has (20 for SHA-1, 32 for SHA-256), kept for Finish
// to size its buffer, then makes a new hash object; NTSTATUS values below zero are failures.
void Start(Sha::Algorithm algorithm, BCRYPT_HASH_HANDLE* hash, ULONG* length) {
  BCRYPT_ALG_HANDLE provider = Provider(algorithm);
  ULONG got = 0;
  if (BCryptGetProperty(provider, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(length),
                        sizeof *length, &got, 0) < 0 ||
      BCryptCreateHash(provider, hash, nullptr, 0, nullptr, 0, 0) < 0) {
    throw std::runtime_error("the digest can't be made");
  }
}

}  // namespace

Sha::Sha(Algorithm algorithm) : state_(std::make_unique<State>()) {
  state_->algorithm = algorithm;
  Start(algorithm, &state_->hash, &state_->length);
}

Sha::~Sha() {
  // The hash is null on a moved-from object, or after Start throws inside Finish.
  if (state_ != nullptr && state_->hash != nullptr) {
    BCryptDestroyHash(state_->hash);
  }
}

Sha::Sha(Sha&&) noexcept = default;
Sha& Sha::operator=(Sha&&) noexcept = default;

void Sha::Update(const uint8_t* data, size_t size) {
  while (size > 0) {
    // BCryptHashData takes a ULONG count, so input is fed in pieces of at most 1 GiB; 3 GiB, for
    // example, goes in three calls.
    const ULONG piece = size > 0x40000000U ? 0x40000000U : static_cast<ULONG>(size);
    BCryptHashData(state_->hash, const_cast<PUCHAR>(data), piece, 0);
    data += piece;
    size -= piece;
  }
}

std::string Sha::Finish() {
  std::vector<UCHAR> digest(state_->length);
  BCryptFinishHash(state_->hash, digest.data(), state_->length, 0);
  // A finished hash object takes no more data, so it is destroyed and a new one made, letting the
  // same Sha start over.
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  Start(state_->algorithm, &state_->hash, &state_->length);
  return Hex(digest.data(), digest.size());
}

}  // namespace d88unpack

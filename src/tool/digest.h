// Checksums of what a run reads and writes: CRC-32 (the one zlib, crc32(1)
// and the DAT files of preservation sets compute), SHA-1 and SHA-256.
// Maintained implementations do the work: for CRC-32 Intel's ISA-L, with
// the processor's carry-less multiplication, where it is there, else zlib;
// for the SHA family OpenSSL's libcrypto on POSIX systems and Windows' own
// CNG (BCrypt) on Windows, each using the processor's SHA instructions where
// it has them. One implementation per platform (digest_openssl.cpp,
// digest_win32.cpp).

#ifndef D88UNPACK_TOOL_DIGEST_H_
#define D88UNPACK_TOOL_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace d88unpack {

// Bytes as lowercase hex, two digits each.
std::string Hex(const uint8_t* bytes, size_t size);

// A SHA digest fed piece by piece.
class Sha {
 public:
  enum class Algorithm { kSha1, kSha256 };

  explicit Sha(Algorithm algorithm);
  ~Sha();
  Sha(const Sha&) = delete;
  Sha& operator=(const Sha&) = delete;
  Sha(Sha&& other) noexcept;
  Sha& operator=(Sha&& other) noexcept;

  void Update(const uint8_t* data, size_t size);
  // The digest of everything fed, in lowercase hex; starts over.
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A CRC-32 fed piece by piece.
class Crc32 {
 public:
  void Update(const uint8_t* data, size_t size);
  // Eight lowercase hex digits, as crc32(1) prints it.
  std::string Hex() const;

 private:
  unsigned long value_ = 0;
};

// The three digests of the same bytes, each byte fed once to each.
class Digests {
 public:
  Digests() : sha1_(Sha::Algorithm::kSha1), sha256_(Sha::Algorithm::kSha256) {}
  void Update(const uint8_t* data, size_t size) {
    crc32_.Update(data, size);
    sha1_.Update(data, size);
    sha256_.Update(data, size);
  }
  Crc32& crc32() { return crc32_; }
  Sha& sha1() { return sha1_; }
  Sha& sha256() { return sha256_; }

 private:
  Crc32 crc32_;
  Sha sha1_;
  Sha sha256_;
};

}  // namespace d88unpack

#endif  // D88UNPACK_TOOL_DIGEST_H_

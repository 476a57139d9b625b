#include "digest.h"

#ifdef D88UNPACK_CRC_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <cstdio>

namespace d88unpack {

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0xF]);
  }
  return hex;
}

void Crc32::Update(const uint8_t* data, size_t size) {
  // At most 1 GiB at a time, which every implementation takes.
  while (size > 0) {
    const size_t piece = std::min<size_t>(size, size_t{1} << 30);
#ifdef D88UNPACK_CRC_ISAL
    // ISA-L's gzip CRC is zlib's, with the carry-less multiplication of the
    // processor where it has it.
    value_ = crc32_gzip_refl(static_cast<uint32_t>(value_), data, piece);
#else
    value_ = crc32(value_, data, static_cast<uInt>(piece));
#endif
    data += piece;
    size -= piece;
  }
}

std::string Crc32::Hex() const {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lx", value_ & 0xFFFFFFFFUL);
  return hex;
}

}  // namespace d88unpack

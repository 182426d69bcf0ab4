#include "foundation/crypto/signature.h"

#include <cstring>

#include "foundation/crypto/sha256.h"

namespace tavrin {

void compute_signature(const void* data, size_t length, signature& out) {
  uint8_t digest[sha256_digest_size];
  sha256(data, length, digest);
  std::memcpy(out.bytes, digest, sizeof out.bytes);
}

// The record is hashed as stored: the 256-byte number, then the four bytes of
// the u32 in their stored (little-endian) order, which is the whole record.
void compute_signature_of_pair(const uint8_t key_record[260], signature& out) {
  compute_signature(key_record, 256 + 4, out);
}

}  // namespace tavrin

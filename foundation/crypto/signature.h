// foundation/crypto/signature.h: the 16-byte signature that keys users,
// meshes and containers: the first 16 bytes of the SHA-256 digest of some
// data. Pure functions; any thread may call them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

struct signature {
  uint8_t bytes[16];
};

// First 16 bytes of the SHA-256 of the data.
void compute_signature(const void* data, size_t length, signature& out);

// The signature of a 260-byte public-key record: the SHA-256 of its first 256
// bytes followed by the 4 stored bytes of the u32 after them, first 16 bytes.
// It identifies an account.
void compute_signature_of_pair(const uint8_t key_record[260], signature& out);

}  // namespace tavrin

// foundation/crypto/sha256_ofb.h: a SHA-256 update and an AES
// output-feedback XOR over the same bytes, in one pass where the processor
// has both instruction sets and both hashes are on their hardware paths
// (sealing and opening a transport job: the MAC's digest covers the
// encrypted payload). The results are exactly those of the two calls made
// one after the other; the pass only keeps both units busy at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/sha256.h"

namespace tavrin {

enum class sha256_ofb_order {
  xor_then_hash,  // the digest covers the bytes after the XOR (sealing)
  hash_then_xor,  // the digest covers them before it (opening)
};

// As aes_ofb_xor(key, stream, data, length) and
// sha256_update(hash, data, length) in the order named.
void sha256_update_with_ofb(sha256_context& hash, const aes_schedule& key, uint8_t stream[16],
                            uint8_t* data, size_t length, sha256_ofb_order order);

}  // namespace tavrin

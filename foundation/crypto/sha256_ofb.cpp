/*
 * Splits a byte range so that its middle can be hashed and XORed in one fused pass. A head brings
 * the digest to a block boundary, whole 64-byte blocks follow in the pass, and the tail goes
 * through the two separate calls. The parts share one digest and one key stream, so they must run
 * in address order.
 */
#include "foundation/crypto/sha256_ofb.h"

#include <algorithm>

#include "foundation/crypto/sha256_ofb_hardware.h"

namespace tavrin {

namespace {

void update_then_xor(sha256_context& hash, const aes_schedule& key, uint8_t stream[16],
                     uint8_t* data, size_t length, sha256_ofb_order order) {
  if (order == sha256_ofb_order::hash_then_xor) sha256_update(hash, data, length);
  aes_ofb_xor(key, stream, data, length);
  if (order == sha256_ofb_order::xor_then_hash) sha256_update(hash, data, length);
}

bool fused_available() {
  static const bool available = sha256_ofb_hardware::available();
  return available && sha256_uses_hardware() && aes_uses_hardware();
}

}  // namespace

void sha256_update_with_ofb(sha256_context& hash, const aes_schedule& key, uint8_t stream[16],
                            uint8_t* data, size_t length, sha256_ofb_order order) {
  // The one pass needs the digest's blocks to start on key stream blocks.
  if (!fused_available() || hash.buffered % aes_block_size != 0) {
    update_then_xor(hash, key, stream, data, length, order);
    return;
  }
  // Up to the digest's next block boundary, then whole blocks, then the rest.
  const size_t head = std::min(length, (sha256_block_size - hash.buffered) % sha256_block_size);
  // With 16 bytes buffered and a length of 200, head is 48 (three whole key stream blocks), then
  // come two blocks and a tail of 24.
  update_then_xor(hash, key, stream, data, head, order);
  const size_t blocks = (length - head) / sha256_block_size;
  if (blocks > 0) {
    sha256_ofb_hardware::hash_and_xor(hash.state, data + head, blocks, sha256_round_constants(),
                                      key.round_keys, key.rounds, stream,
                                      order == sha256_ofb_order::hash_then_xor);
    // The pass advances only the state words, so the byte count is kept here.
    hash.processed += blocks * sha256_block_size;
  }
  const size_t done = head + blocks * sha256_block_size;
  update_then_xor(hash, key, stream, data + done, length - done, order);
}

}  // namespace tavrin

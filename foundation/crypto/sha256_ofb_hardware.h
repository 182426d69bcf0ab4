// foundation/crypto/sha256_ofb_hardware.h: SHA-256 and an AES output-feedback
// key stream over the same bytes in one pass, with the processor's SHA and
// AES instructions, for sha256_ofb.cpp only (callers use sha256_ofb.h).
//
// Both are chains in which every step waits for the one before (a SHA block
// for the state, an AES block for the previous key stream block); run side by
// side, each fills the other's waits. Needs available() (off x86-64 a
// program error). No state is kept: any thread may call it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin::sha256_ofb_hardware {

// The SHA and AES instructions (with SSSE3 and SSE4.1) are present.
bool available();

// For each of `blocks` 64-byte blocks of data: XORs it in place with the
// next four key stream blocks (E(stream), E(E(stream)), ...; stream ends as
// the last one) and compresses it into state, hashing the bytes as they were
// before the XOR when hash_first, after it otherwise. k: SHA-256's round
// constants; round_keys and rounds: an AES schedule (10, 12 or 14 rounds).
void hash_and_xor(uint32_t state[8], uint8_t* data, size_t blocks, const uint32_t k[64],
                  const uint32_t* round_keys, uint32_t rounds, uint8_t stream[16], bool hash_first);

}  // namespace tavrin::sha256_ofb_hardware

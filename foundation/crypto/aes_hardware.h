// foundation/crypto/aes_hardware.h: AES with the processor's AES-NI
// instructions, for aes.cpp only (callers use aes.h, which picks between
// this and the portable table code).
//
// The functions work on the schedule layout of aes.h: round key r is the 16
// bytes of round_keys[4r..4r+3] in memory, which on this little-endian
// machine is the standard's byte order and exactly what AESENC takes. So a
// schedule made by either path works with the other. Key lengths and round
// counts are checked by the caller. Every function except available() needs
// available() to be true; on other processors they are program errors.
// No state is kept: any thread may call them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin::aes_hardware {

// AES-NI, SSSE3 and SSE4.1 are present (always false off x86-64).
bool available();

// Fills round keys 0..rounds into round_keys (16, 24 or 32-byte key).
void expand_key(const uint8_t* key, size_t key_length, uint32_t* round_keys);
void encrypt(const uint8_t in[16], uint8_t out[16], const uint32_t* round_keys, uint32_t rounds);
// Output feedback: XORs data with the key stream E(stream), E(E(stream)),
// ...; a last partial block takes the first bytes of its key stream block.
// stream ends as the last key stream block made.
void ofb_xor(uint8_t stream[16], uint8_t* data, size_t length, const uint32_t* round_keys,
             uint32_t rounds);
// InvMixColumns on round keys 1..rounds - 1, in place.
void make_decrypt_schedule(uint32_t* round_keys, uint32_t rounds);
void decrypt(const uint8_t in[16], uint8_t out[16], const uint32_t* round_keys, uint32_t rounds);
// Each 16-byte block encrypted with AES-128 under itself as key.
void encrypt_under_itself(const uint8_t* in, uint8_t* out, size_t blocks);
// aes128_encrypt_counters_under_themselves for the whole groups of 32
// blocks the 512-bit instructions take, where the processor has them: the
// blocks done (0 without them).
size_t encrypt_counters_under_themselves(const uint8_t pattern[16], uint64_t first, uint64_t step, uint8_t* out,
                                         size_t blocks);

}  // namespace tavrin::aes_hardware

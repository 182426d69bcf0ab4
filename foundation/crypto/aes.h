// foundation/crypto/aes.h: the AES block cipher of FIPS-197, single blocks
// and the output-feedback key stream of job payloads. Callers build their
// other modes on it (frame headers: one block; job MAC: CBC-MAC; database
// pages: a keystream) and expand the key for every use. Schedules live in the caller's memory and
// the tables are constant, so any thread may call any function.
//
// Key lengths are 16, 24 or 32 bytes (10, 12 or 14 rounds); any other length
// is a program error. Words are held in the machine's little-endian order,
// the tables being arranged for it; byte results are the standard's.
//
// Two implementations give the same bytes and the same schedules: the
// processor's AES instructions where it has them (chosen on first use) and
// portable table code otherwise. aes_force_portable lets tests check both.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t aes_block_size = 16;
constexpr uint32_t aes_max_rounds = 14;

struct aes_schedule {
  // 15 round keys of four little-endian words each; round keys beyond those
  // the round count needs are zero.
  uint32_t round_keys[4 * (aes_max_rounds + 1)];
  uint32_t rounds;  // 10, 12 or 14: key length / 4 + 6
};

// Clears the schedule, stores the round count and expands the key.
void aes_expand_key(const uint8_t* key, size_t key_length, aes_schedule& schedule);

// One block; in and out may be the same buffer.
void aes_encrypt_with_schedule(const uint8_t in[16], uint8_t out[16], const aes_schedule& schedule,
                               uint32_t rounds);

// Output feedback over data in place: XORs it with the key stream
// E(stream), E(E(stream)), ... under the schedule's own round count; a last
// partial block takes the first bytes of its key stream block. stream ends
// as the last key stream block made, so that a call over whole blocks can be
// continued by another. The same bytes as a loop of aes_encrypt_with_schedule.
void aes_ofb_xor(const aes_schedule& schedule, uint8_t stream[16], uint8_t* data, size_t length);

// Expands the key and encrypts one block; in and out may be the same buffer.
void aes_encrypt_block(uint8_t out[16], const uint8_t in[16], const uint8_t* key, size_t key_length);

// Turns an encryption schedule into the schedule of the equivalent inverse
// cipher (InvMixColumns applied to round keys 1 to rounds - 1, in place; the
// keys stay in encryption order and decryption walks them backwards).
void aes_make_decrypt_schedule(aes_schedule& schedule);

// One block with a schedule from aes_make_decrypt_schedule; in and out may be
// the same buffer.
void aes_decrypt_with_schedule(const uint8_t in[16], uint8_t out[16],
                               const aes_schedule& decrypt_schedule, uint32_t rounds);

// Expands the key, makes the decryption schedule and decrypts one block (the
// transport's frame-header decryption).
void decrypt_frame_header(uint8_t out[16], const uint8_t in[16], const uint8_t* key,
                          size_t key_length);

// Encrypts each of `blocks` 16-byte blocks with AES-128 under the block itself
// as key: block i of out is aes_encrypt_block(out, in, in, 16) of block i of
// in, without storing a schedule (the database page keystream). in and out
// may be the same buffer, but must not overlap otherwise.
void aes128_encrypt_under_itself(const uint8_t* in, uint8_t* out, size_t blocks);
// aes128_encrypt_under_itself of `blocks` blocks made from `pattern`: block
// i is the pattern with the 64-bit little-endian integer at bytes 4..11
// replaced by first + i x step (modulo 2^64), made without a buffer to read.
void aes128_encrypt_counters_under_themselves(const uint8_t pattern[16], uint64_t first, uint64_t step,
                                              uint8_t* out, size_t blocks);

// True when the processor has the AES instructions the fast path needs.
bool aes_hardware_available();
// True while the functions above use those instructions.
bool aes_uses_hardware();
// true: the portable code from now on; false: the hardware path again where
// available. Schedules stay valid across a switch; meant for tests and
// benchmarks, safe at any time.
void aes_force_portable(bool portable);

}  // namespace tavrin

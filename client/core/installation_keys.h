// client/core/installation_keys.h: the installation's RSA key pair, KEYS
// record 0 of INVENTORY.DB ("uint4 nr byte1812 d"), made once at the first
// start and never changed.
//
// keys_record (1812 bytes): 0 the 256-byte modulus, 256 the u32 public
// exponent, 260 .. 1540 the six private numbers (d, p, q, d mod p-1,
// d mod q-1, q^-1 mod p), 1796 the own signature: the first 16 bytes of the
// SHA-256 digest of the 260-byte public key. The public key sent to servers
// is bytes 0..259.
//
// check_keys_record: the numbers pass the key checks (a modulus of 1024 bits
// or more), the stored signature equals the one computed from the public
// key, and the pair round-trips enciphered and signed values
// (test_key_pair). New pairs have 2048 bits; stored 1536-bit pairs keep
// working.
//
// The key thread (start_key_generation_thread) makes the pair, checks it,
// waits (testing once a second) until the profile holds a valid avatar name,
// then inserts the record; an existing record (-231) also ends it.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/crypto/public_key.h"

namespace tavrin {

constexpr uint32_t installation_key_bits = 2048;
constexpr size_t keys_record_size = key_pair_block_size;  // 1812
constexpr size_t keys_own_signature = 1796;
constexpr size_t own_signature_size = 16;

using keys_record = std::array<uint8_t, keys_record_size>;

keys_record make_keys_record(uint32_t bits);
bool check_keys_record(const keys_record& record);

// True when KEYS record 0 exists (it must then pass check_keys_record, a
// program error otherwise).
bool keys_ready();
// The stored record; a missing record is a program error (ask keys_ready first).
keys_record read_keys_record();
// The public and private keys held by a record.
void keys_from_record(const keys_record& record, public_key& pub, private_key& priv);
std::array<uint8_t, public_key_size> get_public_key();
std::array<uint8_t, own_signature_size> get_own_signature();

// What the key thread waits with; tests put fakes here.
struct key_generation_hooks {
  uint32_t bits = installation_key_bits;
  std::function<bool()> name_ready;         // profile_has_valid_name when empty
  std::function<void(uint32_t)> sleep_ms;   // platform sleep when empty
  const std::atomic<bool>* stop = nullptr;  // set: give up without inserting
};

// The key thread's body; true when the record is stored (or was already).
bool key_generation_thread(const key_generation_hooks& hooks = {});
// Runs key_generation_thread on a thread of its own (detached); false when
// the thread cannot be made.
bool start_key_generation_thread();

}  // namespace tavrin

/*
 * Makes, stores, checks and hands out the installation's key pair, kept as one block in record 0
 * of the KEYS table. The public key stands at the start of the block, and the signature is the
 * leading part of its SHA-256 digest. key_generation_thread fills the record once; until then
 * keys_ready returns false, and read_keys_record and the two getters built on it raise a program
 * error, so ask keys_ready first.
 */
#include "client/core/installation_keys.h"

#include <cstring>
#include <thread>

#include "client/core/profile.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/key_generation.h"
#include "foundation/crypto/sha256.h"
#include "foundation/program_error.h"
#include "inventory/inventory_database.h"
#include "platform/clock.h"

namespace tavrin {

namespace {

// A 4-byte record number, then the block.
constexpr size_t keys_row_size = 4 + keys_record_size;
constexpr uint32_t name_poll_ms = 1000;

table_handle keys_table() { return inventory_tables.tables[inventory_keys]; }

std::array<uint8_t, own_signature_size> signature_of(const uint8_t* public_bytes) {
  uint8_t digest[sha256_digest_size];
  sha256(public_bytes, public_key_size, digest);
  std::array<uint8_t, own_signature_size> out;
  std::memcpy(out.data(), digest, out.size());
  return out;
}

// 0 with the record, db_error_not_found, or another code.
int32_t retrieve_keys(keys_record& record) {
  // The zeroed row is also the search key: its first four bytes ask for record 0. On failure the
  // caller's record stays untouched.
  uint8_t row[keys_row_size] = {};
  int32_t rc = db_retrieve(keys_table(), row, sizeof row, search_equal, "PRIMARY");
  if (rc == 0) std::memcpy(record.data(), &row[4], record.size());
  return rc;
}

}  // namespace

static void number_at(const keys_record& record, size_t offset, bignum& out) {
  bignum_set_bytes(key_number_size, &record[offset], out);
}

// The offsets must match what key_pair_to_block writes. The modulus at 0 is shared with the public
// key; from d at 260 the numbers lie 256 bytes apart, so q_inv is at 260 + 5 x 256 = 1540.
void keys_from_record(const keys_record& record, public_key& pub, private_key& priv) {
  public_key_from_bytes(record.data(), pub);
  number_at(record, 0, priv.n);
  number_at(record, 260, priv.d);
  number_at(record, 516, priv.p);
  number_at(record, 772, priv.q);
  number_at(record, 1028, priv.d_p);
  number_at(record, 1284, priv.d_q);
  number_at(record, 1540, priv.q_inv);
}

keys_record make_keys_record(uint32_t bits) {
  public_key pub{};
  private_key priv{};
  generate_key_pair(bits, pub, priv);
  keys_record record{};
  key_pair_to_block(pub, priv, record.data());
  // Taken after the block is filled, because it hashes the public bytes in it.
  auto signature = signature_of(record.data());
  std::memcpy(&record[keys_own_signature], signature.data(), signature.size());
  return record;
}

bool check_keys_record(const keys_record& record) {
  public_key pub{};
  private_key priv{};
  keys_from_record(record, pub, priv);
  // The numbers are validated before test_key_pair calculates with them.
  if (!public_key_is_valid(pub) || !private_key_is_valid(priv)) return false;
  if (bignum_compare(pub.n, priv.n) != 0) return false;
  auto signature = signature_of(record.data());
  if (std::memcmp(signature.data(), &record[keys_own_signature], signature.size()) != 0) return false;
  return test_key_pair(pub, priv) == 0;
}

// False means only that no record exists. An unreadable or damaged one is a program error, so it
// is not mistaken for a first start.
bool keys_ready() {
  keys_record record{};
  int32_t rc = retrieve_keys(record);
  if (rc == db_error_not_found) return false;
  if (rc != 0) program_error("keys_ready: KEYS record 0 unreadable");
  if (!check_keys_record(record)) program_error("keys_ready: the stored key pair is not valid");
  return true;
}

keys_record read_keys_record() {
  keys_record record{};
  if (retrieve_keys(record) != 0) program_error("read_keys_record: KEYS record 0 missing");
  return record;
}

std::array<uint8_t, public_key_size> get_public_key() {
  keys_record record = read_keys_record();
  std::array<uint8_t, public_key_size> out;
  std::memcpy(out.data(), record.data(), out.size());
  return out;
}

std::array<uint8_t, own_signature_size> get_own_signature() {
  keys_record record = read_keys_record();
  std::array<uint8_t, own_signature_size> out;
  std::memcpy(out.data(), &record[keys_own_signature], out.size());
  return out;
}

bool key_generation_thread(const key_generation_hooks& hooks) {
  // The pair is made and tested before the wait, so the slow part can be over by the time the
  // profile has a name.
  keys_record record = make_keys_record(hooks.bits);
  if (!check_keys_record(record)) program_error("key_generation_thread: the new key pair fails its test");
  for (;;) {
    // Checked once per round, so a stop may take up to one poll interval, 1000 ms by default, to
    // be noticed. The unsaved pair is then dropped.
    if (hooks.stop && hooks.stop->load()) return false;
    if (hooks.name_ready ? hooks.name_ready() : profile_has_valid_name()) break;
    if (hooks.sleep_ms)
      hooks.sleep_ms(name_poll_ms);
    else
      sleep_ms(name_poll_ms);
  }
  uint8_t row[keys_row_size] = {};
  std::memcpy(&row[4], record.data(), record.size());
  int32_t rc = db_insert(keys_table(), row, sizeof row);
  // A duplicate means that record 0 already exists: the stored pair stays and the new one is
  // discarded, which still counts as success.
  if (rc != 0 && rc != db_error_duplicate_key) program_error("key_generation_thread: KEYS record 0 not stored");
  return true;
}

bool start_key_generation_thread() {
  try {
    // Detached, so nobody can join it. The catch covers a failed start of the thread; an exception
    // inside the thread does not arrive here.
    std::thread([] { key_generation_thread(); }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tavrin

#include "database/page_cipher.h"

#include <atomic>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/aes.h"

namespace tavrin {

const uint8_t db_default_page_key[16] = {0x5b, 0x1e, 0xc7, 0x93, 0x2a, 0xf0, 0x64, 0xd8,
                                         0x0e, 0xb5, 0x71, 0x3c, 0xa9, 0x46, 0xe2, 0x8f};
const uint32_t db_default_page_addend = 0x9c41e3b7;

namespace {

// Written before `installed` is released and only at start-up.
uint8_t installed_key[16];
uint32_t installed_addend;
std::atomic<bool> installed{false};

}  // namespace

void install_db_page_cipher(const uint8_t key[16], uint32_t addend) {
  std::memcpy(installed_key, key, 16);
  installed_addend = addend;
  installed.store(true, std::memory_order_release);
}

void install_default_db_page_cipher() {
  install_db_page_cipher(db_default_page_key, db_default_page_addend);
}

void remove_db_page_cipher() { installed.store(false, std::memory_order_release); }

bool db_page_cipher_installed() { return installed.load(std::memory_order_acquire); }

namespace {

// The keystream of block n under the installed key, into `stream`.
void make_key_stream(int64_t block_number, uint8_t stream[512]) {
  // The 32 values of X do not depend on the cipher's output: the middle of
  // piece i is the key's plus (i + 1) steps, and they are all enciphered
  // together, each under itself.
  const uint64_t step = uint64_t(block_number) + uint64_t(installed_addend);
  aes128_encrypt_counters_under_themselves(installed_key, get_u64le(installed_key + 4) + step, step, stream, 32);
}

}  // namespace

void crypt_db_page_into(int64_t block_number, const uint8_t in[512], uint8_t out[512]) {
  if (!installed.load(std::memory_order_acquire)) {
    if (in != out) std::memcpy(out, in, 512);
    return;
  }
  uint8_t stream[512];
  make_key_stream(block_number, stream);
  // Byte by byte: the compiler turns it into whole vectors, and `out` may be `in`.
  for (size_t at = 0; at < 512; ++at) out[at] = uint8_t(in[at] ^ stream[at]);
}

void db_page_key_stream(int64_t block_number, uint8_t out[512]) {
  if (!installed.load(std::memory_order_acquire)) {
    std::memset(out, 0, 512);
    return;
  }
  make_key_stream(block_number, out);
}

void crypt_db_page(int64_t block_number, uint8_t block[512]) { crypt_db_page_into(block_number, block, block); }

}  // namespace tavrin

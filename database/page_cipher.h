// database/page_cipher.h: the keystream cipher applied to every stored block.
//
// For block n the keystream starts from the 16-byte page key X; for each of
// the 32 pieces of 16 bytes, (n + A) is added to the 64-bit little-endian
// integer at bytes 4..11 of X (the additions accumulate), X is encrypted with
// AES-128 under X itself, and the result is XORed onto the piece. The stream
// depends only on the key, A and n, so the same call enciphers and deciphers.
//
// The cipher is a process-wide hook: empty until start-up installs it, before
// any database is opened. Without it, blocks are stored plain. Installing is
// not synchronised with block reads and writes: do it before the first one.
// crypt_db_page may be called from any thread.
#pragma once
#include <cstdint>

namespace tavrin {

// The program's built-in page key and addend: a setting may replace them,
// and every file written with these defaults opens as long as it does not.
extern const uint8_t db_default_page_key[16];
extern const uint32_t db_default_page_addend;

void install_db_page_cipher(const uint8_t key[16], uint32_t addend);
void install_default_db_page_cipher();
// Back to plain blocks (tests and tools that read unenciphered files).
void remove_db_page_cipher();
bool db_page_cipher_installed();

// Enciphers or deciphers one 512-byte block in place; nothing without a cipher.
void crypt_db_page(int64_t block_number, uint8_t block[512]);
// The same from `in` into `out` (the same block or one not overlapping it);
// a plain copy without a cipher.
void crypt_db_page_into(int64_t block_number, const uint8_t in[512], uint8_t out[512]);
// The enciphered form of a block of 512 zero bytes, which is the keystream
// itself: made straight into `out`, without zeros to read. Zeros without a
// cipher.
void db_page_key_stream(int64_t block_number, uint8_t out[512]);

}  // namespace tavrin

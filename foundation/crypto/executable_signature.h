// foundation/crypto/executable_signature.h: authentication of signed
// executables before a self-update installs them.
//
// A signed executable carries, somewhere before its last 264 bytes, an 8-byte
// marker followed by a 256-byte signature field. The signing tool
// (tools/sign_executable) fills the field with rsa_sign_32 of the digest below, under
// the makers' private key; the program checks it with the built-in public key
// (builtin_keys.h). The digest is SHA-256 over: the file length L as u32
// little-endian; bytes [0, o + m) (o the marker's offset, m its length); L
// again; bytes [o + m + 256, L); L a third time. Only the 256 signature bytes
// are not covered. Pure functions: any thread may call them.
#pragma once
#include <cstdint>

#include "foundation/crypto/public_key.h"

namespace tavrin {

constexpr uint32_t executable_signature_size = 256;

// Offset of the last occurrence of the marker that starts at or before
// length - marker_length - 256, or -1 when there is none.
int64_t find_executable_signature(uint32_t length, const uint8_t* executable,
                                  uint32_t marker_length, const uint8_t* marker);

// The digest that the signature covers, for a marker at marker_offset.
void executable_digest(uint32_t length, const uint8_t* executable, uint32_t marker_offset,
                       uint32_t marker_length, uint8_t out[32]);

// True when the signature behind the last usable marker recovers the digest
// under `key`.
bool executable_signature_matches(uint32_t length, const void* executable, uint32_t marker_length,
                                  const void* marker, const public_key& key);

// The same under the built-in executable key.
bool executable_authentication_successful(uint32_t length, const void* executable,
                                          uint32_t marker_length, const void* marker);

#ifdef TAVRIN_TEST_HOOKS
// Test builds: executable_authentication_successful trusts this key in
// place of the built-in one (nullptr restores the built-in key).
void trust_test_executable_key(const public_key* key);
#endif

}  // namespace tavrin

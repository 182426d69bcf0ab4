/*
 * Decides whether an executable carries a valid signature over its own contents.
 * executable_authentication_successful chooses the key, and executable_signature_matches then
 * finds the marker, hashes the file around the signature field and compares the digest with the
 * value recovered from that field. The search comes first because its offset fixes both what is
 * hashed and where the signature is read. A missing marker or a failed recovery gives false.
 */
#include "foundation/crypto/executable_signature.h"

#include <atomic>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/crypto/builtin_keys.h"
#include "foundation/crypto/sha256.h"

namespace tavrin {

int64_t find_executable_signature(uint32_t length, const uint8_t* executable,
                                  uint32_t marker_length, const uint8_t* marker) {
  // An empty marker would compare equal at the first offset tried.
  if (marker_length == 0) return -1;
  uint64_t needed = uint64_t(marker_length) + executable_signature_size;
  if (length < needed) return -1;
  // Searches downwards from the last offset with room for marker and signature: 1000 bytes and an
  // 8-byte marker start at 736. Testing before the decrement lets offset 0 be tried without
  // wrapping.
  for (uint64_t o = length - needed + 1; o-- > 0;) {
    if (std::memcmp(executable + o, marker, marker_length) == 0) return int64_t(o);
  }
  return -1;
}

void executable_digest(uint32_t length, const uint8_t* executable, uint32_t marker_offset,
                       uint32_t marker_length, uint8_t out[32]) {
  uint8_t length_bytes[4];
  put_u32le(length_bytes, length);
  uint32_t signature_start = marker_offset + marker_length;
  uint32_t signature_end = signature_start + executable_signature_size;
  sha256_context context;
  sha256_init(context);
  sha256_update(context, length_bytes, 4);
  sha256_update(context, executable, signature_start);
  sha256_update(context, length_bytes, 4);
  // The marker offset must leave room for the whole signature, or this unsigned length wraps;
  // offsets from find_executable_signature do.
  sha256_update(context, executable + signature_end, length - signature_end);
  sha256_update(context, length_bytes, 4);
  sha256_final(context, out);
}

bool executable_signature_matches(uint32_t length, const void* executable, uint32_t marker_length,
                                  const void* marker, const public_key& key) {
  auto bytes = static_cast<const uint8_t*>(executable);
  int64_t offset =
      find_executable_signature(length, bytes, marker_length, static_cast<const uint8_t*>(marker));
  // Must come before the casts to uint32_t, which would turn -1 into 4294967295.
  if (offset < 0) return false;
  uint8_t digest[32];
  executable_digest(length, bytes, uint32_t(offset), marker_length, digest);
  bignum signature;
  bignum_set_bytes(executable_signature_size, bytes + offset + marker_length, signature);
  uint8_t recovered[key_value_size];
  if (rsa_recover_32(signature, recovered, key) < 0) return false;
  return std::memcmp(recovered, digest, sizeof digest) == 0;
}

#ifdef TAVRIN_TEST_HOOKS
namespace {
std::atomic<bool> test_key_trusted{false};
public_key test_key;  // written before test_key_trusted is set
}  // namespace

void trust_test_executable_key(const public_key* key) {
  test_key_trusted.store(false);
  if (!key) return;
  test_key = *key;
  test_key_trusted.store(true);
}
#endif

bool executable_authentication_successful(uint32_t length, const void* executable,
                                          uint32_t marker_length, const void* marker) {
  public_key key;
  builtin_public_key(executable_public_key_text, key);
#ifdef TAVRIN_TEST_HOOKS
  if (test_key_trusted.load()) key = test_key;
#endif
  return executable_signature_matches(length, executable, marker_length, marker, key);
}

}  // namespace tavrin

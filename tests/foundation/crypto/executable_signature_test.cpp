#include "foundation/crypto/executable_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/builtin_keys.h"
#include "tests/foundation/crypto/test_keys.h"

namespace tavrin {
namespace {

using testing::fixed_key_pair;

const uint8_t marker[8] = {'T', 'E', 'S', 'T', 'M', 'A', 'R', 'K'};

// The digest recomputed here with OpenSSL over the layout: L, bytes up to the
// end of the marker, L, bytes after the signature, L.
std::vector<uint8_t> reference_digest(const std::vector<uint8_t>& file, size_t marker_offset) {
  uint8_t length[4];
  put_u32le(length, uint32_t(file.size()));
  std::vector<uint8_t> message(length, length + 4);
  size_t end_of_marker = marker_offset + sizeof marker;
  message.insert(message.end(), file.begin(), file.begin() + long(end_of_marker));
  message.insert(message.end(), length, length + 4);
  message.insert(message.end(), file.begin() + long(end_of_marker + 256), file.end());
  message.insert(message.end(), length, length + 4);
  std::vector<uint8_t> digest(32);
  unsigned size = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_sha256(), nullptr),
            1);
  return digest;
}

// Writes the marker at `offset` and signs the file under the fixed test key.
void sign_at(std::vector<uint8_t>& file, size_t offset) {
  std::memcpy(file.data() + offset, marker, sizeof marker);
  std::vector<uint8_t> digest = reference_digest(file, offset);
  bignum signature;
  ASSERT_EQ(rsa_sign_32(digest.data(), signature, fixed_key_pair().private_part), 0);
  bignum_to_bytes(signature, 256, file.data() + offset + sizeof marker);
}

std::vector<uint8_t> random_file(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> file(size);
  for (auto& b : file) b = uint8_t(random() % 251);  // never completes the marker by chance
  return file;
}

bool authentic(const std::vector<uint8_t>& file) {
  return executable_signature_matches(uint32_t(file.size()), file.data(), sizeof marker, marker,
                                      fixed_key_pair().public_part);
}

TEST(executable_signature, signed_file_authenticates_and_every_change_fails) {
  std::vector<uint8_t> file = random_file(3000, 1);
  const size_t offset = 1200;
  sign_at(file, offset);
  ASSERT_TRUE(authentic(file));

  uint8_t digest[32];
  executable_digest(uint32_t(file.size()), file.data(), offset, sizeof marker, digest);
  EXPECT_EQ(std::vector<uint8_t>(digest, digest + 32), reference_digest(file, offset));

  // Every byte outside the signature field, including the marker, is covered.
  for (size_t i = 0; i < file.size(); i += (i >= offset - 2 && i < offset + 10) ? 1 : 29) {
    std::vector<uint8_t> changed = file;
    changed[i] ^= 0x01;
    ASSERT_FALSE(authentic(changed)) << i;
  }
  for (size_t i : {size_t(0), offset - 1, offset + 7, offset + 8 + 256, file.size() - 1}) {
    std::vector<uint8_t> changed = file;
    changed[i] ^= 0x80;
    EXPECT_FALSE(authentic(changed)) << i;
  }
  std::vector<uint8_t> changed = file;
  changed[offset + 8 + 100] ^= 0x01;  // a signature byte
  EXPECT_FALSE(authentic(changed));
  changed = file;
  changed.push_back(0);  // the length is covered
  EXPECT_FALSE(authentic(changed));
  changed = file;
  changed.pop_back();
  EXPECT_FALSE(authentic(changed));
}

TEST(executable_signature, marker_placement) {
  // The field may end exactly at the end of the file.
  std::vector<uint8_t> file = random_file(1000, 2);
  sign_at(file, file.size() - 264);
  EXPECT_TRUE(authentic(file));
  EXPECT_EQ(find_executable_signature(uint32_t(file.size()), file.data(), 8, marker),
            int64_t(file.size() - 264));

  // A marker within the last 263 bytes is not a signature field.
  file = random_file(1000, 3);
  std::memcpy(file.data() + file.size() - 263, marker, 8);
  EXPECT_FALSE(authentic(file));
  EXPECT_EQ(find_executable_signature(uint32_t(file.size()), file.data(), 8, marker), -1);
  // ...and does not hide a signature field before it.
  sign_at(file, 300);
  EXPECT_TRUE(authentic(file));

  // With two usable markers the later one holds the signature.
  file = random_file(2000, 4);
  std::memcpy(file.data() + 100, marker, 8);
  sign_at(file, 900);
  EXPECT_TRUE(authentic(file));
  file = random_file(2000, 4);
  std::memcpy(file.data() + 900, marker, 8);
  sign_at(file, 100);  // signed at the earlier marker: the later one is checked
  EXPECT_FALSE(authentic(file));

  // No marker, or a file too short to hold marker and signature.
  EXPECT_FALSE(authentic(random_file(5000, 5)));
  std::vector<uint8_t> tiny(263);
  std::memcpy(tiny.data(), marker, 8);
  EXPECT_FALSE(authentic(tiny));
  EXPECT_FALSE(authentic(std::vector<uint8_t>()));
}

TEST(executable_signature, built_in_keys_and_marker) {
  for (const char* text : {executable_public_key_text, log_public_key_text}) {
    ASSERT_EQ(std::strlen(text), builtin_key_digits);
    public_key key;
    builtin_public_key(text, key);
    EXPECT_TRUE(public_key_is_valid(key));
    EXPECT_EQ(bignum_bit_length(key.n), 2048u);
    EXPECT_EQ(key.e, 65537u);
  }
  EXPECT_NE(std::strcmp(executable_public_key_text, log_public_key_text), 0);

  uint8_t own_marker[executable_marker_size];
  executable_marker(own_marker);
  // A file signed under another key is not authentic under the built-in one.
  std::vector<uint8_t> file = random_file(2000, 6);
  std::memcpy(file.data() + 500, own_marker, sizeof own_marker);
  std::vector<uint8_t> digest = reference_digest(file, 500);
  bignum signature;
  ASSERT_EQ(rsa_sign_32(digest.data(), signature, fixed_key_pair().private_part), 0);
  bignum_to_bytes(signature, 256, file.data() + 508);
  EXPECT_TRUE(executable_signature_matches(uint32_t(file.size()), file.data(), 8, own_marker,
                                           fixed_key_pair().public_part));
  EXPECT_FALSE(executable_authentication_successful(uint32_t(file.size()), file.data(), 8,
                                                    own_marker));
}

}  // namespace
}  // namespace tavrin

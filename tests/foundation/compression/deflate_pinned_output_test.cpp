// The compressor's output is fixed for a given input: these digests (CRC-32
// and size of the compressed bytes) were taken from the compressor and must
// not move when its internals are reworked. Inputs are generated here, plus
// the license texts found on Debian systems (skipped when a file there is not
// the one the digest was taken from).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "compression_test_support.h"

namespace tavrin::test {
namespace {

struct digest {
  uint32_t crc;
  size_t size;
  bool operator==(const digest&) const = default;
};

digest digest_of(const bytes& b) {
  return {uint32_t(crc32(0, b.data(), uInt(b.size()))), b.size()};
}

std::string describe(const digest& d) {
  char text[64];
  std::snprintf(text, sizeof text, "{0x%08xu, %zu}", d.crc, d.size);
  return text;
}

bytes mixed_input() {
  bytes b = text_of(50000, 7);
  bytes r = random_bytes_of(40000, 8);
  bytes m = binary_of(60000, 9);
  b.insert(b.end(), r.begin(), r.end());
  b.insert(b.end(), m.begin(), m.end());
  b.insert(b.end(), 3000, 'x');
  bytes t = text_of(80000, 10);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

TEST(DeflatePinnedOutput, GeneratedInputsGiveTheRecordedBytes) {
  struct row {
    const char* name;
    bytes input;
    digest expected;
  };
  const row rows[] = {
      {"text 1", text_of(1, 1), {0xe7e27e37u, 3}},
      {"text 300", text_of(300, 2), {0x598bf1f0u, 116}},
      {"text 200000", text_of(200000, 3), {0xba710939u, 31822}},
      {"binary 150000", binary_of(150000, 4), {0x3debc69fu, 47319}},
      {"random 70000", random_bytes_of(70000, 5), {0x8685f912u, 70015}},
      {"zeros 100000", bytes(100000, 0), {0xf5d05f0bu, 151}},
      {"mixed", mixed_input(), {0xafce63a0u, 82288}},
  };
  for (const row& r : rows)
    EXPECT_EQ(describe(digest_of(our_deflate(r.input))), describe(r.expected)) << r.name;
}

// Small inputs like the transport's jobs, where the block type is a close
// call: every kind at every length from 1 to 300 (also lengths with a few
// bytes changed), their compressed bytes in one digest.
bytes small_inputs_compressed() {
  bytes all;
  for (size_t n = 1; n <= 300; ++n) {
    bytes kinds[] = {text_of(n, uint32_t(n)), random_bytes_of(n, uint32_t(n)), binary_of(n, uint32_t(n)),
                     bytes(n, 0)};
    kinds[3][n / 2] = uint8_t(n);
    for (const bytes& input : kinds) {
      bytes out = our_deflate(input);
      all.insert(all.end(), out.begin(), out.end());
    }
  }
  return all;
}

TEST(DeflatePinnedOutput, SmallInputsGiveTheRecordedBytes) {
  EXPECT_EQ(describe(digest_of(small_inputs_compressed())), describe(digest{0x43413098u, 92700}));
}

bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DeflatePinnedOutput, LicenseTextsGiveTheRecordedBytes) {
  struct row {
    const char* file;
    digest input;
    digest expected;
  };
  const row rows[] = {
      {"Apache-2.0", {0x86e2b4b4u, 11358}, {0xe142d627u, 4057}},
      {"Artistic", {0x30e970bdu, 6111}, {0xe84d70d4u, 2456}},
      {"BSD", {0x7e4fbf86u, 1499}, {0xe1d5560du, 787}},
      {"CC0-1.0", {0x9b02273au, 7048}, {0xfd45568du, 2888}},
      {"GFDL-1.2", {0x80f4a660u, 20432}, {0xd8ac2e44u, 7500}},
      {"GFDL-1.3", {0x248bb441u, 22955}, {0x0a3bcf6au, 8386}},
      {"GPL-1", {0x7117fcb9u, 12632}, {0xff0d5000u, 5072}},
      {"GPL-2", {0x4e46f4a1u, 18092}, {0x68326598u, 7082}},
      {"GPL-3", {0x97673d00u, 35149}, {0x9c55f29du, 12728}},
      {"LGPL-2", {0xec33a2b9u, 25381}, {0x0033d635u, 9392}},
      {"LGPL-2.1", {0x5622583eu, 26530}, {0x76a58441u, 9728}},
      {"LGPL-3", {0xb2bf5383u, 7652}, {0x65390b7eu, 2682}},
      {"MPL-1.1", {0xd32f4d20u, 25755}, {0xe6a66fa2u, 8584}},
      {"MPL-2.0", {0x89884678u, 16726}, {0xcf0155bbu, 5531}},
  };
  bytes all;
  bool all_present = true;
  for (const row& r : rows) {
    bytes input = file_bytes(std::string("/usr/share/common-licenses/") + r.file);
    all.insert(all.end(), input.begin(), input.end());
    if (!(digest_of(input) == r.input)) {
      all_present = false;
      std::printf("skipped %s: %s\n", r.file, describe(digest_of(input)).c_str());
      continue;
    }
    EXPECT_EQ(describe(digest_of(our_deflate(input))), describe(r.expected)) << r.file;
  }
  // All of them in one stream: several blocks, matches across files.
  if (all_present) {
    EXPECT_EQ(describe(digest_of(our_deflate(all))), describe(digest{0xb60d21f8u, 59802}));
  }
}

}  // namespace
}  // namespace tavrin::test

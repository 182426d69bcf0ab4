#include "foundation/crypto/crc32.h"

namespace tavrin {

namespace {

constexpr uint32_t crc32_polynomial = 0xEDB88320u;

// Eight tables: table[0] is the classic byte table, table[k][i] the CRC of
// byte i followed by k zero bytes, so eight bytes are folded per step.
struct crc32_tables {
  uint32_t table[8][256];
  crc32_tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int round = 0; round < 8; ++round) c = (c & 1) ? (c >> 1) ^ crc32_polynomial : c >> 1;
      table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
  }
};

// Built once by the first caller; callers arriving meanwhile wait for it.
const crc32_tables& shared_tables() {
  static const crc32_tables tables;
  return tables;
}

}  // namespace

void crc32_update(uint32_t& value, const void* data, size_t length) {
  const auto& t = shared_tables().table;
  auto p = static_cast<const uint8_t*>(data);
  uint32_t c = ~value;
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t low = c ^ (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
    uint32_t high = uint32_t(p[4]) | (uint32_t(p[5]) << 8) | (uint32_t(p[6]) << 16) | (uint32_t(p[7]) << 24);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
        t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
  }
  for (; length > 0; --length) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  value = ~c;
}

}  // namespace tavrin

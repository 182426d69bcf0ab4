#include "foundation/crypto/adler32.h"

namespace tavrin {

static constexpr uint32_t adler_modulus = 65521;
// Largest run of bytes whose sums cannot overflow 32 bits before reduction
// (from reduced sums: 255 n (n + 1) / 2 + (n + 1) (65521 - 1) < 2^32). Reducing
// once per run gives the same value as reducing after every byte.
static constexpr size_t adler_run = 5552;

void adler32_update(uint32_t& value, const void* data, size_t length) {
  auto p = static_cast<const uint8_t*>(data);
  uint32_t a = value & 0xFFFF, b = value >> 16;
  while (length > 0) {
    size_t n = length < adler_run ? length : adler_run;
    length -= n;
    for (; n >= 8; n -= 8, p += 8) {
      a += p[0]; b += a;
      a += p[1]; b += a;
      a += p[2]; b += a;
      a += p[3]; b += a;
      a += p[4]; b += a;
      a += p[5]; b += a;
      a += p[6]; b += a;
      a += p[7]; b += a;
    }
    for (; n > 0; --n) {
      a += *p++;
      b += a;
    }
    a %= adler_modulus;
    b %= adler_modulus;
  }
  value = (b << 16) | a;
}

}  // namespace tavrin

#include "foundation/crypto/adler32.h"

namespace tavrin {

static constexpr uint32_t adler_modulus = 65521;
// Largest run of bytes whose sums cannot overflow 32 bits before reduction.
static constexpr size_t adler_run = 5552;

void adler32_update(uint32_t& value, const void* data, size_t length) {
  auto p = static_cast<const uint8_t*>(data);
  uint32_t a = value & 0xFFFF, b = value >> 16;
  while (length > 0) {
    size_t n = length < adler_run ? length : adler_run;
    length -= n;
    for (size_t i = 0; i < n; ++i) {
      a += p[i];
      b += a;
    }
    p += n;
    a %= adler_modulus;
    b %= adler_modulus;
  }
  value = (b << 16) | a;
}

}  // namespace tavrin

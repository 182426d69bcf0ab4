// Test helpers: bignum records to and from GMP integers, and random numbers
// shaped to reach digit and byte boundaries.
#pragma once
#include <gmp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "foundation/crypto/bignum.h"

namespace tavrin::testing {

// An mpz_t that clears itself.
struct mpz {
  mpz_t z;
  mpz() { mpz_init(z); }
  ~mpz() { mpz_clear(z); }
  mpz(const mpz&) = delete;
  mpz& operator=(const mpz&) = delete;
  operator mpz_ptr() { return z; }
  operator mpz_srcptr() const { return z; }
};

template <class Record>
inline void to_mpz(const Record& n, mpz& out) {
  mpz_import(out.z, n.count, -1, 1, 0, 0, n.bytes);
}

template <class Record>
inline void from_mpz(const mpz& value, Record& out) {
  std::vector<uint8_t> bytes((mpz_sizeinbase(value.z, 2) + 7) / 8 + 1);
  size_t count = 0;
  mpz_export(bytes.data(), &count, -1, 1, 0, 0, value.z);
  bignum_set_bytes(uint32_t(count), bytes.data(), out);
}

// True when the record is in normal form and equals the GMP value.
template <class Record>
inline bool same_value(const Record& n, const mpz& expected) {
  if (n.count > sizeof(n.bytes) || (n.count > 0 && n.bytes[n.count - 1] == 0)) return false;
  mpz actual;
  to_mpz(n, actual);
  return mpz_cmp(actual.z, expected.z) == 0;
}

// Byte lengths around 64-bit digit boundaries and the Karatsuba threshold.
inline uint32_t interesting_length(std::mt19937_64& random, uint32_t max_length) {
  static const uint32_t lengths[] = {0,  1,  2,  4,  7,   8,   9,   15,  16,  17,  31,  32,
                                     33, 48, 49, 50, 51,  56,  63,  64,  65,  96,  97,  127,
                                     128, 129, 191, 192, 255, 256, 257, 384, 511, 512, 513,
                                     767, 768, 1000, 1023, 1024};
  for (;;) {
    uint32_t length = (random() % 3 == 0)
                          ? uint32_t(random() % (max_length + 1))
                          : lengths[random() % (sizeof lengths / sizeof lengths[0])];
    if (length <= max_length) return length;
  }
}

// A number of exactly `length` bytes: random bytes, all ones, a lone top bit,
// or ones above zeros, so that carries and borrows run across digit borders.
template <class Record>
inline void random_number(std::mt19937_64& random, uint32_t length, Record& out) {
  std::vector<uint8_t> bytes(length + 1);
  uint32_t shape = uint32_t(random() % 6);
  for (uint32_t i = 0; i < length; ++i) {
    switch (shape) {
      case 0: bytes[i] = 0xFF; break;
      case 1: bytes[i] = 0; break;
      case 2: bytes[i] = i < length / 2 ? 0 : 0xFF; break;
      case 3: bytes[i] = i < length / 2 ? 0xFF : uint8_t(random()); break;
      default: bytes[i] = uint8_t(random()); break;
    }
  }
  if (length > 0 && bytes[length - 1] == 0) bytes[length - 1] = shape == 1 ? 1 : uint8_t(1 + random() % 255);
  bignum_set_bytes(length, bytes.data(), out);
}

}  // namespace tavrin::testing

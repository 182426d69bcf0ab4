// foundation/crypto/bignum_record.h: moving bignum records in and out of the
// digit arrays of bignum_words.h. Only bignum*.cpp uses this header.
#pragma once
#include <cstdint>

#include "foundation/crypto/bignum.h"
#include "foundation/crypto/bignum_words.h"
#include "foundation/program_error.h"

namespace tavrin {

// A count beyond the record's capacity is a broken caller, not a bad input.
template <class Record>
inline void check_record(const Record& n) {
  if (n.count > sizeof(n.bytes)) program_error("bignum: count beyond capacity");
}

// Digits of the record into out (room sizeof(bytes) / 8); trimmed length.
template <class Record>
inline size_t load_record(const Record& n, bignum_words::word* out) {
  check_record(n);
  return bignum_words::load(n.bytes, n.count, out);
}

// The digits into the record when they fit in `capacity` bytes: 0, else -1
// with the record unchanged.
template <class Record>
inline int store_record(const bignum_words::word* a, size_t n, Record& out, uint32_t capacity) {
  if (bignum_words::byte_length(a, n) > capacity) return -1;
  out.count = bignum_words::store(a, n, out.bytes);
  return 0;
}

}  // namespace tavrin

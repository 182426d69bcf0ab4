// tests/scene/resources/builder_test_bytes.h: little writers for the
// container bytes the builder tests feed in.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/bytes.h"

namespace tavrin::test {

struct byte_writer {
  std::vector<uint8_t> bytes;
  byte_writer& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  byte_writer& u32(uint32_t v) {
    uint8_t b[4];
    put_u32le(b, v);
    bytes.insert(bytes.end(), b, b + 4);
    return *this;
  }
  byte_writer& u64(uint64_t v) {
    uint8_t b[8];
    put_u64le(b, v);
    bytes.insert(bytes.end(), b, b + 8);
    return *this;
  }
  byte_writer& zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
};

}  // namespace tavrin::test

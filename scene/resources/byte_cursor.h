// scene/resources/byte_cursor.h: a bounds-checked reader over container
// bytes for the builders. A read past the end fails and leaves the cursor
// where it was; the builders refuse the container then.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/bytes.h"

namespace tavrin {

class byte_cursor {
 public:
  byte_cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t left() const { return size_ - at_; }
  bool at_end() const { return at_ == size_; }
  const uint8_t* here() const { return data_ + at_; }

  bool skip(size_t n) {
    if (n > left()) return false;
    at_ += n;
    return true;
  }
  bool copy(void* out, size_t n) {
    if (n > left()) return false;
    if (n) std::memcpy(out, data_ + at_, n);
    at_ += n;
    return true;
  }
  bool u8(uint8_t& out) { return copy(&out, 1); }
  bool u32(uint32_t& out) {
    if (left() < 4) return false;
    out = get_u32le(here());
    at_ += 4;
    return true;
  }
  bool i32(int32_t& out) {
    uint32_t v = 0;
    if (!u32(v)) return false;
    out = int32_t(v);
    return true;
  }
  bool u64(uint64_t& out) {
    if (left() < 8) return false;
    out = get_u64le(here());
    at_ += 8;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace tavrin

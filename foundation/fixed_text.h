// foundation/fixed_text.h: text built in a fixed buffer, without allocation,
// for code that runs while a fault is reported (async-signal-safe). Text
// beyond the capacity is cut. Numbers follow the report's printf forms:
// decimal ("%d", "%02d"), hexadecimal padded with blanks ("%16x") or not ("%x").
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin {

template <size_t Capacity>
class fixed_text {
 public:
  const char* data() const { return buffer_; }
  size_t size() const { return size_; }
  bool full() const { return size_ == Capacity; }
  void clear() { size_ = 0; }
  void cut(size_t size) {
    if (size < size_) size_ = size;
  }

  fixed_text& text(const char* p, size_t n) {
    if (n > Capacity - size_) n = Capacity - size_;
    std::memcpy(buffer_ + size_, p, n);
    size_ += n;
    return *this;
  }
  fixed_text& text(const char* p) { return text(p, std::strlen(p)); }
  fixed_text& repeat(char c, size_t n) {
    while (n-- > 0 && size_ < Capacity) buffer_[size_++] = c;
    return *this;
  }
  // At least `width` digits, zero-filled.
  fixed_text& decimal(int64_t value, int width = 0) {
    char digits[24];
    size_t n = 0;
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    do {
      digits[n++] = char('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) repeat('-', 1);
    for (int i = int(n); i < width; ++i) repeat('0', 1);
    while (n > 0) repeat(digits[--n], 1);
    return *this;
  }
  // Lower-case hexadecimal, right-aligned in `width` blanks.
  fixed_text& hex(uint64_t value, int width = 0) {
    char digits[16];
    size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value != 0);
    for (int i = int(n); i < width; ++i) repeat(' ', 1);
    while (n > 0) repeat(digits[--n], 1);
    return *this;
  }

 private:
  char buffer_[Capacity];
  size_t size_ = 0;
};

}  // namespace tavrin

// Builds the object loader's queue records byte by byte for the scene tests,
// in the layout the client core's record makers write.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace tavrin::test {

using record = std::vector<uint8_t>;

inline uint16_t area_of(uint8_t x, uint8_t y) { return uint16_t(x | (y << 8)); }

// A 16-byte signature filled with one byte.
inline std::array<uint8_t, 16> sig(uint8_t fill) {
  std::array<uint8_t, 16> s;
  s.fill(fill);
  return s;
}

inline void put_u16(record& r, uint16_t v) {
  r.push_back(uint8_t(v));
  r.push_back(uint8_t(v >> 8));
}
inline void put_u32(record& r, uint32_t v) {
  put_u16(r, uint16_t(v));
  put_u16(r, uint16_t(v >> 16));
}
inline record kind_and_area(uint32_t kind, uint16_t area) {
  record r;
  put_u32(r, kind);
  put_u16(r, area);
  return r;
}

}  // namespace tavrin::test

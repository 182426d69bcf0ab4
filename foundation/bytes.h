// foundation/bytes.h: little-endian (and the few big-endian) field access.
// Records, jobs and files are read and written through these, never by
// casting a struct onto a buffer.
#pragma once
#include <cstdint>
#include <cstring>

namespace tavrin {

// Bytes are read one at a time, so p needs no alignment and the host's byte order does not matter;
// 2 bytes must be readable.
inline uint16_t get_u16le(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t get_u32le(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  // Each byte is widened to uint32_t before its shift: as a promoted int, a top byte of 0x80 or
  // more would not fit after << 24. Bytes 78 56 34 12 give 0x12345678.
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t get_u64le(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return uint64_t(get_u32le(b)) | (uint64_t(get_u32le(b + 4)) << 32);
}
// The signed readers take the unsigned value as two's complement: bytes FE FF read as 0xFFFE,
// which becomes -2.
inline int16_t get_i16le(const void* p) { return int16_t(get_u16le(p)); }
inline int32_t get_i32le(const void* p) { return int32_t(get_u32le(p)); }
inline int64_t get_i64le(const void* p) { return int64_t(get_u64le(p)); }
inline float get_f32le(const void* p) {
  uint32_t u = get_u32le(p);
  float f;
  // Copies the bit pattern, where a cast would convert the number: 0x3F800000 becomes 1.0f.
  std::memcpy(&f, &u, 4);
  return f;
}
inline double get_f64le(const void* p) {
  uint64_t u = get_u64le(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

inline void put_u16le(void* p, uint16_t v) {
  auto b = static_cast<uint8_t*>(p);
  // The cast keeps the low 8 bits, so 0x1234 is stored as 34 12.
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void put_u32le(void* p, uint32_t v) {
  auto b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}
inline void put_u64le(void* p, uint64_t v) {
  auto b = static_cast<uint8_t*>(p);
  put_u32le(b, uint32_t(v));
  put_u32le(b + 4, uint32_t(v >> 32));
}
// A negative value converts modulo 2^16, so get_i16le reads the same number back.
inline void put_i16le(void* p, int16_t v) { put_u16le(p, uint16_t(v)); }
inline void put_i32le(void* p, int32_t v) { put_u32le(p, uint32_t(v)); }
inline void put_i64le(void* p, int64_t v) { put_u64le(p, uint64_t(v)); }
inline void put_f32le(void* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  put_u32le(p, u);
}
inline void put_f64le(void* p, double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  put_u64le(p, u);
}

inline uint32_t get_u32be(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t get_u64be(const void* p) {
  auto b = static_cast<const uint8_t*>(p);
  // The high half comes first and is widened before the shift, since shifting a uint32_t by 32 is
  // undefined.
  return (uint64_t(get_u32be(b)) << 32) | get_u32be(b + 4);
}
inline void put_u32be(void* p, uint32_t v) {
  auto b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}
inline void put_u64be(void* p, uint64_t v) {
  auto b = static_cast<uint8_t*>(p);
  put_u32be(b, uint32_t(v >> 32));
  put_u32be(b + 4, uint32_t(v));
}

}  // namespace tavrin

// tests/images/png_builder.h: PNG files put together chunk by chunk (zlib
// compresses the scanlines), so that tests can break any part of a file.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::test {

using bytes = std::vector<uint8_t>;

inline void append_u32be(bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

inline bytes png_chunk(const std::string& type, const bytes& data, bool bad_crc = false) {
  bytes out;
  append_u32be(out, uint32_t(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
  append_u32be(out, uint32_t(crc) ^ (bad_crc ? 1u : 0u));
  return out;
}

inline bytes ihdr_data(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, uint8_t interlace = 0) {
  bytes out;
  append_u32be(out, width);
  append_u32be(out, height);
  out.insert(out.end(), {depth, colour, 0, 0, interlace});
  return out;
}

inline bytes zlib_of(const bytes& raw) {
  uLongf size = compressBound(uLong(raw.size()));
  bytes out(size);
  compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6);
  out.resize(size);
  return out;
}

inline bytes png_file(const std::vector<bytes>& chunks) {
  bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// A whole file: IHDR, the chunks given, one IDAT with `zlib_data`, IEND.
inline bytes simple_png(const bytes& ihdr, const bytes& zlib_data, const std::vector<bytes>& before = {}) {
  std::vector<bytes> chunks = {png_chunk("IHDR", ihdr)};
  chunks.insert(chunks.end(), before.begin(), before.end());
  chunks.push_back(png_chunk("IDAT", zlib_data));
  chunks.push_back(png_chunk("IEND", {}));
  return png_file(chunks);
}

}  // namespace tavrin::test

// tests/images/png_oracle.h: libpng as the reference coder of the PNG tests
// and the benchmark: writing raw scanlines with a chosen colour type, depth,
// filter and interlacing, and reading any PNG into 8-bit RGBA.
#pragma once
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrin::test {

struct libpng_picture {
  uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int colour_type = PNG_COLOR_TYPE_RGBA;
  bool interlaced = false;
  int filters = PNG_ALL_FILTERS;  // PNG_FILTER_NONE, PNG_FILTER_SUB, ...
  int compression_level = 6;
  std::vector<std::vector<uint8_t>> rows;  // raw file-format samples, big-endian, packed
  std::vector<png_color> palette;
  std::vector<uint8_t> palette_alpha;  // tRNS of a palette picture
  bool key_present = false;
  png_color_16 key{};                  // tRNS of grey or RGB pictures
  bool background_present = false;
  png_color_16 background{};
};

inline void append_to_vector(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
inline void flush_nothing(png_structp) {}

// The encoded file, or an empty vector when libpng refused.
inline bool libpng_write_into(const libpng_picture& p, std::vector<uint8_t>& out, png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, append_to_vector, flush_nothing);
  png_set_IHDR(png, info, p.width, p.height, p.bit_depth, p.colour_type,
               p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!p.palette.empty()) png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
  if (!p.palette_alpha.empty())
    png_set_tRNS(png, info, p.palette_alpha.data(), int(p.palette_alpha.size()), nullptr);
  if (p.key_present) png_set_tRNS(png, info, nullptr, 0, &p.key);
  if (p.background_present) png_set_bKGD(png, info, &p.background);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, p.filters);
  png_set_compression_level(png, p.compression_level);
  png_write_info(png, info);
  int passes = p.interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass)
    for (const auto& row : p.rows) png_write_row(png, row.data());
  png_write_end(png, info);
  return true;
}

inline std::vector<uint8_t> libpng_write(const libpng_picture& p) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!libpng_write_into(p, out, png, info)) out.clear();
  png_destroy_write_struct(&png, &info);
  return out;
}

struct memory_source {
  const uint8_t* data;
  size_t size;
  size_t position;
};

inline void read_from_memory(png_structp png, png_bytep data, size_t length) {
  auto* source = static_cast<memory_source*>(png_get_io_ptr(png));
  if (length > source->size - source->position) png_error(png, "read past the end");
  std::memcpy(data, source->data + source->position, length);
  source->position += length;
}

struct libpng_decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

inline bool libpng_read_into(memory_source& source, libpng_decoded& out, std::vector<png_bytep>& rows,
                             png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &source, read_from_memory);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.rgba.assign(size_t(out.width) * out.height * 4, 0);
  rows.resize(out.height);
  for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgba.data() + size_t(y) * out.width * 4;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  return true;
}

// Decodes any PNG to 8-bit RGBA (16-bit samples cut to their high byte, low
// depths scaled, palette and tRNS expanded). False when libpng refuses it.
inline bool libpng_read(const std::vector<uint8_t>& file, libpng_decoded& out) {
  memory_source source{file.data(), file.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  bool ok = libpng_read_into(source, out, rows, png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

}  // namespace tavrin::test

// images/tiff_format.h: the TIFF layout shared by the TIFF reader and writer:
// the header, the directory entry, the tags and field types this system
// reads and writes, and the compression numbers of the fax codings.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t tiff_header_size = 8;       // byte order, 42, first directory offset
constexpr uint32_t tiff_directory_offset_at = 4;
constexpr uint16_t tiff_magic = 42;
constexpr uint32_t tiff_entry_size = 12;       // tag u16, type u16, count u32, value or offset u32

enum tiff_tag : uint16_t {
  tiff_image_width = 256,
  tiff_image_length = 257,
  tiff_bits_per_sample = 258,
  tiff_compression = 259,
  tiff_photometric = 262,
  tiff_fill_order = 266,
  tiff_strip_offsets = 273,
  tiff_samples_per_pixel = 277,
  tiff_rows_per_strip = 278,
  tiff_strip_byte_counts = 279,
  tiff_x_resolution = 282,
  tiff_y_resolution = 283,
  tiff_t4_options = 292,
  tiff_t6_options = 293,
  tiff_resolution_unit = 296,
};

enum tiff_type : uint16_t {
  tiff_byte = 1,
  tiff_ascii = 2,
  tiff_short = 3,
  tiff_long = 4,
  tiff_rational = 5,
};

enum tiff_compression_kind : uint16_t {
  tiff_uncompressed = 1,
  tiff_ccitt_rle = 2,     // modified Huffman, rows byte aligned
  tiff_ccitt_t4 = 3,      // T.4 one-dimensional
  tiff_ccitt_t6 = 4,      // T.6, Group 4
};

}  // namespace tavrin

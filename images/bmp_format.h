// images/bmp_format.h: the Windows bitmap layout shared by the BMP reader and
// writer: the 14-byte file header, the fields of the information header that
// follows it, and the compression numbers. All values are little-endian.
#pragma once
#include <cstdint>

namespace tavrin {

// File header.
constexpr uint32_t bmp_file_header_size = 14;
constexpr uint32_t bmp_file_size_at = 2;     // u32
constexpr uint32_t bmp_reserved_at = 6;      // u16 + u16, both 0
constexpr uint32_t bmp_data_offset_at = 10;  // u32: file offset of the pixel data

// Information header (offsets from its start, file offset 14).
constexpr uint32_t bmp_info_header_size = 40;  // the size this system writes
constexpr uint32_t bmp_info_read_size = 20;    // the part every reader needs
constexpr uint32_t bmp_header_size_at = 0;     // u32
constexpr uint32_t bmp_width_at = 4;           // u32
constexpr uint32_t bmp_height_at = 8;          // i32: negative for top-down rows
constexpr uint32_t bmp_planes_at = 12;         // u16, always 1
constexpr uint32_t bmp_bit_count_at = 14;      // u16
constexpr uint32_t bmp_compression_at = 16;    // u32
constexpr uint32_t bmp_image_size_at = 20;     // u32
// Information headers of 52 bytes and more hold the red, green and blue
// bit-field masks themselves, here; shorter ones are followed by them.
constexpr uint32_t bmp_masks_at = 40;
constexpr uint32_t bmp_masks_inside_from = 52;

constexpr uint32_t bmp_header_bytes = bmp_file_header_size + bmp_info_header_size;  // 54

enum bmp_compression : uint32_t {
  bmp_uncompressed = 0,
  bmp_rle8 = 1,
  bmp_rle4 = 2,
  bmp_bit_fields = 3,
};

// Bytes of one stored row: rows are padded to whole 32-bit words.
constexpr uint64_t bmp_stride(uint64_t width, uint32_t bit_count) { return ((width * bit_count + 31) / 32) * 4; }

}  // namespace tavrin

// images/container_blob.h: the picture container (kind 1): a 13-byte
// header followed by the payload, a picture file (JPEG or PNG) or raw RGBA
// pixels. One place for the header's byte layout.
//
//   byte 0     bits 0-3 format (always 1), bits 4-7 class (0 = colour,
//              averaged in linear light; others averaged as stored)
//   byte 1     level of detail of this picture
//   bytes 2-3  width (u16), bytes 4-5 height (u16)
//   byte 6     encoder option: PNG transparency 0, 1, or 2 for any other
//              value; JPEG keeps alpha when non-zero
//   byte 7     full level: the level of the uploaded picture
//   bytes 8-11 properties, copied (a derived level repeats 8-9 in 10-11)
//   byte 12    encoded: 1 the payload is a picture file, 0 raw pixels
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t container_blob_header_size = 13;

constexpr size_t blob_format_and_class = 0;
constexpr size_t blob_level = 1;
constexpr size_t blob_width = 2;
constexpr size_t blob_height = 4;
constexpr size_t blob_encoder_option = 6;
constexpr size_t blob_full_level = 7;
constexpr size_t blob_properties = 8;
constexpr size_t blob_properties_copy = 10;
constexpr size_t blob_encoded = 12;

constexpr uint8_t blob_picture_format = 1;
constexpr uint8_t blob_colour_class = 0;

inline uint8_t blob_format_of(const uint8_t* header) { return header[blob_format_and_class] & 0x0F; }
inline uint8_t blob_class_of(const uint8_t* header) { return header[blob_format_and_class] >> 4; }

}  // namespace tavrin

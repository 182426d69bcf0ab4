// images/png_format.h: constants of the PNG file format shared by the reader
// and the writer: the signature, chunk types, colour types, the Adam7 passes
// and the scanline filters.
#pragma once
#include <cstdint>
#include <cstdlib>

namespace tavrin {

constexpr uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

constexpr uint32_t png_chunk_type(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}
constexpr uint32_t png_ihdr = png_chunk_type("IHDR");
constexpr uint32_t png_plte = png_chunk_type("PLTE");
constexpr uint32_t png_idat = png_chunk_type("IDAT");
constexpr uint32_t png_iend = png_chunk_type("IEND");
constexpr uint32_t png_trns = png_chunk_type("tRNS");
constexpr uint32_t png_bkgd = png_chunk_type("bKGD");

constexpr uint32_t png_ihdr_length = 13;
constexpr uint32_t png_max_chunk_length = 268435456;  // 2^28
constexpr uint32_t png_max_side = 8191;

enum png_colour_type : uint8_t {
  png_grey = 0,
  png_rgb = 2,
  png_palette = 3,
  png_grey_alpha = 4,
  png_rgba = 6,
};

inline uint32_t png_channels(uint8_t colour_type) {
  switch (colour_type) {
    case png_rgb: return 3;
    case png_grey_alpha: return 2;
    case png_rgba: return 4;
    default: return 1;
  }
}

// Adam7 passes 0..6; index 7 stands for a picture without interlacing.
constexpr uint8_t png_pass_first_column[8] = {0, 4, 0, 2, 0, 1, 0, 0};
constexpr uint8_t png_pass_column_step[8] = {8, 8, 4, 4, 2, 2, 1, 1};
constexpr uint8_t png_pass_first_row[8] = {0, 0, 4, 0, 2, 0, 1, 0};
constexpr uint8_t png_pass_row_step[8] = {8, 8, 8, 4, 4, 2, 2, 1};
constexpr int png_not_interlaced = 7;

enum png_filter : uint8_t {
  png_filter_none = 0,
  png_filter_sub = 1,
  png_filter_up = 2,
  png_filter_average = 3,
  png_filter_paeth = 4,
};

inline uint8_t png_paeth_predictor(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return uint8_t(pb <= pc ? b : c);
}

}  // namespace tavrin

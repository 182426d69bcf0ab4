// chat/text/emoticon_sheet.h: the emoticon sheet, resource 5000 of the
// program (a PNG of 672 x 273 pixels), decoded once into pixels and cut
// into cells of 21 x 21 numbered row by row from the top left.
//
//   load_emoticon_sheet   decodes the resource; when it is missing or does
//                         not decode, the column and cell counts stay 0
//   emoticon_cell_pixels  the cell's 21 x 21 pixels (4 bytes each: red,
//                         green, blue, alpha), top row first; empty for a
//                         cell outside the sheet
//
// Programs that show emoticons link the object library tavrin_emoticon_sheet
// (the embedded picture).
//
// Threads: loaded at start (and at a reset of the client's modules) before
// the readers run; the readers only read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr int32_t emoticon_sheet_resource = 5000;

void load_emoticon_sheet();
// The same from the bytes of a picture file (tests).
void load_emoticon_sheet_from(const uint8_t* data, size_t length);

int32_t emoticon_sheet_columns();
int32_t emoticon_sheet_cells();

std::vector<uint8_t> emoticon_cell_pixels(int32_t cell);
// The cell resampled (nearest pixel) to side x side pixels.
std::vector<uint8_t> emoticon_cell_pixels_scaled(int32_t cell, int32_t side);

}  // namespace tavrin

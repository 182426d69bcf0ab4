// chat/text/emoticon_table.h: the emoticon codes of chat texts, the cells
// of the emoticon sheet they stand for and the picker's order of cells.
//
// The table has 401 rows in a fixed order: the chat encoder takes the first
// code that matches, and the text inserted for a picked cell is the first
// code with that cell. Each row also names the picker group (0..49) under
// which its cell is shown.
//
// The sheet is one picture of 21 x 21 cells numbered row by row from the
// top left; cell n lies at (21 (n mod columns), 21 (n div columns)).
//
// Plain constant data and value functions: any thread.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin {

struct emoticon_code {
  std::u16string_view code;
  int16_t cell = 0;   // 0..415
  int16_t group = 0;  // 0..49
};

constexpr size_t emoticon_code_count = 401;
constexpr size_t emoticon_group_count = 50;
constexpr int32_t emoticon_cell_side = 21;
constexpr size_t emoticon_order_capacity = 395;

std::span<const emoticon_code> emoticon_codes();

// The first code of the table with that cell, or an empty text when no row
// names it.
std::u16string_view emoticon_code_of_cell(int32_t cell);

struct emoticon_order {
  std::array<int16_t, emoticon_order_capacity> cells{};
  size_t count = 0;
};

// Group by group (0..49), the cells of the table's rows of that group in
// table order, a row that repeats the cell of the group's previous row
// counted once; kept for emoticon_picker_order.
void build_emoticon_order();
const emoticon_order& emoticon_picker_order();

}  // namespace tavrin

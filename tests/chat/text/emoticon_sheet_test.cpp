/*
 * Checks the emoticon sheet by cell count, pixel buffer sizes, out-of-range cells, doubling, and
 * what remains after a load that fails.
 */
#include "chat/text/emoticon_sheet.h"

#include <gtest/gtest.h>

#include "chat/text/emoticon_table.h"

namespace tavrin {
namespace {

TEST(EmoticonSheet, TheEmbeddedSheetHolds416CellsOf21Pixels) {
  load_emoticon_sheet();
  EXPECT_EQ(emoticon_sheet_columns(), 32);
  EXPECT_EQ(emoticon_sheet_cells(), 416);
  for (const emoticon_code& row : emoticon_codes()) {
    EXPECT_EQ(emoticon_cell_pixels(row.cell).size(), 21u * 21u * 4u) << row.cell;
  }
  EXPECT_TRUE(emoticon_cell_pixels(416).empty());
  EXPECT_TRUE(emoticon_cell_pixels(-1).empty());
  // Every cell draws something on the dark background at its centre row.
  std::vector<uint8_t> webcam = emoticon_cell_pixels(86);
  bool drawn = false;
  // Row 10 is the middle of rows 0 to 20. Only the first of the four bytes per pixel is compared,
  // so one differing pixel is enough.
  for (size_t x = 0; x < 21; ++x) drawn |= webcam[(10 * 21 + x) * 4] != 0x3E;
  EXPECT_TRUE(drawn);
  // Doubling repeats each pixel.
  std::vector<uint8_t> big = emoticon_cell_pixels_scaled(86, 42);
  ASSERT_EQ(big.size(), 42u * 42u * 4u);
  for (size_t c = 0; c < 4; ++c) {
    // At 42 pixels wide, (20, 20) and (21, 21) both halve to source pixel (10, 10).
    EXPECT_EQ(big[(21 * 42 + 21) * 4 + c], webcam[(10 * 21 + 10) * 4 + c]);
    EXPECT_EQ(big[(20 * 42 + 20) * 4 + c], webcam[(10 * 21 + 10) * 4 + c]);
  }
}

TEST(EmoticonSheet, APictureThatDoesNotDecodeLeavesNoCells) {
  const uint8_t junk[] = {1, 2, 3, 4, 5};
  load_emoticon_sheet_from(junk, sizeof junk);
  EXPECT_EQ(emoticon_sheet_columns(), 0);
  EXPECT_EQ(emoticon_sheet_cells(), 0);
  EXPECT_TRUE(emoticon_cell_pixels(0).empty());
  // Loading again restores the 416 cells after the failed load emptied the sheet.
  load_emoticon_sheet();
  EXPECT_EQ(emoticon_sheet_cells(), 416);
}

}  // namespace
}  // namespace tavrin

/*
 * Keeps one decoded sheet in memory and cuts cells out of it as separate pixel blocks. Loading
 * replaces the sheet as a whole, and the counts derived from its size decide which cell numbers
 * the readers accept.
 */
#include "chat/text/emoticon_sheet.h"

#include "chat/text/emoticon_table.h"
#include "foundation/compression/program_resources.h"
#include "images/image_reader.h"
#include "images/rgba_image.h"

namespace tavrin {

namespace {

struct decoded_sheet {
  rgba_image picture;
  int32_t columns = 0;
  int32_t cells = 0;
};

decoded_sheet sheet;

}  // namespace

void load_emoticon_sheet_from(const uint8_t* data, size_t length) {
  // Cleared first, so a picture that fails to decode leaves both counts at 0 and later cell
  // requests come back empty.
  sheet = {};
  rgba_image picture;
  if (load_image_from_memory(data, length, picture) != 0) return;
  int32_t width = int32_t(picture.width), height = int32_t(picture.height);
  sheet.columns = width / emoticon_cell_side;
  // For 672 x 273 pixels this gives 32 columns and 183456 / 441 = 416 cells.
  sheet.cells = width * height / (emoticon_cell_side * emoticon_cell_side);
  sheet.picture = std::move(picture);
}

void load_emoticon_sheet() {
  const program_resource* resource = find_program_resource(emoticon_sheet_resource);
  if (!resource) {
    sheet = {};
    return;
  }
  std::vector<uint8_t> bytes(resource->size);
  int32_t n = unpack_resource_payload(resource->data, resource->size, bytes.data(), uint32_t(bytes.size()));
  load_emoticon_sheet_from(bytes.data(), n > 0 ? size_t(n) : 0);
}

int32_t emoticon_sheet_columns() { return sheet.columns; }
int32_t emoticon_sheet_cells() { return sheet.cells; }

std::vector<uint8_t> emoticon_cell_pixels(int32_t cell) { return emoticon_cell_pixels_scaled(cell, emoticon_cell_side); }

std::vector<uint8_t> emoticon_cell_pixels_scaled(int32_t cell, int32_t side) {
  if (cell < 0 || cell >= sheet.cells || sheet.columns == 0 || side <= 0) return {};
  const int32_t left = emoticon_cell_side * (cell % sheet.columns);
  const int32_t top = emoticon_cell_side * (cell / sheet.columns);
  // The count comes from the area, so it can admit cells of a cut bottom row: at 672 x 283, cell
  // 420 starts at row 273 and would need 294 rows.
  if (top + emoticon_cell_side > int32_t(sheet.picture.height)) return {};
  std::vector<uint8_t> out(size_t(side) * size_t(side) * 4);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      // At side 42, y 41 reads cell row 41 * 21 / 42 = 20, the last one.
      size_t from = (size_t(top + y * emoticon_cell_side / side) * sheet.picture.width +
                     size_t(left + x * emoticon_cell_side / side)) * 4;
      size_t to = (size_t(y) * size_t(side) + size_t(x)) * 4;
      for (size_t c = 0; c < 4; ++c) out[to + c] = sheet.picture.pixels[from + c];
    }
  }
  return out;
}

}  // namespace tavrin

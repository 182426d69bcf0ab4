/*
 * Paints a window background, either from a picture cropped to the area's aspect or as a plain
 * fill.
 */
#include "gfx2d/background_picture.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "gfx2d/blit.h"

namespace tavrin {

rect background_crop(int32_t picture_width, int32_t picture_height, int32_t width, int32_t height) {
  if (picture_width < 1 || picture_height < 1 || width < 1 || height < 1) return {};
  const int64_t pw = picture_width, ph = picture_height;
  // A 1600 x 900 picture for an 800 x 600 area gives crop_x = 1600 - 1200 = 400 and crop_y = 900 -
  // 1200, clamped to 0, so the source is 1200 x 900 starting at x = 200. The products are 64-bit
  // to avoid overflow, and the upper clamp keeps at least one pixel.
  const int64_t crop_x = std::clamp<int64_t>(pw - ph * width / height, 0, pw - 1);
  const int64_t crop_y = std::clamp<int64_t>(ph - pw * height / width, 0, ph - 1);
  return rect_of_size(int32_t(crop_x / 2), int32_t(crop_y / 2), int32_t(pw - crop_x), int32_t(ph - crop_y));
}

void draw_background_picture(paint_context& context, const surface& picture, int32_t width, int32_t height) {
  const rect source = background_crop(picture.width, picture.height, width, height);
  // An empty crop means that some size was below 1, so nothing is drawn.
  if (source.empty()) return;
  stretch_average(context, rect{0, 0, width, height}, picture, source);
}

void draw_background_brush(paint_context& context, int32_t brush, int32_t width, int32_t height) {
  switch (brush) {
    case background_black:
      fill_rect(context, rect{0, 0, width, height}, 0x000000);
      return;
    case background_white:
      fill_rect(context, rect{0, 0, width, height}, 0xFFFFFF);
      return;
    case background_none:
      return;
    default:
      program_error("draw_background_brush: no such background brush");
  }
}

}  // namespace tavrin

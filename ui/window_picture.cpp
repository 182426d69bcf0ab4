/*
 * Loads the cached frames stored under a 16-byte key, copies the first frame into an image and
 * resamples that image in place, so a failed load, an empty frame list or a negative resample
 * result gives nullopt.
 */
#include "ui/window_picture.h"

#include "client/core/cached_containers.h"
#include "gui/gui_scale.h"
#include "images/resample.h"

namespace tavrin {

namespace {
// 0x3E3E3E as an opaque R | G << 8 | B << 16 | A << 24 pixel.
constexpr uint32_t dark_fill = 0xFF3E3E3Eu;
}  // namespace

std::optional<rgba_image> cached_window_picture(const std::array<uint8_t, 16>& key, uint32_t width,
                                                uint32_t height) {
  picture_frames frames;
  if (!load_cached_picture_frames(key.data(), 0, 0, frames) || frames.frames.empty()) return std::nullopt;
  const picture_frame& first = frames.frames.front();
  rgba_image picture;
  picture.width = first.width;
  picture.height = first.height;
  picture.pixels = first.pixels;
  // Dialog units become pixels here: 100 x 80 units at a factor of 2 ask for 200 x 160.
  uint32_t scale = uint32_t(gui_scale_factor);
  if (resample_image_for_window(picture, width * scale, height * scale, dark_fill, true, false, true) < 0)
    return std::nullopt;
  return picture;
}

}  // namespace tavrin

/*
 * Resizes an image by repeated resampling, each side advancing on its own until both match.
 */
#include "client/core/resample_steps.h"

#include <algorithm>

#include "images/resample.h"

namespace tavrin {

uint32_t next_resample_size(uint32_t current, uint32_t target) {
  if (target <= current) return target;
  // 100 on the way to 200 gives 125, 156, 195, 200. The plus 1 keeps sides below 4 growing, as 3 *
  // 5 / 4 is 3.
  uint64_t grown = std::max<uint64_t>(uint64_t(current) * 5 / 4, uint64_t(current) + 1);
  return uint32_t(std::min<uint64_t>(grown, target));
}

int32_t resample_in_steps(rgba_image& image, uint32_t width, uint32_t height, bool gamma,
                          bool smooth) {
  while (image.width != width || image.height != height) {
    uint32_t w = next_resample_size(image.width, width);
    uint32_t h = next_resample_size(image.height, height);
    if (resample_image_for_window(image, w, h, 0, false, gamma, smooth) != 0) return -1;
    if (image.width != w || image.height != h) return -1;
  }
  return 0;
}

}  // namespace tavrin

// ui/window_picture.h: a picture of the client cache made ready for a
// window control: its first frame fitted, aspect kept, into width x height
// dialog units (times the interface scale) on the dark background.
//
// Threads: any thread (one cache transaction); the caller draws it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "images/rgba_image.h"

namespace tavrin {

// Nothing when the picture is not cached or cannot be read.
std::optional<rgba_image> cached_window_picture(const std::array<uint8_t, 16>& key, uint32_t width,
                                                uint32_t height);

}  // namespace tavrin

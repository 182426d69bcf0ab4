// webcam/session/webcam_relay_picture.h: the small picture that goes through
// the server's relay when two clients cannot reach each other directly.
//
//   shrink_relay_picture    a capture frame stretched to exactly 160 x 90 on
//                           opaque black (empty when it cannot be)
//   encode_relay_picture    that picture as a JPEG of quality 65; nothing
//                           when it does not encode or exceeds 262144 bytes
//   decode_relay_picture    a received relay picture, at most 160 x 90 (a
//                           larger JPEG scaled down, any other refused);
//                           false when it does not decode
//   relay_caption           the one-line caption in the user's language
//   caption_relay_picture   a decoded relay picture with an opaque black band
//                           over its bottom 10 rows and the caption on it
//
// Threads: any thread (the caption's text drawing has its own lock).
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

constexpr uint32_t relay_picture_limit = 262144;
constexpr uint32_t relay_picture_width = 160, relay_picture_height = 90;
constexpr uint16_t relay_picture_quality = 65;

rgba_image shrink_relay_picture(const rgba_image& frame);
std::optional<std::vector<uint8_t>> encode_relay_picture(const rgba_image& picture);
bool decode_relay_picture(const uint8_t* data, uint32_t size, rgba_image& picture);
std::string_view relay_caption(uint8_t language);
void caption_relay_picture(rgba_image& picture, uint8_t language);

}  // namespace tavrin

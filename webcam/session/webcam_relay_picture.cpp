/*
 * Turns a capture frame into a small JPEG for the relay, and a received JPEG back into a captioned
 * picture. Failure travels as an empty value: a failed shrink gives an empty picture, which
 * encoding turns into no bytes, so a caller may chain the two without a check between.
 */
#include "webcam/session/webcam_relay_picture.h"

#include "foundation/language.h"
#include "gfx2d/canvas_text.h"
#include "images/canvas.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/resample.h"

namespace tavrin {

rgba_image shrink_relay_picture(const rgba_image& frame) {
  rgba_image small;
  if (shrink_image_to_fit(frame, relay_picture_width, relay_picture_height, 0xFF000000u, false, small, false,
                          true) != 0)
    return {};
  return small;
}

std::optional<std::vector<uint8_t>> encode_relay_picture(const rgba_image& picture) {
  if (picture.width == 0 || picture.height == 0) return std::nullopt;
  image_save_options options;
  options.format = image_format_jpeg;
  options.quality = relay_picture_quality;
  std::optional<std::vector<uint8_t>> jpeg;
  if (save_image(picture, options, jpeg) != 0 || !jpeg || jpeg->size() > relay_picture_limit) return std::nullopt;
  return jpeg;
}

bool decode_relay_picture(const uint8_t* data, uint32_t size, rgba_image& picture) {
  decode_bounds bounds;
  bounds.max_width = relay_picture_width;
  bounds.max_height = relay_picture_height;
  return load_image_within(data, size, bounds, picture) == 0 && picture.width > 0 && picture.height > 0;
}

std::string_view relay_caption(uint8_t language) {
  switch (language) {
    case language_french: return " Pour HQ activez DMZ sur votre routeur";
    // The escape is one byte, so this text is not UTF-8.
    case language_german: return " F\xFCr HQ aktivieren Sie DMZ auf Ihrem Router";
    default: return " For HQ enable DMZ on your router";
  }
}

void caption_relay_picture(rgba_image& picture, uint8_t language) {
  if (picture.width == 0 || picture.height == 0) return;
  canvas target;
  init_canvas(target, picture);
  int32_t width = int32_t(picture.width), height = int32_t(picture.height);
  // Ten pixels thick around height - 5, the line fills the bottom band: with 90 rows it is centred
  // on row 85 and covers about rows 80 to 89.
  canvas_draw_line(target, 0, height - 5, width, height - 5, 0xFF000000u, 10, true);
  canvas_draw_text(target, relay_caption(language), "Tahoma", 10, 0, height - 1, 0xFFFFFFFFu, 0);
}

}  // namespace tavrin

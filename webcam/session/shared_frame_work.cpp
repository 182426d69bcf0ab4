/*
 * Shrinks captured frames and turns them into quantised coefficient planes, keeping both results
 * so that a repeated request with the same serial costs no second conversion. Pictures are kept by
 * scale, planes by scale and quality. The serial alone identifies a frame: on a match the pixels
 * passed in are not looked at, so new content needs a new serial. Returned pointers refer to
 * static storage that later calls overwrite.
 */
#include "webcam/session/shared_frame_work.h"

#include "images/resample.h"
#include "webcam/picture_planes.h"
#include "webcam/quantization.h"
#include "webcam/session/webcam_session_frames.h"

namespace tavrin {

namespace {

constexpr uint32_t opaque_black = 0xFF000000u;
constexpr size_t kept_planes_count = 4;

// One kept picture per scale 1, 2, 4 and 8.
struct kept_picture {
  uint64_t serial = 0;
  rgba_image picture;
};
kept_picture kept_pictures[4];
rgba_image unshared;

struct kept_planes {
  uint64_t serial = 0;
  uint32_t scale = 0, quality = 0;
  uint64_t last_use = 0;
  webcam_codec_state state;
};
kept_planes planes[kept_planes_count];
// Incremented before each use, so entries never used, with last_use 0, are taken over first.
uint64_t uses = 0;

int32_t scale_slot(uint32_t scale) {
  switch (scale) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

bool shrink_into(const rgba_image& frame, uint32_t scale, rgba_image& picture) {
  return shrink_image_to_fit(frame, webcam_base_width * scale, webcam_base_height * scale, opaque_black, false,
                             picture, false, true) == 0;
}

// The kept planes of this scale and quality, else the least recently used.
kept_planes& planes_for(uint32_t scale, uint32_t quality) {
  kept_planes* oldest = &planes[0];
  for (kept_planes& entry : planes) {
    if (entry.scale == scale && entry.quality == quality) return entry;
    if (entry.last_use < oldest->last_use) oldest = &entry;
  }
  // The old state stays in place for the next conversion to overwrite; serial 0 keeps it from
  // being returned as a match.
  oldest->serial = 0;
  oldest->scale = scale;
  oldest->quality = quality;
  return *oldest;
}

}  // namespace

const rgba_image* shrunk_capture_frame(const rgba_image& frame, uint64_t serial, uint32_t scale) {
  int32_t at = scale_slot(scale);
  if (serial == 0 || at < 0) return shrink_into(frame, scale, unshared) ? &unshared : nullptr;
  kept_picture& entry = kept_pictures[at];
  if (entry.serial == serial) return &entry.picture;
  // Cleared first, so a failed shrink cannot leave the old serial on a picture that may have been
  // overwritten.
  entry.serial = 0;
  if (!shrink_into(frame, scale, entry.picture)) return nullptr;
  entry.serial = serial;
  return &entry.picture;
}

const webcam_codec_state* shared_frame_planes(const rgba_image& picture, uint64_t serial, uint32_t scale,
                                              uint32_t quality) {
  kept_planes& entry = planes_for(scale, quality);
  entry.last_use = ++uses;
  // Serial 0 marks an entry without a valid result, so a frame with serial 0 is converted on every
  // call.
  if (serial != 0 && entry.serial == serial) return &entry.state;
  entry.serial = 0;
  if (image_to_quantized_webcam_planes(picture, quality, entry.state) != 0) return nullptr;
  entry.serial = serial;
  return &entry.state;
}

void forget_shared_frames() {
  for (kept_picture& entry : kept_pictures) entry = {};
  for (kept_planes& entry : planes) entry = {};
  unshared = {};
}

}  // namespace tavrin

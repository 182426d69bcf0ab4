/*
 * Keeps one shrunk picture per scale, tagged with the frame's serial, so a serial seen again at
 * that scale costs only a lookup; a returned pointer holds until a later shrink overwrites its
 * slot or the cache is forgotten.
 */
#include "webcam/session/shrunk_frame_cache.h"

#include "images/resample.h"
#include "webcam/session/webcam_session_frames.h"

namespace tavrin {

namespace {

constexpr uint32_t opaque_black = 0xFF000000u;

// One kept picture per scale 1, 2, 4 and 8.
struct kept_picture {
  uint64_t serial = 0;
  rgba_image picture;
};
kept_picture kept[4];
rgba_image unshared;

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

}  // namespace

const rgba_image* shrunk_capture_frame(const rgba_image& frame, uint64_t serial, uint32_t scale) {
  int32_t at = scale_slot(scale);
  if (serial == 0 || at < 0) return shrink_into(frame, scale, unshared) ? &unshared : nullptr;
  kept_picture& entry = kept[at];
  if (entry.serial == serial) return &entry.picture;
  // A serial of 0 marks the slot as empty while it is overwritten, so a failed shrink cannot leave
  // a damaged picture filed under the old serial.
  entry.serial = 0;
  if (!shrink_into(frame, scale, entry.picture)) return nullptr;
  entry.serial = serial;
  return &entry.picture;
}

void forget_shrunk_frames() {
  for (kept_picture& entry : kept) entry = {};
  unshared = {};
}

}  // namespace tavrin

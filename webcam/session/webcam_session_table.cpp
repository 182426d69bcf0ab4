/*
 * Keeps one entry per connection number in a single heap array, made on first use and kept until
 * the process exits. The other functions reach it through the range check in webcam_session_of, so
 * a number outside the table changes nothing and reads back as zeros.
 */
#include "webcam/session/webcam_session_table.h"

#include <algorithm>
#include <memory>

namespace tavrin {

namespace {

webcam_session_entry* all_entries() {
  static const std::unique_ptr<webcam_session_entry[]> entries(new webcam_session_entry[webcam_session_count]);
  return entries.get();
}

}  // namespace

webcam_session_entry* webcam_session_of(int32_t connection) {
  if (connection < 0 || connection >= int32_t(webcam_session_count)) return nullptr;
  return &all_entries()[connection];
}

void free_webcam_session_codec(int32_t connection) {
  webcam_session_entry* entry = webcam_session_of(connection);
  if (!entry) return;
  free_webcam_codec_state(entry->codec);
  free_webcam_codec_state(entry->work);
}

void set_webcam_view_params(int32_t connection, int32_t scale, int32_t quality) {
  webcam_session_entry* entry = webcam_session_of(connection);
  if (!entry) return;
  entry->view_scale = uint32_t(scale);
  // Clamped while still signed: -5 becomes 0, where a cast first would make it huge; 120 becomes
  // 80.
  entry->view_quality = uint32_t(std::clamp(quality, 0, 80));
}

webcam_view_params webcam_view_params_of(int32_t connection) {
  webcam_session_entry* entry = webcam_session_of(connection);
  if (!entry) return {};
  return {int32_t(entry->view_scale.load()), int32_t(entry->view_quality.load())};
}

}  // namespace tavrin

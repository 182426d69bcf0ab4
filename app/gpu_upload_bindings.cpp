/*
 * Prepares the webcam pictures above the avatars before a frame is drawn. The own picture is
 * uploaded first, then the reception of the watched webcams is tuned from the list of the last
 * frame. The own texture's slot is shared by the upload and by the release and forget functions.
 */
#include "app/gpu_upload_bindings.h"

#include "app/avatar_record_stand_in.h"
#include "avatars/avatar_webcams.h"
#include "client/core/client_login.h"
#include "client/core/draw_hooks.h"
#include "graphics/passes/avatar_pass.h"
#include "webcam/capture/webcam_capture.h"
#include "webcam/session/webcam_session_table.h"

namespace tavrin {

namespace {

own_webcam_texture own_texture;

// The own avatar's picture, refreshed from the capture and handed to the
// own avatar's drawing record; shown once the capture's first frame is in.
void upload_own_webcam(avatar_frame& frame, uint16_t own) {
  // Cleared first, so that both early returns below leave the picture marked as not running.
  frame.own_webcam_running = false;
  if (!webcam_capture_running.load()) return;
  update_own_webcam_texture(own_texture);
  if (own_texture.texture == no_gpu_handle) return;
  if (avatar_record* record = find_avatar_record(own)) record->webcam_texture = own_texture.texture;
  frame.own_webcam_running = true;
}

// The avatar's place in the last frame's list, or -1.
int32_t listed_index(const avatar_frame& frame, uint16_t session) {
  for (size_t i = 0; i < frame.list.size(); ++i)
    if (frame.list[i] && frame.list[i]->session == session) return int32_t(i);
  return -1;
}

webcam_view reception_of(const avatar_frame& frame, uint16_t session) {
  const int32_t index = listed_index(frame, session);
  // The index is tested first, so -1 reaches neither avatar_visible nor the list.
  if (index < 0 || !avatar_visible(index)) return {1, 0};
  return watched_webcam_view(*frame.list[size_t(index)]);
}

void tune_watched_webcams(const avatar_frame& frame, uint16_t own) {
  for (const watched_webcam& watched : watched_avatar_webcams()) {
    // The own picture comes from the local capture, so there is no reception to tune for it.
    if (watched.session == own) continue;
    const webcam_view view = reception_of(frame, watched.session);
    set_webcam_view_params(watched.connection, view.scale, view.quality);
  }
}

}  // namespace

void prepare_gpu_uploads() {
  avatar_frame& frame = last_avatar_frame();
  frame.webcams_shown = webcams_above_avatars();
  if (!frame.webcams_shown) {
    frame.own_webcam_running = false;
    return;
  }
  const uint16_t own = own_session_id.load();
  upload_own_webcam(frame, own);
  tune_watched_webcams(frame, own);
}

void bind_gpu_uploads(client_draw_hooks& hooks) { hooks.prepare_gpu_uploads = prepare_gpu_uploads; }

const own_webcam_texture& own_avatar_webcam_texture() { return own_texture; }

void release_own_avatar_webcam_texture() {
  // The slot is cleared afterwards, so a second call finds no handle and releases nothing twice.
  if (own_texture.texture != no_gpu_handle) gfx_release_texture(own_texture.texture);
  forget_own_avatar_webcam_texture();
}

// Only empties the slot; a texture that still exists must go through the release function above.
void forget_own_avatar_webcam_texture() { own_texture = {}; }

}  // namespace tavrin

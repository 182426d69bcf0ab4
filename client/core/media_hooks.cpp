/*
 * Forwards the two media jobs and the frame step to the registered hooks, testing each pointer at
 * the moment of the call.
 */
#include "client/core/media_hooks.h"

#include "client/core/client_stand_ins.h"
#include "client/core/not_handled_yet.h"

namespace tavrin {

namespace {

client_media_hooks hooks_now;

}  // namespace

// Replaces all three hooks at once; a field left null switches that hook off.
void set_client_media_hooks(const client_media_hooks& hooks) { hooks_now = hooks; }

void media_frame_step() {
  if (hooks_now.frame_step) return hooks_now.frame_step();
  frame_step("media_frame_step");
}

int32_t treat_event_media_play_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  // Only the fallback gets the size; the hook sees the bare job pointer.
  if (!hooks_now.media_play) return not_handled_yet(channel, session, job, size);
  return hooks_now.media_play(job);
}

int32_t treat_event_media_action_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  if (!hooks_now.media_action) return not_handled_yet(channel, session, job, size);
  return hooks_now.media_action(job);
}

}  // namespace tavrin

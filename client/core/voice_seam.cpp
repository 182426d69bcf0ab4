/*
 * Forwards voice steps and voice jobs through one table of function pointers copied at binding.
 * Each call tests its own pointer, so a partly filled table works: the empty entries fall back one
 * by one.
 */
#include "client/core/voice_seam.h"

#include "client/core/client_stand_ins.h"
#include "client/core/not_handled_yet.h"

namespace tavrin {

namespace {

client_voice_module bound;

}  // namespace

std::atomic<uint8_t> voice_allowed{1};

void bind_voice_module(const client_voice_module& module) { bound = module; }

// Unlike the other steps, an unbound start leaves no record.
void start_voice() {
  if (bound.start) bound.start();
}

void release_voice() {
  if (bound.release)
    bound.release();
  else
    note_stand_in_call("release_voice");
}

void voice_send_step() {
  if (bound.send_step)
    bound.send_step();
  else
    note_stand_in_call("voice_send_step");
}

void voice_play_step() {
  if (bound.play_step)
    bound.play_step();
  else
    note_stand_in_call("voice_play_step");
}

// The module takes the size before the job, the reverse of this row, and gets neither channel nor
// session.
int32_t treat_event_voice_data_job(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  if (!bound.voice_data) return not_handled_yet(channel, session, job, size);
  return bound.voice_data(size, job);
}

int32_t treat_event_voice_data_detail_job(uint8_t channel, uint32_t session, const uint8_t* job,
                                          uint32_t size) {
  if (!bound.voice_data_detail) return not_handled_yet(channel, session, job, size);
  return bound.voice_data_detail(size, job);
}

}  // namespace tavrin

// webcam/session/webcam_session_table.h: the per-connection state of the
// webcam sessions, one entry per connection number (1024).
//
// A connection carries one direction: this client broadcasts on it (codec is
// the encoder's reference, work the new picture's planes) or views on it
// (codec is the decoder's state, work the scratch copy the picture is made
// from). view_scale and view_quality are what this client asks for when it
// views; coded_scale is the scale of the last frame coded or decoded, and a
// change frees the codec.
//
//   webcam_session_of          the entry of a connection, null outside 0..1023
//   free_webcam_session_codec  both states emptied: the next frame starts
//                              from zero coefficients
//   set_webcam_view_params     scale and quality (clamped to 0..80) asked
//                              for a viewing connection
//   webcam_view_params_of      what is stored for a connection
//
// Threads: view_scale and view_quality are atomics (set by the window and
// render threads). The states of a broadcasting connection are used under
// the module lock; those of a viewing connection on the channel-7 thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "webcam/codec_state.h"

namespace tavrin {

constexpr uint32_t webcam_session_count = 1024;

struct webcam_session_entry {
  webcam_codec_state codec;
  webcam_codec_state work;
  std::atomic<uint32_t> view_scale{1};
  std::atomic<uint32_t> view_quality{50};
  uint32_t coded_scale = 0;
};

webcam_session_entry* webcam_session_of(int32_t connection);
void free_webcam_session_codec(int32_t connection);

struct webcam_view_params {
  int32_t scale = 0;
  int32_t quality = 0;
};
void set_webcam_view_params(int32_t connection, int32_t scale, int32_t quality);
webcam_view_params webcam_view_params_of(int32_t connection);

}  // namespace tavrin

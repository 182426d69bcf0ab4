// audio/voice/voice_module.h: the voice module as the client core sees it
// (client/core/voice_seam.h), and its release.
//
//   release_client_voice  at the loss of the server connection, under the
//                         voice lock: when initialised, the encoder goes,
//                         the microphone stops, no trailing silence is left
//                         and the module is no longer initialised; then the
//                         received ring goes and an opened voice output
//                         closes. The next engine start begins afresh
//                         (counter 0, 25 silent frames).
//   client_voice_calls    the module's calls for bind_voice_module
//
// Threads: release_client_voice on the window thread; it holds the voice
// lock, which the 40 ms step and the received jobs hold too.
#pragma once

#include "client/core/voice_seam.h"

namespace tavrin {

void release_client_voice();
client_voice_module client_voice_calls();

}  // namespace tavrin

/*
 * Holds the single voice state, its recorder and their lock. The accessors lock nothing, so
 * callers take voice_lock() first.
 */
#include "audio/voice/voice_state.h"

namespace tavrin {

namespace {

critical_section the_voice_lock;
client_voice_state the_voice_state;
mic_capture the_voice_recorder;

}  // namespace

critical_section& voice_lock() { return the_voice_lock; }
client_voice_state& voice_state() { return the_voice_state; }
mic_capture& voice_recorder() { return the_voice_recorder; }

}  // namespace tavrin

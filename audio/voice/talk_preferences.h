// audio/voice/talk_preferences.h: the two preferences of the talk control,
// read and written here only: the talk mode (the talk key toggles when set,
// push-to-talk when clear) and the microphone device, which is saved at
// once when it changes.
#pragma once
#include <cstdint>

namespace tavrin {

bool talk_key_toggles();
// Sets the preferred microphone and saves the preferences.
void store_microphone_choice(int32_t device);

}  // namespace tavrin

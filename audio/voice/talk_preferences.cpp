/*
 * Reads the talk mode at each call, so a changed preference applies from the next key report.
 */
#include "audio/voice/talk_preferences.h"

#include "client/core/preferences.h"

namespace tavrin {

bool talk_key_toggles() { return preferences[preference::talk_mode] != 0; }

void store_microphone_choice(int32_t device) {
  set_preference_u32(preference::microphone_device, uint32_t(device));
  save_preferences();
}

}  // namespace tavrin

// client/core/talk_key.h: where the talk key, the talk button and the main
// window's loss of focus report a press (1) or a release (0). The voice
// module's handler is bound once at start (the program's assembly does it);
// before that, reports do nothing. Called by the window thread.
#pragma once
#include <cstdint>

namespace tavrin {

using talk_key_handler = void (*)(int32_t pressed);

void bind_talk_key_handler(talk_key_handler handler);
void report_talk_key(int32_t pressed);

}  // namespace tavrin

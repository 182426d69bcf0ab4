// client/core/sound_hooks.h: the positional sounds as the client core
// reaches them. The mixer lives in a floor that client core does not name;
// the program's assembly sets these hooks once before the state machine
// and the channel threads start. While a hook is empty the step only notes
// its name (client_stand_ins.h's frame_step / note_stand_in_call).
//
//   update_3d_sounds     the per-frame step with the frame's tick (the
//                        frame driver's draw and hidden rounds, the chat
//                        edition's world step)
//   reset_3d_sound       module reset step 28: the sound queue drained, the
//                        mixing clock set, the output opened the first time
//   reset_scene_sounds   the scene's loader-table reset: every sound
//                        stopped and removed before the resource tables
//                        are freed
//   domain_short_info    one 80-byte entry of an EVENT_TYPE_GET_DOMAINS_
//                        SHORT_INFO reply of mode 3 (the Active Sounds
//                        window's domain names), on the channel-4 thread
//
// Threads: set before the threads start; read-only afterwards.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t domain_short_info_size = 80;

struct client_sound_hooks {
  void (*update_3d_sounds)(uint32_t now_ms) = nullptr;
  void (*reset_3d_sound)() = nullptr;
  void (*reset_scene_sounds)() = nullptr;
  void (*domain_short_info)(const uint8_t entry[domain_short_info_size]) = nullptr;
};

void set_client_sound_hooks(const client_sound_hooks& hooks);
const client_sound_hooks& client_sounds();

void run_update_3d_sounds(uint32_t now_ms);

}  // namespace tavrin

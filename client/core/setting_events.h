// client/core/setting_events.h: the channel-6 events that hand a setting or
// a question on: a sound to play, payment questions from scripts, the money
// window, the arm range, the world's and domains' colours, the control keys
// and the camera-focus check. All run directly and return 0.
//
//   sound queue         24-byte records (the event less its type) for the
//                       positional sound, a locked FIFO
//   money window        opened once by SHOW_MONEY_DIALOG (the flag stays)
//   arm range           u32 for the scene's arm and shot handling
//   world colours       the 164-byte record last applied
//   domain colours      the domain window's pending request tag, the 167
//                       bytes received for it and a present mark
//   camera-focus check  8-byte value, u16, two u32, the frame tick at arrival
//                       and the enabled byte (camera_focus_check of
//                       cnet6_thread.h), under the camera-focus lock
//
// Colours whose pictures are not all cached fully ask for them
// (request_missing_pictures: LOAD_CONTAINERS tag 14) and ask for the colours
// again; the answer comes back after the pictures.
//
// Threads: the channel-6 thread; readers take copies under each lock.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {

constexpr uint32_t sound_record_size = 24;
constexpr uint8_t missing_pictures_tag = 14;
constexpr uint32_t world_colours_size = 164, domain_colours_size = 167;

std::vector<std::array<uint8_t, sound_record_size>> take_sound_records();
// A record from the client itself (the test sound of the Import Sound window).
void push_sound_record(const std::array<uint8_t, sound_record_size>& record);
uint32_t arm_range();
std::optional<std::array<uint8_t, world_colours_size>> current_world_colours();

// The domain window's colours request and what arrived for it.
void set_domain_colours_request(uint32_t tag);
struct domain_colours_state {
  uint32_t tag = 0;
  bool present = false;
  std::array<uint8_t, domain_colours_size> colours{};
};
domain_colours_state copy_domain_colours();

struct camera_focus_values {
  bool enabled = false;
  std::array<uint8_t, 8> value{};
  uint16_t number = 0;
  uint32_t first = 0, second = 0;
  uint32_t tick = 0;
};
camera_focus_values copy_camera_focus_check();
// The frame tick of the next report (the tick field), under the lock.
void set_camera_focus_deadline(uint32_t tick);

// True when every picture (kind 1) is cached at its full level; otherwise
// one LOAD_CONTAINERS with tag 14 asks for the missing ones.
bool request_missing_pictures(const uint8_t* signatures, uint32_t count);

// The module reset: the money window may open again, the queues empty.
void reset_setting_events();

int32_t treat_event_play_sound(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_ask_pay(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_show_money_dialog(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_arm_range(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_get_tavrin_colors(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_get_domain_colors(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_enable_control_keys(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_enable_camera_focus_check(uint32_t session, const uint8_t* job, uint32_t size,
                                              bool in_transaction);

}  // namespace tavrin

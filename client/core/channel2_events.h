// client/core/channel2_events.h: the channel-2 notices about the user's
// land and the avatars in view, after the login. The handlers never touch a
// window or the scene: they copy into the records below and post a value to
// a dialog, push a client_event (client_events.h), push an animation request,
// or change the own situation under the own-move lock (own_situation.h).
// A script's menu (EVENT_TYPE_DISPLAY_MENU) goes to the client windows'
// store_script_menu hook (window_hooks.h), dropped while it is empty.
// Every handler returns 0, except EVENT_TYPE_BLOCKINGS whose count breaks
// its size or limit (-1: the connection is dropped).
//
// Records, each under its own lock, read by the windows:
//   area information   the last EVENT_TYPE_GET_AREA_INFO job (93 bytes)
//   my-domains         the last mode-1 EVENT_TYPE_GET_MY_DOMAINS job
//   domain window list the domain that the domain window waits for and its
//                      list of up to 64 entries of 72 bytes
//   animation requests {session, 16-byte signature, mode} FIFO and its flag
//
// Threads: the channel-2 thread writes; windows and the channel-6 steps read.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

constexpr uint32_t area_info_size = 93;
constexpr uint32_t my_domains_size = 4624;
constexpr uint32_t domain_entry_size = 72;
constexpr uint32_t domain_list_limit = 64;
constexpr uint32_t blocking_entry_size = 40;
constexpr uint32_t blockings_limit = 8;
constexpr int32_t land_information_window = 10, my_domains_window = 11, domain_window = 12;

std::array<uint8_t, area_info_size> copy_area_info();
std::array<uint8_t, my_domains_size> copy_my_domains();

struct domain_window_list {
  uint32_t own_domain = 0;    // the domain the window shows
  uint32_t waited_domain = 0;  // the domain whose list it asked for
  uint32_t second_value = 0;
  uint32_t count = 0;
  std::array<uint8_t, domain_list_limit * domain_entry_size> entries{};
};
domain_window_list copy_domain_window_list();
void set_domain_window_request(uint32_t own_domain, uint32_t waited_domain, uint32_t second_value);

struct animation_request {
  uint16_t session = 0;
  std::array<uint8_t, 16> signature{};
  uint8_t mode = 0;
};
std::vector<animation_request> take_animation_requests();
extern std::atomic<bool> animation_requests_waiting;

// The rent message's text for a result (1..3, else "error") in the
// language (0 French, 1 English, 2 German), and its title.
std::u16string rent_message_title(uint32_t language);
std::u16string rent_message_text(uint32_t result, uint32_t language);

// The 6-byte packed orientation of EVENT_TYPE_SIT's three angles in degrees
// (at job offsets 22, 26, 30), then 2 zero bytes.
std::array<uint8_t, 8> seat_orientation_of(float a22, float a26, float a30);

// REQUEST_TYPE_GET_DOMAIN_INFO for the domain window's domain.
void send_get_domain_info();

// Handlers (client/core/client_job_table.h signature).
int32_t treat_event_get_area_info(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_get_my_domains(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_rent_area(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_start_stop_animation(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_start_stop_attachment_animation(uint8_t, uint32_t, const uint8_t* job,
                                                    uint32_t size);
int32_t treat_event_stop_all_animations(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_sit(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_control_vehicle(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_set_camera_stability(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_unsit(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_new_skin(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_new_shape(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_new_animation_override(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_new_attachment(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_attachment_change(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_blockings(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_webcam_available(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_display_menu(uint8_t, uint32_t, const uint8_t* job, uint32_t size);

// Records back to empty (tests and the module reset).
void reset_channel2_records();

}  // namespace tavrin

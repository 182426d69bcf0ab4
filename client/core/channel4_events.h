// client/core/channel4_events.h: the information replies and notices of
// channel 4. None draws anything: each copies into the records of
// information_records.h (or the avatar and user information of
// avatar_info_cache.h) under the reader's lock and posts a value to the
// window.
//
// Counted jobs are refused (-1, the connection drops) when their count is
// above its limit or their size is not head + count x entry; the member,
// area and nearby lists write their error line first. Photos arrive as
// containers of kind 11 in the client cache, each stored once; the purpose
// of a photo request tells whom its reply serves (0 a profile viewer, 1 the
// domain window, 2 the domain search, 3 the roles window, 4 the server
// list, 5 the expiring-land notice, 6 the domain's wallpaper).
//
// A link to another world (EXTERN_ACTION 0 and 1, TELEPORT_TO_TAVRIN) makes
// the pending world URL, sets the connect-at-once flag and leaves the
// current server; action 2 opens an "http://" page of the server with
// xdg-open (no shell).
//
// Threads: the channel-4 thread.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin {

constexpr uint8_t photo_kind = 11;
constexpr uint32_t photo_request_size = 24;
constexpr uint32_t largest_photo = 1048576;

enum photo_purpose : uint32_t {
  photo_for_profile = 0,
  photo_for_domain_window = 1,
  photo_for_domain_search = 2,
  photo_for_roles = 3,
  photo_for_server_list = 4,
  photo_for_expiring_land = 5,
  photo_for_wallpaper = 6,
};

// The main window's command that paints the current domain's wallpaper.
constexpr uint32_t show_wallpaper_command = 211;

// REQUEST_TYPE_GET_PHOTO on channel 4.
void send_photo_request(uint32_t purpose, const uint8_t signature[16]);

// The address text of EXTERN_ACTION: the port text is empty on 13000.
std::string extern_action_url(uint32_t action, const std::string& host, uint16_t port, uint32_t id);

// The web page opener (tests see the URL instead of a started browser).
void set_web_page_opener(void (*opener)(const std::string& url));

int32_t treat_reply_avatar_basic_info(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_reply_user_basic_info(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_get_members(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_get_areas(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_get_nearby_members(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_search_domains(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_get_domains_short_info(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_get_domain_information(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_extern_action(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_teleport_to_tavrin(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_add_experience_to_profile(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_get_display_profile(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_reply_get_photo(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_sendme_photo(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_teleport(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
int32_t treat_event_get_free_area_list(uint8_t, uint32_t, const uint8_t* job, uint32_t size);
// The current domain's wallpaper changed: the window hook decides, command
// 211 shows it.
int32_t treat_event_wallpaper_changed(uint8_t, uint32_t, const uint8_t* job, uint32_t size);

}  // namespace tavrin

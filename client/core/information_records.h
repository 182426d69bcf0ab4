// client/core/information_records.h: what the information replies of
// channel 4 leave for the windows that asked for them, each record under its
// own lock, and the values posted to those windows.
//
//   domain lists      the domain window's members (129-byte entries, at most
//                     200), areas (15 bytes, 200) and nearby members (124
//                     bytes, 128), kept only for the domain the window shows
//   domain search     open flag, the result list (80-byte entries, the
//                     12-byte domain key first), paging counters, the
//                     388-byte domain information and the shown picture
//   short-info slots  the entries of dialogs 32, 35 and 36
//   profile viewers   ten slots {open, window flag, 703 bytes of profile
//                     beginning with the avatar signature; photo at 664}
//   free land         the 10-byte entries of dialog 42
//   roles window      open flag, the selected role and the role in use
//                     (MY_RLS rows)
//   lag list          74-byte entries of dialog 23 and its waiting flag
//   pending world     the tavrin:// URL to join next and the flag that
//                     joins it at once
//
// Threads: the channel threads write, the window thread reads.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

constexpr int32_t domain_search_window = 13, roles_window = 14, lag_window = 23,
                  free_land_window = 42, backup_window = 44, update_window = 2,
                  first_profile_viewer = 130;
constexpr uint32_t profile_viewer_count = 10, profile_data_size = 703, profile_photo_offset = 664;
constexpr uint32_t search_result_size = 80, domain_information_size = 388;
constexpr uint32_t my_role_row_size = 500;

struct counted_entries {
  uint32_t count = 0;
  std::vector<uint8_t> bytes;
};

struct domain_lists {
  counted_entries members, areas, nearby;
  std::array<uint8_t, 16> picture{};  // the picture the window shows
};
domain_lists copy_domain_lists();
void set_domain_window_picture(const uint8_t signature[16]);

struct domain_search_record {
  bool open = false;
  std::vector<std::array<uint8_t, search_result_size>> results;
  uint32_t first_shown = 0, shown_count = 0;
  std::array<uint8_t, domain_information_size> information{};
  std::array<uint8_t, 16> picture{};
};
domain_search_record copy_domain_search();
void set_domain_search_open(bool open, const uint8_t picture[16]);

std::vector<uint8_t> copy_short_info_slot(uint32_t mode);  // mode 1..3

struct profile_viewer_slot {
  bool open = false;
  uint8_t window_flag = 0;
  std::array<uint8_t, profile_data_size> data{};
};
profile_viewer_slot copy_profile_viewer(uint32_t slot);
// Opens a viewer slot for the avatar (its data zero but the signature).
void open_profile_viewer(uint32_t slot, const uint8_t signature[16]);
void close_profile_viewer(uint32_t slot);

counted_entries copy_free_land();

struct roles_window_record {
  bool open = false;
  std::array<uint8_t, my_role_row_size> selected{};
  std::array<uint8_t, my_role_row_size> in_use{};
};
roles_window_record copy_roles_window();
void set_roles_window(const roles_window_record& record);

struct lag_list {
  uint32_t count = 0;
  std::vector<uint8_t> entries;
  bool waiting = false;
};
lag_list copy_lag_list();
void set_lag_waiting();

std::string pending_world_url();
extern std::atomic<bool> connect_at_once;

// Records back to empty (tests and the module reset).
void reset_information_records();

// Writers of the channel handlers.
namespace information_writers {
bool replace_domain_list(uint32_t which, uint32_t domain, counted_entries list);  // 0 members, 1 areas, 2 nearby
bool domain_window_shows_picture(const uint8_t signature[16]);
bool set_search_results(std::vector<std::array<uint8_t, search_result_size>> results);
bool fill_search_result(const uint8_t entry[search_result_size]);
bool set_search_information(const uint8_t* information);
bool search_window_shows_picture(const uint8_t signature[16]);
void set_short_info_slot(uint32_t mode, std::vector<uint8_t> entries);
int32_t fill_profile_viewer(const uint8_t* data);  // the slot, or -1
int32_t viewer_showing_photo(const uint8_t signature[16]);
void replace_free_land(counted_entries list);
bool roles_window_open();
bool role_in_use_shows_picture(const uint8_t signature[16]);
void replace_lag_list(counted_entries list);
void set_pending_world_url(std::string url);
}  // namespace information_writers

}  // namespace tavrin

// ui/connect_window.h: the Connect window (dialog 4) and its server list.
//
// The combo lists, in this order, without repeats (letter case ignored):
// the links the user used (CLIENT_URL2 rows with dtf > 1000, the newest
// first), the learned servers of SERVER_URL2 sorted by their day score
// (decayed to now in memory, highest first), then the fixed links
// (dtf <= 1000, from 1000 down). A restricted row is listed only when the
// profile's login flag is set. Connect cleans the typed text
// (connect_link.h), resolves the host (the first address), opens the
// connection and sends the login; the window hides itself meanwhile and
// comes back with an explanation on every failure.
//
// Client states: Connect acts in 9 (choosing a server) and moves to 10;
// notification 100 (no answer, connection lost before the login ended)
// shows the window again and sets 9.
//
// Threads: the window thread (the handler and the list); the resolver seam
// is set by tests before the window opens.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dialog_record.h"
#include "platform/net_address.h"

namespace tavrin {

// What Connect shows for a link that the inventory knows.
struct server_info {
  uint8_t found = 0;
  std::u16string name;
  std::array<std::u16string, 4> description;
  std::array<uint8_t, 16> picture_key{};
  uint8_t restricted = 0;
};

// The list of links in the order above; `now` in five-minute periods.
std::vector<std::string> collect_server_links(bool login_flag, uint32_t now);
server_info lookup_server_info(std::string_view link);

// Set by the client start when the command line gave a link: the window
// lists it first, stays hidden and connects to it at once (once per run;
// it shows itself only when that fails).
void set_connect_auto_link(std::string_view link);

void connect_window_handler(dialog_event* event);
void fill_server_list(int32_t combo_id);
void connect_to_selected_server();
void show_connect_hints();
void show_server_summary();
void set_hint_lines_visible(bool visible);
void set_window_visible(int32_t dialog_id, bool visible);
void show_server_picture(const std::array<uint8_t, 16>& key);
void clear_server_picture();

// Tests: the name resolver (empty: the system's).
using host_resolver = std::function<std::vector<net_address>(std::string_view host)>;
void set_connect_resolver(host_resolver resolver);

}  // namespace tavrin

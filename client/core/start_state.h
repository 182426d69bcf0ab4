// client/core/start_state.h: what the client start takes from its settings
// file and its command line, read later by the windows.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t server_url_size = 260;

struct client_start_state {
  // [settings] search_all_tavrins starts with N or n: domain searches ask
  // for this world only.
  bool restricted_search = false;
  // Argument 1 when it is a URL (at most 260 bytes, zero-filled).
  char server_url[server_url_size] = {};
  bool server_url_given = false;
  // Argument 2 is exactly "np": the window keeps its default placement.
  bool keep_window_placement = false;
};

extern client_start_state client_start;

}  // namespace tavrin

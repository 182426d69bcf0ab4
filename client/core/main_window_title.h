// client/core/main_window_title.h: the main window's title,
//   "<name> - <status> - <product> v305.119" [" - <web address>"]
// name: the logged-in avatar's full name in the world (states 14..16), else
// the profile's avatar name (at most 71 characters); status: "Connect" (in
// the user's language) until the login names the world; product: "Tavrin",
// "Ondavi" in the chat edition; web address: "http://host[:port]" of the
// server, the port left out for 13000 (that server serves on port 80). The
// whole title is cut to 314 characters. Window thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

constexpr size_t title_status_units = 32;
constexpr size_t title_server_host_size = 256;
constexpr size_t title_name_units = 71;
constexpr size_t title_units = 314;

// The title's writer: the host window's set_title (UTF-8); set by the main window.
void set_title_sink(void (*sink)(std::string_view utf8_title));

void set_title_status_connect();
// Set by the login (the world's name) and the purchase window.
void set_title_status(std::u16string_view status);
void set_title_server(std::string_view host, uint32_t port);
// The logged-in avatar's full name, set by the login.
void set_title_avatar_name(std::u16string_view full_name);

std::string format_server_web_address();
std::u16string main_window_title();
void update_main_window_title();

}  // namespace tavrin

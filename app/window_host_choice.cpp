/*
 * Picks the client's window host from three environment values.
 */
#include "app/window_host_choice.h"

#include "platform/system_info.h"
#include "platform/window/null_host.h"
#include "platform/window/sdl2_host.h"

namespace tavrin {

host_kind choose_host_kind(std::string_view tavrin_host, std::string_view display, std::string_view wayland_display) {
  // Tested first, so "null" wins even with a display. Other values force nothing: "sdl2" with both
  // display names empty still gives the null host.
  if (tavrin_host == "null") return host_kind::null;
  if (display.empty() && wayland_display.empty()) return host_kind::null;
  return host_kind::sdl2;
}

std::unique_ptr<window_host> make_client_window_host() {
  host_kind kind = choose_host_kind(environment_value("TAVRIN_HOST"), environment_value("DISPLAY"),
                                    environment_value("WAYLAND_DISPLAY"));
  if (kind == host_kind::sdl2) return make_sdl2_host();
  return std::make_unique<null_host>();
}

}  // namespace tavrin

// app/window_host_choice.h: which window host the client runs on.
//   null  when TAVRIN_HOST is "null", or when neither DISPLAY nor
//         WAYLAND_DISPLAY is set (no display to open)
//   sdl2  otherwise
// The sdl2 host shows the start-up messages in a message box while no main
// window exists.
#pragma once
#include <memory>
#include <string_view>

#include "platform/window/window_host.h"

namespace tavrin {

enum class host_kind { null, sdl2 };

host_kind choose_host_kind(std::string_view tavrin_host, std::string_view display, std::string_view wayland_display);

// The host chosen from this process's environment.
std::unique_ptr<window_host> make_client_window_host();

}  // namespace tavrin

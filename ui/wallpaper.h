// ui/wallpaper.h: the current domain's wallpaper, a cached picture that
// the main window paints as its background.
//
// EVENT_TYPE_WALLPAPER_CHANGED for the current domain stores the picture
// key and asks the main window to show it (command 211); showing it reads
// the picture from the client cache, or paints the default (opaque black)
// and asks the server for the photo (REQUEST_TYPE_GET_PHOTO, purpose 6,
// whose answer shows the wallpaper again).
//
// Threads: wallpaper_changed on the channel-4 thread; the rest on the
// window thread. The key has its own lock.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "client/core/channel4_events.h"

namespace tavrin {


// The 24-byte event: true when it names the current domain (the key is
// then stored and the main window must get command 211).
bool wallpaper_changed(const uint8_t* job, size_t size, uint32_t current_domain_id);
std::array<uint8_t, 16> wallpaper_key();

// Command 211.
void show_domain_wallpaper();
// RGBA bytes, top row first; a byte count other than width x height x 4 is
// a program error.
void set_main_window_wallpaper(const uint8_t* pixels, size_t count, int32_t width, int32_t height);
void set_default_wallpaper();

}  // namespace tavrin

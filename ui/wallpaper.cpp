/*
 * Keeps the picture key of the current domain's wallpaper and paints that picture as the main
 * window's background. A change event stores the key under a lock. Showing copies the key out,
 * looks for the picture in the client cache and paints its first frame. When the cache has
 * nothing, black is painted and the photo requested, so show_domain_wallpaper has to run again
 * once the picture has arrived.
 */
#include "ui/wallpaper.h"

#include <cstring>
#include <mutex>

#include "client/core/cached_containers.h"
#include "client/core/main_window.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "gfx2d/surface.h"
#include "protocol/jobs_photos.h"

namespace tavrin {

namespace {

constexpr size_t wallpaper_event_size = 24;

std::mutex key_lock;
std::array<uint8_t, 16> current_key{};  // guarded by key_lock

void ask_for_wallpaper(const std::array<uint8_t, 16>& key) {
  uint8_t job[request_get_photo::size] = {};
  put_u32le(job, REQUEST_TYPE_GET_PHOTO);
  put_u32le(job + request_get_photo::tag, photo_for_wallpaper);
  std::memcpy(job + request_get_photo::signature, key.data(), key.size());
  put_server_job(4, job, sizeof job);
}

}  // namespace

bool wallpaper_changed(const uint8_t* job, size_t size, uint32_t current_domain_id) {
  // The size test comes first, so the reads stay inside the event: the key starts at byte 8 and
  // its 16 bytes end at 24.
  if (size != wallpaper_event_size || get_u32le(job + 4) != current_domain_id) return false;
  std::lock_guard<std::mutex> hold(key_lock);
  std::memcpy(current_key.data(), job + 8, current_key.size());
  return true;
}

std::array<uint8_t, 16> wallpaper_key() {
  std::lock_guard<std::mutex> hold(key_lock);
  return current_key;
}

void show_domain_wallpaper() {
  // Works on a copy, so the lock is not held while the cache is read and the window painted.
  std::array<uint8_t, 16> key = wallpaper_key();
  if (is_null_container_signature(key.data())) {
    set_default_wallpaper();
    return;
  }
  picture_frames frames;
  if (load_cached_picture_frames(key.data(), 0, 0, frames) && !frames.frames.empty()) {
    const picture_frame& first = frames.frames.front();
    set_main_window_wallpaper(first.pixels.data(), first.pixels.size(), int32_t(first.width),
                              int32_t(first.height));
    return;
  }
  set_default_wallpaper();
  ask_for_wallpaper(key);
}

void set_main_window_wallpaper(const uint8_t* pixels, size_t count, int32_t width, int32_t height) {
  // Negative sizes are refused before the casts to size_t, which would turn them into huge counts.
  if (width <= 0 || height <= 0 || count != size_t(width) * size_t(height) * 4)
    program_error("set_main_window_wallpaper: the byte count is not width x height x 4");
  surface picture;
  if (make_surface(picture, width, height) != 0) program_error("set_main_window_wallpaper: no surface");
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint8_t* p = pixels + 4 * i;
    // Reorders RGBA bytes into one 0xAARRGGBB value: 0, 0, 0, 255 becomes 0xFF000000.
    picture.pixels[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  set_background_picture(std::move(picture));
}

void set_default_wallpaper() {
  const uint8_t black[4] = {0, 0, 0, 255};
  set_main_window_wallpaper(black, sizeof black, 1, 1);
}

}  // namespace tavrin

/*
 * Lets a test hold the sky's time still, learn when the 3D view has stopped changing, and save one
 * frame as a PNG. The render thread calls note_test_frame, which counts settled frames in a row,
 * and the script thread reads that count through test_settled_frames. For a dump the script thread
 * stores the path, hands take_colour to whichever renderer runs and then polls until the callback
 * reports back. Outside test builds the same functions exist with fixed answers.
 */
#include "app/client_test_hooks_frame.h"

#ifdef TAVRIN_TEST_HOOKS

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "client/core/area_loading.h"
#include "client/core/object_loader_queues.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/rt/frame_loop.h"
#include "graphics/passes/cloud_layers.h"
#include "images/image_writer.h"
#include "images/rgba_image.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/system_info.h"
#include "scene/collision/collision_areas.h"
#include "scene/domain_queue.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"
#include "scene/view/environment.h"
#include "scene/view/land_textures.h"
#include "scene/view/sky.h"

namespace tavrin {

namespace {

constexpr uint64_t filetime_per_second = 10000000;
constexpr auto dump_ceiling = std::chrono::minutes(3);
// The settled view and three more frames.
constexpr uint32_t settled_frames_traced = 4;

std::atomic<uint32_t> settled_frames{0};
std::atomic<uint32_t> scene_resource_entries{0};

// The frame dump: asked by the script thread, written by the render thread.
std::string dump_path;
// dump_failed is set before dump_done, so a script thread that sees dump_done also sees the right
// result.
std::atomic<bool> dump_done{false}, dump_failed{false};

// Counts in years that begin in March, so a leap day falls at the year's end and shifts no later
// month. 1970-01-01 becomes year 1969, era 4, year_of_era 369, day_of_year 306 and day_of_era
// 135080; 4 * 146097 + 135080 - 719468 gives 0.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;  // days since 1970-01-01
}

// Makes no bounds check: the caller must know that at + count lies within the text, as
// parse_test_utc does by its length test.
bool digits(std::string_view text, size_t at, size_t count, int64_t& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool view_settled() {
  if (!area_ready_for_collision(current_area())) return false;
  // Every area within the view range asked for and entered (the range
  // grows one area at a time).
  if (is_loading_radius_growing() || area_loading().busy != 0) return false;
  if (loader_records_queued() != 0 || domain_records_waiting() != 0 || object_records_waiting() != 0) return false;
  // The cache is asked for its count only once it has been made; before that it has nothing
  // waiting.
  if (scene_resources_made() && scene_resources().waiting_count() != 0) return false;
  if (!sky_computed() || environment().transition_running) return false;
  const cloud_pass_state& clouds = cloud_pass();
  if (cloud_workers_alive() != 0 || clouds.rebuilding || clouds.outstanding != 0) return false;
  land_textures_view land = land_textures_now();
  // A loader at rest is not enough: the first land texture must also exist, or a view whose land
  // never loaded would pass as settled.
  return land.loader_state != land_loader_loading && land.current.textures[0] != 0;
}

bool write_png(const rgba_image& picture, const std::string& path) {
  image_save_options options;
  options.format = image_format_png;
  std::optional<std::vector<uint8_t>> bytes;
  if (save_image(picture, options, bytes) < 0 || !bytes) return false;
  const std::string partial = path + ".part";
  {
    // The block closes the stream before the rename, so the final name appears only with the whole
    // picture behind it.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    if (!out) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

// Render thread: the colour as an opaque picture in the dump file.
void take_colour(std::vector<uint8_t>& rgba, int32_t width, int32_t height) {
  rgba_image picture;
  picture.width = uint32_t(width);
  picture.height = uint32_t(height);
  picture.pixels = std::move(rgba);
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  dump_failed = !write_png(picture, dump_path);
  dump_done = true;
}

}  // namespace

uint64_t parse_test_utc(std::string_view text) {
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return 0;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second))
    return 0;
  // Refusing years before 1970 keeps the seconds from going negative before the unsigned cast.
  // "1970-01-02T00:00:01" gives 86401 seconds, so 864010000000 is added to the epoch.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return 0;
  const int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return filetime_unix_epoch + uint64_t(seconds) * filetime_per_second;
}

uint64_t test_utc_filetime() {
  static const uint64_t fixed = [] {
    std::string text = environment_value("TAVRIN_TEST_UTC");
    return text.empty() ? uint64_t(0) : parse_test_utc(text);
  }();
  return fixed;
}

bool test_view_off_screen() {
  static const bool wanted = !environment_value("TAVRIN_TEST_DUMP_FRAME").empty();
  return wanted;
}

void note_test_frame() {
  scene_resource_entries = scene_resources_made() ? uint32_t(scene_resources().entry_count()) : 0;
  if (!view_settled()) {
    settled_frames = 0;
    return;
  }
  // fetch_add returns the old count, so the trace comes when 3 becomes 4 and not again in the same
  // run of settled frames. An unsettled frame resets the count, after which it can come once more.
  if (settled_frames.fetch_add(1) + 1 == settled_frames_traced) write_trace("info: view settled\n");
}

uint32_t test_settled_frames() { return settled_frames.load(); }
uint32_t test_scene_resources() { return scene_resource_entries.load(); }

std::string dump_test_frame(const std::string& path) {
  dump_path = path.empty() ? environment_value("TAVRIN_TEST_DUMP_FRAME") : path;
  if (dump_path.empty()) return "no path and TAVRIN_TEST_DUMP_FRAME is not set";
  // Cleared before the request, since the render thread may deliver the picture at once and a
  // later clear would lose its answer.
  dump_done = false;
  if (raster_running())
    raster_take_colour_before_dialogs(take_colour);
  else if (rt_running())
    rt_take_picture_before_dialogs(take_colour);
  else
    return "no renderer runs";
  auto end = std::chrono::steady_clock::now() + dump_ceiling;
  while (!dump_done.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!dump_done.load()) return "no frame came";
  return dump_failed.load() ? "cannot write " + dump_path : "";
}

}  // namespace tavrin

#else

namespace tavrin {

uint64_t test_utc_filetime() { return 0; }
uint64_t parse_test_utc(std::string_view) { return 0; }
bool test_view_off_screen() { return false; }
void note_test_frame() {}
uint32_t test_settled_frames() { return 0; }
uint32_t test_scene_resources() { return 0; }
std::string dump_test_frame(const std::string&) { return "test builds only"; }

}  // namespace tavrin

#endif

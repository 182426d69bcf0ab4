/*
 * Connects the sky, clouds and land textures of the scene to the client core, the graphics engine
 * and the clocks. On a frame step the current domain's look is copied out of the domain table,
 * passed to the environment if it differs from the last one applied, and then the sky is updated.
 * The land texture hooks look up pictures in the container cache and turn them into GPU textures.
 * The cloud layers read their inputs from the environment, cloud values and sky state through one
 * function. bind_sky installs all of this.
 */
#include "app/sky_bindings.h"

#include <array>
#include <cstring>

#include "app/client_test_hooks_frame.h"
#include "app/cloud_layer_bindings.h"
#include "client/core/cached_containers.h"
#include "client/core/client_login.h"
#include "client/core/domain_table.h"
#include "client/core/frame_driver.h"
#include "client/core/server_connection.h"
#include "client/core/sky_inputs.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "geometry/noise.h"
#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/frame_inputs.h"
#include "graphics/passes/land.h"
#include "graphics/passes/zone_state.h"
#include "images/container_picture.h"
#include "platform/clock.h"
#include "scene/view/camera.h"
#include "scene/view/cloud_values.h"
#include "scene/view/environment.h"
#include "scene/view/land_textures.h"
#include "scene/view/sky.h"
#include "scene/view/sky_clock.h"

namespace tavrin {

namespace {

// The enter information's look: the domain's options from byte 5 (daylight,
// fog, webcams, weather, daylight minutes, sea water, group access, adult,
// microphones, blocked, underground dark) and its 167-byte environment.
namespace enter_info_at {
// Offsets into the enter information, counted from its first byte, not from the start of the
// options.
constexpr uint32_t daylight = 5, fog = 6, weather = 8, daylight_minutes = 9, underground_dark = 15;
constexpr uint32_t environment = 16;
}  // namespace enter_info_at

// A default look is all zeros and stands for "no domain or no information yet". The defaulted
// comparison covers both arrays, so a change in a single byte counts as a new look.
struct domain_look {
  std::array<uint8_t, domain_environment_size> environment{};
  std::array<uint8_t, domain_extras_size> extras{};
  bool operator==(const domain_look&) const = default;
};
// The look last handed to the environment, kept between frames so that an unchanged one is not
// sent again.
domain_look applied_look;

domain_look current_domain_look() {
  domain_look look;
  // The domain id is the first four bytes, lowest byte first; 0 means that there is no current
  // domain.
  const uint32_t domain_id = get_u32le(current_domain().data());
  if (domain_id == 0) return look;
  // Held until the return, so the entry found by index cannot be changed by another holder of the
  // lock while its bytes are copied.
  std::lock_guard<std::mutex> guard(domain_lock());
  const int32_t index = find_domain_index(domain_id);
  if (index < 0 || !domain_at(index).has_info) return look;
  const uint8_t* info = domain_at(index).info.data();
  std::memcpy(look.environment.data(), info + enter_info_at::environment, domain_environment_size);
  // The extras have an order of their own: information bytes 5, 9, 6, 8 and 15, not ascending
  // offsets. The receiver goes by position, so keep this order.
  look.extras = {info[enter_info_at::daylight], info[enter_info_at::daylight_minutes], info[enter_info_at::fog],
                 info[enter_info_at::weather], info[enter_info_at::underground_dark]};
  return look;
}

// The domain's look goes to the environment when it changed.
void refresh_domain_environment() {
  const domain_look look = current_domain_look();
  if (look == applied_look) return;
  // Remembered as the new reference; without this the same look would be sent again in each
  // following frame.
  applied_look = look;
  set_domain_environment(look.environment.data(), look.extras.data());
}

void sky_frame_step() {
  // Goes before update_sky so that a domain change already counts in the same frame.
  refresh_domain_environment();
  update_sky();
}

void reset_sky_step() {
  // Forgetting the applied look makes the next frame step send the domain's look again, even when
  // the domain has not changed, unless that look is all zeros.
  applied_look = domain_look{};
  reset_sky();
}

void world_colours(const uint8_t record[164]) { set_world_colours(record); }

// The world's UTC time: the machine's corrected by the server's clock.
// Test builds may hold it still (TAVRIN_TEST_UTC).
calendar_time world_utc() {
  if (uint64_t fixed = test_utc_filetime()) return filetime_to_calendar(fixed);
  // The sum is made in signed arithmetic because the correction may be negative, when the
  // machine's clock runs ahead of the server's.
  return filetime_to_calendar(uint64_t(int64_t(system_filetime()) + clock_delta.load()));
}

bool camera_place(position_record& out) { return copy_camera_record(out); }
uint16_t zone_bits() { return camera_zone().bits; }

bool texture_cached(const uint8_t signature[16]) {
  return is_container_cached(texture_container_kind, signature, false);
}

void put_job(uint8_t channel, const uint8_t* job, uint32_t size) { put_server_job(channel, job, size); }

bool read_land_picture(const uint8_t signature[16], rgba_image& out) {
  const std::optional<container_bytes> blob = lookup_cached_container(texture_container_kind, signature, 255);
  // Fails both when the container is not in the cache and when unpacking returns a negative
  // result; `out` should be used only after true.
  return blob && unpack_container_blob(blob->data(), blob->size(), out) >= 0;
}

bool decode_default_land_picture(rgba_image& out) {
  out = load_picture_resource(default_land_picture);
  return !out.pixels.empty();
}

gpu_handle create_land_texture(const rgba_image& picture, bool srgb) {
  // Returns 0 instead of a texture while the engine is not running, so a caller can reach this
  // before the engine has started.
  return engine_started() ? gfx_create_texture(picture, false, true, srgb) : 0;
}

void release_land_texture(gpu_handle texture) {
  // Does nothing once the engine is no longer running, which lets textures be let go in any order
  // with the engine's shutdown.
  if (engine_started()) gfx_release_texture(texture);
}

void trace_line(const char* line) { write_trace("warning: %s\n", line); }

// What the cloud layers read of the environment and the frame's sky.
void cloud_sky_inputs(cloud_inputs& out) {
  const environment_state& e = environment();
  out.clouds_enabled = e.clouds_enabled;
  out.cloud_variants = e.cloud_variants;
  out.noise_variants[0] = clouds().noise_upper;
  out.noise_variants[1] = clouds().noise_lower;
  // Reading leaves the flag raised. The cloud layers lower it with clear_cloud_noise_changed, so a
  // change is not lost if they read it before they can act on it.
  out.noise_changed = clouds().noise_changed;
  const sky_state_record& sky = current_sky_state();
  out.light_direction = sky.light_direction;
  out.upper_cloud_colour = sky.upper_cloud_colour;
  out.lower_cloud_colour = sky.lower_cloud_colour;
  out.sky_alpha = sky.sky_alpha;
  out.sky_hidden = sky.sky_hidden != 0;
}
void clear_cloud_noise_changed() { clouds().noise_changed = false; }
void set_cloud_value_target(float target) { clouds().target = target; }

}  // namespace

void bind_sky() {
  // Gives the cloud values their noise generator, which lives in the geometry layer.
  set_cloud_noise_function(cloud_noise);
  cloud_sky_binding cloud_sky;
  cloud_sky.read_sky = cloud_sky_inputs;
  cloud_sky.clear_noise_changed = clear_cloud_noise_changed;
  cloud_sky.set_cloud_target = set_cloud_value_target;
  set_cloud_sky_binding(cloud_sky);

  sky_clock clock;
  // Two separate times: utc_now is the calendar time corrected by the server, tick_ms the frame's
  // own tick.
  clock.utc_now = world_utc;
  clock.tick_ms = frame_tick;
  set_sky_clock(clock);

  sky_sources sources;
  sources.camera_record = camera_place;
  sources.zone_bits = zone_bits;
  set_sky_sources(sources);

  land_texture_hooks land;
  land.is_cached = texture_cached;
  land.put_job = put_job;
  land.read_picture = read_land_picture;
  land.default_picture = decode_default_land_picture;
  land.create_texture = create_land_texture;
  land.release_texture = release_land_texture;
  land.trace = trace_line;
  set_land_texture_hooks(land);
  // The land pass draws with materials supplied by the sky through this source, separately from
  // the texture hooks above.
  set_land_materials_source(sky_land_materials);

  client_sky_hooks client;
  client.update_sky = sky_frame_step;
  // The core is given the wrappers, not update_sky and reset_sky directly; otherwise the domain's
  // look would be neither refreshed nor forgotten.
  client.reset_sky = reset_sky_step;
  client.world_colours = world_colours;
  // Newly arrived containers mark the environment as changed.
  client.containers_arrived = mark_environment_changed;
  set_client_sky_hooks(client);
}

}  // namespace tavrin

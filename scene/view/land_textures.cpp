/*
 * Keeps the installed pair of land textures in step with a 32-byte key. bring_land_textures_to
 * drives it: depending on how far the key has come it requests missing containers, starts the
 * loader thread or installs the finished pictures, and it answers false until the key is
 * installed. The loader ends by marking the environment changed, which prompts the next try.
 * Pictures pass between the threads through loader_state, so the render thread touches them only
 * after a join or once the state reads done.
 */
#include "scene/view/land_textures.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/bytes.h"
#include "scene/view/environment.h"

namespace tavrin {

namespace {

land_texture_hooks hooks;

struct land_state {
  land_key current_key = no_land_key, previous_key = no_land_key, loading_key{};
  // previous is a copy for drawing and owns nothing: its handles belong to to_release or current.
  // Releasing it as well would free a texture twice.
  land_texture_set current, previous, to_release;
  bool layering = false;
  std::atomic<int32_t> loader_state{land_loader_idle};
  rgba_image pictures[2];
  bool has_picture[2] = {};
  std::thread loader;
};
land_state state;

bool all_zero(const uint8_t* signature) {
  for (int i = 0; i < 16; ++i)
    if (signature[i]) return false;
  return true;
}

void trace(const char* line) {
  if (hooks.trace) hooks.trace(line);
}

bool load_default(rgba_image& out) { return hooks.default_picture && hooks.default_picture(out); }

// Texture `index` (0 or 1) of the key: the default picture for an all-zero
// first signature and for any container that cannot be read.
bool load_picture(int32_t index, const uint8_t* signature, rgba_image& out) {
  if (all_zero(signature)) return index == 0 && load_default(out);
  if (hooks.read_picture && hooks.read_picture(signature, out)) return true;
  trace("land texture container missing or damaged: the default land texture is used");
  return load_default(out);
}

void loader_body() {
  for (int32_t i = 0; i < 2; ++i) {
    state.pictures[i] = rgba_image{};
    state.has_picture[i] = load_picture(i, state.loading_key.data() + 16 * i, state.pictures[i]);
  }
  // The release store publishes the pictures written above. It precedes the mark, so whoever
  // reacts to the change already reads done; in the other order the render thread could still read
  // loading and then wait for another change.
  state.loader_state.store(land_loader_done, std::memory_order_release);
  mark_environment_changed();
}

void join_loader() {
  if (state.loader.joinable()) state.loader.join();
}

void release_set(land_texture_set& set) {
  for (gpu_handle& t : set.textures) {
    if (t && hooks.release_texture) hooks.release_texture(t);
    t = 0;
  }
}

void drop_pictures() {
  for (int32_t i = 0; i < 2; ++i) {
    state.pictures[i] = rgba_image{};
    state.has_picture[i] = false;
  }
}

void start_loader(const land_key& key) {
  // A finished std::thread stays joinable, and assigning over a joinable one terminates the
  // program. The join also ensures nothing writes the pictures while they are dropped.
  join_loader();
  drop_pictures();
  state.loading_key = key;
  // Stored before the thread starts; stored after, it could overwrite the done of a quick loader
  // and the key would never be installed.
  state.loader_state.store(land_loader_loading, std::memory_order_release);
  try {
    state.loader = std::thread(loader_body);
  } catch (...) {
    state.loader_state.store(land_loader_idle, std::memory_order_release);
    trace("the land texture loader could not be started");
  }
}

void install(const land_key& key) {
  join_loader();
  state.previous_key = state.current_key;
  state.current_key = key;
  // Ownership moves one place along: with A in to_release, B current and C arriving, A is
  // released, B moves to to_release and is still drawn as previous, and C becomes current.
  release_set(state.to_release);
  state.to_release = state.current;
  state.previous = state.current;
  for (int32_t i = 0; i < 2; ++i) {
    gpu_handle t = 0;
    if (state.has_picture[i] && hooks.create_texture) t = hooks.create_texture(state.pictures[i], i == 0);
    state.current.textures[i] = t;
  }
  state.current.textures[2] = 0;
  drop_pictures();
  state.loader_state.store(land_loader_idle, std::memory_order_release);
  state.layering = true;
}

}  // namespace

void set_land_texture_hooks(const land_texture_hooks& h) { hooks = h; }

// Five header bytes, then 18 bytes per missing signature: two missing ones give 5 + 2 * 18 = 41
// bytes. Without an is_cached hook each nonzero signature counts as missing.
std::vector<uint8_t> land_textures_request(const uint8_t* signatures, int32_t count) {
  std::vector<uint8_t> job;
  int32_t missing = 0;
  for (int32_t i = 0; i < count && missing < max_land_request_entries; ++i) {
    const uint8_t* signature = signatures + 16 * i;
    if (all_zero(signature)) continue;  // the program's own picture, or none
    if (hooks.is_cached && hooks.is_cached(signature)) continue;
    if (job.empty()) {
      job.resize(5);
      put_u32le(job.data(), request_load_containers);
      job[4] = land_textures_request_tag;
    }
    const size_t at = job.size();
    job.resize(at + land_request_entry_size);
    job[at] = texture_container_kind;
    job[at + 1] = 255;
    std::memcpy(job.data() + at + 2, signature, 16);
    ++missing;
  }
  return job;
}

bool request_land_textures(const uint8_t* signatures, int32_t count) {
  const std::vector<uint8_t> job = land_textures_request(signatures, count);
  if (job.empty()) return true;
  if (hooks.put_job) hooks.put_job(containers_channel, job.data(), uint32_t(job.size()));
  return false;
}

bool bring_land_textures_to(const land_key& key) {
  if (key == state.current_key) return true;
  if (!request_land_textures(key.data(), 2)) return false;
  const int32_t loader = state.loader_state.load(std::memory_order_acquire);
  if (loader == land_loader_loading) return false;
  // Finished pictures of another key are not installed: if the environment moved on while they
  // loaded, start_loader drops them and loads the new key.
  if (loader == land_loader_done && state.loading_key == key) {
    install(key);
    return true;
  }
  start_loader(key);
  return false;
}

land_textures_view land_textures_now() {
  land_textures_view v;
  v.current_key = state.current_key;
  v.previous_key = state.previous_key;
  v.current = state.current;
  v.previous = state.previous;
  v.layering = state.layering;
  v.loader_state = state.loader_state.load(std::memory_order_acquire);
  return v;
}

void start_land_layering() {
  state.layering = true;
  state.previous = state.current;
}

void end_land_layering() { state.layering = false; }

void stop_land_texture_loader() { join_loader(); }

void reset_land_textures() {
  // Joined first, because a running loader would write pictures and state after they were cleared.
  join_loader();
  drop_pictures();
  release_set(state.to_release);
  // The previous set is the one kept for release or already released.
  release_set(state.current);
  state.previous = land_texture_set{};
  state.current_key = state.previous_key = no_land_key;
  state.loading_key = land_key{};
  state.layering = false;
  state.loader_state.store(land_loader_idle, std::memory_order_release);
}

}  // namespace tavrin

// scene/view/land_textures.h: the textures the land wears, chosen by the
// environment's two land texture signatures (the key).
//
// A new key is first checked against the client cache: missing containers
// are requested (REQUEST_TYPE_LOAD_CONTAINERS, tag 15) and the key waits
// until they arrive. Then one loader thread decodes both pictures (an
// all-zero first signature: the program's default land texture; an all-zero
// second one: none) and the render thread installs them as textures; the old
// set stays drawn under the new one while the land layering runs, and is
// released at the next install. A container that has left the cache or
// cannot be unpacked gives the default land texture, so the loader always
// finishes.
//
// Threads: the render thread, except the loader, which writes its two
// pictures and then its state (release); the render thread reads the
// pictures only after seeing state 2 (acquire). The loader is joined at the
// module reset and when the engine stops.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "graphics/front_end.h"
#include "images/rgba_image.h"

namespace tavrin {

constexpr uint32_t land_key_size = 32;
using land_key = std::array<uint8_t, land_key_size>;
// No environment uses it, so the first environment always loads.
constexpr land_key no_land_key{1};

constexpr uint32_t request_load_containers = 6002100;
constexpr uint8_t land_textures_request_tag = 15;
constexpr uint8_t containers_channel = 6;
constexpr uint32_t land_request_entry_size = 18;
constexpr int32_t max_land_request_entries = 9000;
constexpr uint8_t texture_container_kind = 1;
constexpr int32_t default_land_texture_resource = 2000;

enum : int32_t { land_loader_idle = 0, land_loader_loading = 1, land_loader_done = 2 };

struct land_texture_hooks {
  // The client cache holds this texture container.
  bool (*is_cached)(const uint8_t signature[16]) = nullptr;
  void (*put_job)(uint8_t channel, const uint8_t* job, uint32_t size) = nullptr;
  // Reads and unpacks the texture container (loader thread); false when it
  // left the cache or does not unpack.
  bool (*read_picture)(const uint8_t signature[16], rgba_image& out) = nullptr;
  // The program's own land texture (loader thread).
  bool (*default_picture)(rgba_image& out) = nullptr;
  gpu_handle (*create_texture)(const rgba_image& picture, bool srgb) = nullptr;
  void (*release_texture)(gpu_handle texture) = nullptr;
  void (*trace)(const char* line) = nullptr;
};
void set_land_texture_hooks(const land_texture_hooks& hooks);

// The request job for the missing ones of `count` signatures (empty when
// none is missing); at most 9000 entries.
std::vector<uint8_t> land_textures_request(const uint8_t* signatures, int32_t count);
// True when every container is cached; otherwise the missing ones are
// requested and the answer is false.
bool request_land_textures(const uint8_t* signatures, int32_t count);

// True when `key`'s textures are the installed ones (installed now when the
// loader finished them); otherwise the key is requested or loaded and the
// caller tries again at the next change.
bool bring_land_textures_to(const land_key& key);

struct land_texture_set {
  gpu_handle textures[3] = {};
};
struct land_textures_view {
  land_key current_key, previous_key;
  land_texture_set current, previous;
  bool layering = false;  // a land transition runs: both sets are drawn
  int32_t loader_state = land_loader_idle;
};
land_textures_view land_textures_now();

// The land transition: on keeps the current set as the previous one.
void start_land_layering();
void end_land_layering();

// Joins a running loader (engine stop); its pictures wait for the install.
void stop_land_texture_loader();
// Joins the loader, releases every texture, keys back to no_land_key.
void reset_land_textures();

}  // namespace tavrin

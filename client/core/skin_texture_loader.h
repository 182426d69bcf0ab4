// client/core/skin_texture_loader.h: the thread that reads avatars' skin
// textures from the client cache, unpacks and scales them, and answers on
// the client event queue (client_events.h).
//
// The skin atlas is 2048 >> r pixels square for a reduction r (0..3); slot
// k lies at (x >> r, y >> r) and is read at level (slot level - r), that is
// 2^level pixels square:
//
//   slot  x     y     size  level
//   0     0     0     1024  10
//   1     1024  0     1024  10
//   2     1024  1024  1024  10
//   3     0     1024  512   9
//   4     512   1024  512   9
//   5     512   1536  512   9
//
// The best cached level not above the wanted one is scaled to the slot's
// size (an empty picture when the texture is not cached at all).
//
// Requests: one slot (answered with kind 8 unless its signature is zero)
// or a whole skin (kind 9: the atlas, white where a slot has no texture).
// Event data, after the avatar number in `session`:
//   kind 8   slot u32, signature 16, width u32, height u32, pixels, reduction u32
//   kind 9   width u32, height u32, pixels, reduction u32
//
// A texture that cannot be unpacked or scaled came from another user: it is
// traced and its slot stays empty (white in an atlas). Database failures
// end the process.
//
// Threads: requesters put from any thread; the loader runs on its own
// thread, started once by the module reset (reset_skin_texture_loader),
// which also empties the queue and waits until the loader is idle.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "images/rgba_image.h"

namespace tavrin {

struct skin_slot_place {
  uint32_t x, y, size, level;
};
constexpr uint32_t skin_slot_count = 6;
constexpr uint32_t skin_atlas_side = 2048;
constexpr std::array<skin_slot_place, skin_slot_count> skin_slots{{
    {0, 0, 1024, 10},
    {1024, 0, 1024, 10},
    {1024, 1024, 1024, 10},
    {0, 1024, 512, 9},
    {512, 1024, 512, 9},
    {512, 1536, 512, 9},
}};

using skin_signature = std::array<uint8_t, 16>;

enum class skin_request_kind : uint8_t { one_slot = 0, whole_skin = 1 };

struct skin_request {
  skin_request_kind kind = skin_request_kind::one_slot;
  uint16_t avatar = 0;
  uint32_t slot = 0;                                      // one slot
  std::array<skin_signature, skin_slot_count> signatures{};  // one slot: [0]
  uint32_t reduction = 0;
};

// Puts a request and wakes the loader.
void put_skin_request(const skin_request& request);
// Answers one request (the loader's step; tests call it directly).
void treat_skin_request(const skin_request& request);

// The slot's picture: 2^level square, or empty when not cached or unreadable.
rgba_image load_skin_slot_picture(const uint8_t signature[16], uint32_t level);

struct skin_slot_answer {
  uint32_t slot = 0;
  skin_signature signature{};
  rgba_image picture;
  uint32_t reduction = 0;
};
struct skin_atlas_answer {
  rgba_image atlas;
  uint32_t reduction = 0;
};
skin_slot_answer read_skin_slot_event(const std::vector<uint8_t>& data);
skin_atlas_answer read_skin_atlas_event(const std::vector<uint8_t>& data);

[[noreturn]] void skin_texture_loader_thread();
// Module reset: starts the thread the first time, empties the queue, waits
// for the loader to be idle and drops the answers not yet taken.
void reset_skin_texture_loader();
bool skin_loader_waiting();

}  // namespace tavrin

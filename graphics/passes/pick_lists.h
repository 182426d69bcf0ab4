// graphics/passes/pick_lists.h: the per-frame pick lists. Every draw that
// the mouse may pick appends an 8-byte `pick_entry` and draws with the id it
// gets back; the shaders write that id into the object-id target, and the
// next frames read it back and resolve it here. The lists of the last 8
// frames stay readable (a ring of 8 slots), so a pick made on a frame shown
// a little earlier still resolves.
//
// Ids run on from frame to frame and start again at 0 once they would
// reach 15777215; 0xFFFFFF means "nothing" and is never handed out.
//
// Threads: the render thread only (drawing and picking both run there).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace tavrin {

// Byte 0 the kind (pick_kind); bytes 1..7 chosen by the drawing step.
struct pick_entry {
  std::array<uint8_t, 8> bytes{};
};

enum pick_kind : uint8_t { pick_land = 1, pick_sky = 2, pick_area_object = 3, pick_avatar = 4, pick_worn_on_screen = 5 };

constexpr uint32_t no_pick_id = 0xFFFFFF;
constexpr uint32_t pick_id_wrap = 15777215;  // 16777215 - 1000000
constexpr int32_t pick_ring_slots = 8;
constexpr uint32_t pick_slot_first_capacity = 4096;

// Once per frame, before any draw: the next slot becomes the current one.
void render_frame_list_rotate();
// Stores the entry in the current slot; its pick id.
uint32_t render_frame_list_append(const pick_entry& entry);
// The entry an id names in one of the 8 slots; false when none holds it.
bool resolve_pick_id(uint32_t id, pick_entry& out);

struct pick_slot_view {
  uint32_t first_id, count, capacity;
};
// The current slot (tests and reports).
pick_slot_view current_pick_slot();

// The ring back to its first state (tests).
void reset_pick_lists();

}  // namespace tavrin

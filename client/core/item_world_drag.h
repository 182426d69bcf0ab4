// client/core/item_world_drag.h: an inventory item dragged onto the world.
//
// The inventory window starts the drag (state 1) with the item's kind
// (1 picture, 2 object container), its container signature and its 32-byte
// name. Releasing the left button over the 3D view pushes button 3 into the
// mouse ring and sets state 2; the picking then finds the place under the
// pointer, keeps it where the place reader finds it and posts
// 31000 + the kind of place, which completes the drop (drop_picture,
// drop_object_container). Any other mouse event over the main window
// cancels a drag still in state 1.
//
// Threads: the window thread (the kind and state are the atomics of
// client_window_event.h, which the render thread does not write).
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"

namespace tavrin {

constexpr int32_t item_drag_picture = 1, item_drag_object = 2;
constexpr int32_t item_drag_started = 1, item_drag_dropped = 2;

struct world_item_drag {
  int32_t kind = 0;
  std::array<uint8_t, 16> signature{};
  std::array<uint8_t, 32> name{};
};

// A new drag in state 1; a kind other than 1 or 2 clears the drag instead.
void start_world_item_drag(int32_t kind, const uint8_t signature[16], const uint8_t name[32]);
// The dragged item (kind 0 when none).
world_item_drag current_world_item_drag();
// Inside the caller's INVENTORY.DB transaction: the dragged item's
// container when the drag is of `kind` and the container is stored and
// sound; false otherwise (the item may have been deleted meanwhile).
bool read_dragged_container(int32_t kind, std::vector<uint8_t>& out);
// A drag still in its started state is released: its item is forgotten and
// the state is 0. A dropped drag (state 2) is left to the picking.
void cancel_started_drags();

// The place the picking found under a dropped item: millimetres inside the
// area (east, up, north), the area (x in the low byte) and the level.
struct item_drop_place {
  vec3 position;
  uint16_t area = 0;
  int8_t level = 0;
};
using item_drop_place_reader = bool (*)(item_drop_place& out);
// Set by the program's assembly (the picking's results); unset, a drop of
// an object finds no place and queues nothing.
void set_item_drop_place_reader(item_drop_place_reader reader);
bool read_item_drop_place(item_drop_place& out);

}  // namespace tavrin

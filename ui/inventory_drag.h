// ui/inventory_drag.h: what the inventory window is dragging: moved lines,
// item records, one texture or object, one animation, one texture, or
// records another window drags onto the inventory. The inventory window
// starts a drag; the window under the pointer when the button is released
// reads it and ends it with cancel_drag (the My Animations window takes one
// animation).
//
// Threads: the window thread.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "inventory/layout_item_transfer.h"

namespace tavrin {

// The drag state that other windows and the world view read when the
// button is released over them.
struct inventory_drag {
  bool has_moved_keys = false;  // 1: lines moved inside the inventory
  std::vector<int64_t> moved_keys;
  bool has_item_records = false;  // 2: items for an object's contents
  std::vector<std::array<uint8_t, item_transfer_record::size>> item_records;
  bool has_one_item = false;  // 3: one texture (kind 1) or object (kind 2)
  uint8_t one_item_kind = 0;
  std::array<uint8_t, 16> one_item_sign{};
  std::array<uint8_t, 32> one_item_name{};
  bool has_animation = false;  // 4: one animation
  std::array<uint8_t, 16> animation_sign{};
  std::array<uint8_t, 32> animation_name{};
  bool has_texture = false;  // 5: one texture
  std::array<uint8_t, 16> texture_sign{};
  bool has_incoming = false;  // 6: records another window drags onto the inventory
  std::vector<std::array<uint8_t, item_transfer_record::size>> incoming_records;
};

inventory_drag& current_inventory_drag();
void cancel_drag();

}  // namespace tavrin

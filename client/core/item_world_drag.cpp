/*
 * Holds the single item being dragged from the inventory to the world, and a replaceable function
 * that reports where a dropped item lands. The item's details live here while its kind and state
 * are shared variables, so starting and cancelling a drag change both together.
 */
#include "client/core/item_world_drag.h"

#include <atomic>
#include <cstring>

#include "client/core/client_window_event.h"
#include "inventory/inventory_containers.h"

namespace tavrin {

namespace {

world_item_drag dragged;
std::atomic<item_drop_place_reader> place_reader{nullptr};

}  // namespace

void start_world_item_drag(int32_t kind, const uint8_t signature[16], const uint8_t name[32]) {
  dragged = world_item_drag{};
  if (kind != item_drag_picture && kind != item_drag_object) {
    item_drag_kind = item_drag_state = 0;
    return;
  }
  dragged.kind = kind;
  std::memcpy(dragged.signature.data(), signature, 16);
  std::memcpy(dragged.name.data(), name, 32);
  // The state is written last, once the signature and name are in place.
  item_drag_kind = kind;
  item_drag_state = item_drag_started;
}

world_item_drag current_world_item_drag() { return dragged; }

bool read_dragged_container(int32_t kind, std::vector<uint8_t>& out) {
  // An idle drag has kind 0, so a request for kind 0 would match it; the second test refuses that.
  if (dragged.kind != kind || kind <= 0) return false;
  const uint8_t typ = uint8_t(kind);
  if (!inventory_container_exists(typ, dragged.signature.data())) return false;
  return read_inventory_container(typ, dragged.signature.data(), out);
}

void cancel_started_drags() {
  if (item_drag_state != item_drag_started) return;
  dragged = world_item_drag{};
  item_drag_kind = item_drag_state = 0;
}

void set_item_drop_place_reader(item_drop_place_reader reader) { place_reader = reader; }

bool read_item_drop_place(item_drop_place& out) {
  // The pointer is loaded once, so the null test and the call use the same reader. The output is
  // reset even when false is returned.
  item_drop_place_reader reader = place_reader.load();
  out = item_drop_place{};
  return reader && reader(out);
}

}  // namespace tavrin

/*
 * Hands out a fixed table of slots to avatar keys, slot i standing for dialog first_profile_window
 * + i, so an id turns into its slot by one subtraction. Opening takes a slot, and it stays taken
 * until it is released or the whole table is reset.
 */
#include "ui/profile_slots.h"

#include <mutex>

#include "gui/dialogs.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

struct profile_slot {
  bool in_use = false;
  avatar_key key{};
};

std::mutex slot_lock;
std::array<profile_slot, profile_slot_count> slots;  // guarded by slot_lock

bool is_profile_dialog(int32_t id) { return id >= first_profile_window && id <= last_profile_window; }

}  // namespace

std::optional<int32_t> open_profile_window(const avatar_key& key, dialog_handler handler) {
  int32_t chosen = -1;
  bool already_shown = false;
  {
    std::lock_guard<std::mutex> hold(slot_lock);
    for (int32_t i = 0; i < profile_slot_count && chosen < 0; ++i) {
      if (!slots[size_t(i)].in_use || slots[size_t(i)].key != key) continue;
      chosen = i;
      already_shown = true;
    }
    // Finds nothing to do when the first pass set chosen. Searching the whole table for the key
    // first keeps an avatar from taking a second slot when a lower one is free.
    for (int32_t i = 0; i < profile_slot_count && chosen < 0; ++i) {
      if (slots[size_t(i)].in_use) continue;
      slots[size_t(i)] = {true, key};
      chosen = i;
    }
  }
  if (chosen < 0) return std::nullopt;
  int32_t id = first_profile_window + chosen;
  if (already_shown)
    activate_dialog(id);
  else
    open_dialog(id, handler);
  return id;
}

void release_profile_slot(int32_t dialog_id) {
  if (!is_profile_dialog(dialog_id)) return;
  std::lock_guard<std::mutex> hold(slot_lock);
  // Clears the key together with the flag: dialog 133 empties slot 3.
  slots[size_t(dialog_id - first_profile_window)] = {};
}

std::optional<avatar_key> profile_slot_key(int32_t dialog_id) {
  if (!is_profile_dialog(dialog_id)) return std::nullopt;
  std::lock_guard<std::mutex> hold(slot_lock);
  const profile_slot& slot = slots[size_t(dialog_id - first_profile_window)];
  if (!slot.in_use) return std::nullopt;
  return slot.key;
}

void reset_profile_slots() {
  std::lock_guard<std::mutex> hold(slot_lock);
  slots = {};
}

}  // namespace tavrin

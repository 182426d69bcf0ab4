// ui/profile_slots.h: the ten windows 130..139 that show other avatars'
// profiles, one avatar per slot.
//
// A request for an avatar already shown brings its window to the front;
// otherwise the first free slot takes the avatar's key and its window
// opens; with all ten in use nothing happens. The slot table has its own
// lock: the choice is made under it, the window is opened or activated
// after it is released (open_dialog waits for the window thread).
//
// Threads: open_profile_window from the window thread or a channel thread;
// release_profile_slot from the window's close event.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t profile_slot_count = 10;

using avatar_key = std::array<uint8_t, 16>;

// The dialog id that shows the avatar now (opened or brought to the
// front), or nothing when all ten slots are in use.
std::optional<int32_t> open_profile_window(const avatar_key& key, dialog_handler handler);
void release_profile_slot(int32_t dialog_id);
// The key shown by a slot's dialog, when the slot is in use.
std::optional<avatar_key> profile_slot_key(int32_t dialog_id);
void reset_profile_slots();

}  // namespace tavrin

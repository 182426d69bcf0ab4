// ui/animations_window.h: the My Animations window (dialog 31), where the
// user chooses the inventory animations that replace the avatar's stand,
// walk, run, fly and jump and the four permanent ones, and fills the eight
// single and eight couple slots.
//
// Each slot is a read-only edit showing the name kept in its override entry
// (inventory/animation_overrides.h); dropping one dragged animation line
// of the inventory window on it fills the entry, its Delete button clears
// it, and the override tables store the change and tell the server of the
// standard ones. The window keeps no data of its own.
//
//   100000                 hint text
//   100i + 10, + 20        standard row i (0..8): its label and ":"
//   100i + 30, + 40        its slot edit and Delete button
//   110000, 110001         "Single" and "Couple" headings
//   10030 + 100k, + 10     single slot k (0..7): edit, Delete button
//   20030 + 100k, + 1      couple k: first and second edit
//   20040 + 100k           couple k: one Delete button for both
//
// Notification 100 (any value, in fact) refreshes the slot edits: received
// animations (inventory/received_items.h) send it.
//
// Threads: the window thread; toggle_animations_window from any thread that
// holds no lock the window thread takes.
#pragma once
#include <atomic>
#include <cstdint>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t animations_dialog = 31;

namespace animations_control {
constexpr int32_t hint = 100000;
constexpr int32_t single_heading = 110000;
constexpr int32_t couple_heading = 110001;
constexpr int32_t standard_label(int32_t row) { return 100 * row + 10; }
constexpr int32_t standard_colon(int32_t row) { return 100 * row + 20; }
constexpr int32_t standard_edit(int32_t row) { return 100 * row + 30; }
constexpr int32_t standard_delete(int32_t row) { return 100 * row + 40; }
constexpr int32_t single_edit(int32_t k) { return 10030 + 100 * k; }
constexpr int32_t single_delete(int32_t k) { return 10040 + 100 * k; }
constexpr int32_t couple_edit(int32_t k, int32_t second) { return 20030 + 100 * k + second; }
constexpr int32_t couple_delete(int32_t k) { return 20040 + 100 * k; }
}  // namespace animations_control

// Set while the window is open.
std::atomic<uint8_t>& animations_window_open();

// Open: closes the window; closed: opens it (the tables are reloaded from
// INVENTORY.DB).
void toggle_animations_window();
void animations_window_handler(dialog_event* event);

// Every slot edit shows the name of its entry (dialog 31 current).
void refresh_animations_window();

}  // namespace tavrin

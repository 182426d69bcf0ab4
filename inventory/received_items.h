// inventory/received_items.h: what happens to an item the server gave once
// it is stored: it is placed at its target, worn or used as an animation
// override at once when the server asked for it, and announced in the info
// window.
//
// Threads: the channel-6 thread (and the window thread for a drop), inside
// the INVENTORY.DB transaction of the caller as each call says;
// show_info_message from any thread (the pending text has its own lock).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

constexpr int32_t animations_window_dialog = 31;

// In the caller's transaction. Into the target when it is a folder, just
// before it otherwise; nothing when the target is missing.
void place_received_item(int64_t key, int64_t target);
// In the caller's transaction: a texture or a shape is worn (wear 1) or
// taken off, its sender started after the pending downloads; an animation
// takes the override slot of the notice value.
void use_received_item(uint8_t wear, int64_t key, uint32_t notice_value);
// In the caller's transaction: 0..4 and 100..103 a standard override
// (slots 0..4 and 5..8), 200..207 a single animation, 300..307 and
// 400..407 the first and second animation of a couple; any other value
// changes nothing. The animations window hears 100 in every case.
void set_animation_override_slot(const uint8_t name[32], const uint8_t signature[16], uint32_t notice_value);
// In the caller's transaction: a fresh copy is worn (its attachment data
// cleared); nothing when the row is missing or the wearing code refuses.
void toggle_received_object_worn(int64_t key);

// Keeps the text for the info window (the last one wins) and opens or
// tells the window.
void show_info_message(std::u16string_view text);
std::u16string pending_info_message();
// "received: <name>" in the user's language; and "not received: <name>".
void announce_received_item(const uint8_t name[32]);
void announce_lost_item(const uint8_t name[32]);

}  // namespace tavrin

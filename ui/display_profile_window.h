// ui/display_profile_window.h: the Profile windows 130..139, each showing
// another avatar's profile as the server sends it.
//
// Opening sends REQUEST_TYPE_GET_DISPLAY_PROFILE for the slot's avatar;
// the client core keeps the answer in the slot's viewer record and
// notifies the window with 100 (fill the texts) and 200 (the photo is in
// the cache). "Cp" puts the avatar key on the clipboard. Administrators get
// a moderation panel ("Sig" shows or hides it): Ok sends
// REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED when a value differs from the
// received one, then the window closes.
//
// Threads: the window thread.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/dialog_record.h"
#include "ui/profile_slots.h"

namespace tavrin {

constexpr size_t moderation_request_size = 34;
constexpr uint32_t longest_ban_days = 366;

struct moderation_values {
  int32_t areas_allowed = 0;
  uint32_t restrictions = 0;  // bit 0 login .. bit 7 group
  uint32_t ban_days = 0;
};

void display_profile_window_handler(dialog_event* event);

// "{w0,w1,w2,w3}" of the key's four signed 32-bit words, then its 16 bytes
// in two hex digits each.
std::string avatar_key_clipboard_text(const avatar_key& key);
// The request when the chosen values differ from the received ones (ban days
// beyond 366 count as 366); nothing otherwise.
std::optional<std::array<uint8_t, moderation_request_size>> moderation_request(const avatar_key& key,
                                                                                const moderation_values& received,
                                                                                const moderation_values& chosen);

}  // namespace tavrin

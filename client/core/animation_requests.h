// client/core/animation_requests.h: other avatars' requests to play a
// personal animation with the user, and the popups (dialogs 4000..4004)
// where the user accepts them.
//
//   records   five, one per popup: state (0 free, 1 asking, 2 withdrawn),
//             the animation's 16-byte signature, the asking avatar's session
//
// EVENT_TYPE_ASK_AUTHORIZATION_PERSONAL_ANIMATION (ignored in the chat
// edition): a record asking for the same session takes a new signature, or
// is withdrawn by a null one (its popup closes); otherwise a non-null
// signature takes the first free record and opens its popup; with five busy
// the question is dropped.
//
// The popup: 250 x 72 at x = main client width - 255 (280 further left
// while the inventory window shows), y = 5 + 77 i; "Accept" sends
// REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED while the record
// still asks, then closes.
//
// Threads: the channel-6 thread writes the records, the window thread runs
// the popups; the records have one lock.
#pragma once
#include <array>
#include <cstdint>

#include "gui/dialog_record.h"

namespace tavrin {

constexpr int32_t first_animation_popup = 4000;
constexpr uint32_t animation_request_count = 5;

struct animation_authorisation {
  uint32_t state = 0;
  std::array<uint8_t, 16> signature{};
  uint16_t avatar = 65535;
};

animation_authorisation copy_animation_authorisation(uint32_t slot);
void clear_animation_authorisations();

int32_t treat_event_ask_authorization_animation(uint32_t session, const uint8_t* job, uint32_t size,
                                                bool in_transaction);

struct popup_place {
  int32_t x = 0, y = 0;
};
popup_place animation_popup_place(uint32_t slot, int32_t main_client_width, bool inventory_shown);

// "Accept": the grant goes out while the record still asks (true).
bool grant_animation_request(uint32_t slot);

void animation_request_popup(dialog_event* event);

}  // namespace tavrin

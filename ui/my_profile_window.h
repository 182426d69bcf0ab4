// ui/my_profile_window.h: My Profile (dialog 3), the user's own profile:
// name (editable every six months, always at the first start), gender
// (chosen once, at the first start), language, age group, four lines
// about oneself and a title, kept in the profile block of INVENTORY.DB.
//
// Saving checks the name, fills the country from the locale when none is
// stored, renews the save's random bytes and counter, and saves in one
// transaction; then the interface language follows the choice and either
// the first start goes on (state 3 to 4) or the profile goes to the server.
//
// Threads: the window thread.
#pragma once
#include <string>

#include "client/core/profile.h"
#include "gui/dialog_record.h"

namespace tavrin {

void my_profile_window_handler(dialog_event* event);
// Opens dialog 3 unless it is open (the menus' and F-keys' entry point).
void open_my_profile();

// The block as Save leaves it: the window's choices written over the stored
// block. False (nothing changed) when the name fails the final check.
struct my_profile_choices {
  std::u16string name;
  bool name_editable = false;
  bool first_start = false;
  uint8_t gender = 0;
  uint8_t language = 1;
  bool over_21 = false;
  std::u16string about[4];
  std::u16string title;
};
bool apply_profile_choices(profile_block& block, const my_profile_choices& choices, uint32_t current_month,
                           uint32_t today, std::string_view locale);

}  // namespace tavrin

// client/core/profile.h: the user's profile block (layout_profile.h) as the
// client core reads and writes it, and the rule for a valid avatar name.
//
//   read_profile_block   the block (zeros when there is no PROFILE record;
//                        any other database error is a program error)
//   save_profile         PROFILE record 0 inside the caller's INVENTORY.DB
//                        transaction: updated, or inserted when missing
//   get_profile_state    the experience counter (0 while no profile exists)
//
// is_valid_avatar_name: letters are a..z, A..Z and the Latin-1 letters
// 192..214, 216..246, 248..255; separators are '-', '\'' and ' ', and a
// separator that does not follow a letter makes the name invalid unless
// trailing separators are allowed; any other character makes it invalid, as
// does "Administrator" in any letter case; otherwise the name is valid when
// trailing separators are allowed, else when it ends with a letter.
// Any thread (each call is one database access).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/core/layout_profile.h"

namespace tavrin {

using profile_block = std::array<uint8_t, profile_block_size>;

profile_block read_profile_block();
void save_profile(const profile_block& block);

uint32_t get_profile_state();
uint8_t get_profile_gender();
uint8_t get_profile_login_flag();
// The avatar name up to its first zero (at most 24 units).
std::u16string get_profile_avatar_name();
std::u16string profile_avatar_name(const profile_block& block);

bool is_valid_avatar_name(bool allow_trailing_separator, std::u16string_view name);
bool profile_has_valid_name();

}  // namespace tavrin

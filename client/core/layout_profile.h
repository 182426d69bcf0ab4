// client/core/layout_profile.h: the user's profile block, the first 650
// bytes of PROFILE record 0 of INVENTORY.DB (schema "uint4 nr byte4092 d"),
// little-endian. Bytes not named here are zero.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t profile_block_size = 650;

namespace profile {
constexpr size_t public_key_value = 2;      // u32, sent with the public key
constexpr size_t profile_info_value = 6;    // u32, sent with the profile
constexpr size_t name_change_month = 10;    // u16, year x 12 + month; 0: never saved
constexpr size_t avatar_name = 12;          // 24 UTF-16 units
constexpr size_t avatar_name_units = 24;
constexpr size_t gender = 60;               // byte, 0 male, else female
constexpr size_t language_saved = 61;       // byte, 1: `language` holds the user's language
constexpr size_t language = 62;             // byte, the language index kept for the next starts
constexpr size_t experience = 63;           // u32, the profile state; 0: no profile yet
constexpr size_t texts = 68;                // 480 bytes (four about-me lines)
constexpr size_t texts_size = 480;
constexpr size_t save_counter = 548;        // u16
constexpr size_t title = 550;               // 48 bytes
constexpr size_t title_size = 48;
constexpr size_t photo_signature = 598;     // 16 bytes, zeros: no photo
constexpr size_t creation_value = 614;      // u32
constexpr size_t change_values = 619;       // u32, then u16
constexpr size_t save_random = 625;         // 16 bytes, new at every save
constexpr size_t login_flag = 641;          // byte
constexpr size_t country_code = 642;        // 3 UTF-16 units
constexpr size_t over_21 = 648;             // byte
}  // namespace profile

// PROFILE row: nr u32, then the data (the block, then zeros).
constexpr size_t profile_row_size = 4096;
constexpr size_t profile_row_data = 4;

}  // namespace tavrin

// web/login_codes.h: the three login codes that the login page hands out:
// a 6-character code logs its account in on the web once, within 3 minutes
// of being issued.
//
// Guarded by the table's own lock; any connection thread.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr uint32_t login_code_slots = 3;
constexpr uint32_t login_code_length = 6;
constexpr uint32_t login_code_lifetime_ms = 180000;

// Takes a free or expired slot for the code; false when all three are live.
bool issue_login_code(str_desc code, const uint8_t signature[16]);

// A live code equal to `code` (letters compared without case) is freed and
// its account returned; expired slots are freed on the way. Every slot is
// compared whatever matched before. False with a zero signature otherwise.
bool redeem_login_code(str_desc code, uint8_t signature[16]);

// Six characters from "1".."9" and "A".."Y", "O" drawn as "P" (so "0", "O"
// and "Z" never occur), from the system's random source.
std::string draw_login_code();

// The live code of that account, or a new one in the first free or expired
// slot; false (code empty) when three live codes belong to other accounts.
bool get_login_code(std::string& code, const uint8_t signature[16]);

// Tests: frees every slot.
void clear_login_codes();

}  // namespace tavrin

// server/services/account_names.h: giving an account its avatar name.
//
// A requested name text is shared by several accounts through the number
// of its name record: the first holder gets 0, the next the lowest number
// that no account holds, either as its current name or as the name it had
// before its last rename. Records compare byte for byte (case counts).
//
// Runs inside the caller's database transaction (channel-2 thread);
// database failures other than "no record" end the process.
#pragma once
#include <cstdint>

#include "server/core/sessions.h"

namespace tavrin {

// UTC year x 12 + month of a FILETIME.
uint32_t name_change_month(uint64_t filetime);

// Whether an account holds the 52-byte record (cleaned first) as its
// current or previous name.
bool is_avatar_name_taken(const uint8_t record[52]);

// The account's previous name becomes its current one, and its current name
// the requested text (24 UTF-16 units) with the lowest free number; the
// name-change month becomes the current one. Returns the number given.
uint32_t assign_avatar_name(const uint8_t requested[48], account_record& account);

}  // namespace tavrin

// server/world/account_rows.h: reading an account (SIGNATURE2 row) by its
// signature, and the names of an account as the domain lists show them.
//
// Inside the caller's transaction; database failures other than "no
// record" end the process. Any server thread.
#pragma once
#include <cstdint>

#include "server/core/sessions.h"

namespace tavrin {

// The account of the signature; false (and the row zero but for the
// signature) when there is none.
bool read_account(const uint8_t signature[16], account_record& account);

// The 52-byte current and previous name records of an account (104 bytes).
void copy_account_names(const account_record& account, uint8_t out[104]);
// "(unknown)" as both name records (104 bytes).
void unknown_account_names(uint8_t out[104]);

}  // namespace tavrin

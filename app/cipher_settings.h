// app/cipher_settings.h: the keys that every peer and every database
// file of one installation must share, taken from the settings file.
//
//   [settings]
//   frame_key = 32 hexadecimal digits      key of the frame headers
//   db_page_key = 32 hexadecimal digits    key of the database page cipher
//   db_page_addend = 8 hexadecimal digits  addend of the page cipher
//
// Without these keys the built-in defaults hold, so peers and files made with
// the defaults keep working. A key that is present but malformed keeps the
// default. Call before any database is opened and before the transport
// starts (so before the trace is open): the result says what to trace later.
#pragma once
#include "foundation/str_desc.h"

namespace tavrin {

// Returns the number of keys that were present but malformed (0 to 2).
int install_cipher_settings(str_desc settings_file);
void trace_malformed_cipher_settings(int count);

}  // namespace tavrin

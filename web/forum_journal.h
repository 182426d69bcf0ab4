// web/forum_journal.h: the server-journal line of a forum change: the
// visitor "GROUP USER <name> (IP=<address>:<port>) : " (at most 1600 units)
// followed by the action's text; the journal stamps it and keeps at most
// 4096 units. The line is stored at once, so it must be written inside the
// action's database transaction and commits with its change.
//
// Connection threads, inside a server transaction.
#pragma once
#include <cstdint>
#include <string>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr size_t forum_journal_prefix_limit = 1600;

std::u16string forum_journal_prefix(uint32_t handler);
void write_forum_journal(uint32_t handler, str16_desc text);

// Journal pieces: a number, and an 8-bit (ASCII) text, as UTF-16.
std::u16string journal_number(int64_t value);
std::u16string journal_ascii(str_desc text);

}  // namespace tavrin

// server/core/server_journal.h: the server journal, an in-memory list of
// UTF-16 lines stamped "[hh:mm] " with the local time, kept in the LLG
// table in pieces of 240 units, numbered per local day, for 30 days.
//
// append_journal formats and appends a line from any thread, without
// touching the database; flush_journal and append_journal_and_flush write
// the list to LLG and must run inside the caller's database transaction
// (the channel-6 tick, or a handler that holds its transaction). The
// journal lock guards only the list: a line is formatted before the lock
// is taken and the list is swapped out before it is written.
// Lines not yet flushed when the process ends are lost.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/str_desc.h"
#include "platform/clock.h"

namespace tavrin {

constexpr size_t journal_line_units = 4096;

// "[hh:mm] ", the prefix, then the text; at most 4096 units (the rest is
// cut). length: the units written.
void format_journal_line(char16_t buffer[journal_line_units], size_t& length,
                         std::string_view prefix, str16_desc text);

void append_journal(str16_desc text);
// The same with an 8-bit prefix after the stamp, then flush_journal.
void append_journal_and_flush(std::string_view prefix, str16_desc text);
void append_journal_and_flush(str16_desc text);
void flush_journal();

// Writes one line as LLG rows (nothing for an empty line), after deleting
// the oldest row when its day is more than 30 days before today.
void store_journal_line(str16_desc text);

// Tests: the source of the local time (nullptr: the system's).
using local_time_source = calendar_time (*)();
void set_journal_clock(local_time_source source);
// Lines waiting to be flushed.
size_t pending_journal_lines();

}  // namespace tavrin

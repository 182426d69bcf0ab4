// script/machine/event_parameters.h: handing a queued event's parameters to
// its handler.
//
// Every parameter block starts with the 16-byte key of the avatar the event
// is about; the event's own data follows at offset 16, laid out per event
// (the producers write the same layouts). push_event_parameters starts the
// handler afresh: registers zeroed, pc at the event's entry, the key copied
// to the event area of the state block (event_key_offset), each text or
// block copied behind it from event_copies_offset on, and the event's
// values and addresses pushed as the handler's parameters. The get_sitter
// cursor and avatar_key's scan record of the event area start at 0.
//
// Parameters come from clients and other servers: every text is checked
// against its limit and against the parameter length, and every push
// against the stack's capacity. An event that fails is refused with one
// trace line and leaves the blocks untouched.
//
// Threads: the channel-6 thread, on the shared scratch blocks.
#pragma once
#include <cstdint>
#include <span>

#include "script/machine/script_tables.h"

namespace tavrin {

// The event area behind the compiled first MiB of the state block.
constexpr uint32_t event_area_offset = 1048576;
constexpr uint32_t event_key_offset = 1048576;
constexpr uint32_t event_copies_offset = 1048592;
// avatar_key's scan record while its walk is spread over runs (44 bytes,
// zeroed with each new event); the copies end before it.
constexpr uint32_t avatar_key_scan_offset = 1050992;
constexpr uint32_t sitter_cursor_offset = 1051040;
constexpr uint32_t event_area_size = state_scratch_size - event_area_offset;  // 2468

enum class push_result { pushed, no_handler, refused };

// Starts the instance's handler of `event` with the parameters.
push_result push_event_parameters(const running_script& instance, uint32_t event,
                                  std::span<const uint8_t> parameters);

}  // namespace tavrin

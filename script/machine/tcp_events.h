// script/machine/tcp_events.h: the events of the scripts' own outgoing TCP
// connections (TCP_RECEIVED, TCP_DISCONNECTED) and the table of their
// connection slots as the rest of the machine sees it.
//
// The slot threads (script/machine/tcp_slots.h) append what they receive
// to the input list under the TCP lock; each channel-6 tick turns the first
// entry into an event. TCP connections do not survive a restart, and
// neither do their queued events.
//
// Threads: the channel-6 thread (inside its transaction) and the start-up;
// the slot threads append inputs and read the input counts. The slot table
// shares the TCP lock (tcp_lock(), recursive), so a slot's flags, the
// script map and the input list change together.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/sync.h"
#include "script/machine/script_tables.h"

namespace tavrin {

constexpr int32_t script_event_tcp_received = 10;
constexpr int32_t script_event_tcp_disconnected = 11;
constexpr uint32_t tcp_input_max_units = 1024;

struct tcp_input_entry {
  script_key key = 0;
  bool closed = false;          // the connection closed: no data
  std::vector<uint16_t> data;   // received units
};

// The lock of the script map, the input list and the slot table.
critical_section& tcp_lock();

// The slot table's side: closes a slot that its script gave up (both close
// flags set, its thread woken when connected). Bound by the TCP built-ins.
using tcp_slot_closer = void (*)(int32_t slot);
void set_tcp_slot_closer(tcp_slot_closer closer);

// An empty map from script to slot (start-up).
void init_tcp_slot_map();
// The script now holds `slot` (the TCP built-ins).
void assign_tcp_slot(script_key key, int32_t slot);
// The script's slot, or -1.
int32_t find_tcp_slot(script_key key);
// The script no longer holds `slot` (its connection ended); nothing when the
// script holds another slot by now.
void forget_tcp_slot(script_key key, int32_t slot);
// A slot thread's input (appended under the TCP lock).
void append_tcp_input(tcp_input_entry entry);
// Takes the first input entry; false when there is none.
bool take_tcp_input(tcp_input_entry& out);
// Empties the input list (start-up).
void clear_tcp_input();
size_t pending_tcp_inputs();
// The inputs waiting for one script.
size_t pending_tcp_inputs_of(script_key key);

// Closes the script's slot, if any (forgotten by the map, closed by the
// slot table without a disconnect notice), and drops its pending inputs.
void close_script_tcp_slot(script_key key);

// The same for the script of an item row (its stop sequence).
void release_tcp_slot(const uint8_t* item_row);
// The event for a running script that handles it (counted, limited).
void create_tcp_event(script_key key, int32_t event, uint32_t length, const uint8_t* parameters);
// The tick step: one input entry becomes an event.
void treat_tcp_input();
// Start-up: deletes every queued TCP event (and the scheduler rows of
// scripts left without events).
void drop_tcp_events();

}  // namespace tavrin

// script/machine/tcp_slots.h: the scripts' own outgoing TCP connections.
//
// Each connection lives in one of 40 slots and is served by a thread of
// its own: it connects (3 s, every resolved address the address policy
// lets through), then sends the queued frames one a second and receives
// the peer's frames into the script's input list (script/machine/
// tcp_events.h), until the script closes it, the peer goes or a limit is
// passed. A frame, both ways, is a character count (u16 little-endian, at
// most 1024 when received) followed by that many UTF-16LE characters.
//
// Limits: at most 3 slots per domain; a frame being received must be
// complete within 3 s; at most 64 received frames wait per script (the
// thread then stops reading, so the peer's data backs up in TCP); at most
// 64 frames wait to be sent (more are dropped with a trace).
//
// Threads: open_tcp_slot and queue_tcp_text run on the channel-6 thread;
// every slot change happens under the TCP lock, which no slot thread holds
// while it connects, sends, receives or sleeps. Slot threads end by
// themselves, 3 s after their connection ended.
#pragma once
#include <cstdint>
#include <string_view>

#include "script/machine/script_tables.h"
#include "script/machine/tcp_address_policy.h"

namespace tavrin {

constexpr uint32_t tcp_slot_count = 40;
constexpr uint32_t tcp_slots_per_domain = 3;
constexpr uint32_t tcp_host_size = 1024;
constexpr uint32_t tcp_frame_max_units = 1024;
constexpr uint32_t tcp_waiting_frames_max = 64;

// Opens the script's slot to host:port (a slot the script held before is
// closed first, without a disconnect notice): 0, or -1 when the domain has
// its 3 slots, the table is full or no thread could be made.
int open_tcp_slot(uint16_t port, std::string_view host, uint32_t domain_id, script_key key);
// Appends a frame of the characters to the script's slot; nothing when the
// script has no slot.
void queue_tcp_text(const char16_t* characters, uint32_t count, script_key key);
// Copies the characters into bytes (at most size - 1, zero-terminated);
// false when a character is above 255.
bool narrow_host_text(char* out, uint32_t size, const char16_t* characters, uint32_t count);

// Which addresses the connections may reach (set at start-up).
void set_tcp_address_policy(const tcp_address_policy& policy);
tcp_address_policy current_tcp_address_policy();
// Slots in use (connecting, connected or waiting to be released).
uint32_t used_tcp_slots();

}  // namespace tavrin

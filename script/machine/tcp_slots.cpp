/*
 * Runs each script connection on a detached thread, from connecting through serving to the delayed
 * release of its table entry. Opening a slot fills a record, starts the thread and enters the slot
 * in the script map. Sends and closes change the record under the TCP lock and leave the socket
 * work to the thread. Received text and the end of a connection travel back as entries of the
 * input list. Frames in both directions are a little-endian 16-bit character count followed by
 * that many 16-bit units.
 */
#include "script/machine/tcp_slots.h"

#include <deque>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/name_resolver.h"
#include "platform/poller.h"
#include "script/machine/tcp_events.h"
#include "script/machine/tcp_slot_clock.h"
#include "server/services/url_list.h"
#include "tcpip/tcp_blocks.h"
#include "tcpip/tcp_connect.h"
#include "transport/address.h"

namespace tavrin {
namespace {

constexpr uint32_t connect_seconds = 3;
constexpr uint32_t send_seconds = 3;
constexpr uint32_t send_pause_ms = 1000;
constexpr uint32_t frame_deadline_ms = 3000;
constexpr uint32_t event_wait_ms = 120;
constexpr uint32_t release_delay_ms = 3000;
constexpr uint32_t frame_header = 2;

enum slot_state : uint32_t { slot_connecting = 0, slot_connected = 1, slot_disconnected = 2 };

// Shared by the table and the slot's thread, so the record outlives its removal from the table for
// as long as the thread still uses it.
struct slot_record {
  uint32_t state = slot_connecting;
  bool closing = false;           // the thread leaves its loop
  bool closed_by_script = false;  // no disconnect notice then
  tcp_handler handler;            // the connection (the thread's own)
  poller events;                  // the socket and the wake-ups of sends and closes
  std::string host;
  uint16_t port = 0;
  script_key key = 0;
  uint32_t domain_id = 0;
  std::deque<std::string> outgoing;  // whole frames
};
using slot_handle = std::shared_ptr<slot_record>;

// Guarded by tcp_lock().
slot_handle slots[tcp_slot_count];
// Bounds the scans of the table. It is never lowered; freed slots below it are found again by
// free_slot.
uint32_t high_water = 0;  // one past the highest slot ever used
tcp_address_policy policy;

uint32_t object_of(script_key key) { return static_cast<uint32_t>(key); }

// The slot table's closer (tcp_events.h): under the TCP lock.
void close_slot(int32_t slot) {
  if (slot < 0 || uint32_t(slot) >= tcp_slot_count || !slots[slot]) return;
  slot_record& record = *slots[slot];
  record.closing = true;
  record.closed_by_script = true;
  // A thread still connecting is not woken; it sees the flag at the first test of its serving
  // loop.
  if (record.state == slot_connected) record.events.wake();
}

bool closing(slot_record& record) {
  section_guard guard(tcp_lock());
  return record.closing;
}

void set_closing(slot_record& record) {
  section_guard guard(tcp_lock());
  record.closing = true;
}

bool first_outgoing(slot_record& record, std::string& frame) {
  section_guard guard(tcp_lock());
  if (record.outgoing.empty()) return false;
  // The frame is copied and stays queued, so the lock is not held during the socket write and the
  // frame is dropped only after the write succeeded.
  frame = record.outgoing.front();
  return true;
}

void drop_first_outgoing(slot_record& record) {
  section_guard guard(tcp_lock());
  if (!record.outgoing.empty()) record.outgoing.pop_front();
}

// The text goes to the script unless the connection is closing.
void queue_received(slot_record& record, const uint8_t* units, uint32_t count) {
  tcp_input_entry entry{record.key, false, {}};
  entry.data.resize(count);
  for (uint32_t i = 0; i < count; i++) entry.data[i] = get_u16le(units + 2 * i);
  section_guard guard(tcp_lock());
  // The flag is tested under the same lock as the append. Once a script has closed its slot and
  // its inputs were purged, no late text can follow.
  if (!record.closing) append_tcp_input(std::move(entry));
}

// The signed difference survives the wrap of the clock: with now 0xFFFFFF00 and deadline 0x100 it
// is -512, not yet passed; with now 0x101 it is 1, passed.
bool deadline_passed(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) >= 0; }

// A frame being received: its bytes so far and the length it will have.
struct receive_state {
  uint8_t buffer[frame_header + 2 * tcp_frame_max_units] = {};
  uint32_t got = 0;
  uint32_t expected = frame_header;
  uint32_t deadline = 0;
};

// Receives what the frame still lacks; false when the connection must end.
bool receive_some(slot_record& record, int32_t slot, receive_state& in) {
  tcp_slot_clock& clock = slot_clock();
  const uint32_t before = in.got;
  if (TCP_receive(record.handler, in.expected, in.buffer, in.got) < 0) return false;
  // The deadline runs from the first bytes of a frame and later bytes do not extend it, so a slow
  // trickle cannot hold a frame open.
  if (before == 0 && in.got > 0) in.deadline = clock.now_ms() + frame_deadline_ms;
  if (in.expected == frame_header && in.got == frame_header) {
    const uint32_t count = get_u16le(in.buffer);
    // Checked before the expected length grows, since the buffer has room for just
    // tcp_frame_max_units characters.
    if (count > tcp_frame_max_units) {
      write_trace("slot %d : frame of %u characters refused\n", slot, count);
      return false;
    }
    // A count of 5 makes the whole frame 2 + 10 = 12 bytes; the next pass reads the missing 10.
    in.expected = frame_header + 2 * count;
  }
  // A count of 0 leaves the expected length at 2, so an empty frame completes at once and queues
  // an entry without text.
  if (in.got == in.expected) {
    queue_received(record, in.buffer + frame_header, (in.expected - frame_header) / 2);
    in.got = 0;
    in.expected = frame_header;
  }
  if (in.got > 0 && deadline_passed(clock.now_ms(), in.deadline)) {
    write_trace("slot %d : frame not complete in time\n", slot);
    return false;
  }
  return true;
}

// The connected slot's loop: one queued frame out, what arrived in, a wait.
void serve_connection(slot_record& record, int32_t slot) {
  tcp_slot_clock& clock = slot_clock();
  const int socket = record.handler.connection.socket;
  receive_state in;
  bool watching = false;
  while (!closing(record)) {
    std::string frame;
    if (first_outgoing(record, frame)) {
      if (CS_write(record.handler, frame, send_seconds) != 0) break;
      drop_first_outgoing(record);
      // Sending is spaced by this pause, and receiving waits for it too because one thread does
      // both.
      clock.sleep_ms(send_pause_ms);
    }
    // Between frames, a script with its fill of frames waiting reads nothing:
    // the socket is left out of the wait, so the peer's data stays in TCP.
    const bool backed_up = in.got == 0 && pending_tcp_inputs_of(record.key) >= tcp_waiting_frames_max;
    if (backed_up && watching) {
      record.events.forget(socket);
      watching = false;
    } else if (!backed_up && !watching) {
      // If the watch fails the flag stays false and the next pass tries again.
      watching = record.events.watch(socket, false) == 0;
    }
    if (!backed_up && !receive_some(record, slot, in)) break;
    // The wait is bounded, so a paused reader soon looks again at how many inputs its script has
    // left.
    clock.wait_ms(record.events, event_wait_ms);
  }
  set_closing(record);
}

// After the connection: the notice (unless the script closed it), then the
// slot is kept 3 s before it is freed.
void end_slot(slot_record& record, int32_t slot) {
  write_trace("slot %d : disconnecting\n", slot);
  {
    // Wakes are sent under this lock and only in the connected state, so after this change nobody
    // touches the poller that is closed below.
    section_guard guard(tcp_lock());
    record.state = slot_disconnected;
  }
  if (record.handler.connection.socket >= 0) TCP_close_connection(record.handler.connection);
  record.events.close();
  {
    section_guard guard(tcp_lock());
    // When the script closed the slot, close_script_tcp_slot has already removed the map entry,
    // and a notice would reach a script that gave the connection up.
    if (!record.closed_by_script) {
      append_tcp_input({record.key, true, {}});
      forget_tcp_slot(record.key, slot);
    }
  }
  // The sleep is outside the lock. Until the reset below, the slot still counts towards its
  // domain's limit.
  slot_clock().sleep_ms(release_delay_ms);
  write_trace("slot %d : releasing\n", slot);
  section_guard guard(tcp_lock());
  record.outgoing.clear();
  slots[slot].reset();
}

// The addresses of the server's own host names (a name is resolved).
std::vector<net_address> own_server_addresses() {
  std::vector<net_address> out;
  for (bool ipv6 : {false, true}) {
    std::string name = own_host_name(ipv6);
    // A bracketed IPv6 name such as "[::1]" becomes "::1" for the numeric parser.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (name.empty()) continue;
    net_address address{};
    if (parse_numeric_address(name, address)) {
      out.push_back(address);
      continue;
    }
    for (const net_address& resolved : resolve_host_name(name)) out.push_back(resolved);
  }
  return out;
}

int connect_slot(slot_record& record, int32_t slot) {
  tcp_address_policy allowed;
  {
    section_guard guard(tcp_lock());
    // A copy is taken so that resolving names and connecting do not hold the lock.
    allowed = policy;
  }
  for (const net_address& own : own_server_addresses()) allowed.own_addresses.push_back(own);
  const tcp_address_filter filter = [&](const net_address& address) {
    if (script_address_allowed(allowed, address)) return true;
    write_trace("slot %d : address %s refused to scripts\n", slot, format_address(address));
    return false;
  };
  return CS_connect(connect_seconds, record.port, record.host, record.handler.connection, filter);
}

void tcp_slot_thread(int32_t slot, slot_handle handle) {
  slot_record& record = *handle;
  write_trace("slot %d : connecting to %s port %d\n", slot, record.host, int32_t{record.port});
  const int rc = connect_slot(record, slot);
  if (rc != 0) {
    write_trace("error %d in CS_connect()\n", rc);
    write_trace("slot %d : connect failure\n", slot);
  } else {
    write_trace("slot %d : object %u : connect success\n", slot, object_of(record.key));
    {
      section_guard guard(tcp_lock());
      record.state = slot_connected;
    }
    serve_connection(record, slot);
  }
  // Runs after a failed connect as well, so the script gets its disconnect notice in that case
  // too.
  end_slot(record, slot);
}

// A free slot below the mark, or the mark itself; -1 when the table is full.
int32_t free_slot() {
  // With a mark of 3 and slot 1 free this gives 1; with 0 to 2 in use it gives 3, and the caller
  // then raises the mark.
  for (uint32_t i = 0; i < high_water; i++)
    if (!slots[i]) return int32_t(i);
  return high_water < tcp_slot_count ? int32_t(high_water) : -1;
}

uint32_t slots_of_domain(uint32_t domain_id) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < high_water; i++) count += slots[i] && slots[i]->domain_id == domain_id ? 1 : 0;
  return count;
}

}  // namespace

bool narrow_host_text(char* out, uint32_t size, const char16_t* characters, uint32_t count) {
  if (size == 0) return false;
  uint32_t n = 0;
  // One place is kept for the terminator: a size of 4 takes three characters. Those beyond are not
  // copied but are still checked below.
  for (; n < count && n + 1 < size; n++) {
    if (characters[n] > 255) return false;
    out[n] = static_cast<char>(characters[n]);
  }
  for (uint32_t i = n; i < count; i++)
    if (characters[i] > 255) return false;
  out[n] = '\0';
  return true;
}

int open_tcp_slot(uint16_t port, std::string_view host, uint32_t domain_id, script_key key) {
  section_guard guard(tcp_lock());
  // Only slots made here can be closed, so the closer is bound with the first.
  set_tcp_slot_closer(close_slot);
  // A script holds one connection at a time. The old slot stays in the table until its thread
  // frees it, so it still counts in the domain check that follows.
  close_script_tcp_slot(key);
  if (slots_of_domain(domain_id) >= tcp_slots_per_domain) return -1;
  const int32_t slot = free_slot();
  if (slot < 0) return -1;
  auto record = std::make_shared<slot_record>();
  record->host = std::string(host.substr(0, host.find('\0')));
  record->port = port;
  record->key = key;
  record->domain_id = domain_id;
  if (record->events.open() != 0) return -1;
  // The lock is held from here until the map is set. The new thread needs it in connect_slot
  // before it can connect, so it cannot end the slot before the map names it.
  slots[slot] = record;
  try {
    std::thread(tcp_slot_thread, slot, record).detach();
  } catch (const std::system_error&) {
    // Without a thread nothing else would free this entry.
    slots[slot].reset();
    return -1;
  }
  if (uint32_t(slot) == high_water) high_water++;
  assign_tcp_slot(key, slot);
  return 0;
}

void queue_tcp_text(const char16_t* characters, uint32_t count, script_key key) {
  section_guard guard(tcp_lock());
  const int32_t slot = find_tcp_slot(key);
  if (slot < 0 || !slots[slot]) return;
  slot_record& record = *slots[slot];
  if (record.outgoing.size() >= tcp_waiting_frames_max) {
    write_trace("slot %d : %u frames wait to be sent, text dropped\n", slot, uint32_t(record.outgoing.size()));
    return;
  }
  // The count field has 16 bits, so a longer text is cut to 65535 units.
  count = count > 0xFFFF ? 0xFFFF : count;
  std::string frame(frame_header + 2 * count, '\0');
  uint8_t* bytes = reinterpret_cast<uint8_t*>(frame.data());
  put_u16le(bytes, static_cast<uint16_t>(count));
  for (uint32_t i = 0; i < count; i++) put_u16le(bytes + frame_header + 2 * i, characters[i]);
  record.outgoing.push_back(std::move(frame));
  // Frames queued while connecting need no wake; the serving loop looks at the queue before its
  // first wait.
  if (record.state == slot_connected) record.events.wake();
}

void set_tcp_address_policy(const tcp_address_policy& allowed) {
  section_guard guard(tcp_lock());
  // Connections already made are not checked again; the new policy counts for those that copy it
  // from now on.
  policy = allowed;
}

tcp_address_policy current_tcp_address_policy() {
  section_guard guard(tcp_lock());
  return policy;
}

uint32_t used_tcp_slots() {
  section_guard guard(tcp_lock());
  uint32_t count = 0;
  for (uint32_t i = 0; i < high_water; i++) count += slots[i] ? 1 : 0;
  return count;
}

}  // namespace tavrin

/*
 * Resets connection records and gives them their start values. connection_record::clear also
 * clears its channels; setup_connection then fills in what depends on the peer's address and the
 * current tick. The address must therefore be stored between the two calls.
 */
#include "transport/connection.h"

#include "transport/address.h"
#include "transport/frame_format.h"

namespace tavrin {

// Fields are reset one by one because the atomics make the record non-assignable. A field added to
// the struct needs a line here, or a reused record keeps its old value.
void channel_record::clear() {
  una = 0;
  next = 0;
  published = 0;
  written = 0;
  rto_deadline = 0;
  timed_offset = 0;
  timing_mark = 0;
  read = 0;
  received = 0;
  wait = 0;
  ranges.clear();
  ack_pending = false;
  ack_deadline = 0;
  end_state = 0;
  linger_deadline = 0;
  room_requested = false;
  spill = spill_file{};
  proof_first_end = 0;
  proof_end = 0;
}

void connection_record::clear() {
  in_use = false;
  release = false;
  local = false;
  no_linger = false;
  half_open = false;
  proven = false;
  accepted = false;
  proof_failed = false;
  opened_time = 0;
  address = net_address{};
  port = 0;
  info = packet_info{};
  id = 0;
  for (channel_record& c : channels) c.clear();
  in_flight = overhead = max_payload = min_window = window = 0;
  slow_start_threshold = avoidance_count = srtt = rttvar = min_rtt = last_rtt = 0;
  rate_timer = keepalive_time = deadline = 0;
  no_encryption_ch7 = false;
  close_after_output = false;
  close_delay = 0;
  close_armed = false;
  close_time = 0;
  for (uint8_t& b : payload_key) b = 0;
  for (uint8_t& b : mac_key) b = 0;
}

void setup_connection(connection_record& record, uint32_t now) {
  record.local = is_loopback_address(record.address) || is_local_network_address(record.address);
  if (is_ipv4_mapped_address(record.address)) {
    record.overhead = ipv4_frame_overhead;
    record.max_payload = ipv4_max_payload;
    record.min_window = 100 * ipv4_max_payload;
  } else {
    record.overhead = ipv6_frame_overhead;
    record.max_payload = ipv6_max_payload;
    record.min_window = 41 * ipv6_max_payload;
  }
  // Needs min_window from the branch above: the window starts at its minimum, 100 full payloads
  // for IPv4 or 41 for IPv6.
  record.window = record.min_window;
  record.slow_start_threshold = 4294967295u;
  record.srtt = 1000;
  record.avoidance_count = 0;
  record.min_rtt = 3000;
  record.opened_time = now;
  // These sums may wrap with the tick count; time_reached subtracts unsigned, so they still
  // compare correctly.
  record.rate_timer = now + 10000;
  record.keepalive_time = now + 25000;
  record.deadline = now + 3500;
}

}  // namespace tavrin

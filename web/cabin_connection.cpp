/*
 * Serves one cabin connection from its first frame to its removal from the shared cabin table.
 * After the first frame gives the domain number, the thread registers a record and then alternates
 * between sending what other threads left in it and reading one frame. The table is touched only
 * under the cabin guard, while network calls run outside it. Cabin lines go on to the mini-chat,
 * and the record is removed once the exchange ends.
 */
#include "web/cabin_connection.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/trace.h"
#include "server/core/server_journal.h"
#include "server/services/cabins.h"
#include "tcpip/tcp_deadline.h"
#include "web/minichat_post.h"
#include "web/page_buffer.h"
#include "web/request_parameters.h"

namespace tavrin {

namespace {

// The time left is an unsigned difference. Before the deadline it is at most 130000 ms; 1 ms after
// it, the subtraction wraps to 4294967295, above this bound, so a large value means the deadline
// has passed.
constexpr uint32_t keep_alive_passed = 2000000000u;

#ifdef TAVRIN_TEST_HOOKS
std::atomic<uint32_t> frames_handled{0};
#endif
// 1023 units, so that a line with its "L" still fits a frame of 1024.
constexpr uint32_t cabin_out_units = cabin_frame_max_units - 1;  // after the "L"

std::u16string number_text(uint32_t v) {
  std::u16string out;
  for (char c : std::to_string(v)) out += char16_t(c);
  return out;
}

// "%u" as scanf reads it: leading blanks, then digits (a value beyond
// 32 bits is refused).
bool scan_domain_id(std::u16string_view text, uint32_t& id) {
  size_t at = 0;
  while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
  // A minus sign is not skipped, so "-5" has no digits and is refused. Text after the digits is
  // ignored: "12abc" gives 12.
  if (at < text.size() && text[at] == u'+') ++at;
  uint64_t value = 0;
  size_t digits = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at, ++digits) {
    value = value * 10 + uint64_t(text[at] - u'0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is;
    // 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return false;
  }
  if (digits == 0) return false;
  id = uint32_t(value);
  return true;
}

// The pointer leads into the table's vector and holds only while the guard is held: an insert or
// erase by another thread can move the records.
cabin_record* find_cabin(uint32_t domain_id) {
  for (cabin_record& c : cabin_table())
    if (c.domain_id == domain_id) return &c;
  return nullptr;
}

// What the loop sends next, taken from the record under the lock and sent
// after it is released.
struct cabin_outbox {
  char16_t code = 0;
  line_list lines;
};

cabin_outbox take_outbox(cabin_record& cabin) {
  cabin_outbox box;
  box.code = cabin.status_letter;
  cabin.status_letter = 0;
  // Pending lines stay in the record until the cabin is confirmed, while the status letter is
  // taken in either case. The swap leaves the record with an empty list.
  if (cabin.confirmed == 1) box.lines.swap(cabin.pending);
  return box;
}

int send_outbox(tcp_handler& handler, const cabin_outbox& box) {
  // The status letter goes out before the lines, so the cabin learns of a change of state first.
  if (box.code != 0 && send_cabin_frame(handler, &box.code, 1) != 0) return -1;
  for (const std::string& line : box.lines) {
    std::u16string units;
    utf8_to_utf16(line, units);
    units.resize(std::min<size_t>(units.size(), cabin_out_units));
    units.insert(units.begin(), u'L');
    if (send_cabin_frame(handler, units.data(), uint32_t(units.size())) != 0) return -1;
  }
  return 0;
}

// A line from the cabin while its domain's mini-chat is active goes to the
// web callers; otherwise it is dropped. Under the cabin lock.
void take_cabin_line(uint32_t domain_id, std::u16string_view frame) {
  cabin_record* cabin = find_cabin(domain_id);
  // A bare "L" carries no text and is dropped, like a frame with another first letter.
  if (!cabin || cabin->confirmed != 1 || frame.size() < 2 || frame[0] != u'L') return;
  append_journal(u"OUTGOING LINE: MINICHAT <-- CABIN DOMAIN " + number_text(domain_id));
  post_minichat_line(domain_id, frame.substr(1));
}

// The exchange with a registered cabin until it fails, goes silent or the
// server stops.
void serve_cabin(tcp_handler& handler, uint32_t domain_id) {
  std::vector<char16_t> units(cabin_frame_max_units);
  uint32_t keep_alive = tcp_now_ms() + cabin_keep_alive_seconds * 1000u;
  for (;;) {
    cabin_outbox box;
    {
      // The record is looked up again in each round because no pointer outlives the guard. The
      // guard ends before the send, which may wait up to 10 s for a slow cabin.
      cabin_guard guard;
      cabin_record* cabin = find_cabin(domain_id);
      if (!cabin) return;
      box = take_outbox(*cabin);
    }
    if (send_outbox(handler, box) != 0) return;
    uint32_t count = 0;
    int read = read_cabin_frame(handler, str_desc(), units.data(), cabin_frame_max_units, count);
    if (read == cabin_frame_failed || stop_raised(handler)) return;
    // A quiet second counts as an empty frame, so the loop comes round and checks the outbox again
    // even when the cabin says nothing.
    std::u16string_view frame(units.data(), read == cabin_frame_read ? count : 0);
    if (frame == u"K") {
      // Only "K" renews the deadline; a cabin that sends lines but no "K" is still dropped after
      // 130 s.
      keep_alive = tcp_now_ms() + cabin_keep_alive_seconds * 1000u;
    } else if (keep_alive - tcp_now_ms() > keep_alive_passed) {
      return;
    }
    if (!frame.empty()) {
      cabin_guard guard;
      take_cabin_line(domain_id, frame);
    }
#ifdef TAVRIN_TEST_HOOKS
    if (read == cabin_frame_read) frames_handled.fetch_add(1);
#endif
  }
}

void remove_cabin(uint32_t domain_id) {
  cabin_guard guard;
  std::vector<cabin_record>& table = cabin_table();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].domain_id != domain_id) continue;
    // Done before the erase, while the record that owns the list still exists.
    release_line_list(table[i].pending);
    table.erase(table.begin() + std::ptrdiff_t(i));
    break;
  }
  append_journal(u"CABIN " + number_text(domain_id) + u" DISCONNECTED.");
}

}  // namespace

int read_cabin_frame(tcp_handler& handler, str_desc start, char16_t* units, uint32_t capacity,
                     uint32_t& count) {
  // 2 count bytes and 1024 units of 2 bytes: 2050 bytes, the largest frame accepted.
  std::vector<uint8_t> bytes(2 + 2 * size_t(cabin_frame_max_units));
  uint32_t received = uint32_t(std::min<size_t>(start.size(), 2));
  if (received > 0) std::memcpy(bytes.data(), start.data(), received);
  // The target is first the 2 count bytes, then the whole frame. Bytes 3 and 0 mean 3 units, so it
  // becomes 8. A count of 0 leaves it at 2, and the empty frame is complete at once.
  uint32_t expected = 2;
  bool counted = false;
  uint32_t now = tcp_now_ms();
  uint32_t quiet_deadline = tcp_deadline_after(now, 1);
  uint32_t frame_deadline = tcp_deadline_after(now, cabin_frame_seconds);
  for (;;) {
    if (received < expected && TCP_receive(handler, expected, bytes.data(), received) < 0)
      return cabin_frame_failed;
    if (received >= 2 && !counted) {
      uint32_t n = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8;
      // Checked before more is received, so neither the byte buffer nor the caller's units can be
      // overrun.
      if (n > capacity || n > cabin_frame_max_units) return cabin_frame_failed;
      expected = 2 + 2 * n;
      counted = true;
      continue;
    }
    if (received >= expected) {
      count = (expected - 2) / 2;
      for (uint32_t i = 0; i < count; ++i)
        units[i] = char16_t(bytes[2 + 2 * i] | bytes[3 + 2 * i] << 8);
      return cabin_frame_read;
    }
    now = tcp_now_ms();
    // Quiet applies only before the first byte; a frame once begun must be finished by the frame
    // deadline or it fails.
    if (received == 0 && tcp_deadline_passed(now, quiet_deadline)) return cabin_frame_none;
    if (tcp_deadline_passed(now, frame_deadline) || stop_raised(handler)) return cabin_frame_failed;
    // A quiet second with nothing at all received is a quiet frame time too,
    // whatever clock the deadlines follow.
    if (TCP_wait_event(handler, 1) != 0 && received == 0) return cabin_frame_none;
  }
}

int send_cabin_frame(tcp_handler& handler, const char16_t* units, uint32_t count) {
  count = std::min(count, cabin_frame_max_units);
  std::vector<uint8_t> bytes(2 + 2 * size_t(count));
  bytes[0] = uint8_t(count), bytes[1] = uint8_t(count >> 8);
  for (uint32_t i = 0; i < count; ++i) {
    bytes[2 + 2 * i] = uint8_t(units[i]);
    bytes[3 + 2 * i] = uint8_t(units[i] >> 8);
  }
  uint32_t sent = 0;
  uint32_t deadline = tcp_deadline_after(tcp_now_ms(), cabin_frame_seconds);
  for (;;) {
    int result = TCP_send(handler, uint32_t(bytes.size()), bytes.data(), sent);
    // Completion is tested before the error result, so a frame that has gone out whole counts as
    // sent.
    if (result == tcp_buffer_complete || sent >= bytes.size()) return 0;
    if (result < 0) return -1;
    if (tcp_deadline_passed(tcp_now_ms(), deadline) || stop_raised(handler)) return -1;
    TCP_wait_send_room(handler, 1);
  }
}

void run_cabin(tcp_handler& handler, str_desc first_bytes) {
  std::vector<char16_t> units(cabin_frame_max_units);
  uint32_t count = 0;
  if (read_cabin_frame(handler, first_bytes, units.data(), cabin_frame_max_units, count) !=
      cabin_frame_read) {
    write_trace("error: connection %d : could not read domain_id string : close connection\n",
                handler.index);
    return;
  }
  std::u16string_view first(units.data(), count);
  uint32_t domain_id = 0;
  if (!scan_domain_id(first, domain_id)) {
    write_trace("error: connection %d : could not parse domain_id string '%S' : close connection\n",
                handler.index, first);
    return;
  }
  append_journal(u"CABIN " + number_text(domain_id) + u" CONNECTED.");
  {
    cabin_guard guard;
    // Returning here skips remove_cabin, which would otherwise erase the record of the cabin
    // already registered. Search and insert share one guard, so two connections cannot both
    // register the same domain.
    if (find_cabin(domain_id)) return;  // one cabin per domain: the first one stays
    cabin_record record;
    record.domain_id = domain_id;
    cabin_table().push_back(std::move(record));
  }
  serve_cabin(handler, domain_id);
  // serve_cabin returns here on each of its exits, so the record does not outlive the connection.
  remove_cabin(domain_id);
}

#ifdef TAVRIN_TEST_HOOKS
uint32_t cabin_frames_handled() { return frames_handled.load(); }
#endif

}  // namespace tavrin

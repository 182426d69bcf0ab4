/*
 * Turns one public chat request into the jobs, the journal line and the script entries that follow
 * from it. The request passes the size test, the hidden-sender test, the flood rule and the volume
 * test in that order; then the slots in range are collected and ban flags decide who is sent the
 * line. The journal text is built from those hearers, and the scripts get their own copies through
 * a bounded queue with its own lock. The flood table has no lock and relies on being used by one
 * thread.
 */
#include "server/services/chat_relay.h"

#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/sync.h"
#include "server/core/ban_flags.h"
#include "server/core/dispatch_io.h"
#include "server/core/nearby_avatars.h"
#include "server/core/server_journal.h"
#include "server/core/sessions.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr uint32_t flood_window_ms = 1000;
constexpr uint32_t flood_pause_ms = 10000;
constexpr uint32_t flood_lines = 3;
constexpr uint8_t muted_bit = 0x20;
constexpr uint32_t activity_chat = 0x1;
constexpr uint32_t coarse_margin = 1000;
// Indexed by the request's volume, 0 to 3; the handler rejects other values before it reads here.
constexpr uint32_t volume_range[] = {10, 20, 50, 256};

chat_flood_record flood_table[session_count];

critical_section script_lines_lock;
std::deque<script_chat_line> script_lines;  // guarded by script_lines_lock
uint32_t script_lines_dropped = 0;         // guarded by script_lines_lock

// Whether the line passes the flood rule; updates the sender's record.
// A line that starts the flooding passes and leaves flooding set.
bool passes_flood_rule(chat_flood_record& r, uint32_t now) {
  // The pause runs from the first line of the window, not from the line that set flooding. Once
  // more than 10000 ms have passed, the second test fails as well, so the line opens a new window
  // with a count of 1. Unsigned subtraction keeps the differences right when the tick wraps.
  if (r.flooding) {
    if (now - r.window_start <= flood_pause_ms) return false;
    r.flooding = 0;
  }
  if (now - r.window_start <= flood_window_ms) {
    // With lines at 0, 200, 400 and 600 ms of a window, the fourth raises the count to 4, sets
    // flooding and still returns true, which lets the handler send the complaint once.
    if (++r.lines_in_window > flood_lines) r.flooding = 1;
  } else {
    r.window_start = now;
    r.lines_in_window = 1;
  }
  return true;
}

void send(uint8_t channel, uint32_t session, const uint8_t* job, uint32_t size) {
  server_io().put_job(channel_number{channel}, connection_number{session}, job, size);
}

// Whether the receiver may get the sender's line under their ban flags.
bool bans_allow(uint32_t sender, uint32_t receiver) {
  const session_state& s = session_of(sender);
  const session_state& r = session_of(receiver);
  if (std::memcmp(s.at(session_serial), r.at(session_serial), 16) == 0) return true;
  if (r.admin_flag(admin_flag_hidden) || r.admin_flag(admin_flag_server_admin)) return true;
  return !(read_ban_flags(sender) & ban_withholds_own) &&
         !(read_ban_flags(receiver) & ban_withholds_others);
}

// Collects the names for the journal, separated by ", ". A name that would exceed the limit is
// left out whole and sets overflowed, which the journal shows as ", ..".
struct hearers_list {
  std::u16string text;
  bool overflowed = false;

  void add(uint32_t session) {
    avatar_full_name_text name;
    format_avatar_full_name(session_of(session).full_name(), name);
    str16_desc part = text_of(name);
    // The separator's two units count towards the limit, except before the first name.
    size_t needed = part.size() + (text.empty() ? 0 : 2);
    if (text.size() + needed > chat_hearers_max_units) {
      overflowed = true;
      return;
    }
    if (!text.empty()) text += u", ";
    text += part;
  }
};

const char16_t* volume_tag(bool muted, uint32_t volume) {
  if (muted) return u" (MUTED) ";
  if (volume == 0) return u" WHISPER> ";
  if (volume == 3) return u" SHOUT> ";
  return u" > ";
}

// Joins sender, volume tag, hearers and cleaned text, as in "A SHOUT> B, C : hello". Without
// hearers the tag is left out, giving "A : hello".
void journal_chat_line(uint32_t sender, const hearers_list& hearers, bool muted, uint32_t volume,
                       str16_desc text) {
  avatar_full_name_text name;
  format_avatar_full_name(session_of(sender).full_name(), name);
  std::u16string line(text_of(name));
  if (!hearers.text.empty()) line += volume_tag(muted, volume);
  line += hearers.text;
  if (hearers.overflowed) line += u", ..";
  line += u" : ";
  line += clean_chat_text(text);
  append_journal(line);
}

void make_script_line(script_chat_line& line, const uint8_t signature[16],
                      const uint8_t position[12], float range, str16_desc text) {
  std::memcpy(line.signature, signature, 16);
  std::memcpy(line.position, position, 12);
  line.range = range;
  line.text.assign(text);
}

// Takes the line by rvalue so that its text and recipients are moved, not copied, while the lock
// is held. At the limit the oldest line makes room and is counted.
void push_script_line(script_chat_line&& line) {
  section_guard guard(script_lines_lock);
  if (script_lines.size() >= script_chat_lines_max) {
    script_lines.pop_front();
    ++script_lines_dropped;
  }
  script_lines.push_back(std::move(line));
}

// The sender's neighbours whose coarse distance is within range + 1000,
// nearest first, read under the session lock. Their distances are measured
// after it is released: measuring resolves seats, which reads the database,
// and the database lock is always taken before the session lock.
std::vector<uint32_t> chat_candidates(nearby_avatars& view, uint32_t session, uint32_t range) {
  std::vector<uint32_t> out;
  section_guard guard(session_lock());
  if (!view.is_relayed(session)) return out;
  const neighbour_set* set = view.neighbours_of(session);
  if (!set) return out;
  // The stored distance is only coarse, so the limit is widened here and the caller measures
  // exactly. A range of 40 admits neighbours up to 1040. The 64-bit sum cannot wrap.
  uint64_t limit = uint64_t(range) + coarse_margin;
  for (const auto& [distance, other] : set->by_distance()) {
    // The set is ordered by distance, so nothing after this entry can be nearer.
    if (distance > limit) break;
    out.push_back(other);
  }
  return out;
}

}  // namespace

chat_flood_record& chat_flood_table(uint32_t slot) { return flood_table[slot]; }

// Units below 32 start codes that are skipped with their data: 0 to 3 take 2 units, 4 to 7 take 3,
// and 8 to 31 take 9 and leave "{PIC}". A code cut off by the end of the text moves the index past
// it, which just ends the loop.
std::u16string clean_chat_text(str16_desc text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    char16_t unit = text[i];
    if (unit >= 32) {
      if (out.size() < chat_text_max_units) out += unit;
      ++i;
    } else if (unit >= 8) {
      // The mark goes in whole or not at all: at 507 units it fits exactly, at 508 it is dropped.
      if (out.size() + 5 <= chat_text_max_units) out += u"{PIC}";
      i += 9;
    } else {
      i += unit >= 4 ? 3 : 2;
    }
  }
  return out;
}

void relay_chat_line_to_nearby(uint32_t session, const uint8_t position[12], uint32_t range,
                               uint32_t capacity, uint32_t* sessions, uint32_t& count,
                               bool) {
  std::memset(sessions, 0, capacity * sizeof(uint32_t));
  count = 0;
  nearby_avatars& view = nearby_avatar_view();
  // The candidates are a copy made under the session lock, which is free again by the time
  // distances are measured.
  for (uint32_t other : chat_candidates(view, session, range)) {
    if (count >= capacity) break;
    // Either distance suffices, so a listener near the given position hears the line even if the
    // sender's avatar is farther away.
    if (view.distance_between_avatars(session, other) <= range ||
        view.distance_to_avatar(position, other) <= range)
      sessions[count++] = other;
  }
}

void queue_chat_line_for_scripts(const uint8_t signature[16], const uint8_t position[12],
                                 float range, str16_desc text) {
  script_chat_line line;
  make_script_line(line, signature, position, range, text);
  push_script_line(std::move(line));
}

void queue_heard_chat_line_for_scripts(const uint8_t signature[16], const uint8_t position[12],
                                       float range, str16_desc text, uint32_t count,
                                       const uint32_t* sessions) {
  script_chat_line line;
  make_script_line(line, signature, position, range, text);
  line.has_recipients = true;
  line.recipients.assign(sessions, sessions + count);
  push_script_line(std::move(line));
}

uint32_t take_dropped_script_chat_lines() {
  section_guard guard(script_lines_lock);
  const uint32_t dropped = script_lines_dropped;
  script_lines_dropped = 0;
  return dropped;
}

std::vector<script_chat_line> take_script_chat_lines() {
  // Only the swap happens under the lock; the lines are moved into the vector afterwards, so
  // senders are not held up by a long list.
  std::deque<script_chat_line> held;
  {
    section_guard guard(script_lines_lock);
    held.swap(script_lines);
  }
  return std::vector<script_chat_line>(std::make_move_iterator(held.begin()),
                                       std::make_move_iterator(held.end()));
}

int32_t treat_request_send_public_chat_line(uint8_t channel, uint32_t session, uint32_t size,
                                            const uint8_t* job) {
  // The lower bound comes first, because the unsigned subtraction would wrap for a shorter job. An
  // odd remainder would be half a UTF-16 unit.
  if (size < chat_request_header || size > chat_request_max || (size - chat_request_header) % 2)
    return -1;
  using line_request = request_send_public_chat_line;
  session_state& sender = session_of(session);
  if (sender.admin_flag(admin_flag_hidden)) return 0;
  uint32_t units = (size - chat_request_header) / 2;
  std::u16string text(units, u'\0');
  for (uint32_t i = 0; i < units; ++i) text[i] = char16_t(get_u16le(job + line_request::head_size + 2 * i));
  chat_flood_record& flood = flood_table[session];
  if (!passes_flood_rule(flood, server_io().tick_count())) return 0;
  // Read after the rule has run: set here, it means this very line started the flooding, since
  // later ones were stopped above.
  bool flooding = flood.flooding != 0;
  sender.set_u32(session_activity_mask, sender.u32(session_activity_mask) | activity_chat);
  bool muted = (job[line_request::style] & muted_bit) != 0;
  int32_t volume = get_i32le(job + line_request::volume);
  if (volume < 0 || volume > 3) {
    write_trace("channel=%u  session=%d : chat line with volume %d dropped\n", uint32_t(channel),
                int32_t(session), volume);
    return 0;
  }
  uint32_t range = volume_range[volume];
  const uint8_t* position = job + line_request::position;
  // One entry more than there are slots, because the sender is appended after a search that may
  // fill session_count entries.
  static thread_local uint32_t list[session_count + 1];
  uint32_t count = 0;
  // Listeners are sought 20 further out than the volume's range, so volume 1 searches to 40, while
  // the scripts are told 20.
  relay_chat_line_to_nearby(session, position, range + chat_range_margin, session_count, list,
                            count, false);
  list[count++] = session;

  using line_event_layout = event_receive_chat_line;
  std::vector<uint8_t> line_event(line_event_layout::head_size + 2 * units);
  put_u32le(line_event.data(), EVENT_TYPE_RECEIVE_CHAT_LINE);
  put_u16le(line_event.data() + line_event_layout::session_id, session_id(session));
  // The colour, the style and the volume, as they came.
  std::memcpy(line_event.data() + line_event_layout::colour_and_style, job + line_request::colour, 8);
  std::memcpy(line_event.data() + line_event_layout::head_size, job + line_request::head_size,
              2 * units);
  uint8_t complaint[event_receive_chat_flooding_complaint::size];
  put_u32le(complaint, EVENT_TYPE_RECEIVE_CHAT_FLOODING_COMPLAINT);
  put_u16le(complaint + event_receive_chat_flooding_complaint::session_id, session_id(session));

  hearers_list hearers;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t s = list[i];
    // The slots were gathered earlier without a lock being kept, so each is tested again before
    // use.
    if (!is_session_valid(int32_t(s)) || !bans_allow(session, s)) continue;
    // The line that starts flooding is replaced by the complaint. Its receivers are not added to
    // the hearers, so the journal shows it without names.
    if (flooding) {
      if (!muted) send(channel, s, complaint, sizeof complaint);
      continue;
    }
    if (!muted) send(channel, s, line_event.data(), uint32_t(line_event.size()));
    // A muted line still lists those who would have heard it; the sender and hidden sessions stay
    // out of the journal.
    if (s != session && !session_of(s).admin_flag(admin_flag_hidden)) hearers.add(s);
  }
  journal_chat_line(session, hearers, muted, uint32_t(volume), text);
  if (flooding) return 0;
  const uint8_t* signature = sender.at(session_signature);
  // An audible line is queued twice, once without recipients and once with the slots in range. A
  // muted one is queued only in the second form, with the sender as its sole recipient.
  if (!muted) {
    queue_chat_line_for_scripts(signature, position, float(range), text);
    queue_heard_chat_line_for_scripts(signature, position, float(range), text, count, list);
  } else {
    uint32_t self = session;
    queue_heard_chat_line_for_scripts(signature, position, float(range), text, 1, &self);
  }
  return 0;
}

}  // namespace tavrin

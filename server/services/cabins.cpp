/*
 * Keeps the tables of cabins and their participants, and a thread that looks them over about once
 * a second. Each pass first moves every cabin towards active or inactive by whether it has
 * participants, then removes participants whose deadline has passed and announces those who are
 * really gone. Announcements are appended to pending line lists of the cabin and of its
 * participants. One lock guards both tables and the histogram of how long that lock was held,
 * which cabin_guard fills.
 */
#include "server/services/cabins.h"

#include <cstring>
#include <thread>

#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/utf8.h"
#include "server/core/server_journal.h"

namespace tavrin {

namespace {

// Deadlines are compared by unsigned difference, which survives the wrap of the millisecond
// counter. Deadline 1000 at time 1500 gives 4294966796, above the limit, so it has passed;
// deadline 1500 at time 1000 gives 500, still to come.
constexpr uint32_t past_limit = 2000000000u;
constexpr uint32_t leave_name_units = 84;

std::vector<cabin_record> cabins;              // guarded by cabin_lock()
std::vector<participant_record> participants;  // guarded by cabin_lock()
cabin_hold_histogram hold_times;                // guarded by cabin_lock()
// One counter per thread, so it can be changed before the lock is taken.
thread_local uint32_t guard_depth = 0;

void count_hold(std::chrono::steady_clock::duration held) {
  uint64_t ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(held).count());
  uint64_t bucket = ns / (uint64_t(cabin_hold_bucket_us) * 1000);
  // The last bucket also takes every longer hold; longest_ns keeps the true maximum.
  ++hold_times.counts[bucket < cabin_hold_buckets ? bucket : cabin_hold_buckets - 1];
  ++hold_times.holds;
  if (ns > hold_times.longest_ns) hold_times.longest_ns = ns;
}

uint32_t units_before_zero(const char16_t* text, uint32_t capacity) {
  uint32_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

std::u16string name_of(const participant_record& p) {
  return std::u16string(p.name, units_before_zero(p.name, participant_name_units));
}

std::u16string number_text(uint32_t v) {
  std::u16string out;
  for (char c : std::to_string(v)) out += char16_t(c);
  return out;
}

// The count rises on passes with participants and, once the cabin is confirmed, falls on empty
// ones, so a short gap does not end it. If cabin_confirm_passes were 3, three occupied passes
// would confirm the cabin and three empty ones in a row would then make it inactive.
void update_cabin(cabin_record& c) {
  uint32_t n = 0;
  for (const participant_record& p : participants) n += p.domain_id == c.domain_id;
  if (n > 0 && c.activity_count < cabin_confirm_passes) {
    if (++c.activity_count == 1) {
      c.status_letter = u'A';
      append_journal(u"CABIN " + number_text(c.domain_id) + u" ACTIVE ...");
    }
    if (c.activity_count == cabin_confirm_passes) c.confirmed = 1;
  } else if (n == 0 && c.confirmed) {
    if (--c.activity_count == 0) {
      c.confirmed = 0;
      c.status_letter = u'I';
      append_journal(u"CABIN " + number_text(c.domain_id) + u" INACTIVE.");
      release_line_list(c.pending);
    }
  }
}

// The name as HTML text for the browsers' pending lines.
std::u16string escaped_name(std::u16string_view name) {
  std::u16string out;
  for (char16_t c : name) {
    switch (c) {
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'&': out += u"&amp;"; break;
      case u'"': out += u"&#34;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void announce_leaving(const participant_record& p) {
  std::u16string name = name_of(p);
  for (cabin_record& c : cabins) {
    if (c.domain_id != p.domain_id) continue;
    // The cabin's own list gets the name unescaped, whereas the participants' lines below carry it
    // as HTML text.
    line_list_append(c.pending, utf8_of_units(name.c_str(), uint32_t(name.size())) + " leaves");
    break;
  }
  // The name is cut before escaping, so no entity is split. A character grows to at most 5 units,
  // which bounds the line at 84 x 5 + 7 = 427.
  std::u16string line = escaped_name(name.substr(0, leave_name_units)) + u" leaves";
  post_cabin_line(p.domain_id, uint32_t(line.size()), line.c_str());
}

void expire_participant(size_t index) {
  participant_record& p = participants[index];
  // A count of 1 means this is the last entry with this key, name and domain; with others left,
  // the person is still present and nothing is announced.
  if (count_participant_entries(p) == 1) announce_leaving(p);
  append_journal(u"CABIN " + number_text(p.domain_id) + u" > SESSION " + number_text(p.number) +
                 u" (" + name_of(p) + u") > CLOSE");
  release_line_list(p.pending);
  // This comes last because p refers into the table and erasing moves the later records.
  remove_participant(participants, index);
}

}  // namespace

// A local static is built on first use, so the lock is ready even for code that runs before main.
critical_section& cabin_lock() {
  static critical_section lock;
  return lock;
}

cabin_guard::cabin_guard() : outermost_(guard_depth++ == 0) {
  cabin_lock().lock();
  // The clock starts once the lock is held, so waiting is not counted, and only the outermost
  // guard of a thread measures.
  if (outermost_) taken_ = std::chrono::steady_clock::now();
}

cabin_guard::~cabin_guard() {
  // The hold is counted before unlocking because the histogram is guarded by the same lock.
  if (outermost_) count_hold(std::chrono::steady_clock::now() - taken_);
  --guard_depth;
  cabin_lock().unlock();
}

cabin_hold_histogram read_cabin_hold_histogram() {
  section_guard guard(cabin_lock());
  return hold_times;
}

void clear_cabin_hold_histogram() {
  section_guard guard(cabin_lock());
  hold_times = cabin_hold_histogram();
}

double cabin_hold_percentile_us(const cabin_hold_histogram& h, uint32_t per_mille) {
  if (h.holds == 0) return 0;
  // The rank is rounded up: 10 holds at 950 per mille give (9500 + 999) / 1000 = 10, the tenth
  // shortest. The result is the upper edge of the bucket that holds this rank, not an exact time.
  uint64_t wanted = (h.holds * per_mille + 999) / 1000, seen = 0;
  for (uint32_t i = 0; i < cabin_hold_buckets; ++i) {
    seen += h.counts[i];
    if (seen >= wanted) return double((i + 1) * cabin_hold_bucket_us);
  }
  return double(cabin_hold_buckets * cabin_hold_bucket_us);
}

// The caller must hold cabin_lock() for as long as it uses the reference, since the cabin thread
// changes these tables too.
std::vector<cabin_record>& cabin_table() { return cabins; }
std::vector<participant_record>& participant_table() { return participants; }

std::string utf8_of_units(const char16_t* text, uint32_t capacity) {
  std::string out;
  uint32_t n = units_before_zero(text, capacity);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A surrogate pair becomes one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600. A half without its partner becomes a question mark.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
    } else if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF) {
      out += '?';
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// The caller must hold the cabin lock. False means only that the line was too long; a domain
// without participants still gives true.
bool post_cabin_line(uint32_t domain_id, uint32_t capacity, const char16_t* text) {
  uint32_t n = units_before_zero(text, capacity);
  if (n > cabin_line_max_units) {
    write_trace("cabin: a line of %u units for domain %u is dropped\n", n, domain_id);
    return false;
  }
  std::string line = utf8_of_units(text, n);
  for (participant_record& p : participants)
    if (p.domain_id == domain_id) line_list_append(p.pending, line);
  return true;
}

void line_list_append(line_list& list, std::string text) { list.push_back(std::move(text)); }

// Swapping with a temporary gives the list's storage away to be freed, where clearing could keep
// it.
void release_line_list(line_list& list) { line_list().swap(list); }

// A record in the table counts itself. Names are compared over the whole array, including what
// follows the closing zero.
uint32_t count_participant_entries(const participant_record& p) {
  uint32_t count = 0;
  for (const participant_record& q : participants)
    count += std::memcmp(q.key, p.key, 16) == 0 && std::memcmp(q.name, p.name, sizeof p.name) == 0 &&
             q.domain_id == p.domain_id;
  return count;
}

void remove_participant(std::vector<participant_record>& table, size_t index) {
  table.erase(table.begin() + std::ptrdiff_t(index));
}

void run_cabin_pass(uint32_t now) {
  cabin_guard guard;
  for (cabin_record& c : cabins) update_cabin(c);
  // Going backwards keeps the indexes still to be visited valid when a record is erased. Cabins
  // were updated first, so a participant removed here still counted for this pass.
  for (size_t i = participants.size(); i-- > 0;)
    if (participants[i].deadline - now > past_limit) expire_participant(i);
}

void start_cabin_thread() {
  {
    // The tables are emptied before the thread exists, so its first pass starts from nothing.
    section_guard guard(cabin_lock());
    cabins.clear();
    participants.clear();
  }
  try {
    std::thread([] {
      for (;;) {
        run_cabin_pass(tick_count_ms());
        sleep_ms(1000);
      }
    }).detach();
  } catch (...) {
    // std::thread throws when the system cannot create a thread.
    program_error("the cabin thread could not be started");
  }
}

}  // namespace tavrin

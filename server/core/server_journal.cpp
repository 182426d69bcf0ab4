/*
 * Lines pass through two stages. Formatting stamps the text and appends it to a shared vector; a
 * flush takes the whole vector and hands it, oldest line first, to one llg_writer, which cuts each
 * line into rows keyed by day and sequence number. The same writer removes expired rows as it
 * goes, so the table is trimmed only when something is written.
 */
#include "server/core/server_journal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "database/key_encoding.h"
#include "foundation/bytes.h"
#include "foundation/calendar.h"
#include "platform/sync.h"
#include "server/core/row_access.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_llg.h"

namespace tavrin {

namespace {

constexpr int32_t journal_keep_days = 30;

std::atomic<local_time_source> clock_source{nullptr};

calendar_time journal_now() {
  local_time_source source = clock_source.load(std::memory_order_acquire);
  return source ? source() : local_time();
}

using journal_line = std::u16string;

critical_section journal_lock;
std::vector<journal_line> journal;  // guarded by journal_lock

void append_formatted(std::string_view prefix, str16_desc text) {
  auto buffer = std::make_unique<char16_t[]>(journal_line_units);
  size_t length = 0;
  format_journal_line(buffer.get(), length, prefix, text);
  journal_line line(buffer.get(), length);
  section_guard guard(journal_lock);
  journal.push_back(std::move(line));
}

int32_t today() {
  calendar_time now = journal_now();
  return int32_t(calendar_day_number(now.year, now.month, now.day));
}

// Deletes the oldest row when it is more than 30 days before `day`;
// whether it did.
bool delete_expired_row(int32_t day) {
  // The zeroed key with search_first is expected to land on the lowest day. The limit is
  // inclusive: on day 100 a row of day 70 stays and one of day 69 goes.
  uint8_t row[llg_row_size] = {};
  table_handle table = server_tables[table_llg];
  if (!find_row(table, row, sizeof row, search_first, "PRIMARY") ||
      day - get_i32le(row + llg_day) <= journal_keep_days)
    return false;
  delete_row(table, row, sizeof row, "PRIMARY");
  return true;
}

// Probes with the highest possible seq, so the less-or-equal search lands on the day's last row:
// after rows 0 to 4 the answer is 5. Landing on an earlier day, or on nothing, means the day has
// no rows yet and numbering starts at 0.
uint32_t next_seq(int32_t day) {
  uint8_t row[llg_row_size] = {};
  put_i32le(row + llg_day, day);
  put_u32le(row + llg_seq, 0xFFFFFFFFu);
  if (find_row(server_tables[table_llg], row, sizeof row, search_less_or_equal, "PRIMARY") &&
      get_i32le(row + llg_day) == day)
    return get_u32le(row + llg_seq) + 1;
  return 0;
}

// Writes lines in order inside one transaction. It remembers the day's
// next seq and, once the oldest row is recent enough, that no row is due
// for deletion, so that each line costs its inserts only; a new day
// starts both afresh.
class llg_writer {
 public:
  void write(str16_desc text) {
    if (text.empty()) return;
    // The day is taken when the line is written, not when it was stamped, so a line stamped 23:59
    // and flushed after midnight is filed under the new day.
    int32_t day = today();
    if (!started_ || day != day_) {
      started_ = true;
      day_ = day;
      old_rows_done_ = false;
      seq_ = next_seq(day);
    }
    // At most one old row goes per line written, so a backlog shrinks gradually; the look-up stops
    // once nothing was deleted.
    if (!old_rows_done_) old_rows_done_ = !delete_expired_row(day_);
    for (size_t offset = 0; offset < text.size(); offset += llg_units_per_row) {
      size_t piece = std::min<size_t>(llg_units_per_row, text.size() - offset);
      uint8_t row[llg_row_size] = {};
      put_i32le(row + llg_day, day_);
      put_u32le(row + llg_seq, seq_++);
      // A 500-unit line becomes pieces of 240, 240 and 20 units, with continued 0, 1, 1 and more
      // 1, 1, 0.
      row[llg_continued] = offset > 0;
      row[llg_more] = offset + piece < text.size();
      put_u32le(row + llg_length, uint32_t(piece));
      for (size_t i = 0; i < piece; ++i) put_u16le(row + llg_text + 2 * i, text[offset + i]);
      insert_row(server_tables[table_llg], row, sizeof row);
    }
  }

 private:
  bool started_ = false;
  bool old_rows_done_ = false;
  int32_t day_ = 0;
  uint32_t seq_ = 0;
};

}  // namespace

void format_journal_line(char16_t buffer[journal_line_units], size_t& length,
                         std::string_view prefix, str16_desc text) {
  calendar_time now = journal_now();
  length = 0;
  // The stamp takes 8 units, which leaves 4088 for prefix and text together.
  auto put = [&](char16_t unit) {
    if (length < journal_line_units) buffer[length++] = unit;
  };
  put(u'[');
  put(char16_t(u'0' + now.hour / 10 % 10));
  put(char16_t(u'0' + now.hour % 10));
  put(u':');
  put(char16_t(u'0' + now.minute / 10 % 10));
  put(char16_t(u'0' + now.minute % 10));
  put(u']');
  put(u' ');
  // Going through uint8_t keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9,
  // not 0xFFE9.
  for (char c : prefix) put(char16_t(uint8_t(c)));
  for (char16_t unit : text) put(unit);
}

void append_journal(str16_desc text) { append_formatted({}, text); }

void append_journal_and_flush(std::string_view prefix, str16_desc text) {
  append_formatted(prefix, text);
  flush_journal();
}

void append_journal_and_flush(str16_desc text) { append_journal_and_flush({}, text); }

void flush_journal() {
  std::vector<journal_line> lines;
  {
    // Lines appended after the swap wait for the next flush.
    section_guard guard(journal_lock);
    lines.swap(journal);
  }
  llg_writer writer;
  for (const journal_line& line : lines) writer.write(line);
}

// Bypasses the pending list and adds no stamp; the temporary writer looks up the next seq afresh
// on each call.
void store_journal_line(str16_desc text) { llg_writer().write(text); }

void set_journal_clock(local_time_source source) {
  clock_source.store(source, std::memory_order_release);
}

size_t pending_journal_lines() {
  section_guard guard(journal_lock);
  return journal.size();
}

}  // namespace tavrin

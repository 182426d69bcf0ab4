/*
 * Checks a lag job's length against its count, replaces the stored list whole and then notes the
 * lag window, so the new list is in place first.
 */
#include "client/core/lag_report.h"

#include "client/core/dialog_notes.h"
#include "client/core/information_records.h"
#include "foundation/bytes.h"

namespace tavrin {

int32_t treat_event_get_lag_info(uint8_t, uint32_t, const uint8_t* job, uint32_t size) {
  if (size < 8) return -1;
  uint32_t count = get_u32le(job + 4);
  // The match must be exact: a count of 2 needs 156 bytes.
  if (count > lag_entries_limit || size != 8 + uint64_t(count) * lag_entry_size) return -1;
  counted_entries list;
  list.count = count;
  list.bytes.assign(job + 8, job + size);
  information_writers::replace_lag_list(std::move(list));
  note_dialog(lag_window, 200);
  return 0;
}

}  // namespace tavrin

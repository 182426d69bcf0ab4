/*
 * Changes one setting of a listener row by reading the whole row, altering the field and writing
 * the row back by the same "pid" key. The other fields therefore keep their values. Neither
 * function creates a row; add_default_listener in listeners.cpp does that.
 */
#include "script/machine/listen_settings.h"

#include <cstring>

#include "foundation/bytes.h"
#include "script/machine/listeners.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_listeners2.h"

namespace tavrin::script {

namespace {

bool read_listener(uint32_t object_id, uint32_t item, uint8_t row[listeners2_row_size]) {
  std::memset(row, 0, listeners2_row_size);
  put_u32le(row + listener_object, object_id);
  put_u32le(row + listener_item, item);
  return find_row(server_tables[table_listeners2], row, listeners2_row_size, search_equal, "pid");
}

}  // namespace

// The range is stored unchecked; deliver_listen_line treats zero, a negative number or NaN as
// hearing nothing.
int32_t store_listen_range(uint32_t object_id, uint32_t item, float range) {
  uint8_t row[listeners2_row_size];
  if (!read_listener(object_id, item, row)) return -1;
  put_f32le(row + listener_range_offset, range);
  update_row(server_tables[table_listeners2], row, sizeof row, "pid");
  return 0;
}

int32_t store_listen_filter(uint32_t object_id, uint32_t item, const char16_t* filter, uint32_t count) {
  uint32_t length = 0;
  while (length < count && filter[length] != 0) length++;
  // Exactly 128 units fit, with no zero after them; the reader in listeners.cpp stops at 128 as
  // well.
  if (length > listener_filter_units) return -1;
  uint8_t row[listeners2_row_size];
  if (!read_listener(object_id, item, row)) return -1;
  // Clears the old filter first: "hi" written over "hello" would otherwise read back as "hillo".
  std::memset(row + listener_filter_offset, 0, 2 * listener_filter_units);
  for (uint32_t i = 0; i < length; i++) put_u16le(row + listener_filter_offset + 2 * i, filter[i]);
  update_row(server_tables[table_listeners2], row, sizeof row, "pid");
  return 0;
}

}  // namespace tavrin::script

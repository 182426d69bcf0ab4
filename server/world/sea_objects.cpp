#include "server/world/sea_objects.h"

#include "foundation/bytes.h"
#include "server/core/layout_sea_object.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"

namespace tavrin {

// Placeholder until the sea pass lands: the row {id, 60}; an existing row
// stays as it is.
void add_sea_object(uint32_t id) {
  uint8_t row[sea_object_row_size] = {};
  put_u32le(row + sea_object_id, id);
  put_i32le(row + sea_object_counter, sea_object_new_counter);
  insert_row_unless_present(server_tables[table_sea_object], row, sizeof row);
}

}  // namespace tavrin

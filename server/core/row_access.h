// server/core/row_access.h: reading and writing server table rows where a
// failure other than "no record" (or, where allowed, "duplicate key") means
// that the database cannot be trusted: such a failure ends the process
// after a crash report. Any thread, inside or outside a transaction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/database.h"
#include "foundation/str_desc.h"

namespace tavrin {

// True when a row was found (copied into `row`), false on "no record".
bool find_row(table_handle table, void* row, size_t size, uint16_t mode, str_desc index);
// The row must be stored.
void insert_row(table_handle table, const void* row, size_t size);
// True when inserted, false when its key already existed.
bool insert_row_unless_present(table_handle table, const void* row, size_t size);
// The row must exist and be updated.
void update_row(table_handle table, const void* row, size_t size, str_desc index);
// The row must exist and be deleted.
void delete_row(table_handle table, const void* row, size_t size, str_desc index);

}  // namespace tavrin

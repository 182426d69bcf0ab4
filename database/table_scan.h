// database/table_scan.h: a forward walk over every record of a table.
//
// db_scan_table hands the table's records to a visitor in ascending order
// of one index: the records, checks and errors of a db_retrieve "first"
// followed by "greater" retrieves on that index until -238, all inside one
// transaction, but in one call and without copying each record out. The
// visitor sees a view of the record's bytes (the table's record size),
// valid only until it returns.
//
// Calling rules: like every data function, the walk holds the global
// database lock and runs in the caller's explicit transaction or an
// implicit one of its own. The visitor must not call the database engine:
// in an implicit transaction any data call ends the process (no
// transaction nests in another), and in an explicit one a change to the
// database ends it once the visitor returns, with a trace line (the walk's
// position would no longer mean anything).
//
// Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "database/database.h"

namespace tavrin {

// True to go on, false to stop the walk.
using db_scan_visitor = bool (*)(void* context, const uint8_t* record, size_t size);

// 0 when the walk reached the last record or the visitor stopped it;
// otherwise the error the retrieve of the failing record would return
// (-206, -223 before any record; -255 for a record whose key is not above
// the one before it, ...), the records before it having been visited.
int32_t db_scan_table(table_handle table, str_desc index_name, db_scan_visitor visit, void* context);

// The same with any callable bool(const uint8_t* record, size_t size).
template <class visitor_type>
int32_t db_scan_table(table_handle table, str_desc index_name, visitor_type& visit) {
  return db_scan_table(
      table, index_name,
      [](void* context, const uint8_t* record, size_t size) -> bool {
        return (*static_cast<visitor_type*>(context))(record, size);
      },
      &visit);
}

}  // namespace tavrin

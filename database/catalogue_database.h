// database/catalogue_database.h: a database whose tables a program lists in
// a catalogue (each table's name, schema text and indexes, in a fixed order).
//
// Creating such a database makes the file with every table and index;
// opening it opens every table into the caller's handle array by catalogue
// position, creating a table that is missing (and, when asked, the missing
// indexes of a table that exists). Every failure is traced with the call
// that failed and returned; a failed open leaves nothing open.
//
// Built on the public interface only; any thread, like the calls it makes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "database/database.h"
#include "foundation/str_desc.h"

namespace tavrin {

struct catalogue_index_entry {
  str_desc name;
  str_desc columns;  // column names separated by commas, blanks allowed after a comma
};

// One catalogue row: up to `max_indexes` indexes, the unused ones unnamed.
template <size_t max_indexes>
struct catalogue_table_entry {
  str_desc name;
  uint32_t record_size;
  str_desc schema;
  std::array<catalogue_index_entry, max_indexes> indexes;

  constexpr size_t index_count() const {
    size_t n = 0;
    while (n < indexes.size() && !indexes[n].name.empty()) ++n;
    return n;
  }
};

// What the catalogue functions read of a row.
struct catalogue_table {
  str_desc name;
  str_desc schema;
  std::span<const catalogue_index_entry> indexes;
};

template <size_t max_indexes>
constexpr catalogue_table catalogue_view(const catalogue_table_entry<max_indexes>& entry) {
  return {entry.name, entry.schema, {entry.indexes.data(), entry.index_count()}};
}

// The views of a whole catalogue, in its order.
template <size_t max_indexes, size_t count>
constexpr std::array<catalogue_table, count> catalogue_views(
    const std::array<catalogue_table_entry<max_indexes>, count>& catalogue) {
  std::array<catalogue_table, count> views{};
  for (size_t i = 0; i < count; ++i) views[i] = catalogue_view(catalogue[i]);
  return views;
}

// How one program's catalogue differs from another's.
struct catalogue_rules {
  // A failed index creation's trace line is followed by an empty line.
  bool blank_line_after_index_failure = false;
  // Opening a table that exists first creates its missing indexes.
  bool complete_indexes_on_open = false;
};

// The table with every index of the row, in order.
int32_t create_catalogue_table(db_handle db, const catalogue_table& table,
                               const catalogue_rules& rules);
// The indexes of the row that the stored table lacks.
int32_t create_missing_catalogue_indexes(db_handle db, const catalogue_table& table);
// Opens the row's table (creating it when missing): a table handle or a code.
table_handle open_catalogue_table(db_handle db, const catalogue_table& table,
                                  const catalogue_rules& rules);

// Makes the file with every table of the catalogue, then closes it.
int32_t create_catalogue_database(str_desc path, std::span<const catalogue_table> tables,
                                  const catalogue_rules& rules);
// Opens the file (made first when it does not exist) and every table into
// handles[position]: the database handle, or a code with nothing left open.
db_handle open_catalogue_database(str_desc path, std::span<const catalogue_table> tables,
                                  std::span<table_handle> handles, const catalogue_rules& rules);

}  // namespace tavrin

// The client's layout headers against their tables' schema texts, parsed by
// the database's schema parser: a field named like a column has that
// column's offset and width; any other field lies inside one column that
// the layout does not name; fields never overlap.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "client/core/layout_area_changes.h"
#include "client/core/layout_async_delete.h"
#include "client/core/layout_cache_oash.h"
#include "client/core/layout_cache_parameter.h"
#include "client/core/layout_cache_server.h"
#include "client/core/layout_cached_container.h"
#include "client/core/layout_cached_object.h"
#include "client/core/layout_known_servers.h"
#include "database/schema.h"

namespace tavrin {
namespace {

// The record size is written by hand beside each schema, so a column added at the end of a row is
// noticed even when no listed field moves.
struct table_layout {
  str_desc schema;
  uint32_t record_size;
  std::span<const row_field> fields;
};

const table_layout layouts[] = {
    {cache_catalogue[cache_server].schema, 20, cache_server_row_fields},
    {cache_catalogue[cache_area_changes].schema, 130, area_changes_fields},
    {cache_catalogue[cache_cached_container].schema, 500, old_cached_container_fields},
    {cache_catalogue[cache_cached_container2].schema, 8000, cached_container2_fields},
    {cache_catalogue[cache_async_delete].schema, 25, async_delete_fields},
    {cache_catalogue[cache_parameter].schema, 458, cache_parameter_row_fields},
    {cache_catalogue[cache_cached_object].schema, 500, cached_object4_fields},
    {cache_catalogue[cache_oash].schema, 448, cache_oash_fields},
    {inventory_catalogue[inventory_client_urls].schema, 1024, client_url2_fields},
    {inventory_catalogue[inventory_server_urls].schema, 902, known_server_fields},
};

// Null is an ordinary answer here: it means the field describes a part of a column, and the caller
// goes on to column_holding().
const column_definition* column_named(const table_definition& table, str_desc name) {
  for (uint32_t i = 0; i < table.column_count; ++i)
    if (db_name_equals(table.columns[i].name, name)) return &table.columns[i];
  return nullptr;
}

// The field must lie wholly inside one column, and touching its end is allowed. With a column at
// offset 4 of size 16, a field at 16 of size 4 fits (20 <= 20), while one at 18 of size 4 does not
// (22 > 20).
const column_definition* column_holding(const table_definition& table, const row_field& field) {
  for (uint32_t i = 0; i < table.column_count; ++i) {
    const column_definition& c = table.columns[i];
    if (field.offset >= c.offset && field.offset + field.size <= c.offset + c.size) return &c;
  }
  return nullptr;
}

TEST(CacheRowLayout, EveryNamedFieldMatchesItsTableSchema) {
  for (const table_layout& layout : layouts) {
    SCOPED_TRACE(std::string(layout.schema));
    table_definition table{};
    // A schema that does not parse ends the test here, since every check below reads the parsed
    // table.
    ASSERT_EQ(db_construct_table_definition(table, layout.schema), 0);
    EXPECT_EQ(table.record_size, layout.record_size);
    for (const row_field& field : layout.fields) {
      SCOPED_TRACE(std::string(field.name));
      // A field with a column's name must match it exactly and needs no search for a holder.
      if (const column_definition* column = column_named(table, field.name)) {
        EXPECT_EQ(field.offset, column->offset);
        EXPECT_EQ(field.size, column->size);
        continue;
      }
      const column_definition* holder = column_holding(table, field);
      ASSERT_NE(holder, nullptr) << "the field crosses a column or the end of the row";
      // A column is described either whole or by its parts. If both were listed, the pair would
      // also fail the overlap check below.
      for (const row_field& other : layout.fields)
        EXPECT_FALSE(db_name_equals(holder->name, other.name)) << "inside the named column";
    }
    // Starting j at i + 1 compares each pair once and no field with itself. Neighbours may touch:
    // offset 0 with size 4 and offset 4 pass, because 0 + 4 <= 4.
    for (size_t i = 0; i < layout.fields.size(); ++i)
      for (size_t j = i + 1; j < layout.fields.size(); ++j) {
        const row_field& a = layout.fields[i];
        const row_field& b = layout.fields[j];
        EXPECT_TRUE(a.offset + a.size <= b.offset || b.offset + b.size <= a.offset)
            << a.name << " overlaps " << b.name;
      }
  }
}

}  // namespace
}  // namespace tavrin

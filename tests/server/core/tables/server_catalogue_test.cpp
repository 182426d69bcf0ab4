#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "server/core/tables/server_catalogue.h"

namespace tavrin {
namespace {

// Sum of the column sizes of a schema text: each column is a type word with
// its size in bytes right after it (no size means 1) and a name.
uint32_t schema_size(str_desc schema, std::set<std::string>& columns) {
  std::istringstream words{std::string(schema)};
  std::string type, name;
  uint32_t total = 0;
  while (words >> type >> name) {
    size_t digits = type.find_first_of("0123456789");
    total += digits == std::string::npos ? 1 : uint32_t(std::stoul(type.substr(digits)));
    columns.insert(name);
  }
  return total;
}

TEST(ServerCatalogue, SizesAndIndexColumnsAgreeWithTheSchemas) {
  std::set<std::string> names;
  for (const auto& table : server_table_catalogue) {
    std::set<std::string> columns;
    EXPECT_EQ(schema_size(table.schema, columns), table.record_size) << table.name;
    EXPECT_GE(table.index_count(), 1u) << table.name;
    for (size_t i = 0; i < table.index_count(); ++i) {
      std::string list(table.indexes[i].columns);
      std::istringstream parts(list);
      for (std::string column; std::getline(parts, column, ',');) {
        column.erase(0, column.find_first_not_of(' '));
        EXPECT_TRUE(columns.count(column)) << table.name << " index " << table.indexes[i].name;
      }
    }
    EXPECT_TRUE(names.insert(std::string(table.name)).second) << table.name;
  }
  EXPECT_EQ(server_table_catalogue[table_group_menu].record_size, 483u);
  EXPECT_EQ(server_table_catalogue[table_forum_image].record_size, 32796u);
  EXPECT_EQ(server_table_catalogue[table_vehic].record_size, 4u);
  EXPECT_EQ(server_table_catalogue[table_appfo].name, "APPFO");
}

}  // namespace
}  // namespace tavrin

#include "inventory/item_search.h"

#include <algorithm>

#include "database/database.h"
#include "database/search_mode.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"
#include "inventory/item_lines.h"

namespace tavrin {

namespace {

// What the walk needs of each row, read once in key order (neighbouring
// rows share their pages, where a walk along the links would jump across
// the whole table). Only the rows that can be listed (folders, and the
// items that are listed themselves) are kept whole.
struct row_facts {
  int64_t key;
  int64_t first_child;
  int64_t next;
  bool folder;
  bool listed;
  uint32_t kept;  // index into the kept rows
};

constexpr uint32_t not_kept = UINT32_MAX;

struct table_facts {
  std::vector<row_facts> rows;  // ascending keys
  std::vector<item_row> kept;
  // rows' index by key - first key when the keys are dense enough (the
  // usual table: keys given in turn), else empty and looked up by halving.
  std::vector<uint32_t> by_key;
};

constexpr uint32_t no_row = UINT32_MAX;

void index_dense_keys(table_facts& facts) {
  if (facts.rows.empty()) return;
  const uint64_t span = uint64_t(facts.rows.back().key - facts.rows.front().key) + 1;
  if (span > 4 * uint64_t(facts.rows.size()) + 4096) return;
  facts.by_key.assign(size_t(span), no_row);
  for (size_t i = 0; i < facts.rows.size(); ++i)
    facts.by_key[size_t(facts.rows[i].key - facts.rows.front().key)] = uint32_t(i);
}

bool next_row_in_key_order(item_row& row, bool first) {
  const int32_t rc = db_retrieve(inventory_tables.tables[inventory_items], row.data(), row.size(),
                                 first ? search_first : search_greater, "key");
  if (rc == db_error_not_found) return false;
  if (rc != 0) inventory_database_failure("search", "db_retrieve", rc);
  return true;
}

table_facts read_table_facts(const line_pattern& pattern, bool worn_only) {
  table_facts facts;
  item_row row;
  for (bool first = true; next_row_in_key_order(row, first); first = false) {
    const bool folder = is_folder(row);
    const bool listed = worn_only ? (!folder && row[item_field::wear_data] != 0) : pattern.matches(row);
    uint32_t kept = not_kept;
    if (folder || listed) {
      kept = uint32_t(facts.kept.size());
      facts.kept.push_back(row);
    }
    facts.rows.push_back({item_key(row), item_link(row, item_field::first_child), item_link(row, item_field::next),
                          folder, listed, kept});
  }
  index_dense_keys(facts);
  return facts;
}

const row_facts* find_facts(const table_facts& facts, int64_t key) {
  if (!facts.by_key.empty()) {
    const uint64_t at = uint64_t(key - facts.rows.front().key);
    if (key < facts.rows.front().key || at >= facts.by_key.size() || facts.by_key[size_t(at)] == no_row)
      return nullptr;
    return &facts.rows[facts.by_key[size_t(at)]];
  }
  auto at = std::lower_bound(facts.rows.begin(), facts.rows.end(), key,
                             [](const row_facts& r, int64_t k) { return r.key < k; });
  return at == facts.rows.end() || at->key != key ? nullptr : &*at;
}

const row_facts& facts_of(const table_facts& facts, int64_t key) {
  const row_facts* found = find_facts(facts, key);
  if (!found) {
    write_trace("error: search() : inventory row %d is missing\n", key);
    program_error("an inventory row that must exist is missing");
  }
  return *found;
}

// Appends the chain's listed rows from `first` at depth; true when any was.
bool list_chain(const table_facts& facts, int64_t first, int32_t depth, std::vector<search_line>& lines) {
  bool any = false;
  for (int64_t key = first; key != no_item;) {
    const row_facts& row = facts_of(facts, key);
    bool listed = row.listed;
    if (row.folder) {
      lines.push_back({facts.kept[row.kept], depth});
      const bool below = list_chain(facts, row.first_child, depth + 1, lines);
      if (!listed && !below) lines.pop_back();  // nothing was added below it
      listed = listed || below;
    } else if (listed) {
      lines.push_back({facts.kept[row.kept], depth});
    }
    any = any || listed;
    key = row.next;
  }
  return any;
}

}  // namespace

std::vector<search_line> list_search_matches(const std::string& pattern, bool worn_only) {
  const table_facts facts = read_table_facts(line_pattern(pattern), worn_only);
  std::vector<search_line> lines;
  list_chain(facts, root_folder, 0, lines);
  return lines;
}

}  // namespace tavrin

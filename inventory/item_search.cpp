#include "inventory/item_search.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "database/table_scan.h"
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
};

// A row as the walk follows it, in two words so that the whole tree stays
// in the processor's caches however the links jump about: its next row as
// a position in the rows read, and its kept row with two flags. A folder's
// first child is beside its kept row (every folder is kept).
struct walk_node {
  uint32_t next;
  uint32_t kept;  // index into the kept rows, or not_kept; the flags below
};

struct kept_row {
  item_row row;
  uint32_t first_child;  // a folder's, as a position in the rows read
  uint32_t from;         // its own position in the rows read
};

constexpr uint32_t no_row = UINT32_MAX;
constexpr uint32_t missing_row = UINT32_MAX - 1;  // a link to a key that is not there
constexpr uint32_t folder_flag = 1u << 31;
constexpr uint32_t listed_flag = 1u << 30;
constexpr uint32_t kept_mask = listed_flag - 1;
constexpr uint32_t not_kept = kept_mask;

struct table_facts {
  std::vector<row_facts> rows;   // ascending keys
  std::vector<walk_node> nodes;  // one per row, same order
  std::vector<kept_row> kept;
};

// Takes each row as the table's walk hands it out, in key order; only the
// rows kept are copied.
class fact_reader {
 public:
  fact_reader(const line_pattern& pattern, bool worn_only) : pattern_(pattern), worn_only_(worn_only) {}

  bool operator()(const uint8_t* row, size_t size) {
    if (size != item_field::size) inventory_database_failure("search", "db_retrieve", db_error_record_size_differs);
    const bool folder = row[item_field::type] == item_folder;
    const bool listed = worn_only_ ? (!folder && row[item_field::wear_data] != 0) : pattern_.matches(row);
    uint32_t kept = not_kept;
    if (folder || listed) {
      kept = uint32_t(facts.kept.size());
      facts.kept.emplace_back();
      kept_row& copy = facts.kept.back();
      std::memcpy(copy.row.data(), row, item_field::size);
      copy.first_child = no_row;
      copy.from = uint32_t(facts.rows.size());
    }
    facts.rows.push_back({get_i64le(row + item_field::key), get_i64le(row + item_field::first_child),
                          get_i64le(row + item_field::next)});
    facts.nodes.push_back({no_row, kept | (folder ? folder_flag : 0) | (listed ? listed_flag : 0)});
    return true;
  }

  table_facts facts;

 private:
  const line_pattern& pattern_;
  const bool worn_only_;
};

table_facts read_table_facts(const line_pattern& pattern, bool worn_only) {
  fact_reader reader(pattern, worn_only);
  const int32_t rc = db_scan_table(inventory_tables.tables[inventory_items], "key", reader);
  // A failure is traced as the retrieve of the failing row: the walk
  // returns that retrieve's error.
  if (rc != 0) inventory_database_failure("search", "db_retrieve", rc);
  return std::move(reader.facts);
}

// Row positions by key: a table indexed by key - first key when the keys are
// dense enough (the usual table: keys given in turn), else by halving.
class row_positions {
 public:
  explicit row_positions(const std::vector<row_facts>& rows) : rows_(rows) {
    if (rows.empty()) return;
    const uint64_t span = uint64_t(rows.back().key - rows.front().key) + 1;
    if (span > 4 * uint64_t(rows.size()) + 4096) return;
    by_key_.assign(size_t(span), missing_row);
    for (size_t i = 0; i < rows.size(); ++i) by_key_[size_t(rows[i].key - rows.front().key)] = uint32_t(i);
  }

  // no_row for no_item, missing_row for a key not in the table.
  uint32_t of(int64_t key) const {
    if (key == no_item) return no_row;
    if (rows_.empty() || key < rows_.front().key) return missing_row;
    if (!by_key_.empty()) {
      const uint64_t at = uint64_t(key - rows_.front().key);
      return at < by_key_.size() ? by_key_[size_t(at)] : missing_row;
    }
    auto at = std::lower_bound(rows_.begin(), rows_.end(), key,
                               [](const row_facts& r, int64_t k) { return r.key < k; });
    return at == rows_.end() || at->key != key ? missing_row : uint32_t(at - rows_.begin());
  }

 private:
  const std::vector<row_facts>& rows_;
  std::vector<uint32_t> by_key_;
};

void link_nodes(table_facts& facts, const row_positions& positions) {
  for (size_t i = 0; i < facts.rows.size(); ++i) facts.nodes[i].next = positions.of(facts.rows[i].next);
  for (kept_row& kept : facts.kept)
    if (facts.nodes[kept.from].kept & folder_flag) kept.first_child = positions.of(facts.rows[kept.from].first_child);
}

[[noreturn]] void row_missing(int64_t key) {
  write_trace("error: search() : inventory row %d is missing\n", key);
  program_error("an inventory row that must exist is missing");
}

// The row a link leads to; the wide facts are looked at only to name a
// missing row.
uint32_t follow_next(const table_facts& facts, uint32_t from) {
  const uint32_t at = facts.nodes[from].next;
  if (at == missing_row) row_missing(facts.rows[from].next);
  return at;
}

uint32_t follow_first_child(const table_facts& facts, const kept_row& folder) {
  if (folder.first_child == missing_row) row_missing(facts.rows[folder.from].first_child);
  return folder.first_child;
}

// Appends the chain's listed rows from `first` at depth; true when any was.
bool list_chain(const table_facts& facts, uint32_t first, int32_t depth, std::vector<search_line>& lines) {
  bool any = false;
  for (uint32_t at = first; at != no_row; at = follow_next(facts, at)) {
    const uint32_t flags = facts.nodes[at].kept;
    bool listed = (flags & listed_flag) != 0;
    if (flags & folder_flag) {
      const kept_row& folder = facts.kept[flags & kept_mask];
      lines.push_back({folder.row, depth});
      const bool below = list_chain(facts, follow_first_child(facts, folder), depth + 1, lines);
      if (!listed && !below) lines.pop_back();  // nothing was added below it
      listed = listed || below;
    } else if (listed) {
      lines.push_back({facts.kept[flags & kept_mask].row, depth});
    }
    any = any || listed;
  }
  return any;
}

}  // namespace

std::vector<search_line> list_search_matches(const std::string& pattern, bool worn_only) {
  table_facts facts = read_table_facts(line_pattern(pattern), worn_only);
  const row_positions positions(facts.rows);
  link_nodes(facts, positions);
  std::vector<search_line> lines;
  lines.reserve(facts.kept.size());  // a sound tree lists each kept row at most once
  const uint32_t root = positions.of(root_folder);
  if (root == missing_row) row_missing(root_folder);
  list_chain(facts, root, 0, lines);
  return lines;
}

}  // namespace tavrin

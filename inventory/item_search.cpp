#include "inventory/item_search.h"

#include "inventory/item_lines.h"

namespace tavrin {

namespace {

// Appends the chain's listed rows from `first` at depth; true when any was.
bool list_chain(int64_t first, int32_t depth, const std::string& pattern, bool worn_only,
                std::vector<search_line>& lines) {
  bool any = false;
  for (int64_t key = first; key != no_item;) {
    const item_row row = require_item(key, "search");
    bool listed = worn_only ? (!is_folder(row) && row[item_field::wear_data] != 0) : line_matches(row, pattern);
    if (is_folder(row)) {
      lines.push_back({row, depth});
      const bool below = list_chain(item_link(row, item_field::first_child), depth + 1, pattern, worn_only, lines);
      if (!listed && !below) lines.pop_back();  // nothing was added below it
      listed = listed || below;
    } else if (listed) {
      lines.push_back({row, depth});
    }
    any = any || listed;
    key = item_link(row, item_field::next);
  }
  return any;
}

}  // namespace

std::vector<search_line> list_search_matches(const std::string& pattern, bool worn_only) {
  std::vector<search_line> lines;
  list_chain(root_folder, 0, pattern, worn_only, lines);
  return lines;
}

}  // namespace tavrin

// inventory/item_search.h: the rows the inventory window lists for a search
// or for Worn, walked from the root in tree order.
//
// A row is listed when its line text matches the pattern (or, for Worn,
// when it is a worn item); a folder is also listed when anything below it
// is, so every listed row comes with its ancestors, each before its
// descendants at one more level of depth.
//
// Threads: any thread, inside the caller's inventory transaction.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "inventory/inventory_rows.h"

namespace tavrin {

struct search_line {
  item_row row;
  int32_t depth = 0;
};

// `pattern` as search_pattern_of makes it; ignored when worn_only.
std::vector<search_line> list_search_matches(const std::string& pattern, bool worn_only);

}  // namespace tavrin

/*
 * Holds the frame's draw records in one array, made on the first append, beside a pointer array of
 * equal size that appending leaves unfilled.
 */
#include "graphics/passes/translucent_list.h"

namespace tavrin {

namespace {

translucent_list_state list;

}  // namespace

translucent_list_state& translucent_list() { return list; }

void remake_translucent_arrays(int32_t capacity) {
  list.records = std::vector<translucent_draw_record>(size_t(capacity));
  list.references = std::vector<translucent_draw_record*>(size_t(capacity), nullptr);
  list.capacity = capacity;
  list.count = 0;
}

void add_translucent_record(const translucent_draw_record& record) {
  if (list.capacity == 0) remake_translucent_arrays(translucent_first_capacity);
  if (list.count == list.capacity) {
    list.capacity *= 2;
    // Resizing may move the records, so draw_sorted takes pointers to them only when it draws.
    list.records.resize(size_t(list.capacity));
    list.references.resize(size_t(list.capacity), nullptr);
  }
  list.records[size_t(list.count++)] = record;
}

}  // namespace tavrin

// tests/database/record_walk.h: finding a stored record's blocks through a
// table's index, for tests that damage one record on purpose.
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/block_cache.h"
#include "database/btree.h"
#include "database/table_catalog.h"

namespace tavrin {

// The first block of the n-th record in the key order of index `slot`, read
// through the table's descriptor block (in the caller's transaction): the
// block, 0 when the index holds fewer records, or a negative code.
inline int64_t nth_record_block(open_database& db, const block_buffer* descriptor, size_t slot,
                                size_t n) {
  block_buffer* stored = nullptr;
  int rc = cache_get_block(db, table_index_block(descriptor->data, slot), false, &stored);
  if (rc < 0) return rc;
  index_descriptor index;
  load_index_descriptor(stored->data, index);
  cache_release_block(db, stored);
  int64_t found = 0;
  size_t seen = 0;
  rc = btree_walk(db, index, table_index_root(descriptor->data, slot), [&](int64_t record) {
    if (seen++ == n) found = record;
    return 0;
  });
  return rc < 0 ? rc : found;
}

}  // namespace tavrin

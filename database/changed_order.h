// database/changed_order.h: the changed buffers of a transaction in block
// order.
//
// Buffers are listed as they become dirty, mostly in ascending block order
// (new blocks, runs of records) with a few others between them (index nodes,
// the table descriptor). Ordering such a list walks it once, keeps the
// ascending run it holds, sorts only the others and merges the two.
#pragma once
#include <cstddef>

#include "database/block_cache.h"

namespace tavrin {

// Writes the buffers of keys[0 .. count) to out[0 .. count) by ascending
// block number, then address: the order std::sort gives with that
// comparison. `side` has room for `count` pairs; `keys` is used as room too.
void order_changed_keys(changed_key* keys, size_t count, changed_key* side, block_buffer** out);

}  // namespace tavrin

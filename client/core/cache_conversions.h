// client/core/cache_conversions.h: the start-up conversions of the cache's
// older row layouts, run in this order at every start right after the cache
// is opened (each is one transaction; on a cache without old rows an empty
// one):
//
//   convert_cached_containers   CACHED_CONTAINER (480-byte pages) into
//                               CACHED_CONTAINER2 (7980-byte pages)
//   convert_cached_objects_v2   CACHED_OBJECT into CACHED_OBJECT2 (the
//                               78-byte mesh parts rearranged)
//   convert_cached_objects_v4   CACHED_OBJECT2 into CACHED_OBJECT4 (parts
//                               widened to 96 bytes, five a page)
//
// Each empties its old table. Results: 0, or a damage code when the file or
// one of its old rows is damaged (a page 0 missing or not first, a part
// count above 32, a page of another object): the transaction is then
// cancelled and the file set aside (check_cache_db_result). Any other
// engine error is a program error. A row that already exists in the new
// table is overwritten. Called by the window thread with the cache open.
#pragma once
#include <cstdint>

namespace tavrin {

int32_t convert_cached_containers();
int32_t convert_cached_objects_v2();
int32_t convert_cached_objects_v4();

// The three in order; the first non-zero result.
int32_t convert_cache_layouts();

}  // namespace tavrin

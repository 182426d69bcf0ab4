// database/cache_chunk_memory.h: the memory of block cache chunks.
//
// A chunk is 1 MiB. Chunks are cut two at a time from 2 MiB regions taken
// straight from the system and aligned so that it may back each region with
// one large page: a cache that fills its chunks then faults once per two
// chunks instead of once per 4 KiB, and the second chunk of a region is
// memory the first one already brought in. A region goes back to the system
// when both of its chunks are given back. Only the bytes handed out change
// hands: which chunks a cache holds, and so its accounting, is the caller's.
// Any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tavrin {

constexpr size_t cache_chunk_bytes = size_t(1) << 20;

// A chunk of cache_chunk_bytes, or nullptr when the system refuses memory.
// Its content is unspecified.
uint8_t* take_cache_chunk_memory();
// Gives back a chunk from take_cache_chunk_memory; nothing for nullptr.
void give_cache_chunk_memory(uint8_t* chunk);

#ifdef TAVRIN_TEST_HOOKS
// Regions currently taken from the system.
size_t cache_chunk_regions_held();
#endif

}  // namespace tavrin

// platform/reserved_memory.h: large zeroed regions taken straight from the
// system, for stores that reserve a capacity and use it gradually.
//
// A reserved region reads as zeros and costs no physical memory until a page
// of it is first written. Regions from 2 MiB up are aligned so that the
// system may back them with large pages, which makes filling a large store
// fault once per 2 MiB instead of once per 4 KiB. A store that fills a
// little at a time may ask for small pages instead: a fresh large page can
// cost many times more to fault in than the small pages it replaces, when
// the system must first gather and clear 2 MiB of memory nobody touched
// yet. Any thread may call.
#pragma once
#include <cstddef>

namespace tavrin {

enum class memory_pages { large_when_aligned, small };

// A zeroed region of `size` bytes, or nullptr when the system refuses it.
void* reserve_memory(size_t size, memory_pages pages = memory_pages::large_when_aligned);
// Gives back a region from reserve_memory (same size); nothing for nullptr.
void release_memory(void* region, size_t size);

// Asks the system to back the whole 2 MiB pages inside [start, start + size)
// with large pages when they are first written: for a large block from the
// general allocator that is about to be filled at once. Advice only: the
// bytes and their lifetime stay the allocator's, a refusal changes nothing,
// and a block under 2 MiB holds no whole large page to advise.
void advise_large_pages(void* start, size_t size);

// Has the system back every page that [start, start + size) touches with
// memory now, writable, so that the first writes there later take no page
// fault. The bytes are not changed, whoever owns the rest of those pages.
// Advice only: a system that cannot do it (before Linux 5.14) leaves the
// pages as they are and the call returns false.
bool populate_pages(void* start, size_t size);
// How many of the pages that [start, start + size) touches are in memory.
size_t resident_pages(const void* start, size_t size);

}  // namespace tavrin

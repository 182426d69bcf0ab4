// client/core/container_build_hook.h: the scene's builder of a resource from
// a cached container, reached through one hook that the program's assembly
// sets (the scene lives in a floor the client core does not name). While
// the hook is empty nothing is built.
//
// The download queue calls build_cached_container for every request it can
// serve from the cache and for every requested container that arrives; the
// content handed over is the cached level (for pictures the highest cached
// level not above the requested one; level 0 for every other kind).
//
// Threads: the hook is set before the channel threads start; the build runs
// on the channel-7 thread inside its cache transaction.
#pragma once
#include <cstdint>

namespace tavrin {

using container_build_hook = void (*)(uint8_t kind, uint8_t level, const uint8_t signature[16],
                                      const uint8_t* content, uint32_t length);

void set_container_build_hook(container_build_hook hook);

// The caller holds a cache transaction.
void build_cached_container(uint8_t kind, uint8_t level, const uint8_t signature[16]);

// The download thread's time slice: when more than one thread holds or
// waits for the database lock, ends the cache transaction, sleeps and
// begins a new one (a failing end or begin is a program error).
void yield_to_database_waiters(const char* who);

}  // namespace tavrin

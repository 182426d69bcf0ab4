// client/core/cache_database.h: "client-cache.db", the client's cache of
// world data between visits.
//
// open_cache_database opens the file, creating it when it is missing
// ("info: creating new database '%s'\n"); 0, or the engine's negative code
// (-32 and -33: another process holds the file), traced. The file holds no
// tables yet: they come with the cached areas, objects and containers.
//
// The start-up's cache steps besides opening are stand-ins until the cache
// tables exist: delete_old_cache_once, convert_cached_containers,
// convert_cached_objects_v2 and convert_cached_objects_v4 do nothing.
#pragma once
#include <cstdint>

#include "database/database.h"
#include "foundation/str_desc.h"

namespace tavrin {

constexpr str_desc cache_file = "client-cache.db";

extern db_handle cache_database;  // -1 while closed

int32_t open_cache_database(str_desc path);
void close_cache_database();

void delete_old_cache_once(str_desc path);
void convert_cached_containers();
void convert_cached_objects_v2();
void convert_cached_objects_v4();

}  // namespace tavrin

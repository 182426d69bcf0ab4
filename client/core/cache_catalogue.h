// client/core/cache_catalogue.h: the ten tables of "client-cache.db".
//
// The position in the catalogue is the table's slot in cache_tables
// (cache_database.h). Schema texts and column lists are given to the
// database engine as they stand, spaces included. CACHED_OBJECT,
// CACHED_CONTAINER and CACHED_OBJECT2 hold rows of older layouts only; the
// start-up conversions (cache_conversions.h) empty them.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "database/catalogue_database.h"

namespace tavrin {

constexpr size_t cache_table_max_indexes = 2;
using cache_table_entry = catalogue_table_entry<cache_table_max_indexes>;

enum cache_table_slot : uint32_t {
  cache_server = 0,
  cache_area_changes = 1,
  cache_cached_object = 2,
  cache_cached_container = 3,
  cache_cached_container2 = 4,
  cache_async_delete = 5,
  cache_parameter = 6,
  cache_cached_object2 = 7,
  cache_cached_object4 = 8,
  cache_oash = 9,
  cache_table_count = 10,
};

#define TAVRIN_CACHED_OBJECT_SCHEMA "uint4 server_id byte1 x byte1 y uint2 nr byte1 page byte491 data"
#define TAVRIN_CACHED_CONTAINER_INDEX {{{"PRIMARY", "typ,sign,lod,page"}}}
#define TAVRIN_CACHED_OBJECT_INDEX {{{"nr", "server_id,x,y,nr,page"}}}

constexpr std::array<cache_table_entry, cache_table_count> cache_catalogue{{
    {"SERVER", 20, "uint4 server_id byte16 token ",
     {{{"server_id", "server_id"}, {"token", "token"}}}},
    {"AREA_CHANGES", 130, "uint4 server_id byte1 x byte1 y int8 dts_read byte116 filler ",
     {{{"PRIMARY", "server_id,x,y"}, {"CLEANUP", "dts_read,server_id,x,y"}}}},
    {"CACHED_OBJECT", 500, TAVRIN_CACHED_OBJECT_SCHEMA, TAVRIN_CACHED_OBJECT_INDEX},
    {"CACHED_CONTAINER", 500, "byte1 typ byte16 sign byte1 lod uint2 page byte480 data",
     TAVRIN_CACHED_CONTAINER_INDEX},
    {"CACHED_CONTAINER2", 8000, "byte1 typ byte16 sign byte1 lod uint2 page byte7980 data",
     TAVRIN_CACHED_CONTAINER_INDEX},
    {"ASYNC_DELETE", 25, "byte1 typ byte16 sign int8 dts ",
     {{{"PRIMARY", "typ,sign"}, {"DTS", "dts,typ,sign"}}}},
    {"PARAMETER", 458, "uint4   kind byte454 data ", {{{"PRIMARY", "kind"}}}},
    {"CACHED_OBJECT2", 500, TAVRIN_CACHED_OBJECT_SCHEMA, TAVRIN_CACHED_OBJECT_INDEX},
    {"CACHED_OBJECT4", 500, TAVRIN_CACHED_OBJECT_SCHEMA, TAVRIN_CACHED_OBJECT_INDEX},
    {"OASh", 448, "uint4 server_id byte1 x byte1 y uint2 nr byte440 data",
     {{{"nr", "server_id,x,y,nr"}}}},
}};

#undef TAVRIN_CACHED_OBJECT_SCHEMA
#undef TAVRIN_CACHED_CONTAINER_INDEX
#undef TAVRIN_CACHED_OBJECT_INDEX

constexpr uint32_t cache_record_size(cache_table_slot slot) { return cache_catalogue[slot].record_size; }

}  // namespace tavrin

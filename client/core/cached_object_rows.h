// client/core/cached_object_rows.h: reading and writing the rows of one
// cached object (CACHED_OBJECT4, client/core/layout_cached_object.h) and
// its mesh parts.
//
// Page 0 holds the object and its first three parts; page n >= 1 holds the
// object id and the parts 3 + 5 (n - 1) onward. The part count is byte 187
// of page 0. Mesh parts in memory are 32 records of 96 bytes, zero beyond
// the count:
//
//   0..13   static position     32..63  options
//   14..15  0                   64..79  mesh signature (kind 0)
//   16..31  particle signature  80..95  texture signature (kind 1)
//           (kind 10)
//
// The caller holds a cache transaction. A database result other than 0 and
// "not found" ends the process (a damaged file is set aside first); so does
// a row that breaks the layout (a later page where page 0 is expected, a
// missing page or OASh row), after the file has been set aside as damaged.
#pragma once
#include <array>
#include <cstdint>

#include "client/core/cache_cleanup.h"
#include "client/core/layout_cached_object.h"

namespace tavrin {

using mesh_parts = std::array<uint8_t, cached_object_max_parts * cached_part_size>;
using object_row = std::array<uint8_t, cached_object_row_size>;

// Page-0 data bytes as row offsets (the data starts after the 9-byte key).
constexpr uint32_t cached_object_position = 13;       // 15 bytes: x, z, y u16 mm, rotation 8, level
constexpr uint32_t cached_object_position_size = 15;
constexpr uint32_t cached_object_fixed_part_size = 19;  // object id + position
constexpr uint32_t cached_object_rotation = 19;       // 8 bytes, packed
constexpr uint32_t cached_object_level = 27;          // i8, height level above the 16-bit height
constexpr uint32_t cached_object_attributes = 61;     // 94 bytes
constexpr uint32_t cached_object_attributes_size = 94;
constexpr uint32_t cached_object_sound_parameters = 171;  // u32 after the sound signature
constexpr uint32_t cached_object_vehicle = 178;
constexpr uint32_t cached_object_flags = 186;

// The OASh row's key is the object's key without the page byte.
constexpr uint32_t cached_oash_key_size = 8;

// Inside a part: options and their default.
constexpr uint32_t cached_part_position_size = 14;
constexpr uint32_t cached_part_rotation = 6;  // 8 bytes, packed, after 3 x i16 mm
constexpr uint32_t cached_part_options = 32;
constexpr uint32_t cached_part_options_size = 32;

// 0 or "not found"; anything else ends the process.
int32_t cache_row_result(int32_t rc, const char* what);
// Only 0 may come back.
void cache_row_must(int32_t rc, const char* what);
// The cache breaks its own layout: set aside as damaged, then the end.
[[noreturn]] void cached_object_layout_broken(const char* what);

// Fills the key of a row of the current server.
void fill_object_key(uint8_t* row, cache_area area, uint16_t nr, uint8_t page);
// Reads page `page` of (area, nr) of the current server into `row`; 0 or
// db_error_not_found.
int32_t read_object_page(object_row& row, cache_area area, uint16_t nr, uint8_t page, const char* what);
// Reads the OASh row of the object whose page 0 is given (it must exist).
void read_object_oash(const uint8_t* page0, uint8_t* oash, const char* what);

cache_area object_row_area(const uint8_t* row);
uint16_t object_row_nr(const uint8_t* row);

// A new part: zero position and signatures, option 11 = 1, 12..14 = 255.
void fill_default_part(uint8_t* part);

mesh_parts read_cached_object_parts(const uint8_t* page0);
// The pages the part count of page 0 asks for (page 0 included).
uint32_t cached_object_page_count(const uint8_t* page0);
// Page 0 in memory receives the first three parts (the caller writes it);
// the later pages are written and those beyond the last part deleted (not
// when the count is 3 or less).
void write_cached_object_parts(uint8_t* page0, const mesh_parts& parts);
// Deletes the pages that follow the key's page of the same object.
void delete_cached_object_pages(const uint8_t* key_row);

}  // namespace tavrin

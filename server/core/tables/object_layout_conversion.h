// server/core/tables/object_layout_conversion.h: object pages carried through the
// stored object layouts OBJECT -> OBJECT2 -> OBJECT3 -> OBJECT4.
//
// An object is stored as pages of 500 bytes; bytes 0..9 of every page are
// its key (x, y, exists, nr u16, page, id u32), page 0 holds the object's
// fields and its first mesh parts, later pages hold further mesh parts. Each
// layout grew the mesh part (102, 120, 125, 160 bytes), so the parts move
// between pages. Every byte that a conversion does not name is zero in its
// output. Pure functions on caller memory: any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/core/tables/byte_moves.h"
#include "server/core/tables/layout_object4.h"

namespace tavrin {

// Every stored layout keeps the key of OBJECT4 (layout_object4.h).
constexpr size_t object_page_size = object_row_size;
constexpr size_t object_key_size = object_row_id + 4;
constexpr size_t object_page_number_offset = object_page_number;
constexpr size_t object_id_offset = object_row_id;
// An object holds at most this many mesh parts, whatever its count byte says.
constexpr size_t object_max_mesh_parts = 32;

// Offsets of the mesh-part count byte on page 0, by layout.
constexpr size_t object1_part_count_offset = 295;
constexpr size_t object2_part_count_offset = 258;
constexpr size_t object3_part_count_offset = 248;
constexpr size_t object4_part_count_offset = 248;

using object_page = std::array<uint8_t, object_page_size>;

// The fields of page 0 that each conversion keeps (the mesh parts and the
// part count are carried apart).
inline constexpr byte_move object1_page0_moves[] = {
    {0, 0, 71}, {74, 110, 8}, {82, 118, 94}, {287, 250, 8}};
inline constexpr byte_move object2_page0_moves[] = {{0, 0, 71}, {110, 110, 102}, {250, 240, 8}};
inline constexpr byte_move object3_page0_moves[] = {{0, 0, 99}, {106, 106, 106}, {240, 240, 9}};
// Every later page keeps its key.
inline constexpr byte_move object_key_moves[] = {{0, 0, object_key_size}};

enum object_conversion_result : int32_t {
  object_conversion_ok = 0,
  object_conversion_no_page_0 = -1,     // the pages given hold no page 0
  object_conversion_missing_page = -2,  // a page that the part count needs is absent
  object_conversion_other_object = -3,  // a page belongs to another object
};

// OBJECT to OBJECT2, one page at a time (the page number decides its form).
void convert_object1_page(const uint8_t* source, uint8_t* destination);

// OBJECT2 to OBJECT3 and OBJECT3 to OBJECT4, one whole object at a time:
// `pages` holds the object's stored pages in any order; `out` receives the
// new pages, page 0 first. Pages beyond what the part count needs are
// dropped. On failure `out` is empty.
int32_t convert_object2_to_object3(const std::vector<object_page>& pages,
                                   std::vector<object_page>& out);
int32_t convert_object3_to_object4(const std::vector<object_page>& pages,
                                   std::vector<object_page>& out);

}  // namespace tavrin

/*
 * Rewrites the stored pages of an object from one layout to the next, copying fields by byte-move
 * tables and mesh parts through a converter for each layout step. The first conversion works on
 * single pages. The other two take a whole object: they find page 0, build the new page 0, and let
 * write_following_parts spread the remaining parts over new pages. The part_places constants tell
 * that shared walk where each layout keeps its parts.
 */
#include "server/core/tables/object_layout_conversion.h"

#include <cstring>

#include "foundation/bytes.h"
#include "server/core/tables/mesh_part_conversion.h"

namespace tavrin {
namespace {


uint32_t page_object_id(const object_page& page) { return get_u32le(page.data() + object_id_offset); }
uint8_t page_number(const object_page& page) { return page[object_page_number_offset]; }

// A linear search, because the pages may come in any order; if a number occurs twice, the first
// page found is used.
const object_page* find_page(const std::vector<object_page>& pages, uint8_t number) {
  for (const object_page& page : pages)
    if (page_number(page) == number) return &page;
  return nullptr;
}

// Checks that every page names the same object and finds page 0.
int32_t find_first_page(const std::vector<object_page>& pages, const object_page** first) {
  *first = find_page(pages, 0);
  if (!*first) return object_conversion_no_page_0;
  for (const object_page& page : pages)
    if (page_object_id(page) != page_object_id(**first)) return object_conversion_other_object;
  return object_conversion_ok;
}

// A new page k >= 1 of an object: page 0's key with the page number k.
object_page continuation_page(const object_page& first, uint8_t number) {
  object_page page{};
  std::memcpy(page.data(), first.data(), object_key_size);
  page[object_page_number_offset] = number;
  return page;
}

// Where the mesh parts of an object sit in one layout: the parts of page 0,
// then `per_page` parts on every further page from `first_offset`.
struct part_places {
  size_t page0_offsets[2];
  size_t page0_count;
  size_t first_offset;
  size_t per_page;
  size_t part_size;
};

// The parts of a later page must end within its 500 bytes: 20 + 4 * 120 = 500 here, 125 + 3 * 125
// = 500 for OBJECT3 and 16 + 3 * 160 = 496 for OBJECT4.
constexpr part_places object2_parts{{260, 380}, 2, 20, 4, mesh_part_size_2};
constexpr part_places object3_parts{{250, 375}, 2, 125, 3, mesh_part_size_3};
// Page 0 has room for one part only (336 + 160 = 496). The second offset is never read, because
// page0_count is 1.
constexpr part_places object4_parts{{336, 0}, 1, 16, 3, mesh_part_size_4};

// The bytes of part `index` of an object, or nullptr when its page is absent.
const uint8_t* locate_part(const std::vector<object_page>& pages, const object_page& first,
                           const part_places& places, size_t index) {
  if (index < places.page0_count) return first.data() + places.page0_offsets[index];
  size_t rest = index - places.page0_count;
  // Part 7 of an OBJECT2 object: rest is 5, so it is on page 1 + 5 / 4 = 2 in place 1, at byte 20
  // + 120 = 140.
  const object_page* page = find_page(pages, uint8_t(1 + rest / places.per_page));
  if (!page) return nullptr;
  return page->data() + places.first_offset + places.part_size * (rest % places.per_page);
}

using part_converter = void (*)(const uint8_t*, uint8_t*);

// Writes the parts first_index .. count-1 of the source into new pages from
// page 1, each holding the destination layout's `per_page` parts.
int32_t write_following_parts(const std::vector<object_page>& pages, const object_page& first,
                              const part_places& from, const part_places& to,
                              part_converter convert, size_t first_index, size_t count,
                              std::vector<object_page>& out) {
  for (size_t index = first_index; index < count; ++index) {
    size_t slot = (index - first_index) % to.per_page;
    // The output already holds page 0, so its size is the next page number. Ten parts going to
    // OBJECT3 leave eight for this loop: 3, 3 and 2 on pages 1 to 3.
    if (slot == 0) out.push_back(continuation_page(first, uint8_t(out.size())));
    const uint8_t* part = locate_part(pages, first, from, index);
    // Leaves the pages built so far in the output; both callers clear it on a negative result.
    if (!part) return object_conversion_missing_page;
    convert(part, out.back().data() + to.first_offset + to.part_size * slot);
  }
  return object_conversion_ok;
}

// The cap also bounds the page numbers: a count byte of 200 gives 32 parts, which in OBJECT4 means
// 31 after page 0, on pages 1 to 11.
size_t clamp_part_count(uint8_t count) {
  return count < object_max_mesh_parts ? count : object_max_mesh_parts;
}

}  // namespace

void convert_object1_page(const uint8_t* source, uint8_t* destination) {
  // The moves leave gaps, and move_objects_1_to_2 reuses one buffer for all pages, so without this
  // bytes of the previous page would remain.
  std::memset(destination, 0, object_page_size);
  if (source[object_page_number_offset] == 0) {
    copy_byte_moves(source, destination, object1_page0_moves);
    destination[object2_part_count_offset] = source[object1_part_count_offset];
    convert_record_layout_a(source + 296, destination + 260);
    convert_record_layout_a(source + 398, destination + 380);
    return;
  }
  copy_byte_moves(source, destination, object_key_moves);
  // All four places are converted whether filled or not, since the part count is stored on page 0
  // only.
  for (size_t j = 0; j < 4; ++j)
    convert_record_layout_a(source + 92 + mesh_part_size_1 * j, destination + 20 + mesh_part_size_2 * j);
}

int32_t convert_object2_to_object3(const std::vector<object_page>& pages,
                                   std::vector<object_page>& out) {
  // Cleared before the source is read, so the two arguments must be different vectors.
  out.clear();
  const object_page* first = nullptr;
  int32_t rc = find_first_page(pages, &first);
  if (rc < 0) return rc;
  object_page page0{};
  copy_byte_moves(first->data(), page0.data(), object2_page0_moves);
  // The count byte is carried as stored; the cap of 32 limits only the parts that are moved.
  page0[object3_part_count_offset] = (*first)[object2_part_count_offset];
  convert_record_layout_b(first->data() + 260, page0.data() + 250);
  convert_record_layout_b(first->data() + 380, page0.data() + 375);
  out.push_back(page0);
  size_t count = clamp_part_count((*first)[object2_part_count_offset]);
  // Starts at part 2, because parts 0 and 1 already went to the new page 0.
  rc = write_following_parts(pages, *first, object2_parts, object3_parts, convert_record_layout_b,
                             2, count, out);
  if (rc < 0) out.clear();
  return rc;
}

int32_t convert_object3_to_object4(const std::vector<object_page>& pages,
                                   std::vector<object_page>& out) {
  out.clear();
  const object_page* first = nullptr;
  int32_t rc = find_first_page(pages, &first);
  if (rc < 0) return rc;
  object_page page0{};
  // The last move covers bytes 240..248, so the part count at 248 comes along without a line of
  // its own.
  copy_byte_moves(first->data(), page0.data(), object3_page0_moves);
  convert_record_layout_c(first->data() + 250, page0.data() + 336);
  out.push_back(page0);
  size_t count = clamp_part_count((*first)[object3_part_count_offset]);
  // Starts at part 1: it sat on page 0 in OBJECT3 but opens page 1 in OBJECT4.
  rc = write_following_parts(pages, *first, object3_parts, object4_parts, convert_record_layout_c,
                             1, count, out);
  if (rc < 0) out.clear();
  return rc;
}

}  // namespace tavrin

/*
 * Turns the stored rows of one cached object into a flat array of mesh parts and back. Reading
 * starts from a page 0 the caller already has: its part count decides how many later pages are
 * fetched, and each fetched row must carry on the same object at the next page number. Writing
 * splits the array by the same page arithmetic and, when later pages are needed, deletes the
 * stored ones beyond the last. Database results pass through cache_row_result or cache_row_must,
 * so the code after them only has to handle success and, where allowed, "not found".
 */
#include "client/core/cached_object_rows.h"

#include <algorithm>
#include <cstring>

#include "client/core/cache_database.h"
#include "client/core/client_login.h"
#include "client/core/layout_cache_oash.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

table_handle objects() { return cache_tables[cache_cached_object4]; }

uint8_t* part_at(mesh_parts& parts, uint32_t k) { return parts.data() + cached_part_size * k; }
const uint8_t* part_at(const mesh_parts& parts, uint32_t k) { return parts.data() + cached_part_size * k; }

// The stored byte can exceed 32; the clamp keeps every copy inside the records of mesh_parts.
uint32_t part_count(const uint8_t* page0) {
  return std::min<uint32_t>(page0[cached_object_part_count], cached_object_max_parts);
}

// The number of parts page n >= 1 holds for a count of `count`.
uint32_t later_page_parts(uint32_t count, uint32_t page) {
  // With 10 parts, page 1 starts at part 3 and holds 5, page 2 starts at 8 and holds 2, and page 3
  // would start at 13 and holds none. Comparing before subtracting keeps the unsigned difference
  // from wrapping.
  const uint32_t first = cached_object_first_page_parts + cached_object_later_page_parts * (page - 1);
  return count > first ? std::min(count - first, cached_object_later_page_parts) : 0;
}

// The offset of the page byte serves as the length of the key before it, so rows match on server,
// area and number whatever their page.
bool same_object(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, cached_object_page) == 0; }

}  // namespace

int32_t cache_row_result(int32_t rc, const char* what) {
  if (rc == 0 || rc == db_error_not_found) return rc;
  check_cache_db_result(rc);
  write_trace("error: %s : database result %d\n", what, rc);
  program_error(what);
}

// "Not found" is the only nonzero result cache_row_result lets through, so here it means that a
// row the layout requires is absent.
void cache_row_must(int32_t rc, const char* what) {
  if (cache_row_result(rc, what) == 0) return;
  cached_object_layout_broken(what);
}

// The database itself reported no error, so a corrupted-block result is supplied to send the file
// down the same path as real damage.
void cached_object_layout_broken(const char* what) {
  write_trace("error: %s : cached object row missing or out of place\n", what);
  check_cache_db_result(db_error_corrupted_block);
  program_error(what);
}

void fill_object_key(uint8_t* row, cache_area area, uint16_t nr, uint8_t page) {
  put_u32le(row + cached_object_server_id, login_state().local_server_id);
  row[cached_object_x] = area.x;
  row[cached_object_y] = area.y;
  put_u16le(row + cached_object_nr, nr);
  row[cached_object_page] = page;
}

int32_t read_object_page(object_row& row, cache_area area, uint16_t nr, uint8_t page, const char* what) {
  row.fill(0);
  fill_object_key(row.data(), area, nr, page);
  return cache_row_result(db_retrieve(objects(), row.data(), row.size(), search_equal, "nr"), what);
}

// The OASh key is the start of the object key in the same order, so one copy from page 0 builds
// it.
void read_object_oash(const uint8_t* page0, uint8_t* oash, const char* what) {
  std::memset(oash, 0, cache_oash_row_size);
  std::memcpy(oash, page0, cached_oash_key_size);
  cache_row_must(db_retrieve(cache_tables[cache_oash], oash, cache_oash_row_size, search_equal, "nr"), what);
}

cache_area object_row_area(const uint8_t* row) { return cache_area{row[cached_object_x], row[cached_object_y]}; }
uint16_t object_row_nr(const uint8_t* row) { return get_u16le(row + cached_object_nr); }

void fill_default_part(uint8_t* part) {
  std::memset(part, 0, cached_part_size);
  part[cached_part_options + 11] = 1;
  part[cached_part_options + 12] = 255;
  part[cached_part_options + 13] = 255;
  part[cached_part_options + 14] = 255;
}

mesh_parts read_cached_object_parts(const uint8_t* page0) {
  mesh_parts parts{};
  const uint32_t count = part_count(page0);
  const uint32_t on_page0 = std::min(count, cached_object_first_page_parts);
  std::memcpy(parts.data(), page0 + cached_object_first_part, cached_part_size * on_page0);
  object_row page{};
  for (uint32_t n = 1, k = on_page0; k < count; ++n) {
    // The row after page n - 1 (a walk in key order continues from there).
    std::memcpy(page.data(), page0, cached_object_key_size);
    page[cached_object_page] = uint8_t(n - 1);
    cache_row_must(db_retrieve(objects(), page.data(), page.size(), search_greater, "nr"),
                   "read_cached_object_parts() : mesh page");
    // The search returns the next row of any object, so a missing page shows up as a higher page
    // or as another object's row.
    if (!same_object(page.data(), page0) || page[cached_object_page] != n)
      cached_object_layout_broken("read_cached_object_parts() : mesh page");
    const uint32_t here = later_page_parts(count, n);
    std::memcpy(part_at(parts, k), page.data() + cached_object_later_first_part, cached_part_size * here);
    k += here;
  }
  return parts;
}

uint32_t cached_object_page_count(const uint8_t* page0) {
  const uint32_t count = part_count(page0);
  if (count <= cached_object_first_page_parts) return 1;
  // Rounds up: 8 parts give 1 + 9 / 5 = 2 pages, 9 parts give 1 + 10 / 5 = 3.
  return 1 + (count - cached_object_first_page_parts + cached_object_later_page_parts - 1) /
                 cached_object_later_page_parts;
}

// The part count in page 0 must be set beforehand; it is read here and not changed.
void write_cached_object_parts(uint8_t* page0, const mesh_parts& parts) {
  const uint32_t count = part_count(page0);
  const uint32_t on_page0 = std::min(count, cached_object_first_page_parts);
  uint8_t* first = page0 + cached_object_first_part;
  // Clears all three slots first, so a count that drops from 3 to 1 leaves no old parts behind.
  std::memset(first, 0, cached_part_size * cached_object_first_page_parts);
  std::memcpy(first, parts.data(), cached_part_size * on_page0);
  if (count <= cached_object_first_page_parts) return;
  uint32_t n = 1;
  object_row page{};
  for (uint32_t k = on_page0; k < count; ++n) {
    page.fill(0);
    std::memcpy(page.data(), page0, cached_object_key_size);
    page[cached_object_page] = uint8_t(n);
    std::memcpy(page.data() + cached_object_id, page0 + cached_object_id, 4);
    const uint32_t here = later_page_parts(count, n);
    std::memcpy(page.data() + cached_object_later_first_part, part_at(parts, k), cached_part_size * here);
    int32_t rc = db_update(objects(), page.data(), page.size(), "nr");
    // Whether the page exists depends on the earlier part count, so an update that finds no row
    // becomes an insert.
    if (rc == db_error_not_found) rc = db_insert(objects(), page.data(), page.size());
    cache_row_must(rc, "write_cached_object_parts() : mesh page");
    k += here;
  }
  // The loop leaves n one past the last page written: for 10 parts n is 3, and the pages after 2
  // go.
  page[cached_object_page] = uint8_t(n - 1);
  delete_cached_object_pages(page.data());
}

// The row doubles as the cursor: each search continues from the key just deleted and stops at the
// end or at another object. The page named by key_row itself stays.
void delete_cached_object_pages(const uint8_t* key_row) {
  object_row row{};
  std::memcpy(row.data(), key_row, cached_object_key_size);
  while (cache_row_result(db_retrieve(objects(), row.data(), row.size(), search_greater, "nr"),
                          "delete_cached_object_pages()") == 0 &&
         same_object(row.data(), key_row)) {
    cache_row_must(db_delete(objects(), row.data(), row.size(), "nr"), "delete_cached_object_pages() : delete");
  }
}

}  // namespace tavrin

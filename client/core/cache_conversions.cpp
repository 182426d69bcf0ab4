/*
 * Moves the rows of the older cache tables into the tables that replace them, one transaction per
 * old table. Each conversion walks its old table in index order, deletes what it reads, reshapes
 * the bytes in memory and stores the result through a `conversion` object. The table conversions
 * must run in the order convert_cache_layouts gives, because the second object conversion reads
 * the rows that the first one writes.
 */
#include "client/core/cache_conversions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/layout_cached_container.h"
#include "client/core/layout_cached_object.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"

namespace tavrin {

namespace {

// A stored row that contradicts itself counts as a damaged block.
constexpr int32_t bad_row = db_error_corrupted_block;

// One conversion's transaction. A failed step cancels it; a damage code
// sets the file aside and is returned, any other code is a program error.
class conversion {
 public:
  // No destructor ends the transaction, so a conversion has to leave through finish or fail.
  explicit conversion(const char* name) : name_(name) {
    if (db_begin_transaction(cache_tables.database) != 0)
      program_error("cache conversion: no transaction");
  }

  int32_t finish() {
    int32_t rc = db_end_transaction(cache_tables.database);
    if (rc != 0) return fail(rc);
    return 0;
  }

  // Cancels the transaction; the damage code, or a program error.
  int32_t fail(int32_t rc) {
    // The cancel has to come first: for a damage code check_cache_db_result closes the database
    // and resets its handle. A caller that gets the code back must not use the cache tables again
    // before a new open.
    cancel_transaction(cache_tables.database);
    write_trace("error: %s: %d\n", name_, rc);
    if (check_cache_db_result(rc)) return rc;
    program_error("cache conversion failed");
  }

  // The next row in index order (the buffer's key is the start):
  // 0, db_error_not_found at the end, or a failure to pass up.
  int32_t next(table_handle table, uint8_t* row, size_t size, uint16_t mode, str_desc index) {
    return db_retrieve(table, row, size, mode, index);
  }

  // The bool tells the caller whether to go on, while `rc` carries the code to pass up.
  bool remove(table_handle table, const uint8_t* row, size_t size, str_desc index, int32_t& rc) {
    rc = db_delete(table, row, size, index);
    return rc == 0;
  }

  // Inserts the row, or overwrites the row of the same key.
  bool store(table_handle table, const uint8_t* row, size_t size, str_desc index, int32_t& rc) {
    rc = db_insert(table, row, size);
    // A duplicate key is no failure here: its code is replaced by the result of the update.
    if (rc == db_error_duplicate_key) rc = db_update(table, row, size, index);
    return rc == 0;
  }

 private:
  // Kept as a pointer and not copied, so the text must outlive the object; the callers pass string
  // literals.
  const char* name_;
};

// --- containers --------------------------------------------------------------

struct old_container {
  uint8_t key[cached_container_key_size];  // page 0's key
  uint8_t head[cached_container_head_size];
  std::vector<uint8_t> content;
};

// Page numbers are stored in 16 bits; a higher one would wrap round to page 0.
constexpr uint32_t max_page = 0xFFFF;

// Reads and deletes the further old pages of the container whose page 0 is
// in `c`; 0 or a failure code.
int32_t collect_old_pages(conversion& step, old_container& c, uint32_t length) {
  table_handle old_table = cache_tables[cache_cached_container];
  // A container that fits in page 0 reads nothing here. The length comes from the stored row, so
  // one that is too large ends in bad_row, either at a missing page or past max_page.
  for (uint32_t page = 1; c.content.size() < length; ++page) {
    if (page > max_page) return bad_row;
    uint8_t row[old_cached_container_row_size] = {};
    // The buffer is the search key first and the found row afterwards, so it is built anew for
    // each page.
    std::memcpy(row, c.key, cached_container_key_size);
    put_u16le(&row[old_cached_container_page], uint16_t(page));
    int32_t rc = step.next(old_table, row, sizeof row, search_equal, "PRIMARY");
    if (rc == db_error_not_found) return bad_row;
    if (rc != 0) return rc;
    if (!step.remove(old_table, row, sizeof row, "PRIMARY", rc)) return rc;
    // The last page may be partly filled: with 100 bytes still due from a page that holds more,
    // 100 are appended and the loop ends.
    size_t take = std::min<size_t>(length - c.content.size(), old_cached_container_page_content);
    const uint8_t* data = &row[old_cached_container_data];
    c.content.insert(c.content.end(), data, data + take);
  }
  return 0;
}

int32_t write_new_pages(conversion& step, const old_container& c) {
  table_handle table = cache_tables[cache_cached_container2];
  size_t done = 0;
  // The test for page 0 makes an empty container keep its head row; later pages are written only
  // while content is left.
  for (uint32_t page = 0; page == 0 || done < c.content.size(); ++page) {
    std::vector<uint8_t> row(cached_container2_row_size, 0);
    std::memcpy(row.data(), c.key, cached_container_key_size);
    put_u16le(&row[cached_container_page_number], uint16_t(page));
    size_t at = cached_container_key_size;
    if (page == 0) {
      std::memcpy(&row[at], c.head, cached_container_head_size);
      at += cached_container_head_size;
    }
    // `at` is where the content starts in this row, behind the head on page 0 and right behind the
    // key on later pages. What the last page does not fill stays zero.
    size_t take = std::min(c.content.size() - done, row.size() - at);
    std::memcpy(&row[at], c.content.data() + done, take);
    done += take;
    int32_t rc;
    if (!step.store(table, row.data(), row.size(), "PRIMARY", rc)) return rc;
  }
  return 0;
}

// Converts the container whose old page 0 is `row` (already read); 0 or a
// failure code.
int32_t convert_one_container(conversion& step, const uint8_t* row) {
  // A container's later pages are deleted along with its page 0, so the walk must meet a page 0
  // next. Another number means that the page 0 belonging to it is missing.
  if (get_u16le(&row[old_cached_container_page]) != 0) return bad_row;
  int32_t rc;
  if (!step.remove(cache_tables[cache_cached_container], row, old_cached_container_row_size,
                   "PRIMARY", rc))
    return rc;
  old_container c;
  std::memcpy(c.key, row, cached_container_key_size);
  const uint8_t* data = &row[old_cached_container_data];
  std::memcpy(c.head, data, cached_container_head_size);
  // The head copy starts at the reference count, so the length's offset in the row less that of
  // the count is its offset in the head.
  uint32_t length = get_u32le(&c.head[cached_container_content_length - cached_container_reference_count]);
  size_t first = std::min<size_t>(length, old_cached_container_first_content_size);
  c.content.assign(data + cached_container_head_size, data + cached_container_head_size + first);
  rc = collect_old_pages(step, c, length);
  if (rc != 0) return rc;
  return write_new_pages(step, c);
}

// --- objects -----------------------------------------------------------------

using part78 = std::array<uint8_t, old_cached_part_size>;
using part96 = std::array<uint8_t, cached_part_size>;

// Both ends are inclusive and the offsets are the same in both buffers: 0 to 13 copies 14 bytes.
void copy_range(uint8_t* to, const uint8_t* from, size_t first, size_t last) {
  std::memcpy(to + first, from + first, last - first + 1);
}

// A 78-byte part of the first layout in the second layout.
void convert_part_v2(uint8_t* to, const uint8_t* from) {
  // Bytes 25 to 40 move down to 14 to 29; 0 to 13, 41 to 45 and 47 to 77 keep their places. Old
  // bytes 14 to 24 and 46 are dropped, and new bytes 30 to 40 and 46 are zero.
  uint8_t out[old_cached_part_size] = {};
  copy_range(out, from, 0, 13);
  std::memcpy(&out[14], &from[25], 16);
  copy_range(out, from, 41, 45);
  copy_range(out, from, 47, 77);
  std::memcpy(to, out, sizeof out);
}

// A 78-byte part of the second layout widened to 96 bytes.
part96 widen_part(const uint8_t* from) {
  // The four pieces add up to 14 + 16 + 32 + 16 = 78, so no byte of the part is lost. Bytes 14, 15
  // and 80 to 95 of the wide part stay zero.
  part96 out{};
  std::memcpy(&out[0], &from[0], 14);
  std::memcpy(&out[16], &from[14], 16);
  std::memcpy(&out[32], &from[30], 32);
  std::memcpy(&out[64], &from[62], 16);
  return out;
}

// One old row gives one new row with the same key, and the parts keep their offsets in the row.
// The part slots are converted whether used or not, without looking at the part count. The
// clearing is needed because the caller's buffer is uninitialised and the copied ranges leave
// gaps.
void convert_object_row_v2(const uint8_t* old_row, uint8_t* row) {
  std::memset(row, 0, cached_object_row_size);
  std::memcpy(row, old_row, cached_object_key_size);
  uint32_t first_part, parts;
  if (old_row[cached_object_page] == 0) {
    copy_range(row, old_row, 9, 43);
    copy_range(row, old_row, 61, 154);
    row[cached_object_part_count] = old_row[cached_object_part_count];
    first_part = old_cached_object_first_part;
    parts = old_cached_object_first_page_parts;
  } else {
    copy_range(row, old_row, 9, 12);
    first_part = old_cached_object_later_first_part;
    parts = old_cached_object_later_page_parts;
  }
  for (uint32_t k = 0; k < parts; ++k) {
    uint32_t at = first_part + k * old_cached_part_size;
    convert_part_v2(&row[at], &old_row[at]);
  }
}

void collect_parts(const uint8_t* row, uint32_t first, uint32_t available, uint32_t count,
                   std::vector<part96>& parts) {
  // `parts` must not hold more than `count`, or the unsigned subtraction would wrap; taking at
  // most the difference keeps it so. With a count of 7, 5 parts collected and a page that has room
  // for 10, 2 are taken.
  uint32_t take = std::min(available, count - uint32_t(parts.size()));
  for (uint32_t k = 0; k < take; ++k) parts.push_back(widen_part(&row[first + k * old_cached_part_size]));
}

int32_t write_object_v4(conversion& step, const uint8_t* page0, const std::vector<part96>& parts) {
  table_handle table = cache_tables[cache_cached_object4];
  uint8_t row[cached_object_row_size] = {};
  std::memcpy(row, page0, cached_object_key_size);
  copy_range(row, page0, 9, 43);
  copy_range(row, page0, 61, 174);
  row[cached_object_part_count] = page0[cached_object_part_count];
  // `next` runs on across the pages, so each page continues with the part after the last one
  // written. An object without parts still gets its page 0.
  size_t next = 0;
  for (; next < parts.size() && next < cached_object_first_page_parts; ++next)
    std::memcpy(&row[cached_object_first_part + next * cached_part_size], parts[next].data(),
                cached_part_size);
  int32_t rc;
  if (!step.store(table, row, sizeof row, "nr", rc)) return rc;
  // With at most 32 parts and at least one on each page, the 8-bit page number cannot wrap.
  for (uint8_t page = 1; next < parts.size(); ++page) {
    // Without this, page 0's fields and the parts of the page before would show up again in the
    // later page.
    std::memset(row, 0, sizeof row);
    std::memcpy(row, page0, cached_object_key_size);
    row[cached_object_page] = page;
    std::memcpy(&row[cached_object_id], &page0[cached_object_id], 4);
    for (uint32_t k = 0; k < cached_object_later_page_parts && next < parts.size(); ++k, ++next)
      std::memcpy(&row[cached_object_later_first_part + k * cached_part_size], parts[next].data(),
                  cached_part_size);
    if (!step.store(table, row, sizeof row, "nr", rc)) return rc;
  }
  return 0;
}

// Converts the object whose page 0 is `row` (already read); afterwards `row`
// holds the last old row read. 0 or a failure code.
int32_t convert_one_object_v4(conversion& step, uint8_t* row) {
  table_handle old_table = cache_tables[cache_cached_object2];
  if (row[cached_object_page] != 0) return bad_row;
  uint32_t count = row[cached_object_part_count];
  if (count > cached_object_max_parts) return bad_row;
  int32_t rc;
  if (!step.remove(old_table, row, cached_object_row_size, "nr", rc)) return rc;
  uint8_t page0[cached_object_row_size];
  // `row` is overwritten by the searches below, so the fields of page 0 are kept aside for the new
  // rows.
  std::memcpy(page0, row, sizeof page0);
  std::vector<part96> parts;
  collect_parts(row, old_cached_object_first_part, old_cached_object_first_page_parts, count, parts);
  while (parts.size() < count) {
    // Goes on from the key just removed. As `row` is the caller's buffer, the outer walk later
    // resumes behind the object's last page.
    rc = step.next(old_table, row, cached_object_row_size, search_greater, "nr");
    if (rc == db_error_not_found) return bad_row;
    if (rc != 0) return rc;
    // If pages are missing, the search runs into the next object; its different id shows this
    // before the row is deleted.
    if (get_u32le(&row[cached_object_id]) != get_u32le(&page0[cached_object_id])) return bad_row;
    if (!step.remove(old_table, row, cached_object_row_size, "nr", rc)) return rc;
    collect_parts(row, old_cached_object_later_first_part, old_cached_object_later_page_parts, count,
                  parts);
  }
  return write_object_v4(step, page0, parts);
}

}  // namespace

int32_t convert_cached_containers() {
  conversion step("convert_cached_containers");
  uint8_t row[old_cached_container_row_size] = {};
  // The first search may accept the start key itself, later ones must pass the key in the buffer.
  // That is still the page 0 just converted, and since its further pages are gone too, the next
  // hit belongs to another container.
  for (uint16_t mode = search_greater_or_equal;; mode = search_greater) {
    int32_t rc = step.next(cache_tables[cache_cached_container], row, sizeof row, mode, "PRIMARY");
    if (rc == db_error_not_found) break;
    if (rc == 0) rc = convert_one_container(step, row);
    if (rc != 0) return step.fail(rc);
  }
  return step.finish();
}

int32_t convert_cached_objects_v2() {
  conversion step("convert_cached_objects_v2");
  table_handle old_table = cache_tables[cache_cached_object];
  uint8_t old_row[cached_object_row_size] = {};
  for (uint16_t mode = search_greater_or_equal;; mode = search_greater) {
    int32_t rc = step.next(old_table, old_row, sizeof old_row, mode, "nr");
    if (rc == db_error_not_found) break;
    uint8_t row[cached_object_row_size];
    // When the read or the delete fails, the store is skipped and `rc` keeps that failure, so the
    // one check below covers the three steps.
    if (rc == 0 && step.remove(old_table, old_row, sizeof old_row, "nr", rc)) {
      convert_object_row_v2(old_row, row);
      step.store(cache_tables[cache_cached_object2], row, sizeof row, "nr", rc);
    }
    if (rc != 0) return step.fail(rc);
  }
  return step.finish();
}

int32_t convert_cached_objects_v4() {
  conversion step("convert_cached_objects_v4");
  uint8_t row[cached_object_row_size] = {};
  for (uint16_t mode = search_greater_or_equal;; mode = search_greater) {
    int32_t rc = step.next(cache_tables[cache_cached_object2], row, sizeof row, mode, "nr");
    if (rc == db_error_not_found) break;
    if (rc == 0) rc = convert_one_object_v4(step, row);
    if (rc != 0) return step.fail(rc);
  }
  return step.finish();
}

int32_t convert_cache_layouts() {
  // After a non-zero result the cache is closed, so the remaining conversions have no tables to
  // work on and are skipped.
  int32_t rc = convert_cached_containers();
  if (rc == 0) rc = convert_cached_objects_v2();
  if (rc == 0) rc = convert_cached_objects_v4();
  return rc;
}

}  // namespace tavrin

/*
 * Splits container contents into fixed-size database rows and joins them again. Page 0 is the
 * anchor: its insert decides whether a container is new, its length tells how many pages follow,
 * and at level 0 it carries the count and stamp that the reference code changes. Pages are
 * numbered without gaps, and reading, rewriting and trimming all rely on that. The row helpers
 * zero a row before filling it, so one buffer can serve page after page, but whatever is needed
 * from a row must be taken before the next page is built.
 */
#include "server/world/containers.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "server/core/database_damage.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/services/channel4_operations.h"
#include "server/core/tables/layout_async_delete3.h"
#include "server/core/tables/layout_container2.h"

namespace tavrin {

namespace {

table_handle container_table() { return server_tables[table_container2]; }

// A database failure the container code cannot go on from: its own trace
// line (a format taking the code), then the end of the process.
[[noreturn]] void container_failure(str_desc line, int32_t rc) {
  write_trace(line, rc);
  note_table_failure(rc);
  program_error("a container page operation failed");
}

// Page 0 with its head and the first content bytes.
void build_first_page(uint8_t* row, uint8_t kind, const uint8_t signature[16], uint8_t level,
                      time_stamp stamp, uint32_t length, const uint8_t* content) {
  // Must come first, as it zeros the whole row. The reference count is not set here and so starts
  // at 0; callers that need another count write it afterwards.
  set_container_page_key(row, kind, signature, level, 0);
  put_i64le(row + container_release_stamp, stamp);
  put_u32le(row + container_length, length);
  // An empty content still gets a page 0 with length 0; the test avoids a copy from a content
  // pointer that may be null.
  if (length > 0)
    std::memcpy(row + container_first_content, content,
                std::min(length, container_first_page_content));
}

// Page 0 takes 7964 bytes and the rest is rounded up to pages of 7980. So 7964 bytes need 1 page,
// 7965 need 2, 15944 still need 2 and 15945 need 3. The early return keeps the unsigned
// subtraction from wrapping.
uint32_t page_count(uint32_t length) {
  if (length <= container_first_page_content) return 1;
  return 1 + (length - container_first_page_content + container_page_content - 1) /
                 container_page_content;
}

// Page `page` (1 or later) of the content.
void build_later_page(uint8_t* row, uint8_t kind, const uint8_t signature[16], uint8_t level,
                      uint16_t page, uint32_t length, const uint8_t* content) {
  set_container_page_key(row, kind, signature, level, page);
  // Page 1 starts at byte 7964 and page 2 at 15944. The page must lie below page_count(length);
  // past it, length - from would wrap and the copy would run beyond the content.
  uint32_t from = container_first_page_content + (uint32_t(page) - 1) * container_page_content;
  std::memcpy(row + container_data, content + from, std::min(length - from, container_page_content));
}

void insert_async_delete_row(uint8_t kind, const uint8_t signature[16], time_stamp stamp) {
  uint8_t row[async_delete_row_size] = {};
  row[async_delete_kind] = kind;
  std::memcpy(row + async_delete_signature, signature, 16);
  put_i64le(row + async_delete_stamp, stamp);
  int32_t rc = db_insert(server_tables[table_async_delete3], row, sizeof row);
  // A duplicate key means the container is already listed. That listing stays with its older
  // stamp, and the deletion pass moves it on when the stamp on page 0 turns out to be newer.
  if (rc != 0 && rc != db_error_duplicate_key)
    container_failure("error: store_container() : db_insert() returned %d\n", rc);
}

// A fresh release stamp on level 0, when it is stored (a lower level may be
// stored before it while a picture's levels are being derived).
void refresh_level0_stamp(uint8_t kind, const uint8_t signature[16], time_stamp now) {
  std::vector<uint8_t> row(container_row_size);
  if (!read_container_head(kind, signature, row.data())) return;
  put_i64le(row.data() + container_release_stamp, now);
  write_container_head(row.data());
}

// Reads one page by the equal search; the trace line names the failure.
void read_page(uint8_t* row, uint8_t kind, const uint8_t signature[16], uint8_t level,
               uint16_t page, str_desc failure_line) {
  // The key is built in the same buffer that receives the row, so the signature must not point
  // into that buffer: it would be zeroed before it is copied.
  set_container_page_key(row, kind, signature, level, page);
  int32_t rc = db_retrieve(container_table(), row, container_row_size, search_equal, "PRIMARY");
  if (rc != 0) container_failure(failure_line, rc);
}

// Inserts a page, or updates it when its key is stored.
void put_page(const uint8_t* row) {
  // Insert comes first, so a rewritten container needs no knowledge of its old page count: pages
  // it had before are updated, and pages it gains are inserted.
  int32_t rc = db_insert(container_table(), row, container_row_size);
  if (rc == db_error_duplicate_key) {
    update_row(container_table(), row, container_row_size, "PRIMARY");
  } else if (rc != 0) {
    container_failure("error: update_container() : db_insert() returned %d\n", rc);
  }
}

// The content of the container whose page 0 is `first_page`, its later
// pages read after it.
std::vector<uint8_t> content_from_first_page(const uint8_t* first_page, str_desc later_page_line) {
  const uint8_t kind = first_page[container_kind];
  // Points into the caller's page 0, which must stay unchanged until the last page is read. Later
  // pages therefore go into a buffer of their own.
  const uint8_t* signature = first_page + container_signature;
  const uint8_t level = first_page[container_lod];
  const uint32_t length = get_u32le(first_page + container_length);
  // Tested before the length is used to reserve memory, so an extreme stored value ends the
  // process with its own trace line.
  if (length >= 0x7FFFFFFCu) {
    write_trace("error: retrieve_container() : length %u is too large\n", length);
    program_error("a stored container is too large to be read");
  }
  // Appended page by page: the content is never filled twice.
  std::vector<uint8_t> content;
  content.reserve(length);
  const uint8_t* first = first_page + container_first_content;
  content.insert(content.end(), first, first + std::min(length, container_first_page_content));
  if (content.size() == length) return content;
  std::vector<uint8_t> row(container_row_size);
  // The amount still missing drives the loop, and the last page gives only what is needed. A
  // length of 20000 takes 7964 bytes from page 0, 7980 from page 1 and 4056 from page 2.
  for (uint16_t page = 1; content.size() < length; ++page) {
    read_page(row.data(), kind, signature, level, page, later_page_line);
    const uint8_t* data = row.data() + container_data;
    content.insert(content.end(), data,
                   data + std::min(length - uint32_t(content.size()), container_page_content));
  }
  return content;
}

}  // namespace

void set_container_page_key(uint8_t row[8000], uint8_t kind, const uint8_t signature[16],
                            uint8_t level, uint16_t page) {
  // Clearing the whole row, not just the key, keeps bytes of an earlier page in a reused buffer
  // from being stored behind a shorter last page.
  std::memset(row, 0, container_row_size);
  row[container_kind] = kind;
  std::memcpy(row + container_signature, signature, 16);
  row[container_lod] = level;
  put_u16le(row + container_page, page);
}

bool read_container_head(uint8_t kind, const uint8_t signature[16], uint8_t row[8000]) {
  // The row is both the search key going in and the found page coming out, so anything the caller
  // had in it is lost.
  set_container_page_key(row, kind, signature, 0, 0);
  return find_row(container_table(), row, container_row_size, search_equal, "PRIMARY");
}

void write_container_head(const uint8_t row[8000]) {
  // The key inside the row selects the record and the whole row is replaced, so the caller must
  // pass a complete page 0, not just the changed fields.
  update_row(container_table(), row, container_row_size, "PRIMARY");
}

bool store_container(uint8_t kind, const uint8_t signature[16], uint8_t level, uint32_t length,
                     const uint8_t* content) {
  std::vector<uint8_t> row(container_row_size);
  time_stamp now = new_time_stamp();
  // Only the stamp of level 0 counts for the container, so page 0 of a lower level carries 0.
  time_stamp stamp = level == 0 ? now : 0;
  build_first_page(row.data(), kind, signature, level, stamp, length, content);
  // This insert doubles as the existence test, so no separate lookup is needed. On a duplicate the
  // content is not compared or rewritten.
  int32_t rc = db_insert(container_table(), row.data(), row.size());
  if (rc == db_error_duplicate_key) {
    refresh_level0_stamp(kind, signature, now);
    return false;
  }
  if (rc != 0) container_failure("error: store_container() : db_insert() returned %d\n", rc);
  // Once page 0 proved new, no later page may exist under this key, so here a duplicate ends the
  // process like any other failure.
  for (uint32_t page = 1, pages = page_count(length); page < pages; ++page) {
    build_later_page(row.data(), kind, signature, level, uint16_t(page), length, content);
    rc = db_insert(container_table(), row.data(), row.size());
    if (rc != 0) container_failure("error: store_container() : db_insert() returned %d\n", rc);
  }
  // A new container has count 0, so it is listed at once and goes after the lifetime unless
  // something comes to reference it. The listing takes the same stamp as page 0, which is how the
  // deletion pass sees that nothing has touched it since.
  if (level == 0) insert_async_delete_row(kind, signature, stamp);
  return true;
}

std::vector<uint8_t> retrieve_container(uint8_t kind, const uint8_t signature[16],
                                        uint8_t level) {
  return retrieve_container(kind, signature, level,
                            "error: retrieve_container() : db_retrieve(1) returned %d\n",
                            "error: retrieve_container() : db_retrieve(3) returned %d\n");
}

std::vector<uint8_t> retrieve_container(uint8_t kind, const uint8_t signature[16], uint8_t level,
                                        str_desc first_page_line, str_desc later_page_line) {
  std::vector<uint8_t> row(container_row_size);
  read_page(row.data(), kind, signature, level, 0, first_page_line);
  return content_from_first_page(row.data(), later_page_line);
}

// The kind, signature and level are taken from the row itself, which saves a second read of page
// 0.
std::vector<uint8_t> retrieve_container_after_head(const uint8_t head[8000]) {
  return content_from_first_page(head,
                                 "error: retrieve_container() : db_retrieve(3) returned %d\n");
}

void insert_container_with_head(uint8_t kind, const uint8_t signature[16], uint32_t count,
                                time_stamp stamp, uint32_t length, const uint8_t* content) {
  std::vector<uint8_t> row(container_row_size);
  build_first_page(row.data(), kind, signature, 0, stamp, length, content);
  // Has to follow build_first_page, which leaves the count at 0.
  put_u32le(row.data() + container_reference_count, count);
  for (uint32_t page = 0, pages = page_count(length); page < pages; ++page) {
    // The first round inserts page 0 as built above; each later round overwrites the same buffer
    // with the next page.
    if (page > 0) build_later_page(row.data(), kind, signature, 0, uint16_t(page), length, content);
    int32_t rc = db_insert(container_table(), row.data(), row.size());
    if (rc != 0) container_failure("error: store_container() : db_insert() returned %d\n", rc);
  }
}

void update_container(uint8_t kind, const uint8_t signature[16], uint32_t length,
                      const uint8_t* content, uint8_t* written_head) {
  std::vector<uint8_t> row(container_row_size);
  time_stamp stamp = new_time_stamp();
  // Page 0 is looked up first: an insert that finds it stored would claim
  // and free a whole chain of blocks for nothing.
  std::vector<uint8_t> stored(container_row_size);
  const bool is_stored = read_container_head(kind, signature, stored.data());
  build_first_page(row.data(), kind, signature, 0, stamp, length, content);
  if (is_stored) {
    // The new page 0 was built with count 0. Without this copy a rewrite would forget the
    // references others hold, and their later releases would take the count below zero. A
    // container created here keeps 0.
    std::memcpy(row.data() + container_reference_count,
                stored.data() + container_reference_count, 4);
    write_container_head(row.data());
  } else {
    int32_t rc = db_insert(container_table(), row.data(), row.size());
    if (rc != 0) container_failure("error: update_container() : db_insert() returned %d\n", rc);
  }
  // Copied now because the loop below reuses the row for the later pages.
  if (written_head) std::memcpy(written_head, row.data(), container_row_size);
  uint32_t pages = page_count(length);
  for (uint32_t page = 1; page < pages; ++page) {
    build_later_page(row.data(), kind, signature, 0, uint16_t(page), length, content);
    put_page(row.data());
  }
  // Removes what a longer former content left behind, from the first unused page up to the first
  // one not found. Shrinking from 20000 to 8000 bytes goes from 3 pages to 2: page 2 is deleted
  // and page 3 ends the loop. This works only because page numbers have no gaps.
  for (uint32_t page = pages;; ++page) {
    set_container_page_key(row.data(), kind, signature, 0, uint16_t(page));
    const int32_t rc = db_delete(container_table(), row.data(), row.size(), "PRIMARY");
    if (rc == db_error_not_found) break;
    if (rc != 0) container_failure("error: update_container() : db_delete() returned %d\n", rc);
  }
}

// Takes the signature before the kind, the reverse of the other functions here.
bool get_container_info(const uint8_t signature[16], uint8_t kind) {
  return container_exists(kind, signature);
}

}  // namespace tavrin

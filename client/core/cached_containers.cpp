/*
 * Keeps containers in the cache as rows of fixed size, keyed by kind, signature, level and page.
 * Page 0 of a level is its head, with reference count, release stamp, content length and the first
 * content bytes; later pages continue the content. Storing a container's content for the first
 * time adds a reference to the containers it names, and deleting it takes them back. The count
 * that matters is the one in the level-0 head: at zero the container is listed for deletion. The
 * functions need an open cache, and a database failure other than a missing or duplicate row ends
 * the process.
 */
#include "client/core/cached_containers.h"

#include <algorithm>
#include <cstring>

#include "client/core/cache_database.h"
#include "client/core/layout_async_delete.h"
#include "client/core/layout_cached_container.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "protocol/object_container_format.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "images/container_blob.h"
#include "images/container_picture.h"
#include "images/picture_levels.h"
#include "mesh/mesh_blob.h"

namespace tavrin {

namespace {

// The texture's 16-byte signature takes bytes 8 to 23 of the settings, which the minimum of 32
// bytes covers.
constexpr uint32_t particle_texture_offset = 8;
constexpr uint32_t particle_settings_minimum = 32;
// A still picture's one frame never ends.
constexpr uint32_t single_frame_end_time = 1073741823;

// Fetched anew on each call, because opening and closing the cache change the handles.
table_handle container_table() { return cache_tables[cache_cached_container2]; }
table_handle listing_table() { return cache_tables[cache_async_delete]; }

// A result that may be "not found"; every other failure ends the process.
int32_t checked(int32_t rc, const char* what) {
  if (rc == 0 || rc == db_error_not_found) return rc;
  // Called for its effect: a damaged file is set aside before the process ends, so that the next
  // start gets a fresh cache.
  check_cache_db_result(rc);
  write_trace("error: %s : database result %d\n", what, rc);
  program_error(what);
}

// For steps where a missing row breaks the cache's own rules, so "not found" is as fatal as other
// failures.
void must_exist(int32_t rc, const char* what) {
  if (checked(rc, what) == db_error_not_found) {
    write_trace("error: %s : the row does not exist\n", what);
    program_error(what);
  }
}

// `exists` must be what a read of the same key has just found: an insert over an existing row or
// an update of a missing one fails and ends the process.
void insert_or_update(cached_container_page& page, bool exists, const char* what) {
  int32_t rc = exists ? db_update(container_table(), page.row.data(), page.row.size(), "PRIMARY")
                      : db_insert(container_table(), page.row.data(), page.row.size());
  must_exist(rc, what);
}

// Lists the container for deletion at `stamp`; an existing listing stays.
void list_for_deletion(uint8_t kind, const uint8_t signature[16], time_stamp stamp) {
  uint8_t row[async_delete_row_size] = {};
  row[async_delete_typ] = kind;
  std::memcpy(row + async_delete_sign, signature, 16);
  put_u64le(row + async_delete_dts, uint64_t(stamp));
  int32_t rc = db_insert(listing_table(), row, sizeof row);
  // The earlier listing keeps its own stamp; the new one is dropped.
  if (rc == db_error_duplicate_key) return;
  checked(rc, "list_for_deletion()");
}

// The first four signature bytes, for trace lines.
uint32_t signature_head(const uint8_t signature[16]) {
  // The first byte goes highest, so that the hexadecimal output shows the bytes in their stored
  // order: 12 34 56 78 is traced as 12345678.
  return uint32_t(signature[0]) << 24 | uint32_t(signature[1]) << 16 | uint32_t(signature[2]) << 8 |
         signature[3];
}

// The texture header's byte at `offset`, when the content has a readable
// header; a foreign picture that has none is traced.
std::optional<uint8_t> picture_header_byte(const uint8_t* content, uint32_t length, uint32_t offset,
                                           const uint8_t signature[16]) {
  // The length is tested first, so that neither the format nor the byte is read past the end of
  // short content. `offset` must lie within the header.
  if (length >= container_blob_header_size && blob_format_of(content) == blob_picture_format)
    return content[offset];
  write_trace("warning: cached picture %08x.. has no readable header (%u bytes)\n",
              signature_head(signature), length);
  return std::nullopt;
}

void delete_level_rows(uint8_t kind, const uint8_t signature[16], uint8_t level, uint16_t from_page) {
  // The counter is wider than the 16-bit page number, since a 16-bit one would wrap after 0xFFFF
  // and never end the loop. The first missing page ends the work, which relies on a level's pages
  // being numbered without gaps.
  for (uint32_t page = from_page; page <= 0xFFFF; ++page) {
    cached_container_page row(kind, signature, level, uint16_t(page));
    int32_t rc = db_delete(container_table(), row.row.data(), row.row.size(), "PRIMARY");
    if (checked(rc, "delete_level_rows()") == db_error_not_found) return;
  }
}

// A picture that cannot be read keeps nothing of its top level but what
// a placeholder needs (its count at level 0).
void forget_picture_level(const uint8_t signature[16], uint8_t level) {
  // The level-0 head carries the reference count, so it is emptied and not deleted. Its length of
  // 0 makes the container count as not cached, and the write removes the further pages.
  if (level == 0) {
    write_cached_container(cached_picture_kind, signature, 0, nullptr, 0);
    return;
  }
  delete_level_rows(cached_picture_kind, signature, level, 0);
}

// The rows a level's content of `length` bytes takes: the head and its pages.
uint32_t rows_for_content(uint32_t length) {
  // The division rounds up: one byte beyond the first row's room gives 1 + 1 = 2 rows, and a rest
  // of one full page plus one byte gives 3. Empty content still takes its head row.
  if (length <= cached_container2_first_content_size) return 1;
  const uint32_t rest = length - cached_container2_first_content_size;
  return 1 + (rest + cached_container2_page_content - 1) / cached_container2_page_content;
}

// Puts the content's length and first part in the head row; a level-0 head
// is stamped `now`.
void set_head_content(cached_container_page& head, time_stamp now, const uint8_t* content, uint32_t length) {
  if (head.level() == 0) head.set_release_stamp(now);
  head.set_content_length(length);
  const uint32_t first = std::min(length, cached_container2_first_content_size);
  // Clears the whole content area first, so that shorter content leaves no bytes of the earlier
  // one behind it.
  std::memset(head.row.data() + cached_container_first_content, 0, cached_container2_first_content_size);
  // `content` may be null when the length is 0, and memcpy must not be given a null pointer even
  // for no bytes.
  if (first) std::memcpy(head.row.data() + cached_container_first_content, content, first);
}

// Stores a filled head row. A new head is inserted as it is; when the level
// already has one (a placeholder or an earlier content), that row is read and
// rewritten with the new content, keeping its reference count (and, above
// level 0, its stamp). Gives the length the level held before, none if new.
std::optional<uint32_t> insert_head_or_rewrite(cached_container_page& head, time_stamp now,
                                               const uint8_t* content, uint32_t length) {
  int32_t rc = db_insert(container_table(), head.row.data(), head.row.size());
  if (rc != db_error_duplicate_key) {
    must_exist(rc, "write_cached_container()");
    return std::nullopt;
  }
  // Reading replaces the prepared row with the stored one, which is how the reference count
  // survives. It also means that the new content has to be put in again afterwards, once the old
  // length has been noted. The caller goes on to use the count now in `head`.
  must_exist(head.read() ? 0 : db_error_not_found, "write_cached_container()");
  const uint32_t stored_length = head.content_length();
  set_head_content(head, now, content, length);
  insert_or_update(head, true, "write_cached_container()");
  return stored_length;
}

bool store_lower_picture_levels(const uint8_t signature[16], uint8_t top_level, const uint8_t* content,
                                uint32_t length) {
  rgba_image picture;
  if (unpack_container_blob(content, length, picture) != 0) return false;
  // Counts down in an int, because an unsigned level would wrap below 0 and never end the loop. A
  // top level of 3 writes levels 2, 1 and 0. On a failure the levels already written stay, and the
  // caller has to clear them.
  for (int level = int(top_level) - 1; level >= 0; --level) {
    std::vector<uint8_t> blob;
    if (make_texture_level(uint8_t(level), picture, content, length, blob) != 0) return false;
    write_cached_container(cached_picture_kind, signature, uint8_t(level), blob.data(),
                           uint32_t(blob.size()));
  }
  return true;
}

// Storing calls this with `add` true and deleting with false, on the same content, so that the two
// cancel out. A kind that names no other containers must fall through without effect.
void update_held_references(uint8_t kind, const uint8_t* content, uint32_t length, bool add) {
  if (kind == cached_object_container_kind) update_list_references(content, length, add);
  if (kind == cached_mesh_kind) update_mesh_texture_references(content, length, add);
  if (kind == cached_particle_kind) update_particle_texture_reference(content, length, add);
}

}  // namespace

// Fills in the key and leaves the rest zero, so the object serves as a search key, as the buffer
// for the row found, or as a new row.
cached_container_page::cached_container_page(uint8_t kind, const uint8_t signature[16], uint8_t level,
                                             uint16_t page)
    : row(cached_container2_row_size, 0) {
  row[cached_container_typ] = kind;
  std::memcpy(row.data() + cached_container_sign, signature, 16);
  row[cached_container_lod] = level;
  put_u16le(row.data() + cached_container_page_number, page);
}

uint8_t cached_container_page::kind() const { return row[cached_container_typ]; }
uint8_t cached_container_page::level() const { return row[cached_container_lod]; }
uint16_t cached_container_page::page() const { return get_u16le(row.data() + cached_container_page_number); }
const uint8_t* cached_container_page::signature() const { return row.data() + cached_container_sign; }
uint32_t cached_container_page::reference_count() const {
  return get_u32le(row.data() + cached_container_reference_count);
}
time_stamp cached_container_page::release_stamp() const {
  return time_stamp(get_u64le(row.data() + cached_container_release_stamp));
}
uint32_t cached_container_page::content_length() const {
  return get_u32le(row.data() + cached_container_content_length);
}
void cached_container_page::set_reference_count(uint32_t count) {
  put_u32le(row.data() + cached_container_reference_count, count);
}
void cached_container_page::set_release_stamp(time_stamp stamp) {
  put_u64le(row.data() + cached_container_release_stamp, uint64_t(stamp));
}
void cached_container_page::set_content_length(uint32_t length) {
  put_u32le(row.data() + cached_container_content_length, length);
}
// Searches by the key in the row and on success replaces the whole row with the stored one. False
// means only that there is no such row; other failures do not return.
bool cached_container_page::read() {
  int32_t rc = db_retrieve(container_table(), row.data(), row.size(), search_equal, "PRIMARY");
  return checked(rc, "cached_container_page::read()") == 0;
}

// An all-zero signature stands for "no container": the cached checks answer true for it, and
// touching or counting it does nothing.
bool is_null_container_signature(const uint8_t signature[16]) {
  return std::all_of(signature, signature + 16, [](uint8_t b) { return b == 0; });
}

bool is_level_cached(uint8_t kind, const uint8_t signature[16], uint8_t level) {
  if (is_null_container_signature(signature)) return true;
  cached_container_page head(kind, signature, level, 0);
  // A head alone is not enough: a reference to a container whose content has not arrived leaves a
  // head of length 0.
  return head.read() && head.content_length() > 0;
}

bool is_container_cached(uint8_t kind, const uint8_t signature[16], bool need_full_level) {
  if (is_null_container_signature(signature)) return true;
  cached_container_page head(kind, signature, 0, 0);
  if (!head.read() || head.content_length() == 0) return false;
  if (kind != cached_picture_kind || !need_full_level) return true;
  // The header is read from the head row alone, so the length is cut to what that row holds; a
  // longer one would let the check read past it.
  uint32_t stored = std::min(head.content_length(), cached_container2_first_content_size);
  auto full = picture_header_byte(head.row.data() + cached_container_first_content, stored,
                                  blob_full_level, signature);
  // The level-0 picture names its full level, and that level needs a head with content of its own.
  // If it names 2, the answer depends on level 2.
  return full && is_level_cached(kind, signature, *full);
}

bool is_picture_level_cached(const uint8_t signature[16], uint8_t level) {
  if (is_null_container_signature(signature)) return true;
  cached_container_page head(cached_picture_kind, signature, 0, 0);
  if (!head.read() || head.content_length() == 0) return false;
  uint32_t stored = std::min(head.content_length(), cached_container2_first_content_size);
  auto full = picture_header_byte(head.row.data() + cached_container_first_content, stored, blob_full_level,
                                  signature);
  // A level above the picture's full level does not exist, so the request is lowered: level 5 of a
  // picture whose full level is 3 asks for level 3.
  return full && is_level_cached(cached_picture_kind, signature, std::min(level, *full));
}

std::optional<container_bytes> read_cached_container(uint8_t kind, uint8_t level,
                                                     const uint8_t signature[16]) {
  cached_container_page page(kind, signature, level, 0);
  // An absent level and an empty placeholder look the same to the caller.
  if (!page.read() || page.content_length() == 0) return std::nullopt;
  const uint32_t length = page.content_length();
  container_bytes content(length);
  uint32_t done = std::min(length, cached_container2_first_content_size);
  std::memcpy(content.data(), page.row.data() + cached_container_first_content, done);
  for (uint16_t n = 1; done < length; ++n) {
    cached_container_page next(kind, signature, level, n);
    // The head is written with the full length, so a page missing below that length means a broken
    // container and ends the process.
    if (!next.read()) {
      write_trace("error: read_cached_container() : page %u is missing\n", uint32_t(n));
      program_error("read_cached_container() : a page is missing");
    }
    uint32_t part = std::min(length - done, cached_container2_page_content);
    std::memcpy(content.data() + done, next.row.data() + cached_container_key_size, part);
    done += part;
  }
  return content;
}

std::optional<container_bytes> lookup_cached_container(uint8_t kind, const uint8_t signature[16],
                                                       uint8_t level) {
  // Finds the requested level or, failing that, the nearest lower one, by taking the last row not
  // above the key of its page 0. This relies on the index ordering rows by kind, signature, level
  // and page. With levels 0 and 2 cached and 5 requested, the hit is the last page of level 2,
  // whose level number is then used to read from page 0.
  cached_container_page found(kind, signature, level, 0);
  int32_t rc = db_retrieve(container_table(), found.row.data(), found.row.size(), search_less_or_equal,
                           "PRIMARY");
  if (checked(rc, "lookup_cached_container()") != 0) return std::nullopt;
  // If neither the level nor a lower one exists, the search lands on a row of another container.
  if (found.kind() != kind || std::memcmp(found.signature(), signature, 16) != 0) return std::nullopt;
  // The page is tested as well, because on later pages the bytes at the length's place are
  // content.
  if (found.level() == 0 && found.page() == 0 && found.content_length() == 0) return std::nullopt;
  return read_cached_container(kind, found.level(), signature);
}

void touch_cached_container(uint8_t kind, const uint8_t signature[16]) {
  if (is_null_container_signature(signature)) return;
  cached_container_page head(kind, signature, 0, 0);
  must_exist(head.read() ? 0 : db_error_not_found, "touch_cached_container()");
  // The release stamp matters only while nothing refers to the container, so a referenced one is
  // left unwritten.
  if (head.reference_count() != 0) return;
  head.set_release_stamp(new_time_stamp());
  insert_or_update(head, true, "touch_cached_container()");
}

bool write_cached_container(uint8_t kind, const uint8_t signature[16], uint8_t level,
                            const uint8_t* content, uint32_t length) {
  // One stamp serves both the level-0 head and its deletion listing, so the two agree when the
  // listing is new.
  const time_stamp now = new_time_stamp();
  cached_container_page head(kind, signature, level, 0);
  set_head_content(head, now, content, length);
  // A value here is the length the level held before; it decides below which old pages are left
  // over and what is returned.
  const std::optional<uint32_t> stored_length = insert_head_or_rewrite(head, now, content, length);
  uint32_t done = std::min(length, cached_container2_first_content_size);
  uint16_t n = 1;
  for (; done < length; ++n) {
    cached_container_page page(kind, signature, level, n);
    uint32_t part = std::min(length - done, cached_container2_page_content);
    std::memcpy(page.row.data() + cached_container_key_size, content + done, part);
    int32_t rc = db_insert(container_table(), page.row.data(), page.row.size());
    // Pages of an earlier content are overwritten in place.
    if (rc == db_error_duplicate_key)
      rc = db_update(container_table(), page.row.data(), page.row.size(), "PRIMARY");
    must_exist(rc, "write_cached_container()");
    done += part;
  }
  // `n` now equals the number of rows written, head included. If the old content took 5 rows and
  // the new one 3, pages 3 and 4 are deleted; left in place they would belong to no content.
  if (stored_length && rows_for_content(*stored_length) > n) delete_level_rows(kind, signature, level, n);
  // Content that nothing refers to yet is listed at once; a placeholder made by an earlier
  // reference keeps its count and is not.
  if (level == 0 && head.reference_count() == 0) list_for_deletion(kind, signature, now);
  // True when the level held no content before, so that the caller counts the references of new
  // content once.
  return !stored_length || *stored_length == 0;
}

bool cache_container_blob(uint8_t kind, const uint8_t signature[16], const uint8_t* content,
                          uint32_t length) {
  uint8_t top_level = 0;
  if (kind == cached_picture_kind) {
    // A picture is stored first at the level its own header names; without a readable header
    // nothing is written.
    auto level = picture_header_byte(content, length, blob_level, signature);
    if (!level) return false;
    top_level = *level;
  }
  // Content that was already there has had its references counted and its lower levels made, so
  // doing it again would count twice.
  if (!write_cached_container(kind, signature, top_level, content, length)) return true;
  update_held_references(kind, content, length, true);
  if (kind != cached_picture_kind || top_level == 0) return true;
  if (store_lower_picture_levels(signature, top_level, content, length)) return true;
  write_trace("warning: cached picture %08x.. cannot be unpacked\n", 
              signature_head(signature));
  // Clears the top level and whatever lower levels were written before the failure; level 0 stays
  // as an empty head that keeps the reference count.
  for (int level = top_level; level >= 0; --level) forget_picture_level(signature, uint8_t(level));
  return false;
}

void update_container_references(uint8_t kind, const uint8_t signature[16], bool add) {
  if (is_null_container_signature(signature)) return;
  cached_container_page head(kind, signature, 0, 0);
  const bool exists = head.read();
  if (!exists) {
    // Releasing a container that has no row is fatal, and this call does not return. Adding to one
    // creates a placeholder with a count of 1 and no content, which write_cached_container fills
    // in later without losing the count.
    if (!add) must_exist(db_error_not_found, "update_container_references() : release");
    head.set_reference_count(1);
    head.set_release_stamp(new_time_stamp());
  } else if (add) {
    head.set_reference_count(head.reference_count() + 1);
  } else {
    // The count is unsigned, so taking 1 from 0 would give 4294967295 and the container would
    // never be listed for deletion.
    if (head.reference_count() == 0) {
      write_trace("error: update_container_references() : reference count underflow\n");
      program_error("update_container_references() : reference count underflow");
    }
    head.set_reference_count(head.reference_count() - 1);
    head.set_release_stamp(new_time_stamp());
  }
  insert_or_update(head, exists, "update_container_references()");
  if (head.reference_count() == 0) list_for_deletion(kind, signature, head.release_stamp());
}

void update_list_references(const uint8_t* content, uint32_t length, bool add) {
  std::vector<named_container> names;
  if (!put_container_helper(content, length, names)) {
    write_trace("warning: update_list_references() : object container of %u bytes cannot be listed\n",
                length);
    return;
  }
  // A container named twice is counted twice, and released twice when the same content is deleted.
  for (const named_container& c : names) update_container_references(c.kind, c.signature, add);
}

void update_mesh_texture_references(const uint8_t* content, uint32_t length, bool add) {
  if (!mesh_blob_check(content, length)) {
    write_trace("warning: update_mesh_texture_references() : mesh of %u bytes is damaged\n", length);
    return;
  }
  std::vector<uint8_t> keys = mesh_blob_texture_list(content, length);
  // The list is a plain run of 16-byte signatures; the bound skips an incomplete one at the end,
  // so 40 bytes would give two.
  for (size_t at = 0; at + 16 <= keys.size(); at += 16)
    update_container_references(cached_picture_kind, keys.data() + at, add);
}

void update_particle_texture_reference(const uint8_t* content, uint32_t length, bool add) {
  if (length < particle_settings_minimum) {
    write_trace("warning: update_particle_texture_reference() : settings of %u bytes\n", length);
    return;
  }
  update_container_references(cached_picture_kind, content + particle_texture_offset, add);
}

void delete_cached_container(uint8_t kind, const uint8_t signature[16]) {
  cached_container_page head(kind, signature, 0, 0);
  must_exist(head.read() ? 0 : db_error_not_found, "delete_cached_container()");
  // The references have to be released before the rows go, because the names of the held
  // containers are in the content. A head without content never added references and releases
  // none.
  if (kind == cached_object_container_kind || kind == cached_mesh_kind || kind == cached_particle_kind) {
    auto content = read_cached_container(kind, 0, signature);
    if (content) update_held_references(kind, content->data(), uint32_t(content->size()), false);
  }
  for (;;) {
    // The search starts from level 0, page 0 each time and finds the lowest row still left, so the
    // loop works through all pages of all levels. It ends at a row of another container or at the
    // end of the table. The key is rebuilt because the search overwrites it with the row found.
    cached_container_page found(kind, signature, 0, 0);
    int32_t rc = db_retrieve(container_table(), found.row.data(), found.row.size(),
                             search_greater_or_equal, "PRIMARY");
    if (checked(rc, "delete_cached_container()") != 0) return;
    if (found.kind() != kind || std::memcmp(found.signature(), signature, 16) != 0) return;
    must_exist(db_delete(container_table(), found.row.data(), found.row.size(), "PRIMARY"),
               "delete_cached_container()");
  }
}

void store_bvh_animation(const uint8_t* content, uint32_t length, uint8_t signature[16]) {
  // The parameter `signature` hides the type of that name, hence the qualified name.
  tavrin::signature computed;
  compute_signature(content, length, computed);
  std::memcpy(signature, computed.bytes, 16);
  // The transaction keeps the head, its pages and the deletion listing together. The signature is
  // computed from the content, so storing the same animation again meets the existing rows.
  must_exist(db_begin_transaction(cache_tables.database), "store_bvh_animation() : begin");
  cache_container_blob(cached_animation_kind, signature, content, length);
  must_exist(db_end_transaction(cache_tables.database), "store_bvh_animation() : end");
}

bool load_cached_picture_frames(const uint8_t signature[16], uint32_t decoding_option,
                                uint32_t start_value, picture_frames& record) {
  (void)decoding_option;  // still pictures only: one frame
  std::optional<container_bytes> content;
  must_exist(db_begin_transaction(cache_tables.database), "load_cached_picture_frames() : begin");
  // Accepts a lower level when the best one is not cached. Unpacking works on the copy and happens
  // after the transaction has ended.
  content = lookup_cached_container(cached_picture_kind, signature, best_picture_level);
  must_exist(db_end_transaction(cache_tables.database), "load_cached_picture_frames() : end");
  if (!content) return false;
  rgba_image picture;
  if (unpack_container_blob(content->data(), content->size(), picture) != 0) {
    write_trace("warning: load_cached_picture_frames() : picture cannot be unpacked\n");
    return false;
  }
  // The record is reset only once the picture has been unpacked, so a false result leaves the
  // caller's record as it was.
  record = picture_frames{};
  picture_frame frame;
  frame.width = picture.width;
  frame.height = picture.height;
  frame.pixels = std::move(picture.pixels);
  frame.start_time = 0;
  frame.end_time = single_frame_end_time;
  record.frames.push_back(std::move(frame));
  record.total_time = single_frame_end_time;
  record.start_value = start_value;
  record.has_frames = true;
  return true;
}

}  // namespace tavrin

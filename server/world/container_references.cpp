/*
 * Keeps the reference counts stored in container heads and deletes containers that have stayed
 * unreferenced long enough. A release that brings a count to zero stamps the head and lists the
 * container in a second table; delete_next_unreferenced_container later works through that table
 * in stamp order. Listings are not corrected when a container is referenced or touched again, so
 * the deletion step compares each listing with the head before it acts. Deleting a container
 * releases what it refers to, which can list further containers in turn.
 */
#include "server/world/container_references.h"

#include <cstring>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "mesh/mesh_blob.h"
#include "server/core/database_damage.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/core/tables/layout_async_delete3.h"
#include "server/core/tables/layout_container2.h"
#include "server/world/containers.h"

namespace tavrin {

bool is_null_signature(const uint8_t signature[16]) {
  for (int i = 0; i < 16; ++i)
    if (signature[i]) return false;
  return true;
}

namespace {

table_handle listing_table() { return server_tables[table_async_delete3]; }

// Page 0 of level 0 of a named container: it must be stored.
std::vector<uint8_t> required_head(uint8_t kind, const uint8_t signature[16]) {
  std::vector<uint8_t> row(container_row_size);
  if (!read_container_head(kind, signature, row.data())) {
    write_trace("error: container typ=%u signature=%02x%02x%02x has no page 0\n", uint32_t(kind),
                uint32_t(signature[0]), uint32_t(signature[1]), uint32_t(signature[2]));
    program_error("a referenced container is not stored");
  }
  return row;
}

// Lists the container for deletion unless it is listed already.
void list_unreferenced(uint8_t kind, const uint8_t signature[16], time_stamp stamp) {
  uint8_t row[async_delete_row_size] = {};
  row[async_delete_kind] = kind;
  std::memcpy(row + async_delete_signature, signature, 16);
  put_i64le(row + async_delete_stamp, stamp);
  // A listing that is already there keeps its older stamp; the deletion step finds the difference
  // from the head and moves the listing on.
  insert_row_unless_present(listing_table(), row, sizeof row);
}

// The particle's picture, at content bytes 8..23 of a content of at least
// 32 bytes.
void release_particle_picture(const std::vector<uint8_t>& content) {
  if (content.size() < 32) {
    write_trace("warning: particle container of %u bytes names no picture\n",
                uint32_t(content.size()));
    return;
  }
  update_server_container_references(texture_container_kind, content.data() + 8, false);
}

// Releases what a container holds on others, before it is deleted.
void release_held_references(uint8_t kind, const uint8_t signature[16]) {
  // The other kinds release nothing here, so their content is not loaded.
  if (kind != object_container_kind && kind != mesh_container_kind &&
      kind != particle_container_kind)
    return;
  std::vector<uint8_t> content = retrieve_container(kind, signature, 0);
  uint32_t length = uint32_t(content.size());
  if (kind == object_container_kind) add_object_container_references(false, content.data(), length);
  if (kind == mesh_container_kind) add_mesh_texture_references(false, content.data(), length);
  if (kind == particle_container_kind) release_particle_picture(content);
}

// Deletes every page of every level of (kind, signature).
void delete_all_pages(uint8_t kind, const uint8_t signature[16]) {
  std::vector<uint8_t> row(container_row_size);
  for (;;) {
    // find_row overwrites the key with the row it found, so the key is rebuilt on each pass, and
    // each search takes the first page still left.
    set_container_page_key(row.data(), kind, signature, 0, 0);
    if (!find_row(server_tables[table_container2], row.data(), row.size(),
                  search_greater_or_equal, "PRIMARY") ||
        row[container_kind] != kind ||
        std::memcmp(row.data() + container_signature, signature, 16) != 0)
      return;
    delete_row(server_tables[table_container2], row.data(), row.size(), "PRIMARY");
  }
}

// The first listing in stamp order, when it is due at `now`.
bool first_due_listing(uint8_t row[async_delete_row_size], time_stamp now) {
  std::memset(row, 0, async_delete_row_size);
  if (!find_row(listing_table(), row, async_delete_row_size, search_first, "DTS")) return false;
  // The listing with the oldest stamp comes first, so if it is not yet due, no later one is.
  return get_i64le(row + async_delete_stamp) <= now - unreferenced_container_lifetime;
}

}  // namespace

void update_server_container_references(uint8_t kind, const uint8_t signature[16], bool add) {
  // A null signature means no reference, so callers can pass optional fields unchecked. Any other
  // signature must name a stored container, or required_head ends the process.
  if (is_null_signature(signature)) return;
  std::vector<uint8_t> row = required_head(kind, signature);
  update_container_references_of_head(row.data(), add);
}

// `head` is a complete page 0 row; it is changed in place and written back, so the caller's copy
// stays current.
void update_container_references_of_head(uint8_t head[8000], bool add) {
  const uint8_t kind = head[container_kind];
  const uint8_t* signature = head + container_signature;
  uint32_t count = get_u32le(head + container_reference_count);
  if (add) {
    ++count;
  } else {
    // Without this check the unsigned count would wrap to 4294967295 and the container would never
    // be deleted.
    if (count == 0) {
      write_trace("error: update_server_container_references() : reference count underflow\n");
      program_error("a container reference was released below zero");
    }
    --count;
    // Each release renews the stamp, even when references remain. At zero the same stamp goes into
    // the new listing, and that equality is what later permits deletion.
    put_i64le(head + container_release_stamp, new_time_stamp());
  }
  put_u32le(head + container_reference_count, count);
  write_container_head(head);
  if (count == 0) list_unreferenced(kind, signature, get_i64le(head + container_release_stamp));
}

void replace_server_container_reference(uint8_t kind, const uint8_t old_signature[16],
                                        const uint8_t new_signature[16]) {
  // With equal signatures and a count of 1, the count goes to 0, the container is listed, and the
  // count returns to 1. The leftover listing does no harm: the deletion step finds a count above
  // zero and removes it.
  update_server_container_references(kind, old_signature, false);
  update_server_container_references(kind, new_signature, true);
}

void touch_unreferenced_container(uint8_t kind, const uint8_t signature[16]) {
  if (is_null_signature(signature)) return;
  std::vector<uint8_t> row = required_head(kind, signature);
  // A referenced container is not up for deletion, so its stamp is left alone.
  if (get_u32le(row.data() + container_reference_count) != 0) return;
  // The listing keeps its old stamp. The deletion step sees that the two differ and starts the
  // waiting time again from this one.
  put_i64le(row.data() + container_release_stamp, new_time_stamp());
  write_container_head(row.data());
}

void touch_worn_container(uint8_t kind, const uint8_t signature[16]) {
  std::vector<uint8_t> head(container_row_size);
  // touch_unreferenced_container ends the process if the container is not stored, so this look
  // comes first and makes that case a quiet no-op.
  if (read_container_head(kind, signature, head.data()))
    touch_unreferenced_container(kind, signature);
}

bool accept_worn_container(uint8_t kind, const uint8_t signature[16]) {
  // One transaction covers both the check and the touch, so the container cannot be deleted
  // between them.
  server_transaction transaction;
  if (!get_container_info(signature, kind)) return false;
  touch_worn_container(kind, signature);
  return true;
}

void add_object_container_references(bool add, const uint8_t* content, uint32_t length) {
  std::vector<named_container> names;
  // If the content cannot be read, no count changes at all. Adding and releasing must see the same
  // content, or the counts of the named containers drift apart.
  if (!put_container_helper(content, length, names)) {
    write_trace("warning: object container of %u bytes (%u mesh parts) cannot be listed\n",
                length, length > 143 ? uint32_t(content[143]) : 0u);
    return;
  }
  for (const named_container& c : names) update_server_container_references(c.kind, c.signature, add);
}

void add_mesh_texture_references(bool add, const uint8_t* blob, uint32_t length) {
  if (!mesh_blob_check(blob, length)) return;
  std::vector<uint8_t> keys = mesh_blob_texture_list(blob, length);
  // The list is a run of 16-byte signatures; a shorter remainder at the end is ignored and null
  // signatures are skipped by the update.
  for (size_t at = 0; at + 16 <= keys.size(); at += 16)
    update_server_container_references(texture_container_kind, keys.data() + at, add);
}

// Handles at most one listing in a call and returns whether another is due at the same `now`, so a
// caller can repeat it in small steps.
bool delete_next_unreferenced_container() {
  time_stamp now = new_time_stamp();
  uint8_t listing[async_delete_row_size];
  if (!first_due_listing(listing, now)) return false;
  uint8_t kind = listing[async_delete_kind];
  const uint8_t* signature = listing + async_delete_signature;
  std::vector<uint8_t> head = required_head(kind, signature);
  time_stamp released = get_i64le(head.data() + container_release_stamp);
  // The container was referenced again after it was listed, so just the listing goes. The next
  // release to zero lists it anew.
  if (get_u32le(head.data() + container_reference_count) > 0) {
    delete_row(listing_table(), listing, sizeof listing, "PRIMARY");
  } else if (released != get_i64le(listing + async_delete_stamp)) {
    // The container was released or touched after it was listed. If it was listed with stamp 100
    // and touched at 150, the listing moves to 150 and comes due one lifetime after that.
    put_i64le(listing + async_delete_stamp, released);
    update_row(listing_table(), listing, sizeof listing, "PRIMARY");
  } else {
    // This must come before the pages are deleted, because the references held are read from the
    // container's own content.
    release_held_references(kind, signature);
    delete_row(server_tables[table_container2], head.data(), head.size(), "PRIMARY");
    delete_all_pages(kind, signature);
    delete_row(listing_table(), listing, sizeof listing, "PRIMARY");
  }
  // This overwrites `listing`, into which `signature` points, so neither the kind nor the
  // signature of the handled container may be read from it afterwards.
  return first_due_listing(listing, now);
}

}  // namespace tavrin

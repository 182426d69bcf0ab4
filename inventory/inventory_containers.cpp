/*
 * Keeps content in pages keyed by type, signature and page number, with the reference count and
 * the total length on page 0. Storing raises the count of a page 0 already there or splits the
 * content over new pages; reading uses the length to join the pages again. The recursive walks
 * apply one step to a container and to what its content names, whereas the single-container calls
 * leave the counts of dependencies alone, so the caller has to keep those balanced.
 */
#include "inventory/inventory_containers.h"

#include <algorithm>
#include <cstring>

#include "database/database.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "mesh/mesh_blob.h"
#include "protocol/object_container_format.h"

namespace tavrin {

namespace {

bool is_zero_signature(const uint8_t sign[16]) {
  for (int i = 0; i < 16; ++i)
    if (sign[i]) return false;
  return true;
}

void trace_container(const char* what, uint8_t typ, const uint8_t sign[16]) {
  write_trace("warning: inventory container typ=%u sign=%02x%02x%02x%02x %s\n", uint32_t(typ),
              uint32_t(sign[0]), uint32_t(sign[1]), uint32_t(sign[2]), uint32_t(sign[3]), what);
}

// Writes page 0 and the later pages of a new container.
void write_pages(uint8_t typ, const uint8_t sign[16], const uint8_t* content, uint32_t length,
                 uint32_t reference_count, bool rewrite_left_pages, const char* caller) {
  // Empty content still gets a page 0, because the count and the length are kept there. If page 0
  // holds F content bytes and a later page C, a length of F + C + 1 fills pages 0 and 1 and puts
  // one byte on page 2.
  page_row row;
  key_page(row, typ, sign, 0);
  put_u32le(&row[container_field::reference_count], reference_count);
  put_u32le(&row[container_field::length], length);
  uint32_t first = std::min<uint32_t>(length, container_field::first_content_size);
  // Empty content may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (first) std::memcpy(&row[container_field::first_content], content, first);
  insert_page(row, caller);
  uint32_t done = first;
  for (uint16_t page = 1; done < length; ++page) {
    uint32_t part = std::min<uint32_t>(length - done, container_field::content_size);
    key_page(row, typ, sign, page);
    std::memcpy(&row[container_field::content], content + done, part);
    // A caller that asks for rewriting has only found page 0 absent. Since delete_pages stops at a
    // gap, pages behind one can still be stored under this key; they are overwritten with the new
    // content.
    if (insert_page(row, caller, rewrite_left_pages) == db_error_duplicate_key)
      update_page(row, caller);
    done += part;
  }
}

// Deletes pages 0.. of a container of `length` bytes; a missing later page
// is traced and ends the deletion.
void delete_pages(uint8_t typ, const uint8_t sign[16], uint32_t length, const char* caller) {
  delete_page(typ, sign, 0, caller);
  uint32_t pages = container_page_count(length);
  for (uint32_t page = 1; page < pages; ++page) {
    if (!delete_page(typ, sign, uint16_t(page), caller)) {
      trace_container("lacks a later page", typ, sign);
      return;
    }
  }
}

// Reads the content of a container whose page 0 is in `row`.
bool read_pages(const page_row& head, std::vector<uint8_t>& out) {
  uint8_t typ = head[container_field::typ];
  const uint8_t* sign = &head[container_field::sign];
  uint32_t length = get_u32le(&head[container_field::length]);
  out.clear();
  // Tested before the resize, so that a damaged length cannot ask for a huge buffer.
  if (length > container_length_limit) {
    trace_container("claims more than 1 GiB: damaged", typ, sign);
    return false;
  }
  out.resize(length);
  uint32_t done = std::min<uint32_t>(length, container_field::first_content_size);
  if (done) std::memcpy(out.data(), &head[container_field::first_content], done);
  // The later pages need a buffer of their own: sign points into head and is part of the key in
  // each search.
  page_row row;
  for (uint16_t page = 1; done < length; ++page) {
    if (!find_page(typ, sign, page, row)) {
      trace_container("lacks a later page: damaged", typ, sign);
      // Drops the part already copied, so that a failed read leaves no partial content with the
      // caller.
      out.clear();
      return false;
    }
    uint32_t part = std::min<uint32_t>(length - done, container_field::content_size);
    std::memcpy(out.data() + done, &row[container_field::content], part);
    done += part;
  }
  return true;
}

// Adds `step` (+1 or -1) to the count of page 0; the last release deletes
// the container. A missing container is traced and skipped.
void change_references(uint8_t typ, const uint8_t sign[16], int step, const char* caller) {
  page_row row;
  if (!find_page(typ, sign, 0, row)) {
    trace_container(step > 0 ? "is missing: reference not added" : "is missing: not released",
                    typ, sign);
    return;
  }
  uint32_t count = get_u32le(&row[container_field::reference_count]);
  // A count of 0 is treated like 1, because the count is unsigned and 0 - 1 would give 4294967295.
  // A count of 2 is written back as 1; the next release finds 1 and deletes the pages.
  if (step < 0 && count <= 1) {
    delete_pages(typ, sign, get_u32le(&row[container_field::length]), caller);
    return;
  }
  put_u32le(&row[container_field::reference_count], step > 0 ? count + 1 : count - 1);
  update_page(row, caller);
}

// Objects may hold objects; a chain deeper than this is damaged data (an
// object naming itself) and is not followed further.
constexpr int dependency_depth_limit = 64;

// Declared ahead because the two walks call each other.
void walk_references(uint8_t typ, const uint8_t sign[16], int step, int depth);

// Applies the step to what the container names, not to the container itself. If the content cannot
// be read or listed, the walk ends here and walk_references still changes the container's own
// count.
void walk_dependencies(uint8_t typ, const uint8_t sign[16], int step, int depth) {
  if (typ != item_mesh && typ != item_object) return;
  // A missing page 0 is a program error in read_inventory_container; returning first leaves it to
  // change_references, which traces and skips it.
  if (!inventory_container_exists(typ, sign)) return;
  // The walk starts at depth 0. A container at depth 64 still has its own count changed, but
  // nothing it names is visited.
  if (depth >= dependency_depth_limit) {
    trace_container("nests too deep: dependencies not followed", typ, sign);
    return;
  }
  std::vector<uint8_t> content;
  if (!read_inventory_container(typ, sign, content)) return;
  uint32_t length = uint32_t(content.size());
  if (typ == item_mesh) {
    if (!mesh_blob_check(content.data(), length)) {
      trace_container("is not a valid mesh: textures not followed", typ, sign);
      return;
    }
    // The list is a flat run of 16-byte signatures. One that occurs twice is stepped twice, on
    // adding and on releasing alike.
    std::vector<uint8_t> keys = mesh_blob_texture_list(content.data(), length);
    for (size_t at = 0; at + 16 <= keys.size(); at += 16)
      if (!is_zero_signature(&keys[at])) walk_references(item_texture, &keys[at], step, depth + 1);
    return;
  }
  std::vector<named_container> names;
  if (!put_container_helper(content.data(), length, names)) {
    trace_container("cannot be listed: dependencies not followed", typ, sign);
    return;
  }
  for (const named_container& name : names)
    if (!is_zero_signature(name.signature))
      walk_references(name.kind, name.signature, step, depth + 1);
}

// Dependencies first, so that the container is still readable while its
// list is walked.
void walk_references(uint8_t typ, const uint8_t sign[16], int step, int depth) {
  // Dependencies take the step on each call, not just when the container's last reference goes.
  // For an object naming a mesh with one texture, the order is texture, mesh, object.
  walk_dependencies(typ, sign, step, depth);
  change_references(typ, sign, step,
                    step > 0 ? "add_container_references" : "release_container_references");
}

}  // namespace

// Looks at page 0 alone, so true does not promise that the later pages are there.
bool inventory_container_exists(uint8_t typ, const uint8_t sign[16]) {
  page_row row;
  return find_page(typ, sign, 0, row);
}

void store_inventory_container(uint8_t typ, const uint8_t sign[16], const uint8_t* content,
                               uint32_t length) {
  page_row row;
  // When page 0 is found, content and length are not looked at: the signature alone decides that
  // the content is the same.
  if (find_page(typ, sign, 0, row)) {
    put_u32le(&row[container_field::reference_count],
              get_u32le(&row[container_field::reference_count]) + 1);
    update_page(row, "store_inventory_container");
    return;
  }
  write_pages(typ, sign, content, length, 1, true, "store_inventory_container");
}

bool read_inventory_container(uint8_t typ, const uint8_t sign[16], std::vector<uint8_t>& out) {
  page_row head;
  if (!find_page(typ, sign, 0, head)) {
    trace_container("is missing", typ, sign);
    program_error("read_inventory_container: the container is not stored");
  }
  return read_pages(head, out);
}

void release_inventory_container(uint8_t typ, const uint8_t sign[16]) {
  change_references(typ, sign, -1, "release_inventory_container");
}

void add_container_reference(uint8_t typ, const uint8_t sign[16]) {
  change_references(typ, sign, +1, "add_container_reference");
}

void add_container_references(uint8_t typ, const uint8_t sign[16]) {
  if (!is_zero_signature(sign)) walk_references(typ, sign, +1, 0);
}

void release_container_references(uint8_t typ, const uint8_t sign[16]) {
  if (!is_zero_signature(sign)) walk_references(typ, sign, -1, 0);
}

bool load_inventory_object_container(const uint8_t sign[16], std::vector<uint8_t>& out) {
  page_row head;
  key_page(head, item_object, sign, 0);
  // The buffer carries the key in and the found row out. A missing page 0 ends in the program
  // error below like any other failure code.
  int32_t rc = db_retrieve(inventory_tables.tables[inventory_containers], head.data(), head.size(),
                           search_equal, "PRIMARY");
  if (rc != 0) {
    write_trace("error: load_object_container() : db_retrieve(1) returned %d\n", rc);
    program_error("load_inventory_object_container: page 0 is not readable");
  }
  if (read_pages(head, out)) return true;
  write_trace("error: load_object_container() : db_retrieve(3) returned %d\n",
              int32_t(db_error_not_found));
  return false;
}

void remove_inventory_object_container(const uint8_t sign[16]) {
  if (!delete_page(item_object, sign, 0, "remove_inventory_object_container")) {
    trace_container("is missing: nothing removed", item_object, sign);
    return;
  }
  // Does not rely on the stored length. Each round searches from the key of page 0 and deletes the
  // lowest page left, so gaps do not matter: with pages 1 and 3 left it deletes 1, then 3, and
  // stops at the first row of another container or at the table's end.
  table_handle pages = inventory_tables.tables[inventory_containers];
  for (;;) {
    page_row row;
    key_page(row, item_object, sign, 0);
    int32_t rc = db_retrieve(pages, row.data(), row.size(), search_greater_or_equal, "PRIMARY");
    if (rc == db_error_not_found) return;
    if (rc != 0) {
      write_trace("error: remove_object_container() : db_retrieve(2) returned %d\n", rc);
      program_error("remove_inventory_object_container: search failed");
    }
    if (row[container_field::typ] != item_object ||
        std::memcmp(&row[container_field::sign], sign, 16) != 0)
      return;
    rc = db_delete(pages, row.data(), row.size(), "PRIMARY");
    if (rc != 0) inventory_database_failure("remove_inventory_object_container", "db_delete", rc);
  }
}

void store_inventory_object_container(const uint8_t sign[16], const uint8_t* content, uint32_t length,
                            uint32_t reference_count) {
  // The count is written as given; unlike store_inventory_container, nothing here looks for a
  // stored page 0 to raise.
  write_pages(item_object, sign, content, length, reference_count, false,
              "store_inventory_object_container");
}

}  // namespace tavrin

/*
 * Drains the object tables of earlier layouts into the next layout, inside the transaction that
 * the caller holds open. The first step converts each page alone; the two later ones buffer all
 * pages of one object, because its mesh parts change pages. Each pass asks for the first record
 * again, so deleting what was read is what moves both loops forward.
 */
#include <vector>

#include "foundation/bytes.h"
#include "server/core/tables/migration_steps.h"
#include "server/core/tables/object_layout_conversion.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {
namespace {

using object_converter = int32_t (*)(const std::vector<object_page>&, std::vector<object_page>&);

void insert_object(const migration_tables& t, uint32_t from, uint32_t to,
                   const std::vector<object_page>& pages, object_converter convert) {
  std::vector<object_page> converted;
  int32_t rc = convert(pages, converted);
  // Reported against the source table, since the pages that could not be converted came from
  // there.
  if (rc < 0) migration_failure("convert_object", from, rc);
  for (const object_page& page : converted) insert_record(t, to, page.data(), page.size());
}

// Reads the source through index "id" (id, page), so that the pages of one
// object come together, page 0 first.
void move_objects(const migration_tables& t, uint32_t from, uint32_t to, object_converter convert) {
  std::vector<object_page> pages;
  object_page page{};
  while (read_first_record(t, from, page.data(), page.size(), "id")) {
    // A different id completes the buffered object. The page just read is still in the source at
    // this point and becomes the first page of the next object.
    if (!pages.empty() &&
        get_u32le(page.data() + object_id_offset) != get_u32le(pages[0].data() + object_id_offset)) {
      insert_object(t, from, to, pages, convert);
      pages.clear();
    }
    delete_record(t, from, page.data(), page.size(), "id");
    pages.push_back(page);
  }
  // The loop flushes only when the id changes, so the last object is still buffered here; an empty
  // source leaves nothing to insert.
  if (!pages.empty()) insert_object(t, from, to, pages, convert);
}

}  // namespace

void move_objects_1_to_2(const migration_tables& t) {
  object_page page{}, converted{};
  while (read_first_record(t, table_object, page.data(), page.size(), "id")) {
    delete_record(t, table_object, page.data(), page.size(), "id");
    // Both layouts keep two parts on page 0 and four on each later page, so no part crosses a page
    // and one page suffices.
    convert_object1_page(page.data(), converted.data());
    insert_record(t, table_object2, converted.data(), converted.size());
  }
}

void move_objects_2_to_3(const migration_tables& t) {
  move_objects(t, table_object2, table_object3, convert_object2_to_object3);
}

void move_objects_3_to_4(const migration_tables& t) {
  move_objects(t, table_object3, table_object4, convert_object3_to_object4);
}

}  // namespace tavrin

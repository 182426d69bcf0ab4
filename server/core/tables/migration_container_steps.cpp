/*
 * Empties old tables into their successors by repeatedly taking the first record, deleting it and
 * inserting it in the new table. Plain records go across byte for byte, while containers are
 * gathered page by page and converted as a whole.
 */
#include <cstring>
#include <vector>

#include "server/core/tables/container_layout_conversion.h"
#include "server/core/tables/migration_steps.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {

void move_records_unchanged(const migration_tables& t, uint32_t from, uint32_t to, size_t size,
                            str_desc index) {
  std::vector<uint8_t> record(size);
  while (read_first_record(t, from, record.data(), size, index)) {
    delete_record(t, from, record.data(), size, index);
    insert_record(t, to, record.data(), size);
  }
}

void move_containers(const migration_tables& t) {
  std::vector<old_container_page> pages;
  std::vector<uint8_t> converted;
  old_container_page page{};
  while (read_first_record(t, table_container, page.data(), page.size(), "PRIMARY")) {
    pages.assign(1, page);
    delete_record(t, table_container, page.data(), page.size(), "PRIMARY");
    uint32_t needed = old_container_page_count(container_content_length(pages[0].data()));
    // With needed at 3, two more pages are read here. A page of another container ends the
    // gathering before it is deleted, so the outer loop reads it again as a first page.
    while (pages.size() < needed &&
           read_first_record(t, table_container, page.data(), page.size(), "PRIMARY") &&
           same_container(page.data(), pages[0].data())) {
      pages.push_back(page);
      delete_record(t, table_container, page.data(), page.size(), "PRIMARY");
    }
    int32_t rc = convert_container_pages(pages, converted);
    if (rc < 0) migration_failure("convert_container_pages", table_container, rc);
    for (size_t at = 0; at < converted.size(); at += container_page_size)
      insert_record(t, table_container2, converted.data() + at, container_page_size);
  }
}

}  // namespace tavrin

/*
 * Brings an opened inventory up to date at client start: it resets the backup reminder, rewrites
 * old container pages in the current layout and repairs the item tree once. The conversion and the
 * repair each hold one transaction from first read to commit, so a start that ends halfway leaves
 * the step to be done again. Conversion walks the old table page by page, gathers a container's
 * bytes in memory, then splits them again at the new page sizes.
 */
#include "inventory/inventory_start.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "database/database.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "inventory/backup_reminder.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_repair.h"
#include "inventory/inventory_rows.h"
#include "inventory/parameters_record.h"

namespace tavrin {

namespace {

constexpr uint32_t reminder_delay_days = 14;

using old_page_row = std::array<uint8_t, old_container_field::size>;

table_handle old_pages_table() { return inventory_tables.tables[inventory_old_containers]; }

// The next old page after `row` (or the first one from an all-zero key).
bool next_old_page(old_page_row& row, bool first) {
  // The row is both search key and result. The walk goes on from the key bytes still held in it,
  // so it works although the page they came from has been deleted.
  int32_t rc = db_retrieve(old_pages_table(), row.data(), row.size(),
                           first ? search_greater_or_equal : search_greater, "PRIMARY");
  if (rc == db_error_not_found) return false;
  if (rc != 0) inventory_database_failure("convert_old_containers", "db_retrieve", rc);
  return true;
}

void delete_old_page(const old_page_row& row) {
  int32_t rc = db_delete(old_pages_table(), row.data(), row.size(), "PRIMARY");
  if (rc != 0) inventory_database_failure("convert_old_containers", "db_delete", rc);
}

// Reads and deletes the later pages of the old container whose page 0 is
// `head`, appending their bytes to `content` up to its length.
void take_old_later_pages(const old_page_row& head, std::vector<uint8_t>& content,
                          uint32_t length) {
  old_page_row row;
  // Runs only while bytes are missing, so a container that fits in page 0 reads nothing more. A
  // page that should be there and is not is a program error, which keeps a shortened container
  // from being committed.
  for (uint16_t page = 1; content.size() < length; ++page) {
    row = head;
    // Keeps the key fields in front of the page number and clears the rest, so the head's content
    // does not stay in the search row.
    std::fill(row.begin() + old_container_field::page, row.end(), 0);
    put_u16le(&row[old_container_field::page], page);
    int32_t rc = db_retrieve(old_pages_table(), row.data(), row.size(), search_equal, "PRIMARY");
    if (rc != 0) inventory_database_failure("convert_old_containers", "db_retrieve(page)", rc);
    delete_old_page(row);
    // The last page adds only what is left: with 10 bytes missing, 10 are taken and the padding
    // after them is ignored.
    size_t part = std::min<size_t>(length - content.size(), old_container_field::content_size);
    content.insert(content.end(), &row[old_container_field::content],
                   &row[old_container_field::content] + part);
  }
}

// Writes one converted container: page 0 keeps the old head's 28 bytes.
void write_converted(const old_page_row& head, const std::vector<uint8_t>& content) {
  const uint8_t typ = head[container_field::typ];
  const uint8_t* sign = &head[container_field::sign];
  page_row row{};
  std::memcpy(row.data(), head.data(), container_field::head_size);
  // Empty content gives done = 0: page 0 is still written, with its head alone, and the loop below
  // does not run.
  size_t done = std::min(content.size(), container_field::first_content_size);
  if (done) std::memcpy(&row[container_field::first_content], content.data(), done);
  insert_page(row, "convert_old_containers");
  for (uint16_t page = 1; done < content.size(); ++page) {
    size_t part = std::min(content.size() - done, container_field::content_size);
    // Clears the row for each page, so a short last page ends in zeros and not in bytes of the
    // page before.
    key_page(row, typ, sign, page);
    std::memcpy(&row[container_field::content], content.data() + done, part);
    insert_page(row, "convert_old_containers");
    done += part;
  }
}

}  // namespace

int64_t get_highest_inventory_key() {
  int64_t key = greatest_item_key();
  if (key < 0) program_error("get_highest_inventory_key: INVENTORY13 is empty");
  return key;
}

void reset_backup_reminder(uint32_t today) {
  backup_reminder reminder = load_backup_reminder();
  put_u32le(&reminder[backup_reminder_field::next_day], today + reminder_delay_days);
  // Only these three fields change; the rest of the record is saved as it was loaded.
  put_u32le(&reminder[backup_reminder_field::postpone_days], 0);
  put_u64le(&reminder[backup_reminder_field::reference_key], uint64_t(get_highest_inventory_key()));
  save_backup_reminder(reminder);
}

void convert_old_containers() {
  inventory_transaction transaction;
  old_page_row row{};
  for (bool first = true; next_old_page(row, first); first = false) {
    delete_old_page(row);
    // Later pages of a converted container are already deleted by take_old_later_pages, so a
    // nonzero page met here was claimed by no head before it.
    if (get_u16le(&row[old_container_field::page]) != 0) {
      write_trace("warning: convert_old_containers() : stray page %u of typ=%u deleted\n",
                  uint32_t(get_u16le(&row[old_container_field::page])),
                  uint32_t(row[container_field::typ]));
      continue;
    }
    uint32_t length = get_u32le(&row[old_container_field::length]);
    std::vector<uint8_t> content;
    // The length comes from the stored row, so the limit caps the memory reserved up front; longer
    // content still grows the vector as pages arrive.
    content.reserve(std::min<uint32_t>(length, container_length_limit));
    size_t first_part = std::min<size_t>(length, old_container_field::first_content_size);
    content.assign(&row[old_container_field::first_content],
                   &row[old_container_field::first_content] + first_part);
    take_old_later_pages(row, content, length);
    write_converted(row, content);
  }
  commit_or_fail(transaction, "convert_old_containers");
}

void repair_tree_once() {
  inventory_transaction transaction;
  parameters_row_bytes record;
  // The record's presence means the repair was done; the transaction then ends without changes.
  if (read_parameters_record(parameters_start_data, record, "repair_tree_once")) {
    commit_or_fail(transaction, "repair_tree_once");
    return;
  }
  mark_reachable_items(root_folder);
  move_orphans_to_trash();
  key_parameters_row(record, parameters_start_data);
  // Written in the same transaction as the moves, so the repair and the mark that it is done are
  // stored together or not at all.
  insert_parameters_record(record, "repair_tree_once");
  commit_or_fail(transaction, "repair_tree_once");
}

}  // namespace tavrin

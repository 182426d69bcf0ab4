/*
 * Gives each test a newly created inventory in a scratch folder and reads it back in raw form to
 * be judged. Whole-table walks feed both the dump and the snapshot; the snapshot feeds the
 * checker, which follows the tree from the root first and turns to the containers only when the
 * tree holds. The byte builders return the same output for the same arguments, so a test can
 * rebuild expected contents instead of keeping them.
 */
#include "tests/inventory/inventory_fixture.h"

#include <map>
#include <unordered_set>

#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crash_report.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"
#include "protocol/object_container_format.h"

namespace tavrin::test {

namespace {

// Walks a table in the order of its first index.
std::vector<std::vector<uint8_t>> records_of(uint32_t position) {
  const inventory_table_entry& entry = inventory_catalogue[position];
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> row(entry.record_size);
  uint16_t mode = search_first;
  for (;;) {
    // The buffer is both result and search key: after the first call each search starts from the
    // record still held in row, so nothing may change it between calls.
    int32_t rc = db_retrieve(inventory_tables.tables[position], row.data(), row.size(), mode,
                             entry.indexes[0].name);
    if (rc == db_error_not_found) break;
    if (rc != 0) {
      // Any other code fails the test without stopping it, and the caller gets the records read so
      // far.
      ADD_FAILURE() << "dump of " << entry.name << ": " << rc;
      break;
    }
    out.push_back(row);
    mode = search_greater;
  }
  return out;
}

std::string key_text(int64_t key) { return std::to_string(key); }

// Needs the pages sorted by type, signature and page number, because a container is taken as one
// run of neighbours that agree in their first 17 bytes: one of type and 16 of signature.
std::string check_containers(const std::vector<std::vector<uint8_t>>& pages) {
  for (size_t i = 0; i < pages.size();) {
    const std::vector<uint8_t>& head = pages[i];
    uint16_t page = get_u16le(&head[container_field::page]);
    if (page != 0) return "container page " + std::to_string(page) + " without its page 0";
    if (get_u32le(&head[container_field::reference_count]) == 0)
      return "container with reference count 0";
    uint32_t expected = container_page_count(get_u32le(&head[container_field::length]));
    // Counts the pages met and is also the number the next one must carry: after pages 0 and 1 it
    // is 2, so a following page 3 is reported as out of sequence.
    uint32_t found = 1;
    while (i + found < pages.size() &&
           std::memcmp(pages[i + found].data(), head.data(), 17) == 0) {
      if (get_u16le(&pages[i + found][container_field::page]) != found)
        return "container page out of sequence";
      ++found;
    }
    if (found != expected)
      return "container with " + std::to_string(found) + " pages, needs " + std::to_string(expected);
    i += found;
  }
  return "";
}

}  // namespace

std::filesystem::path scratch_root() {
  // Memory-backed when the machine has it: the tests commit thousands of
  // transactions, each flushed to disk.
  std::error_code error;
  if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
  return testing::TempDir();
}

// A table's place in the dump is its catalogue position, so a test can pick one with
// dump_inventory()[inventory_items].
inventory_dump dump_inventory() {
  inventory_dump out;
  for (uint32_t position = 0; position < inventory_table_count; ++position)
    out.push_back(records_of(position));
  return out;
}

inventory_snapshot take_inventory_snapshot() {
  inventory_snapshot out;
  for (const std::vector<uint8_t>& record : records_of(inventory_items)) {
    item_row row;
    std::memcpy(row.data(), record.data(), row.size());
    out.items[item_key(row)] = row;
  }
  out.pages = records_of(inventory_containers);
  return out;
}

std::string check_inventory_tree() { return check_inventory_tree(take_inventory_snapshot()); }

// Keeps the sibling chains still to be walked on its own stack, so deep folders do not use up the
// call stack. A loop in the links cannot keep it running, because a row met again ends the walk.
std::string check_inventory_tree(const inventory_snapshot& snapshot) {
  auto root = snapshot.items.find(root_folder);
  if (root == snapshot.items.end()) return "no root";
  if (item_link(root->second, item_field::parent) != no_item) return "the root has a parent";
  std::unordered_set<int64_t> met;
  struct chain {
    int64_t first, parent;
  };
  std::vector<chain> chains{{root_folder, no_item}};
  while (!chains.empty()) {
    chain c = chains.back();
    chains.pop_back();
    int64_t prev = no_item;
    for (int64_t key = c.first; key != no_item;) {
      auto found = snapshot.items.find(key);
      if (found == snapshot.items.end()) return "row " + key_text(key) + " is missing";
      const item_row& row = found->second;
      if (!met.insert(key).second) return "row " + key_text(key) + " met twice";
      if (item_link(row, item_field::parent) != c.parent)
        return "row " + key_text(key) + " has parent " +
               key_text(item_link(row, item_field::parent)) + ", expected " + key_text(c.parent);
      if (item_link(row, item_field::prev) != prev)
        return "row " + key_text(key) + " has prev " + key_text(item_link(row, item_field::prev)) +
               ", expected " + key_text(prev);
      if (is_folder(row)) {
        if (item_link(row, item_field::first_child) != no_item)
          chains.push_back({item_link(row, item_field::first_child), key});
      } else if (item_link(row, item_field::first_child) != no_item) {
        return "item " + key_text(key) + " has a child";
      }
      prev = key;
      key = item_link(row, item_field::next);
    }
  }
  // met holds only keys found in the snapshot, so the difference cannot go below zero.
  if (snapshot.items.size() != met.size())
    return std::to_string(snapshot.items.size() - met.size()) +
           " rows are not reachable from the root";
  return check_containers(snapshot.pages);
}

item_links links_of(int64_t key) {
  item_row row = require_item(key, "links_of");
  return {item_key(row), item_link(row, item_field::parent), item_link(row, item_field::prev),
          item_link(row, item_field::next), item_link(row, item_field::first_child)};
}

std::vector<int64_t> children_of(int64_t folder) {
  std::vector<int64_t> out;
  for (int64_t key = links_of(folder).first_child; key != no_item; key = links_of(key).next)
    out.push_back(key);
  return out;
}

std::string name_of(int64_t key) {
  item_row row = require_item(key, "name_of");
  const char* name = reinterpret_cast<const char*>(&row[item_field::name]);
  // A name that fills the whole field has no closing zero, so the field size bounds the search.
  return std::string(name, strnlen(name, item_field::name_size));
}

std::array<uint8_t, 16> test_sign(uint32_t n) {
  std::array<uint8_t, 16> sign{};
  put_u32le(sign.data(), n);
  // Keeps the signature of 0 from being all zero, which the model takes for an empty slot.
  sign[15] = 0xA5;
  return sign;
}

std::vector<uint8_t> pattern_bytes(size_t length, uint32_t seed) {
  std::vector<uint8_t> out(length);
  // Unsigned arithmetic wraps by design. With seed 0, x starts at 1, becomes 1103527590 and gives
  // 198 as the first byte.
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : out) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return out;
}

uint32_t reference_count_of(uint8_t typ, const std::array<uint8_t, 16>& sign) {
  page_row row;
  if (!find_page(typ, sign.data(), 0, row)) return 0;
  return get_u32le(&row[container_field::reference_count]);
}

// Asks for pages 0, 1, 2 and so on until one is absent, so pages behind a gap are not counted.
uint32_t page_count_of(uint8_t typ, const std::array<uint8_t, 16>& sign) {
  uint32_t pages = 0;
  page_row row;
  while (find_page(typ, sign.data(), uint16_t(pages), row)) ++pages;
  return pages;
}

std::vector<uint8_t> object_content(
    const std::vector<std::array<uint8_t, 16>>& meshes,
    const std::vector<std::pair<uint8_t, std::array<uint8_t, 16>>>& items) {
  namespace f = object_container_format;
  std::vector<uint8_t> out(f::header_size + f::entry_size * items.size());
  // The count goes into one byte, so at most 255 meshes fit. No item count is written; only the
  // length of the result shows it.
  out[f::part_count] = uint8_t(meshes.size());
  for (size_t i = 0; i < meshes.size(); ++i)
    std::memcpy(&out[f::first_part + f::part_size * i + f::part_mesh], meshes[i].data(), 16);
  for (size_t i = 0; i < items.size(); ++i) {
    uint8_t* entry = &out[f::header_size + f::entry_size * i];
    entry[f::entry_kind] = items[i].first;
    std::memcpy(entry + f::entry_content, items[i].second.data(), 16);
  }
  return out;
}

void InventoryTest::SetUp() {
  install_default_db_page_cipher();
  folder_ = scratch_root() /
            ("tavrin_inventory_" + std::to_string(process_id()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears what an earlier run with the same process id and test name may have left, so the open
  // below starts from nothing.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  set_crash_report_folder(folder_.string());
  path_ = (folder_ / "INVENTORY.DB").string();
  ASSERT_EQ(open_inventory_database(path_), 0);
}

void InventoryTest::TearDown() {
  close_inventory_database();
  set_crash_report_folder("");
  std::filesystem::remove_all(folder_);
}

// Keeps the folder and the path, so the test goes on with what the files hold. A failed ASSERT
// leaves only this method; the calling test carries on.
void InventoryTest::reopen() {
  close_inventory_database();
  ASSERT_EQ(open_inventory_database(path_), 0);
}

}  // namespace tavrin::test

/*
 * Rewrites stored object containers and item rows from their old byte layout to the current one,
 * and counts the pictures that mesh parts use. A container is found by the signature of its
 * content, so a new layout brings a new signature, and whatever names the container must follow.
 * The container conversion therefore builds one ordered work list, fills in the new signatures
 * from its end to its front, and then uses the finished list to rename deferred deletions and item
 * rows. The picture count is a separate walk over the object table and shares none of this state.
 */
#include "server/world/world_conversions.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_async_delete3.h"
#include "server/core/tables/layout_container2.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_conversion.h"
#include "server/world/containers.h"

namespace tavrin {

namespace {

using work_list = std::vector<object_container_conversion>;
using bytes = std::vector<uint8_t>;

constexpr uint8_t item_type_texture = 1;
// Settings bytes 4..7 and 12..15 of a picture item.
constexpr uint32_t texture_settings_scale = 4;     // f32
constexpr uint32_t texture_settings_unused = 12;   // i32
constexpr uint8_t last_object_page = 255;

bool same_signature(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

// The explicit length keeps all 16 bytes, zero bytes included, so that two different signatures
// never share a key.
std::string signature_key(const uint8_t signature[16]) {
  return std::string(reinterpret_cast<const char*>(signature), 16);
}

// The ordered work list, each old signature once, with its positions.
struct ordered_list {
  work_list entries;
  // Indexes into `entries`, valid only while these keep their order and number; the conversion
  // changes nothing but new_signature, in place.
  std::unordered_map<std::string, size_t> positions;

  // The entry with that old signature at position `from` or later, or null.
  const object_container_conversion* find_from(size_t from, const uint8_t signature[16]) const {
    auto found = positions.find(signature_key(signature));
    // A position below `from` counts as not found, because the entries there still wait for their
    // new signature while convert_container runs.
    if (found == positions.end() || found->second < from) return nullptr;
    return &entries[found->second];
  }
};

// Every page 0 of kind 2 in CONTAINER2, in key order.
work_list collect_object_containers() {
  work_list list;
  bytes row(container_row_size);
  const uint8_t zero[16] = {};
  // The walk starts at the lowest key of the kind and ends at the first row of another kind.
  set_container_page_key(row.data(), object_container_kind, zero, 0, 0);
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_container2], row.data(), row.size(), mode, "PRIMARY") &&
         row[container_kind] == object_container_kind) {
    // Set before the page test: a skipped page would otherwise be found again for ever.
    mode = search_greater;
    if (get_u16le(row.data() + container_page) != 0) continue;
    if (list.size() >= object_container_conversion_limit) {
      write_trace("error: convert_object_containers() : more than %u object containers\n",
                  object_container_conversion_limit);
      program_error("too many object containers to convert");
    }
    // Count and stamp are taken along because the old container is removed before its converted
    // content is stored.
    object_container_conversion entry{};
    std::memcpy(entry.old_signature, row.data() + container_signature, 16);
    entry.reference_count = get_u32le(row.data() + container_reference_count);
    entry.release_stamp = get_i64le(row.data() + container_release_stamp);
    entry.length = get_u32le(row.data() + container_length);
    list.push_back(entry);
  }
  return list;
}

// The number of old item entries of an old content; its length must fit.
size_t old_entry_count(const bytes& content) {
  // The minimum length is tested first, as the subtraction would wrap on a shorter content. With
  // 46-byte entries, 92 bytes after the header give 2 entries, while 100 bytes leave a rest of 8
  // and end the process.
  if (content.size() < old_object_container_header_size ||
      (content.size() - old_object_container_header_size) % old_object_item_size != 0) {
    write_trace("error: convert_object_containers() : an object container of %u bytes\n",
                uint32_t(content.size()));
    program_error("an object container does not have the old form");
  }
  return (content.size() - old_object_container_header_size) / old_object_item_size;
}

const uint8_t* old_entry(const bytes& content, size_t i) {
  return content.data() + old_object_container_header_size + old_object_item_size * i;
}

// Appends a copy of every container reached from each listed container, so
// that a container stands after each one that holds it.
void append_nested(work_list& list) {
  // The list grows while it is walked, so the loop goes by index and reads the size again each
  // round; appended containers are visited in their turn.
  for (size_t i = 0; i < list.size(); ++i) {
    const bytes content = load_object_container(list[i].old_signature);
    const size_t n = old_entry_count(content);
    for (size_t e = 0; e < n; ++e) {
      const uint8_t* entry = old_entry(content, e);
      if (entry[old_entry_type] == object_container_kind)
        append_nested_object_containers(entry + old_entry_content, list);
    }
  }
}

// Keeps the last occurrence of each old signature, in list order.
ordered_list remove_duplicates(const work_list& list) {
  // Walking backwards, the first sight of a signature is its last occurrence. The list A B A C B
  // gives B, C, A in `kept`, which is turned round to A C B.
  std::unordered_set<std::string> later;
  work_list kept;
  for (size_t i = list.size(); i-- > 0;)
    if (later.insert(signature_key(list[i].old_signature)).second) kept.push_back(list[i]);
  ordered_list ordered;
  ordered.entries.assign(kept.rbegin(), kept.rend());
  for (size_t i = 0; i < ordered.entries.size(); ++i)
    ordered.positions.emplace(signature_key(ordered.entries[i].old_signature), i);
  return ordered;
}

// The current 80-byte entry of an old one; false when it names an object
// container that is not in the list from `from` on.
bool convert_entry(const uint8_t* old, const ordered_list& list, size_t from, uint8_t* entry) {
  // One buffer serves all entries of a container; bytes left over from the previous entry would
  // alter the content and with it the signature.
  std::memset(entry, 0, object_container_item_size);
  std::memcpy(entry + entry_item_number, old + old_entry_item_number, 4);
  entry[entry_type] = old[old_entry_type];
  entry[entry_state] = old[old_entry_state];
  std::memcpy(entry + entry_name, old + old_entry_name, old_entry_name_size);
  std::memcpy(entry + entry_cost, old + old_entry_cost, 2);
  std::memcpy(entry + entry_content, old + old_entry_content, 16);
  entry[entry_settings] = old[old_entry_settings];
  // Only a picture keeps its old settings bytes 1 to 3; for other types everything after byte 0
  // stays zero.
  if (old[old_entry_type] == item_type_texture) {
    std::memcpy(entry + entry_settings + 1, old + old_entry_settings + 1, 3);
    put_f32le(entry + entry_settings + texture_settings_scale, 1.0f);
    put_i32le(entry + entry_settings + texture_settings_unused, -1);
  }
  if (old[old_entry_type] != object_container_kind) return true;
  // A holder stands before what it holds and the list is converted from its end, so a match beyond
  // `from`, the holder's own position, already has its new signature.
  const object_container_conversion* nested = list.find_from(from, old + old_entry_content);
  if (!nested) {
    write_trace("warning: missing object item : remove it !\n");
    return false;
  }
  std::memcpy(entry + entry_content, nested->new_signature, 16);
  return true;
}

// Stores the converted content with the old container's count and stamp.
// Two old containers may come out as the same content: the second one's
// references then go to the container already stored.
void store_converted(const uint8_t signature[16], const bytes& content,
                     const object_container_conversion& old) {
  bytes head(container_row_size);
  if (!read_container_head(object_container_kind, signature, head.data())) {
    store_converted_object_container(signature, content, old.reference_count, old.release_stamp);
    return;
  }
  // Old counts of 2 and 3 become 5 on the one stored container, whose stamp stays as it is.
  put_u32le(head.data() + container_reference_count,
            get_u32le(head.data() + container_reference_count) + old.reference_count);
  write_container_head(head.data());
}

// Needs the containers held by this one to be converted already, since convert_entry copies their
// new signatures into the content that is signed here.
void convert_container(ordered_list& list, size_t position) {
  object_container_conversion& item = list.entries[position];
  const bytes old = load_object_container(item.old_signature);
  const size_t n = old_entry_count(old);
  bytes content(object_container_header_size);
  convert_object_container_header(old.data(), content.data());
  uint8_t entry[object_container_item_size];
  // A refused entry adds nothing: if one of 3 is refused, the content is the header and 160 bytes.
  // The remaining entries keep their order and item numbers.
  for (size_t e = 0; e < n; ++e)
    if (convert_entry(old_entry(old, e), list, position, entry))
      content.insert(content.end(), entry, entry + sizeof entry);
  // Removal comes before storing. If the signature did not change, store_converted would otherwise
  // find the old container, add the count to itself, and the removal would then delete the result.
  remove_object_container(item.old_signature);
  signature fresh;
  compute_signature(content.data(), content.size(), fresh);
  store_converted(fresh.bytes, content, item);
  std::memcpy(item.new_signature, fresh.bytes, 16);
}

// A container listed for deletion under its old signature is listed under
// its new one, with the same stamp.
void move_deferred_deletions(const ordered_list& list) {
  const table_handle table = server_tables[table_async_delete3];
  for (const object_container_conversion& item : list.entries) {
    // An unchanged signature needs no new key, so its row stays in place.
    if (same_signature(item.old_signature, item.new_signature)) continue;
    uint8_t row[async_delete_row_size] = {};
    row[async_delete_kind] = object_container_kind;
    std::memcpy(row + async_delete_signature, item.old_signature, 16);
    // The search fills the rest of the row, the stamp included; only the signature is replaced
    // before it is inserted again.
    if (!find_row(table, row, sizeof row, search_equal, "PRIMARY")) continue;
    delete_row(table, row, sizeof row, "PRIMARY");
    std::memcpy(row + async_delete_signature, item.new_signature, 16);
    // Two old containers may share one new signature, so a row with this key may already be there.
    insert_row_unless_present(table, row, sizeof row);
  }
}

// The OBJECT_ITEM2 row of an OBJECT_ITEM row; false when it names an object
// container that is not in the list.
bool convert_item_row(const uint8_t* old, const ordered_list& list, uint8_t* row) {
  std::memset(row, 0, item_row_size);
  std::memcpy(row + item_object_id, old + old_item_object_id, 8);  // and the item number
  row[item_type] = old[old_item_type];
  std::memcpy(row + item_cost, old + old_item_cost, 2);
  std::memcpy(row + item_name, old + old_item_name, 18);
  std::memcpy(row + item_content, old + old_item_content, 16);
  std::memcpy(row + item_state, old + old_item_state, 2);
  std::memcpy(row + item_event_counter, old + old_item_counters, 8);
  std::memcpy(row + item_code, old + old_item_script_signatures, 80);
  row[item_settings] = old[old_item_settings];
  if (old[old_item_type] == item_type_texture) {
    std::memcpy(row + item_settings + 1, old + old_item_settings + 1, 3);
    put_f32le(row + item_settings + texture_settings_scale, 1.0f);
    put_i32le(row + item_settings + texture_settings_unused, -1);
  }
  if (old[old_item_type] != object_container_kind) return true;
  // All containers are converted by now, so the whole list may be searched, from position 0.
  const object_container_conversion* container = list.find_from(0, old + old_item_content);
  if (!container) {
    write_trace("warning: missing object item (2) : deleting item !\n");
    return false;
  }
  std::memcpy(row + item_content, container->new_signature, 16);
  return true;
}

void move_object_items(const ordered_list& list) {
  const table_handle from = server_tables[table_object_item];
  uint8_t old[old_item_row_size];
  uint8_t row[item_row_size];
  // Each round takes the first row that is left and deletes it before converting it. A refused row
  // is thus gone as well, and the loop ends when the table is empty.
  while (find_row(from, old, sizeof old, search_first, "key1")) {
    delete_row(from, old, sizeof old, "key1");
    if (convert_item_row(old, list, row))
      insert_row(server_tables[table_object_item2], row, sizeof row);
  }
}

}  // namespace

void convert_object_containers() {
  work_list collected = collect_object_containers();
  append_nested(collected);
  ordered_list list = remove_duplicates(collected);
  // Backwards, so that contents come before their holders. If X holds Y and Y has the lower key,
  // the list is Y X, then Y X Y, then X Y without duplicates; Y is converted first and X can name
  // its new signature.
  for (size_t i = list.entries.size(); i-- > 0;) convert_container(list, i);
  move_deferred_deletions(list);
  move_object_items(list);
}

void add_texture_references() {
  const table_handle table = server_tables[table_object4];
  uint8_t row[object_row_size] = {};
  uint16_t mode = search_greater_or_equal;
  while (find_row(table, row, sizeof row, mode, "id")) {
    if (row[object_page_number] != 0) {
      write_trace("error: add_texture_references() : object %u page %u\n",
                  get_u32le(row + object_row_id), uint32_t(row[object_page_number]));
      program_error("an object without its page 0");
    }
    add_mesh_part_texture_references(row);
    // Page 255 with a strict search jumps over the object's other pages. After page 0 of object 7,
    // the next row found is the first one of a higher id, which must again be a page 0.
    row[object_page_number] = last_object_page;
    mode = search_greater;
  }
}

}  // namespace tavrin

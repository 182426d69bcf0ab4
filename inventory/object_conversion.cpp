/*
 * Rewrites old object containers, and the item rows that name them, into the current layouts, in
 * five steps driven by convert_object_containers_once. A conversion_list carries the work: it is
 * filled from the container table, extended with nested objects, thinned to one place per object,
 * then converted from its end to its start. Converting an entry records its new signature in the
 * list, where containers further out and finally the rows look it up. Rows must therefore come
 * last, and the list must keep its order once conversion has begun.
 */
#include "inventory/object_conversion.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/trace.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/layout_old_object.h"
#include "protocol/object_container_format.h"

namespace tavrin {

namespace {

using sign16 = std::array<uint8_t, 16>;

constexpr const char* missing_sub_object = "warning: missing object item : remove it !\n";
constexpr const char* missing_row_object = "warning: missing object item (2) : invalidating item !\n";

bool is_zero(const sign16& s) {
  return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; });
}

sign16 sign_at(const uint8_t* p) {
  sign16 s;
  std::memcpy(s.data(), p, s.size());
  return s;
}

// memcpy needs buffers that do not overlap, so from and to must be separate records.
void apply_moves(const uint8_t* from, uint8_t* to, const moved_bytes* moves, size_t count) {
  for (size_t i = 0; i < count; ++i) std::memcpy(to + moves[i].to, from + moves[i].from, moves[i].size);
}

// The old entries of a content as 46-byte entries (42-byte ones padded).
std::vector<std::array<uint8_t, old_object::entry_size>> old_entries(const std::vector<uint8_t>& content) {
  std::vector<std::array<uint8_t, old_object::entry_size>> out;
  if (content.size() < old_object::header_size) return out;
  const uint32_t size = old_entry_size_for(uint32_t(content.size()));
  const size_t count = (content.size() - old_object::header_size) / size;
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    out[i].fill(0);
    std::memcpy(out[i].data(), content.data() + old_object::header_size + size * i, size);
  }
  return out;
}

// The content of a listed container; empty when damaged.
std::vector<uint8_t> load_listed(const sign16& signature) {
  std::vector<uint8_t> content;
  // A container that fails to load becomes empty content, which old_entries treats as having no
  // entries and convert_entry as too short to convert.
  if (!load_inventory_object_container(signature.data(), content)) content.clear();
  return content;
}

void for_each_sub_object(const std::vector<uint8_t>& content, const auto& visit) {
  for (const auto& entry : old_entries(content))
    if (entry[old_entry::type] == item_object) visit(sign_at(&entry[old_entry::content]));
}

// Step 1: page 0 of every object container, in key order.
conversion_list list_object_containers() {
  conversion_list list;
  const table_handle pages = inventory_tables.tables[inventory_containers];
  page_row row;
  const uint8_t zero[16] = {};
  key_page(row, item_object, zero, 0);
  uint16_t mode = search_greater_or_equal;
  for (;;) {
    const int32_t rc = db_retrieve(pages, row.data(), row.size(), mode, "PRIMARY");
    // Set before the checks below so that a skipped page also moves the search on. row holds the
    // last page read and is the start of the next search.
    mode = search_greater;
    if (rc == db_error_not_found) break;
    if (rc != 0) inventory_database_failure("convert_object_containers_once", "db_retrieve", rc);
    // Pages are ordered by type first, so the first page of another type ends the object
    // containers.
    if (row[container_field::typ] != item_object) break;
    if (get_u16le(&row[container_field::page]) != 0) continue;
    conversion_entry entry;
    entry.old_signature = sign_at(&row[container_field::sign]);
    entry.reference_count = get_u32le(&row[container_field::reference_count]);
    list.push_back(entry);
  }
  return list;
}

// Step 3: each old signature keeps its last place only.
void keep_last_places(conversion_list& list) {
  // Walking from the back makes the first sighting the last place. If B is listed before A and A
  // contains B, step 2 gives B, A, B; this leaves A, B, so B is converted before A needs its new
  // signature.
  std::set<sign16> seen;
  conversion_list kept;
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (seen.insert(it->old_signature).second) kept.push_back(*it);
  std::reverse(kept.begin(), kept.end());
  list.swap(kept);
}

// The new signature of an object after `from` (zero: not converted).
const conversion_entry* find_converted(const conversion_list& list, size_t from, const sign16& old_signature) {
  // A match without a new signature was left unconverted and counts as missing, the same as no
  // match.
  for (size_t j = from; j < list.size(); ++j)
    if (list[j].old_signature == old_signature) return is_zero(list[j].new_signature) ? nullptr : &list[j];
  return nullptr;
}

std::vector<uint8_t> convert_content(const conversion_list& list, size_t index,
                                     const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out = convert_old_header(content.data());
  for (const auto& entry : old_entries(content)) {
    std::vector<uint8_t> converted = convert_old_entry(entry.data());
    if (entry[old_entry::type] == item_object) {
      // Searching from index + 1 finds only objects already handled. If A is listed before B and
      // each contains the other, the list ends as B, A: A is converted first, does not find B
      // behind it and drops that entry, and B then takes A's new signature.
      const conversion_entry* sub = find_converted(list, index + 1, sign_at(&entry[old_entry::content]));
      if (!sub) {
        write_trace(missing_sub_object);
        continue;
      }
      std::memcpy(&converted[converted_entry::content], sub->new_signature.data(), 16);
    }
    out.insert(out.end(), converted.begin(), converted.end());
  }
  return out;
}

// Step 4 for one entry.
void convert_entry(conversion_list& list, size_t index) {
  conversion_entry& entry = list[index];
  const std::vector<uint8_t> content = load_listed(entry.old_signature);
  if (content.size() < old_object::header_size) {
    write_trace("warning: convert_object_containers_once() : object container of %u bytes left as it is\n",
                uint32_t(content.size()));
    return;
  }
  const std::vector<uint8_t> converted = convert_content(list, index, content);
  // The content must be loaded before this removal, since the new container is built from it.
  remove_inventory_object_container(entry.old_signature.data());
  signature computed;
  compute_signature(converted.data(), converted.size(), computed);
  // The signature covers the whole converted content, including the new signatures of the objects
  // inside, which is why those had to be converted first.
  entry.new_signature = sign_at(computed.bytes);
  for (size_t j = index + 1; j < list.size(); ++j) {
    if (list[j].new_signature != entry.new_signature) continue;
    remove_inventory_object_container(entry.new_signature.data());
    list[j].reference_count += entry.reference_count;
    store_inventory_object_container(entry.new_signature.data(), converted.data(),
                                     uint32_t(converted.size()), list[j].reference_count);
    return;
  }
  store_inventory_object_container(entry.new_signature.data(), converted.data(), uint32_t(converted.size()),
                                   entry.reference_count);
}

void put_texture_constants(uint8_t* bytes, size_t scale, size_t index) {
  put_f32le(bytes + scale, 1.0f);
  put_i32le(bytes + index, -1);
}

void convert_row(item_row& row, const conversion_list& list) {
  // Old and new fields overlap, so values are read from this copy. For example, the converted wear
  // data is at byte 141, where the old extra value begins.
  const item_row old = row;
  std::fill(row.begin() + item_field::origin, row.begin() + old_item::tail_end, 0);
  row[item_field::wear_data] = old[old_item::worn];
  row[item_field::origin] = old[old_item::origin];
  std::memcpy(&row[item_field::attachment_data], &old[old_item::attachment_data],
              item_field::attachment_data_size);
  std::memcpy(&row[item_field::extra], &old[old_item::extra], 4);
  if (row[item_field::type] == item_texture) {
    std::memcpy(&row[converted_item::texture_bytes], &old[old_item::texture_bytes], 3);
    put_texture_constants(row.data(), converted_item::texture_scale, converted_item::texture_index);
  }
  if (row[item_field::type] != item_object) return;
  const conversion_entry* entry = find_converted(list, 0, sign_at(&old[item_field::sign]));
  if (!entry) write_trace(missing_row_object);
  const sign16 sign = entry ? entry->new_signature : sign16{};
  std::memcpy(&row[item_field::sign], sign.data(), 16);
}

// Step 5: every row after the root, in key order.
void convert_rows(const conversion_list& list) {
  const table_handle items = inventory_tables.tables[inventory_items];
  item_row row{};
  set_item_link(row, item_field::key, root_folder);
  for (;;) {
    // The conversion leaves the key unchanged, so row can serve as the start of the next search
    // and the walk moves forward. A second pass over converted rows would read them at the old
    // offsets and corrupt them.
    const int32_t rc = db_retrieve(items, row.data(), row.size(), search_greater, "key");
    if (rc == db_error_not_found) return;
    if (rc != 0) inventory_database_failure("convert_object_containers_once", "db_retrieve", rc);
    convert_row(row, list);
    update_item(row, "convert_object_containers_once");
  }
}

}  // namespace

uint32_t old_entry_size_for(uint32_t length) {
  // The subtraction is unsigned, so a length below the header would wrap; old_entries checks for
  // that first. A content of 2723 bytes leaves 84, a multiple of 42, so it has two 42-byte
  // entries; 2731 leaves 92, which gives two of 46.
  return (length - old_object::header_size) % old_object::oldest_entry_size == 0 ? old_object::oldest_entry_size
                                                                                 : old_object::entry_size;
}

std::vector<uint8_t> convert_old_header(const uint8_t* old_header) {
  std::vector<uint8_t> out(object_container_format::header_size, 0);
  // The last move reads old bytes 143 to 2638 and fills the new header exactly to its end, so
  // old_header must hold all 2639 bytes.
  apply_moves(old_header, out.data(), old_header_moves, std::size(old_header_moves));
  return out;
}

std::vector<uint8_t> convert_old_entry(const uint8_t* old) {
  std::vector<uint8_t> out(object_container_format::entry_size, 0);
  // old must hold 46 bytes even for the oldest form. The padding from old_entries makes byte 42
  // and the three texture bytes after it zero there.
  apply_moves(old, out.data(), old_entry_moves, std::size(old_entry_moves));
  if (old[old_entry::type] == item_texture) {
    std::memcpy(&out[converted_entry::texture_bytes], old + old_entry::texture_bytes, 3);
    put_texture_constants(out.data(), converted_entry::texture_scale, converted_entry::texture_index);
  }
  return out;
}

void append_sub_object(conversion_list& list, const std::array<uint8_t, 16>& signature,
                       std::vector<std::array<uint8_t, 16>>& chain) {
  if (is_zero(signature)) return;
  auto first = std::find_if(list.begin(), list.end(),
                            [&](const conversion_entry& e) { return e.old_signature == signature; });
  if (first == list.end()) return;
  // chain holds just the current path, so an object used in two places is appended twice, and only
  // one that contains itself is stopped.
  if (std::find(chain.begin(), chain.end(), signature) != chain.end()) {
    write_trace(missing_sub_object);
    return;
  }
  // Copied before push_back, which may move the list's storage and invalidate first.
  conversion_entry copy{first->old_signature, first->reference_count, {}};
  list.push_back(copy);
  chain.push_back(signature);
  const std::vector<uint8_t> content = load_listed(signature);
  for_each_sub_object(content, [&](const sign16& sub) { append_sub_object(list, sub, chain); });
  chain.pop_back();
}

void convert_object_containers_once() {
  conversion_list list = list_object_containers();
  // Step 2: each listed container once; the depth-first step lists
  // everything below it, so every object also stands after its containers.
  const size_t listed = list.size();
  // The list grows while this loop runs, so the bound is the count taken before it, and outer is a
  // copy rather than a reference.
  for (size_t i = 0; i < listed; ++i) {
    const sign16 outer = list[i].old_signature;
    std::vector<sign16> chain{outer};
    const std::vector<uint8_t> content = load_listed(outer);
    for_each_sub_object(content, [&](const sign16& sub) { append_sub_object(list, sub, chain); });
  }
  keep_last_places(list);
  for (size_t i = list.size(); i-- > 0;) convert_entry(list, i);
  convert_rows(list);
}

}  // namespace tavrin

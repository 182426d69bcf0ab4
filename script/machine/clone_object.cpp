// clone_object(active): a copy of the script's placed object beside it, in
// the same area and place, with the object as its parent, its meshes
// (hidden unless `active`) and its items; the copied scripts are started as
// scripts started by a script, never as the owner's.
#include <cstring>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/object_item_sender.h"
#include "script/machine/script_items.h"
#include "script/machine/server_builtins.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/area_listeners.h"
#include "server/world/area_object_index.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"
#include "server/world/object_bursts.h"
#include "server/world/object_ids.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"

namespace tavrin::script {

namespace {

constexpr int32_t clone_refused = -1;
constexpr int32_t clone_area_full = -2;
constexpr int32_t clone_of_worn_object = -3;
constexpr uint8_t clone_channel = 6;
constexpr uint32_t part_active = 83;
constexpr uint32_t part_position_block = 40;  // stamp, place, second place
constexpr uint32_t part_appearance_block = 40;  // stamp and options
constexpr uint32_t part_mesh_block = 24;        // stamp and signature
constexpr uint32_t part_texture_block = 32;     // stamp and signature

bool is_null(const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; i++)
    if (bytes[i]) return false;
  return true;
}

// Copies a block whose first 8 bytes are its stamp, stamped now when it
// holds something.
void copy_stamped_block(uint8_t* to, const uint8_t* from, uint32_t length, int64_t now) {
  std::memcpy(to + 8, from + 8, length - 8);
  if (!is_null(to + 8, length - 8)) put_i64le(to, now);
}

// The new part from the source's: place, appearance, mesh and texture
// (particles are not copied); the copied mesh and texture are referenced.
void copy_part(uint8_t* to, const uint8_t* from, bool active, int64_t now) {
  std::memset(to, 0, object_part_size);
  copy_stamped_block(to + part_position_stamp, from + part_position_stamp, part_position_block, now);
  copy_stamped_block(to + part_options_stamp, from + part_options_stamp, part_appearance_block, now);
  copy_stamped_block(to + part_mesh_stamp, from + part_mesh_stamp, part_mesh_block, now);
  copy_stamped_block(to + part_texture_stamp, from + part_texture_stamp, part_texture_block, now);
  if (!active) to[part_active] = 0;
  update_server_container_references(mesh_container_kind, to + part_mesh_signature, true);
  update_server_container_references(texture_container_kind, to + part_texture_signature, true);
}

// Page 0 of the clone at number `nr` of the source's area.
void build_clone_record(uint8_t record[object_row_size], const uint8_t source[object_row_size], uint16_t nr) {
  start_object_record(record, object_area(source), nr);
  std::memcpy(record + object_x_mm, source + object_x_mm, 2);
  std::memcpy(record + object_z_mm, source + object_z_mm, 2);
  std::memcpy(record + object_y_mm, source + object_y_mm, 2);
  std::memcpy(record + object_rotation, source + object_rotation, 8);
  record[object_z_level] = source[object_z_level];
  std::memcpy(record + object_move_settings, source + object_move_settings, 6);
  put_u32le(record + object_parent_id, get_u32le(source + object_row_id));
  put_i64le(record + object_attributes_stamp, new_time_stamp());
  std::memcpy(record + object_attribute_block, source + object_attribute_block, object_attribute_block_size);
  record[object_mesh_part_count] = source[object_mesh_part_count];
}

// The items of the object, in number order.
std::vector<std::vector<uint8_t>> object_items(builtin_call& call, uint32_t object_id) {
  std::vector<std::vector<uint8_t>> items;
  std::vector<uint8_t> row(item_row_size, 0);
  put_u32le(row.data() + item_object_id, object_id);
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_object_item2], row.data(), row.size(), mode, "key1") &&
         get_u32le(row.data() + item_object_id) == object_id) {
    mode = search_greater;
    charge_slice(call, slice_cost_per_row);
    items.push_back(row);
    if (items.size() > object_item_entry_limit) break;
  }
  return items;
}

// The item copied to the clone and started; a script starts stopped
// when its source did not compile, as any start says.
void insert_clone_item(const std::vector<uint8_t>& source, uint32_t clone_id) {
  uint8_t row[item_row_size] = {};
  put_u32le(row + item_object_id, clone_id);
  std::memcpy(row + item_number, source.data() + item_number, 4);
  row[item_type] = source[item_type];
  std::memcpy(row + item_cost, source.data() + item_cost, 2);
  std::memcpy(row + item_name, source.data() + item_name, 32);
  std::memcpy(row + item_content, source.data() + item_content, 16);
  std::memcpy(row + item_settings, source.data() + item_settings, 20);
  uint8_t error_line[script_error_line_size];
  start_script_item(row, error_line, false, false);
  insert_row(server_tables[table_object_item2], row, item_row_size);
}

uint32_t clone_object(builtin_call& call) {
  if (call.worn()) {
    report_failure(call, "worn object not allowed");
    return static_cast<uint32_t>(clone_of_worn_object);
  }
  std::vector<uint8_t> parts(object_parts_size);
  uint8_t source[object_row_size];
  if (read_script_object(call, source, parts.data()) < 0) return static_cast<uint32_t>(clone_refused);
  const uint16_t area = object_area(source);
  if (rank_in_area_domain(area, source + object_owner) < 1) {
    report_failure(call, "no access rights");
    return static_cast<uint32_t>(clone_refused);
  }
  const std::vector<std::vector<uint8_t>> items = object_items(call, get_u32le(source + object_row_id));
  if (items.size() > object_item_entry_limit) {
    report_failure(call, "too many items");
    return static_cast<uint32_t>(clone_refused);
  }
  charge_slice(call, slice_cost_per_object_created);

  const time_stamp since = new_time_stamp();
  uint16_t nr = 0;
  if (!allocate_object_number(area, nr)) return static_cast<uint32_t>(clone_area_full);
  uint8_t record[object_row_size];
  build_clone_record(record, source, nr);
  if (adjust_area_quota(true, record) < 0) {
    free_object_id(get_u32le(record + object_row_id));
    return static_cast<uint32_t>(clone_area_full);
  }
  const int64_t now = new_time_stamp();
  std::vector<uint8_t> clone_parts(object_parts_size, 0);
  for (uint32_t n = 0; n < record[object_mesh_part_count]; n++)
    copy_part(clone_parts.data() + n * object_part_size, parts.data() + n * object_part_size, call.bool_at(0), now);
  put_i64le(record + object_mesh_parts_stamp, now);
  if (write_meshes(clone_parts.data(), record) != 0) {
    report_internal_fault(call, "clone meshes not written");
    return static_cast<uint32_t>(clone_refused);
  }
  insert_row(server_tables[table_object4], record, object_row_size);
  add_object_parts_to_area_index(clone_parts.data(), record);

  const uint32_t clone_id = get_u32le(record + object_row_id);
  for (const std::vector<uint8_t>& item : items) insert_clone_item(item, clone_id);
  send_area_objects(clone_channel, record, since);
  send_update_object_attributes(record, clone_channel);
  return clone_id;
}

}  // namespace

void add_clone_builtins(builtin_table& table) {
  table.bodies[slot_of_extended(P_CLONE_OBJECT)] = scalar_builtin<clone_object>;
}

}  // namespace tavrin::script

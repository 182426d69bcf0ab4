#include "inventory/server_items.h"

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "foundation/wildcard_match.h"
#include "inventory/animation_overrides.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/layout_item_transfer.h"
#include "inventory/object_copies.h"
#include "inventory/pending_downloads.h"
#include "inventory/received_items.h"
#include "inventory/worn_objects.h"

namespace tavrin {

namespace {

namespace unwear_simple_event {
constexpr size_t kind = 4;       // byte
constexpr size_t pattern = 5;    // 32 chars
constexpr size_t body_part = 37; // i32, -1 any
constexpr size_t layer = 41;     // i32, -1 any
}  // namespace unwear_simple_event

namespace block_worn_event {
constexpr size_t slot = 4;        // i32
constexpr size_t parameters = 8;  // 32 bytes, over the row's attachment_data
}  // namespace block_worn_event

namespace unwear_object_event {
constexpr size_t slot = 4;   // i32
constexpr size_t force = 8;  // byte
}  // namespace unwear_object_event

// Wear data of a worn texture: body part and layer.
constexpr size_t texture_body_part = item_field::wear_data + 2;
constexpr size_t texture_layer = item_field::wear_data + 3;
// Bits of an object's own attachment flags that keep it worn.
constexpr uint32_t stays_worn_flags = 0x40000001;
// From the extra to the worn flag: what taking an object off clears.
constexpr size_t worn_fields_begin = item_field::extra;
constexpr size_t worn_fields_end = item_field::wear_data + 1;

constexpr uint32_t skin_delay_ms = 500;
constexpr int32_t refresh_value = 100;

int64_t gift_folder(const uint8_t* record) {
  if (record[item_transfer_record::temporary]) return temporary_folder;
  switch (record[item_transfer_record::kind]) {
    case item_texture: return textures_folder;
    case item_shape: return shapes_folder;
    case item_sound: return sounds_folder;
    case item_animation: return bvh_folder;
    default: return objects_folder;
  }
}

bool is_null(const uint8_t* signature) {
  for (int i = 0; i < 16; ++i)
    if (signature[i]) return false;
  return true;
}

std::u16string widen_name(const uint8_t* name) {
  std::u16string text;
  for (size_t i = 0; i < item_field::name_size && name[i]; ++i) text.push_back(char16_t(name[i]));
  return text;
}

// The worn slot the event names, when it holds an object.
bool worn_slot(int32_t slot, worn_object_slot& out) {
  if (slot < 0 || slot >= int32_t(worn_slot_count)) return false;
  out = worn_objects().slots[size_t(slot)];
  return out.used && !is_null(out.signature.data());
}

bool matches(const item_row& row, const uint8_t* job) {
  namespace e = unwear_simple_event;
  if (!row[item_field::wear_data] || row[item_field::type] != job[e::kind]) return false;
  if (!item_name_matches(&row[item_field::name], job + e::pattern)) return false;
  const int32_t part = get_i32le(job + e::body_part), layer = get_i32le(job + e::layer);
  return (part == -1 || part == row[texture_body_part]) && (layer == -1 || layer == row[texture_layer]);
}

void take_off_row(item_row& row) {
  row[item_field::wear_data] = 0;
  update_item(row, "unwear_matching_items");
  push_inventory_notice({notice_refresh, item_key(row), no_item});
  if (row[item_field::temporary]) move_item(item_key(row), trash_folder);
}

}  // namespace

bool item_name_matches(const uint8_t* name, const uint8_t* pattern) {
  const std::u16string text = widen_name(name), wanted = widen_name(pattern);
  return wildcard_match(text, wanted, u'*', u'?');
}

std::optional<std::vector<uint8_t>> cached_item_content(uint8_t kind, const uint8_t signature[16]) {
  std::optional<std::vector<uint8_t>> content = client_cached_container(kind, signature, highest_cached_level);
  // A picture's blob header: byte 1 the level stored, byte 7 the full level.
  if (content && kind == item_texture && (content->size() < 8 || (*content)[7] > (*content)[1]))
    return std::nullopt;
  return content;
}

int32_t treat_event_give_simple_item(const uint8_t* job) {
  const uint8_t* record = job + 4;
  drop_transfer_record(record, gift_folder(record));
  return 0;
}

void receive_simple_item(const uint8_t record[76], int64_t target) {
  namespace r = item_transfer_record;
  const uint8_t kind = record[r::kind];
  const uint8_t* sign = record + r::sign;
  if (kind == item_animation && is_null(sign)) {
    if (!record[r::notice_flag]) return;
    inventory_transaction transaction;
    set_animation_override_slot(record + r::name, sign, get_u32le(record + r::notice_value));
    const int32_t rc = transaction.commit();
    if (rc != 0) inventory_database_failure("receive_simple_item", "commit", rc);
    return;
  }
  std::optional<std::vector<uint8_t>> content = cached_item_content(kind, sign);
  if (!content) {
    write_trace("warning: receive_simple_item() : the container of kind %u is not in the client cache\n",
                uint32_t(kind));
    return;
  }
  if (kind == item_object) {
    start_object_copy(*content, record + r::name, target, record[r::origin], record[r::temporary],
                      record[r::notice_flag]);
    return;
  }
  {
    inventory_transaction transaction;
    store_inventory_container(kind, sign, content->data(), uint32_t(content->size()));
    const std::string name(reinterpret_cast<const char*>(record + r::name),
                           strnlen(reinterpret_cast<const char*>(record + r::name), 32));
    const int64_t key = add_inventory_item(kind, sign, name, 0, objects_folder, record + r::wear_data,
                                           record[r::origin], -1, record[r::temporary]);
    place_received_item(key, target);
    if (record[r::notice_flag]) use_received_item(1, key, get_u32le(record + r::notice_value));
    const int32_t rc = transaction.commit();
    if (rc != 0) inventory_database_failure("receive_simple_item", "commit", rc);
  }
  announce_received_item(record + r::name);
}

void unwear_matching_items(const uint8_t* job, int64_t key) {
  std::vector<int64_t> chains{key};
  while (!chains.empty()) {
    int64_t at = chains.back();
    chains.pop_back();
    while (at != no_item) {
      item_row row = require_item(at, "unwear_matching_items");
      const int64_t next = item_link(row, item_field::next);
      const int64_t child = item_link(row, item_field::first_child);
      if (matches(row, job)) take_off_row(row);
      if (child != no_item) chains.push_back(child);
      at = next;
    }
  }
}

int32_t treat_event_unwear_simple_containers(const uint8_t* job) {
  {
    inventory_transaction transaction;
    unwear_matching_items(job, root_folder);
    const int32_t rc = transaction.commit();
    if (rc != 0) inventory_database_failure("treat_event_unwear_simple_containers", "commit", rc);
  }
  client_note_dialog(inventory_window_dialog, refresh_value);
  const uint8_t kind = job[unwear_simple_event::kind];
  if (kind == item_texture) {
    set_skin_send_delay(skin_delay_ms);
    start_skin_sender(false);
  } else if (kind == item_shape) {
    start_shape_sender();
  }
  return 0;
}

int32_t treat_event_block_worn_attachment(const uint8_t* job) {
  worn_object_slot slot;
  if (!worn_slot(get_i32le(job + block_worn_event::slot), slot)) return 0;
  inventory_transaction transaction;
  item_row row = require_item(slot.key, "treat_event_block_worn_attachment");
  if (row[item_field::wear_data]) {
    std::memcpy(&row[item_field::attachment_data], job + block_worn_event::parameters,
                item_field::attachment_data_size);
    update_item(row, "treat_event_block_worn_attachment");
    update_worn_restrictions();
  }
  const int32_t rc = transaction.commit();
  if (rc != 0) inventory_database_failure("treat_event_block_worn_attachment", "commit", rc);
  return 0;
}

int32_t treat_event_unwear_object(const uint8_t* job) {
  worn_object_slot slot;
  if (!worn_slot(get_i32le(job + unwear_object_event::slot), slot)) return 0;
  inventory_transaction transaction;
  item_row row = require_item(slot.key, "treat_event_unwear_object");
  const bool locked = (get_u32le(&row[item_field::attachment_data]) & stays_worn_flags) != 0;
  if ((job[unwear_object_event::force] || !locked) &&
      set_object_worn(false, slot.key, slot.signature.data(), 0) == 0) {
    std::memset(&row[worn_fields_begin], 0, worn_fields_end - worn_fields_begin);
    update_item(row, "treat_event_unwear_object");
    if (row[item_field::temporary]) move_item(slot.key, trash_folder);
    refresh_item_line(slot.key);
  }
  const int32_t rc = transaction.commit();
  if (rc != 0) inventory_database_failure("treat_event_unwear_object", "commit", rc);
  return 0;
}

}  // namespace tavrin

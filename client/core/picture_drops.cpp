/*
 * Carries pictures and objects from a drop to the point where the server is asked about them. A
 * picture gets a slot first, then becomes a 4:3 texture whose signature is kept in the slot, whose
 * container goes into the cache and whose existence is tested on the server. Placing and uploading
 * then meet in that slot in either order. An object instead becomes a rezz record listing the
 * containers it needs, queued inside an inventory transaction. Slots are reused in rotation, so
 * later steps compare the serial before they trust a slot.
 */
#include "client/core/picture_drops.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_uploads.h"
#include "client/core/item_world_drag.h"
#include "client/core/mouse_input.h"
#include "client/core/server_connection.h"
#include "client/core/window_hooks.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/signature.h"
#include "foundation/object_ownership.h"
#include "foundation/object_rights.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "gui/dialogs.h"
#include "images/container_picture.h"
#include "images/texture_preparation.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "protocol/jobs_containers.h"
#include "protocol/object_container_format.h"

namespace tavrin {

namespace {

// A multiple of drop_slot_count, so the rotation has no jump at the wrap: serial 65535 uses slot 3
// and the next serial, 0, uses slot 0.
constexpr uint32_t serial_limit = 65536;
constexpr int32_t dropped_picture_button = 4;
constexpr int32_t conversation_window = 1000, chat_picture_notice_base = 300;
constexpr uint8_t picture_kind = 1;
constexpr uint32_t object_header_name = 24;  // 32 bytes
constexpr uint32_t object_error_no_rights = 2;

struct drop_slots {
  std::mutex lock;
  std::array<drop_slot, drop_slot_count> slots{};
  uint32_t serial = 0;
};

struct chat_slots {
  std::mutex lock;
  std::array<chat_picture_slot, chat_picture_slot_count> slots{};
  uint32_t counter = 0;
};

drop_slots drops;
chat_slots chat;

// The first serial is 1. The slot is overwritten whatever its state: serial 5 takes slot 1 from
// serial 1, even if that drop is still unfinished.
uint32_t take_drop_slot(int32_t x, int32_t y) {
  std::lock_guard<std::mutex> hold(drops.lock);
  drops.serial = (drops.serial + 1) % serial_limit;
  drop_slot& slot = drops.slots[drops.serial % drop_slot_count];
  slot = drop_slot{};
  slot.serial = int32_t(drops.serial);
  slot.x = x;
  slot.y = y;
  return drops.serial;
}

// The picture is converted without the lock, so newer drops may have taken the slot meanwhile; the
// signature is then discarded instead of landing on another drop.
void set_slot_signature(uint32_t serial, const signature& s) {
  std::lock_guard<std::mutex> hold(drops.lock);
  drop_slot& slot = drops.slots[serial % drop_slot_count];
  if (slot.serial == int32_t(serial)) std::memcpy(slot.signature.data(), s.bytes, 16);
}

void store_picture_container(const std::vector<uint8_t>& content, const signature& s) {
  if (db_begin_transaction(cache_tables.database) != 0) program_error("store_picture_container() : begin");
  cache_container_blob(picture_kind, s.bytes, content.data(), uint32_t(content.size()));
  if (db_end_transaction(cache_tables.database) != 0) program_error("store_picture_container() : end");
}

void send_existence_test(uint32_t request_number, const uint8_t signature_bytes[16]) {
  uint8_t job[request_test_containers_exist::head_size + 16] = {};
  put_u32le(job, REQUEST_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(job + request_test_containers_exist::request_number, request_number);
  job[request_test_containers_exist::kind] = 1;  // the count of signatures
  std::memcpy(job + request_test_containers_exist::head_size, signature_bytes, 16);
  put_server_job(6, job, sizeof job);
}

// What the rezz must find on the server: the mesh of each part and, unless
// the mesh editor takes the object, the container of each item entry.
// False when the header names more parts than an object has.
bool list_rezz_containers(rezz_upload_record& record) {
  namespace f = object_container_format;
  std::vector<named_container> named;
  // The header and the entries are joined again into one block, the form in which
  // put_container_helper reads them.
  std::vector<uint8_t> content(record.header.begin(), record.header.end());
  for (const object_container_entry& e : record.entries) content.insert(content.end(), e.begin(), e.end());
  if (!put_container_helper(content.data(), uint32_t(content.size()), named)) return false;
  // The first part_count names are taken as the meshes. With 2 parts and 5 names, the mesh editor
  // lists 2 and a normal rezz all 5; the minimum keeps the loop inside the vector.
  const size_t parts = std::min<size_t>(record.header[f::part_count], named.size());
  const size_t listed = record.mesh_editor ? parts : named.size();
  static const uint8_t none[16] = {};
  for (size_t i = 0; i < listed; ++i) {
    // An entry with an all-zero signature names no container and is left out of the upload list.
    if (std::memcmp(named[i].signature, none, 16) == 0) continue;
    upload_entry entry;
    entry.kind = named[i].kind;
    std::memcpy(entry.signature.data(), named[i].signature, 16);
    record.upload.containers.push_back(entry);
  }
  return true;
}

// The dragged picture's container, read in its own INVENTORY.DB
// transaction; false (traced) when it is gone or damaged.
bool read_dragged_picture(std::vector<uint8_t>& out) {
  db_handle db = inventory_tables.database;
  if (db_begin_transaction(db) != 0) program_error("read_dragged_picture() : begin");
  const bool found = read_dragged_container(item_drag_picture, out);
  if (db_end_transaction(db) != 0) program_error("read_dragged_picture() : end");
  if (!found) write_trace("warning: drop_picture() : the dragged picture's container is missing\n");
  return found;
}

// The rezz record of the dragged object inside the caller's transaction:
// false when nothing is to be queued (the container is gone or damaged, or
// the mesh editor would take an object its owner may not modify).
bool prepare_rezz_record(rezz_upload_record& record, const world_item_drag& dragged) {
  std::vector<uint8_t> content;
  if (!read_dragged_container(item_drag_object, content) ||
      !copy_header_and_entries(record.entries, record.header, content.data(), content.size())) {
    write_trace("warning: drop_object_container() : the dragged object's container is missing\n");
    return false;
  }
  const uint16_t rights = get_u16le(record.header.data() + object_header_permissions);
  // The modify right matters only when the mesh editor takes the object; a normal rezz passes here
  // without it. The check comes before the listing, so a refused object costs no further work.
  if (record.mesh_editor && (rights & object_owner_modify) == 0) {
    show_object_error_message(object_error_no_rights);
    return false;
  }
  if (!list_rezz_containers(record)) {
    write_trace("warning: drop_object_container() : the dragged object is damaged\n");
    return false;
  }
  // The name carried by the drag replaces the one in the stored header, so the queued record shows
  // the dragged item's name.
  std::memcpy(record.header.data() + object_header_name, dragged.name.data(), dragged.name.size());
  return true;
}

}  // namespace

// The width never shrinks: 1000 x 300 becomes 1000 x 750, and 300 x 600 becomes 800 x 600.
// Rounding down can cost a row, as 100 x 100 becomes 133 x 99. The lower limit of 1 covers tiny
// sizes, and the 64-bit products cannot overflow.
void four_by_three_size(uint32_t width, uint32_t height, uint32_t& out_width, uint32_t& out_height) {
  uint64_t wide = uint64_t(height) * 4 / 3;
  out_width = uint32_t(std::max<uint64_t>({1, width, wide}));
  out_height = std::max<uint32_t>(1, uint32_t(uint64_t(out_width) * 3 / 4));
}

void drop_picture_on_world(int32_t x, int32_t y, rgba_image picture) {
  // The slot must exist before the mouse events are pushed, because place_file_drop looks for a
  // waiting slot with exactly these coordinates.
  uint32_t serial = take_drop_slot(x, y);
  push_mouse_event(x, y, dropped_picture_button, 1);
  push_mouse_event(x, y, dropped_picture_button, 0);
  uint32_t width = 0, height = 0;
  four_by_three_size(picture.width, picture.height, width, height);
  // On failure the slot stays taken with a zero signature, and no existence test goes out for it.
  if (resize_image(picture, width, height, true) != 0) return;
  std::vector<uint8_t> content;
  std::optional<std::vector<uint8_t>> no_source;
  image_to_texture(picture, no_source, content, true, picture_kind);
  signature s{};
  compute_signature(content.data(), content.size(), s);
  // Signature and container are both stored before the test is sent, so an answer finds them in
  // place.
  set_slot_signature(serial, s);
  store_picture_container(content, s);
  // Serial 5 asks as request 100005. The highest drop request is 165535, so drops never collide
  // with the chat requests from 200000 on.
  send_existence_test(drop_test_base + serial, s.bytes);
}

// The slot is filled before the window is notified and the test is sent, and both happen after the
// lock is released. Counter 99 uses slot 3 and is followed by counter 0 in slot 0.
void send_chat_picture(const uint8_t signature_bytes[16]) {
  uint32_t counter = 0;
  {
    std::lock_guard<std::mutex> hold(chat.lock);
    chat.counter = (chat.counter + 1) % chat_picture_counter_limit;
    counter = chat.counter;
    chat_picture_slot& slot = chat.slots[counter % chat_picture_slot_count];
    slot.counter = int32_t(counter);
    std::memcpy(slot.signature.data(), signature_bytes, 16);
  }
  notify_dialog(conversation_window, chat_picture_notice_base + int32_t(counter));
  send_existence_test(chat_picture_test_base + counter, signature_bytes);
}

void drop_picture(int32_t x, int32_t y) {
  std::vector<uint8_t> blob;
  if (!read_dragged_picture(blob)) return;
  rgba_image picture;
  if (unpack_container_blob(blob.data(), uint32_t(blob.size()), picture) != 0) {
    write_trace("warning: drop_picture() : the dragged picture cannot be read\n");
    return;
  }
  drop_picture_on_world(x, y, std::move(picture));
}

void drop_object_container() {
  const world_item_drag dragged = current_world_item_drag();
  item_drop_place place;
  if (!read_item_drop_place(place)) {
    write_trace("warning: drop_object_container() : no place under the drop\n");
    return;
  }
  rezz_upload_record record;
  record.position[0] = place.position.x;
  record.position[1] = place.position.y;
  record.position[2] = place.position.z;
  record.area = place.area;
  record.level = place.level;
  record.mesh_editor = is_mesh_editor_open();
  db_handle db = inventory_tables.database;
  if (db_begin_transaction(db) != 0) program_error("drop_object_container() : begin");
  // Checking and queueing share one transaction, which is also ended when the preparation refuses
  // the object.
  const bool queued = prepare_rezz_record(record, dragged);
  if (queued) append_rezz_record(record);
  if (db_end_transaction(db) != 0) program_error("drop_object_container() : end");
  // Asked only once the transaction has ended, so the queued record is complete by then.
  if (queued) request_upload_room();
}

// Two drops at the same point are served in the order they were made, since the greatest age wins.
bool place_file_drop(int32_t x, int32_t y, const drop_target& target, bool& uploaded, int32_t& serial) {
  std::lock_guard<std::mutex> hold(drops.lock);
  drop_slot* waiting = nullptr;
  uint32_t oldest_age = 0;
  for (drop_slot& slot : drops.slots) {
    if (slot.serial < 0 || slot.placed || slot.x != x || slot.y != y) continue;
    // The modulus keeps ages right across the serial wrap: with the current serial 2, a slot
    // holding 65535 has age 3.
    const uint32_t age = (drops.serial - uint32_t(slot.serial)) % serial_limit;
    if (!waiting || age > oldest_age) {
      waiting = &slot;
      oldest_age = age;
    }
  }
  if (!waiting) return false;
  waiting->target = target;
  waiting->placed = true;
  uploaded = waiting->uploaded;
  serial = waiting->serial;
  return true;
}

// A false result means either that the slot has passed to a newer drop or that the target is not
// known yet. In the second case the flag stays set and place_file_drop reports it.
bool mark_drop_uploaded(uint32_t serial) {
  std::lock_guard<std::mutex> hold(drops.lock);
  drop_slot& slot = drops.slots[serial % drop_slot_count];
  if (slot.serial != int32_t(serial)) return false;
  slot.uploaded = true;
  return slot.placed;
}

// The copy may belong to a newer drop; its serial field tells the caller whose it is.
drop_slot copy_drop_slot(uint32_t serial) {
  std::lock_guard<std::mutex> hold(drops.lock);
  return drops.slots[serial % drop_slot_count];
}

bool drop_slot_holds(uint32_t serial) {
  std::lock_guard<std::mutex> hold(drops.lock);
  return drops.slots[serial % drop_slot_count].serial == int32_t(serial);
}

chat_picture_slot copy_chat_picture_slot(uint32_t counter) {
  std::lock_guard<std::mutex> hold(chat.lock);
  return chat.slots[counter % chat_picture_slot_count];
}

// The two locks are taken one after the other and never held together. Fresh slots carry serial or
// counter -1, which matches no number handed out.
void reset_picture_drops() {
  {
    std::lock_guard<std::mutex> hold(drops.lock);
    drops.slots = {};
    drops.serial = 0;
  }
  std::lock_guard<std::mutex> hold(chat.lock);
  chat.slots = {};
  chat.counter = 0;
}

}  // namespace tavrin

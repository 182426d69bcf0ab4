/*
 * Packs small client requests and events. A picture drop goes from complete_picture_drop, which
 * uploads the picture if needed, to send_dropped_image, which copies the drop slot into a pending
 * slot, and on to send_pending_image_drop, which queues the job and empties that slot. The pending
 * slots are shared under drops_lock, held for one access at a time, so filling a slot and sending
 * it are separate steps.
 */
#include "client/core/request_senders.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "client/core/cached_containers.h"
#include "client/core/channel4_events.h"
#include "client/core/client_events.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_replies.h"
#include "client/core/dialog_notes.h"
#include "client/core/picture_drops.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "gui/dialogs.h"
#include "protocol/jobs_scripts.h"

namespace tavrin {

namespace {

constexpr int32_t inventory_window = 15, people_window = 5;
constexpr int32_t rights_changed_notice = 250;
constexpr uint32_t rights_bit_inventory = 8;
constexpr uint32_t photo_tag = 4;

std::mutex drops_lock;
std::array<pending_image_drop, pending_image_drop_slots> drops;  // guarded by drops_lock

}  // namespace

void set_pending_image_picture(uint32_t slot, const uint8_t signature[16]) {
  std::lock_guard<std::mutex> hold(drops_lock);
  // Serials wrap onto the four slots, so serial 6 uses slot 2 and overwrites the picture serial 2
  // left there.
  std::memcpy(drops[slot % pending_image_drop_slots].picture.data(), signature, 16);
}

void set_pending_image_target(uint32_t slot, uint32_t object_id, int8_t value, const uint8_t position[12],
                              const uint8_t direction[12]) {
  std::lock_guard<std::mutex> hold(drops_lock);
  pending_image_drop& d = drops[slot % pending_image_drop_slots];
  d.object_id = object_id;
  d.value = value;
  std::memcpy(d.position.data(), position, 12);
  std::memcpy(d.direction.data(), direction, 12);
}

pending_image_drop copy_pending_image_drop(uint32_t slot) {
  std::lock_guard<std::mutex> hold(drops_lock);
  return drops[slot % pending_image_drop_slots];
}

void send_pending_image_drop(uint32_t slot) {
  pending_image_drop d;
  {
    std::lock_guard<std::mutex> hold(drops_lock);
    // Copy and clear happen under one lock hold, so two senders cannot take the same drop. The job
    // is built after the lock is released.
    d = drops[slot % pending_image_drop_slots];
    drops[slot % pending_image_drop_slots] = {};
  }
  uint8_t job[request_event_drop_image::size] = {};
  put_u32le(job, REQUEST_TYPE_EVENT_DROP_IMAGE);
  std::memcpy(job + request_event_drop_image::picture, d.picture.data(), 16);
  put_u32le(job + request_event_drop_image::object, d.object_id);
  job[request_event_drop_image::value] = uint8_t(d.value);
  std::memcpy(job + request_event_drop_image::position, d.position.data(), 12);
  std::memcpy(job + request_event_drop_image::direction, d.direction.data(), 12);
  put_server_job(6, job, sizeof job);
}

void send_dropped_image(uint32_t serial) {
  // Testing the copy, not the live slot, ties the serial check to the very data sent below.
  const drop_slot slot = copy_drop_slot(serial);
  if (slot.serial != int32_t(serial)) return;  // a later drop took the slot
  const drop_target& t = slot.target;
  uint8_t position[12], mesh_point[12];
  for (size_t i = 0; i < 3; ++i) {
    put_i32le(position + 4 * i, t.world[i]);
    put_i32le(mesh_point + 4 * i, t.mesh[i]);
  }
  set_pending_image_picture(serial, slot.signature.data());
  set_pending_image_target(serial, t.object_id, int8_t(t.part_index), position, mesh_point);
  send_pending_image_drop(serial);
}

void complete_picture_drop(uint32_t serial, uint8_t stored) {
  if (!drop_slot_holds(serial)) return;  // a later drop took the slot
  drop_slot slot = copy_drop_slot(serial);
  // A failed upload ends here with the drop not marked as uploaded, so it is not sent. When stored
  // is not 0 the upload is skipped.
  if (stored == 0 && !upload_cached_container(cached_picture_kind, slot.signature.data())) return;
  if (mark_drop_uploaded(serial)) send_dropped_image(serial);
}

void clear_pending_image_drops() {
  std::lock_guard<std::mutex> hold(drops_lock);
  drops = {};
}

void send_get_photo(const uint8_t signature[16]) { send_photo_request(photo_tag, signature); }

void put_client_event_12(uint16_t avatar, uint32_t slot, const uint8_t object[16]) {
  client_event event;
  event.kind = client_event_new_attachment;
  // The avatar number travels in the session field; the 20 data bytes are the slot number and then
  // the object's 16.
  event.session = avatar;
  event.data.resize(20);
  put_u32le(event.data.data(), slot);
  std::memcpy(event.data.data() + 4, object, 16);
  push_client_event(std::move(event));
}

void notify_rights_change(uint32_t rights) {
  // The call is a toggle, so the window test is needed: without it a closed inventory would open.
  if ((rights & rights_bit_inventory) != 0 && get_dialog_window(inventory_window) != 0) toggle_inventory_window();
  note_dialog(people_window, rights_changed_notice);
}

}  // namespace tavrin

/*
 * Builds the events that tell listeners of an area what changed in its objects since a given time.
 * Each aspect of an object or mesh part has its own stamp, and only aspects with a later stamp add
 * an entry to the event of their type. An area_burst collects entries from any number of objects,
 * splits events that fill up, and hands them over type by type through take_events.
 * build_object_burst does this for a single object with all its parts, and send_area_objects sends
 * the result.
 */
#include "server/world/object_bursts.h"

#include <cstring>

#include "foundation/bytes.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_oash.h"
#include "server/world/area_listeners.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// The object number takes 2 bytes and the animation head 32, which leaves 128 for the slots.
constexpr uint32_t animation_entry_size = 162;

// The events of one type being filled: {type, x, y} then entries; a new
// event starts when one holds the most entries an event may carry.
class area_event {
 public:
  area_event(uint32_t type, uint16_t area) : type_(type), area_(area) { start(); }
  // Appends an entry that starts with the object number and returns where
  // the rest of it goes.
  uint8_t* add_entry(const uint8_t* record, uint32_t size) {
    // The full event is set aside and a new one is begun before the entry is added, so an event
    // never exceeds the limit.
    if (entries_ == burst_event_entry_limit) {
      full_.push_back(std::move(bytes_));
      start();
    }
    size_t at = bytes_.size();
    // New bytes are zero, so whatever a caller leaves unwritten travels as zero. The size includes
    // the 2 bytes of the object number.
    bytes_.resize(at + size, 0);
    std::memcpy(bytes_.data() + at, record + object_nr, 2);
    ++entries_;
    // Valid only until the next add_entry, which may move the buffer.
    return bytes_.data() + at + 2;
  }
  // Hands over the full events first, then the one being filled unless it has only its head.
  // Afterwards the object is empty and can be filled again for the same type and area.
  void take(const std::function<void(const std::vector<uint8_t>&)>& take_event) {
    for (const std::vector<uint8_t>& event : full_) take_event(event);
    if (entries_ != 0) take_event(bytes_);
    full_.clear();
    start();
  }

 private:
  void start() {
    bytes_.assign(6, 0);
    put_u32le(bytes_.data(), type_);
    // The low byte of the area goes first: area 0x0503 is written as 3, then 5.
    bytes_[4] = uint8_t(area_ & 0xFF);
    bytes_[5] = uint8_t(area_ >> 8);
    entries_ = 0;
  }

  uint32_t type_;
  uint16_t area_;
  std::vector<uint8_t> bytes_;
  uint32_t entries_ = 0;
  std::vector<std::vector<uint8_t>> full_;
};

// Strictly later: a change stamped exactly at `since` counts as known already.
bool newer(const uint8_t* stamp_at, time_stamp since) { return get_i64le(stamp_at) > since; }

// The object's place as events carry it (15 bytes): x, z and y
// millimetres, rotation, level.
void put_object_place(uint8_t* out, const uint8_t* record) {
  std::memcpy(out, record + object_x_mm, 2);
  std::memcpy(out + 2, record + object_z_mm, 2);
  std::memcpy(out + 4, record + object_y_mm, 2);
  std::memcpy(out + 6, record + object_rotation, 8);
  out[14] = record[object_z_level];
}

void add_fixed_part(area_event& event, const uint8_t* record) {
  // 2 bytes of number, 4 of row id and 15 of place.
  uint8_t* entry = event.add_entry(record, 21);
  std::memcpy(entry, record + object_row_id, 4);
  put_object_place(entry + 4, record);
}

void add_static_move(area_event& event, const uint8_t* record) {
  put_object_place(event.add_entry(record, 17), record);
}

// A one-shot slot that was over before `since` travels empty.
bool slot_ended(const uint8_t* slot, time_stamp since) {
  // Empty and repeating slots never count as ended, so they are copied as they stand.
  if (slot[oash_slot_in_use] == 0 || slot[oash_slot_repeating] != 0) return false;
  // start + duration < since, written so that no stored stamp can overflow.
  int64_t duration = int64_t(get_u32le(slot + oash_slot_duration_ms)) * 10000;
  // Stamps count units of 100 ns, so 5000 ms become 50000000. With `since` at 200000000, a slot
  // started at 140000000 has ended, but one started at 150000000 has not, as the compare is
  // strict. A negative `since` is ruled out first, which keeps the subtraction in range.
  return since >= 0 && get_i64le(slot + oash_slot_start_stamp) < since - duration;
}

void add_animations(area_event& event, const uint8_t* record, time_stamp since) {
  // Added before the tests below, so an object without animations, or without a row, still sends
  // an entry that is zero after its number.
  uint8_t* entry = event.add_entry(record, animation_entry_size);
  if (record[object_has_animations] == 0) return;
  uint8_t row[oash_row_size] = {};
  // The key is placed in the row buffer before the search by id.
  std::memcpy(row + oash_object_id, record + object_row_id, 4);
  if (!find_row(server_tables[table_oash], row, sizeof row, search_equal, "id")) return;
  std::memcpy(entry, row + oash_animation_head, 32);
  for (uint32_t i = 0; i < oash_slot_count; ++i) {
    const uint8_t* slot = row + oash_animation_slots + i * oash_slot_size;
    // A slot left out stays zero at its own position, so the slots after it do not shift.
    if (!slot_ended(slot, since)) std::memcpy(entry + 32 + i * oash_slot_size, slot, oash_slot_size);
  }
}

// Entry of a per-part event: nr, part index, `size` bytes of the part.
void add_part_entry(area_event& event, const uint8_t* record, uint8_t index, const uint8_t* from,
                    uint32_t size) {
  // 2 bytes of number and 1 of index precede the part's bytes, so a 16-byte signature makes an
  // entry of 19.
  uint8_t* entry = event.add_entry(record, 3 + size);
  entry[0] = index;
  std::memcpy(entry + 1, from, size);
}

}  // namespace

// The twelve events in the order they leave.
struct area_burst::events {
  explicit events(uint16_t area)
      : fixed(EVENT_TYPE_LOAD_OBJECTS_FIXED_PART, area),
        moved(EVENT_TYPE_MOVE_OBJECTS_STATIC, area),
        vehicle(EVENT_TYPE_VEHICLE_OBJECTS, area),
        animations(EVENT_TYPE_OBJECT_ANIMATIONS, area),
        mesh_parts(EVENT_TYPE_CREATE_MESH_PARTS, area),
        part_positions(EVENT_TYPE_UPDATE_MESH_POSITION_STATIC, area),
        part_options(EVENT_TYPE_UPDATE_MESH_OPTION, area),
        part_textures(EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE, area),
        dynamic(EVENT_TYPE_MOVE_OBJECTS_DYNAMIC, area),
        part_meshes(EVENT_TYPE_UPDATE_MESH_SIGNATURE, area),
        part_particles(EVENT_TYPE_UPDATE_MESH_PARTICLE_SIGNATURE, area),
        sounds(EVENT_TYPE_OBJECT_SOUNDS, area) {}
  // A member added here must also join the list in take_events, or its entries never leave.
  area_event fixed, moved, vehicle, animations, mesh_parts, part_positions, part_options,
      part_textures, dynamic, part_meshes, part_particles, sounds;
};

area_burst::area_burst(uint16_t area) : events_(std::make_unique<events>(area)) {}
// Defined here because destroying events_ needs the complete events type, which only this source
// file has.
area_burst::~area_burst() = default;

// Adds the aspects of the object itself and of its first part, which is stored inside the object's
// record. Further parts must be passed to add_part by the caller.
void area_burst::add_object(const uint8_t record[object_row_size], time_stamp since) {
  events& e = *events_;
  // The fixed part already carries the place, so a separate static move is added only when the
  // fixed part is not new.
  if (newer(record + object_fixed_stamp, since))
    add_fixed_part(e.fixed, record);
  else if (newer(record + object_position_stamp, since))
    add_static_move(e.moved, record);
  if (newer(record + object_vehicle_stamp, since))
    e.vehicle.add_entry(record, 3)[0] = record[object_vehicle];
  if (newer(record + object_animations_stamp, since)) add_animations(e.animations, record, since);
  if (newer(record + object_mesh_parts_stamp, since))
    e.mesh_parts.add_entry(record, 3)[0] = record[object_mesh_part_count];
  if (newer(record + object_move_stamp, since))
    std::memcpy(e.dynamic.add_entry(record, 18), record + object_move_signature, 16);
  if (newer(record + object_sound_stamp, since)) {
    uint8_t* entry = e.sounds.add_entry(record, 22);
    std::memcpy(entry, record + object_sound_signature, 16);
    std::memcpy(entry + 16, record + object_sound_settings, 4);
  }
  if (record[object_mesh_part_count] != 0)
    add_part(record, 0, record + object_first_mesh_part, since);
}

// The five aspects are tested independently, so one part may add entries to several events or to
// none.
void area_burst::add_part(const uint8_t record[object_row_size], uint8_t index,
                          const uint8_t part[object_part_size], time_stamp since) {
  events& e = *events_;
  if (newer(part + part_position_stamp, since))
    add_part_entry(e.part_positions, record, index, part + part_position, part_position_size);
  if (newer(part + part_options_stamp, since))
    add_part_entry(e.part_options, record, index, part + part_options, part_options_size);
  if (newer(part + part_texture_stamp, since))
    add_part_entry(e.part_textures, record, index, part + part_texture_signature, 16);
  if (newer(part + part_mesh_stamp, since))
    add_part_entry(e.part_meshes, record, index, part + part_mesh_signature, 16);
  if (newer(part + part_particle_stamp, since))
    add_part_entry(e.part_particles, record, index, part + part_particle_signature, 16);
}

// Events of one type all leave before those of the next. The burst is empty afterwards and can
// collect again.
void area_burst::take_events(const std::function<void(const std::vector<uint8_t>&)>& take) {
  events& e = *events_;
  for (area_event* event : {&e.fixed, &e.moved, &e.vehicle, &e.animations, &e.mesh_parts,
                            &e.part_positions, &e.part_options, &e.part_textures, &e.dynamic,
                            &e.part_meshes, &e.part_particles, &e.sounds})
    event->take(take);
}

std::vector<std::vector<uint8_t>> build_object_burst(const uint8_t record[object_row_size],
                                                     time_stamp since) {
  std::vector<std::vector<uint8_t>> out;
  // An object that does not exist gives no events, whatever its stamps say.
  if (record[object_exists] == 0) return out;
  area_burst burst(object_area(record));
  burst.add_object(record, since);
  // The separate parts are read only when there are any beyond the first.
  if (record[object_mesh_part_count] > 1) {
    std::vector<uint8_t> parts(object_parts_size);
    read_object_record(parts.data(), record);
    // Starts at 1 because add_object has handled part 0; a count of 3 adds parts 1 and 2.
    for (uint8_t i = 1; i < record[object_mesh_part_count]; ++i)
      burst.add_part(record, i, parts.data() + i * object_part_size, since);
  }
  burst.take_events([&](const std::vector<uint8_t>& event) { out.push_back(event); });
  return out;
}

void send_area_objects(uint8_t channel, const uint8_t record[object_row_size], time_stamp since) {
  const uint16_t area = object_area(record);
  // The vector returned lives until the loop ends, so each event's bytes stay valid during its
  // send. Without changes the loop sends nothing.
  for (const std::vector<uint8_t>& event : build_object_burst(record, since))
    send_to_area_listeners(channel, area, uint32_t(event.size()), event.data());
}

}  // namespace tavrin

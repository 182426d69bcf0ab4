/*
 * Serves five object requests with one pattern: an outer handler filters out ignored sessions
 * where needed, then an inner function opens a request frame, checks the request, writes the
 * database and queues the events. The inner function returns true when the change or opening went
 * through, and the handler then notes the session's activity, after the frame has already
 * committed. Checks come before the batch is begun, because the frame takes no refusal after that.
 * The permission rules for attribute changes are kept apart in a function that works on plain
 * values without the database.
 */
#include "server/world/object_requests.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/object_rights.h"
#include "foundation/time_stamp.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"
#include "server/core/ban_flags.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/world/area_listeners.h"
#include "server/world/area_object_index.h"
#include "server/world/area_quotas.h"
#include "server/world/object_bursts.h"
#include "server/world/object_destruction.h"
#include "server/world/object_errors.h"
#include "server/world/object_ids.h"
#include "server/world/object_records.h"
#include "server/world/object_request_frame.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// REQUEST_TYPE_CREATE_OBJECT.
using create = request_create_object;
constexpr uint32_t create_area_x = create::area, create_area_y = create::area + 1,
                   create_x_mm = create::x_mm, create_z_mm = create::z_mm, create_y_mm = create::y_mm,
                   create_rotation = create::rotation, create_z_level = create::z_level;
// The requests that name an object by id.
constexpr uint32_t request_object_id = request_open_object::object_id;
// The handlers read the id through one offset, so the build must stop if one of these request
// layouts puts it elsewhere.
static_assert(request_object_id == request_delete_object::object_id &&
              request_object_id == request_set_object_name::object_id &&
              request_object_id == request_set_object_attributes::object_id);
// REQUEST_TYPE_SET_OBJECT_NAME.
constexpr uint32_t request_name = request_set_object_name::name;
// REQUEST_TYPE_SET_OBJECT_ATTRIBUTES.
constexpr uint32_t request_attributes = request_set_object_attributes::attributes,
                   request_price = request_set_object_attributes::price;

constexpr uint16_t new_object_weight = 1;

table_handle objects() { return server_tables[table_object4]; }

bool is_ignored_builder(uint32_t session) {
  return (read_ban_flags(session) & ban_objects_ignored) != 0;
}
bool is_observer(uint32_t session) { return session_of(session).admin_flag(admin_flag_hidden); }

// A zeroed new object of the session's user at the request's place, with
// number `nr` and a new id.
void build_new_object(uint8_t record[object_row_size], uint16_t area, uint16_t nr,
                      const uint8_t* job, uint32_t session) {
  // Gives the record its area, number and id; the fields below are filled in on top of it.
  start_object_record(record, area, nr);
  // The place is copied as raw bytes, so the request and the record must agree on the width and
  // byte order of these fields.
  std::memcpy(record + object_x_mm, job + create_x_mm, 2);
  std::memcpy(record + object_z_mm, job + create_z_mm, 2);
  std::memcpy(record + object_y_mm, job + create_y_mm, 2);
  std::memcpy(record + object_rotation, job + create_rotation, 8);
  record[object_z_level] = job[create_z_level];
  put_i64le(record + object_attributes_stamp, new_time_stamp());
  put_u16le(record + object_weight, new_object_weight);
  const uint8_t* user = session_of(session).at(session_signature);
  // Creator and owner start out equal. change_object_terms compares the two later, so a new
  // object's user may also change scripts_protected until the owner changes.
  std::memcpy(record + object_creator, user, 16);
  std::memcpy(record + object_owner, user, 16);
  const uint16_t today = object_day();
  put_u16le(record + object_creator_day, today);
  put_u16le(record + object_owner_day, today);
  put_u16le(record + object_attribute_bits, new_object_attributes);
}

// Checks listening, the block and the rank before a number is allocated, and charges the quota
// before the row is inserted. A refusal at any of these points cancels the frame's transaction, so
// what was allocated up to then goes back with it.
bool create_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  object_request_frame frame(channel, session, REQUEST_TYPE_CREATE_OBJECT);
  const uint16_t area = make_area(job[create_area_x], job[create_area_y]);
  if (!find_area_listener(session, area) || is_area_domain_blocked(area))
    return frame.refuse(object_error_not_listening), false;
  // Rank 0 covers both a free area and a user who is no member of the domain, so neither case
  // allows building.
  if (session_rank_in_area(area, session) < 1) return frame.refuse(object_error_no_right), false;
  // Taken before build_new_object stamps the record, so that the new object's stamp is drawn after
  // the time from which send_area_objects is told to send.
  const time_stamp since = new_time_stamp();
  uint16_t nr = 0;
  // An area whose numbers are used up up to 65535 counts as full.
  if (!allocate_object_number(area, nr)) return frame.refuse(object_error_quota_full), false;
  uint8_t record[object_row_size];
  build_new_object(record, area, nr, job, session);
  // The record must be built first, since the area and the weight to charge are read from it.
  if (adjust_area_quota(true, record) < 0) return frame.refuse(object_error_quota_full), false;
  insert_row(objects(), record, sizeof record);
  add_object_to_area_index(record);
  // From here on nothing may refuse or drop the request. The area's objects go out first, then the
  // attributes and the edit event for the requesting session.
  frame.begin_batch();
  send_area_objects(channel, record, since);
  send_object_attributes_to_session(record, session, channel);
  send_edit_object(record, session, channel);
  return true;
}

// Reads the object before the listening check, because the request names just an id and the area
// comes from the record. Nothing is written; the frame serves for the refusals and for the batch
// of events.
bool open_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  object_request_frame frame(channel, session, REQUEST_TYPE_OPEN_OBJECT);
  uint8_t record[object_row_size];
  switch (look_up_object(get_u32le(job + request_object_id), record)) {
    case object_lookup::missing: return frame.refuse(object_error_not_found), false;
    case object_lookup::deleted: return frame.refuse(object_error_deleted), false;
    case object_lookup::live: break;
  }
  if (!find_area_listener(session, object_area(record))) return frame.refuse(object_error_not_listening), false;
  frame.begin_batch();
  send_object_attributes_to_session(record, session, channel);
  send_edit_object(record, session, channel);
  return true;
}

// Resolves the id, then checks listening and the right to delete, and leaves the removal itself to
// delete_object.
bool remove_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  object_request_frame frame(channel, session, REQUEST_TYPE_DELETE_OBJECT);
  const uint32_t id = get_u32le(job + request_object_id);
  uint8_t record[object_row_size];
  switch (look_up_object(id, record)) {
    case object_lookup::missing:
      write_trace("warning: treat_request_delete_object() : object %u was not found\n", id);
      return frame.refuse(object_error_not_found), false;
    case object_lookup::deleted:
      write_trace("warning: treat_request_delete_object() : object %u was already deleted\n", id);
      return frame.refuse(object_error_deleted), false;
    case object_lookup::live: break;
  }
  if (!find_area_listener(session, object_area(record))) return frame.refuse(object_error_not_listening), false;
  if (!may_delete_object(record, session)) return frame.refuse(object_error_no_right), false;
  delete_object(record, true);
  // delete_object has already begun the batch, so the frame just takes over ending it; a second
  // begin here would open another one.
  frame.adopt_batch();
  return true;
}

// The lookup of the name and attribute requests: a missing or deleted
// object is traced and answered after the (empty) transaction commits.
bool look_up_for_change(object_request_frame& frame, const char* handler, uint32_t id,
                        uint8_t record[object_row_size]) {
  // Uses answer instead of refuse, so the transaction is not cancelled. The caller has to return
  // at once on false, and the code is sent when its frame ends.
  switch (look_up_object(id, record)) {
    case object_lookup::missing:
      write_trace("warning: %s() : object %u was not found\n", handler, id);
      frame.answer(object_error_not_found);
      return false;
    case object_lookup::deleted:
      write_trace("warning: %s() : object %u was deleted\n", handler, id);
      frame.answer(object_error_deleted);
      return false;
    case object_lookup::live: break;
  }
  return true;
}

// The changed attribute block stored and sent to the area's listeners.
void store_and_announce_attributes(object_request_frame& frame, uint8_t channel,
                                   uint8_t record[object_row_size]) {
  // The new stamp has to be in the record before the row is updated, so that the stored row and
  // the event sent from the same record carry the same stamp.
  put_i64le(record + object_attributes_stamp, new_time_stamp());
  update_row(objects(), record, object_row_size, "id");
  frame.begin_batch();
  send_update_object_attributes(record, channel);
}

bool rename_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  object_request_frame frame(channel, session, REQUEST_TYPE_SET_OBJECT_NAME);
  uint8_t record[object_row_size];
  if (!look_up_for_change(frame, "treat_request_set_object_name",
                          get_u32le(job + request_object_id), record))
    return false;
  // Dropped without an answer, unlike the missing right below, which is refused with a code.
  if (!find_area_listener(session, object_area(record))) return frame.drop(), false;
  if (!may_modify_object(record, session)) return frame.refuse(object_error_no_right), false;
  // The name is a fixed field of 32 bytes and is copied whole, including whatever follows a
  // shorter name.
  std::memcpy(record + object_name, job + request_name, 32);
  store_and_announce_attributes(frame, channel, record);
  return true;
}

// Gathers who the user is to this object (owner, creator, manager by rank in the area), lets
// requested_object_terms decide what may change, and stores the outcome. There is no separate
// refusal for a missing right: the parts of the request that are not permitted simply keep their
// stored values.
bool change_object_terms(uint8_t channel, uint32_t session, const uint8_t* job) {
  object_request_frame frame(channel, session, REQUEST_TYPE_SET_OBJECT_ATTRIBUTES);
  uint8_t record[object_row_size];
  if (!look_up_for_change(frame, "treat_request_set_object_attributes",
                          get_u32le(job + request_object_id), record))
    return false;
  const uint16_t area = object_area(record);
  if (!find_area_listener(session, area)) return frame.drop(), false;
  const uint8_t* user = session_of(session).at(session_signature);
  const bool owner = std::memcmp(user, record + object_owner, 16) == 0;
  const bool owner_is_creator =
      std::memcmp(record + object_owner, record + object_creator, 16) == 0;
  const bool manager = session_rank_in_area(area, session) >= senior_builder_rank;
  const object_terms stored{get_u16le(record + object_attribute_bits),
                            get_u32le(record + object_price)};
  const object_terms wanted{get_u16le(job + request_attributes), get_u32le(job + request_price)};
  const object_terms terms =
      requested_object_terms(stored, wanted, owner, owner_is_creator, manager);
  // Also the way out for a user who is neither owner nor manager, since the terms then come back
  // as stored. No new stamp is drawn and no event is sent for an unchanged object.
  if (terms == stored) return frame.drop(), false;
  put_u16le(record + object_attribute_bits, terms.attributes);
  put_u32le(record + object_price, terms.price);
  store_and_announce_attributes(frame, channel, record);
  return true;
}

}  // namespace

// Searches with a zeroed record that holds just the id, so the page number in the key is 0. When
// the object is missing, the record is of no use to the caller; for a deleted one it holds the
// tombstone.
object_lookup look_up_object(uint32_t id, uint8_t record[object_row_size]) {
  std::memset(record, 0, object_row_size);
  put_u32le(record + object_row_id, id);  // page 0
  if (!find_row(objects(), record, object_row_size, search_equal, "id"))
    return object_lookup::missing;
  return record[object_exists] == 0 ? object_lookup::deleted : object_lookup::live;
}

// Starts from the stored terms and lets the wanted bits in group by group, each group behind its
// own condition. The order matters, because the lock is settled first and its new value decides
// about the rest.
object_terms requested_object_terms(object_terms stored, object_terms wanted, bool owner,
                                    bool owner_is_creator, bool manager) {
  if (!owner && !manager) return stored;
  object_terms out = stored;
  uint16_t& bits = out.attributes;
  bits = copy_attribute_bits(bits, wanted.attributes, object_locked);
  // Tests the lock after the change. With owner_sell set, an owner who unlocks and raises the
  // price from 10 to 50 in one request gets both; one who leaves the object locked, or locks it in
  // that request, keeps the price of 10.
  if (bits & object_locked) return out;
  bits = copy_attribute_bits(bits, wanted.attributes, object_anyone_move);
  // A manager who is not the owner gets no further than the lock and anyone_move.
  if (!owner) return out;
  // This bit is not among those copied from the request, so the stored value decides, and a
  // request cannot grant itself the right to sell. The same holds for owner_modify below.
  if (bits & object_owner_sell) {
    bits = copy_attribute_bits(
        bits, wanted.attributes,
        object_anyone_buy | object_next_owner_sell | object_senior_builder_take);
    out.price = wanted.price;
  }
  if (bits & object_owner_modify)
    bits = copy_attribute_bits(bits, wanted.attributes,
                               object_next_owner_modify | object_senior_builder_modify);
  bits = copy_attribute_bits(bits, wanted.attributes, object_distribute_money);
  if (owner_is_creator) bits = copy_attribute_bits(bits, wanted.attributes, object_scripts_protected);
  return out;
}

int32_t treat_request_create_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  // Tested before a frame exists, so an ignored request opens no transaction and gets no answer.
  if (is_observer(session) || is_ignored_builder(session)) return 0;
  if (create_object(channel, session, job)) note_object_activity(session, activity_object_created);
  return 0;
}

int32_t treat_request_open_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  // Observers are not turned away here, as opening changes nothing in the world; the ban flag does
  // apply.
  if (is_ignored_builder(session)) return 0;
  if (open_object(channel, session, job)) note_object_activity(session, activity_object_opened);
  return 0;
}

int32_t treat_request_delete_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  // The ban flag is not tested here, so a session that may not create or open objects can still
  // ask to delete one, subject to the rights check.
  if (is_observer(session)) return 0;
  if (remove_object(channel, session, job))
    note_object_activity(session, activity_object_moved_or_deleted);
  return 0;
}

int32_t treat_request_set_object_name(uint8_t channel, uint32_t session, const uint8_t* job) {
  // A false result covers refused, dropped and unanswered requests alike, and none of them counts
  // as activity.
  if (rename_object(channel, session, job)) note_object_activity(session, activity_object_changed);
  return 0;
}

int32_t treat_request_set_object_attributes(uint8_t channel, uint32_t session,
                                            const uint8_t* job) {
  if (change_object_terms(channel, session, job))
    note_object_activity(session, activity_object_changed);
  return 0;
}

}  // namespace tavrin

/*
 * Keeps one webcam record per avatar session in a table that client events change and a per-frame
 * pass reads. Events only update records; the pass decides who is wished from the measured
 * distances and sends view requests through the caller's callback. A request marks its record
 * pending until a viewing event answers it, so the two halves meet only in the record's flags.
 */
#include "avatars/avatar_webcams.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "foundation/bytes.h"
#include "geometry/world_position.h"

namespace tavrin {

namespace {

enum webcam_event_kind : int32_t {
  kind_moved = 0,
  kind_gone = 1,
  kind_available = 14,
  kind_viewing = 15,
  kind_picture = 16,
  kind_toggle_wish = 17,
  kind_clear_wishes = 18,
};

constexpr int32_t gone_lifetime = 60;
constexpr uint32_t removal_period_ms = 1000;
constexpr size_t move_pose_bytes = 14;

struct avatar_webcam_table {
  std::map<uint16_t, avatar_webcam> records;
  bool removals_pending = false;
  uint32_t last_removal = 0;
};

avatar_webcam_table table;

bool is_webcam_kind(int32_t kind) {
  switch (kind) {
    case kind_moved:
    case kind_gone:
    case kind_available:
    case kind_viewing:
    case kind_picture:
    case kind_toggle_wish:
    case kind_clear_wishes:
      return true;
    default:
      return false;
  }
}

// Finds or creates the record. Null comes back only for a new session once the table is full;
// sessions already held are still found then.
avatar_webcam* record_of(uint16_t session) {
  auto found = table.records.find(session);
  if (found != table.records.end()) return &found->second;
  if (table.records.size() >= avatar_webcam_capacity) return nullptr;
  avatar_webcam& record = table.records[session];
  record.session = session;
  return &record;
}

// Without a position for both avatars the distance is the far value, which lies beyond both wish
// limits.
void measure(avatar_webcam& record, const avatar_webcam* own) {
  if (record.gone || !record.placed || !own || !own->placed) {
    record.distance = avatar_far_distance;
    return;
  }
  record.distance = world_position_distance(own->world, record.world);
}

void measure_all(uint16_t own_session) {
  const avatar_webcam* own = find_avatar_webcam(own_session);
  for (auto& [session, record] : table.records) measure(record, own);
}

// Clearing alone would keep the vector's capacity, hence the request to shrink.
void drop_picture(avatar_webcam& record) {
  record.picture.clear();
  record.picture.shrink_to_fit();
  record.picture_width = record.picture_height = 0;
}

void store_picture(avatar_webcam& record, const std::vector<uint8_t>& data) {
  if (data.size() < avatar_webcam_picture_header) return;
  uint32_t width = get_u32le(&data[0]), height = get_u32le(&data[4]);
  uint64_t bytes = uint64_t(width) * height * 4;
  // A 2 x 2 picture needs 16 pixel bytes, so its event is 28 bytes long; on a mismatch the
  // previous picture and serial stay.
  if (bytes != data.size() - avatar_webcam_picture_header) return;
  record.picture.assign(data.begin() + avatar_webcam_picture_header, data.end());
  record.picture_width = width;
  record.picture_height = height;
  record.serial = int32_t(get_u32le(&data[8]));
}

void apply_move(avatar_webcam& record, const std::vector<uint8_t>& data, uint16_t own_session) {
  if (record.gone || data.size() < move_pose_bytes) return;
  for (size_t i = 0; i < 3; ++i) record.world[i] = get_u32le(&data[4 * i]);
  // Set before measuring, since an unplaced record measures as far away.
  record.placed = true;
  if (record.session == own_session)
    measure_all(own_session);
  else
    measure(record, find_avatar_webcam(own_session));
}

void count_down_gone(uint32_t now) {
  // The unsigned difference holds across a wrap of the clock: from 4294967000 to 704 is 1000 ms,
  // so a pass is due.
  if (!table.removals_pending || now - table.last_removal < removal_period_ms) return;
  table.last_removal = now;
  // Raised again below while a gone record remains, so the walk stops once the last is erased.
  table.removals_pending = false;
  for (auto it = table.records.begin(); it != table.records.end();) {
    avatar_webcam& record = it->second;
    if (record.gone && --record.countdown < 1) {
      it = table.records.erase(it);
      continue;
    }
    if (record.gone) table.removals_pending = true;
    ++it;
  }
}

// The far value fails both limits. In automatic mode the nearer limit decides: with a people range
// of 1500, an avatar at 1800 is not shown although it is within 2000.
bool wished(const avatar_webcam& record, const avatar_webcam_facts& facts) {
  const int32_t distance = facts.all_far ? avatar_far_distance : record.distance;
  if (facts.automatic)
    return distance <= automatic_webcam_distance && facts.people_range >= 0 && distance <= facts.people_range;
  return record.show && distance <= webcam_wish_distance;
}

}  // namespace

const avatar_webcam* find_avatar_webcam(uint16_t session) {
  auto found = table.records.find(session);
  return found == table.records.end() ? nullptr : &found->second;
}

std::vector<watched_webcam> watched_avatar_webcams() {
  std::vector<watched_webcam> watched;
  for (const auto& [session, record] : table.records)
    if (record.viewing && record.serial >= 0) watched.push_back({session, record.serial});
  return watched;
}

void apply_avatar_webcam_event(int32_t kind, uint16_t session, const std::vector<uint8_t>& data,
                               uint16_t own_session) {
  if (!is_webcam_kind(kind)) return;
  // Handled before the record lookup, so this event creates no record for its session.
  if (kind == kind_clear_wishes) {
    for (auto& [key, record] : table.records) record.show = false;
    return;
  }
  avatar_webcam* record = record_of(session);
  if (!record) return;
  switch (kind) {
    case kind_moved:
      apply_move(*record, data, own_session);
      break;
    case kind_gone:
      record->gone = true;
      record->countdown = gone_lifetime;
      record->distance = avatar_far_distance;
      table.removals_pending = true;
      break;
    case kind_available:
      if (!data.empty()) record->available = data[0] != 0;
      break;
    case kind_viewing:
      // Any answer frees the avatar for its next request, and empty data counts as not viewing.
      record->request_pending = false;
      record->viewing = !data.empty() && data[0] != 0;
      if (!record->viewing) drop_picture(*record);
      break;
    case kind_picture:
      store_picture(*record, data);
      break;
    case kind_toggle_wish:
      record->show = !record->show;
      break;
    default:
      break;
  }
}

void run_avatar_webcam_pass(const avatar_webcam_facts& facts, send_view_webcam_request send) {
  count_down_gone(facts.now_ms);
  for (auto& [session, record] : table.records) {
    // The result is written back: without the automatic preference, an avatar that passes 5000
    // loses its wish and needs a new toggle after coming near again.
    record.show = wished(record, facts);
    if (record.show && record.available && !record.viewing && !record.request_pending) {
      record.serial = -1;
      // The answer must not be applied inside this call, because the pending flag set afterwards
      // would then outlast it.
      send(session, 1);
      record.request_pending = true;
    } else if (record.viewing && !record.request_pending && !(record.show && record.available)) {
      send(session, 0);
      record.request_pending = true;
    }
  }
}

void clear_avatar_webcams() { table = {}; }

}  // namespace tavrin

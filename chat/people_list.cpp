/*
 * Keeps the table of avatars around the user and turns queued byte records into changes to it.
 * push_people_event appends a record under queue_lock and may post a note; apply_people_events
 * swaps the queue out and replays it in order under table_lock, so a producer waits for the short
 * queue step and not for the replay. The table's order matters to readers: a batch that changed
 * something visible ends in a sort by distance, and count_people_within relies on that order.
 * Avatars that left stay in the table until count_down_gone_people has run their countdown out.
 */
#include "chat/people_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "client/core/dialog_notes.h"
#include "foundation/bytes.h"
#include "geometry/world_position.h"
#include "server/core/avatar_name.h"

namespace tavrin {

namespace {

constexpr int32_t people_window = 5;

struct queued_event {
  int32_t variant = 0;
  std::vector<uint8_t> data;
};

std::mutex queue_lock;
std::deque<queued_event> queue;
// Events pushed since take_queue last ran; at 0 the next push posts a note to the window.
uint32_t queued_since_drain = 0;

std::atomic<bool> cleanup_pending{false};
std::mutex table_lock;
std::vector<person_entry> entries;
std::array<uint32_t, 3> own_position{};

std::array<uint32_t, 3> read_position(const uint8_t* bytes) {
  return {get_u32le(bytes), get_u32le(bytes + 4), get_u32le(bytes + 8)};
}

// An avatar that left keeps its last position but is pinned at gone_distance, so a move of the
// user cannot bring it back among the near entries.
int32_t distance_to_own(const person_entry& entry) {
  if (entry.gone) return gone_distance;
  return world_position_distance(entry.position.data(), own_position.data());
}

// The caller holds table_lock. The pointer must not outlive a change of the vector: an append may
// reallocate it, and a sort or an erase shifts the entries.
person_entry* find_entry(uint16_t session) {
  for (person_entry& entry : entries) {
    if (entry.session == session) return &entry;
  }
  return nullptr;
}

// The entry of a session, appended when new (nullptr when the table is full).
person_entry* entry_for(uint16_t session) {
  if (person_entry* entry = find_entry(session)) return entry;
  if (entries.size() >= people_capacity) return nullptr;
  person_entry entry;
  entry.session = session;
  entries.push_back(entry);
  return &entries.back();
}

bool near(int32_t distance, int32_t limit) { return distance <= limit; }

void apply_move(const queued_event& event, int32_t near_limit, people_changes& changes) {
  if (event.data.size() < 16) return;
  uint16_t session = get_u16le(event.data.data());
  // Asked before entry_for, which appends an unknown session and would make it look already
  // listed.
  bool is_new = find_entry(session) == nullptr;
  person_entry* entry = entry_for(session);
  if (!entry) return;
  std::array<uint32_t, 3> position = read_position(event.data.data() + 2);
  // The top byte of a 24.8 coordinate is its whole part divided by 65536, which numbers the area:
  // 0x01FFFFFF lies in area 1, 0x02000000 in area 2. The domain state belongs to the area, so
  // crossing a border on either of the first two axes makes it unknown again.
  bool area_changed = (position[0] >> 24) != (entry->position[0] >> 24) ||
                      (position[1] >> 24) != (entry->position[1] >> 24);
  if (area_changed) entry->domain_state = 0;
  // A move of a listed avatar that had left brings it back.
  entry->gone = false;
  entry->countdown = 0;
  entry->position = position;
  entry->position_extra = get_u16le(event.data.data() + 14);
  int32_t before = entry->distance;
  entry->distance = distance_to_own(*entry);
  // The old distance is tested as well as the new one, so an avatar walking out of near_limit
  // still causes a redraw.
  if (is_new || near(before, near_limit) || near(entry->distance, near_limit)) changes.visible = true;
}

void apply_left(const queued_event& event, people_changes& changes) {
  if (event.data.size() < 2) return;
  person_entry* entry = find_entry(get_u16le(event.data.data()));
  if (!entry) return;
  // A second leave event for the same session restarts the countdown. An unknown session is
  // ignored above rather than added.
  entry->gone = true;
  entry->countdown = gone_countdown_seconds;
  entry->distance = gone_distance;
  changes.cleanup = true;
  changes.visible = true;
  cleanup_pending = true;
}

void apply_names(const queued_event& event, people_changes& changes) {
  // Session (2), two name records of 52 bytes and the key (16) make 122 bytes; a shorter record is
  // dropped whole.
  if (event.data.size() < 2 + 104 + 16) return;
  // Names may come before the first move. The entry is then created at gone_distance, which sorts
  // it behind nearer people.
  person_entry* entry = entry_for(get_u16le(event.data.data()));
  if (!entry) return;
  const uint8_t* names = event.data.data() + 2;
  avatar_full_name pair{avatar_name_record::read(names), avatar_name_record::read(names + 52)};
  avatar_full_name_text text;
  format_avatar_full_name(pair, text);
  entry->name = std::u16string(text_of(text));
  std::memcpy(entry->key.data(), names + 104, 16);
  entry->has_name = true;
  changes.visible = true;
}

void apply_webcam(const queued_event& event, people_changes& changes) {
  if (event.data.size() < 3) return;
  person_entry* entry = entry_for(get_u16le(event.data.data()));
  if (!entry) return;
  entry->webcam = event.data[2] != 0;
  changes.visible = true;
}

void sort_by_distance() {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const person_entry& a, const person_entry& b) { return a.distance < b.distance; });
}

std::deque<queued_event> take_queue() {
  std::lock_guard lock(queue_lock);
  queued_since_drain = 0;
  return std::exchange(queue, {});
}

}  // namespace

void push_people_event(int32_t variant, const std::vector<uint8_t>& data) {
  bool wake = false;
  {
    std::lock_guard lock(queue_lock);
    wake = queued_since_drain % people_queue_wake_every == 0;
    ++queued_since_drain;
    queue.push_back({variant, data});
  }
  // Posted after queue_lock is released, so the window can take the queue at once.
  if (wake) note_dialog(people_window, 100);
}

people_changes apply_people_events(int32_t near_limit) {
  // The queue's lock is taken and released in here before table_lock is locked below; the two are
  // not nested, which rules out a deadlock between them.
  std::deque<queued_event> events = take_queue();
  people_changes changes;
  std::lock_guard lock(table_lock);
  bool own_moved = false;
  for (const queued_event& event : events) {
    switch (event.variant) {
      case people_moved: apply_move(event, near_limit, changes); break;
      case people_left: apply_left(event, changes); break;
      case people_own_position:
        // The two leading bytes are skipped, and 14 bytes are enough because the trailing u16 is
        // not read.
        if (event.data.size() >= 14) {
          own_position = read_position(event.data.data() + 2);
          own_moved = true;
        }
        break;
      case people_names: apply_names(event, changes); break;
      case people_webcam: apply_webcam(event, changes); break;
      default: break;
    }
  }
  // One pass after the batch is enough however many own positions it held. It also corrects
  // entries whose move was measured earlier in the batch from an older own position.
  if (own_moved) {
    for (person_entry& entry : entries) {
      int32_t before = entry.distance;
      entry.distance = distance_to_own(entry);
      if (near(before, near_limit) || near(entry.distance, near_limit)) changes.visible = true;
    }
  }
  // Skipping the sort is harmless for the listed part: the distances that changed unnoticed were
  // beyond near_limit before and after, so the entries within it still lead the table in order.
  if (changes.visible) sort_by_distance();
  return changes;
}

bool count_down_gone_people() {
  std::lock_guard lock(table_lock);
  for (person_entry& entry : entries) {
    // The countdown starts at 60 and is lowered before the test, so the 60th call after the leave
    // event removes the entry.
    if (entry.gone) --entry.countdown;
  }
  std::erase_if(entries, [](const person_entry& entry) { return entry.gone && entry.countdown <= 0; });
  return std::any_of(entries.begin(), entries.end(), [](const person_entry& entry) { return entry.gone; });
}

std::vector<person_entry> people_entries() {
  std::lock_guard lock(table_lock);
  return entries;
}

int32_t people_listing_range(const people_range_facts& facts) {
  constexpr uint32_t range_power = 0x800;
  if (facts.role_rights & range_power) return -1;
  int32_t range = facts.login_range;
  if (facts.worn_powers & range_power) {
    // Metres become centimetres. The clamp comes before the cast because converting a double
    // outside the int32 range is undefined. A login range of 25600 with a sight value of 30.0
    // gives 3000.
    double sight = std::clamp(facts.worn_sight_value * 100.0, 0.0, double(INT32_MAX));
    range = std::min(range, int32_t(sight));
  }
  return range;
}

int32_t count_people_within(int32_t range) {
  if (range < 0) return 0;
  std::lock_guard lock(table_lock);
  int32_t count = 0;
  for (const person_entry& entry : entries) {
    // Stopping at the first entry beyond the range is right only while the table is sorted by
    // distance.
    if (entry.distance > range) break;
    ++count;
  }
  return count;
}

int32_t position_of_session(uint16_t session, uint16_t own_session, std::array<uint32_t, 3>& position) {
  std::lock_guard lock(table_lock);
  if (session == own_session) {
    position = own_position;
    return 0;
  }
  // An avatar that left is still found during its countdown and answers with its last known
  // position.
  if (const person_entry* entry = find_entry(session)) {
    position = entry->position;
    return 0;
  }
  position = {};
  return -1;
}

std::array<uint32_t, 3> own_people_position() {
  std::lock_guard lock(table_lock);
  return own_position;
}

void reset_people_domain_states() {
  std::lock_guard lock(table_lock);
  for (person_entry& entry : entries) entry.domain_state = 0;
}

void set_person_domain_state(uint16_t session, int32_t state) {
  std::lock_guard lock(table_lock);
  if (person_entry* entry = find_entry(session)) entry->domain_state = state;
}

void mark_person_name_requested(uint16_t session) {
  std::lock_guard lock(table_lock);
  if (person_entry* entry = find_entry(session)) entry->name_requested = true;
}

bool people_cleanup_pending() { return cleanup_pending; }
void clear_people_cleanup() { cleanup_pending = false; }
void set_people_cleanup() { cleanup_pending = true; }

void clear_people_list() {
  cleanup_pending = false;
  {
    // Queue and table are emptied under their own locks, one after the other. Resetting the
    // counter makes the next push post a note again.
    std::lock_guard lock(queue_lock);
    queue.clear();
    queued_since_drain = 0;
  }
  std::lock_guard lock(table_lock);
  entries.clear();
  own_position = {};
}

}  // namespace tavrin

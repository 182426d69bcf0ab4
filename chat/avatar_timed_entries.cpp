/*
 * Keeps the avatars' entries in one dense vector, with a hash map from key to position that must
 * change together with it. Each update first counts the dying entries down and then applies the
 * queued records, so a lifetime set by a record is not shortened in the same call. Moves and
 * departures leave as events for the people list.
 */
#include "chat/avatar_timed_entries.h"

#include <unordered_map>
#include <vector>

#include "chat/people_list.h"
#include "client/core/scene_queues.h"
#include "foundation/bytes.h"
#include "geometry/world_position.h"

namespace tavrin {

namespace {

constexpr float reported_move_metres = 0.0005f;

struct timed_table {
  std::vector<timed_entry> entries;
  std::unordered_map<uint16_t, size_t> index;
  // False lets count_down return at once; it is set at a departure and worked out again at each
  // countdown.
  bool dying = false;
  uint32_t last_countdown = 0;
  bool counted_once = false;
};

timed_table table;

// The entry of a key, made when new; nullptr when the table is full.
timed_entry* get_timed_entry(uint16_t key) {
  auto at = table.index.find(key);
  if (at != table.index.end()) return &table.entries[at->second];
  if (table.entries.size() >= timed_entry_capacity) return nullptr;
  // Taken before push_back, so size() is the new entry's own position. The returned pointer holds
  // only until the vector next grows or loses an entry.
  table.index[key] = table.entries.size();
  table.entries.push_back(timed_entry{key});
  return &table.entries.back();
}

// Fills the gap with the last entry instead of shifting: removing position 0 of A, B, C leaves C,
// B, and C's index becomes 0.
void remove_entry(size_t at) {
  table.index.erase(table.entries[at].key);
  if (at + 1 != table.entries.size()) {
    table.entries[at] = table.entries.back();
    table.index[table.entries[at].key] = at;
  }
  table.entries.pop_back();
}

void count_down(uint32_t now_ms) {
  if (!table.dying) return;
  // The unsigned difference stays right when the millisecond clock wraps past zero.
  if (table.counted_once && now_ms - table.last_countdown < timed_entry_countdown_ms) return;
  table.counted_once = true;
  table.last_countdown = now_ms;
  table.dying = false;
  for (size_t at = 0; at < table.entries.size();) {
    timed_entry& entry = table.entries[at];
    if (entry.dying && --entry.lifetime <= 0) {
      remove_entry(at);
      // No step forward, because the former last entry may now stand at this position and still
      // has to be counted.
      continue;
    }
    if (entry.dying) table.dying = true;
    ++at;
  }
}

// Compares with the last reported pose, not the previous move, so small steps add up until
// together they pass the limit.
void report_avatar_moved(timed_entry& entry) {
  std::array<uint32_t, 3> pose{get_u32le(&entry.move[0]), get_u32le(&entry.move[4]), get_u32le(&entry.move[8])};
  if (fixed_position_distance(entry.reported.data(), pose.data()) <= reported_move_metres) return;
  std::vector<uint8_t> event(16);
  put_u16le(event.data(), entry.key);
  std::copy(entry.move.begin(), entry.move.begin() + 14, event.begin() + 2);
  push_people_event(people_moved, event);
  entry.reported = pose;
}

void apply_record(const avatar_queue_record& record) {
  timed_entry* entry = get_timed_entry(record.session);
  if (!entry) return;
  // Any record for a dying entry only restarts its lifetime, so no second departure is reported.
  if (entry->dying) {
    entry->lifetime = timed_entry_lifetime;
    return;
  }
  if (record.kind == avatar_change::moved) {
    entry->move = record.move;
    report_avatar_moved(*entry);
    return;
  }
  std::vector<uint8_t> event(2);
  put_u16le(event.data(), record.session);
  push_people_event(people_left, event);
  entry->dying = true;
  entry->lifetime = timed_entry_lifetime;
  table.dying = true;
}

}  // namespace

void update_timed_entries(uint32_t now_ms) {
  count_down(now_ms);
  for (const avatar_queue_record& record : take_avatar_queue()) apply_record(record);
}

std::optional<timed_entry> find_timed_entry(uint16_t key) {
  auto at = table.index.find(key);
  if (at == table.index.end()) return std::nullopt;
  return table.entries[at->second];
}

size_t timed_entry_count() { return table.entries.size(); }

void reset_timed_entry_table() {
  // The waiting records are taken and discarded, or the next update would apply them to the new
  // table.
  take_avatar_queue();
  table = {};
}

}  // namespace tavrin

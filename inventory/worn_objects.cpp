/*
 * Keeps the table of objects the avatar wears and derives from it the restrictions and limits they
 * impose. The table is filled from the item tree by collect_worn_objects, or changed one object at
 * a time by set_object_worn, which also queues the change for the client and calls
 * update_worn_restrictions. That call rebuilds flags and limits from the item rows of the worn
 * objects. Table and limits share worn_lock, which is not recursive, so it must be released before
 * calling anything that takes it again. After a collection, the restrictions stay as they were
 * until update_worn_restrictions or send_worn_objects runs.
 */
#include "inventory/worn_objects.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/language.h"
#include "foundation/trace.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_rows.h"

namespace tavrin {

std::atomic<uint32_t> worn_restrictions{0};
std::atomic<bool> worn_restriction_changed{false};

namespace {

constexpr int32_t people_window = 5, people_window_restrictions = 250;
constexpr int32_t webcam_window = 38, webcam_window_restrictions = 100;

// The limit bits and the attachment_data byte of each value.
constexpr uint32_t limit_bits[5] = {8, 9, 10, 11, 14};
constexpr size_t limit_offsets[5] = {4, 8, 12, 16, 20};
constexpr uint32_t level_bit = 15;
constexpr size_t level_offset = 31;

std::mutex worn_lock;
worn_objects_table table;        // guarded by worn_lock
worn_limits_record limits_now;   // guarded by worn_lock

constexpr std::u16string_view error_titles[3] = {u"Erreur", u"Error", u"Fehler"};
constexpr std::u16string_view too_many_texts[3] = {u"Votre avatar porte trop d'objets",
                                                   u"Your avatar is wearing too many objects",
                                                   u"Ihr Avatar trägt zu viele Objekte"};
constexpr std::u16string_view too_heavy_texts[3] = {u"Votre avatar porte des objets trop lourds",
                                                    u"Your avatar is wearing too heavy objects",
                                                    u"Ihr Avatar trägt zu schwere Gegenstände"};

void show_refusal(const std::u16string_view (&texts)[3]) {
  // A language index outside the three translations falls back to English.
  const uint8_t language = language_index < 3 ? language_index : uint8_t(language_english);
  client_show_message(error_titles[language], texts[language]);
}

bool is_null_signature(const uint8_t* signature) {
  static const uint8_t zeros[16] = {};
  return std::memcmp(signature, zeros, 16) == 0;
}

// The weight of an object container; false, traced, when it is missing or
// shorter than its header.
bool object_weight(const uint8_t signature[16], uint32_t& weight, const char* who) {
  std::vector<uint8_t> content;
  if (!read_inventory_container(item_object, signature, content) || content.size() < object_header_size) {
    write_trace("warning: %s() : object container missing or shorter than its header (%u bytes)\n", who,
                uint32_t(content.size()));
    return false;
  }
  // The weight is a 16-bit little-endian field, so one object weighs 65535 at most.
  weight = get_u16le(content.data() + object_header_weight);
  return true;
}

bool is_worn(const item_row& row) { return row[item_field::wear_data] != 0; }

// The flags are the first four bytes of attachment_data; the limits and levels that combine_limits
// reads lie further on in the same field.
uint32_t attachment_flags(const item_row& row) { return get_u32le(&row[item_field::attachment_data]); }

void fill_slot(worn_object_slot& slot, const item_row& row, const uint8_t signature[16], int32_t state,
               uint32_t weight) {
  slot.used = true;
  slot.key = item_key(row);
  std::memcpy(slot.signature.data(), signature, 16);
  slot.state = state;
  std::memcpy(slot.name.data(), &row[item_field::name], item_field::name_size);
  slot.weight = weight;
}

// Walks siblings in the loop and children by recursion, so the stack grows with the nesting of the
// tree, not with the length of a list. Objects that find no slot, have no readable container or
// would exceed the weight limit are left out without a message, and the walk goes on: a lighter
// object met later can still be taken.
void collect_from(int64_t key) {
  while (key != no_item) {
    const item_row row = require_item(key, "collect_worn_objects");
    if (row[item_field::type] == item_object && is_worn(row)) {
      // The lock ends with this block, before the recursion below, which would otherwise lock the
      // same mutex twice.
      std::lock_guard<std::mutex> hold(worn_lock);
      uint32_t weight = 0;
      // The order matters: the container is read only when a slot is left, and weight is set only
      // once object_weight has succeeded. The sum is made in 64 bits so that it cannot overflow.
      if (table.count < int32_t(worn_slot_count) &&
          object_weight(&row[item_field::sign], weight, "collect_worn_objects") &&
          table.weight + int64_t(weight) <= worn_weight_limit) {
        const int32_t state = get_u32le(&row[item_field::extra]) != 0 ? worn_state_scripted : 0;
        // Using the count as index relies on the used slots having no gap, as after
        // clear_worn_objects.
        fill_slot(table.slots[size_t(table.count)], row, &row[item_field::sign], state, weight);
        ++table.count;
        table.weight += int32_t(weight);
      }
    }
    const int64_t child = item_link(row, item_field::first_child);
    if (child != no_item) collect_from(child);
    key = item_link(row, item_field::next);
  }
}

// Every check comes before the first change to the table, so a refusal leaves it as it was. Too
// many objects or too much weight shows a message; a missing container is only traced. The lock is
// released before a message is shown.
int32_t wear_object(int64_t key, const uint8_t signature[16], int32_t state) {
  std::unique_lock<std::mutex> hold(worn_lock);
  if (table.count >= int32_t(worn_slot_count)) {
    hold.unlock();
    show_refusal(too_many_texts);
    return -1;
  }
  // The count test above guarantees a free slot, as count follows the used slots. The lowest one
  // is taken: with slots 0 to 2 used and slot 1 emptied, the next object goes into slot 1.
  const auto free_slot = std::find_if(table.slots.begin(), table.slots.end(),
                                      [](const worn_object_slot& s) { return !s.used; });
  const item_row row = require_item(key, "set_object_worn");
  uint32_t weight = 0;
  if (!object_weight(signature, weight, "set_object_worn")) return -1;
  if (table.weight + int64_t(weight) > worn_weight_limit) {
    hold.unlock();
    show_refusal(too_heavy_texts);
    return -1;
  }
  ++table.count;
  table.weight += int32_t(weight);
  fill_slot(*free_slot, row, signature, state, weight);
  const uint32_t slot = uint32_t(free_slot - table.slots.begin());
  // The name is copied because another thread may change the slot once the lock is released.
  const std::array<uint8_t, 32> name = free_slot->name;
  hold.unlock();
  queue_worn_object_upload(slot, signature, state, name.data());
  update_worn_restrictions();
  return 0;
}

// Removing an object that is not worn succeeds and changes nothing. The other objects keep their
// slots, since the slot number is what the client is given to name an object.
int32_t unwear_object(int64_t key) {
  std::unique_lock<std::mutex> hold(worn_lock);
  const auto worn = std::find_if(table.slots.begin(), table.slots.end(),
                                 [key](const worn_object_slot& s) { return s.used && s.key == key; });
  if (worn == table.slots.end()) return 0;
  const uint32_t slot = uint32_t(worn - table.slots.begin());
  --table.count;
  table.weight -= int32_t(worn->weight);
  *worn = worn_object_slot{};
  // Released here because update_worn_restrictions locks the same mutex through worn_objects.
  hold.unlock();
  queue_attach_request(slot);
  update_worn_restrictions();
  return 0;
}

// Merges one object into the record so that the strictest value wins: the smallest limit and the
// highest level. Two objects with limits 3.0 and 1.5 leave at most 1.5. A negative limit or a NaN
// counts as 0, because std::max returns its first argument unless the second is greater. The level
// byte holds two values: 0x3A raises levels[0] to at least 10 and levels[1] to at least 3.
void combine_limits(const uint8_t* data, uint32_t flags, worn_limits_record& limits) {
  for (size_t i = 0; i < 5; ++i)
    if (flags & (1u << limit_bits[i]))
      limits.limits[i] = std::min(limits.limits[i], std::max(0.0f, get_f32le(data + limit_offsets[i])));
  if (flags & (1u << level_bit)) {
    limits.levels[0] = std::max<uint8_t>(limits.levels[0], data[level_offset] & 0x0F);
    limits.levels[1] = std::max<uint8_t>(limits.levels[1], data[level_offset] >> 4);
  }
}

}  // namespace

worn_objects_table worn_objects() {
  std::lock_guard<std::mutex> hold(worn_lock);
  return table;
}

worn_limits_record worn_limits() {
  std::lock_guard<std::mutex> hold(worn_lock);
  return limits_now;
}

// Only the table is emptied; the limits and restriction flags keep their values until
// update_worn_restrictions runs.
void clear_worn_objects() {
  std::lock_guard<std::mutex> hold(worn_lock);
  table = worn_objects_table{};
}

void collect_worn_objects(int64_t key) { collect_from(key); }

int32_t set_object_worn(bool wear, int64_t key, const uint8_t signature[16], int32_t state) {
  return wear ? wear_object(key, signature, state) : unwear_object(key);
}

// Starts again from no flags and default limits, so what a removed object imposed disappears. It
// reads the rows from a copy of the table, without holding worn_lock during the item lookups.
void update_worn_restrictions() {
  const uint32_t old = worn_restrictions.load();
  const worn_objects_table worn = worn_objects();
  uint32_t restrictions = 0;
  worn_limits_record limits;
  for (const worn_object_slot& slot : worn.slots) {
    if (!slot.used || is_null_signature(slot.signature.data())) continue;
    const item_row row = require_item(slot.key, "update_worn_restrictions");
    const uint32_t flags = attachment_flags(row);
    restrictions |= flags;
    combine_limits(&row[item_field::attachment_data], flags, limits);
  }
  {
    std::lock_guard<std::mutex> hold(worn_lock);
    limits_now = limits;
  }
  worn_restrictions.store(restrictions);
  if ((restrictions & restriction_inventory_window) && inventory_window_listens()) client_toggle_inventory_window();
  client_note_dialog(people_window, people_window_restrictions);
  client_note_dialog(webcam_window, webcam_window_restrictions);
  // The exclusive or reacts to the watched bit going on as well as off. The flag is only raised
  // here, so a later call without a change does not erase it.
  if ((restrictions ^ old) & restriction_watched_bit) worn_restriction_changed.store(true);
}

void refresh_item_line(int64_t key) {
  if (!inventory_window_listens()) return;
  push_inventory_notice({notice_refresh, key, no_item});
  notify_inventory_window();
}

void queue_worn_object_upload(uint32_t slot, const uint8_t signature[16], int32_t state, const uint8_t name[32]) {
  client_queue_attach(slot, signature, state, name);
}

void queue_attach_request(uint32_t slot) { client_queue_detach(slot); }

// Queues the objects under their table index, so the slot numbers agree with those that
// set_object_worn uses later.
void send_worn_objects() {
  uint32_t sent = 0;
  {
    inventory_transaction transaction;
    const worn_objects_table worn = worn_objects();
    for (uint32_t i = 0; i < worn_slot_count; ++i) {
      const worn_object_slot& slot = worn.slots[i];
      if (is_null_signature(slot.signature.data())) continue;
      queue_worn_object_upload(i, slot.signature.data(), slot.state, slot.name.data());
      ++sent;
    }
    update_worn_restrictions();
    commit_or_fail(transaction, "send_worn_objects");
  }
  // With nothing queued there is no upload to wait for, so the step is marked done here, after the
  // commit.
  if (sent == 0) mark_clothes_step_done(clothes_step_attachments);
}

}  // namespace tavrin

// meshio/object_item_list.cpp: the item event queue and the list lines.
#include "meshio/object_item_list.h"

#include <cstdio>
#include <cstring>

#include "foundation/bytes.h"

namespace tavrin {

namespace {

// Applies queued item events to one object's item list and to the lines of its list control.
// Events pushed under the lock are taken one at a time in arrival order, and
// drain_object_item_events hands those for the edited object to the apply function of their kind.
// The stored items and the control's lines change together, so position p stays line p + 1. A
// matching full list must arrive before additions, updates and deletions have an effect.
constexpr char kind_codes[] = "MSHTEXOBJFOLSCRBINDTABVHMOVSHPPARPHOWAV";
// Three letters for each kind, plus the terminating zero that sizeof counts.
static_assert(sizeof kind_codes == 3 * object_item_kinds + 1);

uint32_t item_number_of(const object_item& item) { return get_u32le(item.data() + object_item_record::item_number); }

// Accepts only the answer to the pending request; a late answer to an earlier request adds
// nothing. Items are appended to those already in the state.
void apply_full_list(object_item_event& e, object_item_list_state& state, const object_item_list_view& view,
                     bool& changed) {
  if (state.list_state == 1 && e.request == state.pending_request) {
    for (const object_item& item : e.items) add_object_item_line(state, view, item);
    state.list_state = 2;
    changed = true;
  }
  // The swap releases the memory at once, for an ignored list too; clear() would keep the
  // capacity.
  std::vector<object_item>().swap(e.items);
}

// Does not look for an item with the same number, so a repeated addition gives a second line.
void apply_added(const object_item_event& e, object_item_list_state& state, const object_item_list_view& view,
                 bool& changed) {
  if (state.list_state != 2 || e.items.empty()) return;
  add_object_item_line(state, view, e.items.front());
  if (view.item_added) view.item_added();
  changed = true;
}

// Replaces each entry with the item's number in place; an unknown number changes nothing. It has
// no changed flag, so updates do not affect the result of the drain.
void apply_updated(const object_item_event& e, object_item_list_state& state, const object_item_list_view& view) {
  if (state.list_state != 2 || e.items.empty()) return;
  const object_item& updated = e.items.front();
  const uint32_t number = item_number_of(updated);
  for (size_t p = 0; p < state.items.size(); ++p) {
    if (item_number_of(state.items[p]) != number) continue;
    if (view.set_line_text) view.set_line_text(int32_t(p + 1), format_object_item_line(updated));
    // The comparison is made in 64 bits, so the -1 of "no script selected" matches no u32 number.
    if (state.script_item == int64_t(number)) notify_script_state(view, updated[object_item_record::state]);
    state.items[p] = updated;
  }
}

void apply_deleted(const object_item_event& e, object_item_list_state& state, const object_item_list_view& view,
                   bool& changed) {
  if (state.list_state != 2) return;
  for (size_t p = 0; p < state.items.size();) {
    if (item_number_of(state.items[p]) != e.item_number) {
      ++p;
      continue;
    }
    // Must come before the erase, while p + 1 still names this item. Afterwards p stays put,
    // because the next item has moved into its place.
    if (view.select_line) view.select_line(int32_t(p + 1));
    state.items.erase(state.items.begin() + ptrdiff_t(p));
    changed = true;
  }
}

}  // namespace

void object_item_event_queue::push(object_item_event event) {
  std::lock_guard<std::mutex> hold(lock_);
  events_.push_back(std::move(event));
}

// Leaves out untouched when the queue is empty. The test and the removal share one lock, so no
// other thread can take the event in between.
int take_object_item_event(object_item_event_queue& queue, object_item_event& out) {
  std::lock_guard<std::mutex> hold(queue.lock_);
  if (queue.events_.empty()) return -1;
  out = std::move(queue.events_.front());
  queue.events_.pop_front();
  return 0;
}

size_t object_item_event_count(object_item_event_queue& queue) {
  std::lock_guard<std::mutex> hold(queue.lock_);
  return queue.events_.size();
}

// The hooks run without the queue's lock, so a push can go on meanwhile; an event pushed before
// the queue runs empty is handled in the same call.
bool drain_object_item_events(object_item_event_queue& queue, object_item_list_state& state,
                              const object_item_list_view& view) {
  bool changed = false;
  object_item_event e;
  while (take_object_item_event(queue, e) == 0) {
    // An event for another object has already left the queue and is dropped for good.
    if (e.object_id != state.object_id) continue;
    switch (e.kind) {
      case object_item_event_kind::full_list: apply_full_list(e, state, view, changed); break;
      case object_item_event_kind::added: apply_added(e, state, view, changed); break;
      case object_item_event_kind::updated: apply_updated(e, state, view); break;
      case object_item_event_kind::deleted: apply_deleted(e, state, view, changed); break;
    }
  }
  return changed;
}

void add_object_item_line(object_item_list_state& state, const object_item_list_view& view,
                          const object_item& item) {
  // Line and item are both appended at the end, which keeps the two orders equal.
  if (view.add_line) view.add_line(format_object_item_line(item));
  state.items.push_back(item);
}

// Number 12, kind 4, state 0 and name "door" give "  12 SCR* door".
std::string format_object_item_line(const object_item& item) {
  const uint8_t kind = item[object_item_record::kind];
  // Kind 4 starts at offset 12, "SCR"; the range test keeps larger kinds from reading past the
  // codes.
  const std::string code = kind < object_item_kinds ? std::string(kind_codes + 3 * kind, 3) : "???";
  const char* name = reinterpret_cast<const char*>(item.data() + object_item_record::name);
  // A name that fills all 32 bytes has no closing zero, so the length is bounded.
  const std::string_view name_text(name, strnlen(name, object_item_record::name_size));
  char head[16];
  std::snprintf(head, sizeof head, "%4u ", unsigned(get_u16le(item.data() + object_item_record::number_shown)));
  std::string line = head;
  line += code;
  line += object_item_marker(kind, item[object_item_record::state]);
  line += ' ';
  line += name_text;
  return line;
}

char object_item_marker(uint8_t kind, uint8_t state) {
  if (kind != object_item_kind_script) return ' ';
  if (state == 0 || state == 1) return '*';
  if (state == 3) return '!';
  return ' ';
}

void notify_script_state(const object_item_list_view& view, uint8_t state) {
  if (view.notify_scripts) view.notify_scripts(200u + state);
}

}  // namespace tavrin

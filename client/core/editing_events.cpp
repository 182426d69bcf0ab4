/*
 * Turns the server's editing events into stored state and then tells the windows about it. The
 * handlers decode a job, put the result under the mutex of its group (editor, item messages,
 * payments or script) and post a note or open a window after releasing it. The windows fetch the
 * data through the copy and take functions. No function here holds two of the mutexes at once, and
 * every handler returns 0, also for a job it ignores.
 */
#include "client/core/editing_events.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include "client/core/client_stand_ins.h"
#include "client/core/dialog_notes.h"
#include "client/core/object_editor_hooks.h"
#include "client/core/object_events.h"
#include "client/core/object_windows.h"
#include "client/core/window_hooks.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr int32_t script_window = 17;
constexpr int32_t compile_error_note = 100, script_lock_note_base = 150;
constexpr int32_t payment_withdrawn_note = 3;
constexpr int32_t payment_phase_asking = 2, payment_phase_withdrawn = 3;

std::mutex editor_lock;
object_editor_state editor;  // guarded by editor_lock

std::mutex item_lock;
std::deque<std::vector<uint8_t>> item_messages;  // guarded by item_lock

std::mutex payment_lock;
std::array<payment_question, payment_slot_count> payments;  // guarded by payment_lock
bool payments_changed = false;                              // guarded by payment_lock

std::mutex script_lock;
std::array<uint8_t, 120> compile_error{};  // guarded by script_lock
uint32_t script_object = 0, script_item = 0;  // guarded by script_lock

// The message goes to the queue_item_event hook when one is set, and then take_item_messages does
// not see it. The note follows the storing, so the window finds the message when it reacts.
void push_item_message(std::vector<uint8_t> message) {
  if (object_editor_calls().queue_item_event) {
    object_editor_calls().queue_item_event(std::move(message));
  } else {
    std::lock_guard<std::mutex> hold(item_lock);
    item_messages.push_back(std::move(message));
  }
  note_dialog(object_editor_dialog, item_message_note);
}

// Every item message starts with these 8 bytes: the kind (0 list, 1 added, 2 updated, 3 deleted)
// and the object id, both little-endian.
std::vector<uint8_t> item_message_head(int32_t kind, uint32_t object_id) {
  std::vector<uint8_t> message(8);
  put_i32le(message.data(), kind);
  put_u32le(message.data() + 4, object_id);
  return message;
}

// Questions asked by a script are the same when the first 4 bytes of their request identity agree;
// other kinds compare area and number. Price and name do not count, so a changed price still
// replaces the earlier question.
bool same_thing(const payment_question& a, const payment_question& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == payment_asked_by_script)
    return std::memcmp(a.request_identity.data(), b.request_identity.data(), 4) == 0;
  return a.area == b.area && a.nr == b.nr;
}

}  // namespace

object_editor_state copy_object_editor_state() {
  std::lock_guard<std::mutex> hold(editor_lock);
  return editor;
}

void close_object_editor_state() {
  std::lock_guard<std::mutex> hold(editor_lock);
  // Only the flag changes; the page and the parts stay until the next object is opened.
  editor.open = false;
}

std::vector<std::vector<uint8_t>> take_item_messages() {
  std::lock_guard<std::mutex> hold(item_lock);
  std::vector<std::vector<uint8_t>> out(item_messages.begin(), item_messages.end());
  item_messages.clear();
  return out;
}

// Withdraws earlier questions about the same thing, then puts the new one into the first free
// slot. If slot 0 holds the same question in state 1 and slot 1 is free, slot 0 goes to state 3
// and its window gets the withdrawn note, while the new question opens the window of slot 1.
void ask_payment(const payment_question& question) {
  std::vector<int32_t> withdrawn;
  int32_t taken = -1;
  {
    std::lock_guard<std::mutex> hold(payment_lock);
    for (uint32_t slot = 0; slot < payment_slot_count; ++slot) {
      payment_question& p = payments[slot];
      if ((p.state == 1 || p.state == 2) && same_thing(p, question)) {
        // State 3 is not free, so the loop below cannot reuse the slot while its window still
        // shows the withdrawn question.
        p.state = 3;
        p.phase = payment_phase_withdrawn;
        withdrawn.push_back(int32_t(slot));
      }
    }
    // With no slot in state 0, taken stays -1: the question is not stored and no window opens, but
    // the withdrawals above still count as a change.
    for (uint32_t slot = 0; slot < payment_slot_count && taken < 0; ++slot) {
      if (payments[slot].state != 0) continue;
      payments[slot] = question;
      payments[slot].phase = payment_phase_asking;
      payments[slot].state = 1;
      taken = int32_t(slot);
    }
    payments_changed = payments_changed || taken >= 0 || !withdrawn.empty();
  }
  // Done after the lock is released, since a window that copies its question takes payment_lock
  // again.
  for (int32_t slot : withdrawn) note_dialog(first_payment_window + slot, payment_withdrawn_note);
  if (taken >= 0) open_client_dialog(first_payment_window + taken);
}

payment_question copy_payment_question(uint32_t slot) {
  std::lock_guard<std::mutex> hold(payment_lock);
  // A slot past the end wraps round here, whereas payment_question_state answers 0 for it.
  return payments[slot % payment_slot_count];
}

int32_t payment_question_state(int32_t slot) {
  if (slot < 0 || uint32_t(slot) >= payment_slot_count) return 0;
  std::lock_guard<std::mutex> hold(payment_lock);
  return payments[uint32_t(slot)].state;
}

void set_payment_question_state(uint32_t slot, int32_t state) {
  std::lock_guard<std::mutex> hold(payment_lock);
  payments[slot % payment_slot_count].state = state;
  payments_changed = true;
}

bool take_payment_change() {
  std::lock_guard<std::mutex> hold(payment_lock);
  // Reading and clearing under one lock reports each change to one caller only.
  return std::exchange(payments_changed, false);
}

void clear_payment_questions() {
  std::lock_guard<std::mutex> hold(payment_lock);
  payments = {};
  payments_changed = false;
}

std::array<uint8_t, 120> copy_compile_error() {
  std::lock_guard<std::mutex> hold(script_lock);
  return compile_error;
}

void set_open_script(uint32_t object_id, uint32_t item_nr) {
  std::lock_guard<std::mutex> hold(script_lock);
  script_object = object_id;
  script_item = item_nr;
}

int32_t treat_event_edit_object(uint32_t, const uint8_t* job, uint32_t, bool in_transaction) {
  const cache_area area{job[4], job[5]};
  const uint16_t nr = get_u16le(job + 6);
  object_row page0{};
  mesh_parts parts{};
  {
    // Page and parts are read in one transaction so that they describe the same state of the
    // object.
    object_event_transaction transaction(in_transaction);
    if (read_object_page(page0, area, nr, 0, "treat_event_edit_object") != 0) {
      write_trace("warning: treat_event_edit_object() : object %u of area %u,%u is not cached\n", uint32_t(nr),
                  uint32_t(area.x), uint32_t(area.y));
      return 0;
    }
    parts = read_cached_object_parts(page0.data());
  }
  // The editor opens only in answer to a pending create or open request; an edit event without one
  // changes nothing. The marker must also be cleared successfully before the editor state is
  // touched.
  const uint32_t marker = pending_object_request();
  if (marker != REQUEST_TYPE_CREATE_OBJECT && marker != REQUEST_TYPE_OPEN_OBJECT) return 0;
  if (!clear_pending_object_request(marker)) return 0;
  {
    // Stored before the window opens, so the window's first copy already holds the new object.
    std::lock_guard<std::mutex> hold(editor_lock);
    editor.open = true;
    editor.page0 = page0;
    editor.parts = parts;
  }
  if (object_editor_calls().open_window)
    object_editor_calls().open_window();
  else
    open_object_editor_window();
  return 0;
}

int32_t treat_event_object_error(uint32_t, const uint8_t* job, uint32_t, bool) {
  const uint32_t request_type = get_u32le(job + 4), code = get_u32le(job + 8);
  show_object_error_message(code);
  // With the marker gone, a later edit event does not open the editor for the failed request.
  clear_pending_object_request(request_type);
  return 0;
}

int32_t treat_event_ask_money_to_buy_object(uint32_t, const uint8_t* job, uint32_t, bool) {
  payment_question q;
  q.kind = payment_buying_object;
  std::memcpy(q.payee.data(), job + event_ask_money_to_buy_object::owner, 16);
  std::memcpy(q.name.data(), job + event_ask_money_to_buy_object::name, 32);
  q.price = get_u32le(job + event_ask_money_to_buy_object::price);
  q.area = get_u16le(job + event_ask_money_to_buy_object::area);
  q.nr = get_u16le(job + event_ask_money_to_buy_object::number);
  ask_payment(q);
  return 0;
}

int32_t treat_event_load_object_items(uint32_t, const uint8_t* job, uint32_t size, bool) {
  // The head must be complete before the count is read from it.
  if (size < event_load_object_items::head_size) return 0;
  const uint32_t count = get_u32le(job + event_load_object_items::count);
  // The limit is tested before the product, so a huge count is refused without relying on a
  // multiplication that could wrap. A count of 0 passes when the job is just the head.
  if (count > object_item_limit || size != event_load_object_items::head_size + object_item_entry_size * count) {
    write_trace("warning: treat_event_load_object_items() : %u items in %u bytes\n", count, size);
    return 0;
  }
  std::vector<uint8_t> message = item_message_head(0, get_u32le(job + event_load_object_items::object_id));
  // The list message holds the tag at byte 8 and the item entries from byte 12 on.
  message.resize(12);
  put_u32le(message.data() + 8, get_u32le(job + event_load_object_items::tag));
  message.insert(message.end(), job + event_load_object_items::head_size, job + size);
  push_item_message(std::move(message));
  return 0;
}

namespace {
// Serves added and updated items with the offsets of the added event, so both jobs must keep the
// same layout up to the end of the item.
void push_item_entry(int32_t kind, const uint8_t* job) {
  std::vector<uint8_t> message = item_message_head(kind, get_u32le(job + event_object_item_added::object_id));
  message.insert(message.end(), job + event_object_item_added::item,
                 job + event_object_item_added::item + object_item_entry_size);
  push_item_message(std::move(message));
}
}  // namespace

int32_t treat_event_object_item_added(uint32_t, const uint8_t* job, uint32_t, bool) {
  push_item_entry(1, job);
  return 0;
}

int32_t treat_event_object_item_updated(uint32_t, const uint8_t* job, uint32_t, bool) {
  push_item_entry(2, job);
  return 0;
}

int32_t treat_event_object_item_deleted(uint32_t, const uint8_t* job, uint32_t, bool) {
  std::vector<uint8_t> message = item_message_head(3, get_u32le(job + event_object_item_deleted::object_id));
  message.resize(12);
  put_u32le(message.data() + 8, get_u32le(job + event_object_item_deleted::item_nr));
  push_item_message(std::move(message));
  return 0;
}

int32_t treat_event_script_lock(uint32_t, const uint8_t* job, uint32_t, bool) {
  const uint32_t object_id = get_u32le(job + 4), item_nr = get_u32le(job + 8);
  {
    std::lock_guard<std::mutex> hold(script_lock);
    // Without the test for 0, an event of zeros would match while no script is open, since both
    // ids start at 0.
    if (object_id != script_object || item_nr != script_item || object_id == 0) return 0;
  }
  // The job's byte 12 is carried in the note itself: a value of 1 posts 151.
  note_dialog(script_window, script_lock_note_base + int32_t(job[12]));
  return 0;
}

int32_t treat_event_compile_error(uint32_t, const uint8_t* job, uint32_t, bool) {
  {
    std::lock_guard<std::mutex> hold(script_lock);
    // Kept without comparing it to the open script; a newer error overwrites the one before it.
    std::memcpy(compile_error.data(), job + event_compile_error::error_line, compile_error.size());
  }
  note_dialog(script_window, compile_error_note);
  return 0;
}

}  // namespace tavrin

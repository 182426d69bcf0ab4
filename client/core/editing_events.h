// client/core/editing_events.h: the channel-6 events that answer the user's
// own editing actions or ask the user something: the opening of an object
// for editing, object errors, an object's items, script locks, compile
// errors, payment questions and the items the server gives to the
// inventory. All run directly (never held) and return 0.
//
//   pending request marker  the object request the object windows wait for
//                           (CREATE_OBJECT, OPEN_OBJECT, ...); 0 none
//   object editor state     open byte, the edited object's page 0 and its 32
//                           mesh parts, copied when EDIT_OBJECT answers the
//                           marker
//   item queue              item messages for the object editor, each
//                           followed by note 3000:
//                             kind 0 list     {i32 0, u32 object id, u32 tag, 80-byte entries...}
//                             kind 1 added,
//                             kind 2 updated  {i32 kind, u32 object id, 80-byte entry}
//                             kind 3 deleted  {i32 3, u32 object id, u32 item number}
//   payment slots           three questions, one per payment window 4100 + slot
//   compile error slot      the 120 bytes after the type, for the script window
//   script window view      the object id and item number of the open script
//
// Threads: the channel-6 thread runs the handlers; every record has its own
// lock and the window thread reads copies.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "client/core/cached_object_rows.h"
#include "client/core/object_request_marker.h"

namespace tavrin {

constexpr int32_t item_message_note = 3000;
constexpr int32_t first_payment_window = 4100;
constexpr uint32_t payment_slot_count = 3;
constexpr uint32_t object_item_limit = 9000;
constexpr uint32_t object_item_entry_size = 80;

struct object_editor_state {
  bool open = false;
  object_row page0{};
  mesh_parts parts{};
};
object_editor_state copy_object_editor_state();
void close_object_editor_state();

std::vector<std::vector<uint8_t>> take_item_messages();

enum payment_kind : int32_t { payment_asked_by_script = 1, payment_buying_object = 2 };
struct payment_question {
  int32_t state = 0;  // 0 free, 1 asking, 2 set by the window, 3 withdrawn
  int32_t phase = 0;
  std::array<uint8_t, 16> payee{};
  uint32_t price = 0;
  std::array<uint8_t, 32> name{};
  int32_t kind = 0;
  std::array<uint8_t, 8> request_identity{};  // kind 1
  uint16_t area = 0, nr = 0;                  // kind 2
};
// Withdraws the earlier questions for the same thing, then takes the first
// free slot and opens its window; with every slot busy the question is
// dropped.
void ask_payment(const payment_question& question);
payment_question copy_payment_question(uint32_t slot);
int32_t payment_question_state(int32_t slot);
// The payment window sets the state of its slot (2: answered, 0: freed).
void set_payment_question_state(uint32_t slot, int32_t state);
// Whether the slots changed since the last call (the window thread looks).
bool take_payment_change();
void clear_payment_questions();

std::array<uint8_t, 120> copy_compile_error();
void set_open_script(uint32_t object_id, uint32_t item_nr);  // 0, 0: none

int32_t treat_event_edit_object(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_object_error(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_ask_money_to_buy_object(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_load_object_items(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_object_item_added(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_object_item_updated(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_object_item_deleted(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_script_lock(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);
int32_t treat_event_compile_error(uint32_t session, const uint8_t* job, uint32_t size, bool in_transaction);

}  // namespace tavrin

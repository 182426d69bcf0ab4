// The chat, message and menu built-ins: lines said by the script's object
// to the avatars around it or to one of them, messages to the scripts of
// an object or to every script of a name here or on another server, menus
// shown to an avatar, and how the script listens to the chat.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "platform/sync.h"
#include "script/machine/avatar_access.h"
#include "script/machine/avatar_lookup.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/event_queues.h"
#include "script/machine/listen_settings.h"
#include "script/machine/script_items.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "script/machine/speaker_places.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/intertavrin_messages.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/appearance_requests.h"
#include "server/world/avatar_appearance.h"
#include "server/world/object_pages.h"
#include "server/core/attachment_ids.h"
#include "server/world/seat_records.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint32_t key_size = 16;
constexpr uint32_t said_text_limit = 1024;
// Chat lines reach the avatars within 20 m (in centimetres) of the speaker.
constexpr uint32_t say_range_cm = 2000;
constexpr uint32_t say_session_limit = 1024;
// Job type 4, object id 4, place 12, name 32 and volume 4 bytes make 56; the text follows.
constexpr uint32_t object_line_head = 56;
// Job type 4, session id 2, name 32 and volume 4 bytes make 42. The shorter head carries no place.
constexpr uint32_t attachment_line_head = 42;
constexpr uint32_t line_volume = 1;
constexpr int32_t message_received_event = 4;
// The sender's key (16), object id (4), text length (2), 1024 units (2048) and the owner (16) add
// up to 2086. The offsets below must move together with any change to a field.
constexpr uint32_t message_parameters_size = 2086;
constexpr uint32_t message_sender_object = 16;
constexpr uint32_t message_text = 20;
constexpr uint32_t message_owner = 2070;
constexpr uint32_t message_slice_cost = 100;
// Job type 4 bytes, then 8 bytes for the object id and the item number.
constexpr uint32_t menu_head = 12;

// A string argument as UTF-16 units.
std::u16string text_at(builtin_call& call, int i) {
  const string_in_place s = call.string_at(i);
  std::u16string text(s.length, u'\0');
  for (uint32_t k = 0; k < s.length; k++) text[k] = static_cast<char16_t>(get_u16le(s.units + 2 * k));
  return text;
}

// The caller provides 2 * text.size() bytes; no length and no closing zero are written.
void put_units(uint8_t* out, std::u16string_view text) {
  for (size_t k = 0; k < text.size(); k++) put_u16le(out + 2 * k, text[k]);
}

// The text a line carries: the language keeps texts within 1024 units; a
// longer one (a host fault) is cut and traced.
std::u16string said_text(builtin_call& call) {
  // The text is the last address argument, whatever stands before it, so say and say_to can share
  // this function.
  std::u16string text = text_at(call, call.args.address_count - 1);
  if (text.size() > said_text_limit) {
    write_trace("warning: say() : text of %u units cut to %u\n", uint32_t(text.size()), said_text_limit);
    text.resize(said_text_limit);
  }
  return text;
}

// An empty job means that there is nothing to send, which is not a failure; failure is told by the
// builder's return value.
struct chat_line {
  std::vector<uint8_t> job;
  std::vector<uint32_t> receivers;  // session slots, in sending order
};

// A placed object's line to the sessions within 20 m of it.
bool placed_object_line(builtin_call& call, std::u16string_view text, chat_line& line) {
  uint8_t parts[object_parts_size];
  uint8_t record[object_row_size];
  if (read_object_by_id(parts, record, call.object_id()) != 0) return false;
  uint32_t place[3];
  object_row_place(record, place);
  // Head and text are allocated together and zeroed, then the fields are written at their offsets.
  // The pointer taken next holds only while the vector is not resized.
  line.job.assign(object_line_head + 2 * text.size(), 0);
  uint8_t* job = line.job.data();
  put_u32le(job, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_OBJECT);
  put_u32le(job + 4, call.object_id());
  for (int i = 0; i < 3; i++) put_u32le(job + 8 + 4 * i, place[i]);
  std::memcpy(job + 20, record + object_name, 32);
  put_u32le(job + 52, line_volume);
  put_units(job + object_line_head, text);
  line.receivers = sessions_in_range(place, call.object_id(), say_range_cm, say_session_limit);
  return true;
}

// A worn object's line to its wearer, then to the sessions within 20 m of
// the wearer; nothing while the wearer's session is closing.
bool worn_object_line(builtin_call& call, std::u16string_view text, chat_line& line) {
  // A negative answer means that no session wears the object, and send_line reports the object as
  // gone.
  const int32_t wearer = wearer_session(call.object_id());
  if (wearer < 0) return false;
  const uint32_t slot = static_cast<uint32_t>(wearer);
  uint8_t name[32];
  {
    // The lock covers the test for a closing session and the copy of the name, so both belong to
    // the same moment. It is released before the place is read and the receivers are gathered.
    section_guard guard(session_lock());
    // Returns true with the job still empty, so the script's call succeeds without sending a line.
    if (seat_record_of(slot).ending) return true;
    std::memcpy(name, appearance_of(slot).attachments[attachment_slot_of_id(call.object_id())].name, sizeof name);
  }
  uint32_t place[3];
  avatar_place(slot, place);
  line.job.assign(attachment_line_head + 2 * text.size(), 0);
  uint8_t* job = line.job.data();
  put_u32le(job, EVENT_TYPE_RECEIVE_CHAT_LINE_FROM_ATTACHMENT);
  // The session id takes two bytes, which is why the name starts at offset 6.
  put_u16le(job + 4, session_id(slot));
  std::memcpy(job + 6, name, sizeof name);
  put_u32le(job + 38, line_volume);
  put_units(job + attachment_line_head, text);
  // The wearer is put first and skipped in the loop, so the line does not reach that session
  // twice.
  line.receivers.push_back(slot);
  for (uint32_t s : sessions_within(place, 0, say_range_cm, say_session_limit))
    if (s != slot) line.receivers.push_back(s);
  return true;
}

// Sends the script's line to every receiver, or to the one whose avatar is
// `only` when given.
int32_t send_line(builtin_call& call, const uint8_t* only) {
  const std::u16string text = said_text(call);
  chat_line line;
  const bool found = call.worn() ? worn_object_line(call, text, line) : placed_object_line(call, text, line);
  if (!found) return report_script_object_gone(call);
  // The charge is for the sessions gathered, before `only` narrows them: with 40 sessions in
  // range, say_to costs 40 units as say does.
  charge_slice(call, static_cast<uint32_t>(line.receivers.size()));
  if (line.job.empty()) return 0;
  for (uint32_t slot : line.receivers) {
    // The filter works on the receivers already gathered, so an avatar out of range gets nothing
    // and the script is not told.
    if (only && std::memcmp(session_of(slot).at(session_signature), only, key_size) != 0) continue;
    server_io().put_job(channel_number{3}, connection_number{slot}, line.job.data(),
                        static_cast<uint32_t>(line.job.size()));
  }
  return 0;
}

int32_t say(builtin_call& call) { return send_line(call, nullptr); }

int32_t say_to(builtin_call& call) {
  // Without a readable avatar key the call does nothing and still succeeds.
  const uint8_t* avatar = call.bytes_at(0, key_size);
  return avatar ? send_line(call, avatar) : 0;
}

// --- messages between scripts ----------------------------------------------

// The MESSAGE_RECEIVED parameters of a message from the running script.
std::vector<uint8_t> message_parameters(builtin_call& call, std::u16string_view message) {
  std::vector<uint8_t> p(message_parameters_size, 0);
  // The first 16 bytes are taken over from the parameters of the event now running.
  std::memcpy(p.data(), call.event().parameters, key_size);
  put_u32le(p.data() + message_sender_object, call.object_id());
  // The text is cut to its field, because a longer one would run into the owner's signature behind
  // it.
  const size_t length = message.size() < said_text_limit ? message.size() : said_text_limit;
  put_u16le(p.data() + message_text, static_cast<uint16_t>(length));
  put_units(p.data() + message_text + 2, message.substr(0, length));
  script_owner_signature(call.event(), p.data() + message_owner);
  return p;
}

// Queues the message for a script item that runs and handles it.
void deliver_message(uint8_t row[item_row_size], const std::vector<uint8_t>& parameters) {
  // Stopped scripts and scripts without a handler for this event are passed over silently.
  if (row[item_state] != item_state_running || !script_handles_event(message_received_event, row)) return;
  count_script_event(row);
  // The row is written back only when the queue call answers true, so a message that was not
  // queued leaves the stored row untouched.
  if (queue_script_event_for_row(row, message_received_event, static_cast<uint32_t>(parameters.size()),
                                 parameters.data(), true, false))
    update_row(server_tables[table_object_item2], row, item_row_size, "key1");
}

int32_t send_message(builtin_call& call) {
  const uint32_t object_id = static_cast<uint32_t>(call.int_at(0));
  const std::vector<uint8_t> parameters = message_parameters(call, text_at(call, 0));
  // The zeroed row, with type and object id filled in, is the starting point of the search in
  // key3; its other fields are at their lowest.
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_script;
  put_u32le(row + item_object_id, object_id);
  // The first search may match the starting point itself; later ones must go strictly past the row
  // just found, or the loop would meet the same item again. As the row is also the search
  // position, deliver_message must leave its key3 fields alone.
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_object_item2], row, sizeof row, mode, "key3") &&
         row[item_type] == item_type_script && get_u32le(row + item_object_id) == object_id) {
    mode = search_greater;
    deliver_message(row, parameters);
  }
  // Success does not tell the script whether anybody received the message.
  return 0;
}

int32_t broadcast_message(builtin_call& call) {
  uint8_t name[script_name_size];
  const script_text name_arg{call.string_at(0).units, call.string_at(0).length};
  // A name that cannot be made into an item name reaches no script and is not an error.
  if (make_item_name(name, name_arg) < 0) return 0;
  const std::vector<uint8_t> parameters = message_parameters(call, text_at(call, 1));
  uint8_t row[item_row_size] = {};
  row[item_type] = item_type_script;
  std::memcpy(row + item_name, name, sizeof name);
  // The same walk as in send_message, in key4 and by name: it stops at the first row whose type or
  // name differs.
  uint16_t mode = search_greater_or_equal;
  while (find_row(server_tables[table_object_item2], row, sizeof row, mode, "key4") &&
         row[item_type] == item_type_script && std::memcmp(row + item_name, name, sizeof name) == 0) {
    mode = search_greater;
    // Each item found is charged, even if it is stopped or does not handle the event: 50 items
    // cost 5000 units.
    charge_slice(call, message_slice_cost);
    deliver_message(row, parameters);
  }
  return 0;
}

// The message to another server's object (object_id) or scripts of a name.
void send_to_tavrin(builtin_call& call, uint32_t object_id, const uint8_t name[script_name_size],
                    std::u16string_view message) {
  const uint8_t* server = call.bytes_at(0, 8);
  uint8_t owner[key_size] = {};
  // Without a server argument or an owner signature nothing is sent, and the two callers still
  // answer 0.
  if (!server || !script_owner_signature(call.event(), owner)) return;
  const size_t length = message.size() < said_text_limit ? message.size() : said_text_limit;
  // The units are laid out as little-endian bytes, up to 2048 for 1024 units.
  std::vector<uint8_t> text(2 * length);
  put_units(text.data(), message.substr(0, length));
  send_intertavrin_message(owner, call.object_id(), server, object_id, name, static_cast<uint16_t>(length), text.data());
}

int32_t send_message_to_tavrin(builtin_call& call) {
  // An object id travels with an all-zero name; broadcast_message_to_tavrin does the opposite and
  // passes object id 0 with a name.
  static const uint8_t no_name[script_name_size] = {};
  send_to_tavrin(call, static_cast<uint32_t>(call.int_at(0)), no_name, text_at(call, 1));
  return 0;
}

int32_t broadcast_message_to_tavrin(builtin_call& call) {
  const std::u16string name_text = text_at(call, 1);
  uint8_t name[script_name_size];
  narrow_text(name, name_text.data(), static_cast<uint32_t>(name_text.size()));
  send_to_tavrin(call, 0, name, text_at(call, 2));
  return 0;
}

// --- menus -----------------------------------------------------------------

void send_menu(builtin_call& call, std::u16string_view menu) {
  const uint8_t* avatar = call.bytes_at(0, key_size);
  if (!avatar) return;
  const int32_t session = find_session_of_avatar(avatar);
  if (session < 0 || !may_act_on_avatar(call.event(), avatar)) return;
  std::vector<uint8_t> job(menu_head + 2 * menu.size(), 0);
  put_u32le(job.data(), EVENT_TYPE_DISPLAY_MENU);
  // The object id fills the low half and the item number the high half. Written little-endian, the
  // id lies at offset 4 and the item number at offset 8, so together they name the script that
  // sent the menu.
  put_u64le(job.data() + 4, uint64_t{call.object_id()} | uint64_t{call.event().item_number} << 32);
  put_units(job.data() + menu_head, menu);
  server_io().put_job(channel_number{2}, connection_number{static_cast<uint32_t>(session)}, job.data(),
                      static_cast<uint32_t>(job.size()));
}

int32_t display_menu(builtin_call& call) {
  // The text was joined by prepare_builtin_call, which also refused one that was too long.
  send_menu(call, call.args.joined_text);
  return 0;
}

int32_t display_one_menu(builtin_call& call) {
  send_menu(call, text_at(call, 1));
  return 0;
}

// --- listening -------------------------------------------------------------

int32_t set_listen_range(builtin_call& call) {
  // The range was held within 0 to 256 before the body ran. A negative answer from the store ends
  // the run with E_BAD_SEQUENCE, the code of this slot.
  return store_listen_range(call.object_id(), call.event().item_number, call.float_at(0));
}

int32_t set_listen_filter(builtin_call& call) {
  // The filter is copied first, so the store receives plain units and their count; an empty filter
  // is passed on as a count of 0.
  const std::u16string filter = text_at(call, 0);
  return store_listen_filter(call.object_id(), call.event().item_number, filter.data(),
                             static_cast<uint32_t>(filter.size()));
}

}  // namespace

// Enters the bodies by slot. The slot also selects the preparation of the arguments, so
// display_menu must stay at P_DISPLAY_MENU_MULTIPLE: only there are the menu texts joined for it.
void add_chat_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_opcode(P_SAY), status_builtin<say>);
  set(slot_of_opcode(P_SAY_TO), status_builtin<say_to>);
  set(slot_of_opcode(P_SEND_MESSAGE), status_builtin<send_message>);
  set(slot_of_opcode(P_BROADCAST_MESSAGE), status_builtin<broadcast_message>);
  set(slot_of_extended(P_SEND_MESSAGE_TO_TAVRIN), status_builtin<send_message_to_tavrin>);
  set(slot_of_extended(P_BROADCAST_MESSAGE_TO_TAVRIN), status_builtin<broadcast_message_to_tavrin>);
  set(slot_of_opcode(P_DISPLAY_MENU_MULTIPLE), status_builtin<display_menu>);
  set(slot_of_opcode(P_DISPLAY_MENU), status_builtin<display_one_menu>);
  set(slot_of_opcode(P_SET_LISTEN_RANGE), status_builtin<set_listen_range>);
  set(slot_of_opcode(P_SET_LISTEN_FILTER), status_builtin<set_listen_filter>);
}

}  // namespace tavrin::script

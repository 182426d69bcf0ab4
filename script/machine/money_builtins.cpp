// The money built-ins: balances, payments from the object's owner and from
// the server, asking an avatar to pay, the money window, and buying land
// room for the object's area. Every transfer is one pay_money of the world;
// none of these built-ins ends the run.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/money_text.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_checks.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/script_objects.h"
#include "script/machine/server_builtins.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_object4.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server/world/account_rows.h"
#include "server/world/area_quotas.h"
#include "server/world/money.h"
#include "server/world/object_pages.h"
#include "server/world/object_records.h"
#include "transport/job_types.h"

namespace tavrin::script {

namespace {

constexpr uint32_t balance_units = 32;
// A bit of the object's attribute bits. give_money needs it set, while the payments by the server
// and by the owner in area_bonus do without it.
constexpr uint16_t access_may_pay = 8;

// Answers of the money built-ins besides pay_money's own.
constexpr int32_t money_bad_amount = -3;
constexpr int32_t money_object_may_not_pay = -5;
// Shared by two refusals: give_money on an object without the paying bit, and area_bonus where the
// area's row is absent or the area is not rentable.
constexpr int32_t money_paying_not_allowed = -6;
constexpr int32_t money_no_land_room = -7;
constexpr int32_t money_wrong_event = -8;
constexpr int32_t money_not_owner = -9;

// The account's activity not yet counted (i32), a byte the account row
// leaves to the money built-ins.
constexpr uint32_t account_activity_pending = 1178;

constexpr int32_t activity_payment_minimum = 12;
constexpr int32_t land_room_limit = 8000;
constexpr int32_t land_unit_price = 10;
// The price of one unit, so that an accepted amount buys at least one: 10 / 10 = 1.
constexpr int32_t area_bonus_minimum = 10;

constexpr uint32_t event_touch = 2;
constexpr uint32_t event_menu_selected = 8;

// The event's bytes: type at 0, payee key at 4, script at 20, amount at 28 and the 32-byte comment
// at 32, which ends exactly at 64.
constexpr uint32_t ask_pay_event_size = 64;
constexpr uint32_t ask_pay_payee = 4;
constexpr uint32_t ask_pay_script = 20;
constexpr uint32_t ask_pay_amount = 28;
constexpr uint32_t ask_pay_comment = 32;

// The activity comments by account language (8-bit text).
constexpr const char* activity_comments[] = {"prime d'activit\xE9 tavrin", "tavrin activity bonus",
                                             "Tavrin Aktivit\xE4tsbonus"};
constexpr uint32_t english = 1;

// The result is never null: an argument without 16 readable bytes gives the static key. So a null
// key passed to pay is always the caller's own choice and never comes from a script's argument.
const uint8_t* key_at(builtin_call& call, int i) {
  static const uint8_t null_key[16] = {};
  const uint8_t* key = call.bytes_at(i, 16);
  return key ? key : null_key;
}

// A comment argument as 32 bytes: cut to 32 characters, '?' for those above 255.
void comment_bytes(builtin_call& call, int i, uint8_t out[32]) {
  const string_in_place text = call.string_at(i);
  make_object_name(out, script_text{text.units, text.length});
}

// False for a worn object, tested before the lookup, or when the read fails. The parts are read
// only because the call delivers them with the row, and are dropped here.
bool read_placed_row(uint32_t id, uint8_t record[object_row_size]) {
  uint8_t parts[object_parts_size];
  return !is_worn_object(id) && read_object_by_id(parts, record, id) == 0;
}

// Builds the transaction row and leaves the transfer to pay_money, whose answer is returned
// unchanged. A null payer or payee leaves that side's key zero, which is how the callers name the
// server. The object's area goes into the row as the place of the payment.
int32_t pay(const uint8_t* payer, const uint8_t* payee, const uint8_t comment[32], int32_t amount,
            const uint8_t record[object_row_size]) {
  uint8_t transaction[transaction_row_size] = {};
  if (payer) std::memcpy(transaction + transaction_debit, payer, 16);
  if (payee) std::memcpy(transaction + transaction_credit, payee, 16);
  std::memcpy(transaction + transaction_reason, comment, 32);
  put_i32le(transaction + transaction_amount, amount);
  transaction[transaction_area_x] = record[object_x];
  transaction[transaction_area_y] = record[object_y];
  return pay_money(transaction);
}

// A placed object without a parent: 0 with its row; else its answer.
int32_t paying_object(builtin_call& call, uint8_t record[object_row_size]) {
  if (refuse_clone_or_worn_object(call) < 0) return money_object_may_not_pay;
  if (!read_placed_row(call.object_id(), record)) return report_script_object_gone(call);
  return 0;
}

// An account that cannot be read writes nothing into the buffer. A text longer than the buffer is
// cut at its end.
void money_balance(builtin_call& call, std::span<char16_t> buffer) {
  account_record account;
  if (!read_account(key_at(call, 0), account)) return;
  const std::string text = format_money_amount(get_i64le(account.data() + account_money_balance));
  // The cast to unsigned char keeps a character above 127 from being sign-extended into a wrong
  // 16-bit unit.
  for (size_t i = 0; i < text.size() && i < buffer.size(); i++) buffer[i] = static_cast<unsigned char>(text[i]);
}

uint32_t give_money(builtin_call& call) {
  uint8_t record[object_row_size];
  // This fills the record that the rights test, the payer's key and the payment's area are all
  // taken from, so it has to come first.
  const int32_t refused = paying_object(call, record);
  if (refused < 0) return static_cast<uint32_t>(refused);
  if ((get_u16le(record + object_attribute_bits) & access_may_pay) == 0)
    return static_cast<uint32_t>(money_paying_not_allowed);
  uint8_t comment[32];
  comment_bytes(call, 1, comment);
  return static_cast<uint32_t>(pay(record + object_owner, key_at(call, 0), comment, call.int_at(0), record));
}

// The activity the beneficiary has earned, paid by the server once it comes
// to 12 units; an account of a language without a comment of its own is
// paid with the English one.
uint32_t give_activity_money(builtin_call& call) {
  if (call.worn()) return 0;
  uint8_t record[object_row_size];
  if (!read_placed_row(call.object_id(), record)) {
    report_script_object_gone(call);
    return 0;
  }
  const uint8_t* beneficiary = key_at(call, 0);
  account_record account;
  if (!read_account(beneficiary, account)) return 0;
  // Two parts make up the activity: the float in the account row, which keeps the fraction left by
  // earlier payments, and the whole number still pending.
  float accumulated = get_f32le(account.data() + account_experience) +
                      static_cast<float>(get_i32le(account.data() + account_activity_pending));
  // Written as a negated comparison so that NaN, which compares false with everything, is caught
  // too. It also keeps large values out of the conversion to int32_t below.
  if (!(accumulated < 1e9f)) accumulated = 0;  // a damaged value pays nothing
  const int32_t amount = static_cast<int32_t>(std::trunc(accumulated));
  if (amount < activity_payment_minimum) return 0;
  // Only whole units are paid and the fraction stays for the next time: 10.75 with 3 pending makes
  // 13.75, so 13 is paid and 0.75 kept. Below 12 the function has already returned and both fields
  // keep their values.
  put_f32le(account.data() + account_experience, accumulated - static_cast<float>(amount));
  put_i32le(account.data() + account_activity_pending, 0);
  // Written before the payment because this copy of the row also holds the money balance: written
  // afterwards, it would put the balance from before the payment back.
  update_row(server_tables[table_signature2], account.data(), account.size(), "signature");
  const uint32_t language = get_u32le(account.data() + account_profile_value);
  uint8_t comment[32] = {};
  const char* text = activity_comments[language < 3 ? language : english];
  // Each of the texts is shorter than 32 bytes, so the copy fits and the rest of the comment stays
  // zero.
  std::memcpy(comment, text, std::strlen(text));
  return pay(nullptr, beneficiary, comment, amount, record) == 0 ? static_cast<uint32_t>(amount) : 0;
}

// Moves no money: it only sends the avatar's session an event naming the object's owner as payee.
// An amount out of range, a worn object or an avatar without a session ends quietly with 0, so the
// script cannot tell from the answer whether the avatar was asked.
int32_t ask_money_payment(builtin_call& call) {
  const int32_t amount = call.int_at(0);
  if (call.worn() || amount < 1 || amount > transaction_amount_max) return 0;
  const int32_t session = find_session_of_avatar(key_at(call, 0));
  if (session < 0) return 0;
  uint8_t record[object_row_size];
  if (!read_placed_row(call.object_id(), record)) return report_script_object_gone(call);
  uint8_t event[ask_pay_event_size] = {};
  put_u32le(event, EVENT_TYPE_ASK_PAY);
  std::memcpy(event + ask_pay_payee, record + object_owner, 16);
  // The object id fills the low 32 bits and the script's item number the high ones: object 5 with
  // item 2 gives 0x0000000200000005. Widening before the shift keeps the item number from being
  // lost.
  put_u64le(event + ask_pay_script, uint64_t{call.object_id()} | uint64_t{call.event().item_number} << 32);
  put_i32le(event + ask_pay_amount, amount);
  comment_bytes(call, 1, event + ask_pay_comment);
  server_io().put_job(channel_number{6}, connection_number{static_cast<uint32_t>(session)}, event, sizeof event);
  return 0;
}

int32_t show_money_dialog(builtin_call& call) {
  const uint8_t* avatar = key_at(call, 0);
  const int32_t session = find_session_of_avatar(avatar);
  // Having a session is not enough: the running event must also allow acting on this avatar.
  // Either refusal is silent, like those of ask_money_payment.
  if (session < 0 || !may_act_on_avatar(call.event(), avatar)) return 0;
  uint8_t event[4];
  put_u32le(event, EVENT_TYPE_SHOW_MONEY_DIALOG);
  server_io().put_job(channel_number{6}, connection_number{static_cast<uint32_t>(session)}, event, sizeof event);
  return 0;
}

// area_bonus(amount): the owner, touching or choosing from a menu, buys
// land room for the object's area in units of 10, up to 8000 units in all.
// The bought room is the area's weight limit.
uint32_t area_bonus(builtin_call& call) {
  const int32_t amount = call.int_at(0);
  if (amount < area_bonus_minimum || amount > transaction_amount_max) return static_cast<uint32_t>(money_bad_amount);
  uint8_t record[object_row_size];
  const int32_t refused = paying_object(call, record);
  if (refused < 0) return static_cast<uint32_t>(refused);
  const uint32_t event = call.event().event_number;
  if (event != event_touch && event != event_menu_selected) return static_cast<uint32_t>(money_wrong_event);
  // For the two events let through above, the parameters begin with the 16-byte key of the avatar
  // who acted. This test ties the purchase to the owner's own action, since the owner is the one
  // who pays below.
  if (std::memcmp(call.event().parameters, record + object_owner, 16) != 0) return static_cast<uint32_t>(money_not_owner);
  uint8_t area[area_quota_size];
  if (!read_area_row(object_area(record), area) || area[area_quota_rentable] == 0)
    return static_cast<uint32_t>(money_paying_not_allowed);
  const int32_t bonus = get_i32le(area + area_quota_weight_limit);
  // Room is what is left below the limit, and a purchase is cut to it. With a weight limit of 7990
  // and an amount of 500, room is 10 and units is min(50, 10) = 10, so the owner pays 100 and the
  // limit becomes 8000.
  const int32_t room = land_room_limit - bonus;
  if (room <= 0) return static_cast<uint32_t>(money_no_land_room);
  const int32_t units = std::min(amount / land_unit_price, room);
  char text[32] = {};
  // The prefix has 14 characters and a 32-bit number at most 11, so the text stays within the 32
  // bytes of the comment.
  std::snprintf(text, sizeof text, "buy land cost %d", static_cast<int>(units));
  uint8_t comment[32] = {};
  std::memcpy(comment, text, std::strlen(text));
  // The price comes from the units bought and not from the amount offered: 25 buys 2 units and
  // costs 20.
  const int32_t paid = pay(record + object_owner, nullptr, comment, units * land_unit_price, record);
  // The area row is written only after the payment has succeeded, so a refused payment leaves the
  // land room as it was.
  if (paid < 0) return static_cast<uint32_t>(paid);
  put_i32le(area + area_quota_weight_limit, bonus + units);
  update_row(server_tables[table_area_quotas], area, sizeof area, "area");
  return 0;
}

}  // namespace

void add_money_builtins(builtin_table& table) {
  auto set = [&table](int slot, builtin_body body) { table.bodies[slot] = body; };
  set(slot_of_extended(P_MONEY_BALANCE), text_builtin<balance_units, money_balance>);
  set(slot_of_extended(P_GIVE_MONEY), scalar_builtin<give_money>);
  set(slot_of_extended(P_GIVE_ACTIVITY_MONEY), scalar_builtin<give_activity_money>);
  set(slot_of_extended(P_ASK_MONEY_PAYMENT), status_builtin<ask_money_payment>);
  set(slot_of_extended(P_SHOW_MONEY_DIALOG), status_builtin<show_money_dialog>);
  set(slot_of_extended(P_AREA_BONUS), scalar_builtin<area_bonus>);
}

}  // namespace tavrin::script

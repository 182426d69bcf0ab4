/*
 * Answers a request for a copy of an object: it finds the object, checks the right, settles the
 * price and only then builds the copy. copy_object does this under one request frame and returns
 * the finished event, which the entry point puts on the channel once that frame has gone out of
 * scope. A request that yields no copy leaves through the frame, refused with a code or dropped
 * when the buyer must first be asked. The event grows in one buffer, the fixed part first and the
 * item entries behind it.
 */
#include "server/world/object_containers.h"

#include <cstring>
#include <optional>

#include "foundation/bytes.h"
#include "foundation/object_rights.h"
#include "foundation/trace.h"
#include "protocol/jobs_objects.h"
#include "server/core/dispatch_io.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server/world/containers.h"
#include "server/world/money.h"
#include "server/world/object_errors.h"
#include "server/world/object_items.h"
#include "server/world/object_records.h"
#include "server/world/object_request_frame.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

// REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS.
using container_request = request_get_object_container_and_items;
constexpr uint32_t request_area_x = container_request::area,
                   request_area_y = container_request::area + 1,
                   request_number = container_request::number, request_buy = container_request::buy,
                   request_price = container_request::price;

table_handle objects() { return server_tables[table_object4]; }

// Page 0 of the live object at {area, number}, by index "nr".
bool find_object_at(const uint8_t* job, uint8_t record[object_row_size]) {
  // The buffer is search key and result in one. The zero fill supplies page number 0, so the exact
  // match cannot return one of the object's further pages.
  std::memset(record, 0, object_row_size);
  record[object_x] = job[request_area_x];
  record[object_y] = job[request_area_y];
  // A tombstone keeps area and number but has 0 here, so it does not match.
  record[object_exists] = 1;
  std::memcpy(record + object_nr, job + request_number, 2);
  return find_row(objects(), record, object_row_size, search_equal, "nr");
}

// Judges by the stored record and the session's rank in the object's own area; the request
// contributes only the choice between the two rights.
bool may_take_or_buy(const uint8_t record[object_row_size], uint32_t session, bool buy) {
  return check_object_right(buy ? object_action::buy : object_action::take, record + object_owner,
                            get_u16le(record + object_attribute_bits),
                            session_rank_in_area(object_area(record), session),
                            session_of(session).at(session_signature));
}

std::vector<uint8_t> ask_money_event(const uint8_t record[object_row_size]) {
  std::vector<uint8_t> event(ask_money_event_size, 0);
  put_u32le(event.data(), EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT);
  using ask = event_ask_money_to_buy_object;
  std::memcpy(event.data() + ask::owner, record + object_owner, 16);
  std::memcpy(event.data() + ask::name, record + object_name, 32);
  std::memcpy(event.data() + ask::price, record + object_price, 4);
  event[ask::area] = record[object_x];
  event[ask::area + 1] = record[object_y];
  std::memcpy(event.data() + ask::number, record + object_nr, 2);
  return event;
}

// The buyer pays the object's owner its price, the record naming the object
// and its area.
int32_t pay_for_object(const uint8_t record[object_row_size], uint32_t session) {
  uint8_t transaction[transaction_row_size] = {};
  std::memcpy(transaction + transaction_debit, session_of(session).at(session_signature), 16);
  std::memcpy(transaction + transaction_credit, record + object_owner, 16);
  std::memcpy(transaction + transaction_reason, record + object_name, 32);
  std::memcpy(transaction + transaction_amount, record + object_price, 4);
  transaction[transaction_fee] = 1;
  transaction[transaction_area_x] = record[object_x];
  transaction[transaction_area_y] = record[object_y];
  return pay_money(transaction);
}

// What the request answers once its transaction has ended.
struct copy_answer {
  std::vector<uint8_t> event;  // empty: nothing to send but a refusal
};

// The buffer ends where the item entries begin, so they can simply be appended: three items of 80
// bytes make the event 240 bytes longer. The entry count stays 0 until copy_object writes it.
std::vector<uint8_t> start_event(const uint8_t record[object_row_size]) {
  std::vector<uint8_t> event(object_container_event_entries, 0);
  put_u32le(event.data(), EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  put_u32le(event.data() + event_get_object_container_and_items::one, 1);
  uint8_t parts[object_parts_size];
  read_object_record(parts, record);
  build_object_container_header(record, parts, event.data() + object_container_event_header);
  return event;
}

copy_answer copy_object(uint8_t channel, uint32_t session, const uint8_t* job) {
  object_request_frame frame(channel, session, REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  uint8_t record[object_row_size];
  // A copy answers a missing object, like a deleted one, with code 5.
  if (!find_object_at(job, record)) return frame.refuse(object_error_deleted), copy_answer{};
  const bool buy = job[request_buy] != 0;
  if (!may_take_or_buy(record, session, buy)) return frame.refuse(object_error_no_right), copy_answer{};
  // Widened to 64 bits so that the unsigned price and the signed offer compare correctly: an offer
  // of -1 stays below a price of 10, where an unsigned comparison would read it as 4294967295 and
  // accept it.
  const int64_t price = get_u32le(record + object_price);
  if (buy && price > 0) {
    // The offer is only an upper limit. At a price of 50 an offer of 80 passes and 50 is paid,
    // while an offer of 49 brings the question and no payment.
    if (int64_t(get_i32le(job + request_price)) < price) {
      frame.drop();
      return copy_answer{ask_money_event(record)};
    }
    const int32_t rc = pay_for_object(record, session);
    if (rc != 0) {
      write_trace("info: buying object %u failed rc = %d\n",
                  get_u32le(record + object_row_id), rc);
      return frame.refuse(object_error_payment_failed), copy_answer{};
    }
  }
  std::vector<uint8_t> event = start_event(record);
  uint32_t count = 0;
  if (!append_item_entries(get_u32le(record + object_row_id), event, count)) {
    write_trace("warning: object %u has more than %u items - no copy\n",
                get_u32le(record + object_row_id), object_item_limit);
    return frame.refuse(object_error_no_right), copy_answer{};
  }
  // The count lies in front of the entries but is known only after them. The address is taken from
  // the vector afresh because appending may have moved its buffer.
  put_u32le(event.data() + object_container_event_count, count);
  return copy_answer{std::move(event)};
}

}  // namespace

void build_object_container_header(const uint8_t record[object_row_size],
                                   const uint8_t parts[object_parts_size], uint8_t* header) {
  std::memset(header, 0, object_container_header_size);
  // These three blocks are copied whole, so record and header must keep the same field order
  // inside them.
  std::memcpy(header + header_position, record + object_x_mm, 15);
  std::memcpy(header + header_move_settings, record + object_move_settings, 6);
  std::memcpy(header + header_attributes, record + object_attribute_block,
              object_attribute_block_size);
  const uint32_t count = record[object_mesh_part_count];
  header[header_part_count] = uint8_t(count);
  // The second bound stops at the part limit whatever count the record states. The two strides
  // differ: part 2 is read at 2 * object_part_size and written at header_first_part + 2 *
  // header_part_size. Slots behind the last part stay zero.
  for (uint32_t i = 0; i < count && i < object_part_limit; ++i) {
    const uint8_t* part = parts + object_part_size * i;
    uint8_t* out = header + header_first_part + header_part_size * i;
    std::memcpy(out + header_part_position, part + part_position, part_position_size);
    std::memcpy(out + header_part_second_position, part + part_second_position,
                part_second_position_size);
    std::memcpy(out + header_part_options, part + part_options, part_options_size);
    std::memcpy(out + header_part_mesh, part + part_mesh_signature, 16);
  }
}

int32_t treat_request_get_object_container_and_items(uint8_t channel, uint32_t session,
                                                     const uint8_t* job) {
  const copy_answer answer = copy_object(channel, session, job);
  // An empty event means the request was refused. The function returns 0 either way, so its caller
  // cannot tell a refusal from a copy.
  if (!answer.event.empty())
    server_io().put_job(channel_number{channel}, connection_number{session},
                        answer.event.data(), uint32_t(answer.event.size()));
  return 0;
}

}  // namespace tavrin

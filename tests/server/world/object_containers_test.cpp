/*
 * Asks the server for a copy of an object, with or without buying it, and checks the answer, the
 * stored rows and the balances. SetUp stores one lamp with mesh parts and items; each test builds
 * a request with copy_request and passes it to copy, which runs it through the dispatcher for a
 * session. Session 4 acts as the lamp's owner, 3 as a visitor and 1 as the resident. Refusals are
 * read from the events sent, since the dispatcher returns 0 for them too.
 */
#include "server/world/object_containers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/bytes.h"
#include "foundation/object_rights.h"
#include "object_request_fixture.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_srv_trans.h"
#include "server/world/object_pages.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t lamp_id = 300;
constexpr uint16_t lamp_nr = 5;
constexpr uint32_t lamp_price = 50;

// The fields that are chosen per item; put_item derives the others from the number.
struct item {
  uint32_t number;
  std::string name;
  uint8_t type;
};

class ObjectContainers : public ObjectRequestWorld {
 protected:
  void SetUp() override {
    ObjectRequestWorld::SetUp();
    // The lamp in A: owner 0x44, four mesh parts, three items, for sale to
    // anyone at 50.
    lamp = live_object(area_a, lamp_nr, lamp_id, neighbour, resident,
                       new_object_attributes | object_anyone_buy, 4);
    std::memcpy(&lamp[object_name], "Lamp", 4);
    put_u32le(&lamp[object_price], lamp_price);
    // Each byte holds its own offset, so a copy taken from a shifted place does not match.
    for (uint32_t i = object_move_settings; i < object_move_settings + 6; ++i) lamp[i] = uint8_t(i);
    lamp[object_mesh_part_count] = 4;
    for (uint32_t i = 0; i < object_parts_size; ++i) parts[i] = uint8_t(i * 13 + 1);
    {
      // The scope ends the transaction once the parts are written; the inserts below run outside
      // it.
      server_transaction transaction;
      ASSERT_EQ(write_meshes(parts, lamp.data()), 0);
    }
    put_object(lamp);
    // Numbers and names are out of step on purpose: sorting by name gives items 1, 0, 2, which
    // sorting by number would not.
    put_item(lamp_id, {0, "b", 4});
    put_item(lamp_id, {1, "a", 1});
    put_item(lamp_id, {2, "c", 12});
    // Belongs to another object and must not turn up in the lamp's copy.
    put_item(101, {0, "other", 5});
    // Drops what was sent during the preparation, so the tests see only answers to their own
    // requests.
    rio.sent.clear();
  }

  static void put_item(uint32_t object_id, const item& it) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object_id);
    put_u32le(row + item_number, it.number);
    row[item_type] = it.type;
    // Cost, content, state and settings all depend on the number, so an entry in the event can be
    // traced to its row: item 2 costs 102 and its content is filled with 0x62.
    put_u16le(row + item_cost, uint16_t(100 + it.number));
    std::memcpy(row + item_name, it.name.data(), it.name.size());
    std::memset(row + item_content, 0x60 + int(it.number), 16);
    row[item_state] = uint8_t(it.number);
    for (int i = 0; i < 20; ++i) row[item_settings + i] = uint8_t(0xA0 + i + it.number);
    ASSERT_EQ(db_insert(server_tables[table_object_item2], row, sizeof row), 0);
  }

  // Thirteen bytes: type at 0, area x and y at 4 and 5, number at 6, the buy flag at 8 and the
  // agreed price at 9. The price is signed, so -1 goes out as four FF bytes.
  static bytes copy_request(uint16_t area, uint16_t nr, bool buy, int32_t price) {
    bytes job(13, 0);
    put_u32le(job.data(), REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
    job[4] = area_x(area);
    job[5] = area_y(area);
    put_u16le(&job[6], nr);
    job[8] = buy ? 1 : 0;
    put_u32le(&job[9], uint32_t(price));
    return job;
  }
  int32_t copy(uint32_t session, const bytes& job) {
    return test::dispatched_result(session, job);
  }

  // Local copies of what SetUp stored, used as the source of the expected header.
  bytes lamp;
  uint8_t parts[object_parts_size];
};

// The owner takes a copy: the header from the record and the parts, the
// items by name; nothing is written.
TEST_F(ObjectContainers, ACopyCarriesTheHeaderPartsAndItemsByName) {
  const auto before = snapshot();
  ASSERT_EQ(copy(4, copy_request(area_a, lamp_nr, false, 0)), 0);
  EXPECT_TRUE(snapshot() == before);
  const bytes* event = sent_to(4, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  ASSERT_NE(event, nullptr);
  // 45 bytes of head, 2640 of header and 4 of item count make 2689; three items of 80 bytes
  // follow.
  ASSERT_EQ(event->size(), 2689u + 3 * 80);
  const uint8_t* e = event->data();
  EXPECT_EQ(get_u32le(e + 4), 1u);
  EXPECT_EQ(bytes(e + 8, e + 45), bytes(37, 0));
  const uint8_t* h = e + 45;
  const uint8_t* row = lamp.data();
  // (header offset, source, size) ranges; everything else zero.
  struct range {
    uint32_t at;
    const uint8_t* from;
    uint32_t size;
  };
  std::vector<range> ranges = {{0, row + 26, 15}, {16, row + 65, 6}, {22, row + 118, 94}};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t* part = parts + 160 * i;
    // A part takes 78 bytes, so part 3 starts at 144 + 234 = 378 and ends at 456. Byte 29 of each
    // is a gap and has to be zero.
    const uint32_t at = 144 + 78 * i;
    ranges.push_back({at, part + 8, 14});
    ranges.push_back({at + 14, part + 24, 15});
    ranges.push_back({at + 30, part + 72, 32});
    ranges.push_back({at + 62, part + 112, 16});
  }
  // Starts as zeros, so the comparison also covers the gaps between the ranges and the space of
  // unused parts.
  bytes expected(2640, 0);
  for (const range& r : ranges) std::memcpy(&expected[r.at], r.from, r.size);
  // The number of parts, in the byte just before the first part.
  expected[143] = 4;
  EXPECT_EQ(bytes(h, h + 2640), expected);

  EXPECT_EQ(get_u32le(e + 2685), 3u);
  const uint32_t numbers_by_name[] = {1, 0, 2};  // a, b, c
  const uint8_t types[] = {1, 4, 12};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t* entry = e + 2689 + 80 * i;
    const uint32_t n = numbers_by_name[i];
    EXPECT_EQ(get_u32le(entry), n);
    EXPECT_EQ(entry[4], types[i]);
    EXPECT_EQ(entry[5], n);
    EXPECT_EQ(entry[6], uint8_t('a' + i));
    EXPECT_EQ(entry[7], 0);
    EXPECT_EQ(get_u16le(entry + 38), 100 + n);
    EXPECT_EQ(bytes(entry + 40, entry + 56), bytes(16, uint8_t(0x60 + n)));
    for (int k = 0; k < 20; ++k) EXPECT_EQ(entry[56 + k], uint8_t(0xA0 + k + n));
    EXPECT_EQ(get_u32le(entry + 76), 0u);
  }
}

TEST_F(ObjectContainers, AnObjectWithoutPartsOrItemsGivesTheBareEvent) {
  ASSERT_EQ(copy(1, copy_request(area_a, 0, false, 0)), 0);  // object 100, the resident's
  const bytes* event = sent_to(1, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(event->size(), 2689u);
  // Without parts or items the event keeps its full fixed size; just the two counts are 0.
  EXPECT_EQ((*event)[45 + 143], 0);
  EXPECT_EQ(get_u32le(event->data() + 2685), 0u);
}

// Refusals and the buyer's question; none of them writes or pays.
TEST_F(ObjectContainers, RefusalsAndTheBelowPriceAskMoveNothing) {
  struct request_case {
    const char* what;
    uint32_t session;
    uint16_t nr;
    bool buy;
    int32_t price;
    seen_event answer;
  };
  const uint32_t ask = EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT, error = EVENT_TYPE_OBJECT_ERROR;
  // A missing object and a tombstone give the same code 5. Any offer under 50 gets the question,
  // not an error. The offer of -1 shows that prices compare as signed: unsigned it would be far
  // above 50 and pass.
  const request_case cases[] = {
      {"no object at that number", 1, 9, false, 0, {1, error, 5}},
      {"a tombstone", 1, 2, false, 0, {1, error, 5}},
      {"a visitor takes", 3, lamp_nr, false, 0, {3, error, 2}},
      {"a visitor buys what is not for sale", 3, 0, true, 1000, {3, error, 2}},
      {"an agreed price below the price", 3, lamp_nr, true, lamp_price - 1, {3, ask}},
      {"a negative agreed price", 3, lamp_nr, true, -1, {3, ask}},
      {"a payment that fails", 3, lamp_nr, true, lamp_price, {3, error, 9}},
  };
  // Taken once and compared after each case, so the first case that writes something is named in
  // the failure.
  const auto before = snapshot();
  for (const request_case& c : cases) {
    EXPECT_EQ(copy(c.session, copy_request(area_a, c.nr, c.buy, c.price)), 0) << c.what;
    EXPECT_EQ(take_events(), std::vector<seen_event>{c.answer}) << c.what;
    EXPECT_TRUE(snapshot() == before) << c.what;
  }

  copy(3, copy_request(area_a, lamp_nr, true, lamp_price - 1));
  const bytes* event = sent_to(3, EVENT_TYPE_ASK_MONEY_TO_BUY_OBJECT);
  ASSERT_NE(event, nullptr);
  // Type, 16 bytes of owner, 32 of name, 4 of price, 2 of area and 2 of number: 60 bytes, enough
  // to ask the buyer and repeat the request.
  ASSERT_EQ(event->size(), 60u);
  const uint8_t* e = event->data();
  EXPECT_EQ(bytes(e + 4, e + 20), bytes(16, neighbour));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 20)), "Lamp");
  EXPECT_EQ(get_u32le(e + 52), lamp_price);
  EXPECT_EQ(e[56], area_x(area_a));
  EXPECT_EQ(e[57], area_y(area_a));
  EXPECT_EQ(get_u16le(e + 58), lamp_nr);
}

// The full price pays the owner 95 % and hands the copy over; a buyer short
// of money gets code 9 and no money moves.
TEST_F(ObjectContainers, TheFullPricePaysTheOwnerAndAShortBuyerNothing) {
  // Balances count hundredths of the price unit: a price of 50 takes 5000 from the visitor and
  // gives the neighbour 4750.
  put_account(visitor, 100 * lamp_price);
  put_account(neighbour, 0);
  ASSERT_EQ(copy(3, copy_request(area_a, lamp_nr, true, lamp_price)), 0);
  EXPECT_NE(sent_to(3, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS), nullptr);
  EXPECT_EQ(balance_of(visitor), 0);
  EXPECT_EQ(balance_of(neighbour), 95 * lamp_price);

  take_events();
  // The visitor's balance is now 0, so the same request fails at the payment and both balances
  // must stay as they were.
  ASSERT_EQ(copy(3, copy_request(area_a, lamp_nr, true, lamp_price)), 0);
  EXPECT_EQ(take_events(), (std::vector<seen_event>{{3, EVENT_TYPE_OBJECT_ERROR, 9}}));
  EXPECT_EQ(balance_of(visitor), 0);
  EXPECT_EQ(balance_of(neighbour), 95 * lamp_price);
}

// A buyable object priced 0 is handed over without a payment.
TEST_F(ObjectContainers, AFreeObjectIsBoughtWithoutPaying) {
  // An offer of 0 is not below a price of 0, so the buyer is not asked either.
  change_object(lamp_id, [](uint8_t* row) { put_u32le(row + object_price, 0); });
  ASSERT_EQ(copy(3, copy_request(area_a, lamp_nr, true, 0)), 0);
  EXPECT_EQ(take_events(),
            (std::vector<seen_event>{{3, EVENT_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS}}));
}

TEST_F(ObjectContainers, ASessionNoLongerValidIsDropped) {
  reset_session_state(3);
  // This is the one case with a result other than 0, and no event explains it to the client.
  EXPECT_EQ(copy(3, copy_request(area_a, lamp_nr, false, 0)), -1);
  EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace tavrin::test

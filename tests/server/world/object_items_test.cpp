// Object items: names and numbers through a table of request sequences
// (read back through the listing, in name order), the item limit, cut
// numbered names, the object's weight with its items, listings of scripts,
// and the script locks of sessions that show the same script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "foundation/object_rights.h"
#include "object_request_fixture.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/object_items.h"
#include "server/world/script_locks.h"
#include "server/world/world_sessions.h"
#include "tests/server/core/trace_capture.h"

namespace tavrin::test {
namespace {

constexpr uint32_t attributes_type = EVENT_TYPE_UPDATE_OBJECT_ATTRIBUTES,
                   added_type = EVENT_TYPE_OBJECT_ITEM_ADDED;
constexpr uint32_t object = 300;  // in area A, owner 0x11 (session 1), weight 1

class ObjectItemsTest : public ObjectRequestWorld {
 protected:
  // Each test starts with one live object at number 5 of area A, weight 1, and with area A already
  // charged 5 units of weight. The weight test counts on both numbers: three items of cost 1 raise
  // the object from 1 to 3 and the area from 5 to 7.
  void SetUp() override {
    ObjectRequestWorld::SetUp();
    put_object(live_object(area_a, 5, object, resident, resident, new_object_attributes, 1));
    put_area(10, 10, 1, 7, 5, 9000);
    // The world session slots outlive a test, so they are reset both here and in TearDown.
    // Otherwise a script watch or lock left by one test would send events to sessions of the next.
    for (uint32_t s = 0; s < 8; ++s) world_session_of(s) = {};
  }
  void TearDown() override {
    for (uint32_t s = 0; s < 8; ++s) world_session_of(s) = {};
    ObjectRequestWorld::TearDown();
  }

 public:
  // Layout of the 77 bytes: request type at 0, object id at 4, item type at 8, name at 9 to 40,
  // content signature at 41 to 56, settings at 57. A name of 32 characters fills its field and
  // leaves no NUL. Without a content pointer the signature stays all zero.
  static std::vector<uint8_t> add_job(uint32_t id, const std::string& name, uint8_t type = 6,
                                      const uint8_t* content = nullptr) {
    std::vector<uint8_t> job(77, 0);
    put_u32le(job.data(), REQUEST_TYPE_ADD_OBJECT_ITEM);
    put_u32le(job.data() + 4, id);
    job[8] = type;
    std::memcpy(job.data() + 9, name.data(), std::min<size_t>(name.size(), 32));
    if (content) std::memcpy(job.data() + 41, content, 16);
    job[57] = 0x5E;  // settings
    return job;
  }
  // Same fields as an add, but the item number at byte 8 pushes the type, name and content 4 bytes
  // further, to 12, 13 and 45.
  static std::vector<uint8_t> update_job(uint32_t id, uint32_t nr, const std::string& name,
                                         uint8_t type = 6, const uint8_t* content = nullptr) {
    std::vector<uint8_t> job(81, 0);
    put_u32le(job.data(), REQUEST_TYPE_UPDATE_OBJECT_ITEM);
    put_u32le(job.data() + 4, id);
    put_u32le(job.data() + 8, nr);
    job[12] = type;
    std::memcpy(job.data() + 13, name.data(), std::min<size_t>(name.size(), 32));
    if (content) std::memcpy(job.data() + 45, content, 16);
    return job;
  }
  // Requests that carry just an object id and an item number: deleting an item and fetching a
  // script's listing.
  static std::vector<uint8_t> pair_job(uint32_t type, uint32_t id, uint32_t nr) {
    std::vector<uint8_t> job = id_request(type, id, 12);
    put_u32le(job.data() + 8, nr);
    return job;
  }
  // Here the operation comes before the object id, so the item number sits at byte 12 and not at
  // byte 8 as in pair_job.
  static std::vector<uint8_t> lock_job(uint32_t operation, uint32_t id, uint32_t nr) {
    std::vector<uint8_t> job(16, 0);
    put_u32le(job.data(), REQUEST_TYPE_SCRIPT_LOCK);
    put_u32le(job.data() + 4, operation);
    put_u32le(job.data() + 8, id);
    put_u32le(job.data() + 12, nr);
    return job;
  }

  // Through the dispatcher, as the channel-6 thread runs the job.
  static int32_t run(uint32_t session, const std::vector<uint8_t>& job) {
    return test::dispatched_result(session, job);
  }

  // The listing that LOAD_OBJECT_ITEMS answers, as (name, number) pairs.
  std::vector<std::pair<std::string, uint32_t>> listed(uint32_t id) {
    // The outbox is emptied first so that the listing found below can only be the answer to this
    // request, and again at the end so that callers count only what they send next. Events still
    // to be checked must therefore be read before calling this.
    rio.sent.clear();
    std::vector<uint8_t> job = id_request(REQUEST_TYPE_LOAD_OBJECT_ITEMS, 0x7A6, 12);
    put_u32le(job.data() + 8, id);
    EXPECT_EQ(treat_request_load_object_items(6, 1, job.data()), 0);
    const std::vector<uint8_t>* event = sent_to(1, EVENT_TYPE_LOAD_OBJECT_ITEMS);
    std::vector<std::pair<std::string, uint32_t>> out;
    // A fatal assertion returns no value and cannot be used in a function that returns one, so the
    // comma operator records the failure and then returns the empty list.
    if (!event) return ADD_FAILURE() << "no listing", out;
    EXPECT_EQ(get_u32le(event->data() + 4), 0x7A6u);
    EXPECT_EQ(get_u32le(event->data() + 8), id);
    const uint32_t n = get_u32le(event->data() + 12);
    // A 16-byte head is followed by 80 bytes per item, so three items make 256 bytes.
    EXPECT_EQ(event->size(), 16 + 80 * size_t(n));
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* entry = event->data() + 16 + 80 * i;
      // The name starts at byte 6 of the entry. A full 32-byte name has no NUL, so the length is
      // bounded by the field.
      out.push_back({std::string(reinterpret_cast<const char*>(entry + 6),
                                 strnlen(reinterpret_cast<const char*>(entry + 6), 32)),
                     get_u32le(entry)});
    }
    rio.sent.clear();
    return out;
  }

  static uint32_t item_count(uint32_t id) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, id);
    uint32_t n = 0;
    // The first search may land on the starting key itself; later ones must go strictly past the
    // row just read, or the loop would count the same row forever. It ends at the first row of
    // another object or at the end of the table.
    uint16_t mode = search_greater_or_equal;
    while (find_row(server_tables[table_object_item2], row, sizeof row, mode, "key1") &&
           get_u32le(row + item_object_id) == id) {
      ++n;
      mode = search_greater;
    }
    return n;
  }
  static uint16_t weight_of(uint32_t id) { return get_u16le(page_zero(id).data() + object_weight); }
};

struct step {
  uint32_t session;
  std::vector<uint8_t> job;
};
// The steps run in order against an empty item table, and the listing is what must remain, in name
// order and not in the order of the steps.
struct names_case {
  const char* what;
  std::vector<step> steps;
  uint32_t listed_object;
  std::vector<std::pair<std::string, uint32_t>> listing;
};

// A new item gets the highest number in use plus one: with 0, 1 and 2 present, deleting 2 gives 2
// out again, while deleting 0 makes the next one 3. A taken name gets a counter on an add, so
// three adds of "a" give "a", "a2" and "a3", but on an update it leaves the item's old name in
// place.
TEST_F(ObjectItemsTest, NamesAndNumbersOfItems) {
  using T = ObjectItemsTest;
  const std::vector<names_case> cases = {
      {"three items named a",
       {{1, T::add_job(object, "a")}, {1, T::add_job(object, "a")}, {1, T::add_job(object, "a")}},
       object,
       {{"a", 0}, {"a2", 1}, {"a3", 2}}},
      {"the highest number freed is given again",
       {{1, T::add_job(object, "a")},
        {1, T::add_job(object, "b")},
        {1, T::add_job(object, "c")},
        {1, T::pair_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, object, 2)},
        {1, T::add_job(object, "d")}},
       object,
       {{"a", 0}, {"b", 1}, {"d", 2}}},
      {"a lower number freed is never filled",
       {{1, T::add_job(object, "a")},
        {1, T::add_job(object, "b")},
        {1, T::add_job(object, "c")},
        {1, T::pair_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, object, 0)},
        {1, T::add_job(object, "d")}},
       object,
       {{"b", 1}, {"c", 2}, {"d", 3}}},
      {"an update to a taken name keeps the old name",
       {{1, T::add_job(object, "a")}, {1, T::add_job(object, "b")},
        {1, T::update_job(object, 1, "a", 1)}},
       object,
       {{"a", 0}, {"b", 1}}},
      {"an update to a free name renames",
       {{1, T::add_job(object, "a")}, {1, T::add_job(object, "b")},
        {1, T::update_job(object, 1, "z")}},
       object,
       {{"a", 0}, {"z", 1}}},
      {"the listing is in name order",
       {{1, T::add_job(object, "zeta")}, {1, T::add_job(object, "mu")},
        {1, T::add_job(object, "alpha")}},
       object,
       {{"alpha", 2}, {"mu", 1}, {"zeta", 0}}},
      {"no right to modify changes nothing",
       {{1, T::add_job(object, "a")},
        {3, T::add_job(object, "b")},
        {3, T::update_job(object, 0, "c")},
        {3, T::pair_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, object, 0)}},
       object,
       {{"a", 0}}},
      {"missing items and tombstones change nothing",
       {{1, T::add_job(102, "a")},
        {1, T::add_job(999, "a")},
        {1, T::update_job(object, 4, "a")},
        {1, T::pair_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, object, 4)}},
       object,
       {}},
  };
  for (const names_case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // Empties the item table between cases, always deleting the first row until none is found.
      // The block ends the transaction before the steps run. Rows go directly, without the delete
      // request, so the object's weight is not brought back; these cases look only at names and
      // numbers.
      server_transaction t;
      uint8_t row[item_row_size] = {};
      while (find_row(server_tables[table_object_item2], row, sizeof row, search_first, "key1"))
        delete_row(server_tables[table_object_item2], row, sizeof row, "key1");
    }
    // Refused requests also return 0, so this holds for every step. What a refusal did or did not
    // do shows only in the listing.
    for (const step& s : c.steps) EXPECT_EQ(run(s.session, s.job), 0);
    EXPECT_EQ(listed(c.listed_object), c.listing);
  }
}

TEST_F(ObjectItemsTest, RefusalsAreTracedAndTellTheClientNothing) {
  // Item 0 must exist, so that the last refused update gets past the item lookup and fails on its
  // content instead.
  ASSERT_EQ(run(1, add_job(object, "a")), 0);
  rio.sent.clear();
  uint8_t missing[16];
  signature_of(missing, 0x6B);
  // Request i must leave line i of the array below, so the two arrays have to be changed together.
  const std::pair<uint32_t, std::vector<uint8_t>> refused[] = {
      {3, add_job(object, "b")},
      {1, add_job(102, "b")},
      {1, update_job(object, 7, "b")},
      {1, pair_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, object, 7)},
      {1, add_job(object, "b", 1, missing)},
      {1, update_job(object, 0, "b", 1, missing)},
  };
  const char* lines[] = {
      "session 3 : warning: treat_request_add_object_item() : no authorization\r\n",
      "session 1 : warning: treat_request_add_object_item() : object id not found\r\n",
      "session 1 : warning: treat_request_update_object_item() : object item not found\r\n",
      "session 1 : warning: treat_request_delete_object_item() : object item not found\r\n",
      "session 1 : warning: treat_request_add_object_item() : content not found\r\n",
      "session 1 : warning: treat_request_update_object_item() : content not found\r\n",
  };
  const auto before = snapshot();
  for (size_t i = 0; i < std::size(refused); ++i) {
    // A fresh capture for each request, so that a line traced by an earlier refusal cannot satisfy
    // a later check.
    trace_capture trace;
    EXPECT_EQ(run(refused[i].first, refused[i].second), 0);
    EXPECT_NE(trace.text().find(lines[i]), std::string::npos) << lines[i];
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(rio.sent.empty());
  // This comes last because listed() empties the outbox that the check above needs untouched.
  EXPECT_EQ(listed(object), (std::vector<std::pair<std::string, uint32_t>>{{"a", 0}}));
}

// The limit counts items, not numbers: the rows planted here have numbers up to 17998, yet one
// deletion is enough to let an add through.
TEST_F(ObjectItemsTest, AnObjectHoldsAtMost9000Items) {
  {
    server_transaction t;
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object);
    put_u16le(row + item_cost, 1);
    // Rows are inserted directly, which spares 9000 requests. Even numbers leave a gap after each
    // item, so a later add would reveal it if gaps were filled. The names differ because an object
    // cannot hold two items of the same name.
    for (uint32_t n = 0; n < object_item_limit; ++n) {
      put_u32le(row + item_number, n * 2);
      std::snprintf(reinterpret_cast<char*>(row + item_name), 32, "i%u", n);
      insert_row(server_tables[table_object_item2], row, sizeof row);
    }
  }
  rio.sent.clear();
  trace_capture trace;
  EXPECT_EQ(run(1, add_job(object, "one more")), 0);
  EXPECT_NE(trace.text().find("treat_request_add_object_item() : too many items"),
            std::string::npos);
  EXPECT_EQ(item_count(object), object_item_limit);
  EXPECT_TRUE(rio.sent.empty());
  // Deleting one makes room again; the new item takes the highest number + 1.
  EXPECT_EQ(run(1, pair_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, object, 0)), 0);
  EXPECT_EQ(run(1, add_job(object, "one more")), 0);
  const std::vector<uint8_t>* added = sent_to(1, EVENT_TYPE_OBJECT_ITEM_ADDED);
  ASSERT_NE(added, nullptr);
  // The highest planted number is 2 x 8999 = 17998, so the new item is 17999; neither the freed 0
  // nor the gap at 1 is used.
  EXPECT_EQ(get_u32le(added->data() + 8), 2 * (object_item_limit - 1) + 1);
  EXPECT_EQ(item_count(object), object_item_limit);
}

// The counter has to fit in the 32-byte name field, so the name gives up as many characters as the
// counter has digits: 31 x's and "2", but 30 x's and "10". The first item keeps all 32.
TEST_F(ObjectItemsTest, NumberedNamesCutTheNameNeverTheNumber) {
  const std::string long_name(32, 'x');
  for (int i = 0; i < 10; ++i) ASSERT_EQ(run(1, add_job(object, long_name)), 0);
  const auto items = listed(object);
  ASSERT_EQ(items.size(), 10u);
  std::vector<std::pair<std::string, uint32_t>> by_number(10);
  // The listing comes in name order, so the items are put back by number. The object started
  // without items, so ten adds give the numbers 0 to 9, which are valid indexes here. Item n
  // carries the counter n + 1.
  for (const auto& item : items) by_number[item.second] = item;
  EXPECT_EQ(by_number[0].first, long_name);
  EXPECT_EQ(by_number[1].first, std::string(31, 'x') + "2");
  EXPECT_EQ(by_number[8].first, std::string(31, 'x') + "9");
  EXPECT_EQ(by_number[9].first, std::string(30, 'x') + "10");
}

// Follows one unit of weight through an add, a delete and a refusal, checking the object's own
// weight and the area's used weight together, since both must move by the same amount.
TEST_F(ObjectItemsTest, ItemsWeighTheObjectAgainstItsArea) {
  // Three items weigh 3: the area carries 2 more; every change is told.
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(run(1, add_job(object, name)), 0);
  EXPECT_EQ(weight_of(object), 3);
  EXPECT_EQ(weight_used(area_a), 7u);
  rio.sent.clear();
  // These records are cleared along with the outbox, so that the check on publishing after the
  // commit judges only the next add.
  rio.depth_at_put.clear();
  rio.writes_at_batch_end.clear();
  ASSERT_EQ(run(1, add_job(object, "d")), 0);
  // Sessions 1 to 4 all get the attributes event, for the weight going from 3 to 4, before any of
  // them gets the new item.
  const std::vector<seen_event> expected = {
      {1, attributes_type}, {2, attributes_type}, {3, attributes_type}, {4, attributes_type},
      {1, added_type},      {2, added_type},      {3, added_type},      {4, added_type}};
  expect_events_published_after_commit(true);
  EXPECT_EQ(take_events(), expected);
  EXPECT_EQ(weight_of(object), 4);
  EXPECT_NE(activity(1) & activity_item_changed, 0u);

  // Deleting one gives the weight back.
  ASSERT_EQ(run(1, pair_job(REQUEST_TYPE_DELETE_OBJECT_ITEM, object, 3)), 0);
  // Item 3 is the "d" added above, so the object goes from 4 back to 3 and the area from 8 back to
  // 7.
  EXPECT_EQ(weight_of(object), 3);
  EXPECT_EQ(weight_used(area_a), 7u);

  // A full area refuses the next item: nothing stored, one error to the
  // requester naming the mesh request.
  put_area(10, 10, 1, 7, 20000, 9000);
  // Drains the events of the delete, so that the single job counted below is the error.
  take_events();
  const auto before = snapshot();
  ASSERT_EQ(run(1, add_job(object, "e")), 0);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(item_count(object), 3u);
  ASSERT_EQ(rio.sent.size(), 1u);
  EXPECT_EQ(get_u32le(rio.sent[0].job.data()), EVENT_TYPE_OBJECT_ERROR);
  EXPECT_EQ(get_u32le(rio.sent[0].job.data() + 4), REQUEST_TYPE_SET_OBJECT_MESH);
  // Code 1 is the refusal by the area's quota.
  EXPECT_EQ(get_u32le(rio.sent[0].job.data() + 8), 1u);
}

// Covers what a script item adds to a plain one: a reference to its source container, a compile
// result sent to the session that updated it, and a listing that can be fetched later.
TEST_F(ObjectItemsTest, AScriptUpdateAnswersItsCompileLineAndTheListingIsServed) {
  uint8_t source[16], listing_sig[16];
  signature_of(source, 0x51);
  signature_of(listing_sig, 0x52);
  const std::vector<uint8_t> text = bytes_of(3000, 9);
  {
    // Both containers are stored before an item names them, because content that is not stored is
    // refused. The source is just the first 10 bytes of the same text.
    server_transaction t;
    store_container(4, source, 0, 10, text.data());
    store_container(4, listing_sig, 0, uint32_t(text.size()), text.data());
  }
  ASSERT_EQ(run(1, add_job(object, "script", item_type_script, source)), 0);
  EXPECT_EQ(head_of(4, source).count, 1u);
  rio.sent.clear();
  // Session 2 sends the update, so the compile line must go to it and not to session 1, which only
  // hears that the item changed. Naming the same source again must leave its count at 1.
  ASSERT_EQ(run(2, update_job(object, 0, "script", item_type_script, source)), 0);
  EXPECT_EQ(head_of(4, source).count, 1u);
  const std::vector<uint8_t>* line = sent_to(2, EVENT_TYPE_COMPILE_ERROR);
  // Four bytes of type and 120 of text. The length check below shows that at least one NUL ends
  // the text inside its field.
  ASSERT_NE(line, nullptr);
  // The bytes are no script: the compiler's first error, NUL-padded.
  ASSERT_EQ(line->size(), 124u);
  const std::string error_text(reinterpret_cast<const char*>(line->data() + 4));
  EXPECT_EQ(error_text.rfind("line 1 col 1 : ", 0), 0u) << error_text;
  EXPECT_LT(error_text.size(), 120u);
  EXPECT_EQ(sent_to(1, EVENT_TYPE_COMPILE_ERROR), nullptr);
  const std::vector<uint8_t>* updated = sent_to(1, EVENT_TYPE_OBJECT_ITEM_UPDATED);
  ASSERT_NE(updated, nullptr);
  // The item's entry starts at byte 8 of the event, and its state is byte 5 of that entry. A
  // script that does not compile is not running.
  EXPECT_EQ((*updated)[8 + 5], item_state_not_running);

  // No listing yet: traced, nothing sent. Then the stored listing.
  rio.sent.clear();
  ASSERT_EQ(run(1, pair_job(REQUEST_TYPE_GET_LISTING, object, 0)), 0);
  EXPECT_TRUE(rio.sent.empty());
  {
    server_transaction t;
    // Only the object id is filled in; the zeros in the rest of the row match item number 0, the
    // script added above.
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object);
    ASSERT_TRUE(find_row(server_tables[table_object_item2], row, sizeof row, search_equal, "key1"));
    std::memcpy(row + item_report, listing_sig, 16);
    update_row(server_tables[table_object_item2], row, sizeof row, "key1");
  }
  ASSERT_EQ(run(1, pair_job(REQUEST_TYPE_GET_LISTING, object, 0)), 0);
  const std::vector<uint8_t>* reply = sent_to(1, REPLY_TYPE_CONTAINERS);
  ASSERT_NE(reply, nullptr);
  // 5 + 22 + 3000 bytes. The 22 are the kind at 5, a zero at 6, the signature at 7 to 22 and the
  // length at 23 to 26, so the text starts at 27.
  ASSERT_EQ(reply->size(), 5 + 22 + text.size());
  EXPECT_EQ((*reply)[4], 3);
  EXPECT_EQ((*reply)[5], 4);
  EXPECT_EQ((*reply)[6], 0);
  EXPECT_EQ(std::memcmp(reply->data() + 7, listing_sig, 16), 0);
  EXPECT_EQ(get_u32le(reply->data() + 23), text.size());
  EXPECT_EQ(std::vector<uint8_t>(reply->begin() + 27, reply->end()), text);
}

// Watching and locking work on the object id and item number alone: no item 7 or 8 is stored here.
// The steps build on each other, since each session's watch and lock last until it changes them or
// is released.
TEST_F(ObjectItemsTest, SessionsShowingAScriptHearItsLock) {
  // Returns who was told what and empties the outbox, so each call covers just the steps since the
  // last one. It also checks that every event is about item 7, so an event for item 8 would fail
  // here.
  auto lock_events = [&] {
    std::vector<std::pair<uint32_t, uint8_t>> out;  // (session, locked)
    for (const sent_job& j : rio.sent) {
      EXPECT_EQ(get_u32le(j.job.data()), EVENT_TYPE_SCRIPT_LOCK);
      EXPECT_EQ(j.job.size(), script_lock_event_size);
      EXPECT_EQ(get_u32le(j.job.data() + 4), object);
      EXPECT_EQ(get_u32le(j.job.data() + 8), 7u);
      out.push_back({j.session, j.job[12]});
    }
    rio.sent.clear();
    return out;
  };
  using events = std::vector<std::pair<uint32_t, uint8_t>>;
  ASSERT_EQ(run(1, lock_job(script_lock_watch, object, 7)), 0);
  ASSERT_EQ(run(2, lock_job(script_lock_watch, object, 7)), 0);
  // Session 4 watches another script of the same object and so must stay out of every list below.
  ASSERT_EQ(run(4, lock_job(script_lock_watch, object, 8)), 0);
  EXPECT_EQ(lock_events(), events{});
  ASSERT_EQ(run(1, lock_job(script_lock_lock, object, 7)), 0);
  // The holder itself is not told, only the other session showing the script.
  EXPECT_EQ(lock_events(), (events{{2, 1}}));
  // A late watcher is told at once.
  ASSERT_EQ(run(3, lock_job(script_lock_watch, object, 7)), 0);
  EXPECT_EQ(lock_events(), (events{{3, 1}}));
  // The holder's connection ends (the channel thread's call).
  release_script_lock(1);
  EXPECT_EQ(lock_events(), (events{{2, 0}, {3, 0}}));
  EXPECT_EQ(world_session_of(1).script_lock.object_id, 0u);
  // A session that is gone hears nothing; unlocking without a lock tells
  // nobody.
  ASSERT_EQ(run(2, lock_job(script_lock_lock, object, 7)), 0);
  // Session 1 is missing from this list because its release also ended its watch.
  EXPECT_EQ(lock_events(), (events{{3, 1}}));
  rio.active[3] = false;
  ASSERT_EQ(run(2, lock_job(script_lock_unlock, object, 7)), 0);
  EXPECT_EQ(lock_events(), events{});
  ASSERT_EQ(run(4, lock_job(script_lock_unlock, object, 8)), 0);
  EXPECT_EQ(lock_events(), events{});
  // The muting administrator flag: the request is ignored.
  session_of(4).at(session_admin_flags)[2] = 1;
  // The request still returns 0, so only the lock state shows that it was ignored.
  ASSERT_EQ(run(4, lock_job(script_lock_lock, object, 8)), 0);
  EXPECT_FALSE(world_session_of(4).script_lock.locked);
  // Not valid: -1.
  EXPECT_EQ(run(9, lock_job(script_lock_watch, object, 7)), -1);
}

// A session has one script slot, so turning to script 8 gives up the lock on 7, and the watcher of
// 7 has to hear of it or it would go on showing the script as locked.
TEST_F(ObjectItemsTest, GivingUpALockByWatchingAnotherScriptReleasesIt) {
  ASSERT_EQ(run(2, lock_job(script_lock_watch, object, 7)), 0);
  ASSERT_EQ(run(1, lock_job(script_lock_lock, object, 7)), 0);
  rio.sent.clear();
  ASSERT_EQ(run(1, lock_job(script_lock_watch, object, 8)), 0);
  // Exactly one job: session 2 gets the unlock, and session 1 gets nothing, as nobody holds script
  // 8.
  ASSERT_EQ(rio.sent.size(), 1u);
  EXPECT_EQ(rio.sent[0].session, 2u);
  EXPECT_EQ(rio.sent[0].job[12], 0);
}

}  // namespace
}  // namespace tavrin::test

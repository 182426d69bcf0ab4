/*
 * Checks the list of items inside an object: how one item record becomes a line of text, and how
 * queued events change the list state and its view. Events go into a queue, and draining it
 * applies them in order to the state, which holds the object, the awaited request and the items.
 * Lines and notifications reach the window only through callbacks, which a recorder replaces here.
 */
#include "meshio/object_item_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "foundation/bytes.h"

namespace tavrin {
namespace {

// Builds a raw record at the byte offsets the code under test reads. The rest stays zero, which
// ends a short name; a name of 32 bytes fills its field and has no terminator.
object_item make_item(uint32_t number, uint8_t kind, uint8_t state, const std::string& name, uint16_t shown) {
  object_item item{};
  put_u32le(item.data() + object_item_record::item_number, number);
  item[object_item_record::kind] = kind;
  item[object_item_record::state] = state;
  std::memcpy(item.data() + object_item_record::name, name.data(), std::min<size_t>(name.size(), 32));
  put_u16le(item.data() + object_item_record::number_shown, shown);
  return item;
}

TEST(ObjectItemList, LineFormat) {
  const struct {
    object_item item;
    std::string line;
  } cases[] = {
      {make_item(1, 0, 0, "hull", 7), "   7 MSH  hull"},
      {make_item(1, 1, 3, "wood", 12), "  12 TEX  wood"},
      {make_item(1, 4, 0, "door", 1234), "1234 SCR* door"},
      {make_item(1, 4, 1, "door", 0), "   0 SCR* door"},
      {make_item(1, 4, 2, "door", 0), "   0 SCR  door"},
      {make_item(1, 4, 3, "door", 65535), "65535 SCR! door"},
      {make_item(1, 12, 0, "bell", 5), "   5 WAV  bell"},
      {make_item(1, 13, 3, "odd", 5), "   5 ???  odd"},
      {make_item(1, 255, 0, "", 5), "   5 ???  "},
      {make_item(1, 2, 0, std::string(32, 'n'), 9999), "9999 OBJ  " + std::string(32, 'n')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_object_item_line(c.item), c.line);
    EXPECT_LE(format_object_item_line(c.item).size(), 46u);
  }
  const char* codes[] = {"MSH", "TEX", "OBJ", "FOL", "SCR", "BIN", "DTA", "BVH", "MOV", "SHP", "PAR", "PHO", "WAV"};
  // Four number places and a space come first, so the code starts at offset 5.
  for (uint8_t kind = 0; kind < 13; ++kind)
    EXPECT_EQ(format_object_item_line(make_item(1, kind, 2, "x", 1)).substr(5, 3), codes[kind]);
}

// A recording view of list control 5010 and of the windows it notifies.
struct recorded_view {
  std::vector<std::string> lines{"header"};
  std::vector<std::string> calls;
  object_item_list_view view() {
    object_item_list_view v;
    v.add_line = [this](std::string_view line) { lines.emplace_back(line); };
    v.set_line_text = [this](int32_t line, std::string_view text) {
      // at() throws on a line that does not exist, so a wrong line number fails the test instead
      // of writing outside the vector.
      lines.at(size_t(line)) = std::string(text);
    };
    v.select_line = [this](int32_t line) { calls.push_back("select " + std::to_string(line)); };
    v.item_added = [this] { calls.push_back("203"); };
    v.notify_scripts = [this](uint32_t value) { calls.push_back("scripts " + std::to_string(value)); };
    return v;
  }
};

object_item_event full_list(uint32_t object, uint32_t request, std::vector<object_item> items) {
  object_item_event e;
  e.kind = object_item_event_kind::full_list;
  e.object_id = object;
  e.request = request;
  e.items = std::move(items);
  return e;
}

object_item_event one_item(object_item_event_kind kind, uint32_t object, const object_item& item) {
  object_item_event e;
  e.kind = kind;
  e.object_id = object;
  e.items = {item};
  return e;
}

object_item_event deleted(uint32_t object, uint32_t number) {
  object_item_event e;
  e.kind = object_item_event_kind::deleted;
  e.object_id = object;
  e.item_number = number;
  return e;
}

TEST(ObjectItemList, EventsBeforeAndAfterTheFullList) {
  object_item_event_queue queue;
  object_item_list_state state;
  // State 1 waits for the full list of object 42 under request 5; state 2, checked below, means it
  // has been loaded.
  state.list_state = 1;
  state.object_id = 42;
  state.pending_request = 5;
  recorded_view rec;
  const object_item script = make_item(10, 4, 1, "door", 1);
  const object_item texture = make_item(11, 1, 0, "wood", 2);

  // Before the list: an addition is dropped, a list of another request too.
  queue.push(one_item(object_item_event_kind::added, 42, texture));
  queue.push(full_list(42, 4, {script}));
  EXPECT_EQ(object_item_event_count(queue), 2u);
  // Ignored events still leave the queue. The result is true in this test when items were loaded,
  // added or deleted, and false when events were dropped or merely updated an item.
  EXPECT_FALSE(drain_object_item_events(queue, state, rec.view()));
  EXPECT_EQ(object_item_event_count(queue), 0u);
  EXPECT_EQ(state.list_state, 1);
  EXPECT_TRUE(state.items.empty());
  EXPECT_TRUE(rec.calls.empty());

  // Another object's list is ignored; the pending one loads.
  queue.push(full_list(43, 5, {texture}));
  queue.push(full_list(42, 5, {script, texture}));
  EXPECT_TRUE(drain_object_item_events(queue, state, rec.view()));
  EXPECT_EQ(state.list_state, 2);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"header", "   1 SCR* door", "   2 TEX  wood"}));
  ASSERT_EQ(state.items.size(), 2u);

  // An addition now counts and tells the main window.
  queue.push(one_item(object_item_event_kind::added, 42, make_item(12, 12, 0, "bell", 3)));
  EXPECT_TRUE(drain_object_item_events(queue, state, rec.view()));
  EXPECT_EQ(rec.lines.back(), "   3 WAV  bell");
  // This is the first recorded call, so loading the full list sent no notification of its own.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"203"}));

  // The script selected for editing stops: its line and the script window.
  state.script_item = 10;
  queue.push(one_item(object_item_event_kind::updated, 42, make_item(10, 4, 3, "door", 1)));
  queue.push(one_item(object_item_event_kind::updated, 42, make_item(11, 1, 0, "oak", 2)));
  // Item 99 is not in the list; its update must add no line and change none.
  queue.push(one_item(object_item_event_kind::updated, 42, make_item(99, 1, 0, "none", 9)));
  EXPECT_FALSE(drain_object_item_events(queue, state, rec.view()));
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"header", "   1 SCR! door", "   2 TEX  oak", "   3 WAV  bell"}));
  EXPECT_EQ(rec.calls.back(), "scripts 203");
  EXPECT_EQ(state.items[1][object_item_record::name], 'o');

  // Deleting the middle item selects its line and drops it from the array.
  queue.push(deleted(42, 11));
  queue.push(deleted(42, 77));
  EXPECT_TRUE(drain_object_item_events(queue, state, rec.view()));
  EXPECT_EQ(rec.calls.back(), "select 2");
  ASSERT_EQ(state.items.size(), 2u);
  EXPECT_EQ(get_u32le(state.items[1].data()), 12u);
}

TEST(ObjectItemList, QueueKeepsArrivalOrderAcrossThreads) {
  object_item_event_queue queue;
  std::thread producer([&] {
    for (uint32_t k = 0; k < 1000; ++k) queue.push(deleted(1, k));
  });
  // Joined before the first take, so the test covers order over a thread change, not pushing and
  // taking at the same time.
  producer.join();
  object_item_event e;
  for (uint32_t k = 0; k < 1000; ++k) {
    ASSERT_EQ(take_object_item_event(queue, e), 0);
    EXPECT_EQ(e.item_number, k);
  }
  // -1 reports an empty queue and does not wait for another event.
  EXPECT_EQ(take_object_item_event(queue, e), -1);
}

}  // namespace
}  // namespace tavrin

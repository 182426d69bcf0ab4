// Wearing objects: the limits of the worn table with their messages, the
// restrictions and limits worn objects impose, the inventory window that
// bit 3 closes, taking off, the table read at start and sent again after a
// world entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/language.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_notices.h"
#include "inventory/inventory_tree.h"
#include "inventory/worn_objects.h"
#include "protocol/jobs_appearance.h"
#include "tests/inventory/wearing_fixture.h"

namespace tavrin {
namespace {

using test::WearingTest;

// Builds 32 zeroed bytes with the flags in the first four and floats at the given offsets. The
// level byte is written last, at 31, so a float must start at 27 or lower to keep all its bytes.
std::vector<uint8_t> attachment(uint32_t flags, std::vector<std::pair<size_t, float>> values = {},
                                uint8_t levels = 0) {
  std::vector<uint8_t> data(32);
  put_u32le(data.data(), flags);
  for (const auto& [offset, value] : values) put_f32le(data.data() + offset, value);
  data[31] = levels;
  return data;
}

// Does nothing when called; the tests install it because a listener being set is what counts as an
// open inventory window.
void note_listener(uint32_t) {}

// Restores the global language in its destructor, so it is put back even when a failed ASSERT
// leaves the test early.
struct language_scope {
  explicit language_scope(uint8_t language) : saved(language_index) { language_index = language; }
  ~language_scope() { language_index = saved; }
  uint8_t saved;
};

TEST_F(WearingTest, WearingPastTheLimitsIsRefusedWithItsMessage) {
  {
    language_scope french(language_french);
    // Fills all 32 slots with light objects. Their total of 320 is far below the weight limit, so
    // the next refusal can come only from the number of objects.
    for (uint32_t i = 0; i < worn_slot_count; ++i) ASSERT_EQ(wear(add_object(i, 10), true), 0);
    const auto extra = add_object(99, 10);
    EXPECT_EQ(wear(extra, true), -1);
    EXPECT_FALSE(row_worn(extra.key));
    ASSERT_EQ(client_.messages.size(), 1u);
    EXPECT_EQ(client_.messages[0], u"Erreur|Votre avatar porte trop d'objets");
    EXPECT_EQ(worn_objects().count, 32);
    EXPECT_EQ(worn_objects().weight, 320);
    EXPECT_EQ(client_.attached.size(), 32u);
  }
  // Empties the table in memory; the rows stored above keep their worn flags. That does not
  // disturb the next part, because nothing here collects the table from the rows again.
  clear_worn_objects();
  client_.messages.clear();
  struct row {
    uint8_t language;
    const char16_t* message;
  };
  const row rows[] = {{language_english, u"Error|Your avatar is wearing too heavy objects"},
                      {language_german, u"Fehler|Ihr Avatar trägt zu schwere Gegenstände"}};
  // Starts above the numbers used before, 0 to 31 and 99, so that the new objects get signs of
  // their own.
  uint32_t n = 200;
  for (const row& r : rows) {
    language_scope language(r.language);
    clear_worn_objects();
    client_.messages.clear();
    ASSERT_EQ(wear(add_object(n++, 5000), true), 0);
    // 5000 + 5000 would make 10000 and is refused, leaving the weight at 5000. The later 3000
    // brings it to exactly 8000 and is accepted, so the limit itself is still allowed.
    const auto second = add_object(n++, 5000);
    EXPECT_EQ(wear(second, true), -1);
    EXPECT_FALSE(row_worn(second.key));
    ASSERT_EQ(client_.messages.size(), 1u);
    EXPECT_EQ(client_.messages[0], r.message);
    EXPECT_EQ(worn_objects().weight, 5000);
    // 3000 more still fits exactly.
    EXPECT_EQ(wear(add_object(n++, 3000), true), 0);
  }
}

// Stores its container by hand, because add_object builds a complete one. The refusal must leave
// no trace: no slot taken and no attachment queued.
TEST_F(WearingTest, AnObjectContainerShorterThanItsHeaderIsNotWorn) {
  const std::array<uint8_t, 16> sign = test::test_sign(4242);
  std::vector<uint8_t> short_content(100);
  int64_t key;
  {
    inventory_transaction transaction;
    store_inventory_container(item_object, sign.data(), short_content.data(), uint32_t(short_content.size()));
    key = add_inventory_item(item_object, sign.data(), "short", 0, objects_folder, nullptr, 0, -1, 0);
    commit_or_fail(transaction, "test");
  }
  EXPECT_EQ(wear({key, sign}, true), -1);
  EXPECT_EQ(worn_objects().count, 0);
  EXPECT_TRUE(client_.attached.empty());
}

TEST_F(WearingTest, RestrictionsCombineTheWornObjectsFlagsAndLimits) {
  // Flags 0x100, 0x200, 0x400, 0x800 and 0x4000 go with the floats at bytes 4, 8, 12, 16 and 20,
  // which end up in limits 0 to 4. The last byte packs two levels, one in each half.
  const auto a = add_object(1, 1, attachment(0x100 | 0x400 | 0x8000 | 0x4, {{4, 12.5f}, {12, -3.0f}}, 0x21));
  const auto b = add_object(2, 1, attachment(0x100 | 0x200 | 0x4000 | 0x8000, {{4, 7.0f}, {8, 2.0f}, {20, 40.0f}},
                                             0x13));
  const auto c = add_object(3, 1, attachment(0x800, {{4, 1.0f}, {16, 0.5f}}));  // bit 8 clear: byte 4 unused
  for (const auto& item : {a, b, c}) ASSERT_EQ(wear(item, true), 0);
  // The combined flags are the union of all three objects' flags, whichever object brought them.
  EXPECT_EQ(worn_restrictions.load(), 0x100u | 0x200 | 0x400 | 0x800 | 0x4000 | 0x8000 | 0x4);
  const worn_limits_record limits = worn_limits();
  // The lowest value wins: 12.5 from a and 7.0 from b give 7.0. The 1.0 in c would be lower still,
  // but does not count without its flag.
  EXPECT_EQ(limits.limits[0], 7.0f);
  EXPECT_EQ(limits.limits[1], 2.0f);
  EXPECT_EQ(limits.limits[2], 0.0f);  // a negative value counts as 0
  EXPECT_EQ(limits.limits[3], 0.5f);
  EXPECT_EQ(limits.limits[4], 40.0f);
  // The highest level wins in each half of the byte: 0x21 and 0x13 have low halves 1 and 3, giving
  // 3, and high halves 2 and 1, giving 2.
  EXPECT_EQ(limits.levels[0], 3);
  EXPECT_EQ(limits.levels[1], 2);
  EXPECT_FALSE(worn_restriction_changed.load());

  // Bit 13 appearing and going is flagged each time.
  const auto watched = add_object(4, 1, attachment(0x2000));
  ASSERT_EQ(wear(watched, true), 0);
  // The exchange reads the mark and clears it together, so the following check sees only what
  // happens after this point.
  EXPECT_TRUE(worn_restriction_changed.exchange(false));
  // Taking off an object without bit 13 while another still has it must not raise the mark,
  // although the other restrictions change.
  ASSERT_EQ(wear(a, false), 0);
  EXPECT_FALSE(worn_restriction_changed.load());
  ASSERT_EQ(wear(watched, false), 0);
  EXPECT_TRUE(worn_restriction_changed.exchange(false));

  for (const auto& item : {b, c}) ASSERT_EQ(wear(item, false), 0);
  // With nothing worn, the restrictions go back to zero, the limits to worn_limit_none and the
  // levels to 0, rather than keeping the last object's values.
  EXPECT_EQ(worn_restrictions.load(), 0u);
  const worn_limits_record none = worn_limits();
  for (float limit : none.limits) EXPECT_EQ(limit, worn_limit_none);
  EXPECT_EQ(none.levels[0], 0);
  EXPECT_EQ(none.levels[1], 0);
  // Slots follow the order of wearing, so a, b, c and watched had 0 to 3. They were taken off as
  // a, watched, b, c, hence 0, 3, 1, 2.
  EXPECT_EQ(client_.detached, (std::vector<uint32_t>{0, 3, 1, 2}));
  // Every change tells the people and webcam windows.
  EXPECT_EQ(std::count(client_.notes.begin(), client_.notes.end(), std::make_pair(5, 250)), 8);
  // Eight is four objects put on and four taken off, with one note for each change.
  EXPECT_EQ(std::count(client_.notes.begin(), client_.notes.end(), std::make_pair(38, 100)), 8);
}

TEST_F(WearingTest, BitThreeClosesTheOpenInventoryWindowOnce) {
  set_inventory_notice_listener(note_listener);  // the window is open
  const auto closing = add_object(1, 1, attachment(0x8));
  ASSERT_EQ(wear(closing, true), 0);
  EXPECT_EQ(client_.toggles, 1u);
  // The recorded toggle only counts calls and closes nothing, so the test removes the listener
  // itself.
  set_inventory_notice_listener(nullptr);  // the toggle closed it
  // The closing object is still worn here, so its bit stays set. The count must stay at 1 because
  // no window is open to be closed.
  ASSERT_EQ(wear(add_object(2, 1), true), 0);
  EXPECT_EQ(client_.toggles, 1u);
  EXPECT_TRUE(worn_restrictions.load() & restriction_inventory_window);
  ASSERT_EQ(wear(closing, false), 0);
  EXPECT_FALSE(worn_restrictions.load() & restriction_inventory_window);
}

TEST_F(WearingTest, TakingOffFreesTheSlotForTheNextObject) {
  const auto a = add_object(1, 100), b = add_object(2, 200), c = add_object(3, 300);
  for (const auto& item : {a, b}) ASSERT_EQ(wear(item, true), 0);
  ASSERT_EQ(wear(a, false), 0);
  // Taking off an object that is not worn succeeds, but must not queue a second detach for slot 0.
  EXPECT_EQ(wear(a, false), 0);  // not worn: nothing more
  EXPECT_EQ(client_.detached, std::vector<uint32_t>{0});
  // The new object takes the freed slot 0 while b stays in slot 1. The weight is 200 + 300 = 500,
  // so the 100 of a has been subtracted.
  ASSERT_EQ(wear(c, true), 0);
  const worn_objects_table table = worn_objects();
  EXPECT_EQ(table.count, 2);
  EXPECT_EQ(table.weight, 500);
  EXPECT_EQ(table.slots[0].key, c.key);
  EXPECT_EQ(table.slots[1].key, b.key);
  EXPECT_EQ(client_.attached, (std::vector<uint32_t>{0, 1, 0}));
}

TEST_F(WearingTest, TheTableIsCollectedFromTheTreeAndSentAgainAfterAWorldEntry) {
  // New rows come first in their folder, so the walk meets the folder (c
  // inside), d (not worn), b and then a, which would pass 8000 and is
  // skipped.
  const auto a = add_object(1, 1000), b = add_object(2, 7000), c = add_object(3, 500), d = add_object(4, 10);
  int64_t folder;
  {
    inventory_transaction transaction;
    folder = add_inventory_item(item_folder, test::test_sign(0).data(), "clothes", 0, objects_folder, nullptr, 0, -1,
                                0);
    // Puts c one level down, so it is found only if the walk enters subfolders.
    move_item(c.key, folder);
    // Sets the flags directly in the rows instead of calling wear, so the table stays empty until
    // it is collected. d is left unmarked and must not appear.
    for (int64_t key : {a.key, b.key, c.key}) {
      item_row row = require_item(key, "test");
      row[item_field::wear_data] = 1;
      // Only c gets a nonzero extra value, and its slot is the one expected to be in the scripted
      // state below.
      if (key == c.key) put_u32le(&row[item_field::extra], 77);
      update_item(row, "test");
    }
    commit_or_fail(transaction, "test");
  }
  {
    inventory_transaction transaction;
    collect_worn_objects(root_folder);
    commit_or_fail(transaction, "test");
  }
  worn_objects_table table = worn_objects();
  EXPECT_EQ(table.count, 2);
  // 500 from c and 7000 from b make 7500; the 1000 of a would make 8500. Being skipped does not
  // stop the others from being kept.
  EXPECT_EQ(table.weight, 7500);
  // Sorted before comparing, so the check does not depend on which object got which slot.
  std::vector<int64_t> keys = {table.slots[0].key, table.slots[1].key};
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<int64_t>{std::min(b.key, c.key), std::max(b.key, c.key)}));
  for (const worn_object_slot& slot : table.slots)
    if (slot.used) {
      EXPECT_EQ(slot.state, slot.key == c.key ? worn_state_scripted : 0);
    }
  (void)d;

  // The list holds exactly these two slots, so collecting the table queued no attachments itself;
  // sending it does.
  send_worn_objects();
  EXPECT_EQ(client_.attached, (std::vector<uint32_t>{0, 1}));
  for (uint32_t step : {0u, 1u, 2u}) mark_clothes_step_done(step);
  EXPECT_TRUE(jobs_of(REQUEST_TYPE_ALL_CLOTHES_SENT).empty());  // the attachment sender ends step 3

  // Clears both the table and the sender state, so the second half does not inherit the steps
  // marked above.
  clear_worn_objects();
  reset_appearance_senders();
  for (uint32_t step : {0u, 1u, 2u}) mark_clothes_step_done(step);
  send_worn_objects();  // nothing worn: step 3 at once
  EXPECT_EQ(jobs_of(REQUEST_TYPE_ALL_CLOTHES_SENT).size(), 1u);
}

// The first refresh comes before a listener is set and must leave nothing behind, so one notice is
// expected from the two calls.
TEST_F(WearingTest, ALineIsRefreshedOnlyWhileTheWindowIsOpen) {
  refresh_item_line(1234);
  set_inventory_notice_listener(note_listener);
  refresh_item_line(1234);
  const std::vector<inventory_notice> notices = take_inventory_notices();
  set_inventory_notice_listener(nullptr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, notice_refresh);
  EXPECT_EQ(notices[0].key, 1234);
}

}  // namespace
}  // namespace tavrin

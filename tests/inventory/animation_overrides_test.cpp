/*
 * Drives the animation override tables from an edit to its outcome. Each change copies the tables,
 * edits the copy, sets it and applies it; the tests then look at the jobs the client recorded, the
 * reference counts of four stored animations and the tables themselves. Tables and recorded jobs
 * carry over from one change to the next, so reading the jobs also empties the list. Two further
 * tests cover sending the stored overrides on a world entry and filling the client cache.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/bytes.h"
#include "inventory/animation_overrides.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_tree.h"
#include "tests/inventory/wearing_fixture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

class AnimationOverridesTest : public WearingTest {
 protected:
  void SetUp() override {
    WearingTest::SetUp();
    // The tables live outside the fixture, so entries of an earlier test could otherwise still be
    // in them.
    set_animation_override_tables({});
    inventory_transaction transaction;
    for (uint32_t n = 1; n <= 4; ++n) {
      const std::vector<uint8_t> content = pattern_bytes(300, n);
      store_inventory_container(animation_kind, test_sign(n).data(), content.data(), uint32_t(content.size()));
      add_inventory_item(animation_kind, test_sign(n).data(), "walk " + std::to_string(n), 0, bvh_folder, nullptr,
                         0, -1, 0);
    }
    commit_or_fail(transaction, "test");
  }

  // entry(0) keeps the default signature and stands for no override; entry(9) names an animation
  // that SetUp does not store.
  static override_entry entry(uint32_t n) {
    override_entry e;
    if (n) e.signature = test_sign(n);
    const std::string name = n ? "walk " + std::to_string(n) : "";
    std::memcpy(e.name.data(), name.data(), name.size());
    return e;
  }

  // Changes the tables as the animations window does, then applies them.
  template <typename F>
  void change(F edit) {
    override_tables t = animation_override_tables();
    edit(t);
    set_animation_override_tables(t);
    apply_overrides_in_transaction();
  }

  // "index:n" of each override job sent (n the animation number, 0 none).
  std::string sent() {
    std::string out;
    // The index is read at byte 4 and the signature at bytes 8 to 23, the end of the 24. A
    // signature that matches none of the four gives n = 0.
    for (const std::vector<uint8_t>& job : jobs_of(REQUEST_TYPE_SET_ANIMATION_OVERRIDE)) {
      EXPECT_EQ(job.size(), 24u);
      uint32_t n = 0;
      for (uint32_t k = 1; k <= 4; ++k)
        if (std::memcmp(&job[8], test_sign(k).data(), 16) == 0) n = k;
      out += std::to_string(get_u32le(&job[4])) + ":" + std::to_string(n) + " ";
    }
    std::lock_guard<std::mutex> hold(client_.lock);
    client_.jobs.clear();
    return out;
  }

  // The reference counts of the four animations, "1 1 1 1" untouched.
  std::string counts() {
    std::string out;
    for (uint32_t n = 1; n <= 4; ++n) out += std::to_string(reference_count_of(animation_kind, test_sign(n))) + " ";
    return out;
  }
};

TEST_F(AnimationOverridesTest, ChangesMoveReferencesAndSendOnlyStandardOverrides) {
  struct step {
    const char* what;
    void (*edit)(override_tables&);
    std::string sent, counts;
  };
  // Steps build on one another, and each animation starts with one reference from its inventory
  // item. Replacing override 3 moves the second reference from animation 1 to 2. In the seventh
  // step couple 7 goes from animation 4 alone to 1 and 3, so 1 1 2 2 becomes 2 1 3 1: animation 3
  // is then held by its item, single 5 and the couple.
  const step steps[] = {
      {"override 3 chosen", [](override_tables& t) { t.standard[3] = entry(1); }, "3:1 ", "2 1 1 1 "},
      {"the same again", [](override_tables& t) { t.standard[3] = entry(1); }, "", "2 1 1 1 "},
      {"override 3 replaced", [](override_tables& t) { t.standard[3] = entry(2); }, "3:2 ", "1 2 1 1 "},
      {"override 3 cleared", [](override_tables& t) { t.standard[3] = entry(0); }, "3:0 ", "1 1 1 1 "},
      {"a single animation", [](override_tables& t) { t.single[5] = entry(3); }, "", "1 1 2 1 "},
      {"a couple's second", [](override_tables& t) { t.couple[7][1] = entry(4); }, "", "1 1 2 2 "},
      {"a couple's both replaced", [](override_tables& t) { t.couple[7] = {entry(1), entry(3)}; }, "",
       "2 1 3 1 "},
      {"only the name changes", [](override_tables& t) { t.single[5].name[0] = 'X'; }, "", "2 1 3 1 "},
  };
  for (const step& s : steps) {
    change(s.edit);
    EXPECT_EQ(sent(), s.sent) << s.what;
    EXPECT_EQ(counts(), s.counts) << s.what;
  }
  // What was applied is what a new load reads back.
  const override_tables applied = animation_override_tables();
  // Emptied first, so the comparison can succeed only through what was stored; the X shows that a
  // change of name alone was stored too.
  set_animation_override_tables({});
  load_animation_overrides();
  const override_tables loaded = animation_override_tables();
  EXPECT_EQ(loaded.standard, applied.standard);
  EXPECT_EQ(loaded.single, applied.single);
  EXPECT_EQ(loaded.couple, applied.couple);
  EXPECT_EQ(loaded.single[5].name[0], 'X');
  EXPECT_EQ(check_inventory_tree(), "");
}

TEST_F(AnimationOverridesTest, AnAnimationMissingFromTheInventoryIsRefused) {
  change([](override_tables& t) { t.standard[1] = entry(1); });
  sent();
  change([](override_tables& t) { t.standard[1] = entry(9); });
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(counts(), "2 1 1 1 ");
  // A refusal also puts the old table entry back, though change() had already set the new one.
  EXPECT_EQ(animation_override_tables().standard[1], entry(1));
  EXPECT_EQ(page_count_of(animation_kind, test_sign(9)), 0u);
}

TEST_F(AnimationOverridesTest, AWorldEntrySendsEveryStoredStandardOverrideInTableOrder) {
  // Filled in the order 7, 0, 4 to show that sending goes by index; single 0 is filled to show
  // that it is left out.
  change([](override_tables& t) {
    t.standard[7] = entry(3);
    t.standard[0] = entry(1);
    t.standard[4] = entry(2);
    t.single[0] = entry(4);
  });
  sent();
  reset_appearance_senders();
  send_animation_overrides();
  EXPECT_EQ(sent(), "0:1 4:2 7:3 ");
  EXPECT_TRUE(clothes_step_done(clothes_step_overrides));
}

TEST_F(AnimationOverridesTest, TheStandardAnimationsGoToTheClientCache) {
  change([](override_tables& t) {
    t.standard[2] = entry(2);
    t.standard[8] = entry(4);
  });
  {
    // The lock is held for this block only: the senders take it themselves, so holding it over the
    // next call would block them.
    std::lock_guard<std::mutex> hold(client_.lock);
    client_.cached.clear();
  }
  cache_override_animations();
  {
    std::lock_guard<std::mutex> hold(client_.lock);
    ASSERT_EQ(client_.cached.size(), 2u);
    EXPECT_EQ(client_.cached[0], std::make_pair(animation_kind, test_sign(2)));
    EXPECT_EQ(client_.cached[1], std::make_pair(animation_kind, test_sign(4)));
  }
  // Read without the recording client's lock: the reads take the database
  // lock, which the senders take before the recording client's.
  EXPECT_FALSE(read_override_animation(0).has_value());
  EXPECT_EQ(*read_override_animation(2), pattern_bytes(300, 2));
}

}  // namespace
}  // namespace tavrin::test

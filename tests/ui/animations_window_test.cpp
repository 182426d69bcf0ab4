// The My Animations window on the null window host, driven by control ids:
// its build, drops of a dragged animation on the slot edits, the Delete
// buttons and the refresh on notification.
#include "ui/animations_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "gui/dialog_events.h"
#include "gui/edit_control.h"
#include "inventory/animation_overrides.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_rows.h"
#include "tests/ui/ui_fixture.h"
#include "transport/job_types.h"
#include "ui/inventory_drag.h"

namespace tavrin {
namespace {

namespace ac = animations_control;

// The result has animation_kind in byte 0, n in bytes 1 and 3, and zeros after that. Since n is
// never 0 in these tests, byte 1 tells a real animation from the zero signature of an empty slot,
// which is what sent() relies on.
std::array<uint8_t, 16> animation_sign(uint8_t n) { return {animation_kind, n, 0x5A, n}; }

// Pads the text with zeros to the fixed 32 bytes. The copy has no bound, so text must be at most
// 32 bytes; at exactly 32 the name has no terminating zero.
std::array<uint8_t, 32> animation_name(const std::string& text) {
  std::array<uint8_t, 32> name{};
  std::memcpy(name.data(), text.data(), text.size());
  return name;
}

override_entry entry(uint8_t n, const std::string& name) { return {animation_sign(n), animation_name(name)}; }

// Tests act through event(), which calls the window's handler directly, and then compare four
// views of the result: the tables in memory, the rows in the database through stored(), the jobs
// sent through sent(), and the text on screen through edit_text().
class AnimationsWindow : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    // The override tables outlive a single test, so each test starts and ends with empty ones.
    set_animation_override_tables({});
    inventory_client_calls calls;
    // Keeps only override jobs on channel 6, so other traffic cannot disturb the expectations. The
    // size check comes before the type is read, since a shorter job has no complete type field.
    calls.send_server_job = [this](uint8_t channel, const uint8_t* job, uint32_t size) {
      std::lock_guard<std::mutex> hold(lock_);
      if (channel == 6 && size >= 4 && get_u32le(job) == REQUEST_TYPE_SET_ANIMATION_OVERRIDE)
        jobs_.emplace_back(job, job + size);
    };
    set_inventory_client_calls(calls);
    inventory_transaction transaction;
    // Animations 1 to 4 exist in the inventory, so slots accept them. The drop test uses number 9
    // for one that does not exist.
    for (uint8_t n = 1; n <= 4; ++n) {
      const std::vector<uint8_t> content(200, n);
      store_inventory_container(animation_kind, animation_sign(n).data(), content.data(), uint32_t(content.size()));
    }
    commit_or_fail(transaction, "test");
  }
  // The drag state and the client calls are shared beyond the fixture. The send call captures this
  // fixture and has to be replaced before the fixture is destroyed.
  void TearDown() override {
    cancel_drag();
    WindowFolder::TearDown();
    set_inventory_client_calls({});
    set_animation_override_tables({});
  }
  // The drain handles the messages queued by opening, so the controls are ready when the test
  // looks at them. A second toggle closes the window again.
  void open() {
    toggle_animations_window();
    windows.run_there([&] { windows.system().drain(); });
  }
  // Control calls such as get_edit_text take only a control id and work on the current dialog, so
  // it is set for the duration of the work and then restored. The drain afterwards lets queued
  // effects finish before the test checks them.
  void in_window(const std::function<void()>& work) {
    windows.run_there([&] {
      dialog_record* saved = current_dialog();
      set_current_dialog(dialog_of(animations_dialog));
      work();
      set_current_dialog(saved);
      windows.system().drain();
    });
  }
  void event(int32_t code, int32_t control, int32_t value = 0) {
    in_window([&] {
      dialog_event e;
      e.dialog_id = animations_dialog;
      e.code = code;
      e.control_id = control;
      e.data[1] = value;
      animations_window_handler(&e);
    });
  }
  // Sets the drag state directly, in place of a drag started in the inventory window. Any earlier
  // drag is cancelled first so that nothing of it remains beside the animation.
  void drag_animation(uint8_t n, const std::string& name) {
    cancel_drag();
    inventory_drag& drag = current_inventory_drag();
    drag.has_animation = true;
    drag.animation_sign = animation_sign(n);
    drag.animation_name = animation_name(name);
  }
  // The buffer starts zeroed and is longer than a 32-unit name, so the loop finds an end.
  // Narrowing each unit to a char is enough for the ASCII names used here.
  std::string edit_text(int32_t id) {
    char16_t text[64] = {};
    in_window([&] { get_edit_text(text, 64, id); });
    std::string out;
    for (size_t i = 0; text[i] != 0; ++i) out.push_back(char(text[i]));
    return out;
  }
  // "index:n" of each override job sent since the last call.
  std::string sent() {
    // Bytes 4 to 7 of a job hold the slot index and the signature starts at byte 8, so byte 9 is
    // the animation's n. Animation 1 put in slot 1 reads "1:1 ", and clearing slot 4 reads "4:0 ".
    // The list is emptied, so each call reports only newer jobs.
    std::lock_guard<std::mutex> hold(lock_);
    std::string out;
    for (const std::vector<uint8_t>& job : jobs_)
      out += std::to_string(get_u32le(&job[4])) + ":" + std::to_string(job[9]) + " ";
    jobs_.clear();
    return out;
  }
  // The tables as a new load reads them from ANIMATIONS.
  override_tables stored() {
    // Loading overwrites the tables in memory, so they are kept aside and put back. A check of the
    // stored rows therefore leaves the state under test as it was.
    const override_tables now = animation_override_tables();
    load_animation_overrides();
    const override_tables read = animation_override_tables();
    set_animation_override_tables(now);
    return read;
  }
  // Guards jobs_, which the send call fills and sent() reads and clears.
  std::mutex lock_;
  std::vector<std::vector<uint8_t>> jobs_;
};

TEST_F(AnimationsWindow, BuildsItsRowsOfSlotsWithTheirLabels) {
  open();
  EXPECT_NE(animations_window_open().load(), 0);
  const std::string dump = controls(animations_dialog);
  // Ids step by 100 and positions by 24 for each row: the edit of standard row 8 is 30 + 800 = 830
  // at y 42 + 192 = 234. Single edits start at 10030, couple edits at 20030 and 20031, so the
  // second edit of couple row 7 is 20731 at y 322 + 168 = 490.
  const char* lines[] = {
      "a text 100000 10,12,340,20 \"Drag/drop BVH animation from inventory\"\n",
      "a text 10 10,44,90,20 \"Stand\"\n",
      "a text 20 100,44,10,20 \":\"\n",
      "an edit 30 120,42,100,20 \"\" focus\n",
      "a button 40 230,42,55,20 \"Delete\"\n",
      "a text 410 10,140,90,20 \"Jump\"\n",
      "a text 510 10,164,90,20 \"Permanent\"\n",
      "a text 610 10,188,90,20 \"\"\n",
      "a text 620 100,188,10,20 \"\"\n",
      "an edit 830 120,234,100,20 \"\"\n",
      "a text 110000 10,292,100,20 \"Single\"\n",
      "a text 110001 180,292,100,20 \"Couple\"\n",
      "an edit 10030 10,322,80,20 \"\"\n",
      "a button 10040 100,322,55,20 \"Delete\"\n",
      "an edit 20030 180,322,80,20 \"\"\n",
      "an edit 20031 270,322,80,20 \"\"\n",
      "a button 20040 360,322,55,20 \"Delete\"\n",
      "an edit 20731 270,490,80,20 \"\"\n",
      "a button 20740 360,490,55,20 \"Delete\"\n",
  };
  for (const char* line : lines) EXPECT_NE(dump.find(line), std::string::npos) << line << dump;
  int edits = 0, buttons = 0;
  for (size_t at = dump.find("an edit "); at != std::string::npos; at = dump.find("an edit ", at + 1)) ++edits;
  for (size_t at = dump.find("a button "); at != std::string::npos; at = dump.find("a button ", at + 1)) ++buttons;
  // Nine standard rows, eight single rows and eight couple rows with two edits each give 9 + 8 +
  // 16 = 33 edits. A couple shares one Delete button, hence 9 + 8 + 8 = 25 buttons.
  EXPECT_EQ(edits, 33);
  EXPECT_EQ(buttons, 25);
  windows.run_there([&] {
    dialog_record* dialog = dialog_of(animations_dialog);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, u" My Animations");
  });
  toggle_animations_window();
  EXPECT_EQ(open_ids(), std::vector<int32_t>{});
  EXPECT_EQ(animations_window_open().load(), 0);
}

TEST_F(AnimationsWindow, ADroppedAnimationFillsTheSlotUnderThePointer) {
  open();
  drag_animation(1, "walk one");
  event(dialog_event_drag_over, ac::standard_edit(1));
  event(dialog_event_drop, ac::standard_edit(1));
  EXPECT_EQ(animation_override_tables().standard[1], entry(1, "walk one"));
  EXPECT_EQ(stored().standard[1], entry(1, "walk one"));
  EXPECT_EQ(sent(), "1:1 ");
  EXPECT_EQ(edit_text(130), "walk one");
  // A drop on a slot ends the drag.
  EXPECT_FALSE(current_inventory_drag().has_animation);

  drag_animation(2, "hug");
  event(dialog_event_drop, ac::couple_edit(3, 1));
  const override_tables t = animation_override_tables();
  EXPECT_EQ(t.couple[3][1], entry(2, "hug"));
  // Only the side under the pointer is filled; the partner's slot stays empty.
  EXPECT_EQ(t.couple[3][0], override_entry{});
  EXPECT_EQ(stored().couple[3][1], entry(2, "hug"));
  EXPECT_EQ(edit_text(20331), "hug");
  EXPECT_EQ(edit_text(20330), "");
  // Only standard slots are sent to the server. The earlier sent() emptied the list, so this sees
  // the couple drop alone.
  EXPECT_EQ(sent(), "");

  drag_animation(3, "wave");
  event(dialog_event_drop, ac::single_edit(7));
  EXPECT_EQ(stored().single[7], entry(3, "wave"));
  EXPECT_EQ(edit_text(10730), "wave");
  EXPECT_EQ(sent(), "");

  // An animation that INVENTORY.DB no longer holds is refused.
  drag_animation(9, "gone");
  // The drop changes neither memory nor the stored row and sends no job, yet it still ends the
  // drag.
  event(dialog_event_drop, ac::standard_edit(2));
  EXPECT_EQ(animation_override_tables().standard[2], override_entry{});
  EXPECT_EQ(stored().standard[2], override_entry{});
  EXPECT_EQ(edit_text(230), "");
  EXPECT_EQ(sent(), "");
  EXPECT_FALSE(current_inventory_drag().has_animation);
}

TEST_F(AnimationsWindow, ReleasingElsewhereOrWithoutOneAnimationChangesNothing) {
  open();
  drag_animation(1, "walk one");
  // None of these controls is a slot edit, so the animation stays in the drag and can still be
  // dropped elsewhere.
  for (int32_t control : {ac::standard_delete(1), ac::standard_label(1), ac::standard_colon(0), ac::hint,
                          ac::single_heading, ac::couple_delete(0), ac::single_delete(2)}) {
    event(dialog_event_drop, control);
    EXPECT_TRUE(current_inventory_drag().has_animation) << control;
  }
  cancel_drag();
  // A drag of moved keys over a valid slot edit is not an animation either, so the handler leaves
  // both the slot and the drag alone.
  current_inventory_drag().has_moved_keys = true;
  current_inventory_drag().moved_keys = {1024};
  event(dialog_event_drop, ac::standard_edit(0));
  EXPECT_TRUE(current_inventory_drag().has_moved_keys);
  const override_tables t = animation_override_tables();
  EXPECT_EQ(t.standard, override_tables{}.standard);
  EXPECT_EQ(t.single, override_tables{}.single);
  EXPECT_EQ(t.couple, override_tables{}.couple);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(edit_text(30), "");
}

TEST_F(AnimationsWindow, DeleteButtonsClearTheirSlots) {
  override_tables t;
  t.standard[4] = entry(1, "jump");
  t.single[0] = entry(2, "dance");
  t.couple[5] = {entry(3, "lead"), entry(4, "follow")};
  set_animation_override_tables(t);
  apply_overrides_in_transaction();
  // Discards any jobs from applying the prepared tables, so the later expectations count only what
  // the Delete buttons send.
  sent();
  open();
  EXPECT_EQ(edit_text(20531), "follow");
  // The one button of a couple row clears both sides.
  event(dialog_event_button, ac::couple_delete(5));
  EXPECT_EQ(animation_override_tables().couple[5][0], override_entry{});
  EXPECT_EQ(animation_override_tables().couple[5][1], override_entry{});
  EXPECT_EQ(stored().couple[5][1], override_entry{});
  EXPECT_EQ(edit_text(20530), "");
  EXPECT_EQ(edit_text(20531), "");
  EXPECT_EQ(sent(), "");
  event(dialog_event_button, ac::standard_delete(4));
  EXPECT_EQ(stored().standard[4], override_entry{});
  EXPECT_EQ(edit_text(430), "");
  EXPECT_EQ(sent(), "4:0 ");
  EXPECT_EQ(edit_text(10030), "dance");
  event(dialog_event_button, ac::single_delete(0));
  EXPECT_EQ(stored().single[0], override_entry{});
  EXPECT_EQ(edit_text(10030), "");
}

TEST_F(AnimationsWindow, ANotificationShowsEveryEntry) {
  open();
  override_tables t;
  std::vector<std::pair<int32_t, std::string>> expected;
  for (int32_t row = 0; row < 9; ++row) {
    // Only the name is set and the signature stays zero, which shows that the edits take their
    // text from the name alone.
    t.standard[size_t(row)].name = animation_name("s" + std::to_string(row));
    expected.push_back({ac::standard_edit(row), "s" + std::to_string(row)});
  }
  for (int32_t k = 0; k < 8; ++k) {
    t.single[size_t(k)].name = animation_name("i" + std::to_string(k));
    t.couple[size_t(k)][0].name = animation_name("a" + std::to_string(k));
    // A name of 32 letters fills its field without a terminator, so the window has to stop at the
    // field's length rather than at a zero.
    t.couple[size_t(k)][1].name = animation_name(std::string(32, char('A' + k)));
    expected.push_back({ac::single_edit(k), "i" + std::to_string(k)});
    expected.push_back({ac::couple_edit(k, 0), "a" + std::to_string(k)});
    expected.push_back({ac::couple_edit(k, 1), std::string(32, char('A' + k))});
  }
  set_animation_override_tables(t);
  // The tables changed after the window was opened, so the edits are stale until this notification
  // refreshes them.
  notify_dialog(animations_dialog, 7);
  windows.run_there([&] { windows.system().drain(); });
  ASSERT_EQ(expected.size(), 33u);
  for (const auto& [id, text] : expected) EXPECT_EQ(edit_text(id), text) << id;
}

TEST_F(AnimationsWindow, MatchesItsReviewedPictures) {
  override_tables t;
  t.standard[0] = entry(1, "idle sway");
  t.standard[5] = entry(2, "breathing");
  t.single[2] = entry(3, "wave");
  t.couple[1] = {entry(1, "lead"), entry(4, "follow")};
  set_animation_override_tables(t);
  apply_overrides_in_transaction();
  for (int32_t scale : {1, 2}) {
    set_gui_scale(scale);
    open();
    const std::string golden = "animations_window_scale" + std::to_string(scale) + ".png";
    EXPECT_TRUE(matches_golden(painted(animations_dialog), ui_goldens / golden)) << golden;
    // The window is closed before the scale changes, so the next pass builds it anew at its own
    // scale.
    toggle_animations_window();
    close_all();
  }
}

}  // namespace
}  // namespace tavrin

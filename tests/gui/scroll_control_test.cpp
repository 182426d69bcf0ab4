/*
 * Checks a vertical scroll control: the arithmetic of its thumb, the clamping of its position, and
 * its answers to keys, mouse and wheel. The control starts with a range of 100 and a page of 10,
 * so positions run from 1 to 91. An event 22 reports the position counted from 0, one less than
 * the stored value.
 */
#include "gui/scroll_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/dialog_setters.h"
#include "gui/gui_scale.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/gui/key_script.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 52;
constexpr int32_t scroll_id = 1;

void one_scroll() {
  set_dialog_position(20, 20);
  set_dialog_size(200, 200);
  create_scroll(10, 10, 16, 120, 16, scroll_id);
  set_focus(scroll_id);
}

class ScrollControl : public ::testing::Test {
 public:
  void SetUp() override {
    scripted_build = one_scroll;
    open_dialog(test_dialog, scripted_handler);
    windows.run_there([] {});
    scripted_log.clear();
  }
  void TearDown() override {
    close_dialog(test_dialog);
    scripted_build = nullptr;
  }
  void in_dialog(const std::function<void()>& work) {
    windows.run_there([&] {
      set_current_dialog(dialog_of(test_dialog));
      work();
      set_current_dialog(nullptr);
    });
  }
  int32_t position() {
    int32_t p = 0;
    in_dialog([&] { p = scroll_of(find_control(scroll_id)).position; });
    return p;
  }
  dialog_thread windows;
  user_input hands{windows};
};

// The track is the length without both arrow boxes, 120 - 2 * 16 = 88, and the thumb takes page /
// total of it, rounded down: 8.8 gives 8. The 80 pixels left are shared among the 90 steps from 1
// to 91, so position 46 lies at 80 * 45 / 90 = 40.
TEST(ScrollThumb, GeometryFollowsShareAndPosition) {
  struct thumb_case {
    int32_t page, total, first, arrow, length;
    int32_t offset, thumb;
  } cases[] = {
      {10, 100, 1, 16, 120, 0, 8},     // track 88: a tenth
      {10, 100, 91, 16, 120, 80, 8},   // the last position: the end of the track
      {10, 100, 46, 16, 120, 40, 8},   // the middle
      {10, 5, 1, 16, 120, 0, 88},      // the page exceeds the range: the whole track
      {1, 1000, 500, 16, 120, 41, 4},  // at least 4 pixels
      {10, 0, 1, 16, 120, 0, 88},      // an empty range
      {10, 100, 200, 16, 120, 80, 8},  // a position beyond the range is clamped
  };
  for (const thumb_case& c : cases) {
    const thumb_geometry g = scroll_thumb_geometry(c.page, c.total, c.first, c.arrow, c.length);
    EXPECT_EQ(g.offset, c.offset) << c.first << " of " << c.total;
    EXPECT_EQ(g.length, c.thumb) << c.first << " of " << c.total;
  }
}

TEST_F(ScrollControl, SetPositionClampsToTheRange) {
  in_dialog([] {
    set_scroll_position(500, scroll_id);
    EXPECT_EQ(scroll_of(find_control(scroll_id)).position, 91);
    set_scroll_position(-3, scroll_id);
    EXPECT_EQ(scroll_of(find_control(scroll_id)).position, 1);
    // Five lines on a page of ten leave 1 as the only position.
    set_scroll_range(5, 10, scroll_id);
    set_scroll_position(2, scroll_id);
    EXPECT_EQ(scroll_of(find_control(scroll_id)).position, 1);
  });
  EXPECT_TRUE(scripted_log.lines().empty());
}

TEST_F(ScrollControl, KeysMoveAndReportRealMovesOnly) {
  // From position 1 the keys lead to 2, 12, 11 and 91. The second End changes nothing and is not
  // reported; Home then goes to 1 and Ctrl+PgDn to 91.
  type_script(hands, "{Down}{PgDn}{Up}{End}{End}{Home}{C-PgDn}{Left}");
  // Left is not a scroll key: the dialog moves the focus with it (event 4).
  EXPECT_EQ(scripted_log.lines(), (std::vector<std::string>{"22 1 1", "22 1 11", "22 1 10", "22 1 90", "22 1 0",
                                                            "22 1 90", "4 1 524325"}));
  in_dialog([] { set_scroll_range(5, 10, scroll_id); set_scroll_position(0, scroll_id); });
  scripted_log.clear();
  type_script(hands, "{End}{Down}{PgDn}");
  EXPECT_TRUE(scripted_log.lines().empty());
  EXPECT_EQ(position(), 1);
}

TEST_F(ScrollControl, MouseOnArrowsTrackAndThumb) {
  int32_t x, y;
  hands.point_at(test_dialog, scroll_id, 8, 115, x, y);  // the lower arrow box
  hands.click(x, y);
  hands.point_at(test_dialog, scroll_id, 8, 100, x, y);  // the track below the thumb
  hands.click(x, y);
  // One line for the arrow and one page for the track: 1 + 1 + 10.
  EXPECT_EQ(position(), 12);
  scripted_log.clear();
  int32_t thumb_y = 0;
  in_dialog([&] {
    const scroll_record& s = scroll_of(find_control(scroll_id));
    // At position 12 the offset is 80 * 11 / 90 = 9, so the point is 16 + 9 + 2 = 27, just inside
    // the thumb.
    thumb_y = s.arrow_box + scroll_thumb_geometry(s.page, s.total, s.position, s.arrow_box, 120).offset + 2;
  });
  hands.point_at(test_dialog, scroll_id, 8, thumb_y, x, y);
  hands.click(x, y);  // a still press on the thumb
  EXPECT_TRUE(scripted_log.lines().empty());
  hands.move(x, y);
  hands.button(x, y, true);
  // 90 * 44 / 80 is 49.5, rounded down to 49.
  hands.move(x, y + 44);  // 44 of the 80 free pixels: 90 x 44 / 80 positions
  hands.button(x, y + 44, false);
  EXPECT_EQ(position(), 12 + 49);
  EXPECT_EQ(scripted_log.lines(), (std::vector<std::string>{"22 1 60"}));
  hands.wheel(120, x, y);
  EXPECT_EQ(position(), 60);
}

}  // namespace
}  // namespace tavrin

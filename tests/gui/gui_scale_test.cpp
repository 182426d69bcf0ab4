/*
 * Checks that scaling multiplies, unscaling divides toward zero, and new dialog records take their
 * sizes from the scale in force.
 */
#include "gui/gui_scale.h"

#include <gtest/gtest.h>

#include "gui/dialog_record.h"

namespace tavrin {
namespace {

class GuiScale : public ::testing::Test {
 protected:
  // The scale is global, so it goes back to 1 for whichever test runs next.
  void TearDown() override { set_gui_scale(1); }
};

TEST_F(GuiScale, UnscaleTruncatesTowardZeroAtEveryScale) {
  struct {
    int32_t scale, value, unscaled;
  } cases[] = {
      {1, 7, 7},       {1, -7, -7},     {2, 7, 3},     {2, -7, -3},     {3, 3, 1},       {3, 5, 1},
      {3, -5, -1},     {3, 300, 100},   {3, 2, 0},     {3, -3, -1},     {4, 7, 1},       {4, -9, -2},
      {4, 400, 100},   {2, 0, 0},
  };
  // Negative values tell truncation from flooring: at scale 3, -5 must give -1, where flooring
  // would give -2.
  for (auto c : cases) {
    set_gui_scale(c.scale);
    EXPECT_EQ(gui_unscale(c.value), c.unscaled) << "scale " << c.scale << " value " << c.value;
    EXPECT_EQ(gui_scale(c.value), c.value * c.scale);
  }
}

TEST_F(GuiScale, NewDialogSizesFollowTheScale) {
  // Set before the defaults are filled in; a title height of 40 here corresponds to 20 at scale 1.
  set_gui_scale(2);
  EXPECT_EQ(gui_scale_factor, 2);
  dialog_record record;
  set_dialog_record_defaults(record, 4, nullptr);
  EXPECT_EQ(record.border_width, 4);
  EXPECT_EQ(record.title_height, 40);
  EXPECT_EQ(record.title_font.height, 32);
  EXPECT_EQ(record.default_font.height, 24);
  EXPECT_EQ(record.resize_border, 0);
}

// No fixture is needed: the calls run in a child process, so the scale here stays as it was.
TEST(GuiScaleDeathTest, AScaleOutsideOneToFourIsAProgramError) {
  EXPECT_DEATH(set_gui_scale(0), "outside 1..4");
  EXPECT_DEATH(set_gui_scale(5), "outside 1..4");
}

}  // namespace
}  // namespace tavrin

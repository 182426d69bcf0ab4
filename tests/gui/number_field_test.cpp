/*
 * Checks the conversion between text and fixed-point integers, then an edit control bound to a
 * number field. Values are whole numbers of the smallest decimal unit, so with 2 decimals "12,5"
 * is stored as 1250. The field reads its text from the control, keeps the last valid value and
 * shows its state through the control's colours.
 */
#include "gui/number_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui/dialog_setters.h"
#include "gui/edit_control.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 53;
constexpr int32_t edit_id = 1;

// Comma and point both work, and an empty text or a lone minus reads as 0. More digits than
// `decimals` allows make the text unreadable. The whole part may reach 2147483647, and scaling
// that by 100 needs the 64-bit result.
TEST(FixedNumber, ParsesWithinLimits) {
  struct parse_case {
    const char* text;
    int32_t decimals;
    bool readable;
    int64_t value;
  } cases[] = {
      {"12,5", 2, true, 1250},        {"12.50", 2, true, 1250},     {"-12.5", 2, true, -1250},
      {"", 2, true, 0},               {"-", 2, true, 0},            {".5", 2, true, 50},
      {"2147483647", 0, true, 2147483647},
      {"2147483647.99", 2, true, 214748364799},
      {"12.345", 2, false, 0},        {"1e3", 2, false, 0},         {"2147483648", 2, false, 0},
      {"12.5", 0, false, 0},          {"12.", 2, true, 1200},       {"1.2x", 2, false, 0},
      {"--1", 2, false, 0},           {"99999999999", 11, false, 0},
  };
  for (const parse_case& c : cases) {
    const std::optional<int64_t> got = parse_fixed_number(c.text, c.decimals);
    EXPECT_EQ(got.has_value(), c.readable) << c.text;
    // The value is compared only when a result exists, so a failed case is reported without
    // reading an empty optional.
    if (got && c.readable) {
      EXPECT_EQ(*got, c.value) << c.text;
    }
  }
}

TEST(FixedNumber, FormatsWithoutTrailingZeros) {
  struct format_case {
    int64_t value;
    int32_t decimals;
    const char* text;
  } cases[] = {{12345, 2, "123.45"}, {12300, 2, "123"}, {5, 2, "0.05"},   {-1250, 2, "-12.5"},
               {0, 2, "0"},          {-7, 0, "-7"},     {1, 11, "0.00000000001"}};
  for (const format_case& c : cases) EXPECT_EQ(format_fixed_number(c.value, c.decimals), c.text) << c.value;
}

void one_number_edit() {
  set_dialog_size(200, 80);
  create_edit(10, 10, 100, 22, 12, edit_id);
}

class NumberField : public ::testing::Test {
 public:
  void SetUp() override {
    scripted_build = one_number_edit;
    open_dialog(test_dialog, scripted_handler);
    windows.run_there([] {});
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
  dialog_thread windows;
};

TEST_F(NumberField, OutOfRangeTurnsRedAndKeepsTheLastValidValue) {
  in_dialog([] {
    number_field field;
    field.control_id = edit_id;
    field.minimum = 0;
    // The limits are in the same unit as the value: 10000 with 2 decimals is 100. The text "200"
    // becomes 20000 and is out of range.
    field.maximum = 10000;
    field.decimals = 2;
    field.scale = 1.0f;
    const uint32_t normal[6] = {1, 2, 3, 0x303030, 5, 6};
    std::copy(std::begin(normal), std::end(normal), field.normal_colors);
    set_edit_text(u" 12,5 ", edit_id);
    EXPECT_TRUE(read_number_field(field));
    EXPECT_FALSE(read_number_field(field));  // unchanged
    EXPECT_EQ(field.value, 1250);
    set_edit_text(u"200", edit_id);
    EXPECT_FALSE(read_number_field(field));
    EXPECT_EQ(field.state, number_out_of_range);
    EXPECT_EQ(find_control(edit_id).colors[3], 0x0000FFu);
    // The rejected 200 leaves the stored 1250 alone, so the field still yields 12.5.
    EXPECT_FLOAT_EQ(number_field_value(field), 12.5f);
    set_edit_text(u"1e3", edit_id);
    read_number_field(field);
    EXPECT_EQ(field.state, number_unreadable);
    set_number_field_value(0.125f, field);  // 12.5 hundredths: the even neighbour
    EXPECT_EQ(field.value, 12);
    EXPECT_EQ(find_control(edit_id).colors[3], 0x303030u);
    char16_t text[12];
    get_edit_text(text, 12, edit_id);
    EXPECT_EQ(std::u16string(text), u"0.12");
    // When deferred, a new valid entry is only pending: `value` stays 12, while number_field_value
    // already returns the entered 3.
    field.deferred = 1;
    set_edit_text(u"3", edit_id);
    EXPECT_TRUE(read_number_field(field));
    EXPECT_EQ(field.state, number_pending);
    EXPECT_EQ(field.value, 12);
    EXPECT_FLOAT_EQ(number_field_value(field), 3.0f);
  });
}

}  // namespace
}  // namespace tavrin

/*
 * Drives a listbox and a tree in a scripted dialog and checks both their stored state and the
 * events they report. The fixture opens the dialog on a separate window thread. The item calls
 * then run there through in_dialog, while mouse and keyboard input goes through `hands`. Events
 * arrive in scripted_log as strings such as "14 1 2", an event number, then the control id, then
 * the item. Item numbers start at 1, and 0 means no item. Misuse that ends the process is tested
 * apart, in child processes.
 */
#include "gui/list_control.h"

#include "gui/combo_control.h"
#include "gui/edit_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gui/dialog_setters.h"
#include "gui/simple_controls.h"
#include "tests/gui/dialog_harness.h"
#include "tests/gui/key_script.h"

namespace tavrin {
namespace {

constexpr int32_t test_dialog = 51;
constexpr int32_t list_id = 1, tree_id = 2;

// Listbox 1 (single mode, 5 rows) and tree 2 (multiselection).
void list_and_tree() {
  set_dialog_position(20, 20);
  set_dialog_size(300, 200);
  create_listbox(10, 10, 130, 84, 14, 10, 20, list_id);
  create_tree(150, 10, 130, 84, 14, 10, 20, tree_id);
  set_multiselection(tree_id);
  set_focus(list_id);
}

// The buffer has room for 20 characters and the terminator, which matches the length limit of 20
// that both controls are created with.
std::string item_text(int32_t index, int32_t id) {
  char buffer[21];
  get_item_text_8bit(index, buffer, 21, id);
  return std::string(buffer);
}

int32_t cursor_of(int32_t id) { return list_of(find_control(id)).cursor_item; }

class ListControl : public ::testing::Test {
 public:
  // The build function must be in place before the dialog opens. The empty run_there goes through
  // the window thread once before the log is cleared, so events from opening the dialog do not
  // count in a test.
  void SetUp() override {
    scripted_build = list_and_tree;
    open_dialog(test_dialog, scripted_handler);
    windows.run_there([] {});
    scripted_log.clear();
  }
  void TearDown() override {
    close_dialog(test_dialog);
    scripted_build = nullptr;
  }
  // Runs `work` on the window thread as if inside the dialog's handler.
  void in_dialog(const std::function<void()>& work) {
    // The item calls name only a control id, so they need a current dialog to look it up in. It is
    // set just for the duration of `work` and reset to null afterwards. Callers capture locals by
    // reference and read them on the next line, which relies on run_there returning after the work
    // is done.
    windows.run_there([&] {
      set_current_dialog(dialog_of(test_dialog));
      work();
      set_current_dialog(nullptr);
    });
  }
  // Index 0 appends, so the items end up in the order given. Each one is marked as having
  // children, which lets a tree item be expanded before a child has been inserted.
  void fill(int32_t id, std::vector<std::pair<const char*, uint16_t>> items) {
    in_dialog([&] {
      for (const auto& [text, level] : items) {
        item_attributes a;
        a.level = level;
        a.has_children = 1;
        insert_item(0, text, id, a);
      }
    });
  }
  // Rows count from 0 at the top of the view, unlike item numbers. The point is the middle of the
  // row below a 2-pixel border: with a line height of 16, row 1 gives 2 + 16 + 8 = 26. Any nonzero
  // `modifiers` wraps the click in a press and release of key 0x10, which is Shift.
  void click_row(int32_t id, int32_t row, int32_t x = 60, uint8_t modifiers = 0) {
    int32_t px, py, line_height = 0;
    in_dialog([&] { line_height = list_of(find_control(id)).line_height; });
    hands.point_at(test_dialog, id, x, 2 + row * line_height + line_height / 2, px, py);
    hands.move(px, py);
    if (modifiers) hands.key(0x10, true, modifiers);
    hands.button(px, py, true);
    hands.button(px, py, false);
    if (modifiers) hands.key(0x10, false, 0);
  }
  dialog_thread windows;
  // Declared after `windows` because it is built from it; members are initialised in the order of
  // declaration.
  user_input hands{windows};
};

TEST_F(ListControl, ItemCallsKeepCursorAndChoice) {
  in_dialog([] {
    insert_item(0, "one", list_id, {});
    EXPECT_EQ(cursor_of(list_id), 1);  // the first item gets the cursor
    EXPECT_EQ(get_selected_index(list_id), 0);
    insert_item(2, "two", list_id, {});  // count + 1 appends
    insert_item(1, "zero", list_id, {});
    EXPECT_EQ(cursor_of(list_id), 2);  // followed "one" down
    EXPECT_EQ(item_text(1, list_id) + item_text(2, list_id) + item_text(3, list_id), "zeroonetwo");
    select_item(3, 1, list_id);
    set_cursor_item(3, list_id);
    // The cursor falls back to the new last item, but the choice does not move to a neighbour: it
    // is dropped and the index reads 0.
    delete_item(3, list_id);  // the last item, under the cursor
    EXPECT_EQ(cursor_of(list_id), 2);
    EXPECT_EQ(get_selected_index(list_id), 0);
    // Deleting item 1 twice empties the list, since the second item moves up to number 1 after the
    // first call. With no items left the cursor is 0.
    delete_item(1, list_id);
    delete_item(1, list_id);
    EXPECT_EQ(cursor_of(list_id), 0);
    // U+0411 is a Cyrillic letter that the 8-bit read cannot represent here, so it comes back as a
    // question mark.
    insert_item_w(0, u"\u0411x", list_id, {});
    EXPECT_EQ(item_text(1, list_id), "?x");
  });
  // Changes made through calls are silent; only user input is reported to the handler.
  EXPECT_TRUE(scripted_log.lines().empty());
}

TEST_F(ListControl, ItemDataTravelsWithTextAndSortFollowsTheChoice) {
  in_dialog([] {
    const char* names[] = {"pear", "apple", "fig", "kiwi"};
    uint64_t data = 10;
    for (const char* name : names) {
      // The items get data 10 to 13 in insertion order, so "fig", the third, carries 12. That
      // number identifies it after the sort has moved it to place 2.
      item_attributes a;
      a.data = data++;
      a.tag = 7;
      insert_item(0, name, list_id, a);
    }
    select_item(3, 1, list_id);  // fig
    sort_items(
        list_id,
        [](const sort_item_view& a, const sort_item_view& b, void*) {
          return a.text < b.text ? -1 : a.text > b.text ? 1 : 0;
        },
        nullptr);
    EXPECT_EQ(item_text(1, list_id) + " " + item_text(2, list_id) + " " + item_text(3, list_id) + " " +
                  item_text(4, list_id),
              "apple fig kiwi pear");
    EXPECT_EQ(get_selected_index(list_id), 2);
    EXPECT_FALSE(is_item_selected(1, list_id));
    char16_t text[20];
    item_attributes read;
    get_item_w(2, text, 20, &read, list_id);
    EXPECT_EQ(read.data, 12u);
    EXPECT_EQ(read.tag, 7);
    // With `true` as the third argument the existing data stays: the read below still gives 12,
    // not 99. The set_item_text_and_data call further down does replace it.
    set_item_text_with_data(2, u"date", true, 99, list_id);
    get_item_w(2, text, 20, &read, list_id);
    EXPECT_EQ(read.data, 12u);
    set_item_text_and_data(2, u"date", 99, list_id);
    get_item_w(2, text, 20, &read, list_id);
    EXPECT_EQ(read.data, 99u);
    EXPECT_EQ(std::u16string(text), u"date");
  });
}

// A heap sort of (key, insertion number) pairs by key alone, with Floyd's
// sift (the hole down along the larger children, then the item back up
// while its parent is smaller): the order that equal items take in a
// sorted list.
std::vector<uint64_t> heap_sorted_numbers(std::vector<std::pair<char, uint64_t>> items) {
  auto sift = [&](size_t root, size_t end) {
    const std::pair<char, uint64_t> moving = items[root];
    size_t hole = root;
    for (size_t child = 2 * hole + 1; child < end; child = 2 * hole + 1) {
      // On a tie the left child is taken, because the comparison is strict. This choice decides
      // the final order of equal keys, so it must not become <=.
      if (child + 1 < end && items[child].first < items[child + 1].first) ++child;
      items[hole] = items[child];
      hole = child;
    }
    // An equal parent stops the climb, again because of the strict comparison.
    while (hole > root && items[(hole - 1) / 2].first < moving.first) {
      items[hole] = items[(hole - 1) / 2];
      hole = (hole - 1) / 2;
    }
    items[hole] = moving;
  };
  // Starts at the last item that has a child and goes down to the root; with 9 items that is 3, 2,
  // 1, 0. The decrement sits in the condition so that the unsigned index stops after 0 without
  // wrapping.
  for (size_t i = items.size() / 2; i-- > 0;) sift(i, items.size());
  // Each round moves the largest remaining item behind the heap and repairs the rest. The sort is
  // not stable: three equal items numbered 0, 1, 2 come out as 2, 0, 1.
  for (size_t end = items.size(); end > 1; --end) {
    std::swap(items[0], items[end - 1]);
    sift(0, end - 1);
  }
  std::vector<uint64_t> numbers;
  for (const auto& item : items) numbers.push_back(item.second);
  return numbers;
}

TEST_F(ListControl, SortPutsEqualItemsInTheHeapSortsOrderAndFollowsTheChoice) {
  for (const size_t count : {size_t(1), size_t(2), size_t(9), size_t(300), size_t(2000)}) {
    in_dialog([&] {
      while (get_item_count(list_id) > 0) delete_item(1, list_id);
      uint32_t seed = uint32_t(count);
      std::vector<std::pair<char, uint64_t>> items;
      for (uint64_t k = 0; k < count; ++k) {
        // A fixed generator seeded with the count gives the same keys on every run, and unsigned
        // overflow wraps as intended. Only three keys exist, so the larger lists are full of ties.
        seed = seed * 1103515245u + 12345u;
        const char key = char('a' + (seed >> 16) % 3);
        item_attributes a;
        a.data = k;
        insert_item(0, std::string(1, key) + "-" + std::to_string(k), list_id, a);
        items.push_back({key, k});
      }
      // Picks an item in the middle: for 9 items number 5, whose data is 4. The data equals the
      // item number minus 1, which is how the choice is found again after sorting.
      const int32_t chosen = int32_t(count / 2 + 1);
      select_item(chosen, 1, list_id);
      sort_items(
          list_id,
          [](const sort_item_view& a, const sort_item_view& b, void*) {
            // Compares the first letter only. If the number after the dash took part, no two items
            // would be equal and the order of ties would go untested.
            return a.text[0] < b.text[0] ? -1 : a.text[0] > b.text[0] ? 1 : 0;
          },
          nullptr);
      const std::vector<uint64_t> expected = heap_sorted_numbers(items);
      std::vector<uint64_t> got;
      for (int32_t i = 1; i <= get_item_count(list_id); ++i) {
        item_attributes read;
        char16_t text[20];
        get_item_w(i, text, 20, &read, list_id);
        const std::string number = std::to_string(read.data);
        // Skips the key and the dash, then checks that the text still belongs to the data it was
        // inserted with.
        EXPECT_EQ(std::u16string(text).substr(2), std::u16string(number.begin(), number.end()));
        got.push_back(read.data);
      }
      EXPECT_EQ(got, expected) << count << " items";
      const auto place = std::find(expected.begin(), expected.end(), uint64_t(chosen - 1));
      EXPECT_EQ(get_selected_index(list_id), int32_t(place - expected.begin()) + 1) << count << " items";
    });
  }
}

TEST_F(ListControl, EnterChoosesThenUnchoosesAndTypingSearches) {
  fill(list_id, {{"APPLE", 0}, {"APRICOT", 0}, {"BANANA", 0}});
  // The first item already has the cursor, so the first Enter chooses item 1 (event 14) and the
  // second takes the choice back (event 15).
  type_script(hands, "{Enter}{Enter}");
  EXPECT_EQ(scripted_log.lines(), (std::vector<std::string>{"14 1 1", "15 1 1"}));
  struct typed_case {
    char typed;
    int32_t cursor;
  } typed[] = {{'a', 1}, {'p', 1}, {'r', 2}, {'x', 2}};
  // The letters build up a prefix that ignores case: "a" and "ap" stay on APPLE, "apr" moves to
  // APRICOT, and "aprx" matches nothing and leaves the cursor where it was.
  for (const typed_case& t : typed) {
    hands.text(std::string(1, t.typed));
    in_dialog([&] { EXPECT_EQ(cursor_of(list_id), t.cursor) << t.typed; });
  }
  // The cursor goes 3, 2, 1, 2, and the page step is then cut off at the last item, 3.
  type_script(hands, "{End}{Up}{Home}{Down}{PgDn}");
  in_dialog([] { EXPECT_EQ(cursor_of(list_id), 3); });
}

TEST_F(ListControl, ARightPressChoosesAndTheReleaseNamesTheLine) {
  fill(list_id, {{"one", 0}, {"two", 0}, {"three", 0}});
  int32_t x, y, line_height = 0;
  in_dialog([&] { line_height = list_of(find_control(list_id)).line_height; });
  hands.point_at(test_dialog, list_id, 30, 2 + line_height + line_height / 2, x, y);
  hands.click(x, y, button_right);
  const std::vector<std::string> lines = scripted_log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "14 1 2");
  // rfind with position 0 tests only for the prefix. What follows the item number is not compared.
  EXPECT_EQ(lines[1].rfind("29 1 2 ", 0), 0u) << lines[1];
}

TEST_F(ListControl, MovingKeysWithoutACursorDoNothing) {
  type_script(hands, "{Home}{Down}{End}{Enter}");
  in_dialog([] {
    EXPECT_EQ(cursor_of(list_id), 0);
    EXPECT_EQ(get_item_count(list_id), 0);
  });
  EXPECT_TRUE(scripted_log.lines().empty());
}

TEST_F(ListControl, TreeAsksToExpandAndCollapse) {
  fill(tree_id, {{"root", 0}, {"other", 0}});
  in_dialog([] { set_focus(tree_id); });
  scripted_log.clear();
  hands.text("+");
  in_dialog([] {
    item_attributes child;
    child.level = 1;
    // The tree only asks; inserting the child is up to the program. The test does it here, at
    // level 1 directly below "root", so that the next key has something to collapse.
    insert_item(2, "child", tree_id, child);
  });
  hands.text("-");
  EXPECT_EQ(scripted_log.lines(), (std::vector<std::string>{"19 2 1", "20 2 1"}));
  scripted_log.clear();
  // The child was not removed after "-", so "root" still counts as expanded and the click asks to
  // collapse it again.
  click_row(tree_id, 0, 6);  // the expander of "root"
  EXPECT_EQ(scripted_log.lines(), (std::vector<std::string>{"20 2 1"}));
  scripted_log.clear();
  type_script(hands, "{Delete}");
  EXPECT_EQ(scripted_log.lines(), (std::vector<std::string>{"21 2 1"}));
}

TEST_F(ListControl, ShiftClickAcrossLevelsActsAsAPlainClick) {
  fill(tree_id, {{"a", 0}, {"b", 0}, {"c", 1}, {"d", 0}});
  click_row(tree_id, 0);
  click_row(tree_id, 1, 60, modifier_shift);
  in_dialog([] {
    EXPECT_TRUE(is_item_selected(1, tree_id));
    EXPECT_TRUE(is_item_selected(2, tree_id));
  });
  // Rows 1 to 4 are not all on one level, so no range is formed: the earlier selection is dropped
  // and only item 4 remains selected.
  click_row(tree_id, 3, 60, modifier_shift);  // c (level 1) lies between
  in_dialog([] {
    EXPECT_FALSE(is_item_selected(1, tree_id));
    EXPECT_FALSE(is_item_selected(2, tree_id));
    EXPECT_TRUE(is_item_selected(4, tree_id));
  });
}

TEST_F(ListControl, ScrollBarAndWheelMoveTheView) {
  std::vector<std::pair<const char*, uint16_t>> items;
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
  for (const char* n : names) items.push_back({n, 0});
  fill(list_id, items);
  int32_t visible = 0, bar_x = 0, height = 0;
  in_dialog([&] {
    control_record& c = find_control(list_id);
    visible = list_of(c).visible_lines;
    bar_x = c.x_size - 4;
    height = c.y_size;
  });
  int32_t x, y;
  hands.point_at(test_dialog, list_id, bar_x, height - 4, x, y);  // the lower arrow box
  hands.click(x, y);
  in_dialog([] {
    EXPECT_EQ(list_of(find_control(list_id)).first_visible, 2);
    EXPECT_EQ(list_of(find_control(list_id)).cursor_item, 2);  // kept inside the view
  });
  hands.point_at(test_dialog, list_id, 60, 10, x, y);
  // One wheel step is 120, so -240 moves the cursor from 2 to 4. The view follows, but not beyond
  // the last full page: with 5 visible lines that limit is 12 - 5 + 1 = 8, and first_visible
  // becomes 4.
  hands.wheel(-240, x, y);  // two steps down
  in_dialog([&] {
    const list_record& list = list_of(find_control(list_id));
    EXPECT_EQ(list.cursor_item, 4);
    EXPECT_EQ(list.first_visible, std::min(4, 12 - visible + 1));
  });
}

class ListDeath : public ::testing::Test {
 protected:
  // The cases start a window thread. The "threadsafe" style runs the test binary anew for the
  // child process instead of continuing from a bare fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs inside the child process of a death test. If `build` does not stop the process, the
// function returns normally and EXPECT_DEATH reports a failure.
void run_in_dialog(void (*build)()) {
  dialog_thread windows;
  scripted_build = build;
  open_dialog(test_dialog, scripted_handler);
  close_dialog(test_dialog);
  scripted_build = nullptr;
}

TEST_F(ListDeath, EachMisuseStopsWithItsMessage) {
  struct fatal_case {
    void (*build)();
    // Matched as a regular expression, which is why parentheses and dots are escaped in the cases
    // below.
    const char* message;
  } cases[] = {
      {[] {
         list_and_tree();
         // The list is empty, so count + 1 is 1 and index 2 is already one too far.
         insert_item(2, "x", list_id, {});
       },
       "fatal error: index is out of range"},
      {[] {
         list_and_tree();
         // 21 characters against a limit of 20, the shortest text that must be refused.
         insert_item(0, "a text of twenty-one!", list_id, {});
       },
       "fatal error: text is too long"},
      {[] {
         list_and_tree();
         set_multiselection(tree_id);
       },
       "fatal error: listbox is already in multiselection mode"},
      {[] {
         list_and_tree();
         get_selected_index(tree_id);
       },
       "fatal error: this function is not allowed in multiselection mode"},
      {[] {
         set_dialog_size(300, 200);
         create_listbox(10, 10, 130, 84, 3, 10, 20, 1);
       },
       "fatal error: arrow_box_width \\(=3\\) must be in range 4 \\.\\. 125"},
      {[] {
         set_dialog_size(300, 200);
         create_tree(10, 10, 130, 84, 14, 10, 513, 1);
       },
       "fatal error: length \\(=513\\) must be in range 1 \\.\\. 512"},
      {[] {
         set_dialog_size(300, 200);
         create_combo(10, 10, 130, 22, 14, 8, 20, 0, 1);
       },
       "fatal error: 'max_listbox_lines' must be >= 1"},
      {[] {
         set_dialog_size(300, 200);
         create_edit(10, 10, 130, 22, 0, 1);
       },
       "fatal error: 'length' must be in 1 \\.\\. 512"},
  };
  for (const fatal_case& c : cases) EXPECT_DEATH(run_in_dialog(c.build), c.message) << c.message;
}

}  // namespace
}  // namespace tavrin

/*
 * Checks how filter lines turn into a zero-separated list, then drives the real chooser from
 * opening to its returned path. choose_file blocks, so the fixture posts it to the window thread
 * while the test thread polls for the dialog, reads its lists and clicks. The result comes back
 * through members published under a mutex, so a test calls start, acts, ends the chooser with
 * final_click, and reads result and chosen once done returns true.
 */
#include "gui/file_chooser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "gui/list_control.h"
#include "gui/simple_controls.h"
#include "platform/file.h"
#include "tests/gui/dialog_harness.h"
#include "tests/gui/key_script.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

TEST(FileFilter, LinesBecomeTheDoubleZeroList) {
  char16_t out[file_filter_capacity];
  build_file_filter(u"images=*.png;*.jpg\nall=*.*\n", file_filter_capacity, out);
  // The literal spells out 28 characters, and the length 29 also takes in its own terminating
  // zero. The array starts uninitialised, so the zeros compared here and just past the end must
  // come from build_file_filter.
  const std::u16string expected(u"images\0*.png;*.jpg\0all\0*.*\0\0", 29);
  EXPECT_EQ(std::u16string(out, expected.size()), expected);
  EXPECT_EQ(out[expected.size()], u'\0');
}

TEST(FileFilterDeath, MalformedFiltersAreProgramErrors) {
  // This style re-runs the test binary for each death check instead of continuing in a bare fork,
  // which matters once a process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char16_t out[file_filter_capacity];
  // The three inputs break one rule each: the last line lacks its line feed, a line has no '=',
  // and the patterns are too long for the array.
  EXPECT_DEATH(build_file_filter(u"images=*.png\nall=*.*", file_filter_capacity, out), "line feed");
  EXPECT_DEATH(build_file_filter(u"images\n", file_filter_capacity, out), "'='");
  EXPECT_DEATH(build_file_filter(u"a=" + std::u16string(600, u'x') + u"\n", file_filter_capacity, out), "longer");
}

// Everything outside ASCII becomes '#', one per UTF-16 unit, so the file named "\xff.png" is
// expected in the lists as "#.png".
std::string narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? char(c) : '#');
  return out;
}

// A temporary folder made the current one: a.png, b.txt, c.JPG, a name that
// is not UTF-8, and a sub-folder.
class FileChooser : public ::testing::Test {
 public:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder;
    // remove_all clears what an aborted run with the same id left.
    folder = std::filesystem::path(testing::TempDir()) / ("tavrin_chooser_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sub");
    for (const char* name : {"a.png", "b.txt", "c.JPG", "\xff.png"}) std::ofstream(folder / name) << "x";
    previous = current_folder();
    ASSERT_EQ(set_current_folder(folder.string()), 0);
    // Read back after the change rather than taken from folder, so expected paths use the spelling
    // current_folder reports.
    folder_text = current_folder();
  }
  void TearDown() override {
    // The old folder is restored before the deletion, so the process is not left standing in a
    // folder that is gone.
    set_current_folder(previous);
    std::filesystem::remove_all(folder);
  }
  // choose_file on the window thread; returns once its window shows.
  void start(uint8_t save, std::u16string initial, std::string start_folder = {}) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      finished = false;
    }
    // The arguments are captured by value because start can return while choose_file is still
    // running. result is written before the lock is taken, yet a reader that saw finished under
    // the mutex also sees it.
    windows.post_there([this, save, initial, start_folder] {
      char16_t path[chooser_path_capacity];
      result = choose_file(u"Pick", u"pictures=*.png;*.jpg\nall=*.*\n", save, path, initial, 0, start_folder);
      std::lock_guard<std::mutex> hold(mutex);
      chosen = std::u16string(path);
      finished = true;
      changed.notify_all();
    });
    // Each try asks the window thread whether the dialog exists, since a posted call gives no sign
    // of when its window appears.
    for (int i = 0; i < 100000; ++i) {
      bool shown = false;
      windows.run_there([&] { shown = get_dialog_window(file_chooser_dialog_id) != 0; });
      if (shown) return;
    }
    FAIL() << "the chooser did not show";
  }
  // Reads the list on the window thread, which owns the records. Items count from 1, while
  // click_row counts rows from 0.
  std::vector<std::string> items(int32_t list) {
    std::vector<std::string> out;
    windows.run_there([&] {
      const list_record& l = list_of(*control_of(file_chooser_dialog_id, list));
      for (int32_t i = 1; i <= l.items.count(); ++i) out.push_back(narrow(text_of_item(l.items.at(i))));
    });
    return out;
  }
  void click(int32_t control, int32_t dx = 10, int32_t dy = 10) {
    int32_t x, y;
    hands.point_at(file_chooser_dialog_id, control, dx, dy, x, y);
    hands.click(x, y);
  }
  // The click that ends the chooser arrives as a posted message, as host
  // input does, so that the chooser's own loop sees it end.
  void final_click(int32_t control) {
    int32_t x, y;
    hands.point_at(file_chooser_dialog_id, control, 10, 10, x, y);
    // x and y are copied because this call returns before the posted work runs. The motion comes
    // first so that the pointer is already over the button when it goes down.
    windows.post_there([this, x, y] {
      for (input_kind kind : {input_kind::motion, input_kind::button_down, input_kind::button_up}) {
        input_record r;
        r.kind = kind;
        r.button = button_left;
        r.x = x;
        r.y = y;
        windows.host().push_input(r);
      }
      windows.system().drain();
    });
  }
  void click_row(int32_t list, int32_t row) {
    int32_t line_height = 0;
    windows.run_there([&] { line_height = list_of(*control_of(file_chooser_dialog_id, list)).line_height; });
    // Aims at the middle of the row: with a line height of 16, row 2 gives 2 + 32 + 8 = 42.
    click(list, 20, 2 + row * line_height + line_height / 2);
  }
  // Waits until choose_file returned.
  bool done() {
    std::unique_lock<std::mutex> hold(mutex);
    // The predicate covers a chooser that finished before the wait began as well as spurious
    // wakeups; false means the ceiling passed.
    return changed.wait_for(hold, wait_ceiling, [this] { return finished; });
  }

  std::filesystem::path folder;
  std::string previous, folder_text;
  // Neither 0 nor -1, so a result that was never written fails the checks.
  int32_t result = 99;
  std::u16string chosen;
  bool finished = false;  // guarded by mutex
  std::mutex mutex;
  std::condition_variable changed;
  // Declared after the mutex and the condition variable, so it is destroyed before them and posted
  // work cannot outlive what it uses; hands needs it built first.
  dialog_thread windows;
  user_input hands{windows};
};

// Control ids inside the chooser dialog; they must match the ones it creates.
constexpr int32_t folder_list = 2, file_list = 3, accept_button = 7, cancel_button = 8, status = 6;

TEST_F(FileChooser, ListsMatchingFilesAndReturnsThePickedPath) {
  start(0, u"");
  EXPECT_EQ(items(folder_list), (std::vector<std::string>{"..", "sub"}));
  // b.txt is left out by the "pictures" patterns, and c.JPG shows that matching ignores case.
  EXPECT_EQ(items(file_list), (std::vector<std::string>{"a.png", "c.JPG", "#.png"}));
  click_row(file_list, 0);
  final_click(accept_button);
  ASSERT_TRUE(done());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(file_chooser_path_bytes(chosen), folder_text + "/a.png");
}

TEST_F(FileChooser, ANameThatIsNotUtf8ComesBackUnchanged) {
  start(0, u"");
  click_row(file_list, 2);
  final_click(accept_button);
  ASSERT_TRUE(done());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(file_chooser_path_bytes(chosen), folder_text + "/\xff.png");
}

TEST_F(FileChooser, CancelGivesMinusOneAndKeepsTheInitialName) {
  start(1, u"draft.png");
  final_click(cancel_button);
  ASSERT_TRUE(done());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(chosen, u"draft.png");
}

TEST_F(FileChooser, StartsInTheGivenFolderOnlyWhenItExists) {
  // d.png exists only in "sub", so the file list tells which folder the chooser opened.
  std::ofstream(folder / "sub" / "d.png") << "x";
  start(0, u"", (folder / "sub").string());
  EXPECT_EQ(items(file_list), std::vector<std::string>{"d.png"});
  final_click(cancel_button);
  ASSERT_TRUE(done());
  start(0, u"", (folder / "missing").string());
  EXPECT_EQ(items(file_list), (std::vector<std::string>{"a.png", "c.JPG", "#.png"})) << "the current folder instead";
  final_click(cancel_button);
  ASSERT_TRUE(done());
  EXPECT_EQ(current_folder(), folder_text) << "the current folder never changes";
}

TEST_F(FileChooser, SavingOverAFileAsksFirstAndFoldersOpen) {
  start(1, u"a.png");
  // A plain click, since the first accept must leave the chooser open with a warning in the
  // status; the second accept on the same name confirms.
  click(accept_button);
  windows.run_there([] {
    EXPECT_NE(get_dialog_window(file_chooser_dialog_id), 0u);
    EXPECT_NE(narrow(control_of(file_chooser_dialog_id, status)->text).find("already exists"), std::string::npos);
  });
  final_click(accept_button);
  ASSERT_TRUE(done());
  EXPECT_EQ(file_chooser_path_bytes(chosen), folder_text + "/a.png");
  {
    std::lock_guard<std::mutex> hold(mutex);
    finished = false;
  }
  start(1, u"");
  // Row 0 is "..", so row 1 is "sub", and one click enters it. Its file list is empty because
  // SetUp puts no files there.
  click_row(folder_list, 1);  // into "sub"
  EXPECT_TRUE(items(file_list).empty());
  click(5);  // the name edit
  type_script(hands, "new.png");
  final_click(accept_button);
  ASSERT_TRUE(done());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(file_chooser_path_bytes(chosen), folder_text + "/sub/new.png");
}

}  // namespace
}  // namespace tavrin

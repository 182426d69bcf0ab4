// tests/ui/ui_fixture.h: a window thread on the null host with INVENTORY.DB
// open in a temporary folder (named by the process id), for the client
// windows; everything is closed and removed at the end.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "client/core/preferences.h"
#include "database/page_cipher.h"
#include "foundation/language.h"
#include "gui/gui_scale.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"
#include "tests/gui/dialog_harness.h"
#include "tests/support/golden_picture.h"
#include "ui/notice_windows.h"
#include "ui/profile_slots.h"
#include "ui/window_catalogue.h"

namespace tavrin {

// Built from the source directory fixed at compile time, so the reference pictures are found
// whatever folder the tests run in.
const std::filesystem::path ui_goldens = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/ui/goldens";

// The windows live on the thread behind dialog_thread, so the helpers hand it a lambda with
// run_there and read the captured local as soon as the call returns. A derived test that looks at
// window or control records has to do so inside such a lambda too.
class WindowFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    language_index = language_english;
    install_default_db_page_cipher();
    folder_ = std::filesystem::path(testing::TempDir()) / ("tavrin_ui_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // A failed ASSERT leaves SetUp at once and gtest then skips the test body, so no test runs
    // without an open database.
    ASSERT_EQ(open_inventory_database((folder_ / "INVENTORY.DB").string()), 0);
    reset_window_open_flags();
    reset_notice_windows();
    reset_profile_slots();
  }
  void TearDown() override {
    // The windows go first, while the database is still open; the folder goes last because the
    // database file lives in it.
    close_all();
    set_gui_scale(1);
    close_inventory_database();
    std::filesystem::remove_all(folder_);
  }
  std::vector<window_handle> dialog_windows_now() {
    std::vector<window_handle> found;
    windows.run_there([&] { found = dialog_windows(); });
    return found;
  }
  // The ids of the open dialogs, sorted.
  std::vector<int32_t> open_ids() {
    std::vector<int32_t> ids;
    windows.run_there([&] {
      // Queued messages are handled first, so that the list reflects openings and closings still
      // waiting in the queue.
      windows.system().drain();
      for (window_handle window : dialog_windows())
        if (dialog_record* record = dialog_record_of(window)) ids.push_back(record->id);
    });
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void close_all() {
    for (int32_t id : open_ids()) close_dialog(id);
  }
  // The dialog's window painted whole (the test's thread).
  rgba_image painted(int32_t dialog_id) {
    rgba_image picture;
    windows.run_there([&] {
      windows.system().drain();
      window_handle window = get_dialog_window(dialog_id);
      // Invalidating the window first makes the paint cover all of it, not just a part that
      // changed. The dialog must be open, since its surface is dereferenced below.
      windows.system().invalidate(window);
      windows.system().send(window, msg_paint, 0, 0);
      picture = opaque_picture_of(*windows.system().surface(window));
    });
    return picture;
  }
  std::string controls(int32_t dialog_id) {
    std::string text;
    windows.run_there([&] {
      windows.system().drain();
      text = controls_text(dialog_id);
    });
    return text;
  }
  std::filesystem::path folder_;
  dialog_thread windows;
};

}  // namespace tavrin

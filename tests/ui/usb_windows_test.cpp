// The backup, restore and reminder windows on the null window host, driven
// by timer events the test sends (the windows' own timer is set to an
// hour) and by clicks; keys are scratch folders given by a fake volume
// source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "client/core/layout_profile.h"
#include "client/core/local_facts.h"
#include "client/core/profile.h"
#include "foundation/bytes.h"
#include "gui/dialog_events.h"
#include "gui/list_control.h"
#include "inventory/backup_reminder.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_start.h"
#include "inventory/usb_backup_files.h"
#include "inventory/usb_transfer_state.h"
#include "platform/removable_volumes.h"
#include "tests/ui/ui_fixture.h"
#include "ui/backup_reminder_window.h"
#include "ui/usb_backup_window.h"
#include "ui/usb_restore_window.h"
#include "ui/usb_window_look.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Replaces the machine's removable volumes with a list the test edits through plug and unplug_all,
// and time with tick, which sends one timer event. A test alternates these with press and compares
// what view returns, so each change in a window can be tied to the event that caused it. The
// settings made in SetUp are process-wide and are put back in TearDown.
class UsbWindows : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    create_default_tree();
    set_usb_window_step_period(3600000);
    set_program_folder("/nonexistent/program folder");
    set_inventory_folder(folder_.string());
    // The source hands out a copy of the list made under the lock, so a caller can go on using it
    // while the test plugs or unplugs keys. It captures this, so it has to be replaced before the
    // fixture is destroyed.
    set_volume_source([this] {
      std::lock_guard<std::mutex> hold(lock_);
      return volumes_;
    });
  }
  void TearDown() override {
    // The base class closes the windows first, while the fake volume source and the hour-long step
    // are still in force; put back earlier, a window still open could look at the real volumes.
    WindowFolder::TearDown();
    set_volume_source({});
    set_usb_window_step_period(0);
    set_program_folder("");
    set_inventory_folder(".");
    // These flags are globals: a test that stops halfway would otherwise leave the next one
    // believing that a dialog is open.
    backup_dialog_open = 0;
    restore_dialog_open = 0;
  }
  // A key plugged in (a scratch folder); fs_type "vfat" with a device
  // makes it a FAT32 key when the device's boot sector says so.
  std::string plug(const std::string& name, const std::string& fs_type = "ext4", const std::string& device = "") {
    fs::path key = folder_ / name;
    // The folder exists before the volume is listed, so a window that finds the key can read it at
    // once. It lies inside folder_ and is removed along with it.
    fs::create_directories(key);
    std::lock_guard<std::mutex> hold(lock_);
    volumes_.push_back({key.string(), device, fs_type});
    return key.string();
  }
  void unplug_all() {
    std::lock_guard<std::mutex> hold(lock_);
    volumes_.clear();
  }
  void tick(int32_t dialog) {
    windows.run_there([&] {
      windows.system().drain();
      window_handle window = get_dialog_window(dialog);
      // A closed dialog has no window, so ticking it does nothing. The drain before the event
      // clears older messages and the one after it handles whatever the event queued.
      if (window != 0) windows.system().send(window, msg_timer, dialog_timer_id, 0);
      windows.system().drain();
    });
  }
  void press(int32_t dialog, int32_t control) {
    int32_t x = 0, y = 0;
    user_input hands(windows);
    // point_at fills x and y with the place 5,5 inside the control, and the click goes there as
    // from a real mouse. The last drain lets the window finish reacting before the test looks at
    // it.
    hands.point_at(dialog, control, 5, 5, x, y);
    hands.click(x, y);
    windows.run_there([&] { windows.system().drain(); });
  }
  // "first | second | third [buttons shown] close box": what the user sees.
  std::string view(int32_t dialog, std::initializer_list<int32_t> texts, std::initializer_list<int32_t> buttons) {
    // Builds one line from the texts and the visible buttons. With texts "a" and "b", Yes shown,
    // No hidden and a close box, it gives "a | b [Yes;] x". Texts are listed even when their
    // control is hidden, and a missing control counts as empty text; two empty texts with no
    // button thus read " |  []".
    std::string out;
    windows.run_there([&] {
      windows.system().drain();
      dialog_record* record = dialog_of(dialog);
      if (!record) {
        out = "closed";
        // Leaves the lambda only; view itself still returns "closed".
        return;
      }
      auto text_of = [](const control_record* c) {
        std::string s;
        if (c)
          for (char16_t ch : c->text) s.push_back(ch < 0x80 ? char(ch) : '?');
        return s;
      };
      bool first = true;
      for (int32_t id : texts) {
        out += (first ? "" : " | ") + text_of(control_of(dialog, id));
        first = false;
      }
      out += " [";
      for (int32_t id : buttons) {
        const control_record* c = control_of(dialog, id);
        if (c && !c->hidden) out += text_of(c) + ";";
      }
      out += "]";
      if (record->close_box) out += " x";
    });
    return out;
  }
  std::string backup_view() { return view(usb_backup_dialog, {100, 101}, {1000, 1010}); }
  std::string restore_view() { return view(usb_restore_dialog, {100, 101, 102}, {1000, 1010, 1020}); }
  void wait_for_state(std::atomic<int32_t>& state, int32_t wanted) {
    // Polls about every millisecond, up to 120000 times, so a worker that hangs fails the test
    // after two minutes or a little more. The ASSERT below ends just this helper; the calling test
    // goes on.
    for (int i = 0; i < 120000 && state.load() != wanted; ++i) usleep(1000);
    ASSERT_EQ(state.load(), wanted);
  }
  std::mutex lock_;
  std::vector<volume_info> volumes_;
};

// Runs a whole backup as a table of actions, each followed by the line the user must then see. A
// FAT32 key is refused, a second key is accepted, the copy runs on its own thread, and after the
// key is pulled the window offers another round.
TEST_F(UsbWindows, TheBackupWindowWaitsForAGoodKeyThenCopiesAndAsksForAnother) {
  open_usb_backup_window();
  fs::path image = folder_ / "fat32.img";
  // Makes a real FAT32 image of 40000 blocks of 1024 bytes, because the "vfat" type alone does not
  // tell FAT32 from other FAT kinds; the window reads the boot sector to decide.
  ASSERT_EQ(std::system(("mkfs.vfat -F 32 -C '" + image.string() + "' 40000 > /dev/null 2>&1").c_str()), 0)
      << "dosfstools is a test package";
  struct step {
    const char* action;
    std::string seen;
  };
  // Ends with the separator because the second text is empty: adding " [] x" gives the full view
  // with no buttons and a close box.
  const std::string t1 = "Please plug in a USB key in your PC, now! | ";
  const std::string fat = "First format your USB drive in NTFS format! | Look on the Internet to see how it's done. [] x";
  // No " x" at the end: the close box is gone from the start of the copy, and stays away while the
  // window waits for the key to be removed.
  const std::string saved = "Your inventory has been correctly saved on this key. | Please remove your USB stick []";
  // The order matters, since the window changes on ticks and not when a key comes or goes. After
  // "unplug" the old text is still there, the next tick keeps it, and the second one brings the
  // question.
  const step steps[] = {
      {"tick", t1 + " [] x"},
      {"tick", t1 + " [] x"},
      {"plug fat32", fat},
      {"replace", fat},  // passes the checks: the copy starts at the next second
      {"tick", " |  []"},
      {"wait copy", " |  []"},
      {"tick", saved},
      {"tick", saved},
      {"unplug", saved},
      {"tick", saved},
      {"tick", "Would you still like to save it on another key? | One can never be too careful .. [Yes;No;]"},
      {"no", "closed"},
  };
  std::string key;
  for (const step& s : steps) {
    std::string action = s.action;
    if (action == "plug fat32") {
      plug("fat", "vfat", image.string());
      tick(usb_backup_dialog);
    } else if (action == "replace") {
      unplug_all();
      // The new key is listed as "ext4", the default of plug, which is enough to pass: the window
      // turns away FAT32 and does not insist on NTFS.
      key = plug("ntfs key");
      tick(usb_backup_dialog);
    } else if (action == "wait copy") {
      // The worker thread sets the result state by itself, but the view stays empty until the next
      // tick picks that state up.
      wait_for_state(backup_state, backup_state_result);
    } else if (action == "unplug") {
      unplug_all();
    } else if (action == "no") {
      press(usb_backup_dialog, usb_backup_control::no_button);
    } else {
      tick(usb_backup_dialog);
    }
    EXPECT_EQ(backup_view(), s.seen) << action;
  }
  size_t backups = 0;
  // The accepted key must hold exactly one backup, with the database name at the end of its own; a
  // second file would mean that the copy ran twice.
  for (const auto& entry : fs::directory_iterator(fs::path(key) / "Tavrin-Inventory")) {
    EXPECT_NE(entry.path().filename().string().find(" INVENTORY.DB"), std::string::npos);
    ++backups;
  }
  EXPECT_EQ(backups, 1u);
  EXPECT_EQ(backup_dialog_open.load(), 0);
  backup_reminder reminder = load_backup_reminder();
  // After a successful backup the next reminder is due 14 days from today.
  EXPECT_EQ(get_u32le(&reminder[backup_reminder_field::next_day]), get_local_day_number() + 14);
}

TEST_F(UsbWindows, ASecondBackupTheSameDayIsAskedForAndNoWritesNothing) {
  std::string key = plug("key");
  fs::create_directories(fs::path(key) / "Tavrin-Inventory");
  std::string name = backup_file_name(backup_local_time(), "");
  // The name starts with a ten-character date and a space, so the time fills positions 11 to 15.
  // Changing it to 03h07 gives a backup from today at another time, which shows that the date
  // alone decides.
  name.replace(11, 5, "03h07");
  std::ofstream(fs::path(key) / "Tavrin-Inventory" / name) << "x";
  open_usb_backup_window();
  tick(usb_backup_dialog);
  tick(usb_backup_dialog);
  EXPECT_EQ(backup_view(),
            "Your inventory has already been saved on this key today | Would you like to make an additional "
            "backup? [Yes;No;] x");
  press(usb_backup_dialog, usb_backup_control::no_button);
  EXPECT_EQ(backup_view(), "closed");
  // The count is still 1, the file placed above: answering No added nothing to the key.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(key) / "Tavrin-Inventory"), fs::directory_iterator()), 1);
}

TEST_F(UsbWindows, AThreadThatCannotStartShowsTheErrorAndTheCloseBox) {
  plug("key");
  // A starter that returns false stands for a thread that could not be created. The backup must
  // then end in an error the user can leave, and not wait for a result that no worker will
  // deliver.
  set_thread_starter([](std::function<void()>) { return false; });
  open_usb_backup_window();
  for (int i = 0; i < 4; ++i) tick(usb_backup_dialog);
  EXPECT_EQ(backup_view(), "Error -1 during backup! |  [Give Up;] x");
  // The button that otherwise answers Yes is labelled Give Up here, and it closes the window.
  press(usb_backup_dialog, usb_backup_control::yes_button);
  EXPECT_EQ(backup_view(), "closed");
  // The starter is process-wide, so it is put back before other tests need a real thread.
  set_thread_starter({});
}

TEST_F(UsbWindows, TheRestoreListsTheKeysBackupsOldestFirst) {
  std::string key = plug("key");
  fs::path folder = fs::path(key) / "Tavrin-Inventory";
  fs::create_directories(folder);
  // The newer backup is written first, so the order in the list cannot come from the order of
  // creation. The names begin with year, month and day, so sorting them as text also sorts them by
  // time. notes.txt must be left out.
  for (const char* name : {"2024-03-01 10h00 Bob INVENTORY.DB", "2023-01-01 09h00 Bob INVENTORY.DB", "notes.txt"})
    std::ofstream(folder / name) << "x";
  open_usb_restore_window();
  const std::string t1 = "Please plug in a USB key in your PC, now! |  | ";
  // Although the key is there from the start, the window still asks for one after two ticks and
  // shows the list after four: it moves on in steps, one timer event at a time.
  tick(usb_restore_dialog);
  tick(usb_restore_dialog);
  EXPECT_EQ(restore_view(), t1 + " [] x");
  tick(usb_restore_dialog);
  tick(usb_restore_dialog);
  EXPECT_EQ(restore_view(), "Please choose an inventory to restore |  |  [Refresh list;Restore Inventory;Quit;] x");
  std::vector<std::string> lines;
  windows.run_there([&] {
    control_record* list = control_of(usb_restore_dialog, usb_restore_control::backup_list);
    // A failed ASSERT returns from the lambda only; lines then stays empty and the comparison
    // after it fails as well.
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->hidden);
    const text_line_list& items = list_of(*list).items;
    // List items are numbered from 1, so the loop runs up to and including count().
    for (int32_t i = 1; i <= items.count(); ++i) {
      std::u16string_view text = text_of_item(items.at(i));
      lines.emplace_back(text.begin(), text.end());
    }
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"2023-01-01 09h00 Bob INVENTORY.DB", "2024-03-01 10h00 Bob INVENTORY.DB"}));
  press(usb_restore_dialog, usb_restore_control::restore_button);  // no line chosen: nothing
  EXPECT_EQ(restore_view(), "Please choose an inventory to restore |  |  [Refresh list;Restore Inventory;Quit;] x");
  press(usb_restore_dialog, usb_restore_control::quit_button);
  EXPECT_EQ(restore_view(), "closed");
}

// The saved record is not reset between the two rounds, so the second postponement builds on the
// first: 7 days, then 14. Both are counted from today, not from the date set before.
TEST_F(UsbWindows, ReminderPostponesSevenThenFourteenDays) {
  backup_reminder reminder{};
  save_backup_reminder(reminder);
  EXPECT_GT(get_highest_inventory_key(), 0);
  uint32_t today = get_local_day_number();
  for (uint32_t wait : {7u, 14u}) {
    windows.run_there([&] { open_if_closed_window(backup_reminder_dialog); });
    EXPECT_EQ(view(backup_reminder_dialog, {101}, {1000, 1010}),
              "To avoid data loss, please back it up [I'll plug in a USB key right away;Remind me later;]");
    press(backup_reminder_dialog, backup_reminder_control::later_button);
    // With no controls asked for, an open window would read " []", so this checks just that the
    // dialog is gone.
    EXPECT_EQ(view(backup_reminder_dialog, {}, {}), "closed");
    reminder = load_backup_reminder();
    EXPECT_EQ(get_u32le(&reminder[backup_reminder_field::next_day]), today + wait);
  }
}

// Two conditions must hold together before the restore is held back: an experience of 255 or more
// in these rows, and an inventory whose highest key lies above the reference key in the reminder
// record. 254 with a newer inventory, or 255 with an unchanged one, goes straight to the request
// for a key.
TEST_F(UsbWindows, AnExperiencedUserWithANewerInventoryIsSentToTheBackupFirst) {
  plug("key");
  struct row {
    uint32_t profile_state;
    bool grown;
    std::string seen;
  };
  const std::string backup_first =
      "Please save your current inventory first | before reinstalling an old one. | Use the menu 'Tools > Backup' "
      "[ Ok ;] x";
  const std::string offered = "Please plug in a USB key in your PC, now! |  |  [] x";
  const row rows[] = {{255, true, backup_first}, {254, true, offered}, {255, false, offered}, {1000, true, backup_first}};
  for (const row& r : rows) {
    profile_block block{};
    put_u32le(&block[profile::experience], r.profile_state);
    save_profile(block);
    backup_reminder reminder{};
    // For a grown inventory the reference is one below the highest key: with a highest key of 500,
    // 499 is saved and one entry counts as new. Otherwise both are equal.
    put_u64le(&reminder[backup_reminder_field::reference_key], uint64_t(get_highest_inventory_key() - (r.grown ? 1 : 0)));
    save_backup_reminder(reminder);
    open_usb_restore_window();
    tick(usb_restore_dialog);
    tick(usb_restore_dialog);
    EXPECT_EQ(restore_view(), r.seen) << r.profile_state << " " << r.grown;
    // Closed before the next row, so that the window is opened afresh on the profile and reminder
    // saved for that row.
    close_dialog(usb_restore_dialog);
  }
}

TEST_F(UsbWindows, ADamagedBackupIsRefusedWithTheDamagedLine) {
  std::string key = plug("key");
  fs::path folder = fs::path(key) / "Tavrin-Inventory";
  fs::create_directories(folder);
  // 100000 letters z are no database, yet the name follows the backup pattern, so the file is
  // listed and can be chosen; the damage comes to light only during the restore.
  std::ofstream(folder / "2024-03-01 10h00 Bob INVENTORY.DB") << std::string(100000, 'z');
  open_usb_restore_window();
  for (int i = 0; i < 4; ++i) tick(usb_restore_dialog);
  windows.run_there([&] {
    dialog_record* record = dialog_of(usb_restore_dialog);
    ASSERT_NE(record, nullptr);
    // select_item takes no dialog and works on the current one, so the restore window is made
    // current for the call and the former one is put back after it.
    dialog_record* saved = current_dialog();
    set_current_dialog(record);
    select_item(1, 1, usb_restore_control::backup_list);
    set_current_dialog(saved);
  });
  press(usb_restore_dialog, usb_restore_control::restore_button);
  EXPECT_EQ(restore_view(), "2024-03-01 10h00 Bob INVENTORY.DB |  |  [] x");
  // One tick before the wait and one after it: the worker sets the result state by itself, and the
  // window shows the outcome on a later timer event.
  tick(usb_restore_dialog);
  wait_for_state(restore_state, restore_state_result);
  tick(usb_restore_dialog);
  const std::string seen = restore_view();
  // rfind with position 0 tests the start of the text. The number after "Error -" is left open,
  // and the find below checks what follows it.
  EXPECT_EQ(seen.rfind("2024-03-01 10h00 Bob INVENTORY.DB | Error -", 0), 0u) << seen;
  EXPECT_NE(seen.find(" during restore ! | The file on the key is damaged; your current inventory stays in place. [ Ok ;] x"),
            std::string::npos)
      << seen;
  // A refused restore must leave no half-finished file beside the current inventory.
  EXPECT_FALSE(fs::exists(folder_ / "INVENTORY.DB.NEW"));
  EXPECT_FALSE(fs::exists(folder_ / "inv.tmp"));
  // The restore button now carries the label Ok and closes the window.
  press(usb_restore_dialog, usb_restore_control::restore_button);
  EXPECT_EQ(restore_view(), "closed");
}

// Dialogs 49, 50 and 51 as the user first sees them: the reminder, the
// backup waiting for a key, and the restore listing two backups.
TEST_F(UsbWindows, TheThreeWindowsMatchTheirReviewedPictures) {
  profile_block block{};
  // With an experience of 255, a grown inventory would make the restore window ask for a backup
  // first; this is why grown_by(0) has to come before the list picture.
  put_u32le(&block[profile::experience], 255);
  save_profile(block);
  // Sets the reference key the given number of entries below the highest one: 42 makes the
  // inventory look 42 entries newer than its last backup, 0 makes it look fully saved.
  auto grown_by = [](int64_t entries) {
    backup_reminder reminder{};
    put_u64le(&reminder[backup_reminder_field::reference_key], uint64_t(get_highest_inventory_key() - entries));
    save_backup_reminder(reminder);
  };
  for (int32_t scale : {1, 2}) {
    set_gui_scale(scale);
    grown_by(42);
    const std::string suffix = "_scale" + std::to_string(scale) + ".png";
    windows.run_there([&] { check_backup_reminder_now(); });
    EXPECT_TRUE(matches_golden(painted(backup_reminder_dialog), ui_goldens / ("backup_reminder" + suffix)));
    close_all();
    grown_by(0);  // backed up: the restore offers its list

    open_usb_backup_window();
    tick(usb_backup_dialog);
    tick(usb_backup_dialog);
    EXPECT_TRUE(matches_golden(painted(usb_backup_dialog), ui_goldens / ("usb_backup_waiting" + suffix)));
    close_all();

    // Each scale gets a key folder of its own, and unplug_all at the end of the round empties the
    // volume list, so the backup window of the second round again finds no key and shows its
    // waiting text.
    const fs::path folder = fs::path(plug("key " + std::to_string(scale))) / "Tavrin-Inventory";
    fs::create_directories(folder);
    for (const char* name : {"2024-03-01 10h00 Bob INVENTORY.DB", "2023-01-01 09h00 Bob INVENTORY.DB"})
      std::ofstream(folder / name) << "x";
    open_usb_restore_window();
    for (int i = 0; i < 4; ++i) tick(usb_restore_dialog);
    EXPECT_TRUE(matches_golden(painted(usb_restore_dialog), ui_goldens / ("usb_restore_list" + suffix)));
    close_all();
    unplug_all();
  }
}

}  // namespace
}  // namespace tavrin

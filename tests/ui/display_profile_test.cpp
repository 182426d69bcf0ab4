/*
 * Tests the profile window at two levels: the functions that format an avatar key and build a
 * moderation request, then the whole window on the test window host. The window tests share one
 * path: open a window for a key, hand a made-up server record to the viewer slot, notify the
 * dialog, then read its controls or the jobs caught by the fake client io. The window has to be
 * open before the record arrives. Connection, administrator flags and information records are
 * global, so the fixture resets them around each test.
 */
#include "ui/display_profile_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/core/client_login.h"
#include "client/core/information_records.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "gui/clipboard.h"
#include "gui/edit_control.h"
#include "gui/simple_controls.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/ui/ui_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// Gives each byte its own value, key_of(0x40) being 0x40, 0x41, 0x42 and on, so a key copied to
// the wrong offset or in the wrong order fails a compare.
avatar_key key_of(uint8_t first) {
  avatar_key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(first + i);
  return key;
}

TEST(ProfileKey, TheClipboardTextNamesTheFourWordsThenTheBytes) {
  avatar_key key{};
  put_u32le(key.data(), 1);
  put_u32le(key.data() + 4, 0xFFFFFFFF);
  put_u32le(key.data() + 8, 0x80000000);
  put_u32le(key.data() + 12, 0x0A0B0C0D);
  // The words print as signed decimals, so 0xFFFFFFFF gives -1, while the bytes follow in memory
  // order: 0x0A0B0C0D is 168496141 in the braces and 0d0c0b0a in the hex.
  EXPECT_EQ(avatar_key_clipboard_text(key),
            "{1,-1,-2147483648,168496141}01000000ffffffff000000800d0c0b0a");
}

TEST(ProfileModeration, OnlyChangedValuesLeaveWithTheirFlags) {
  const moderation_values received{3, 0x05, 10};
  struct moderation_case {
    const char* name;
    moderation_values chosen;
    bool sent;
    uint8_t areas_flag, ban_flag;
    uint32_t days;
  };
  // Restrictions and days share the ban flag, and the areas have their own. A changed day count
  // alone, 10 to 30, sets ban_flag 1 and leaves areas_flag 0; 400 days leave as 366.
  const moderation_case cases[] = {
      {"nothing changed", {3, 0x05, 10}, false, 0, 0, 0},
      {"more areas", {5, 0x05, 10}, true, 1, 0, 10},
      {"another restriction", {3, 0x07, 10}, true, 0, 1, 10},
      {"more days", {3, 0x05, 30}, true, 0, 1, 30},
      {"days beyond a year", {3, 0x05, 400}, true, 0, 1, 366},
      {"everything", {0, 0, 0}, true, 1, 1, 0},
  };
  avatar_key key = key_of(0x40);
  for (const moderation_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = moderation_request(key, received, c.chosen);
    ASSERT_EQ(request.has_value(), c.sent);
    // No request is the right result when nothing changed, and there are no bytes to look at then.
    if (!request) continue;
    const uint8_t* job = request->data();
    EXPECT_EQ(get_u32le(job), uint32_t(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED));
    EXPECT_EQ(std::memcmp(job + 4, key.data(), 16), 0);
    EXPECT_EQ(job[20], c.areas_flag);
    // The values are sent even where their flag is 0: with another restriction chosen, the
    // unchanged 3 areas still fill bytes 21 to 24.
    EXPECT_EQ(int32_t(get_u32le(job + 21)), c.chosen.areas_allowed);
    EXPECT_EQ(job[25], c.ban_flag);
    EXPECT_EQ(get_u32le(job + 26), c.chosen.restrictions);
    EXPECT_EQ(get_u32le(job + 30), c.days);
  }
}

class ProfileWindow : public WindowFolder {
 protected:
  void SetUp() override {
    WindowFolder::SetUp();
    reset_information_records();
    io.next_connection = 7;
    set_client_io(&io);
    set_server_connection(7, {});
    login_state().admin_token_flags.fill(0);
  }
  void TearDown() override {
    WindowFolder::TearDown();
    set_server_connection(-1, {});
    // io is a member of the fixture, so the global pointer must be dropped before the fixture is
    // destroyed.
    set_client_io(nullptr);
    login_state().admin_token_flags.fill(0);
    reset_information_records();
  }
  // The 703 bytes that the server's answer leaves in the viewer slot.
  std::vector<uint8_t> display_record(const avatar_key& key) {
    // Four bytes of event type come before the 703 of the record, so the offsets here are those of
    // the whole job. The zero fill also ends each text, since the loops copy no terminator.
    std::vector<uint8_t> job(707, 0);
    put_u32le(job.data(), EVENT_TYPE_GET_DISPLAY_PROFILE);
    std::memcpy(job.data() + 4, key.data(), 16);
    const char16_t current[] = u"Anna", previous[] = u"Bea";
    for (size_t i = 0; current[i]; ++i) put_u16le(job.data() + 20 + 2 * i, current[i]);
    for (size_t i = 0; previous[i]; ++i) put_u16le(job.data() + 72 + 2 * i, previous[i]);
    job[134] = 1;                        // female
    put_u32le(job.data() + 135, 1000);   // experience
    job[139] = uint8_t(int8_t(-2));      // GMT-2
    const char16_t title[] = u"Builder";
    for (size_t i = 0; title[i]; ++i) put_u16le(job.data() + 140 + 2 * i, title[i]);
    put_u16le(job.data() + 188, u'H');
    put_u32le(job.data() + 684, 25202);  // created 01/01/1970
    put_u32le(job.data() + 688, 25203);  // changed 02/01/1970
    put_u32le(job.data() + 695, 3);      // areas allowed
    put_u32le(job.data() + 699, 0x05);   // login and ear
    put_u32le(job.data() + 703, 10);     // ban days
    return job;
  }
  void arrive(const std::vector<uint8_t>& job) {
    // The writer gets the record from the key on, without the event type, and returns the slot; a
    // negative slot fails here. The dialog id is the first window's id plus that slot.
    int32_t slot = information_writers::fill_profile_viewer(job.data() + 4);
    ASSERT_GE(slot, 0);
    notify_dialog(first_profile_window + slot, 100);
  }
  void press(int32_t dialog_id, int32_t control_id) {
    int32_t x = 0, y = 0;
    user_input hands(windows);
    hands.point_at(dialog_id, control_id, 5, 5, x, y);
    hands.click(x, y);
  }
  // The queue is drained first because an arrival handled later could fill the fields again over
  // the typed text.
  void type(int32_t dialog_id, int32_t control_id, const std::u16string& text) {
    windows.run_there([&] {
      windows.system().drain();  // the arrival's notification first
      set_current_dialog(dialog_of(dialog_id));
      set_edit_text(text, control_id);
      set_current_dialog(nullptr);
    });
  }
  int32_t height_of(int32_t dialog_id) {
    int32_t height = 0;
    windows.run_there([&] {
      windows.system().drain();
      const dialog_record* dialog = dialog_of(dialog_id);
      height = dialog->rect.bottom - dialog->rect.top;
    });
    return height;
  }
  bool shows(int32_t dialog_id, const std::string& line) {
    return controls(dialog_id).find(line) != std::string::npos;
  }
  fake_client_io io;
};

TEST_F(ProfileWindow, AnOpenedWindowAsksForTheProfileAndShowsItWhenItArrives) {
  avatar_key key = key_of(0x10);
  ASSERT_EQ(open_profile_window(key, handler_for_window(first_profile_window)), std::optional<int32_t>(130));
  std::vector<std::vector<uint8_t>> asked = io.jobs_of(REQUEST_TYPE_GET_DISPLAY_PROFILE);
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].size(), 20u);
  EXPECT_EQ(std::memcmp(asked[0].data() + 4, key.data(), 16), 0);
  EXPECT_TRUE(shows(130, "\"(please wait ...)\"")) << controls(130);
  EXPECT_FALSE(shows(130, "button 960")) << "no administrator tools for a user";

  arrive(display_record(key));
  std::string shown = controls(130);
  // Text lines carry id, position and size, then the text. The older name goes in brackets after
  // the current one, and 1000 experience is shown as 9.
  for (const char* line : {"text 1000 124,10,170,20 \"Anna (Bea)\"", "text 212 124,52,160,20 \"Female\"",
                           "text 302 124,76,100,20 \"9\"", "text 402 124,98,100,20 \"GMT-2\"",
                           "text 1400 124,284,200,20 \"Builder\"", "text 800 10,194,380,20 \"H\"",
                           "\"created 01/01/1970      last modified 02/01/1970\""})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;

  close_dialog(130);
  EXPECT_EQ(profile_slot_key(130), std::nullopt) << "closing frees the slot";
  EXPECT_FALSE(copy_profile_viewer(0).open);
}

TEST_F(ProfileWindow, AnAdministratorCopiesTheKeyAndSendsOnlyChangedModeration) {
  // The flag is set before the window opens; with none set, the other test finds no button 960.
  login_state().admin_token_flags[1] = 1;
  avatar_key key = key_of(0x20);
  ASSERT_EQ(open_profile_window(key, handler_for_window(first_profile_window)), std::optional<int32_t>(130));
  arrive(display_record(key));
  EXPECT_TRUE(shows(130, "edit 951")) << controls(130);

  press(130, 960);
  std::optional<std::u16string> copied = read_clipboard_text();
  ASSERT_TRUE(copied.has_value());
  std::string expected = avatar_key_clipboard_text(key);
  EXPECT_EQ(*copied, std::u16string(expected.begin(), expected.end()));

  EXPECT_EQ(height_of(130), 410);
  press(130, 965);
  EXPECT_EQ(height_of(130), 630) << "Sig shows the panel";
  press(130, 965);
  EXPECT_EQ(height_of(130), 410);

  press(130, 10000);
  EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED).empty()) << "nothing changed";
  EXPECT_TRUE(open_ids().empty()) << "Ok closes the window";

  ASSERT_EQ(open_profile_window(key, handler_for_window(first_profile_window)), std::optional<int32_t>(130));
  arrive(display_record(key));
  // Only the days are edited, so the job carries ban flag 1 with the old restrictions 0x05 and the
  // limit in place of 400.
  type(130, 2051, u"400");
  press(130, 10000);
  std::vector<std::vector<uint8_t>> sent = io.jobs_of(REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), moderation_request_size);
  EXPECT_EQ(sent[0][20], 0) << "the areas did not change";
  EXPECT_EQ(sent[0][25], 1);
  EXPECT_EQ(get_u32le(sent[0].data() + 26), 0x05u);
  EXPECT_EQ(get_u32le(sent[0].data() + 30), longest_ban_days);
}

}  // namespace
}  // namespace tavrin

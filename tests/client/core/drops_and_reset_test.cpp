// Picture files dropped on the main window, the module reset between two
// connections and the goodbye to the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/core/area_info_table.h"
#include "client/core/area_loading.h"
#include "client/core/area_table.h"
#include "client/core/cache_database.h"
#include "client/core/client_stand_ins.h"
#include "client/core/client_state.h"
#include "client/core/client_window_event.h"
#include "client/core/file_drops.h"
#include "client/core/main_commands.h"
#include "client/core/module_reset.h"
#include "client/core/mouse_input.h"
#include "client/core/movement_keys.h"
#include "client/core/picture_drops.h"
#include "client/core/preferences.h"
#include "client/core/render_worker_hooks.h"
#include "client/core/request_senders.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "gui/dialogs.h"
#include "images/texture_preparation.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_moves.h"
#include "protocol/jobs_scripts.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/client/core/main_window_fixture.h"

namespace tavrin {
namespace {

// Tests picture drops, the reset between connections and the closing of the main window, which all
// work on global client state. In the drop tests an input record goes through a window on a null
// host to the drop thread, which ends in a test request on the fake transport; its request number
// tells which serial or counter the picture got. As another thread does that work, test_requests()
// waits for it before anything is read. The later tests fill the modules, reset them and compare
// the state, or send a destroy event and look at the recorded jobs.
class FileDrops : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    process_role = role_full_client;
    reset_picture_drops();
    reset_mouse_input();
    take_stand_in_calls();
    // Started last, once the cache is open and the drop slots are reset.
    drop_thread = start_drop_thread();
  }
  void TearDown() override {
    // Stopped before the base tears down the cache. The test of world drops has already stopped
    // the thread itself, so this can be a second stop.
    stop_drop_thread(drop_thread);
    set_conversation_area_check(nullptr);
    CacheFolder::TearDown();
  }
  std::string picture_file(const std::string& name, uint32_t width, uint32_t height) {
    rgba_image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(size_t(width) * height * 4, 0x80);
    std::optional<std::vector<uint8_t>> png;
    EXPECT_EQ(save_image_as_png(image, 0, png), 0);
    std::string file = path(name.c_str());
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before anything drops it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    return file;
  }
  void drop(const std::string& file, int32_t x, int32_t y, uint16_t first = 1) {
    input_record r = window.input(input_kind::drop_file, x, y);
    r.text = file;
    // 1 marks the first file of a drop and 0 the files that came along with it.
    r.repeat_count = first;
    window.push(r);
  }
  std::vector<uint32_t> test_requests() {
    wait_for_file_drops();
    std::vector<uint32_t> numbers;
    for (const auto& job : io.jobs_of(REQUEST_TYPE_TEST_CONTAINERS_EXIST))
      numbers.push_back(get_u32le(job.data() + request_test_containers_exist::request_number));
    // Cleared so that the next call returns only newer requests. Tests that look for other jobs
    // must therefore do so before calling this again.
    io.puts.clear();
    return numbers;
  }

  uint64_t drop_thread = 0;
  main_window_on_null_host window{client_window_event};
  fake_client_io io;
  fake_io_scope scope{io};
};

TEST_F(FileDrops, OnlyTheFirstOfSeveralFilesIsTaken) {
  std::string a = picture_file("a.png", 8, 6), b = picture_file("b.png", 4, 4), c = picture_file("c.png", 4, 4);
  drop(a, 20, 30);
  drop(b, 20, 30, 0);
  drop(c, 20, 30, 0);
  // The two files with a repeat count of 0 use up no serial and send nothing, so only number 1
  // appears.
  EXPECT_EQ(test_requests(), (std::vector<uint32_t>{drop_test_base + 1}));
  drop_slot slot = copy_drop_slot(1);
  EXPECT_EQ(slot.x, 20);
  EXPECT_EQ(slot.y, 30);
  EXPECT_NE(slot.signature, (std::array<uint8_t, 16>{})) << "the picture's signature is kept";
  // Button 4 asks the picking for the surface under the drop.
  int32_t x = 0, y = 0;
  mouse_buttons buttons{};
  // A drop leaves two mouse events at its place: button 4 pressed, then released.
  ASSERT_TRUE(pop_mouse_event(x, y, buttons));
  EXPECT_EQ(buttons[4], 1);
  EXPECT_EQ(x, 20);
  ASSERT_TRUE(pop_mouse_event(x, y, buttons));
  EXPECT_EQ(buttons[4], 0);
}

TEST_F(FileDrops, WhatIsNoPictureDropsNothing) {
  std::string text_file = path("notes.txt");
  std::ofstream(text_file) << "no picture here";
  struct {
    const char* what;
    input_kind kind;
    std::string text;
  } cases[] = {
      {"typed text", input_kind::text, "http://example.org/a.png"},
      {"a text file", input_kind::drop_file, text_file},
      {"a missing file", input_kind::drop_file, path("gone.png")},
      {"a name past 260 units", input_kind::drop_file, path((std::string(300, 'x') + ".png").c_str())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    input_record r = window.input(c.kind, 5, 5);
    r.text = c.text;
    window.push(r);
    EXPECT_TRUE(test_requests().empty());
  }
  EXPECT_FALSE(queue_file_drop(1, 1, std::string(261, 'y')));
  // 260 units are accepted although no such file exists: only the length is judged here, not
  // whether the file can be opened.
  EXPECT_TRUE(queue_file_drop(1, 1, std::string(260, 'y')));
  // These six bytes of UTF-8 count as three units, so the limit is on UTF-16 units and not on
  // bytes.
  EXPECT_EQ(utf16_length("\xC3\xA9\xF0\x9F\x98\x80"), 3u) << "one unit, then a surrogate pair";
}

TEST_F(FileDrops, WorldDropsCountOneSerialAndOutsideTheWorldNothingIsTaken) {
  std::string a = picture_file("a.png", 3, 9);
  drop(a, 1, 1);
  drop(a, 2, 2);
  EXPECT_EQ(test_requests(), (std::vector<uint32_t>{drop_test_base + 1, drop_test_base + 2}));
  uint32_t width = 0, height = 0;
  // The height of 9 is kept and the width grows to 9 * 4 / 3 = 12. An empty picture gives 1 by 1,
  // so neither side becomes zero.
  four_by_three_size(3, 9, width, height);
  EXPECT_EQ(width, 12u);
  EXPECT_EQ(height, 9u);
  four_by_three_size(0, 0, width, height);
  EXPECT_EQ(width, 1u);
  EXPECT_EQ(height, 1u);
  stop_drop_thread(drop_thread);
  drop(a, 3, 3);
  EXPECT_TRUE(test_requests().empty()) << "no drop thread, no drop";
}

TEST_F(FileDrops, PicturesOnTheConversationGoIntoTheChatNumberedUpTo99) {
  // Stands in for the conversation's real area: whatever lies left of x = 100 is on it.
  set_conversation_area_check([](int32_t x, int32_t) { return x < 100; });
  open_dialog(1000, window_handler_for(1000));
  window.system.drain();
  // Opening the dialog may note calls of its own; they are dropped here so that only the call made
  // by the picture remains to be compared.
  take_stand_in_calls();
  std::string a = picture_file("a.png", 4, 3);
  drop(a, 10, 10);
  drop(a, 500, 10);  // beside the conversation: onto the world
  // Chat pictures and world drops count separately, each from its own base, so both of these are
  // number 1.
  EXPECT_EQ(test_requests(), (std::vector<uint32_t>{chat_picture_test_base + 1, drop_test_base + 1}));
  window.system.drain();
  EXPECT_EQ(take_stand_in_calls(), (std::vector<std::string>{"window(1000,30,301)"}));
  uint8_t signature[16] = {7};
  // The dropped picture already took counter 1, so these 100 sends begin at 2. Index 97 is then
  // 99, index 98 wraps to 0 and index 99 is 1 again.
  for (int i = 2; i <= 101; ++i) send_chat_picture(signature);
  std::vector<uint32_t> numbers = test_requests();
  ASSERT_EQ(numbers.size(), 100u);
  EXPECT_EQ(numbers[97], chat_picture_test_base + 99);
  EXPECT_EQ(numbers[98], chat_picture_test_base + 0);
  EXPECT_EQ(numbers[99], chat_picture_test_base + 1);
  EXPECT_EQ(copy_chat_picture_slot(0).counter, 0);
  EXPECT_EQ(copy_chat_picture_slot(1).counter, 1) << "slot 1 taken again by counter 1";
  close_dialog(1000);
  window.system.drain();
}

// The picking's target and the server's answer may come in either order:
// whichever comes second sends the drop, once, with the place under the
// pointer; a drop that lands on no object is never sent.
TEST_F(FileDrops, ADropIsSentOnceItsTargetAndItsUploadAreBothKnown) {
  drop_target target;
  target.object_id = 0x01020304;
  target.part_index = 200;  // travels as the signed byte -56
  target.world = {int32_t(0x03000100), int32_t(0x04000280), -512};
  target.mesh = {12, -7, 1};
  const std::string a = picture_file("a.png", 4, 3);
  struct {
    const char* what;
    bool target_first, placed;
    size_t sent;
  } cases[] = {
      {"the picking first, then the answer", true, true, 1},
      {"the answer first, then the picking", false, true, 1},
      {"a drop beside every object", false, false, 0},
  };
  // Follows the module's own serial, which runs on from row to row because nothing resets the
  // drops in between.
  uint32_t serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drop(a, 40, 50);
    ++serial;
    ASSERT_EQ(test_requests(), (std::vector<uint32_t>{drop_test_base + serial}));
    const drop_slot slot = copy_drop_slot(serial);
    // Starts as true, so in the row with the picking first the later check for false shows that
    // place_file_drop() really wrote it.
    bool uploaded = true;
    int32_t found = -1;
    // The place must match exactly: the slot waits at 40, 50 and is not found from 41, 50.
    EXPECT_FALSE(place_file_drop(41, 50, target, uploaded, found)) << "no slot waits one pixel away";
    if (c.target_first) {
      ASSERT_TRUE(place_file_drop(40, 50, target, uploaded, found));
      EXPECT_EQ(found, int32_t(serial));
      EXPECT_FALSE(uploaded);
      EXPECT_FALSE(place_file_drop(40, 50, target, uploaded, found)) << "the slot has its target";
      // With the target already known, the answer itself sends the drop; no send_dropped_image()
      // is needed in this order.
      complete_picture_drop(serial, 1);
    } else {
      // Without a target the answer only marks the slot as uploaded.
      complete_picture_drop(serial, 1);
      EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_EVENT_DROP_IMAGE).empty()) << "no target yet";
      if (c.placed) {
        ASSERT_TRUE(place_file_drop(40, 50, target, uploaded, found));
        EXPECT_TRUE(uploaded);
        // In this order place_file_drop() reports the finished upload and the caller has to send,
        // so exactly one side sends in either order.
        send_dropped_image(uint32_t(found));
      }
    }
    const auto sent = io.jobs_of(REQUEST_TYPE_EVENT_DROP_IMAGE);
    ASSERT_EQ(sent.size(), c.sent);
    if (c.sent == 0) continue;
    // The whole job is compared, so bytes that are not filled in below must be zero in the job
    // that was sent.
    std::vector<uint8_t> expected(request_event_drop_image::size);
    put_u32le(expected.data(), REQUEST_TYPE_EVENT_DROP_IMAGE);
    std::copy(slot.signature.begin(), slot.signature.end(), expected.begin() + request_event_drop_image::picture);
    put_u32le(&expected[request_event_drop_image::object], 0x01020304);
    expected[request_event_drop_image::value] = 200;
    // The world place goes into the position and the mesh values into the direction, each as three
    // signed 32-bit numbers four bytes apart.
    for (size_t i = 0; i < 3; ++i) {
      put_i32le(&expected[request_event_drop_image::position + 4 * i], target.world[i]);
      put_i32le(&expected[request_event_drop_image::direction + 4 * i], target.mesh[i]);
    }
    EXPECT_EQ(sent[0], expected);
    io.puts.clear();
  }
}

TEST_F(FileDrops, TwoDropsAtOnePlaceTakeTheirTargetsOldestFirstAndALateAnswerIsDropped) {
  const std::string a = picture_file("a.png", 4, 3);
  drop(a, 7, 8);
  drop(a, 7, 8);
  ASSERT_EQ(test_requests(), (std::vector<uint32_t>{drop_test_base + 1, drop_test_base + 2}));
  drop_target first, second;
  first.object_id = 11;
  second.object_id = 22;
  bool uploaded = false;
  int32_t found = -1;
  // Both slots match 7, 8. The older one is taken first, and once it has its target it no longer
  // matches, so the second call reaches serial 2.
  ASSERT_TRUE(place_file_drop(7, 8, first, uploaded, found));
  EXPECT_EQ(found, 1);
  ASSERT_TRUE(place_file_drop(7, 8, second, uploaded, found));
  EXPECT_EQ(found, 2);
  // Four more drops take every slot: the answer for drop 2 comes too late.
  for (int i = 0; i < 4; ++i) drop(a, 1, 1);
  ASSERT_EQ(test_requests().size(), 4u);
  // Serials 3 to 6 have taken over the slots of 1 and 2. An answer for serial 2 must not be
  // applied to the newer drop now in its place, so nothing is sent.
  complete_picture_drop(2, 1);
  EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_EVENT_DROP_IMAGE).empty());
  EXPECT_FALSE(mark_drop_uploaded(2));
}

// ---- Module reset and exit ----

uint32_t pauses = 0;

// Puts the once-per-run set-ups back to not done and replaces the pause at disconnect with one
// that adds up milliseconds, so tests neither wait nor depend on what ran before them.
class ModuleReset : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    process_role = role_full_client;
    preferences = preferences_start_values();
    forget_once_per_run_setups();
    pauses = 0;
    set_disconnect_sleep([](uint32_t ms) { pauses += ms; });
    take_stand_in_calls();
  }
  void TearDown() override {
    set_disconnect_sleep(nullptr);
    CacheFolder::TearDown();
  }
  // What a first start shows of the modules' world data.
  std::vector<std::string> dump() {
    // Plain lines of text, so two states can be compared in one check and a failure shows which
    // value differs. State that is not printed here is not covered by the comparison.
    std::vector<std::string> lines;
    lines.push_back("short infos " + std::to_string(area_short_info_count()));
    for (uint32_t i = 0; i < drop_slot_count; ++i) lines.push_back("drop " + std::to_string(copy_drop_slot(i).serial));
    for (uint32_t i = 0; i < chat_picture_slot_count; ++i)
      lines.push_back("chat " + std::to_string(copy_chat_picture_slot(i).counter));
    movement_state m = copy_movement_state();
    lines.push_back("move " + std::to_string(m.forward) + std::to_string(m.turn) + std::to_string(m.movement_code));
    own_position_record p = copy_own_position().target;
    lines.push_back("place " + std::to_string(p.x) + " " + std::to_string(p.z));
    return lines;
  }
  fake_client_io io;
  fake_io_scope scope{io};
};

TEST_F(ModuleReset, ASecondConnectionFindsNothingOfTheFirst) {
  // The baseline is the state after a reset, not whatever earlier tests left in the globals.
  reset_client_modules();
  std::vector<std::string> fresh = dump();
  // World data of a first server.
  uint8_t info[9] = {1, 2, 3};
  add_area_short_info(0x0102, info);
  uint8_t signature[16] = {9};
  send_chat_picture(signature);
  rgba_image picture;
  picture.width = picture.height = 2;
  picture.pixels.assign(16, 0xFF);
  drop_picture_on_world(4, 4, picture);
  send_control_keys(0x80026);
  own_position_record far_away;
  far_away.x = 1000;
  far_away.z = 2000;
  place_own_avatar(far_away);
  // Proves that the calls above changed something the dump shows; otherwise the comparison after
  // the reset would pass with nothing to clear.
  ASSERT_NE(dump(), fresh);
  reset_client_modules();
  EXPECT_EQ(dump(), fresh);
}

// The 3D view's workers are joined by every reset.
TEST_F(ModuleReset, EveryResetJoinsTheRenderWorkers) {
  // Static so that the lambda can count without capturing, and set to 0 again because a static
  // keeps its value if the test is repeated in one process.
  static int joins = 0;
  joins = 0;
  set_render_worker_join([] { ++joins; });
  reset_client_modules();
  reset_client_modules();
  set_render_worker_join(nullptr);
  EXPECT_EQ(joins, 2);
}

// A server drops a session that asks for areas before its login went
// through: after the reset the area loading waits for the login's own reset.
TEST_F(ModuleReset, NoAreaIsAskedForBeforeTheLoginLetsTheUserIn) {
  reset_client_modules();
  EXPECT_FALSE(is_world_loading());
  // Twenty frames, so that a request held back by only a few frames would still show up.
  for (int frame = 0; frame < 20; ++frame) {
    ++world_frame;
    update_area_loading_radius();
  }
  EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_ENTER_MULTIPLE_AREAS).empty());
  EXPECT_EQ(area_entry_count(), 0u);
  reset_area_loading();  // what the login does when the server lets the user in
  ++world_frame;
  // A single frame is enough once the loading has been reset, so the silence before came from the
  // missing login and not from too few frames.
  update_area_loading_radius();
  EXPECT_TRUE(is_world_loading());
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_ENTER_MULTIPLE_AREAS).size(), 1u);
  // Ends the loading just begun, so that it does not stay in the globals for later tests.
  reset_client_modules();
}

TEST_F(ModuleReset, TheOncePerRunSetUpsRunOnce) {
  set_preference_u32(preference::viewing_distance, 5000);
  set_preference_u32(preference::light_count, 600);
  set_preference_u32(preference::particle_count, 1000000);
  set_preference_u32(preference::texture_resolution, 13);
  // NaN compares false with any number, so a plain check against a lower and an upper limit would
  // let it through. The set-up has to replace it, here with 2.5.
  put_f32le(&preferences[preference::hdr_brightness], NAN);
  // Three connections in one run: the emoticon sheet is loaded on the first only, while the sky is
  // reset on all three.
  for (int connection = 0; connection < 3; ++connection) reset_client_modules();
  std::vector<std::string> calls = take_stand_in_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load_emoticon_sheet"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "reset_sky_state"), 3);
  EXPECT_EQ(preference_u32(preference::viewing_distance), 1024u);
  EXPECT_EQ(preference_u32(preference::light_count), 512u);
  EXPECT_EQ(preference_u32(preference::particle_count), 256000u);
  EXPECT_EQ(preference_u32(preference::texture_resolution), 12u);
  EXPECT_EQ(get_f32le(&preferences[preference::hdr_brightness]), 2.5f);
  EXPECT_EQ(renderer_values().far_areas, 16u);
  // Comes from the limited viewing distance and not from the 5000 that was set: 1024 * 1000 =
  // 1024000.
  EXPECT_EQ(renderer_values().far_mm, 1024000.0f);
}

TEST_F(ModuleReset, TheChatEditionShrinksItsOwnShape) {
  struct {
    uint8_t role;
    float scale;
  } cases[] = {{role_full_client, 1.0f}, {role_chat, chat_edition_shape_scale}};
  std::array<uint8_t, 16> signatures[2];
  for (int i = 0; i < 2; ++i) {
    process_role = cases[i].role;
    // The returned signature must also be the one kept as the own shape's, and a different scale
    // must lead to a different signature.
    signatures[i] = prepare_own_shape();
    EXPECT_EQ(own_avatar_scale(), cases[i].scale);
    EXPECT_EQ(own_shape_signature(), signatures[i]);
  }
  EXPECT_NE(signatures[0], signatures[1]);
  // The role is global and was last set to the chat edition in the loop.
  process_role = role_full_client;
}

TEST_F(ModuleReset, ClosingInTheWorldSaysGoodbyeAndFromTheConnectWindowNothing) {
  struct {
    uint32_t state;
    // Serves as the expected number of goodbye jobs and of disconnects, and as the factor for the
    // pause: once in the world, zero from the connect window.
    size_t goodbyes;
  } cases[] = {{WORLD_RUNNING, 1}, {CHOOSING_SERVER, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    io.puts.clear();
    io.disconnects.clear();
    pauses = 0;
    client_state = c.state;
    window_event destroy;
    destroy.kind = event_destroy;
    client_window_event(destroy);
    std::vector<std::vector<uint8_t>> jobs = io.jobs_of(REQUEST_TYPE_CLIENT_DISCONNECTS_NOW);
    ASSERT_EQ(jobs.size(), c.goodbyes);
    EXPECT_EQ(io.disconnects.size(), c.goodbyes);
    EXPECT_EQ(pauses, c.goodbyes * disconnect_pause_ms);
    // Without a goodbye the lists are empty, and the checks below would read element 0 of them.
    if (c.goodbyes == 0) continue;
    EXPECT_EQ(jobs[0].size(), 21u);
    EXPECT_EQ(jobs[0][request_client_disconnects_now::reason], 0);
    EXPECT_EQ(io.puts[0].channel, 0);
    EXPECT_EQ(io.disconnects[0].connection, 3u);
  }
  // Puts the global state back to one outside the world, so that later tests do not start from the
  // states used here.
  client_state = CHECK_KEYS;
}

}  // namespace
}  // namespace tavrin

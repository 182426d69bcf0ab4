/*
 * Checks the client's preferences block: its start values, its way into and out of the inventory
 * database, its reset, and the settings derived from it. The store tests open a new database in a
 * folder of their own, where load_preferences and save_preferences move the block between memory
 * and its record. The block is a global that outlives a test, so tests fill it or put it back to
 * the start values before they rely on it.
 */
#include "client/core/preferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <filesystem>
#include <string>

#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/inventory_database.h"
#include "inventory/layout_parameters.h"
#include "platform/system_info.h"

namespace tavrin {
namespace {

// Gives each test an empty inventory database and a block at its start values. The page cipher is
// installed before the database is opened, and the database is closed before its folder is
// removed. The process id in the folder name keeps test programs running side by side apart.
class PreferencesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("tavrin_preferences_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ASSERT_EQ(open_inventory_database((folder_ / "INVENTORY.DB").string()), 0);
    preferences = preferences_start_values();
  }
  void TearDown() override {
    close_inventory_database();
    std::filesystem::remove_all(folder_);
  }
  // Stores record 0 as {length, block} directly.
  void store_record(uint32_t length, const preferences_block& block) {
    // The record's data is a 4-byte length followed by the block. The whole block is copied
    // whatever the length says, so a test can see that the loader goes by the length and not by
    // the bytes present.
    uint8_t row[parameters_row::size] = {};
    put_u32le(&row[parameters_row::nr], parameters_preferences);
    put_u32le(&row[parameters_row::data], length);
    std::memcpy(&row[parameters_row::data + 4], block.data(), block.size());
    ASSERT_EQ(db_insert(inventory_tables.tables[inventory_parameters], row, sizeof row), 0);
  }
  std::filesystem::path folder_;
};

// The offsets are written as plain numbers, so a field that moves within the block fails here even
// if its named offset moves along with it.
TEST(Preferences, StartValues) {
  preferences_block b = preferences_start_values();
  EXPECT_EQ(get_i32le(&b[8]), 650);
  EXPECT_EQ(get_i32le(&b[12]), 450);
  EXPECT_EQ(get_u32le(&b[41]), 256u);
  EXPECT_EQ(get_u32le(&b[50]), 9999u);
  EXPECT_EQ(b[137], 0xC0);
  EXPECT_EQ(get_u32le(&b[140]), 9u);
  EXPECT_EQ(b[164], 1);
  EXPECT_EQ(b[165], 6);
  EXPECT_EQ(get_u32le(&b[189]), 1024u);
  EXPECT_EQ(b[371], 140);
  EXPECT_EQ(get_i32le(&b[421]), 400);
  EXPECT_EQ(get_i32le(&b[425]), 240);
  EXPECT_EQ(b[429], 0);
  EXPECT_EQ(get_u32le(&b[444]), 1u);
  EXPECT_EQ(get_i32le(&b[466]), 50);
  EXPECT_EQ(get_f32le(&b[477]), 1.5f);
  EXPECT_EQ(b[481], 1);
}

// The first load finds no record and stores the block as it stands, 77 included. Putting the start
// values back before each later load shows that the value read came from the database and not from
// memory.
TEST_F(PreferencesStore, MissingRecordIsInsertedFromTheBlock) {
  preferences[300] = 77;
  load_preferences();
  preferences = preferences_start_values();
  load_preferences();
  EXPECT_EQ(preferences[300], 77);
  preferences[301] = 5;
  save_preferences();
  preferences = preferences_start_values();
  load_preferences();
  EXPECT_EQ(preferences[301], 5);
}

// Byte 0x5A marks what was taken from the record. A length of 200 brings in byte 100 but leaves
// 300 and 481 at their start values; 100000 is held to the block's own size; a guard of 1 keeps
// the whole record out.
TEST_F(PreferencesStore, StoredLengthAndLoadGuard) {
  struct guard_case {
    uint32_t length;
    uint8_t guard;
    bool taken_through_481, taken_at_100, taken_at_300;
  };
  const guard_case cases[] = {
      {482, 0, true, true, true},   {100000, 0, true, true, true},
      {200, 0, false, true, false}, {482, 1, false, false, false},
  };
  for (const guard_case& c : cases) {
    preferences_block stored;
    // The guard is set after the fill, which would overwrite it.
    stored.fill(0x5A);
    stored[preference::load_guard] = c.guard;
    // Each case starts from a new file, so the insert meets no record left by the case before.
    close_inventory_database();
    std::filesystem::remove(folder_ / "INVENTORY.DB");
    ASSERT_EQ(open_inventory_database((folder_ / "INVENTORY.DB").string()), 0);
    store_record(c.length, stored);
    preferences = preferences_start_values();
    load_preferences();
    EXPECT_EQ(preferences[481] == 0x5A, c.taken_through_481) << c.length;
    EXPECT_EQ(preferences[100] == 0x5A, c.taken_at_100) << c.length;
    EXPECT_EQ(preferences[300] == 0x5A, c.taken_at_300) << c.length;
    if (!c.taken_at_300) {
      EXPECT_EQ(get_i32le(&preferences[388]), 1000);
    }
  }
}

// Brightness from 1.0 to 4.0, both ends included, survives the reset; anything outside becomes
// 1.5, as 0.5 and 5.0 do.
TEST(Preferences, MachineResetKeepsTheComputerNameAndFixesBrightness) {
  const std::pair<float, float> brightness[] = {
      {0.5f, 1.5f}, {5.0f, 1.5f}, {1.0f, 1.0f}, {4.0f, 4.0f}, {2.5f, 2.5f}};
  for (auto [before, after] : brightness) {
    // With every byte at 0xEE first, a field that reads 0 or 1 afterwards must have been written
    // by the reset.
    preferences.fill(0xEE);
    set_preference_computer_name("workstation");
    put_f32le(&preferences[preference::hdr_brightness], before);
    set_default_preferences();
    EXPECT_EQ(get_f32le(&preferences[preference::hdr_brightness]), after);
    EXPECT_EQ(preference_computer_name(), "workstation");
    EXPECT_EQ(preference_u32(preference::viewing_distance), 256u);
    EXPECT_EQ(preferences[preference::defragment_at_start], 0);
    EXPECT_EQ(preferences[preference::streams_on_surfaces], 1);
    EXPECT_EQ(preference_u32(preference::shadow_level), 0u);
    EXPECT_EQ(preferences[preference::renderer_option], 1);
    EXPECT_EQ(preferences[300], 0xEE);  // not a reset field
  }
  // A name of 40 characters is cut to the 32 that the field holds.
  set_preference_computer_name(std::string(40, 'n'));
  EXPECT_EQ(preference_computer_name(), std::string(32, 'n'));
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// With no record yet, the load takes the old file, stores it as the record and deletes it. The
// second load can only be served by the record, as the file is gone.
TEST_F(PreferencesStore, TheOldSettingsFileIsTakenOnceThenDeleted) {
  std::string old_file = (folder_ / "preferences.dat").string();
  {
    std::vector<uint8_t> bytes(600, 0x33);  // longer than the block: 482 bytes are taken
    bytes[0] = 0x44;
    // The fill would leave a nonzero guard here, and a guard of 1 is known to stop a load.
    bytes[preference::load_guard] = 0;
    FILE* f = std::fopen(old_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  load_preferences(old_file);
  EXPECT_EQ(preferences[0], 0x44);
  EXPECT_EQ(preferences[481], 0x33);
  EXPECT_FALSE(std::filesystem::exists(old_file));
  preferences = preferences_start_values();
  load_preferences(old_file);  // the record now exists
  EXPECT_EQ(preferences[0], 0x44);
}

// A file with no bytes changes nothing in the block, yet it is deleted like one that was taken.
TEST_F(PreferencesStore, AnEmptyOrMissingOldFileKeepsTheStartValues) {
  std::string old_file = (folder_ / "preferences.dat").string();
  std::fclose(std::fopen(old_file.c_str(), "wb"));
  load_preferences(old_file);
  EXPECT_EQ(preferences, preferences_start_values());
  EXPECT_FALSE(std::filesystem::exists(old_file));
}

// The cases fit the whole part of log2(distance) less 3, held within 0 and 5: 127 gives 6 - 3 = 3,
// 1024 gives 7 and is held to 5, 4 gives -1 and is held to 0. With shadows off the level is 0 at
// any distance.
TEST(Preferences, ShadowLevelFollowsTheViewingDistance) {
  struct shadow_case {
    uint32_t distance;
    bool on;
    uint32_t level;
  };
  const shadow_case cases[] = {{256, true, 5}, {64, true, 3}, {1024, true, 5}, {16, true, 1},
                               {8, true, 0},   {4, true, 0},  {127, true, 3},  {256, false, 0}};
  for (const shadow_case& c : cases) {
    EXPECT_EQ(shadow_level_for(c.distance, c.on), c.level) << c.distance;
  }
  preferences = preferences_start_values();
  preferences[preference::shadows_on] = 1;
  set_preference_u32(preference::viewing_distance, 64);
  apply_shadow_level();
  EXPECT_EQ(preference_u32(preference::shadow_level), 3u);
}

// The stored value is first held within 64 and 1024, then both zooms are divided by the cube root
// of counted / 64. For 512 that root is 2, so the near zoom is 8846.154 / 2 = 4423.077; a stored
// 10 counts as 64 and leaves the zooms undivided.
TEST(Preferences, CameraRollbackIsCountedWithin64And1024) {
  struct rollback_case {
    uint32_t stored, counted;
  };
  for (rollback_case c : {rollback_case{10, 64}, {64, 64}, {512, 512}, {5000, 1024}}) {
    camera_rollback r = camera_rollback_for(c.stored);
    EXPECT_FLOAT_EQ(r.rollback_mm, float(c.counted) * 1000.0f) << c.stored;
    EXPECT_NEAR(r.near_zoom, 8846.154 / std::cbrt(c.counted / 64.0), 0.01);
    EXPECT_NEAR(r.far_zoom, 10173.077 / std::cbrt(c.counted / 64.0), 0.01);
  }
  preferences = preferences_start_values();
  set_preference_u32(preference::camera_zoom_rollback, 512);
  apply_camera_zoom_rollback();
  EXPECT_NEAR(camera_zoom_rollback.near_zoom, 4423.077, 0.01);
}

// No record reads as an empty name. A second save replaces the first, and 200 characters are cut
// to 128.
TEST_F(PreferencesStore, WebcamDeviceNameIsItsOwnRecord) {
  EXPECT_EQ(load_webcam_device_name(), u"");
  save_webcam_device_name(u"USB Camera \u00e9");
  EXPECT_EQ(load_webcam_device_name(), u"USB Camera \u00e9");
  save_webcam_device_name(std::u16string(200, u'w'));
  EXPECT_EQ(load_webcam_device_name(), std::u16string(128, u'w'));
}

}  // namespace
}  // namespace tavrin

// tests/e2e/client3d_settings.h: the stored settings of the full client
// that the end-to-end tests and the frame benchmark start: a 640 x 360
// client area, one sample a pixel, a user past the first steps and the
// tutorial.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "client/core/preferences.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"

namespace tavrin::test {

constexpr int32_t client3d_view_width = 640, client3d_view_height = 360;

// The null host's window frame: 1 pixel each side and below, 24 above; an
// X server without a window manager has none.
constexpr int32_t null_frame_width = 2, null_frame_height = 25;

// The client's stored settings: its window placed for the client area
// within the frame, one sample a pixel, and a user past the first steps and
// the tutorial (no maximised window, no tutorial window). Call it through
// ASSERT_NO_FATAL_FAILURE.
inline void seed_client_settings(const std::filesystem::path& inventory, int32_t frame_width = null_frame_width,
                                 int32_t frame_height = null_frame_height, bool ray_traced = false) {
  ASSERT_EQ(open_inventory_database(inventory.string()), 0);
  load_preferences("no-old-preferences");
  set_preference_u32(preference::window_x, 0);
  set_preference_u32(preference::window_y, 0);
  set_preference_u32(preference::window_width, uint32_t(client3d_view_width + frame_width));
  set_preference_u32(preference::window_height, uint32_t(client3d_view_height + frame_height));
  set_preference_u32(preference::antialias_samples, 1);
  set_preference_u32(preference::tutorial_step, 7);  // done: no tutorial window over the objects
  preferences[preference::ray_traced_mirrors] = ray_traced ? 1 : 0;
  save_preferences();
  profile_block block = read_profile_block();
  put_u32le(&block[profile::experience], 3);
  ASSERT_EQ(db_begin_transaction(inventory_tables.database), 0);
  save_profile(block);
  ASSERT_EQ(db_end_transaction(inventory_tables.database), 0);
  close_inventory_database();
}

}  // namespace tavrin::test

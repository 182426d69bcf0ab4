// The driven vehicle's joystick bound to the client: the "drive using
// joystick" preference switches it, and a host without a joystick call
// answers "no joystick", which leaves the vehicle on its keys.
#include "app/vehicle_bindings.h"

#include <gtest/gtest.h>

#include "client/core/preferences.h"
#include "scene/movement/vehicle_hooks.h"

namespace tavrin::test {
namespace {

class VehicleBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = current_vehicle_hooks();
    bind_vehicles();
  }
  void TearDown() override {
    set_vehicle_hooks(saved_);
    preferences[preference::drive_with_joystick] = 0;
  }
  vehicle_hooks saved_;
};

TEST_F(VehicleBindings, TheJoystickFollowsItsPreferenceByte) {
  const vehicle_hooks& hooks = current_vehicle_hooks();
  ASSERT_NE(hooks.joystick_enabled, nullptr);
  preferences[preference::drive_with_joystick] = 0;
  EXPECT_FALSE(hooks.joystick_enabled());
  preferences[preference::drive_with_joystick] = 1;
  EXPECT_TRUE(hooks.joystick_enabled());
  EXPECT_EQ(preferences_start_values()[preference::drive_with_joystick], 0) << "off on a fresh installation";
}

TEST_F(VehicleBindings, AHostWithoutAJoystickCallAnswersNoJoystickAndLeavesTheAxes) {
  const vehicle_hooks& hooks = current_vehicle_hooks();
  ASSERT_NE(hooks.read_joystick, nullptr);
  int32_t x = 7, y = 8, z = 9;
  EXPECT_EQ(hooks.read_joystick(x, y, z), -2);
  EXPECT_EQ(hooks.read_joystick(x, y, z), -2) << "asked again, still none";
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  EXPECT_EQ(z, 9);
}

}  // namespace
}  // namespace tavrin::test

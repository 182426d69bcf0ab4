/*
 * Steps the cloud value toward its target and turns the day's noise into two cloud variants, all
 * in one unlocked state that callers reach through clouds().
 */
#include "scene/view/cloud_values.h"

#include <algorithm>
#include <cmath>

#include "foundation/calendar.h"

namespace tavrin {

namespace {

cloud_values state;
noise_function noise = nullptr;

// 0.37 gives 3 + 1 = 4; 0.8 and above all give 9.
int32_t variant_of(float c) { return std::clamp(int32_t(std::trunc(10 * c)) + 1, 0, 9); }

}  // namespace

cloud_values& clouds() { return state; }
void set_cloud_noise_function(noise_function n) { noise = n; }

void ease_cloud_value(cloud_values& c) {
  if (c.value == c.target) return;
  const float d = c.target - c.value;
  // The snap distance is twice the step, so the value cannot overshoot and swing around the
  // target.
  if (d > 1.0f / 64)
    c.value += 1.0f / 128;
  else if (d < -1.0f / 64)
    c.value -= 1.0f / 128;
  else
    c.value = c.target;
}

void update_cloud_noise(uint32_t day_number, const sky_state_record& s, bool clouds_enabled) {
  const float x = float(day_number - calendar_day_number(s.year, 1, 1)) + s.day_fraction;
  const float n1 = (noise ? noise(0.5f * x) : 0.0f) * 0.5f + 0.5f;
  const float n2 = (noise ? noise(-0.5f * x) : 0.0f) * 0.5f + 0.5f;
  const int32_t upper = variant_of(n2 * n2), lower = variant_of(n1 * n1);
  if (upper == state.noise_upper && lower == state.noise_lower) return;
  state.noise_upper = upper;
  state.noise_lower = lower;
  // Nothing here but the reset clears this, so a change stays pending until a consumer takes it.
  if (clouds_enabled) state.noise_changed = true;
}

void reset_cloud_values() { state = cloud_values{}; }

}  // namespace tavrin

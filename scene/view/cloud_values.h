// scene/view/cloud_values.h: how cloudy the sky is. The cloud value eases
// toward the cloud target that the cloud layers set (1/128 a frame); once a
// second the day's noise chooses the noise cloud variants (0..9 for the
// upper and the lower layer), which the cloud layers use when the domain
// gives none, and a change of them asks the layers to rebuild.
//
// The day's noise curve (geometry/noise's cloud_noise) is set by the
// program's assembly (unset: 0 everywhere).
//
// Threads: the render thread only.
#pragma once
#include <cstdint>

#include "scene/view/sun_and_moon.h"

namespace tavrin {

struct cloud_values {
  float value = 1, target = 1;
  int32_t noise_upper = 0, noise_lower = 0;
  bool noise_changed = false;
  int32_t last_second = -1;
};
cloud_values& clouds();

using noise_function = float (*)(float x);
void set_cloud_noise_function(noise_function curve);

// One frame's step of the cloud value toward the target.
void ease_cloud_value(cloud_values& c);

// The noise variants for the sky state's day; `clouds_enabled` lets a change
// ask for a rebuild.
void update_cloud_noise(uint32_t day_number, const sky_state_record& s, bool clouds_enabled);

void reset_cloud_values();

}  // namespace tavrin

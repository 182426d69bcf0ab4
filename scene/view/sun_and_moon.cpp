/*
 * Turns a time, a camera position and the environment's values into one frame's sky record.
 * compute_sky_state resets the record, derives the sun and moon angles from the sun time, and from
 * these the rotations, directions and strengths. It then picks the sun or the moon as the one
 * light, tints the clouds by it and finally dims everything for depth. Those last steps modify
 * colours already in the record, so their order matters. Light directions point from the body
 * towards the ground: a negative y means the body is above the horizon.
 */
#include "scene/view/sun_and_moon.h"

#include <algorithm>
#include <cmath>

#include "foundation/calendar.h"

namespace tavrin {

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr double pi = 3.141592653589793;
// One divided by the 86,400,000 milliseconds of a day.
constexpr double day_per_ms = 1.1574074e-08;
constexpr double noon_offset = 0.5833333;  // 14:00 UTC
constexpr uint32_t full_moon_day = 43119;   // 21 January 2019
constexpr double per_lunar_month = 0.033863192993089083;

// Brings a value into 0 to 1 with both ends included: exactly 1 is left as it is, which callers
// must accept.
double wrap_unit(double v) {
  while (v > 1) v -= 1;
  while (v < 0) v += 1;
  return v;
}

double camera_longitude(const position_record& camera) {
  // The world is 256 areas of 65536 units wide, 16777216 in all, and 655360 shifts the origin by
  // ten areas. Area 6 at x = 0 gives (6 + 10) / 256 = 0.0625 of a day.
  double longitude =
      (double(camera.area_x) * 65536.0 + std::floor(double(camera.position.x)) + 655360.0) * (1.0 / 16777216.0);
  while (longitude >= 1) longitude -= 1;
  return longitude < 0 ? 0 : longitude;
}

vec3 times(const vec3& v, float k) { return {v.x * k, v.y * k, v.z * k}; }

// Both bodies shine along their own minus z axis, so turning that axis by the body's matrix gives
// the direction of its light.
vec3 from_the_body(const mat3& m) {
  vec3 out;
  vec3_mul_mat3({0, 0, -1}, m, out);
  return out;
}

void fill_date(sky_state_record& s, const calendar_time& utc) {
  s.year = utc.year;
  s.month = uint8_t(utc.month);
  s.day = uint8_t(utc.day);
  s.hour = uint8_t(utc.hour);
  s.minute = uint8_t(utc.minute);
  s.second = uint8_t(utc.second);
  s.millisecond = utc.milliseconds;
  // moon_phase_of and the cloud noise work from this number, so the date must be filled in before
  // the phase is computed.
  s.day_number = calendar_day_number(utc.year, utc.month, utc.day);
}

float moon_phase_of(uint32_t day_number, float day_fraction) {
  // Counts lunar months since a known full moon. Ten days after it the phase is 10 * 0.033863 =
  // 0.339, on the way to the new moon at 0.5.
  const double x = (double(day_number) + double(day_fraction) - full_moon_day) * per_lunar_month;
  double p = x - std::trunc(x);
  // Truncation goes towards zero, so days before the reference full moon give a negative
  // remainder: ten days before it, -0.339 becomes 0.661.
  if (p < 0) p += 1;
  return float(p);
}

// Light of the sun near and above the horizon, or of the moon below it.
void choose_light(sky_state_record& s, const environment_values& v, float ks, float km) {
  const float sunset_rgb[3] = {230.0f / 255, 124.0f / 255, 130.0f / 255};
  const vec3 sunset = linear_colour(sunset_rgb, 1);
  const float sy = s.sun_light_direction.y;
  // The sun stays the light until a little below the horizon. Its light has faded to nothing at
  // this same limit, so the change to the moon makes no jump.
  if (sy < 0.076283f) {
    s.light_is_sun = 1;
    s.light_colour = linear_colour(v.sun_light, ks);
    s.light_direction = s.sun_light_direction;
    if (sy > -0.152123f) {
      // Moves the disc from white to the sunset colour as the sun sinks: w is 1 at y = -0.152123
      // and 0 from y = 0.063588 on. Above that range the disc keeps the white that
      // compute_sky_state set beforehand.
      const float w = sy < 0.063588f ? (sy - 0.063588f) * -4.6358323f : 0.0f;
      const vec3 disc{sunset.x + (1 - sunset.x) * w, sunset.y + (1 - sunset.y) * w, sunset.z + (1 - sunset.z) * w};
      s.sun_disc_colour[0] = disc.x;
      s.sun_disc_colour[1] = disc.y;
      s.sun_disc_colour[2] = disc.z;
      s.sun_disc_colour[3] = 1;
      s.light_colour = {s.light_colour.x * disc.x, s.light_colour.y * disc.y, s.light_colour.z * disc.z};
      // Fades the sunlight out over the last stretch, from factor 1 at y = 0.063588 to 0 at y =
      // 0.076283.
      if (sy >= 0.063588f) s.light_colour = times(s.light_colour, (sy - 0.076283f) * -78.77117f);
    }
    return;
  }
  s.sun_disc_colour[0] = sunset.x;
  s.sun_disc_colour[1] = sunset.y;
  s.sun_disc_colour[2] = sunset.z;
  // The disc outlasts its light: its alpha falls from 1 at y = 0.076283 to 0 at y = 0.2.
  s.sun_disc_colour[3] = sy > 0.2f ? 0.0f : (sy - 0.2f) * -8.082963f;
  s.light_is_sun = 0;
  s.light_colour = linear_colour(v.moon_light, km);
  s.light_direction = s.moon_light_direction;
  const float my = s.moon_light_direction.y;
  if (my >= -0.189738f) {
    // A low moon gives less light: full strength up to y = -0.189738, then down to 0 at y =
    // -0.162895. Past that the scene has neither sunlight nor moonlight, though light_is_sun still
    // reads 0.
    const float k = my >= -0.162895f ? 0.0f : std::max(0.0f, (my + 0.162895f) * -37.253658f);
    s.light_colour = times(s.light_colour, k);
  }
}

// The clouds take the colour of the light relative to the full sunlight.
void light_clouds(sky_state_record& s, const environment_values& v) {
  // Factor 1 leaves the time of day, fog and clouds out of the reference, so the ratio below
  // carries them. A channel with full sunlight 0.8 and present light 0.4 halves the cloud's
  // channel.
  const vec3 full = linear_colour(v.sun_light, 1);
  const float r[3] = {full.x, full.y, full.z};
  const float light[3] = {s.light_colour.x, s.light_colour.y, s.light_colour.z};
  float* upper[3] = {&s.upper_cloud_colour.x, &s.upper_cloud_colour.y, &s.upper_cloud_colour.z};
  float* lower[3] = {&s.lower_cloud_colour.x, &s.lower_cloud_colour.y, &s.lower_cloud_colour.z};
  for (int i = 0; i < 3; ++i) {
    // A channel missing from the sunlight has no ratio; the cloud keeps its own value there
    // instead of dividing by zero.
    if (r[i] <= 0) continue;
    *upper[i] *= light[i] / r[i];
    *lower[i] *= light[i] / r[i];
  }
}

void apply_depth(sky_state_record& s, const sky_inputs& in) {
  // Zone bit 8 overrides the rest and keeps the sky visible. Otherwise bit 4 hides it, and so does
  // a camera over sea in a level below 0.
  s.sky_hidden = !(in.zone_bits & 8) && ((in.zone_bits & 4) || (in.over_sea && in.camera.area_z < 0));
  // Height over the whole world, with levels 65536 units apart, computed in double so that high
  // levels keep their precision.
  const double h = double(in.camera.area_z) * 65536.0 + double(in.camera.position.y);
  if (h >= 0) {
    s.depth_factor = 1;
    // High up the sky fades out: at 4,000,000 the alpha is 2.5 - 2 = 0.5, and it reaches 0 at
    // 5,000,000.
    s.sky_alpha = h <= 3000000 ? 1.0f : h >= 5000000 ? 0.0f : float(2.5 - h * 5e-7);
  } else {
    // Underground the light falls off evenly: half is left at -512000 and none from -1024000 down.
    s.depth_factor = h <= -1024000 ? 0.0f : float(1 + h / 1024000.0);
    s.sky_alpha = s.sky_hidden ? 0.0f : s.depth_factor;
  }
  // The sky and cloud colours are not scaled here; the visible sky fades through sky_alpha
  // instead.
  s.sun_disc_colour[3] *= s.depth_factor;
  s.ambient_colour = times(s.ambient_colour, s.depth_factor);
  s.light_colour = times(s.light_colour, s.depth_factor);
  s.hidden_sky_colour = times(s.hidden_sky_colour, s.depth_factor);
}

}  // namespace

sun_times sun_time(uint8_t hour_byte, uint8_t minute_byte, const position_record& camera, const calendar_time& utc) {
  double ms, longitude;
  // Zero selects the real clock, so a fixed midnight needs a nonzero byte whose low five bits are
  // 0, such as 32.
  if (hour_byte == 0) {
    ms = ((double(utc.hour) * 60 + utc.minute) * 60 + utc.second) * 1000 + utc.milliseconds;
    longitude = camera_longitude(camera);
  } else {
    // Masks the bytes to 31 and 63, which still allows values past 23:59; wrap_unit folds the
    // excess into the next day.
    ms = (double(hour_byte & 31) * 3600 + double(minute_byte & 63) * 60) * 1000;
    longitude = 0;
  }
  const double day_fraction = wrap_unit(ms * day_per_ms);
  // A fixed hour of 20 gives day fraction 0.8333 and sun time 0.8333 - 0.5833 = 0.25, a quarter of
  // a day after noon.
  return {float(day_fraction), float(wrap_unit(day_fraction + longitude - noon_offset))};
}

vec3 linear_colour(const float colour[3], float factor) {
  auto one = [factor](float c) {
    // Negative components are cut to 0 first, since a negative base with the exponent 2.2 gives no
    // real number. An input of 0.5 with factor 1 becomes about 0.218.
    const float v = float(std::pow(double(std::max(c, 0.0f)), 2.2)) * factor;
    return std::clamp(v, 0.0f, 4.0f);
  };
  return {one(colour[0]), one(colour[1]), one(colour[2])};
}

void compute_sky_state(sky_state_record& s, const sky_inputs& in, bool running, const environment_values& v) {
  // Clears the previous frame's values, so whatever a caller adds to the record has to be set
  // again after this call.
  s = sky_state_record{};
  fill_date(s, in.utc);
  sun_times times_now{v.day_fraction, v.sun_time};
  if (!running) times_now = sun_time(v.fixed_hour, v.fixed_minute, in.camera, in.utc);
  s.day_fraction = times_now.day_fraction;
  double t = times_now.sun_time;
  // Recentres the time on noon, so that the angle is negative before noon and positive after it.
  // The tilts and strengths below rely on this symmetry.
  if (t > 0.5) t -= 1;
  const double a = t * two_pi;
  // The moon stands half a turn from the sun, folded back to between -pi and pi. Sun time 0.75
  // gives a = -pi/2 and b = -3pi/2, which becomes pi/2.
  double b = a - 3.1415927;
  while (b < -pi) b += 6.2831855;
  s.sun_angle = float(a);
  s.moon_angle = float(b);

  quat star;
  quat_from_angles(a + pi, 0, 0, star);
  quat_to_mat4(star, s.star_rotation);
  s.camera_position = in.camera.position;

  // The second angle depends on the distance from noon, not its sign, so morning and evening
  // mirror each other: -70 degrees at noon, rising to 35 at midnight.
  quat_from_angles(a + pi, std::fabs(a) * 0.5833333333333334 - 1.2217304763960306, 0, s.sun_rotation);
  quat_to_mat3(s.sun_rotation, s.sun_matrix);
  s.sun_light_direction = from_the_body(s.sun_matrix);
  quat_from_angles(b + pi, std::fabs(b) * 1.25 - 1.3089969389957472, 0, s.moon_rotation);

  s.fog_level = v.fog_level;
  // Worn fog can thicken the environment's fog but not thin it, since the largest value wins. The
  // fog setting counts only while the option is worn.
  if (in.worn_options & worn_fog_option)
    s.fog_level = std::max({s.fog_level, float(in.worn_fog & 15), float(in.fog_setting)});

  // Falls gently from 1 at noon to about 0.71 at midnight; the actual sunset fade is left to
  // choose_light.
  float ks = float(std::cos(0.25 * a));
  // Scales the sky, sea, cloud and ambient colours. It reaches 0 about 8.6 hours from noon, and
  // the limit at 0 holds it there through the rest of the night.
  const float kd = float(std::max(0.0, std::cos(0.6976744 * a)));
  quat_to_mat3(s.moon_rotation, s.moon_matrix);
  s.moon_light_direction = from_the_body(s.moon_matrix);

  const float p = moon_phase_of(s.day_number, s.day_fraction);
  // Makes the phase signed around the full moon, so the disc tilts one way while waning and the
  // other while waxing: phase 0.75 gives -0.25, a tilt of -22.5 degrees.
  const float q = p <= 0.5f ? p : p - 1;
  quat phase, disc;
  quat_from_angles(two_pi * p, pi / 2 * q, 0, phase);
  quat_mul(s.moon_rotation, phase, disc);
  mat3 disc_matrix;
  quat_to_mat3(disc, disc_matrix);
  // Uses the plus z axis, unlike from_the_body, so at full moon this direction is exactly opposite
  // to the moon's light direction.
  vec3_mul_mat3({0, 0, 1}, disc_matrix, s.moon_disc_direction);
  s.moon_phase = p;
  // The phase part runs from (4 + 12) / 16 = 1 at full moon to (-4 + 12) / 16 = 0.5 at new moon,
  // so even a new moon gives some light.
  float km = float(std::cos(0.25 * b) * (4 * std::cos(two_pi * p) + 12) * 0.0625);

  // Fog 16 halves the direct light: 1 - 16 * 0.03125 = 0.5, and a cloud value of 0.8 brings it to
  // 0.4. Sun and moon are weakened alike.
  const float k = (1 - s.fog_level * 0.03125f) * in.cloud_value;
  ks *= k;
  km *= k;
  // Recorded before the fade for a low moon and before the depth factor, and also in daytime, so
  // it is not the light that reaches the ground.
  s.moon_strength = km;

  s.hidden_sky_colour = linear_colour(v.sea_colour, kd);
  s.sky_colour = linear_colour(v.sky_color, kd);
  s.upper_cloud_colour = linear_colour(v.upper_cloud_color, kd);
  s.lower_cloud_colour = linear_colour(v.lower_cloud_color, kd);
  s.ambient_colour = linear_colour(v.ambiant_light, kd);
  // choose_light leaves the disc alone while the sun is high, so its white and full alpha must be
  // in place before that call.
  s.sun_disc_colour[0] = s.sun_disc_colour[1] = s.sun_disc_colour[2] = s.sun_disc_colour[3] = 1;
  choose_light(s, v, ks, km);
  light_clouds(s, v);
  apply_depth(s, in);
  // Tested last, so that light lost to depth counts as well as light lost to the night.
  s.no_sun = s.light_colour.x <= 0 && s.light_colour.y <= 0 && s.light_colour.z <= 0;
}

}  // namespace tavrin

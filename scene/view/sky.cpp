/*
 * Drives the sky once per frame and hands the result to the drawing code in two forms. update_sky
 * reads the camera, moves the environment and the cloud value on, and only then has
 * compute_sky_state fill frame_sky, because that computation reads both. sky_for_drawing converts
 * whichever record it is given, while sky_land_materials combines frame_sky with the live
 * environment and land textures. The shared state is the set of source hooks, the frame's record
 * and the computed flag, which keeps the land on its default look until the first update.
 */
#include "scene/view/sky.h"

#include <algorithm>

#include "graphics/passes/builtin_meshes.h"
#include "scene/view/cloud_values.h"
#include "scene/view/environment.h"
#include "scene/view/land_textures.h"
#include "scene/view/sky_clock.h"

namespace tavrin {

namespace {

// Copied in by set_sky_sources. Each hook may be null, so it is tested before the call, and
// reset_sky leaves the hooks installed.
sky_sources sources;
sky_state_record frame_sky;
bool computed = false;

position_record camera_now() {
  position_record record;
  // The hook's result is ignored: when it reports failure, the record is used with whatever the
  // hook left in it.
  if (sources.camera_record) sources.camera_record(record);
  return record;
}

sky_inputs gather_inputs(const position_record& camera) {
  sky_inputs in;
  // Must be read after ease_cloud_value in the same frame, or the light would lag one step behind
  // the clouds.
  in.cloud_value = clouds().value;
  // An unset hook leaves the default of sky_inputs in place, so no separate fallback is needed
  // here.
  if (sources.worn_fog) sources.worn_fog(in.worn_options, in.worn_fog);
  if (sources.fog_setting) in.fog_setting = sources.fog_setting();
  in.camera = camera;
  if (sources.zone_bits) in.zone_bits = sources.zone_bits();
  if (sources.over_sea) in.over_sea = sources.over_sea();
  in.utc = sky_utc_now();
  return in;
}

// 0 while the sun is up, 1 once it is 0.2 below the horizon.
float night_brightness_of(const sky_state_record& s) {
  // The direction points away from the sun, so a positive y means the sun is below the horizon.
  // The ramp gives 0 at y = -0.076283, about 0.28 at y = 0 and 1 from y = 0.2 on.
  const float night = std::clamp((s.sun_light_direction.y + 0.076283f) / 0.276283f, 0.0f, 1.0f);
  // The depth factor fades the night sky underground together with the other lights.
  return night * s.depth_factor;
}

// Builds one land layer from an environment and its matching texture set. The alpha is the layer's
// weight: 1 for a layer that stands alone or lies underneath, the transition weight for the one
// blended over it.
land_material material_of(const environment_values& v, const land_texture_set& set, float alpha) {
  land_material m;
  m.colour[0] = v.land_colour[0];
  m.colour[1] = v.land_colour[1];
  m.colour[2] = v.land_colour[2];
  m.colour[3] = alpha;
  m.metallic = v.land_values[0];
  m.depth = v.land_values[3];
  m.smoothness = v.land_values[5];
  // Without a base texture the layer falls back to the built-in ground. A null bump texture is
  // passed on as it is, so the land pass has to cope with it.
  m.textures.base = set.textures[0] ? set.textures[0] : builtin().ground_texture;
  m.textures.bump = set.textures[1];
  return m;
}

}  // namespace

void set_sky_sources(const sky_sources& s) { sources = s; }

// The camera is read once and used for both the environment and the sky state, so the two agree on
// the position within a frame.
void update_sky() {
  const position_record camera = camera_now();
  update_environment(camera, sky_tick_ms());
  ease_cloud_value(clouds());
  const environment_state& e = environment();
  // While a transition runs, the day fraction and sun time come from the environment's current
  // values; otherwise they are worked out from the fixed hour or the clock.
  compute_sky_state(frame_sky, gather_inputs(camera), e.transition_running, e.current);
  // Has to follow compute_sky_state, which starts by resetting the whole record and would wipe
  // this byte.
  frame_sky.underground = e.underground;
  // Compares the second of the minute, so the noise is refreshed at most once for each new second,
  // whatever the frame rate.
  if (int32_t(frame_sky.second) != clouds().last_second) {
    update_cloud_noise(frame_sky.day_number, frame_sky, e.clouds_enabled);
    clouds().last_second = frame_sky.second;
  }
  computed = true;
}

const sky_state_record& current_sky_state() { return frame_sky; }
bool sky_computed() { return computed; }

sky_state sky_for_drawing(const sky_state_record& s, float underwater_fog_level) {
  sky_state d;
  d.fog_density = s.fog_level;
  d.hidden_fog_density = underwater_fog_level;
  // The fog takes the sky's own colour, so distant things fade into the background instead of
  // standing out against it.
  d.fog_colour = s.sky_colour;
  d.hidden_fog_colour = s.hidden_sky_colour;
  d.sky_colour = s.sky_colour;
  d.sky_alpha = s.sky_alpha;
  d.hidden_sky_colour = s.hidden_sky_colour;
  d.ambient_colour = s.ambient_colour;
  d.sun_colour = s.light_colour;
  // This is the chosen light, the sun's or the moon's, and not necessarily the sun's. The
  // direction for placing the sun disc is kept apart in the next field.
  d.sun_light_direction = s.light_direction;
  d.sun_disc_direction = s.sun_light_direction;
  d.moon_disc_direction = s.moon_light_direction;
  // The moon disc is lit from where the sun stands relative to it: the phase.
  d.moon_light_direction = s.moon_disc_direction;
  d.sun_orientation = s.sun_matrix;
  d.moon_orientation = s.moon_matrix;
  std::copy(s.sun_disc_colour, s.sun_disc_colour + 4, d.sun_disc_colour);
  d.night_brightness = night_brightness_of(s);
  d.star_transform = s.star_rotation;
  d.sky_hidden = s.sky_hidden != 0;
  return d;
}

land_materials sky_land_materials() {
  const environment_state& e = environment();
  const land_textures_view textures = land_textures_now();
  land_materials m;
  // Until the first environment is in place the land keeps the default look.
  if (!computed || textures.current_key == no_land_key) {
    m.single.textures.base = builtin().ground_texture;
    return m;
  }
  m.layering = textures.layering;
  // The single material is filled even while two layers are drawn, and at full weight, so it is
  // valid whatever the layering flag says.
  m.single = material_of(e.current, textures.current, 1);
  m.first = material_of(e.previous, textures.previous, 1);
  // The new layer goes over the old one with the transition's weight: at 0.25 the land shows a
  // quarter of the new look.
  m.second = material_of(e.current, textures.current, e.new_weight);
  m.no_sun = frame_sky.no_sun != 0;
  return m;
}

// Clearing the flag sends sky_land_materials back to the default material until update_sky runs
// again.
void reset_sky() {
  reset_environment_state();
  reset_cloud_values();
  frame_sky = sky_state_record{};
  computed = false;
}

}  // namespace tavrin

/*
 * Keeps the world's colours and the domain's overrides as raw bytes that other threads replace
 * under a lock, and blends them into the values the renderer reads. A setter stores its record and
 * raises a flag; update_environment picks the flag up, copies the records, builds a target and
 * starts a transition from the current values. Later calls advance that transition by the tick
 * until the target is reached. The render state itself has no lock, so it belongs to the thread
 * that calls update_environment.
 */
#include "scene/view/environment.h"

#include <cstring>

#include "foundation/bytes.h"
#include "scene/view/land_textures.h"
#include "scene/view/sky_clock.h"
#include "scene/view/sun_and_moon.h"

namespace tavrin {

namespace {

// run_transition walks these floats as one array starting at ambiant_light, so
// underwater_fog_level must stay the last blended member.
static_assert(offsetof(environment_values, underwater_fog_level) == (blended_value_count - 1) * sizeof(float),
              "the blended values lead the record");

// Written by any thread under `lock`.
struct shared_environment {
  // Guards the three byte records and the change count; the atomics below are read and written
  // without it.
  std::mutex lock;
  std::array<uint8_t, world_colours_size> world = start_world_colours();
  std::array<uint8_t, domain_environment_size> domain{};
  std::array<uint8_t, domain_extras_size> extras{};
  int32_t change_count = 0;
  std::atomic<bool> changed{false};
  std::atomic<bool> instant_change{false};
  std::atomic<bool> teleport_marked{false};
  std::atomic<uint16_t> teleport_area{0};
};
shared_environment shared;
environment_state render_state;

// A copy of the shared records taken under the lock.
struct environment_copy {
  std::array<uint8_t, world_colours_size> world;
  std::array<uint8_t, domain_environment_size> domain;
  std::array<uint8_t, domain_extras_size> extras;
  int32_t change_count;
};

// One lock spans all four members, so the records and the count always belong to the same moment.
environment_copy copy_shared() {
  std::lock_guard<std::mutex> guard(shared.lock);
  return {shared.world, shared.domain, shared.extras, shared.change_count};
}

void put_colour(uint8_t* at, float r, float g, float b) {
  put_f32le(at, r);
  put_f32le(at + 4, g);
  put_f32le(at + 8, b);
}

void read_floats(const uint8_t* at, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = get_f32le(at + 4 * i);
}

void take_lights(const uint8_t* at, environment_values& v) {
  read_floats(at, v.ambiant_light, 3);
  read_floats(at + 12, v.sun_light, 3);
  read_floats(at + 24, v.moon_light, 3);
}

void take_sky(const uint8_t* at, environment_values& v) {
  read_floats(at, v.sky_color, 3);
  read_floats(at + 12, v.upper_cloud_color, 3);
  read_floats(at + 24, v.lower_cloud_color, 3);
}

// Land colour, land values 1..5, sea colour, land values 6 and 7 and the
// underwater fog level, in the same order in both records.
void take_land(const uint8_t* at, environment_values& v) {
  read_floats(at, v.land_colour, 3);
  read_floats(at + 12, v.land_values, 5);
  read_floats(at + 32, v.sea_colour, 3);
  read_floats(at + 44, v.land_values + 5, 2);
  v.underwater_fog_level = get_f32le(at + 52);
}

// The key must come from the same record take_target uses for the land, hence the same land flag
// decides.
land_key key_of(const environment_copy& c) {
  land_key key;
  const uint8_t* from = c.domain[domain_environment_at::land_flag] ? c.domain.data() + domain_environment_at::land_textures
                                                                  : c.world.data() + world_colours_at::land_texture_1;
  std::memcpy(key.data(), from, land_key_size);
  return key;
}

// Lights, sky and land each choose between domain and world by their own flag, so a domain may
// override one and inherit the others. The fixed time and the fog level have no world counterpart
// and always come from the extras.
void take_target(const environment_copy& c, environment_values& t) {
  namespace w = world_colours_at;
  namespace d = domain_environment_at;
  take_lights(c.domain[d::light_flag] ? c.domain.data() + d::lights : c.world.data() + w::ambiant_light, t);
  take_sky(c.domain[d::sky_flag] ? c.domain.data() + d::sky_colours : c.world.data() + w::sky_color, t);
  take_land(c.domain[d::land_flag] ? c.domain.data() + d::land_colour : c.world.data() + w::land_colour, t);
  t.fixed_hour = c.extras[domain_extras_at::fixed_hour];
  t.fixed_minute = c.extras[domain_extras_at::fixed_minute];
  t.fog_level = float(c.extras[domain_extras_at::fog_level]);
}

// The previous time of day moved by whole days to within half a day of the
// target's, so that the blend takes the short way around midnight.
float nearest_turn(float previous, float target) {
  while (target - previous > 0.5f) previous += 1;
  while (target - previous < -0.5f) previous -= 1;
  // For example, previous 0.95 and target 0.05 differ by -0.9, so previous becomes -0.05 and the
  // blend crosses midnight over 0.1 of a day instead of running back over 0.9. The result may lie
  // outside 0..1; wrapped_unit brings the blended value back.
  return previous;
}

// Both ends are worked out again on each frame of a transition, because they depend on the
// camera's place and the running clock as well as on the fixed time.
void update_sun_times(environment_state& e, const position_record& camera) {
  const calendar_time utc = sky_utc_now();
  const sun_times target = sun_time(e.target.fixed_hour, e.target.fixed_minute, camera, utc);
  const sun_times previous = sun_time(e.previous.fixed_hour, e.previous.fixed_minute, camera, utc);
  e.target.day_fraction = target.day_fraction;
  e.target.sun_time = target.sun_time;
  e.previous.day_fraction = nearest_turn(previous.day_fraction, target.day_fraction);
  e.previous.sun_time = nearest_turn(previous.sun_time, target.sun_time);
}

bool land_differs(const environment_values& a, const environment_values& b) {
  // Compares bits, not values with a tolerance; a change of the sea colour or the fog alone starts
  // no layering.
  return std::memcmp(a.land_colour, b.land_colour, sizeof a.land_colour) != 0 ||
         std::memcmp(a.land_values, b.land_values, sizeof a.land_values) != 0;
}

float wrapped_unit(float v) {
  while (v > 1) v -= 1;
  while (v < 0) v += 1;
  return v;
}

// A new environment becomes the target; the blend starts from the current values.
void begin_change(const environment_copy& c, const position_record& camera, uint32_t tick) {
  environment_state& e = render_state;
  take_target(c, e.target);
  e.cloud_variants = c.extras[domain_extras_at::cloud_variants];
  e.underground = c.extras[domain_extras_at::underground];
  e.previous = e.current;
  // Only set_domain_environment raises the count, so world colours alone leave the clouds off.
  e.clouds_enabled = c.change_count >= 1;
  update_sun_times(e, camera);
  e.transition_running = true;
  if (!land_textures_now().layering && land_differs(e.target, e.previous)) start_land_layering();

  // An end one tick in the past makes run_transition, called in the same update, jump straight to
  // the target. The blend time is added only when there is no matching teleport, this is not the
  // first domain environment since the reset, and instant changes are off.
  e.end_tick = tick - 1;
  const uint16_t camera_area = uint16_t(camera.area_x | (camera.area_y << 8));
  // The mark is used up only by a change that begins while the camera is in the marked area;
  // otherwise it stays for a later one.
  if (shared.teleport_marked.load() && shared.teleport_area.load() == camera_area)
    shared.teleport_marked.store(false);
  else if (c.change_count > 1 && !shared.instant_change.load())
    e.end_tick += environment_blend_ms;
}

void run_transition(const position_record& camera, uint32_t tick) {
  environment_state& e = render_state;
  const uint32_t remaining = e.end_tick - tick;
  // The unsigned difference wraps once the end has passed: end 1000 and tick 1001 give 4294967295.
  // This also keeps working when the tick counter itself wraps. At tick 1000 the remainder is 0,
  // so the values already equal the target and the next tick closes the transition.
  if (remaining > 2147483647u) {
    e.current = e.target;
    e.transition_running = false;
    e.new_weight = 1;
    end_land_layering();
    return;
  }
  update_sun_times(e, camera);
  // The weight of the previous values falls from nearly 1 to 0; new_weight is its complement.
  const float f = float(remaining) / float(environment_blend_ms);
  e.new_weight = 1 - f;
  const float* previous = &e.previous.ambiant_light[0];
  const float* target = &e.target.ambiant_light[0];
  float* current = &e.current.ambiant_light[0];
  for (int32_t i = 0; i < blended_value_count; ++i) current[i] = previous[i] * f + target[i] * (1 - f);
  e.current.day_fraction = wrapped_unit(e.current.day_fraction);
  e.current.sun_time = wrapped_unit(e.current.sun_time);
}

}  // namespace

std::array<uint8_t, world_colours_size> start_world_colours() {
  namespace w = world_colours_at;
  std::array<uint8_t, world_colours_size> r{};
  uint8_t* p = r.data();
  put_u32le(p + 32, 2);
  put_colour(p + w::ambiant_light, 1, 1, 1);
  put_colour(p + w::sun_light, 0.78431374f, 0.78431374f, 0.78431374f);
  put_colour(p + w::moon_light, 32.0f / 255, 32.0f / 255, 96.0f / 255);
  put_colour(p + w::sky_color, 170.0f / 255, 220.0f / 255, 1);
  put_colour(p + w::upper_cloud_color, 1, 1, 1);
  put_colour(p + w::lower_cloud_color, 250.0f / 255, 250.0f / 255, 250.0f / 255);
  put_colour(p + w::land_colour, 160.0f / 255, 160.0f / 255, 160.0f / 255);
  const float land_values[7] = {0, 1, 1, 0, 0, 0, 0.9f};
  // The seven land values are split in the record: five before the sea colour, the last two after
  // it, matching what take_land reads.
  for (int i = 0; i < 5; ++i) put_f32le(p + w::land_values_1_to_5 + 4 * i, land_values[i]);
  put_colour(p + w::sea_colour, 0, 160.0f / 255, 180.0f / 255);
  put_f32le(p + w::land_values_6_7, land_values[5]);
  put_f32le(p + w::land_values_6_7 + 4, land_values[6]);
  put_f32le(p + w::underwater_fog_level, 9.0f);
  return r;
}

void clamp_domain_extras(uint8_t extras[domain_extras_size]) {
  uint8_t& hour = extras[domain_extras_at::fixed_hour];
  // The low five bits hold the hour and the upper three are kept: 0x3F has hour 31 and becomes
  // 0x37, hour 23.
  if (hour && (hour & 31) > 23) hour = uint8_t((hour & ~31) | 23);
  uint8_t& minute = extras[domain_extras_at::fixed_minute];
  if ((minute & 63) > 59) minute = uint8_t((minute & ~63) | 59);
  uint8_t& fog = extras[domain_extras_at::fog_level];
  if (fog > max_fog_level) fog = max_fog_level;
  uint8_t& clouds = extras[domain_extras_at::cloud_variants];
  // The byte holds both variants plus one, so 0 means none and is left alone; 0x35 decodes to
  // upper 3 and lower 4.
  if (clouds) {
    int32_t upper = (clouds - 1) >> 4, lower = (clouds - 1) & 15;
    if (upper > max_cloud_variant) upper = max_cloud_variant;
    if (lower > max_cloud_variant) lower = max_cloud_variant;
    clouds = uint8_t((upper << 4 | lower) + 1);
  }
}

void set_world_colours(const uint8_t record[world_colours_size]) {
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    std::memcpy(shared.world.data(), record, world_colours_size);
  }
  // Raised after the record is stored, so whoever sees the flag finds the new bytes.
  shared.changed.store(true);
}

void set_domain_environment(const uint8_t environment[domain_environment_size],
                            const uint8_t extras[domain_extras_size]) {
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    std::memcpy(shared.domain.data(), environment, domain_environment_size);
    std::memcpy(shared.extras.data(), extras, domain_extras_size);
    // Clamps the stored copy while the lock is held, so no reader gets out-of-range extras and the
    // caller's buffer stays untouched.
    clamp_domain_extras(shared.extras.data());
    ++shared.change_count;
  }
  shared.changed.store(true);
}

void mark_environment_changed() { shared.changed.store(true); }
void set_instant_environment_change(bool on) { shared.instant_change.store(on); }
void mark_environment_teleport(uint8_t area_x, uint8_t area_y) {
  // The area is stored before the mark, so begin_change never pairs a fresh mark with the area of
  // an earlier teleport.
  shared.teleport_area.store(uint16_t(area_x | (area_y << 8)));
  shared.teleport_marked.store(true);
}

environment_state& environment() { return render_state; }

int32_t environment_change_count() {
  std::lock_guard<std::mutex> guard(shared.lock);
  return shared.change_count;
}

void update_environment(const position_record& camera, uint32_t tick) {
  // A change that arrives during a transition keeps its flag and waits for the end; several such
  // changes collapse into the latest records.
  if (!render_state.transition_running && shared.changed.load()) {
    // Cleared before the copy: a setter that gets in between raises it again and causes one more
    // pass, whereas clearing afterwards could lose its change.
    shared.changed.store(false);
    const environment_copy c = copy_shared();
    // When this returns false no transition begins and the flag is already down, so the records
    // are looked at again only after something raises it, such as mark_environment_changed.
    if (bring_land_textures_to(key_of(c))) begin_change(c, camera, tick);
  }
  if (render_state.transition_running) run_transition(camera, tick);
}

void reset_environment_state() {
  reset_land_textures();
  {
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.world = start_world_colours();
    shared.domain.fill(0);
    shared.extras.fill(0);
    shared.change_count = 0;
  }
  shared.changed.store(false);
  shared.instant_change.store(false);
  shared.teleport_marked.store(false);
  render_state = environment_state{};
  // The current values are filled directly so that there are colours to show, and to blend from,
  // before any change arrives. Land colour and land values keep the defaults of
  // environment_values.
  environment_values& v = render_state.current;
  const std::array<uint8_t, world_colours_size> start = start_world_colours();
  take_lights(start.data() + world_colours_at::ambiant_light, v);
  take_sky(start.data() + world_colours_at::sky_color, v);
  read_floats(start.data() + world_colours_at::sea_colour, v.sea_colour, 3);
  v.underwater_fog_level = get_f32le(start.data() + world_colours_at::underwater_fog_level);
}

}  // namespace tavrin

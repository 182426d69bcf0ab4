// get_weather and set_weather: the weather of the domain that holds the
// script object's area, kept in its DOMAIN5 row as the option bytes (fog,
// clouds) and the domain's colour set.
//
// The domain's colour set is the world's (two pictures, a mode, 32 floats)
// with a flag byte before each of its three groups: light (ambient, sun and
// moon colours), sky (sky, upper and lower cloud colours) and sea (its
// colour and five values). A group whose flag is 0 reads as the world's.
// Colours are floats where 1.0 is 255. The clouds byte is 0 without clouds,
// else upper x 16 + lower + 1.
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "script/machine/avatar_access.h"
#include "script/machine/builtin_contract.h"
#include "script/machine/call_preparation.h"
#include "script/machine/server_builtins.h"
#include "server/services/login_arrival.h"
#include "server/core/tables/layout_domain5.h"
#include "server/world/colours.h"

namespace tavrin::script {

namespace {

constexpr uint32_t weather_size = 196;
constexpr int8_t weather_rank = 5;

// The script's weather record.
constexpr uint32_t w_fog = 0;
constexpr uint32_t w_set_clouds = 4;
constexpr uint32_t w_upper_clouds = 8;
constexpr uint32_t w_lower_clouds = 12;
constexpr uint32_t w_set_light = 16;
constexpr uint32_t w_light_colours = 20;  // ambient, sun, moon: int[3] each
constexpr uint32_t w_set_sky = 56;
constexpr uint32_t w_sky_colours = 60;  // sky, upper clouds, lower clouds
constexpr uint32_t w_set_sea = 96;
constexpr uint32_t w_sea_colour = 100;
constexpr uint32_t w_sea_values = 112;  // distortion, swell, speed, deplacement[2]

// The domain's option bytes and colour set.
constexpr uint32_t option_fog = 1;
constexpr uint32_t option_clouds = 3;
constexpr uint32_t set_light = 36;
constexpr uint32_t light_colours = 37;
constexpr uint32_t set_sky = 73;
constexpr uint32_t sky_colours = 74;
constexpr uint32_t set_sea = 110;
constexpr uint32_t sea_colour = 111;
constexpr uint32_t sea_values = 123;

constexpr uint32_t sea_value_count = 5;
constexpr int32_t fog_limit = 15;
constexpr int32_t cloud_layer_limit = 9;
constexpr int32_t colour_limit = 999;

struct group {
  uint32_t flag;       // in the domain's set
  uint32_t values;     // in the domain's set
  uint32_t floats;     // how many
  uint32_t record_flag;
};
constexpr group light_group{set_light, light_colours, 9, w_set_light};
constexpr group sky_group{set_sky, sky_colours, 9, w_set_sky};
constexpr group sea_group{set_sea, sea_colour, 3 + sea_value_count, w_set_sea};

// The world's set lacks the flag bytes: a value's offset there is its
// offset in the domain's set less the flags before it.
uint32_t world_offset(const group& g) {
  return g.values - (g.flag == set_light ? 1 : g.flag == set_sky ? 2 : 3);
}

float bounded(float v, float low, float high) {
  if (std::isnan(v)) return 0;
  return v < low ? low : v > high ? high : v;
}

int32_t bounded_int(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

struct domain_weather {
  uint32_t domain_id = 0;
  uint8_t options[domain_options_size] = {};
  uint8_t colours[domain_colours_size] = {};
};

// The stored weather of the domain of the script object's area: all zero
// on free land.
bool read_domain_weather(builtin_call& call, domain_weather& out, owner_rank& rank) {
  if (!script_owner_rank_here(call.event(), rank)) return false;
  out.domain_id = rank.domain_id;
  uint8_t row[domain_row_size];
  if (out.domain_id == 0 || !read_domain_row(out.domain_id, row)) return true;
  std::memcpy(out.options, row + domain_owner_settings, domain_options_size);
  std::memcpy(out.colours, row + domain_colour_textures, domain_colours_size);
  return true;
}

// The world's set, stored or default.
void world_colours(uint8_t out[world_colours_size]) {
  uint8_t event[world_colours_event_size];
  build_world_colours_event(event);
  std::memcpy(out, event + event_get_tavrin_colors::colours, world_colours_size);
}

int32_t colour_to_int(float v) {
  const float scaled = v * 255.0f;
  if (std::isnan(scaled)) return 0;
  return static_cast<int32_t>(std::lround(bounded(scaled, 0.0f, static_cast<float>(colour_limit))));
}

void read_group(const group& g, const uint8_t colours[domain_colours_size], const uint8_t world[world_colours_size],
                uint8_t* record, uint32_t record_values) {
  const bool set = colours[g.flag] != 0;
  record[g.record_flag] = set ? 1 : 0;
  const uint8_t* from = set ? colours + g.values : world + world_offset(g);
  const uint32_t colour_floats = g.flag == set_sea ? 3 : g.floats;
  for (uint32_t i = 0; i < colour_floats; i++)
    put_i32le(record + record_values + 4 * i, colour_to_int(get_f32le(from + 4 * i)));
  for (uint32_t i = colour_floats; i < g.floats; i++)
    put_f32le(record + w_sea_values + 4 * (i - colour_floats), get_f32le(from + 4 * i));
}

// get_weather(out w).
int32_t get_weather(builtin_call& call) {
  uint8_t* record = call.bytes_at(0, weather_size);
  if (!record) return 0;
  domain_weather weather;
  owner_rank rank;
  if (!read_domain_weather(call, weather, rank)) return report_script_object_gone(call);
  uint8_t world[world_colours_size];
  world_colours(world);
  std::memset(record, 0, weather_size);
  put_i32le(record + w_fog, weather.options[option_fog]);
  const uint8_t clouds = weather.options[option_clouds];
  record[w_set_clouds] = clouds != 0 ? 1 : 0;
  if (clouds != 0) {
    put_i32le(record + w_upper_clouds, (clouds - 1) >> 4);
    put_i32le(record + w_lower_clouds, (clouds - 1) & 15);
  }
  read_group(light_group, weather.colours, world, record, w_light_colours);
  read_group(sky_group, weather.colours, world, record, w_sky_colours);
  read_group(sea_group, weather.colours, world, record, w_sea_colour);
  return 0;
}

void write_colours(const uint8_t* record, uint32_t record_values, uint32_t count, uint8_t* out) {
  for (uint32_t i = 0; i < count; i++) {
    const int32_t v = bounded_int(get_i32le(record + record_values + 4 * i), 0, colour_limit);
    put_f32le(out + 4 * i, static_cast<float>(v) / 255.0f);
  }
}

// set_weather(w): the owner needs rank 5 in the domain; groups whose flag
// is false keep what is stored.
int32_t set_weather(builtin_call& call) {
  const uint8_t* record = call.bytes_at(0, weather_size);
  if (!record) return 0;
  domain_weather weather;
  owner_rank rank;
  if (!read_domain_weather(call, weather, rank)) return report_script_object_gone(call);
  if (weather.domain_id == 0 || rank.rank < weather_rank) return report_failure(call, "no access rights");
  weather.options[option_fog] = static_cast<uint8_t>(bounded_int(get_i32le(record + w_fog), 0, fog_limit));
  weather.options[option_clouds] =
      record[w_set_clouds] ? static_cast<uint8_t>(bounded_int(get_i32le(record + w_upper_clouds), 0, cloud_layer_limit) * 16 +
                                                  bounded_int(get_i32le(record + w_lower_clouds), 0, cloud_layer_limit) + 1)
                           : 0;
  uint8_t* colours = weather.colours;
  if (record[w_set_light]) {
    colours[set_light] = 1;
    write_colours(record, w_light_colours, 9, colours + light_colours);
  }
  if (record[w_set_sky]) {
    colours[set_sky] = 1;
    write_colours(record, w_sky_colours, 9, colours + sky_colours);
  }
  if (record[w_set_sea]) {
    colours[set_sea] = 1;
    write_colours(record, w_sea_colour, 3, colours + sea_colour);
    const float limits[sea_value_count][2] = {{0, 9999}, {0, 9.9f}, {0, 9.9f}, {-9.9f, 9.9f}, {-9.9f, 9.9f}};
    for (uint32_t i = 0; i < sea_value_count; i++)
      put_f32le(colours + sea_values + 4 * i,
                bounded(get_f32le(record + w_sea_values + 4 * i), limits[i][0], limits[i][1]));
  }
  set_domain_colours(weather.options, colours, weather.domain_id);
  return 0;
}

}  // namespace

void add_weather_builtins(builtin_table& table) {
  table.bodies[slot_of_extended(P_GET_WEATHER)] = status_builtin<get_weather>;
  table.bodies[slot_of_extended(P_SET_WEATHER)] = status_builtin<set_weather>;
}

}  // namespace tavrin::script

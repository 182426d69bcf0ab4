/*
 * Turns a script's parameter block into the record in two passes that must run in order. The build
 * pass converts units and axes, packs small fields, looks up the texture and refuses values it
 * could not check once they are packed. The check pass then reads only the record, so its limits
 * are in the converted units, and it may still lower the count or change the pause. Blocks in an
 * older layout are first copied into the current one. A refusal sets the error line and returns
 * -1, leaving the record partly filled, so it must not be used then.
 */
#include "script/machine/particle_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/bytes.h"
#include "script/machine/machine.h"
#include "script/machine/script_objects.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/world/container_references.h"
#include "server/world/containers.h"

namespace tavrin::script {

namespace {

constexpr float metres_to_mm = 1000.0f;
constexpr uint8_t texture_item_type = 1;
constexpr uint32_t lifetime_count = 3;
constexpr uint32_t texture_units = 32;
// 207 is 0xCF: bits 4 and 5 of mode_uv are dropped, so 255 is kept as 207.
constexpr uint8_t mode_uv_mask = 207;
// 24 hours, the upper limit for a duration and for the pause. It is a double because within
// compares doubles, which hold 32-bit integers exactly.
constexpr double longest_ms = 86400000.0;
constexpr double farthest_mm = 65536.0;

float f32(const uint8_t* p) { return as_float(get_u32le(p)); }
void put_f32(uint8_t* p, float v) { put_u32le(p, float_bits(v)); }

// A vector of the parameters (x, y, z in metres) as the record keeps it.
void swap_yz_and_scale(const uint8_t* in, uint8_t* out) {
  // (1, 2, 3) becomes (1000, 3000, 2000). The input and output must not be the same memory: the
  // second line writes the slot that the third would still have to read.
  put_f32(out, f32(in) * metres_to_mm);
  put_f32(out + 4, f32(in + 8) * metres_to_mm);
  put_f32(out + 8, f32(in + 4) * metres_to_mm);
}

void scale_floats(const uint8_t* in, uint8_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) put_f32(out + 4 * i, f32(in + 4 * i) * metres_to_mm);
}

// One lifetime: durations, colours and orientation copied; speeds, the
// four vector pairs and the sizes converted.
void convert_lifetime(const uint8_t* in, uint8_t* out) {
  // Works because a lifetime has the same layout on both sides, which is also why the record's
  // offsets are used on the input. The calls below overwrite the lengths in the copy: 4 speeds, 8
  // vectors and 8 sizes.
  std::memcpy(out, in, parameter::lifetime_size);
  scale_floats(in + particle::begin_speed, out + particle::begin_speed, 4);
  for (uint32_t v = 0; v < 8; ++v)
    swap_yz_and_scale(in + particle::vectors + 12 * v, out + particle::vectors + 12 * v);
  scale_floats(in + particle::begin_size, out + particle::begin_size, 8);
}

// A NaN fails both comparisons, so it counts as out of range and the callers refuse it.
bool within(double value, double low, double high) { return value >= low && value <= high; }

int32_t refuse(std::string& error, const char* line) {
  error = line;
  return -1;
}

// The texture item the parameters name, into the record.
int32_t find_texture(const event_context& script, const uint8_t* parameters, uint8_t* record,
                     std::string& error) {
  const uint8_t* text = parameters + parameter::texture;
  const uint32_t length = get_u16le(text);
  // An empty name means no texture: the record keeps the zero signature that the build's memset
  // left there.
  if (length == 0) return 0;
  if (length > texture_units) return refuse(error, "error: texture name invalid\n");
  uint8_t name[script_name_size];
  if (make_item_name(name, {text + 2, length}) < 0) return refuse(error, "error: texture name invalid\n");
  uint8_t row[item_row_size];
  if (find_object_item(script, name, row) < 0) return refuse(error, "error: texture not found\n");
  if (row[item_type] != texture_item_type) return refuse(error, "error: item is not texture\n");
  // The stored record will hold a reference: the texture must be stored.
  if (!is_null_signature(row + item_content) && !get_container_info(row + item_content, texture_container_kind))
    return refuse(error, "error: texture not found\n");
  // The record holds the signature of the content, not the item's name, so pointing the item at
  // other content later does not alter a record already built.
  std::memcpy(record + particle::texture, row + item_content, 16);
  return 0;
}

int32_t check_pair(const uint8_t* p, double span, double low, double high) {
  const float a = f32(p), b = f32(p + 4);
  // The pair must be in order, inside the limits and no wider than the span. With a span of 360
  // and limits of -360 and 360, -180 to 180 passes, but -360 to 360 is refused as 720 wide.
  return a <= b && b - a <= span && within(a, low, high) && within(b, low, high) ? 0 : -1;
}

float length_of(const uint8_t* v) {
  // Squares of floats fit easily in a double, where in a float large components would overflow.
  const double x = f32(v), y = f32(v + 4), z = f32(v + 8);
  return float(std::sqrt(x * x + y * y + z * z));
}

int32_t check_lifetime(const uint8_t* life, std::string& error) {
  using namespace particle;
  static const char* const vector_lines[] = {"error: bad .begin_velocity\n", "error: bad .end_velocity\n",
                                             "error: bad .begin_acceleration\n",
                                             "error: bad .end_acceleration\n"};
  // k picks the first or second value of each pair, so both ends are held to the same limits. Only
  // durations and speeds must also be in order, which is checked after the loop; vectors and sizes
  // need not be.
  for (uint32_t k = 0; k < 2; ++k) {
    if (!within(get_i32le(life + durations + 4 * k), 0, longest_ms)) return refuse(error, "error: bad .durations\n");
    if (!within(f32(life + begin_speed + 4 * k), -farthest_mm, farthest_mm))
      return refuse(error, "error: bad .begin_speed\n");
    if (!within(f32(life + end_speed + 4 * k), -farthest_mm, farthest_mm))
      return refuse(error, "error: bad .end_speed\n");
    // A vector pair takes 24 bytes, so v = 1, k = 0 reads offset 48, the first end velocity. The
    // negated test also refuses a NaN length.
    for (uint32_t v = 0; v < 4; ++v)
      if (!(length_of(life + vectors + 24 * v + 12 * k) <= farthest_mm)) return refuse(error, vector_lines[v]);
    for (uint32_t s = 0; s < 2; ++s) {
      if (!within(f32(life + begin_size + 8 * k + 4 * s), 0, farthest_mm))
        return refuse(error, "error: bad .begin_size\n");
      if (!within(f32(life + end_size + 8 * k + 4 * s), 0, farthest_mm))
        return refuse(error, "error: bad .end_size\n");
    }
  }
  if (get_i32le(life + durations) > get_i32le(life + durations + 4)) return refuse(error, "error: bad .durations\n");
  if (!(f32(life + begin_speed) <= f32(life + begin_speed + 4))) return refuse(error, "error: bad .begin_speed\n");
  if (!(f32(life + end_speed) <= f32(life + end_speed + 4))) return refuse(error, "error: bad .end_speed\n");
  if (!within(get_i32le(life + orientation), 0, 3)) return refuse(error, "error: bad .orientation\n");
  return 0;
}

}  // namespace

int32_t build_particle_record(const event_context& script, const uint8_t* p, int64_t now,
                              uint8_t* record, std::string& error) {
  using namespace parameter;
  // The caller computes the signature over the whole record, so gaps and fields left unset must
  // have fixed bytes; otherwise equal parameters could give different signatures.
  std::memset(record, 0, particle_record_size);
  put_u32le(record + particle::version, 2);
  put_u32le(record + particle::nb_particles, get_u32le(p + nb_particles));
  // Raises zero and negative pauses too, so the rate cap in check_particle_record is never
  // computed from a negative pause.
  put_i32le(record + particle::pause, std::max(get_i32le(p + pause), shortest_pause_ms));
  put_u32le(record + particle::nb_bursts, get_u32le(p + nb_bursts));
  // Zero bursts means an endless emission, which keeps an expiry of 0.
  if (get_i32le(p + nb_bursts) != 0) put_i64le(record + particle::expiry, now + burst_expiry);
  swap_yz_and_scale(p + box, record + particle::box);
  swap_yz_and_scale(p + box + 12, record + particle::box + 12);
  // 16 bytes take both angle pairs, direction and height, which lie side by side in both layouts.
  std::memcpy(record + particle::direction_angle, p + direction_angle, 16);
  // A negative radius becomes 0 instead of being refused. So does a NaN, because std::max returns
  // its first argument when the comparison is false; swapping the arguments would let it through.
  put_f32(record + particle::radius, std::max(0.0f, f32(p + radius) * metres_to_mm));
  std::memcpy(record + particle::flags, p + dont_follow_emitter, 3);

  const int32_t shine = get_i32le(p + shininess), size = get_i32le(p + shinysize);
  const int32_t spec = get_i32le(p + specular);
  if (!within(shine, 0, 4)) return refuse(error, "error: bad .shininess\n");
  if (!within(size, 0, 7)) return refuse(error, "error: bad .shinysize\n");
  if (!within(spec, 0, 7)) return refuse(error, "error: bad .specular\n");
  if (!within(f32(p + smooth), 0, 0.99)) return refuse(error, "error: bad .smooth\n");
  if (!within(f32(p + metal), 0, 1)) return refuse(error, "error: bad .metal\n");
  if (!within(f32(p + translucid), 0, 1)) return refuse(error, "error: bad .translucid\n");
  if (!std::isfinite(f32(p + u))) return refuse(error, "error: bad .u\n");
  if (!std::isfinite(f32(p + v))) return refuse(error, "error: bad .v\n");
  // Shininess and shinysize, when both are above 0, replace specular: 2 and 3 give 1 * 8 + (8 - 3)
  // = 13. The result runs from 1 to 31; otherwise specular's own 0 to 7 is kept. The range checks
  // above must come first, as the byte could not show a bad input.
  record[particle::specular] = uint8_t(shine > 0 && size > 0 ? (shine - 1) * 8 + (8 - size) : spec);
  std::memcpy(record + particle::smooth, p + smooth, 8);
  put_u32le(record + particle::emissive_colour, get_u32le(p + emissive_colour) & 0xFFFFFF);
  if (find_texture(script, p, record, error) < 0) return -1;

  record[particle::sort] = p[sort];
  for (uint32_t k = 0; k < lifetime_count; ++k)
    convert_lifetime(p + life + k * lifetime_size, record + particle::life + k * lifetime_size);
  std::memcpy(record + particle::u, p + u, 8);
  record[particle::mode_uv] = uint8_t(get_u32le(p + mode_uv) & mode_uv_mask);
  // The 16 bytes cover the leash id, length and stretch; the length is copied unscaled and both
  // numbers are checked in check_particle_record.
  std::memcpy(record + particle::leash, p + leash_id, 16);
  record[particle::leash_physics] = p[leash_physics];
  record[particle::front] = p[front];
  std::memcpy(record + particle::translucid, p + translucid, 4);
  return 0;
}

int32_t check_particle_record(uint8_t* record, std::string& error) {
  using namespace particle;
  if (get_i32le(record + pause) > int32_t(longest_ms)) return refuse(error, "error: bad .pause\n");
  for (uint32_t axis = 0; axis < 3; ++axis) {
    const float low = f32(record + box + 4 * axis), high = f32(record + box + 12 + 4 * axis);
    // The comparisons are negated as a whole so that a NaN corner is refused. Each side may be
    // 65536 mm long, with both corners within 32768 mm of the origin.
    if (!(low <= high && high - low <= farthest_mm && low >= -32768.0f && high <= 32768.0f))
      return refuse(error, "error: bad .box\n");
  }
  if (check_pair(record + height_angle, 360, -360, 360) < 0) return refuse(error, "error: bad .height_angle\n");
  if (check_pair(record + direction_angle, 360, -360, 360) < 0)
    return refuse(error, "error: bad .direction_angle\n");
  if (!within(f32(record + leash_length), 0, 1024)) return refuse(error, "error: bad .leash_length\n");
  if (!within(f32(record + leash_stretch), 0, 1)) return refuse(error, "error: bad .leash_stretch\n");
  if (!(f32(record + radius) <= farthest_mm)) return refuse(error, "error: bad .radius\n");
  int64_t total = 0;
  for (uint32_t k = 0; k < lifetime_count; ++k) {
    const uint8_t* one = record + life + k * parameter::lifetime_size;
    if (check_lifetime(one, error) < 0) return -1;
    // Each lifetime adds the middle of its two durations: 1000 and 3000 add 2000. The division
    // drops the remainder, so 0 and 1 add 0.
    total += (int64_t(get_i32le(one + durations)) + get_i32le(one + durations + 4)) / 2;
  }
  if (total == 0) {
    put_u32le(record + nb_particles, 0);
  } else if (get_i32le(record + nb_bursts) == 1) {
    // A single burst has no following one to wait for, so the pause is set to a fixed value and
    // the count is not capped.
    put_i32le(record + pause, shortest_pause_ms);
  } else {
    // Keeps about 4096 particles alive at once. With a pause of 100 and a total of 4000, the cap
    // is 409600 / 4000 = 102, so a count of 500 becomes 102. The cast below cannot overflow, as
    // the cap is then smaller than an int32_t.
    const int64_t cap = int64_t(get_i32le(record + pause)) * 4096 / total;
    if (get_i32le(record + nb_particles) > cap) put_i32le(record + nb_particles, int32_t(cap));
  }
  return 0;
}

uint32_t old_particle_parameters_size(old_particle_layout layout) {
  return layout == old_particle_layout::gp2 ? 688 : 644;
}

void copy_old_particle_parameters(old_particle_layout layout, const uint8_t* old, uint8_t* out) {
  // Fields that an older layout lacks stay 0. With shininess and shinysize at 0, the build takes
  // the old specular value as it is.
  std::memset(out, 0, particle_parameters_size);
  const bool gp2 = layout == old_particle_layout::gp2;
  // In the gp layout these fields start 4 bytes later than in the current one.
  const uint32_t shift = gp2 ? 0 : 4;
  std::memcpy(out, old + shift, 68);  // mesh_nr .. specular
  std::memcpy(out + parameter::emissive_colour, old + (gp2 ? 68 : 72), 4);
  const uint32_t units = gp2 ? 32 : 18;
  const uint8_t* text = old + (gp2 ? 72 : 76);
  // A length beyond the old field is cut to it, so a gp length of 40 becomes 18 and the name never
  // runs past the units copied below.
  put_u16le(out + parameter::texture, uint16_t(std::min<uint32_t>(get_u16le(text), units)));
  std::memcpy(out + parameter::texture + 2, text + 2, 2 * units);
  std::memcpy(out + parameter::life, old + (gp2 ? 140 : 116), 3 * parameter::lifetime_size);
  std::memcpy(out + parameter::mode_uv, old + (gp2 ? 656 : 632), 12);
  // The gp layout has no leash fields, so its leash stays zero.
  if (gp2) {
    std::memcpy(out + parameter::leash_id, old + 668, 16);
    out[parameter::leash_physics] = old[684];
  }
}

}  // namespace tavrin::script

// script/machine/particle_records.h: the particle record that clients read
// (680 bytes, a kind-10 container), made from a script's
// particule_parameters (760 bytes) with every field checked against its
// range, and the copy of the two older parameter layouts into the current
// one.
//
// Lengths go from metres to millimetres; vectors have y and z swapped
// (x, height, y as the world keeps them) and are then scaled.
//
// Threads: the channel-6 thread inside the run (the texture item is read
// from OBJECT_ITEM2).
#pragma once
#include <cstdint>
#include <string>

#include "script/machine/run_pcode.h"

namespace tavrin::script {

constexpr uint32_t particle_parameters_size = 760;
constexpr uint32_t particle_record_size = 680;

// Offsets in particule_parameters.
namespace parameter {
constexpr uint32_t mesh_nr = 0, nb_particles = 4, pause = 8, nb_bursts = 12, box = 16,
                   direction_angle = 40, height_angle = 48, radius = 56, sort = 60,
                   dont_follow_emitter = 61, specular = 64, shininess = 68, shinysize = 72,
                   emissive_colour = 76, texture = 80, smooth = 148, metal = 152,
                   translucid = 156, front = 160, life = 212, mode_uv = 728, u = 732, v = 736,
                   leash_id = 740, leash_physics = 756;
constexpr uint32_t lifetime_size = 172;
}  // namespace parameter

// Offsets in the particle record.
namespace particle {
constexpr uint32_t version = 0, texture = 8, smooth = 24, metal = 28, nb_particles = 32,
                   pause = 36, nb_bursts = 40, expiry = 44, box = 52, direction_angle = 76,
                   height_angle = 84, radius = 92, flags = 96, specular = 99,
                   emissive_colour = 100, u = 104, v = 108, mode_uv = 112, sort = 113,
                   life = 116, leash = 632, leash_length = 640, leash_stretch = 644,
                   leash_physics = 648, front = 651, translucid = 652;
// In each of the three lifetimes (the parameters' lifetime layout).
constexpr uint32_t durations = 0, begin_speed = 8, end_speed = 16, vectors = 24, begin_size = 120,
                   end_size = 136, orientation = 168;
}  // namespace particle

constexpr int32_t shortest_pause_ms = 66;
constexpr int64_t burst_expiry = 10 * 10000000ll;  // 10 s in FILETIME units

// Fills the record from the parameters (now: FILETIME); 0, or -1 after a
// refusal line in `error`. The texture item is looked up for `script`.
int32_t build_particle_record(const event_context& script, const uint8_t* parameters,
                              int64_t now, uint8_t* record, std::string& error);

// The range checks on the built record, then the particle-rate limit
// (nb_particles or pause adjusted); 0, or -1 after a refusal line.
int32_t check_particle_record(uint8_t* record, std::string& error);

// The older layouts of code images made with $gp2 and $gp, copied field by
// field into a zeroed record of the current layout.
enum class old_particle_layout { gp, gp2 };
void copy_old_particle_parameters(old_particle_layout layout, const uint8_t* old, uint8_t* out);
uint32_t old_particle_parameters_size(old_particle_layout layout);

}  // namespace tavrin::script

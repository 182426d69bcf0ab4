// graphics/passes/resource_reports.h: the lists the debug windows show
// (texture memory, active lights, active particles, active sounds),
// collected on the render thread.
//
// A window resets its list's count, then sets its request byte. The draw
// step serve_resource_reports (after the object gizmo, before the texture
// refresh) fills the list of every set byte, clears the byte (textures and
// lights after collecting, particles and sounds before) and notifies the
// window with value 100 (dialogs 27, 32, 35, 36). The window reads its list
// only while its byte is clear: the byte is the one hand-over.
//
// The scene's area table, avatars, emitters and sounds reach this file
// through report_source, set by the program's assembly; unset, the lists
// stay empty. Worn entries are labelled "%s,att %d" (avatar name of at most
// 20 characters, slot + 1).
//
// Threads: collecting on the render thread; request bytes from any thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "geometry/math3d.h"

namespace tavrin {

enum report_kind : int { report_textures = 0, report_lights = 1, report_particles = 2, report_sounds_kind = 3 };
constexpr int32_t report_dialog[4] = {27, 32, 35, 36};
constexpr int32_t report_notify_value = 100;
constexpr uint32_t report_list_step = 256;

struct texture_report_entry {
  uint32_t kind;  // 0 object part, 1 worn part
  uint32_t object_id;
  uint8_t area[2];
  uint16_t object_number;
  uint8_t part_index;
  uint16_t group_index;
  char label[32];
  uint8_t label_set;
  int32_t level_held;
  int32_t texture_level;
  int32_t picture_flag_b;
  int32_t pixel_count;
  int32_t users;
};

struct light_report_entry {
  uint32_t kind;
  uint32_t object_id;
  uint8_t area[2];
  uint16_t object_number;
  uint8_t part_index;
  float distance;
  uint16_t range;
  uint8_t look_up[2];
  char look_up_text[64];
  char16_t name[32];
  char label[32];
};

struct resource_report_entry {
  uint32_t object_id;
  uint8_t area[2];
  uint16_t object_number;
  uint8_t part_index;
  float distance;
  uint32_t value;  // particles: live count; sounds: radius
  uint8_t look_up[2];
  char look_up_text[64];
  char16_t name[32];
  char domain[32];
};

// A list grown 256 entries at a time; `count` is the window's to reset.
template <class Entry>
struct report_list {
  std::vector<Entry> entries;  // size() is the capacity
  uint32_t count = 0;
};

struct report_lists {
  report_list<texture_report_entry> textures;
  report_list<light_report_entry> lights;
  report_list<resource_report_entry> particles, sounds;
};
report_lists& resource_report_lists();

// Request bytes: set by a window (release), read and cleared here.
void request_resource_report(int kind);
bool resource_report_pending(int kind);

// ---- What the collecting reads -------------------------------------------

struct report_texture {
  int32_t level = -1;
  int32_t picture_flag_b = 0;
  int32_t pixel_count = 0;
  int32_t users = 0;
};

// One part of an object or a worn object. The pointers stay valid until the
// next read of the source.
struct report_part {
  bool mesh_groups = false;  // mesh present with its material groups
  int32_t group_count = 0;
  const report_texture* const* textures = nullptr;  // group_count x 3 (role), null when absent
  const int32_t* levels[3] = {};                    // the part's level list per role, null when absent
  int32_t level_count[3] = {};
  bool material_enabled = false;
  uint8_t light_colour[3] = {};
  uint16_t light_range = 0;
  vec3 translation;  // of the placement matrix
};
struct report_area {
  uint8_t area[2] = {};
  int8_t level = 0;
  int32_t slot_count = 0;
};
struct report_object {
  bool occupied = false;
  uint32_t object_id = 0;
  int8_t level = 0;  // the object's level (the area's cell holds every level)
  int32_t part_count = 0;
};
struct report_avatar {
  const char16_t* name = nullptr;  // zero-ended; null or empty without a name
  uint8_t area[2] = {};
  int8_t level = 0;
  vec3 translation;  // of its world matrix
};
constexpr int32_t report_worn_slots = 32;
struct report_camera {
  vec3 position;
  uint8_t area[2] = {};
  int8_t level = 0;
};
// An emitter of the visible list, with its distance in metres from the
// particle pass's camera copy.
struct report_emitter {
  uint32_t object_id = 0;
  uint8_t area[2] = {};
  uint16_t object_number = 0;
  int32_t part_index = 0;
  float distance_m = 0;
  uint32_t live_particles = 0;
};
// A positional sound, with its distance in metres from the camera.
struct report_sound {
  uint32_t object_id = 0;
  uint8_t area[2] = {};
  uint16_t object_number = 0;
  uint8_t part_index = 0;
  float distance_m = 0;
  uint32_t radius = 0;
};

struct report_source {
  int32_t (*area_count)() = nullptr;
  bool (*read_area)(int32_t area, report_area& out) = nullptr;
  bool (*read_object)(int32_t area, int32_t slot, report_object& out) = nullptr;
  bool (*read_part)(int32_t area, int32_t slot, int32_t part, report_part& out) = nullptr;
  int32_t (*avatar_count)() = nullptr;
  bool (*read_avatar)(int32_t avatar, report_avatar& out) = nullptr;
  int32_t (*worn_part_count)(int32_t avatar, int32_t slot) = nullptr;
  bool (*read_worn_part)(int32_t avatar, int32_t slot, int32_t part, report_part& out) = nullptr;
  bool (*camera)(report_camera& out) = nullptr;
  int32_t (*emitter_count)() = nullptr;
  bool (*read_emitter)(int32_t index, report_emitter& out) = nullptr;
  // The positional sound table is the sound player's; unset, no sounds.
  int32_t (*sound_count)() = nullptr;
  bool (*read_sound)(int32_t index, report_sound& out) = nullptr;
  void (*notify_dialog)(int32_t dialog, int32_t value) = nullptr;
};
void set_report_source(const report_source& source);

// The draw step.
void serve_resource_reports();

void report_object_textures();
void report_worn_textures();
void report_worn_slot_textures(const uint8_t area[2], const char* name, int32_t slot, int32_t avatar);
void report_object_lights();
void report_worn_lights();
void report_worn_slot_lights(const uint8_t area[2], int8_t level, const vec3& position, const char16_t* name,
                             const char* name8, int32_t slot, int32_t avatar);
void report_particle_emitters();
void report_sounds();

void add_texture_report(const texture_report_entry& entry);
void add_light_report(const light_report_entry& entry);
void add_emitter_report(const resource_report_entry& entry);
void add_sound_report(const resource_report_entry& entry);

#ifdef TAVRIN_TEST_HOOKS
// Empties the lists, clears the bytes and the source.
void reset_resource_reports_for_test();
#endif

}  // namespace tavrin

/*
 * Copies values out of the scene, through a table of callbacks, into four growing lists.
 * serve_resource_reports is the entry point: a set request byte runs that kind's collectors and
 * ends in a notification. Object collectors nest area, slot and part, while worn ones go through
 * for_each_worn_slot; textures then pass through walk_part_textures and lights through
 * part_is_lit. The collectors append and do not reset a count, so whoever requests a report must
 * do that first, or the new entries follow the old ones.
 */
#include "graphics/passes/resource_reports.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavrin {

namespace {

report_source source;
report_lists lists;
// One byte per report_kind, used as the index; static storage starts them all at 0, so nothing is
// pending at first.
std::atomic<uint8_t> request_bytes[4];

template <class Entry>
void append(report_list<Entry>& list, const Entry& entry) {
  // Resetting `count` leaves the vector's size alone, so old elements are overwritten before it
  // grows again. The first entry makes the size 256 and the 257th makes it 512.
  if (list.count >= list.entries.size()) list.entries.resize(size_t(list.count) + report_list_step);
  list.entries[list.count] = entry;
  ++list.count;
}

// The avatar's name, at most 20 characters, as 8-bit text.
void short_name(const char16_t* name, char out[24]) {
  // A null name gives an empty string. Each UTF-16 unit outside ASCII becomes one '?', so a
  // surrogate pair shows as two. Stopping at 20 leaves room for the ending zero in the 24 bytes.
  size_t n = 0;
  while (name && n < 20 && name[n] != 0) {
    out[n] = name[n] < 0x80 ? char(name[n]) : '?';
    ++n;
  }
  out[n] = 0;
}

// Slot 0 is shown as "att 1". A 20-character name with ",att 32" takes 27 characters, which fits;
// snprintf cuts anything longer and still ends the text with a zero.
void worn_label(char out[32], const char* name, int32_t slot) { std::snprintf(out, 32, "%s,att %d", name, slot + 1); }

// The difference is taken modulo 256 and read as signed, which gives the short way round a
// wrapping grid: a = 2 and b = 250 give 8, so +524288, and the reverse gives -524288. A difference
// of 128 comes out as -128.
float byte_step(uint8_t a, uint8_t b) { return float(int8_t(uint8_t(a - b))) * 65536.0f; }

// The cell of (area, level) relative to the camera's, in world units.
vec3 cell_offset(const uint8_t area[2], int8_t level, const report_camera& camera) {
  // Area bytes wrap but levels do not: they are widened before subtracting, so levels 100 and -100
  // are 200 cells apart instead of overflowing a byte.
  return {byte_step(area[0], camera.area[0]), float(int32_t(level) - int32_t(camera.level)) * 65536.0f,
          byte_step(area[1], camera.area[1])};
}

float distance_between(const vec3& a, const vec3& b) {
  // Worked in double because cell offsets reach millions of units, and their squares would lose
  // low digits in float.
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
  return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}

bool part_is_lit(const report_part& part) {
  // OR-ing the channels is non-zero as soon as one of them is, so only a fully black light is left
  // out on account of its colour.
  return part.material_enabled && part.light_range > 0 &&
         (part.light_colour[0] | part.light_colour[1] | part.light_colour[2]) != 0;
}

// Calls add(group, level held, texture) for every texture level the part holds.
template <class Add>
void walk_part_textures(const report_part& part, Add add) {
  if (!part.mesh_groups || !part.textures) return;
  for (int32_t g = 0; g < part.group_count; ++g) {
    for (int r = 0; r < 3; ++r) {
      // Three roles are stored side by side for each group: group 2, role 1 is element 7.
      const report_texture* texture = part.textures[size_t(g) * 3 + size_t(r)];
      if (!texture || !part.levels[r]) continue;
      // Stops the program rather than read past the part's level list. The test comes after the
      // null checks, so a role without a texture or without a list may have any length.
      if (g >= part.level_count[r]) {
        std::fprintf(stderr, "texture level list of role %d has %d entries, group %d asked\n", r,
                     int(part.level_count[r]), int(g));
        std::abort();
      }
      const int32_t held = part.levels[r][g];
      // A negative level means that nothing is reported for this group and role.
      if (held >= 0) add(g, held, *texture);
    }
  }
}

void fill_texture_values(texture_report_entry& e, int32_t g, int32_t held, const report_texture& t) {
  e.group_index = uint16_t(g);
  // Two levels are kept apart: this one comes from the part's own list, the next from the texture,
  // which other users may share.
  e.level_held = held;
  e.texture_level = t.level;
  e.picture_flag_b = t.picture_flag_b;
  e.pixel_count = t.pixel_count;
  e.users = t.users;
}

void notify(int kind) {
  if (source.notify_dialog) source.notify_dialog(report_dialog[kind], report_notify_value);
}

// Only reads the byte; clear_request is the separate second half. The acquire pairs with the
// release store in request_resource_report, so a count the window reset before asking is seen as
// reset here.
bool take_request(int kind) { return request_bytes[kind].load(std::memory_order_acquire) != 0; }
void clear_request(int kind) { request_bytes[kind].store(0, std::memory_order_release); }

}  // namespace

report_lists& resource_report_lists() { return lists; }

void request_resource_report(int kind) {
  if (kind >= 0 && kind < 4) request_bytes[kind].store(1, std::memory_order_release);
}
// A kind outside 0..3 reads as not pending, just as requesting one does nothing.
bool resource_report_pending(int kind) { return kind >= 0 && kind < 4 && take_request(kind); }

void set_report_source(const report_source& s) { source = s; }

void add_texture_report(const texture_report_entry& entry) { append(lists.textures, entry); }
void add_light_report(const light_report_entry& entry) { append(lists.lights, entry); }
void add_emitter_report(const resource_report_entry& entry) { append(lists.particles, entry); }
void add_sound_report(const resource_report_entry& entry) { append(lists.sounds, entry); }

void report_object_textures() {
  // All four callbacks are needed to reach a part, so a partly filled source yields no entries
  // instead of a null call.
  if (!source.area_count || !source.read_area || !source.read_object || !source.read_part) return;
  for (int32_t a = 0, areas = source.area_count(); a < areas; ++a) {
    report_area area;
    // An area, object or part that cannot be read is passed over and the walk goes on with the
    // next index.
    if (!source.read_area(a, area)) continue;
    for (int32_t s = 0; s < area.slot_count; ++s) {
      report_object object;
      if (!source.read_object(a, s, object) || !object.occupied) continue;
      for (int32_t p = 0; p < object.part_count; ++p) {
        report_part part;
        if (!source.read_part(a, s, p, part)) continue;
        // The values are copied into the entry inside this call, because the part's pointers last
        // only until the next read of the source.
        walk_part_textures(part, [&](int32_t g, int32_t held, const report_texture& t) {
          texture_report_entry e{};
          e.kind = 0;
          e.object_id = object.object_id;
          e.area[0] = area.area[0];
          e.area[1] = area.area[1];
          // The slot index serves as the object number; object_id is the separate id the source
          // supplied.
          e.object_number = uint16_t(s);
          e.part_index = uint8_t(p);
          fill_texture_values(e, g, held, t);
          add_texture_report(e);
        });
      }
    }
  }
}

void report_worn_slot_textures(const uint8_t area[2], const char* name, int32_t slot, int32_t avatar) {
  if (!source.worn_part_count || !source.read_worn_part) return;
  const int32_t parts = source.worn_part_count(avatar, slot);
  if (parts <= 0) return;
  // Holds what the slot's parts have in common; each entry starts as a copy and gets its own part
  // index and texture values. object_id stays 0 for worn parts.
  texture_report_entry templ{};
  templ.kind = 1;
  templ.area[0] = area[0];
  templ.area[1] = area[1];
  worn_label(templ.label, name, slot);
  templ.label_set = 1;
  for (int32_t i = 0; i < parts; ++i) {
    report_part part;
    if (!source.read_worn_part(avatar, slot, i, part)) continue;
    walk_part_textures(part, [&](int32_t g, int32_t held, const report_texture& t) {
      texture_report_entry e = templ;
      e.part_index = uint8_t(i);
      fill_texture_values(e, g, held, t);
      add_texture_report(e);
    });
  }
}

namespace {

// Each avatar the source lists, with its short name, and each of its worn slots.
template <typename SlotReport>
void for_each_worn_slot(SlotReport report_slot) {
  if (!source.avatar_count || !source.read_avatar) return;
  for (int32_t v = 0, avatars = source.avatar_count(); v < avatars; ++v) {
    report_avatar avatar;
    if (!source.read_avatar(v, avatar)) continue;
    // Converted once per avatar and reused for its 32 slots. The buffer ends with this iteration,
    // so a callback must copy the text, as worn_label does.
    char name[24];
    short_name(avatar.name, name);
    for (int32_t k = 0; k < report_worn_slots; ++k) report_slot(avatar, name, k, v);
  }
}

}  // namespace

void report_worn_textures() {
  for_each_worn_slot([](const report_avatar& avatar, const char* name, int32_t slot, int32_t v) {
    report_worn_slot_textures(avatar.area, name, slot, v);
  });
}

void report_object_lights() {
  report_camera camera;
  // Distances are measured from the camera, so without one no light is reported at all.
  if (!source.camera || !source.camera(camera)) return;
  if (!source.area_count || !source.read_area || !source.read_object || !source.read_part) return;
  for (int32_t a = 0, areas = source.area_count(); a < areas; ++a) {
    report_area area;
    if (!source.read_area(a, area)) continue;
    for (int32_t s = 0; s < area.slot_count; ++s) {
      report_object object;
      if (!source.read_object(a, s, object) || !object.occupied) continue;
      // Uses the object's own level, not the area's, since one area holds objects of several
      // levels.
      const vec3 offset = cell_offset(area.area, object.level, camera);
      for (int32_t p = 0; p < object.part_count; ++p) {
        report_part part;
        if (!source.read_part(a, s, p, part) || !part_is_lit(part)) continue;
        // The translation is relative to the object's cell; adding the offset brings it into the
        // camera's cell, where camera.position is expressed. One cell over on x adds 65536.
        const vec3 position{part.translation.x + offset.x, part.translation.y + offset.y,
                            part.translation.z + offset.z};
        light_report_entry e{};
        e.kind = 0;
        e.object_id = object.object_id;
        e.area[0] = area.area[0];
        e.area[1] = area.area[1];
        e.object_number = uint16_t(s);
        e.part_index = uint8_t(p);
        e.distance = distance_between(position, camera.position);
        e.range = part.light_range;
        add_light_report(e);
      }
    }
  }
}

void report_worn_slot_lights(const uint8_t area[2], int8_t level, const vec3& position, const char16_t* name,
                             const char* name8, int32_t slot, int32_t avatar) {
  report_camera camera;
  if (!source.camera || !source.camera(camera) || !source.worn_part_count || !source.read_worn_part) return;
  light_report_entry templ{};
  templ.kind = 1;
  templ.area[0] = area[0];
  templ.area[1] = area[1];
  worn_label(templ.label, name8, slot);
  const vec3 offset = cell_offset(area, level, camera);
  const vec3 at{position.x + offset.x, position.y + offset.y, position.z + offset.z};
  // Measured once from the position passed in, so every lit part of the slot gets the same
  // distance whatever its own translation.
  const float distance = distance_between(at, camera.position);
  for (int32_t i = 0, parts = source.worn_part_count(avatar, slot); i < parts; ++i) {
    report_part part;
    if (!source.read_worn_part(avatar, slot, i, part) || !part_is_lit(part)) continue;
    light_report_entry e = templ;
    e.part_index = uint8_t(i);
    e.distance = distance;
    e.range = part.light_range;
    // Copies at most 31 units; the entry was zeroed through the template, so the 32nd ends the
    // name. A null name leaves it empty.
    for (size_t n = 0; name && n < 31 && name[n] != 0; ++n) e.name[n] = name[n];
    add_light_report(e);
  }
}

void report_worn_lights() {
  for_each_worn_slot([](const report_avatar& avatar, const char* name, int32_t slot, int32_t v) {
    report_worn_slot_lights(avatar.area, avatar.level, avatar.translation, avatar.name, name, slot, v);
  });
}

void report_particle_emitters() {
  if (!source.emitter_count || !source.read_emitter) return;
  for (int32_t i = 0, n = source.emitter_count(); i < n; ++i) {
    report_emitter emitter;
    if (!source.read_emitter(i, emitter)) continue;
    resource_report_entry e{};
    e.object_id = emitter.object_id;
    e.area[0] = emitter.area[0];
    e.area[1] = emitter.area[1];
    e.object_number = emitter.object_number;
    // Keeps the low byte, so part 258 is stored as 2 and -1 as 255.
    e.part_index = uint8_t(emitter.part_index & 0xFF);
    // Metres become thousandths: 2.5 gives 2500.
    e.distance = emitter.distance_m * 1000.0f;
    e.value = emitter.live_particles;
    add_emitter_report(e);
  }
}

void report_sounds() {
  if (!source.sound_count || !source.read_sound) return;
  for (int32_t i = 0, n = source.sound_count(); i < n; ++i) {
    report_sound sound;
    if (!source.read_sound(i, sound)) continue;
    resource_report_entry e{};
    e.object_id = sound.object_id;
    e.area[0] = sound.area[0];
    e.area[1] = sound.area[1];
    e.object_number = sound.object_number;
    e.part_index = sound.part_index;
    e.distance = sound.distance_m * 1000.0f;
    e.value = sound.radius;
    add_sound_report(e);
  }
}

// The four kinds are independent, so one call may serve several; with no byte set it costs four
// atomic loads.
void serve_resource_reports() {
  if (take_request(report_textures)) {
    report_object_textures();
    report_worn_textures();
    // Cleared once both collectors are done: the release store pairs with the acquire in
    // resource_report_pending, so a window that sees 0 also sees the finished entries. Notifying
    // comes after it, so a handler that checks the byte finds it clear.
    clear_request(report_textures);
    notify(report_textures);
  }
  if (take_request(report_lights)) {
    report_object_lights();
    report_worn_lights();
    clear_request(report_lights);
    notify(report_lights);
  }
  if (take_request(report_particles)) {
    clear_request(report_particles);
    report_particle_emitters();
    notify(report_particles);
  }
  if (take_request(report_sounds_kind)) {
    clear_request(report_sounds_kind);
    report_sounds();
    notify(report_sounds_kind);
  }
}

#ifdef TAVRIN_TEST_HOOKS
void reset_resource_reports_for_test() {
  lists = report_lists{};
  for (auto& b : request_bytes) b.store(0);
  // With the callbacks null again, the collectors return at their first test.
  source = {};
}
#endif

}  // namespace tavrin

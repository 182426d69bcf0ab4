/*
 * Keeps the settings in one packed byte block, filled with start values during static
 * initialisation. load_preferences lays the stored record over it or, when there is none, the old
 * file, and then inserts the result as the record. The setters and the reset change memory alone,
 * so a change outlives the run only once save_preferences has run. The apply functions derive
 * values from block fields, one back into the block and one into a separate global. The webcam
 * name bypasses the block.
 */
#include "client/core/preferences.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "inventory/inventory_database.h"
#include "inventory/parameters_record.h"
#include "platform/file.h"

namespace tavrin {

namespace {

void put_i32_pair(preferences_block& b, size_t offset, int32_t x, int32_t y) {
  put_i32le(&b[offset], x);
  put_i32le(&b[offset + 4], y);
}

}  // namespace

// Bytes not written below stay 0 because of the empty braces. The load guard at 474 is one of
// them, so a record saved from these values is accepted by load_preferences.
preferences_block preferences_start_values() {
  preferences_block b{};
  put_i32_pair(b, 8, 650, 450);           // main window size
  put_i32_pair(b, 17, 208, 113);          // camera window position
  put_i32_pair(b, 25, 400, 240);          // people-list window size
  put_i32_pair(b, 33, 180, 300);          // conversation window size
  put_u32le(&b[preference::viewing_distance], 256);
  put_u32le(&b[preference::light_count], 32);
  put_u32le(&b[preference::particle_count], 9999);
  put_u32le(&b[126], 6);                  // chat window setting
  b[135] = b[136] = b[137] = 0xC0;        // chat colour
  put_u32le(&b[preference::texture_resolution], 9);
  put_i32_pair(b, 148, 20, 20);           // chat window placement
  put_i32le(&b[156], 550);                // chat window setting
  const uint8_t chat_settings[9] = {40, 0, 0, 0, 1, 6, 0, 0, 0};
  std::memcpy(&b[160], chat_settings, sizeof chat_settings);
  put_u32le(&b[preference::particle_distance], 256);
  put_u32le(&b[177], 100);                // master volume
  put_u32le(&b[181], 100);                // ambient sounds volume
  put_u32le(&b[185], 100);                // played sounds volume
  put_u32le(&b[189], 1024);               // sound distance
  put_u32le(&b[230], 100);                // streaming volume
  b[preference::streams_on_surfaces] = 1;
  b[371] = 140;                           // menu option values
  put_i32_pair(b, 388, 1000, 200);        // money window size
  put_u32le(&b[400], 100);                // microphone voice volume
  b[405] = 1;
  b[407] = 1;                             // always run in combat mode
  put_u32le(&b[408], 1000);               // mouse speed
  put_i32_pair(b, 413, 0, 0);             // mesh editor texture window
  put_i32_pair(b, 421, 400, 240);
  put_u32le(&b[432], 1);                  // main window option
  put_u32le(&b[preference::interface_scale], 1);
  put_u32le(&b[448], 64);                 // camera zoom rollback
  put_i32_pair(b, 458, 153, 95);          // camera image window
  put_i32_pair(b, 466, 50, 0);
  put_f32le(&b[preference::hdr_brightness], 1.5f);
  b[preference::renderer_option] = 1;
  return b;
}

preferences_block preferences = preferences_start_values();

namespace {

void write_record(parameters_row_bytes& row) {
  key_parameters_row(row, parameters_preferences);
  put_u32le(&row[parameters_row::data], uint32_t(preferences_size));
  std::memcpy(&row[parameters_row::data + 4], preferences.data(), preferences_size);
}

// Up to 482 bytes of the old settings file into the block; the file is
// deleted once read.
void take_old_preferences_file(str_desc old_file) {
  int file = file_open(old_file, file_access::read, file_disposition::open_existing);
  if (file < 0) return;
  uint8_t bytes[preferences_size];
  int64_t got = file_read_at(file, bytes, sizeof bytes, 0);
  file_close(file);
  // A short file replaces just the first bytes: 300 bytes read leave offsets 300 to 481 at their
  // start values.
  if (got > 0) std::memcpy(preferences.data(), bytes, size_t(got));
  file_delete(old_file);
}

}  // namespace

void load_preferences(str_desc old_file) {
  parameters_row_bytes row;
  if (read_parameters_record(parameters_preferences, row, "load_preferences")) {
    size_t length = std::min<size_t>(get_u32le(&row[parameters_row::data]), preferences_size);
    const uint8_t* stored = &row[parameters_row::data + 4];
    // The guard is tested in the stored bytes, not in the block, so a refused record leaves memory
    // untouched. The function returns either way, since record 0 exists and needs no insert.
    if (stored[preference::load_guard] == 0) std::memcpy(preferences.data(), stored, length);
    return;
  }
  take_old_preferences_file(old_file);
  // The record is inserted even when no old file was found, so the next start finds record 0 and
  // skips the file.
  write_record(row);
  insert_parameters_record(row, "load_preferences");
}

void save_preferences() {
  parameters_row_bytes row;
  write_record(row);
  write_parameters_record(row, "save_preferences");
}

// Window places, volumes and the computer name stay as they are. The shadow level goes to 0
// together with shadows_on, matching what shadow_level_for gives with shadows off.
void set_default_preferences() {
  set_preference_u32(preference::viewing_distance, 256);
  set_preference_u32(preference::light_count, 32);
  preferences[preference::defragment_at_start] = 0;
  set_preference_u32(preference::particle_count, 9999);
  set_preference_u32(preference::texture_resolution, 9);
  set_preference_u32(preference::particle_distance, 256);
  preferences[preference::streams_on_surfaces] = 1;
  set_preference_u32(preference::shadow_level, 0);
  preferences[preference::shadows_on] = 0;
  preferences[preference::ray_traced_mirrors] = 0;
  preferences[preference::hdr_monitor] = 0;
  float brightness = get_f32le(&preferences[preference::hdr_brightness]);
  // The negated range test also catches a NaN, which fails both comparisons, and replaces it by
  // 1.5. A brightness within 1 to 4 is kept.
  if (!(brightness >= 1.0f && brightness <= 4.0f))
    put_f32le(&preferences[preference::hdr_brightness], 1.5f);
  preferences[preference::renderer_option] = 1;
}

uint32_t shadow_level_for(uint32_t viewing_distance, bool shadows_on) {
  if (!shadows_on || viewing_distance == 0) return 0;
  // bit_width less 1 is floor(log2). 256 gives 9 - 1 - 3 = 5, 100 gives 7 - 1 - 3 = 3, and 4 gives
  // -1, raised to 0. In an unsigned type that -1 would wrap and be clamped to 5.
  int32_t level = int32_t(std::bit_width(viewing_distance)) - 1 - 3;
  return uint32_t(std::clamp(level, 0, 5));
}

// Needed after a change to viewing_distance or shadows_on, as the plain setters do not recompute
// the level.
void apply_shadow_level() {
  set_preference_u32(preference::shadow_level,
                     shadow_level_for(preference_u32(preference::viewing_distance),
                                      preferences[preference::shadows_on] != 0));
}

camera_rollback camera_zoom_rollback;

camera_rollback camera_rollback_for(uint32_t distance) {
  // The lower bound also keeps the divisor scale from being 0. For 512, d / 64 is 8 with cube root
  // 2, so the result is 512000 mm, 4423.077 and 5086.5385.
  uint32_t d = std::clamp<uint32_t>(distance, 64, 1024);
  float scale = float(std::cbrt(double(d) / 64.0));
  return {float(d) * 1000.0f, 8846.154f / scale, 10173.077f / scale};
}

void apply_camera_zoom_rollback() {
  camera_zoom_rollback = camera_rollback_for(preference_u32(preference::camera_zoom_rollback));
}

std::u16string load_webcam_device_name() {
  parameters_row_bytes row;
  if (!read_parameters_record(parameters_webcam_device, row, "load_webcam_device_name")) return {};
  size_t units = std::min<size_t>(get_u32le(&row[parameters_row::data]), webcam_device_name_units);
  std::u16string name;
  for (size_t i = 0; i < units; ++i) {
    char16_t c = char16_t(get_u16le(&row[parameters_row::data + 4 + 2 * i]));
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

void save_webcam_device_name(std::u16string_view name) {
  parameters_row_bytes row;
  key_parameters_row(row, parameters_webcam_device);
  size_t units = std::min(name.size(), webcam_device_name_units);
  put_u32le(&row[parameters_row::data], uint32_t(units));
  for (size_t i = 0; i < units; ++i) put_u16le(&row[parameters_row::data + 4 + 2 * i], name[i]);
  write_parameters_record(row, "save_webcam_device_name");
}

// The offset is not checked here: four bytes are accessed, so it must be at most 478.
uint32_t preference_u32(size_t offset) { return get_u32le(&preferences[offset]); }
void set_preference_u32(size_t offset, uint32_t value) { put_u32le(&preferences[offset], value); }

std::string preference_computer_name() {
  const char* name = reinterpret_cast<const char*>(&preferences[preference::computer_name]);
  // A name of 32 bytes fills the field with no closing zero, so the search is bounded by the field
  // size.
  return std::string(name, ::strnlen(name, preference::computer_name_size));
}

void set_preference_computer_name(str_desc name) {
  uint8_t* field = &preferences[preference::computer_name];
  // Clearing first keeps the tail of a longer old name from showing after a shorter one.
  std::memset(field, 0, preference::computer_name_size);
  std::memcpy(field, name.data(), std::min(name.size(), preference::computer_name_size));
}

}  // namespace tavrin

// client/core/preferences.h: the user's settings, one block of 482 bytes.
//
// The block lives in memory for the whole run (`preferences`) and is stored
// as PARAMETERS record 0 of INVENTORY.DB: d = {u32 length 482, the block,
// zeros}. Offsets are part of the stored format (little-endian, packed).
// Windows change fields directly and save at once.
//
//   load_preferences         record 0 into the block: the stored length is
//                            cut to 482 and the first `length` bytes replace
//                            the start of the block (the rest keeps its
//                            start values), unless the stored byte 474 (the
//                            load guard) is not 0, when the record is
//                            ignored. Without a record, the old settings
//                            file "preferences.dat" (when it opens) gives up
//                            to 482 bytes and is deleted, then record 0 is
//                            inserted from the block.
//   save_preferences         writes record 0 from the block
//   set_default_preferences  the machine-dependent reset (keeps the
//                            computer name)
//   apply_shadow_level       the shadow level (the renderer's cascade count)
//                            from the viewing distance: floor(log2(distance))
//                            - 3 within 0..5 with shadows on, else 0
//   apply_camera_zoom_rollback  the camera's rollback values from the
//                            rollback distance, counted within 64..1024 m
//
// The webcam device name (128 UTF-16 units) does not fit the block: it is
// PARAMETERS record 15 {u32 length in units, the units}.
// A database error other than "not found" on reading, and any error on
// writing, is a program error. Called by the window thread; other threads
// read and write their own fields without a lock.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/str_desc.h"

namespace tavrin {

constexpr size_t preferences_size = 482;

namespace preference {
constexpr size_t window_x = 0;               // i32, the main window's outer rectangle
constexpr size_t window_y = 4;               // i32
constexpr size_t window_width = 8;           // i32
constexpr size_t window_height = 12;         // i32
constexpr size_t conversation_width = 33;    // i32, the conversation window's size
constexpr size_t conversation_height = 37;   // i32
constexpr size_t viewing_distance = 41;      // u32, metres
constexpr size_t light_count = 45;           // u32
constexpr size_t defragment_at_start = 49;   // byte
constexpr size_t particle_count = 50;        // u32
constexpr size_t antialias_samples = 54;     // i32, 0: the renderer's own count
constexpr size_t talk_mode = 58;             // byte, set: the talk key toggles
constexpr size_t webcams_window_x = 118;     // i32, the Webcams window's position
constexpr size_t webcams_window_y = 122;     // i32
constexpr size_t chat_colour = 135;          // 3 bytes RGB
constexpr size_t texture_resolution = 140;   // u32, index 0..12
constexpr size_t tutorial_step = 144;        // u32, 0..6
constexpr size_t particle_distance = 173;    // u32, metres
constexpr size_t master_volume = 177;        // u32, 0..100 %
constexpr size_t ambient_volume = 181;       // u32, 0..100 %
constexpr size_t played_volume = 185;        // u32, 0..100 %
constexpr size_t sound_max_distance = 189;   // u32, 0..1024 m
constexpr size_t start_count = 194;          // u32
constexpr size_t computer_name = 198;        // 32 bytes
constexpr size_t computer_name_size = 32;
constexpr size_t streams_on_surfaces = 234;  // byte
constexpr size_t shadow_level = 236;         // u32, 0..5, the shadow cascade count
constexpr size_t shadows_on = 241;           // byte
constexpr size_t webcams_above_avatars = 242;  // byte, set: pictures above the avatars
constexpr size_t microphone_device = 396;    // u32, the capture device number
constexpr size_t microphone_volume = 400;    // u32, 0..300 %
constexpr size_t letter_keys_off = 379;      // byte, 0: W A S D Q Z move the avatar
constexpr size_t initialised = 404;          // byte
constexpr size_t several_instances = 406;    // byte
constexpr size_t always_run_in_combat = 407;  // byte, 1 by default
constexpr size_t combat_key = 412;           // byte, set: F6 or C starts the combat mode
constexpr size_t editor_option = 429;        // byte
constexpr size_t drive_with_joystick = 431;  // byte, set: the joystick drives vehicles
constexpr size_t interface_scale = 444;      // u32, 1..4
constexpr size_t camera_zoom_rollback = 448;  // u32, metres, 64..1024
constexpr size_t rent_reminder_day = 452;    // u32, local day number; 0: never
constexpr size_t old_discard_mode = 456;     // byte
constexpr size_t load_guard = 474;           // byte
constexpr size_t ray_traced_mirrors = 475;   // byte
constexpr size_t hdr_monitor = 476;          // byte
constexpr size_t hdr_brightness = 477;       // f32
constexpr size_t renderer_option = 481;      // byte
}  // namespace preference

using preferences_block = std::array<uint8_t, preferences_size>;
extern preferences_block preferences;

// The values of a fresh installation.
preferences_block preferences_start_values();

constexpr str_desc old_preferences_file = "preferences.dat";

void load_preferences(str_desc old_file = old_preferences_file);
void save_preferences();
void set_default_preferences();

uint32_t shadow_level_for(uint32_t viewing_distance, bool shadows_on);
void apply_shadow_level();

// The camera's values derived from the rollback distance d (clamped to
// 64..1024): the rollback in millimetres and the two zoom values
// 8846.154 / (d / 64)^(1/3) and 10173.077 / (d / 64)^(1/3).
struct camera_rollback {
  float rollback_mm = 64000.0f;
  float near_zoom = 8846.154f;
  float far_zoom = 10173.077f;
};
extern camera_rollback camera_zoom_rollback;
camera_rollback camera_rollback_for(uint32_t distance);
void apply_camera_zoom_rollback();

constexpr size_t webcam_device_name_units = 128;
// PARAMETERS record 15: the name up to its first zero ("" when absent).
std::u16string load_webcam_device_name();
// Stores at most 128 units of the name.
void save_webcam_device_name(std::u16string_view name);

uint32_t preference_u32(size_t offset);
void set_preference_u32(size_t offset, uint32_t value);
// The stored computer name, up to its first zero.
std::string preference_computer_name();
// Stores at most 32 bytes of the name, zero-filled.
void set_preference_computer_name(str_desc name);

}  // namespace tavrin

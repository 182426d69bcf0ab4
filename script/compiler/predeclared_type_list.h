// script/compiler/predeclared_type_list.h: the predeclared types, in the
// order they are declared.
//
// STRUCT(name, native size, fields): fields written "type name, ..."; the
// native size is the size of the record that the script machine reads or
// writes for it, checked against the layout at start-up.
// ARRAY(name, type): a named array type.
// ANONYMOUS(type): an unnamed type that the lists use.
// Types are written in the type syntax of scripts (in a type, the last
// bracket is the outermost dimension).
#pragma once

// Lists the struct, array and unnamed types a script starts with, as one macro that expands to a
// STRUCT, ARRAY or ANONYMOUS call per entry. The user passes in those three macros and so decides
// what an entry turns into. Names and field lists arrive as strings in script syntax, not as C++
// types. Order matters: a struct field has a basic type or a type listed higher up, as vector
// comes before sitter and lifetime[3] before particule_parameters.
#define TAVRIN_PREDECLARED_TYPES(STRUCT, ARRAY, ANONYMOUS) \
  STRUCT("vector", 12, "float x, float y, float z") \
  STRUCT("$date_time", 24, "int year, int month, int day, int hour, int min, int sec") \
  STRUCT("date_time", 28, "int year, int month, int day, int hour, int min, int sec, int msec") \
  ARRAY("key", "int[4]") \
  ARRAY("$k20", "key[20]") \
  ARRAY("tid", "int[2]") \
  STRUCT("world_position", 12, "int x, int y, int z") \
  STRUCT("sitter", 44, "key avatar, int mesh_nr, vector position, vector rotation") \
  STRUCT("space", 24, "vector min, vector max") \
  ANONYMOUS("string(32)") \
  ANONYMOUS("int[2]") \
  ANONYMOUS("int[3]") \
  ANONYMOUS("int[6]") \
  ANONYMOUS("float[2]") \
  ANONYMOUS("float[3]") \
  ANONYMOUS("float[2][2]") \
  ANONYMOUS("vector[2]") \
  STRUCT("lifetime", 172, "int[2] durations, float[2] begin_speed, float[2] end_speed, vector[2] begin_velocity, vector[2] end_velocity, vector[2] begin_acceleration, vector[2] end_acceleration, float[2][2] begin_size, float[2][2] end_size, int[2] begin_color, int[2] end_color, int orientation") \
  ANONYMOUS("lifetime[3]") \
  STRUCT("particule_parameters", 760, "int mesh_nr, int nb_particles, int pause, int nb_bursts, vector[2] box, float[2] direction_angle, float[2] height_angle, float radius, bool sort, bool dont_follow_emitter, bool ambiant, bool sunlight, int specular, int shininess, int shinysize, int emissive_color, string(32) texture, float smooth, float metal, float translucid, bool front, bool $b2, bool $b3, bool $b4, key $2, key $3, key $4, lifetime[3] life, int mode_uv, float u, float v, int leash_id, int leash_mesh_nr, float leash_length, float leash_stretch, bool leash_physics") \
  STRUCT("rotating_mesh", 8, "int typ, float radius") \
  ANONYMOUS("rotating_mesh[33]") \
  ANONYMOUS("float[3][33]") \
  STRUCT("vehicle_parameters", 944, "bool active, bool $a1, bool $a2, bool $a3, float mass, float max_speed, float[3] dimensions, int nb_wheels, float tyre_radius, float left_to_right_wheel_distance, float axis_to_axis_distance, bool $F10, bool $F11, bool $F12, bool set_z_range, float min_z, float max_z, rotating_mesh[33] rotating_mesh, float[3][33] mesh_rotation, float inclination_angle_direction, float inclination_angle_height, int key_direction, int key_yaw, int key_pitch, int key_roll, int key_climb, int key_engine, int $k1, int $k2, int $k3, int $k4, float engine_force_on_road, float engine_force_in_air, float climbing_force, float yaw_force, float pitch_force, float roll_force, bool yaw_dependant_on_forward, bool pitch_dependant_on_forward, bool roll_dependant_on_forward, bool filler2, float direction_factor, float direction_max_angle, float yaw_factor, float yaw_max_angle, float pitch_factor, float pitch_max_angle, float roll_factor, float roll_max_angle, float sliding_coef, float sliding_z, float air_friction_coef, float air_friction_vertical_coef, float spring_force, float spring_damping, float keel_on_road, float keel_in_air, float stability_in_air, float yaw_z, float forward_slowdown, float turning_slowdown, float sea_wave_amplitude, float sea_wave_frequency, float head_up_speedboat, float $f6, float $f7, float $f8, float $f9, bool can_fly, bool apply_cubic_shape_in_air, bool block_fly_backwards, bool auto_unblock, bool block_wheels_in_the_air, bool $b2, bool $b3, bool $b4, float $0, float $1, float $2, float $3, float $4, float $5, float $6, float $7, float $8, float $9") \
  STRUCT("vehicle_change", 8, "bool forward, bool backward, bool left, bool right, bool b5, bool b6, bool b7, bool b8") \
  STRUCT("blocking_parameters", 32, "int options, float walking_speed, float camera_distance, float touch_distance, float radar_distance, float camera_angle, int key, int fog_setting") \
  STRUCT("ray_casting", 136, "int mask, world_position origin, vector direction, float max_distance, float radius, int typ, world_position position, float distance, vector normal, int object_id, int mesh_nr, vector mesh_position, key avatar, int $1, int $2, int $3, int $4, int $5, int $6, int $7, int $8") \
  STRUCT("weather", 196, "int fog, bool set_clouds, bool $1, bool $2, bool $3, int upper_clouds, int lower_clouds, bool set_light, bool $4, bool $5, bool $6, int[3] ambiant_light, int[3] sun_light, int[3] moon_light, bool set_sky, bool $7, bool $8, bool $9, int[3] sky_color, int[3] upper_cloud_color, int[3] lower_cloud_color, bool set_sea, bool $10, bool $11, bool $12, int[3] sea_color, float sea_distortion, float sea_swell, float sea_speed, float[2] sea_deplacement, key $13, key $14, key $15, key $16") \


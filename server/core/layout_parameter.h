// server/core/layout_parameter.h: the PARAMETER row (462 bytes): a record of
// server-wide values; its kind decides the layout of its data.
//
// Named offsets and sizes of the fields the server reads and writes;
// bytes not named here are kept as read. The row_field lists are checked
// against the schema text by the row-layout test (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/row_layout.h"

namespace tavrin {

enum : uint32_t {
  parameter_kind = 0,                // u32
  parameter_data_offset = 4,         // 458
  // Kind 0: the server clock.
  server_time_last_day_offset = 4,   // u32
  server_time_counter_offset = 8,    // u32
  // Kinds 2 and 3: the world checks.
  world_check_marker_offset = 20,    // u32, 1 when checked
  // Kind 4: the server identity.
  server_id_offset = 24,             // 8
  // Kind 6: the world settings.
  world_settings_value_offset = 164, // f32
  // Kind 7: the migration level.
  migration_version_offset = 4,      // u16
  migration_level_offset = 6,        // u32
  // Kinds from 1000000000: the keep-alive hours of a month.
  keep_alive_day_words = 32,         // 31 x u32
  parameter_record_size = 462,
};

inline constexpr row_field parameter_fields[] = {
    {"kind", parameter_kind, 4},
    {"data", parameter_data_offset, 458},
};
inline constexpr row_field parameter_server_time_fields[] = {
    {"last_day", server_time_last_day_offset, 4},
    {"counter", server_time_counter_offset, 4},
};
inline constexpr row_field parameter_world_check_fields[] = {
    {"marker", world_check_marker_offset, 4},
};
inline constexpr row_field parameter_server_id_fields[] = {
    {"server_id", server_id_offset, 8},
};
inline constexpr row_field parameter_world_settings_fields[] = {
    {"level6_value", world_settings_value_offset, 4},
};
inline constexpr row_field parameter_migration_fields[] = {
    {"version", migration_version_offset, 2},
    {"level", migration_level_offset, 4},
};
inline constexpr row_field parameter_keep_alive_fields[] = {
    {"day_words", keep_alive_day_words, 124},
};

static_assert(catalogue_record_size(table_parameter) == parameter_record_size);

}  // namespace tavrin

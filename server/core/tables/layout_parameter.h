// server/core/tables/layout_parameter.h: the PARAMETER row (462 bytes): a record of
// server-wide values; its kind decides the layout of its data.
//
// Bytes not named here are kept as read (see row_layout.h).
#pragma once
#include <cstdint>

#include "server/core/tables/row_layout.h"

namespace tavrin {

#define TAVRIN_PARAMETER_FIELDS(FIELD)          \
  FIELD(parameter_kind, 0, 4, "kind") /* u32 */ \
  FIELD(parameter_data_offset, 4, 458, "data")
TAVRIN_ROW_LAYOUT(parameter, table_parameter, parameter_record_size, 462, TAVRIN_PARAMETER_FIELDS)

// Kind 0: the server clock.
#define TAVRIN_PARAMETER_SERVER_TIME_FIELDS(FIELD)               \
  FIELD(server_time_last_day_offset, 4, 4, "last_day") /* u32 */ \
  FIELD(server_time_counter_offset, 8, 4, "counter") /* u32 */
TAVRIN_FIELD_LIST(parameter_server_time, TAVRIN_PARAMETER_SERVER_TIME_FIELDS)

// Kinds 2 and 3: the world checks.
#define TAVRIN_PARAMETER_WORLD_CHECK_FIELDS(FIELD)              \
  FIELD(world_check_marker_offset, 20, 4, "marker") /* u32, 1 when checked */
TAVRIN_FIELD_LIST(parameter_world_check, TAVRIN_PARAMETER_WORLD_CHECK_FIELDS)

// Kind 4: the server identity.
#define TAVRIN_PARAMETER_SERVER_ID_FIELDS(FIELD) \
  FIELD(server_id_offset, 24, 8, "server_id")
TAVRIN_FIELD_LIST(parameter_server_id, TAVRIN_PARAMETER_SERVER_ID_FIELDS)

// Kind 5: the picture whose lower levels of detail are being derived.
#define TAVRIN_PARAMETER_TEXTURE_LEVELS_FIELDS(FIELD)                           \
  FIELD(texture_levels_pending_offset, 160, 1, "pending") /* 1 while unfinished */ \
  FIELD(texture_levels_top_level_offset, 161, 1, "top_level")                      \
  FIELD(texture_levels_signature_offset, 162, 16, "signature")
TAVRIN_FIELD_LIST(parameter_texture_levels, TAVRIN_PARAMETER_TEXTURE_LEVELS_FIELDS)

// Kind 6: the world settings.
#define TAVRIN_PARAMETER_WORLD_SETTINGS_FIELDS(FIELD)                  \
  FIELD(world_settings_value_offset, 164, 4, "level6_value") /* f32 */
TAVRIN_FIELD_LIST(parameter_world_settings, TAVRIN_PARAMETER_WORLD_SETTINGS_FIELDS)

// Kind 6 whole: the world's colour set (its last f32 is the value above).
#define TAVRIN_PARAMETER_WORLD_COLOURS_FIELDS(FIELD) \
  FIELD(world_colours_block, 4, 164, "colours")
TAVRIN_FIELD_LIST(parameter_world_colours, TAVRIN_PARAMETER_WORLD_COLOURS_FIELDS)

// Kind 7: the migration level.
#define TAVRIN_PARAMETER_MIGRATION_FIELDS(FIELD)             \
  FIELD(migration_version_offset, 4, 2, "version") /* u16 */ \
  FIELD(migration_level_offset, 6, 4, "level") /* u32 */
TAVRIN_FIELD_LIST(parameter_migration, TAVRIN_PARAMETER_MIGRATION_FIELDS)

// Kinds from 1000000000: the keep-alive hours of a month.
#define TAVRIN_PARAMETER_KEEP_ALIVE_FIELDS(FIELD)                  \
  FIELD(keep_alive_day_words, 32, 124, "day_words") /* 31 x u32 */
TAVRIN_FIELD_LIST(parameter_keep_alive, TAVRIN_PARAMETER_KEEP_ALIVE_FIELDS)

}  // namespace tavrin

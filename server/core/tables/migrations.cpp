/*
 * Brings the server database up to the current level in one transaction. migrate_server_database
 * reads the stored level, run_levels_above runs the missing groups in ascending order, and the
 * level reached is written back before the commit. The steps use the handles that
 * set_migration_tables copied here, so that call must come first. set_world_checks must come
 * before the migration too if the checks are to run, because their markers are written either way.
 */
#include "server/core/tables/migrations.h"

#include <array>
#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "server/core/tables/domain_layout_conversion.h"
#include "server/core/tables/migration_steps.h"
#include "server/core/tables/server_catalogue.h"

namespace tavrin {
namespace {

using parameter_record = std::array<uint8_t, parameter_record_size>;

// Negative until set_migration_tables has run; migrate_server_database ends the process if it
// still is.
db_handle migration_database = -1;
std::array<table_handle, migrated_table_count> migration_handles{};
world_check world_check_a = nullptr;
world_check world_check_b = nullptr;

parameter_record parameter_key(uint32_t kind) {
  // Zero beyond the kind, so a record inserted from this key carries no stray bytes.
  parameter_record record{};
  put_u32le(record.data(), kind);
  return record;
}

// Inserts the marker of a one-time world check and runs it, when the marker
// is missing.
void run_world_check_once(const migration_tables& t, uint32_t kind, world_check check) {
  parameter_record record = parameter_key(kind);
  if (read_equal_record(t, table_parameter, record.data(), record.size(), "PRIMARY")) return;
  put_u32le(record.data() + world_check_marker_offset, 1);
  insert_record(t, table_parameter, record.data(), record.size());
  if (check) check();
}

// The order matters, as one conversion's destination is the next one's source. Check A runs while
// the objects are in OBJECT3, check B once they are in OBJECT4, and the signatures are repaired in
// DOMAIN3 before its records leave for DOMAIN5.
void run_level_1(const migration_tables& t) {
  move_containers(t);
  move_records_unchanged(t, table_async_delete2, table_async_delete3, 25, "PRIMARY");
  move_objects_1_to_2(t);
  move_objects_2_to_3(t);
  run_world_check_once(t, parameter_kind_world_check_a, world_check_a);
  move_objects_3_to_4(t);
  run_world_check_once(t, parameter_kind_world_check_b, world_check_b);
  move_domains_2_to_3(t);
  repair_domain_signatures(t);
  // Bytes 40..43 are filler in MEMBERS but the expire field in MEMBERS2, so whatever they held
  // becomes the expiry value.
  move_records_unchanged(t, table_members, table_members2, 228, "primary");
  move_records_unchanged(t, table_groupuser, table_groupuser2, 480, "user");
  move_domains_3_to_5(t);
}

void delete_world_settings(const migration_tables& t) {
  parameter_record record = parameter_key(parameter_kind_world_settings);
  if (read_equal_record(t, table_parameter, record.data(), record.size(), "PRIMARY"))
    delete_record(t, table_parameter, record.data(), record.size(), "PRIMARY");
}

void run_level_6(const migration_tables& t) {
  parameter_record record = parameter_key(parameter_kind_world_settings);
  // If the level 5 group ran just before, this record is gone and only the domains are changed; a
  // database stored at level 5 may still have it.
  if (read_equal_record(t, table_parameter, record.data(), record.size(), "PRIMARY")) {
    set_world_settings_level6_value(record.data());
    update_record(t, table_parameter, record.data(), record.size(), "PRIMARY");
  }
  set_domain5_level6_values(t);
}

// Runs every group of steps above `level`; returns the level reached.
uint32_t run_levels_above(const migration_tables& t, uint32_t level) {
  // Levels 2 and 3 have no group, so a stored level 2 continues with the level 4 group. A stored
  // level 4 runs the last two groups and returns 6; a level of 6 or more runs nothing and is
  // returned as it was.
  if (level < 1) {
    run_level_1(t);
    level = 1;
  }
  if (level < 4) {
    clear_domain5_tails(t);
    level = 4;
  }
  if (level < 5) {
    delete_world_settings(t);
    level = 5;
  }
  if (level < 6) {
    run_level_6(t);
    level = 6;
  }
  return level;
}

}  // namespace

void set_migration_tables(db_handle database, const table_handle* tables) {
  migration_database = database;
  // Reads 59 handles, so the array given must hold at least that many; it need not outlive the
  // call.
  std::memcpy(migration_handles.data(), tables, sizeof(table_handle) * migrated_table_count);
}

void set_world_checks(world_check check_a, world_check check_b) {
  world_check_a = check_a;
  world_check_b = check_b;
}

void migrate_server_database() {
  if (migration_database < 0) program_error("migrate_server_database: no tables were given");
  migration_tables t{migration_database, migration_handles.data()};
  int32_t rc = db_begin_transaction(t.database);
  // The failure trace prints a table name and a transaction has none, so PARAMETER is named here.
  if (rc < 0) migration_failure("db_begin_transaction", table_parameter, rc);

  parameter_record record = parameter_key(parameter_kind_migration);
  bool present = read_equal_record(t, table_parameter, record.data(), record.size(), "PRIMARY");
  // A missing record counts as level 0, so every group runs, over empty tables if the database is
  // new.
  uint32_t level = present ? get_u32le(record.data() + migration_level_offset) : 0;
  put_u32le(record.data() + migration_level_offset, run_levels_above(t, level));
  put_u16le(record.data() + migration_version_offset, server_database_version);
  if (present)
    update_record(t, table_parameter, record.data(), record.size(), "PRIMARY");
  else
    insert_record(t, table_parameter, record.data(), record.size());

  rc = db_end_transaction(t.database);
  if (rc < 0) migration_failure("db_end_transaction", table_parameter, rc);
}

}  // namespace tavrin

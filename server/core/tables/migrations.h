// server/core/tables/migrations.h: bringing an older server database to the
// current layout.
//
// The migration state is PARAMETER kind 7: after the kind, a u16 database
// version (305 after every start) and a u32 migration level (0 for a new
// database, 6 once every step has run). migrate_server_database runs, in one
// transaction, the steps of every level above the stored one, so each step
// runs once in the life of a database:
//   level 1: containers, delete queue, objects (with the world's one-time
//            checks A and B, marked by PARAMETER kinds 2 and 3), domains,
//            repair of domain picture signatures, members, web users;
//   level 4: DOMAIN5 tails cleared and marked 2;
//   level 5: PARAMETER kind 6 deleted;
//   level 6: the value 9.0 in PARAMETER kind 6 and in every DOMAIN5 record.
// Any unexpected database result is a program error; the transaction is then
// never committed, so a database is never left half migrated.
//
// Runs on the start-up thread, after open_server_database and before any
// service thread exists.
#pragma once
#include <cstdint>

#include "database/database.h"
#include "server/core/tables/layout_parameter.h"

namespace tavrin {

constexpr uint32_t parameter_kind_migration = 7;
constexpr uint32_t parameter_kind_world_check_a = 2;
constexpr uint32_t parameter_kind_world_check_b = 3;
constexpr uint32_t parameter_kind_world_settings = 6;
constexpr uint16_t server_database_version = 305;
constexpr uint32_t current_migration_level = 6;

// Gives the migration its copy of the database handle and of the first 59
// table handles (catalogue slots 0..58).
void set_migration_tables(db_handle database, const table_handle* tables);

// The world's one-time checks, run inside the migration's transaction when
// their marker is missing. Until the world installs them there is nothing to
// check and the markers alone are written.
using world_check = void (*)();
void set_world_checks(world_check check_a, world_check check_b);

void migrate_server_database();

}  // namespace tavrin

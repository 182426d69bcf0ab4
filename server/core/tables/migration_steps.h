// server/core/tables/migration_steps.h: the steps of the server database's
// migration, each carrying one kind of record to its current layout.
//
// A "move" reads the source table from its first record, deletes each record
// it reads and inserts the converted record into the destination, until the
// source is empty; old tables are kept, empty. All steps run inside the
// migration's transaction on the start-up thread (server/core/tables/migrations.h);
// any unexpected database result is a program error.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/str_desc.h"
#include "server/core/tables/migration_table_access.h"

namespace tavrin {

// Moves every record unchanged (tables of the same record size).
void move_records_unchanged(const migration_tables& t, uint32_t from, uint32_t to, size_t size,
                            str_desc index);

// CONTAINER (480-byte pages) to CONTAINER2 (7980-byte pages).
void move_containers(const migration_tables& t);

// OBJECT to OBJECT2 page by page; OBJECT2 to OBJECT3 and OBJECT3 to OBJECT4
// object by object.
void move_objects_1_to_2(const migration_tables& t);
void move_objects_2_to_3(const migration_tables& t);
void move_objects_3_to_4(const migration_tables& t);

// DOMAIN2 to DOMAIN3 and DOMAIN3 to DOMAIN5.
void move_domains_2_to_3(const migration_tables& t);
void move_domains_3_to_5(const migration_tables& t);

// Gives every DOMAIN3 record (after domain id 0) whose container signature
// names no stored picture the shifted signature that does, or zero.
void repair_domain_signatures(const migration_tables& t);

// Every DOMAIN5 record after domain id 0: the tail cleared and marked 2.
void clear_domain5_tails(const migration_tables& t);
// Every DOMAIN5 record after domain id 0: the level-6 value 9.0.
void set_domain5_level6_values(const migration_tables& t);

}  // namespace tavrin

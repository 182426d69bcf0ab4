// database/copy_database.h: copying every table, index and record of one
// open database into another.
//
// copy_db_objects walks the source's tables in enumeration order (newest
// first, so the destination lists them in the opposite order). For each
// table it creates the table and its first index in the destination, copies
// the records in the order of that index, then creates the other indexes,
// which are built from the copied records. A table without any index is
// created but keeps no records (a warning line is traced). Progress and
// failures go to the trace; a failure closes the tables it opened and gives
// -1.
//
// copy_database_contents is the whole copy as defragment runs it: the
// largest cache on both databases and one explicit transaction on each
// around copy_db_objects. Both databases must be open and free of explicit
// transactions; -1 on failure (with its trace line).
//
// Any thread; the global lock is taken by each database call (the caller
// may hold it throughout, as defragment does).
#pragma once
#include <cstdint>

#include "database/database.h"

namespace tavrin {

// copy_db_objects and copy_database_contents are declared in database.h.

}  // namespace tavrin

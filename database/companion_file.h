// database/companion_file.h: the optional companion file, a log of the
// logical operations of committed transactions, tied to one state of the
// database by the header's 8-byte stamp (commit counter and commit check).
//
// Its 116-byte header holds slot A {stamp, log end} of the last committed
// state and slot B of the working state. At each transaction start the slot
// whose stamp matches the database header is copied over the other (-205
// when neither matches), so a log written for a commit whose header never
// reached the disk is dropped. log_append writes at slot B's end in the
// working copy; the copy reaches the disk at the commit.
//
// Nothing creates a companion file; the engine maintains one when the
// header names it. Every function does nothing and returns 0 when the
// database has none. Called by the thread that holds the transaction.
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/open_database.h"

namespace tavrin {

// Opens the file named by the header and checks it against the header.
int open_companion_file(open_database& db);
int settle_companion_slots(open_database& db);
// At commit: slot B takes the new stamp and the header is written durably.
int commit_companion_file(open_database& db);

int log_append(open_database& db, const void* bytes, size_t length);
int log_append_u8(open_database& db, uint32_t value);
int log_append_u16(open_database& db, uint32_t value);  // the low 16 bits

}  // namespace tavrin

// database/transaction.h: opening, committing, rolling back and ending the
// transactions of one open database.
//
// open_transaction takes the block-0 lock (depth-counted), reads the header
// into the working copy, checks it against the file (-265 when the file is
// shorter than the block count or the free ranges pass it), replays a
// journal left by a crash, frees the journal of a commit that was
// interrupted after its header write, settles the companion slots, starts
// an empty block cache and takes the global lock once more. The database's
// committed block copies serve the new transaction only when the header
// found equals, apart from its checksum slot, the one this handle last left
// or found (each commit that changes the file changes the commit counter and
// check); otherwise they are dropped.
//
// commit_transaction holds the whole durable order of a commit: changed new
// blocks written in place, before-images of changed old blocks to the
// journal, flush, flagged header, flush, changed old blocks in place; then
// flush, commit counted, companion, flag cleared (the groups just written
// cut off the end of the file), header, flush, and the rest of the journal
// freed. The same write steps serve the cache's intermediate flush, which
// the cache asks for through the room hook that open_transaction installs.
// A commit that fails is not retried, and the next transaction start
// repairs the file from the journal. rollback_transaction undoes what an
// intermediate flush already wrote in place. release_transaction ends
// either, dropping the locks and emptying the cache; the committed copies
// stay trusted after a commit or a transaction that wrote nothing.
//
// enter_operation / leave_operation frame every data function: inside an
// explicit transaction they pass the recorded error and record a new one
// (when the record flag says the failure makes the data untrustworthy);
// otherwise they open an implicit transaction and commit it (result 0) or
// roll it back (any other result).
//
// Called with the global lock held, by the thread that holds it.
#pragma once
#include <cstdint>

#include "database/open_database.h"

namespace tavrin {

int open_transaction(open_database& db);
int commit_transaction(open_database& db);
int rollback_transaction(open_database& db);
void release_transaction(open_database& db);

int enter_operation(open_database& db);
int leave_operation(open_database& db, int result, bool record_flag);

// The explicit transaction's algorithms, without handle checks:
// begin: -208 when one is open. end: -209 when none; commits, or rolls back
// and returns the recorded error. cancel: -209 when none; rolls back.
int begin_explicit_transaction(open_database& db);
int end_explicit_transaction(open_database& db);
int cancel_explicit_transaction(open_database& db);

// The block-0 lock, depth-counted: taken at 0 -> 1, released at 1 -> 0.
int take_file_lock(open_database& db);
void drop_file_lock(open_database& db);

}  // namespace tavrin

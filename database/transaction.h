// database/transaction.h: opening, committing, rolling back and ending the
// transactions of one open database.
//
// open_transaction takes the block-0 lock (depth-counted), reads the header
// into the working copy, replays a journal left by a crash, frees the
// journal of a commit that was interrupted after its header write, settles
// the companion slots, and takes the global lock once more. The block cache
// of the previous transaction is kept only when that transaction committed
// and the header found now equals, apart from its checksum slot, the header
// it left (each commit that changes the file changes the commit counter and
// check); otherwise the cache starts empty. commit_transaction writes the changes (final cache flush: before-
// images to the journal, rollback flag, blocks in place), then counts the
// commit, clears the flag and frees the journal, flushing to disk between
// steps; a commit that fails is not retried, and the next transaction start
// repairs the file from the journal. rollback_transaction undoes what an
// intermediate flush already wrote in place. release_transaction ends
// either, dropping the locks and the cache's memory (kept after a commit,
// within 32 chunks, for the next transaction to check).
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

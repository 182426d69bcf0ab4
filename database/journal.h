// database/journal.h: the rollback journal at the end of the file.
//
// The journal is a chain of groups, newest first from the header's journal
// start. A group is a directory block {next older group, image count n
// (0..61), n home block numbers}, then the n before-images, and in the
// oldest group (next 0) the header as it was when the transaction began.
// Groups are appended at the block count, so within one transaction an older
// group always lies below a newer one.
//
//   write_journal_group  appends one group and points the working header at
//                        it (used by the cache flush).
//   replay_journal       writes every image back to its home block, newest
//                        group first, and finally restores the saved header
//                        on disk and in `header`; a block journaled twice thus
//                        ends with its oldest image.
//   free_journal         after a commit (rollback flag clear): cuts groups
//                        off the end of the file or enters them as free
//                        ranges, then writes the header.
//
// Called by the thread that holds the transaction (or the opening thread).
#pragma once
#include <cstddef>
#include <cstdint>

#include "database/open_database.h"

namespace tavrin {

int write_journal_group(open_database& db, size_t count, const int64_t* homes,
                        block_buffer* const* buffers);
// `header` holds the journal start to replay from and receives the restored header.
int replay_journal(open_database& db, uint8_t* header);
int free_journal(open_database& db);

}  // namespace tavrin

// platform/owned_file.h: scratch files that show whether their owner lives.
//
// An owned file carries an exclusive lock of its whole range for as long as
// the owning process keeps it open; the system drops the lock when the
// process ends, however it ends. A file found without that lock was left by
// a process that died, and may be deleted.
//
//   owned_file_create   creates `name` only when it does not exist, with the
//                       lock already held when the name appears (the file is
//                       made under `scratch_name`, locked, then linked), so a
//                       cleaner in another process never sees it unlocked
//   delete_unowned_files  deletes every file of the folder whose name has
//                       the prefix and suffix and whose lock is free
//   owned_file_delete   deletes the file by name and closes the handle
//
// Results: a handle (>= 0), a count, 0, or the negated system error
// (-EEXIST when the name is taken). Any thread may call these.
#pragma once
#include <string_view>

#include "platform/file.h"

namespace tavrin {

int owned_file_create(std::string_view name, std::string_view scratch_name);
int delete_unowned_files(std::string_view folder, std::string_view prefix,
                         std::string_view suffix);
int owned_file_delete(file_handle file, std::string_view name);

}  // namespace tavrin

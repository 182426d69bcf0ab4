// platform/file_beneath.h: opening a file for reading below a root folder
// without ever following a symbolic link (in the root's own path the
// system's rules apply; below it, every folder and the file itself must be
// real). Only regular files open: a folder, device, pipe or socket does not.
//
// Returns a file_handle (platform/file.h) or the negated system error
// (-ELOOP for a link, -ENOENT for a missing or non-regular file).
// Any thread may call it.
#pragma once
#include <string_view>

#include "platform/file.h"

namespace tavrin {

// `relative` is a '/'-separated path below `root`; empty segments, "." and
// ".." are refused (-EINVAL).
int open_file_beneath(std::string_view root, std::string_view relative);

}  // namespace tavrin

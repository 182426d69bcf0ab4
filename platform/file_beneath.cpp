/*
 * Walks the relative path one segment at a time with openat, because O_NOFOLLOW guards just the
 * last segment of a path. One folder handle is carried from step to step and closed as soon as the
 * next open was tried.
 */
#include "platform/file_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tavrin {

static int negated_errno() { return errno ? -errno : -1; }

static bool bad_segment(std::string_view segment) {
  // The empty case refuses "/a", "a//b", "a/" and an empty path.
  return segment.empty() || segment == "." || segment == "..";
}

int open_file_beneath(std::string_view root, std::string_view relative) {
  std::string root_text(root.empty() ? std::string_view(".") : root);
  int folder = ::open(root_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return negated_errno();
  size_t at = 0;
  for (;;) {
    size_t slash = relative.find('/', at);
    std::string segment(
        relative.substr(at, slash == std::string_view::npos ? relative.npos : slash - at));
    if (bad_segment(segment)) {
      ::close(folder);
      return -EINVAL;
    }
    bool last = slash == std::string_view::npos;
    // Without O_NONBLOCK, opening a pipe that has no writer would hang before the file type could
    // be checked; it is cleared again for regular files.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
    int next = ::openat(folder, segment.c_str(), flags);
    int error = next < 0 ? negated_errno() : 0;
    ::close(folder);
    if (next < 0) return error;
    if (last) {
      struct stat st {};
      if (::fstat(next, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(next);
        return -ENOENT;
      }
      int fl = ::fcntl(next, F_GETFL);
      if (fl >= 0) ::fcntl(next, F_SETFL, fl & ~O_NONBLOCK);
      return next;
    }
    folder = next;
    at = slash + 1;
  }
}

}  // namespace tavrin

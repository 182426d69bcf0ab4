/*
 * Lists one folder or tests for one, using stat so that a link to a folder counts as a folder.
 */
#include "platform/folder_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace tavrin {

int list_folder(std::string_view path, std::vector<folder_entry>& entries) {
  const std::string folder(path.empty() ? std::string_view(".") : path);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return -errno;
  // Cleared only once the folder is open, so a failed open leaves the caller's list as it was.
  entries.clear();
  while (dirent* e = ::readdir(d)) {
    const std::string name(e->d_name);
    if (name == "." || name == "..") continue;
    folder_entry entry;
    entry.name = name;
    struct stat info;
    const std::string full = folder + "/" + name;
    // A broken link is still listed, with is_folder false.
    entry.is_folder = ::stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return 0;
}

bool folder_exists(std::string_view path) {
  const std::string z(path);
  struct stat info;
  return ::stat(z.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tavrin

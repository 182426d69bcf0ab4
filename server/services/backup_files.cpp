/*
 * Defines the two busy flags, both clear at start, and turns the backup folder setting into the
 * paths of the backup files.
 */
#include "server/services/backup_files.h"

#include <array>

#include "foundation/settings.h"

namespace tavrin {

std::atomic<bool> daily_backup_busy{false};
std::atomic<bool> transfer_busy{false};

std::string read_backup_folder() {
  flush_ini_cache();
  return read_ini_text("tavrin_server.ini", "settings", "backup_folder", "", 260).value;
}

// The folder part of a path: "." without a separator, "/" for the root.
static std::string folder_of_path(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

backup_paths backup_paths_in(const std::string& folder_prefix) {
  backup_paths p;
  p.backup = folder_prefix + backup_file_name;
  p.previous = folder_prefix + previous_backup_file_name;
  p.temporary = folder_prefix + temporary_backup_file_name;
  // The folder comes from the joined path, not from the prefix: "/data/" gives "/data", while
  // "/data" without the last separator gives "/" and puts its name in front of the file name.
  p.folder = folder_of_path(p.backup);
  return p;
}

}  // namespace tavrin

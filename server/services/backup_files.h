// server/services/backup_files.h: the backup copies of the server database and
// the two busy flags that keep the daily backup and a remote transfer apart.
//
// The backup folder setting ([settings] backup_folder of "tavrin_server.ini")
// is put in front of the file names as it stands: it must end with a path
// separator to name a folder, and an empty value names the current folder.
//
// daily_backup_busy is set by the daily backup for its whole run; a remote
// transfer is not started meanwhile. transfer_busy is set while a remote
// transfer holds the backup files open; the daily backup waits for it to
// clear before it touches them.
#pragma once
#include <atomic>
#include <string>

namespace tavrin {

extern std::atomic<bool> daily_backup_busy;
extern std::atomic<bool> transfer_busy;

constexpr const char* backup_file_name = "tavrin_server_database.db.BACKUP";
constexpr const char* previous_backup_file_name = "tavrin_server_database.db.OLD-BACKUP";
constexpr const char* temporary_backup_file_name = "tavrin_server_database.db.BACKUP.tmp";

struct backup_paths {
  std::string backup;     // the newest copy
  std::string previous;   // the copy before it
  std::string temporary;  // a copy being written
  std::string folder;     // the folder that holds them ("." for none)
};

// Drops the settings cache and reads backup_folder (at most 259 bytes).
std::string read_backup_folder();
backup_paths backup_paths_in(const std::string& folder_prefix);

}  // namespace tavrin

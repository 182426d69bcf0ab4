// inventory/usb_backup_files.h: the names and files of the USB backups.
//
// On a key mounted at M the backups live in "M/Tavrin-Inventory" under
// "YYYY-MM-DD HHhMM <name> INVENTORY.DB" (local date and time, the avatar
// name made file-safe); the copy is written first as "<name>.tmp" beside
// them. The restore leaves "inv.tmp", then "INVENTORY.DB.NEW", in the
// inventory's own folder.
//
// The clock is injectable (tests): seconds since 1970, turned into local
// time by the process's time zone.
//
// Threads: any; the clock is set before the windows open.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

constexpr char backup_folder_name[] = "Tavrin-Inventory";
constexpr char free_space_probe_name[] = "HDrdXpM$1.lcc";
constexpr int64_t key_space_reserve = 4194304;
// The restore list's line length: longer file names are left out.
constexpr size_t restore_list_line_length = 128;

// Every character of the name (up to 24, or its first NUL) that is not
// a..z, A..Z or '-' becomes '_'.
std::string sanitize_file_name(std::u16string_view avatar_name);

void set_backup_clock(std::function<int64_t()> seconds_since_1970);
std::tm backup_local_time();

std::string backup_folder(const std::string& mount_point);
// "YYYY-MM-DD HHhMM <name> INVENTORY.DB".
std::string backup_file_name(const std::tm& local, const std::string& name);
// A file of the folder matches "YYYY-MM-DD ??h?? <name> INVENTORY.DB" of
// that day.
bool backup_of_today_exists(const std::string& folder, const std::tm& today, const std::string& name);
// The names of the folder matching "YYYY-MM-DD HHhMM*.DB" (any characters) that fit a line
// of the list, sorted by name ignoring case (oldest first).
std::vector<std::string> restore_candidates(const std::string& folder);

// The room left on the key for a backup: the free bytes of its file system
// minus 4 MiB once the probe file could be created there (and deleted);
// a negative result when the probe cannot be created.
int64_t key_free_bytes(const std::string& mount_point);

// The key holds the running program (same file system as the program's
// folder, which a test may name instead of the executable's).
bool is_program_volume(const std::string& mount_point);
void set_program_folder(std::string folder);

// The folder of INVENTORY.DB, where the restore leaves its files
// ("." unless a test chose another).
void set_inventory_folder(std::string folder);
std::string inventory_folder();
std::string inventory_path();
int64_t inventory_file_size();

}  // namespace tavrin

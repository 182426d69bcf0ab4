/*
 * Makes and recognises the names of the backups on a USB key and measures the room left there for
 * the next one. A backup's name starts with its local date and time, so wildcard patterns tell
 * whether a given day already has one and which files can be restored. The clock and the two
 * folders are settings shared between threads: each is read or replaced under settings_lock, and
 * the readers work on a copy after the lock is released.
 */
#include "inventory/usb_backup_files.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "foundation/wildcard_match.h"
#include "platform/file.h"
#include "platform/folder_list.h"
#include "platform/removable_volumes.h"
#include "platform/system_info.h"

namespace tavrin {

namespace {

std::mutex settings_lock;
std::function<int64_t()> backup_clock;
std::string folder_of_inventory = ".";
std::string program_folder;  // empty: the executable's

bool file_safe(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-'; }

bool matches(const std::string& name, const std::string& pattern) {
  std::u16string text(name.begin(), name.end());
  std::u16string wanted(pattern.begin(), pattern.end());
  return wildcard_match(text, wanted, u'*', u'?');
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool before_ignoring_case(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

}  // namespace

// The limit of 24 counts UTF-16 units, so a character made of a surrogate pair gives two '_'. For
// example u"Zoé 2" becomes "Zo___". As '*' and '?' are replaced too, the result stands as plain
// text inside the pattern of backup_of_today_exists.
std::string sanitize_file_name(std::u16string_view avatar_name) {
  std::string name;
  for (size_t i = 0; i < avatar_name.size() && i < 24 && avatar_name[i] != 0; ++i)
    name += file_safe(avatar_name[i]) ? char(avatar_name[i]) : '_';
  return name;
}

void set_backup_clock(std::function<int64_t()> seconds_since_1970) {
  std::lock_guard<std::mutex> hold(settings_lock);
  backup_clock = std::move(seconds_since_1970);
}

std::tm backup_local_time() {
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> hold(settings_lock);
    clock = backup_clock;
  }
  // The clock is called outside the lock, so it may itself call set_backup_clock without a
  // deadlock.
  std::time_t now = clock ? std::time_t(clock()) : std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string backup_folder(const std::string& mount_point) { return mount_point + "/" + backup_folder_name; }

std::string backup_file_name(const std::tm& local, const std::string& name) {
  char text[160];
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as "2024-01".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02dh%02d %s INVENTORY.DB", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, name.c_str());
  return text;
}

bool backup_of_today_exists(const std::string& folder, const std::tm& today, const std::string& name) {
  char pattern[160];
  std::snprintf(pattern, sizeof pattern, "%04d-%02d-%02d ??h?? %s INVENTORY.DB", today.tm_year + 1900,
                today.tm_mon + 1, today.tm_mday, name.c_str());
  std::vector<folder_entry> entries;
  // A folder that cannot be listed, such as one not created yet, counts as holding no backup of
  // that day.
  if (list_folder(folder, entries) < 0) return false;
  for (const folder_entry& entry : entries)
    if (!entry.is_folder && matches(entry.name, pattern)) return true;
  return false;
}

std::vector<std::string> restore_candidates(const std::string& folder) {
  std::vector<folder_entry> entries;
  std::vector<std::string> names;
  if (list_folder(folder, entries) < 0) return names;
  for (const folder_entry& entry : entries)
    if (!entry.is_folder && entry.name.size() < restore_list_line_length && matches(entry.name, "?\?\?\?-?\?-?\? ?\?h?\?*.DB"))
      names.push_back(entry.name);
  std::sort(names.begin(), names.end(), before_ignoring_case);
  return names;
}

int64_t key_free_bytes(const std::string& mount_point) {
  std::string probe = mount_point + "/" + free_space_probe_name;
  int file = file_open(probe, file_access::read_write, file_disposition::create_always);
  if (file < 0) return -1;
  file_close(file);
  // The probe must still exist here, since its own path is what the free space is asked for. It is
  // deleted before the result is tested, so a failed query does not leave it on the key.
  int64_t free = free_disk_bytes(probe);
  file_delete(probe);
  if (free < 0) return -1;
  // This is negative as well when less than the reserve is free: 3145728 free bytes give -1048576.
  return free - key_space_reserve;
}

bool is_program_volume(const std::string& mount_point) {
  std::string folder;
  {
    std::lock_guard<std::mutex> hold(settings_lock);
    folder = program_folder;
  }
  if (folder.empty()) folder = folder_of(executable_path());
  return same_volume(mount_point, folder);
}

void set_program_folder(std::string folder) {
  std::lock_guard<std::mutex> hold(settings_lock);
  program_folder = std::move(folder);
}

void set_inventory_folder(std::string folder) {
  std::lock_guard<std::mutex> hold(settings_lock);
  folder_of_inventory = std::move(folder);
}

std::string inventory_folder() {
  std::lock_guard<std::mutex> hold(settings_lock);
  return folder_of_inventory;
}

std::string inventory_path() { return inventory_folder() + "/INVENTORY.DB"; }

int64_t inventory_file_size() {
  int file = file_open(inventory_path(), file_access::read, file_disposition::open_existing);
  if (file < 0) return 0;
  int64_t size = file_size(file);
  file_close(file);
  // A missing file, an unreadable size and an empty file all give 0.
  return size < 0 ? 0 : size;
}

}  // namespace tavrin

/*
 * Finds the file systems mounted from removable block devices and tracks which of them appeared
 * last. The list is read from mountinfo line by line and filtered through the removable flag in
 * sysfs, unless an installed source function supplies the whole list instead. The watch asks
 * through the same choice, so it follows whichever list is in force. The source function is global
 * and guarded by a mutex. Apart from the listing, a volume is tested for FAT32 by its raw boot
 * sector, with the mounted type as the fallback.
 */
#include "platform/removable_volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tavrin {

namespace {

std::mutex source_lock;
volume_source chosen_source;

// Mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The bound on i + 3 keeps the last digit inside
    // the string; a backslash without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '7' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// A missing, unreadable or empty file counts as not set, because the read of its first character
// fails.
bool read_flag_file(const std::string& path) {
  std::ifstream in(path);
  char c = 0;
  return in.get(c) && c == '1';
}

// A partition's removable flag lives beside its parent disk's entry.
bool device_is_removable(uint32_t major, uint32_t minor) {
  std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  if (read_flag_file(base + "/removable")) return true;
  // The kernel resolves the link in base before it applies "..", so for a partition this reaches
  // the parent disk's directory.
  return read_flag_file(base + "/../removable");
}

// FAT stores numbers with the low byte first. Reading byte by byte works at odd offsets such as 11
// and on any host: bytes 00 02 give 512.
uint16_t u16_at(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t u32_at(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// The volume is filled in only once the whole line has parsed, but major and minor may already be
// changed when the result is false.
bool parse_mountinfo_line(const std::string& line, volume_info& volume, uint32_t& major, uint32_t& minor) {
  std::istringstream in(line);
  std::string id, parent, numbers, root, mount_point;
  if (!(in >> id >> parent >> numbers >> root >> mount_point)) return false;
  size_t colon = numbers.find(':');
  if (colon == std::string::npos) return false;
  try {
    major = uint32_t(std::stoul(numbers.substr(0, colon)));
    minor = uint32_t(std::stoul(numbers.substr(colon + 1)));
  } catch (...) {
    return false;
  }
  std::string field;
  // A varying number of optional fields stands before the lone "-", so the type and source can
  // only be found by scanning for it.
  while (in >> field && field != "-") {
  }
  if (field != "-") return false;
  std::string type, source;
  if (!(in >> type)) return false;
  in >> source;
  volume.mount_point = unescape_mount_field(mount_point);
  volume.fs_type = type;
  volume.device = unescape_mount_field(source);
  return true;
}

std::vector<volume_info> system_removable_volumes() {
  std::vector<volume_info> volumes;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    volume_info volume;
    uint32_t major = 0, minor = 0;
    if (!parse_mountinfo_line(line, volume, major, minor)) continue;
    if (major == 0) continue;  // no block device behind it
    if (device_is_removable(major, minor)) volumes.push_back(volume);
  }
  return volumes;
}

void set_volume_source(volume_source source) {
  std::lock_guard<std::mutex> hold(source_lock);
  chosen_source = std::move(source);
}

std::vector<volume_info> removable_volumes() {
  volume_source source;
  {
    std::lock_guard<std::mutex> hold(source_lock);
    // Copied so that the source runs with the lock released; a source that calls set_volume_source
    // would otherwise deadlock.
    source = chosen_source;
  }
  return source ? source() : system_removable_volumes();
}

// Compares the new list with the mount points of the previous look. If A is current and B appears,
// B becomes current; when B goes, the result is empty although A is still mounted, because A is
// already in known_. On the first look known_ is empty, so the last volume listed becomes current.
const std::string& usb_volume_watch::poll() {
  std::vector<volume_info> volumes = removable_volumes();
  std::vector<std::string> now;
  for (const volume_info& volume : volumes) now.push_back(volume.mount_point);
  bool current_present = std::find(now.begin(), now.end(), current_) != now.end();
  if (!current_present) {
    current_.clear();
    current_volume_ = {};
  }
  for (const volume_info& volume : volumes)
    if (std::find(known_.begin(), known_.end(), volume.mount_point) == known_.end()) {
      current_ = volume.mount_point;
      current_volume_ = volume;
    }
  // The same mount point may have another device or type behind it by now, so the record is
  // refreshed even when nothing new appeared.
  for (const volume_info& volume : volumes)
    if (volume.mount_point == current_) current_volume_ = volume;
  known_ = std::move(now);
  return current_;
}

bool same_volume(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // A path that cannot be examined gives false, even when both paths are equal.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev;
}

bool boot_sector_is_fat32(const uint8_t sector[512]) {
  if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
  if (std::memcmp(sector + 82, "FAT32   ", 8) != 0) return false;
  uint16_t bytes_per_sector = u16_at(sector + 11);
  if (bytes_per_sector != 512 && bytes_per_sector != 1024 && bytes_per_sector != 2048 && bytes_per_sector != 4096)
    return false;
  uint8_t per_cluster = sector[13];
  // A power of two has one bit set, so 8 & 7 is 0 and passes, while 6 & 5 is 4 and fails. Zero
  // would pass that test and needs its own.
  if (per_cluster == 0 || (per_cluster & (per_cluster - 1)) != 0) return false;
  if (u16_at(sector + 14) == 0 || sector[16] == 0) return false;  // reserved sectors, FAT count
  if (u16_at(sector + 17) != 0 || u16_at(sector + 22) != 0) return false;  // FAT32 has neither
  return u32_at(sector + 36) != 0;  // sectors per FAT
}

bool is_fat32_volume(const volume_info& volume) {
  if (!volume.device.empty()) {
    int fd = open(volume.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      uint8_t sector[512];
      ssize_t got = pread(fd, sector, sizeof sector, 0);
      close(fd);
      // A full sector settles the answer whatever the mounted type says; a failed open or a short
      // read falls through to the type.
      if (got == ssize_t(sizeof sector)) return boot_sector_is_fat32(sector);
    }
  }
  return volume.fs_type == "vfat";
}

}  // namespace tavrin

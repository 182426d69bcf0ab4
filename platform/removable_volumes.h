// platform/removable_volumes.h: the file systems mounted from removable
// block devices (USB keys), as the backup and restore windows see them.
//
// A volume is keyed by its mount point. The system's list comes from
// /proc/self/mountinfo (mount point, device numbers, file system type and
// source device) filtered by /sys/dev/block/<major:minor>/../removable (a
// partition) or /sys/dev/block/<major:minor>/removable (a whole disk) being
// "1". Tests replace the source with their own list (temporary folders as
// keys) through set_volume_source.
//
// usb_volume_watch follows the volumes from one look to the next: the
// current volume is the one that appeared last; it is cleared when that
// volume goes (another key still plugged in does not take its place until
// it is plugged in again).
//
// Threads: the source is set before the windows open; a watch belongs to
// the thread that polls it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {

struct volume_info {
  std::string mount_point;
  std::string device;   // the source device path ("/dev/sdb1"), may be empty
  std::string fs_type;  // the kernel's file system type ("vfat", "ext4", ...)
};

using volume_source = std::function<std::vector<volume_info>()>;

// The volumes as the system lists them now, in mount order.
std::vector<volume_info> system_removable_volumes();
// The source the windows ask (the system's unless a test set one; an empty
// function restores the system's).
void set_volume_source(volume_source source);
std::vector<volume_info> removable_volumes();

class usb_volume_watch {
 public:
  // Looks at the volumes again; returns the current volume's mount point,
  // empty when none.
  const std::string& poll();
  const std::string& current() const { return current_; }
  // The current volume's record (fs_type, device); empty when none.
  const volume_info& current_volume() const { return current_volume_; }

 private:
  std::vector<std::string> known_;
  std::string current_;
  volume_info current_volume_;
};

// True when both paths lie on the same file system (same device number).
bool same_volume(const std::string& a, const std::string& b);

// The file system of a volume is FAT32: the device's boot sector carries
// "FAT32   " at offset 82 and a sound FAT32 parameter block; when the
// device cannot be read, a "vfat" mount counts as FAT32.
bool is_fat32_volume(const volume_info& volume);
// The boot-sector test alone on 512 bytes (tests).
bool boot_sector_is_fat32(const uint8_t sector[512]);

// One mountinfo line's fields, or false for a line that does not parse
// (tests). Octal escapes ("\040") in paths are decoded.
bool parse_mountinfo_line(const std::string& line, volume_info& volume, uint32_t& major, uint32_t& minor);

}  // namespace tavrin

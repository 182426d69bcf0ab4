// The removable volumes: mountinfo lines, the FAT32 boot-sector test on a
// real FAT32 image and on hand-made sectors, and the watch that follows the
// key mounted last.
#include "platform/removable_volumes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tavrin {
namespace {

TEST(RemovableVolumes, MountinfoLinesGiveMountPointTypeAndDevice) {
  struct row {
    std::string line;
    bool parses;
    std::string mount_point, fs_type, device;
    uint32_t major, minor;
  };
  // The doubled backslash puts a plain \040 in the line, octal 40 = 32, a space, so the parser has
  // to return "/media/my key". The fourth row is the third without the lone dash before the type,
  // and that alone must make it fail.
  const row rows[] = {
      {"36 35 8:17 / /media/usb rw,nosuid shared:1 - vfat /dev/sdb1 rw,fmask=0022", true, "/media/usb", "vfat",
       "/dev/sdb1", 8, 17},
      {"40 35 8:33 / /media/my\\040key rw - ext4 /dev/sdc1 rw", true, "/media/my key", "ext4", "/dev/sdc1", 8, 33},
      {"22 1 0:21 / /proc rw,nosuid - proc proc rw", true, "/proc", "proc", "proc", 0, 21},
      {"22 1 0:21 / /proc rw,nosuid proc proc rw", false, "", "", "", 0, 0},
      {"garbage", false, "", "", "", 0, 0},
  };
  for (const row& r : rows) {
    volume_info volume;
    uint32_t major = 0, minor = 0;
    ASSERT_EQ(parse_mountinfo_line(r.line, volume, major, minor), r.parses) << r.line;
    // A refused line ends here, since its row holds only empty fillers for the fields.
    if (!r.parses) continue;
    EXPECT_EQ(volume.mount_point, r.mount_point);
    EXPECT_EQ(volume.fs_type, r.fs_type);
    EXPECT_EQ(volume.device, r.device);
    EXPECT_EQ(major, r.major);
    EXPECT_EQ(minor, r.minor);
  }
}

TEST(RemovableVolumes, AFat32DeviceIsKnownByItsBootSector) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // images.
  std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / ("tavrin_fat_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string fat32 = (folder / "fat32.img").string(), fat16 = (folder / "fat16.img").string();
  ASSERT_EQ(std::system(("mkfs.vfat -F 32 -C '" + fat32 + "' 40000 > /dev/null 2>&1").c_str()), 0)
      << "dosfstools is a test package";
  ASSERT_EQ(std::system(("mkfs.vfat -F 16 -C '" + fat16 + "' 20000 > /dev/null 2>&1").c_str()), 0);
  // Nothing creates this path, so opening it as a device fails and the answer has to come from the
  // mount's type.
  std::string unreadable = (folder / "absent").string();
  struct row {
    volume_info volume;
    bool fat32;
  };
  const row rows[] = {
      {{"/k", fat32, "vfat"}, true},
      {{"/k", fat32, "ext4"}, true},  // the device decides when it can be read
      {{"/k", fat16, "vfat"}, false},
      {{"/k", unreadable, "vfat"}, true},  // unreadable: a vfat mount counts as FAT32
      {{"/k", unreadable, "exfat"}, false},
      {{"/k", "", "vfat"}, true},
  };
  for (const row& r : rows) EXPECT_EQ(is_fat32_volume(r.volume), r.fat32) << r.volume.device << " " << r.volume.fs_type;

  uint8_t sector[512];
  std::ifstream(fat32, std::ios::binary).read(reinterpret_cast<char*>(sector), 512);
  // The intact sector must pass first, or the refusals below would prove nothing about the damage.
  ASSERT_TRUE(boot_sector_is_fat32(sector));
  struct damage {
    size_t offset;
    uint8_t value;
  };
  const damage damages[] = {{510, 0}, {82, 'X'}, {11, 3}, {13, 3}, {16, 0}, {17, 1}, {22, 1}, {36, 0}, {37, 0}, {38, 0}, {39, 0}};
  uint8_t copy[512];
  std::memcpy(copy, sector, 512);
  for (const damage& d : damages) {
    copy[d.offset] = d.value;
    // Offsets 36 to 39 hold one four-byte number, and clearing a single byte could leave it
    // nonzero. Their damage therefore piles up in the copy unchecked, while any other damage is
    // tested alone and undone. These four rows must stay last, because a later restore would wipe
    // them before the final check.
    if (d.offset < 36 || d.offset > 39) {
      EXPECT_FALSE(boot_sector_is_fat32(copy)) << d.offset;
      std::memcpy(copy, sector, 512);
    }
  }
  EXPECT_FALSE(boot_sector_is_fat32(copy));  // sectors per FAT zero
  std::filesystem::remove_all(folder);
}

TEST(RemovableVolumes, TheWatchFollowsTheKeyMountedLast) {
  std::vector<volume_info> now;
  // The source captures the list by reference, so refilling it changes what the next poll sees.
  set_volume_source([&] { return now; });
  usb_volume_watch watch;
  struct step {
    std::vector<std::string> mounted;
    std::string current;
  };
  // One watch runs through all steps, so each result depends on the step before: "/a" alone gives
  // "/a" after an empty list, but "" after "/b" was current.
  const step steps[] = {
      {{}, ""},
      {{"/a"}, "/a"},
      {{"/a", "/b"}, "/b"},
      {{"/a", "/b"}, "/b"},
      {{"/a"}, ""},  // the current key went: cleared, the other stays unchosen
      {{"/a", "/c"}, "/c"},
      {{"/c"}, "/c"},
      {{}, ""},
      {{"/a", "/b"}, "/b"},  // two at once: the later mount
  };
  for (const step& s : steps) {
    now.clear();
    for (const std::string& m : s.mounted) now.push_back({m, "", "ext4"});
    EXPECT_EQ(watch.poll(), s.current);
  }
  // The source refers to a local list, so it is replaced before that list goes out of scope.
  set_volume_source({});
}

}  // namespace
}  // namespace tavrin

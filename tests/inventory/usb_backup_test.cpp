// The USB backup's names and files, and the backup and restore copies run
// on the test's thread: a key is a scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "database/block_run_copy.h"
#include "database/database.h"
#include "database/read_ahead.h"
#include "foundation/crash_report.h"
#include "foundation/crypto/sha256.h"
#include "inventory/backup_reminder.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_restore.h"
#include "inventory/inventory_rows.h"
#include "inventory/layout_inventory_item.h"
#include "inventory/inventory_tree.h"
#include "inventory/usb_backup.h"
#include "inventory/usb_backup_files.h"
#include "inventory/usb_copy_check.h"
#include "inventory/usb_restore.h"
#include "inventory/usb_transfer_state.h"
#include "platform/file.h"
#include "tests/inventory/inventory_fixture.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Local time in a fixed zone two hours ahead of UTC, restored at the end.
class FixedZone {
 public:
  FixedZone() {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", "UTC-2", 1);
    tzset();
  }
  ~FixedZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    set_backup_clock({});
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(UsbBackupNames, AvatarNamesBecomeFileSafe) {
  struct row {
    std::u16string name;
    std::string file_name;
  };
  const row rows[] = {
      {u"Jean Dupont", "Jean_Dupont"},
      {u"R2-D2", "R_-D_"},
      {u"Zo\u00e9 L\u00e9a", "Zo__L_a"},
      {u"abcdefghijklmnopqrstuvwxyzABCD", "abcdefghijklmnopqrstuvwx"},
      {std::u16string(u"Bob\0junk", 8), "Bob"},
      {u"a/b\\c.d", "a_b_c_d"},
  };
  for (const row& r : rows) EXPECT_EQ(sanitize_file_name(r.name), r.file_name);
}

TEST(UsbBackupNames, TheNameCarriesTheLocalDateAndTime) {
  FixedZone zone;
  set_backup_clock([] { return int64_t(1700000000); });  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(backup_file_name(backup_local_time(), "Bob"), "2023-11-15 00h13 Bob INVENTORY.DB");
}

TEST(UsbBackupNames, TodaysBackupsAndTheRestoreListComeFromTheFolder) {
  fs::path folder = scratch_root() / ("tavrin_usb_names_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "2023-11-15 08h00 Dir INVENTORY.DB");
  for (const char* name : {"2023-11-15 00h13 Bob INVENTORY.DB", "2023-11-14 10h00 Bob INVENTORY.DB",
                           "2023-11-15 09h00 Alice INVENTORY.DB", "notes.txt", "Bob.tmp", "2021-01-01 01h01 x.db",
                           "2019-05-05 05h05 old.DB"})
    touch(folder / name);
  touch(folder / ("2020-01-01 00h00 " + std::string(120, 'a') + ".DB"));

  std::tm day{};
  day.tm_year = 123, day.tm_mon = 10, day.tm_mday = 15;
  struct row {
    std::string name;
    int day_of_month;
    bool found;
  };
  const row rows[] = {{"Bob", 15, true}, {"Alice", 15, true}, {"Carol", 15, false},
                      {"Bob", 14, true}, {"Bob", 16, false},  {"Dir", 15, false}};
  for (const row& r : rows) {
    day.tm_mday = r.day_of_month;
    EXPECT_EQ(backup_of_today_exists(folder.string(), day, r.name), r.found) << r.name << " " << r.day_of_month;
  }
  EXPECT_EQ(restore_candidates(folder.string()),
            (std::vector<std::string>{"2019-05-05 05h05 old.DB", "2023-11-14 10h00 Bob INVENTORY.DB",
                                      "2023-11-15 00h13 Bob INVENTORY.DB", "2023-11-15 09h00 Alice INVENTORY.DB"}));
  fs::remove_all(folder);
}

class UsbCopies : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    key_ = folder_ / "key";
    home_ = folder_ / "home";
    fs::create_directories(key_);
    fs::create_directories(home_);
    set_inventory_folder(home_.string());
    create_default_tree();
    backup_reminder reminder{};
    for (size_t i = 0; i < reminder.size(); ++i) reminder[i] = uint8_t(i * 7 + 1);
    save_backup_reminder(reminder);
  }
  void TearDown() override {
    set_inventory_folder(".");
    set_thread_starter({});
    InventoryTest::TearDown();
  }
  // The backup made on the test's thread; its final path.
  fs::path back_up() {
    set_usb_backup_job({key_.string(), "Bob"});
    backup_state = 4;
    backup_thread();
    EXPECT_EQ(backup_state.load(), backup_state_result);
    EXPECT_EQ(backup_result.load(), 0);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(key_ / "Tavrin-Inventory")) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files[0];
  }
  int32_t restore_from(const fs::path& source) {
    set_restore_source(source.string());
    restore_state = 6;
    restore_thread();
    EXPECT_EQ(restore_state.load(), restore_state_result);
    return restore_result;
  }
  fs::path key_, home_;
};

TEST_F(UsbCopies, ABackupRestoredIsTheSameFileByteForByte) {
  fs::path backup = back_up();
  EXPECT_NE(backup.filename().string().find(" Bob INVENTORY.DB"), std::string::npos);
  inventory_dump before = dump_inventory();

  ASSERT_EQ(restore_from(backup), 0);
  fs::path fresh = home_ / "INVENTORY.DB.NEW";
  EXPECT_EQ(file_bytes(fresh), file_bytes(backup));
  EXPECT_FALSE(fs::exists(home_ / "inv.tmp"));
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::vector<uint8_t> restored = file_bytes(fresh);
  close_inventory_database();
  std::string home_inventory = (home_ / "INVENTORY.DB").string();
  ASSERT_TRUE(take_restored_inventory(home_inventory));
  EXPECT_EQ(file_bytes(home_inventory), restored);
  ASSERT_EQ(open_inventory_database(home_inventory), 0);
  EXPECT_EQ(dump_inventory(), before);
}

TEST_F(UsbCopies, ADamagedBackupIsRefusedAndTheNextInventoryStaysAsItWas) {
  fs::path good = back_up();
  std::vector<uint8_t> bytes = file_bytes(good);
  ASSERT_GT(bytes.size(), 8192u);

  fs::path empty_database = folder_ / "empty.db";
  ASSERT_EQ(db_create_database(empty_database.string()), 0);

  struct row {
    const char* what;
    std::vector<uint8_t> content;
  };
  std::vector<uint8_t> flipped = bytes;  // one byte in every block but the header
  for (size_t block = 512; block < bytes.size(); block += 512) flipped[block + 100] ^= 0x5A;
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 4096);
  const row rows[] = {
      {"flipped block", flipped},
      {"truncated", truncated},
      {"database without the inventory's tables", file_bytes(empty_database)},
      {"random bytes", pattern_bytes(65536, 7)},
  };
  for (const row& r : rows) {
    fs::path source = key_ / "2024-01-01 10h00 Bob INVENTORY.DB";
    write_bytes(source, r.content);
    EXPECT_LT(restore_from(source), 0) << r.what;
    EXPECT_TRUE(restore_copy_damaged.load()) << r.what;
    EXPECT_FALSE(fs::exists(home_ / "INVENTORY.DB.NEW")) << r.what;
    EXPECT_FALSE(fs::exists(home_ / "inv.tmp")) << r.what;
  }
}

// An inventory of more copy blocks than the restore keeps in flight, its
// digest and read-back on threads of their own and then in the restore's
// thread alone: the copy is the backup byte for byte, and a backup damaged
// past its third block of copy is refused.
TEST_F(UsbCopies, ARestoreOfManyBlocksIsCheckedWithOrWithoutHelperThreads) {
  {
    std::vector<uint8_t> content(1 << 20);
    inventory_transaction transaction;
    for (int i = 0; i < 5; ++i) {
      for (size_t j = 0; j < content.size(); ++j) content[j] = uint8_t(j * 31 + size_t(i) * 7 + (j >> 9));
      uint8_t sign[16] = {item_texture, uint8_t(i), 0, 0x42};
      store_inventory_container(item_texture, sign, content.data(), uint32_t(content.size()));
    }
    commit_or_fail(transaction, "test");
  }
  fs::path backup = back_up();
  std::vector<uint8_t> bytes = file_bytes(backup);
  ASSERT_GT(bytes.size(), 4 * restore_block_size);
  std::vector<uint8_t> flipped = bytes;  // one byte in every block past the third copy block
  for (size_t block = 3 * restore_block_size; block < bytes.size(); block += 512)
    flipped[block + 100] ^= 0x5A;
  fs::path damaged = key_ / "2024-01-01 10h00 Bob INVENTORY.DB";
  write_bytes(damaged, flipped);

  for (bool refused : {false, true}) {
    refuse_restore_helper_threads(refused);
    fs::remove(home_ / "INVENTORY.DB.NEW");
    ASSERT_EQ(restore_from(backup), 0) << refused;
    EXPECT_EQ(file_bytes(home_ / "INVENTORY.DB.NEW"), bytes) << refused;
    fs::remove(home_ / "INVENTORY.DB.NEW");
    EXPECT_LT(restore_from(damaged), 0) << refused;
    EXPECT_TRUE(restore_copy_damaged.load()) << refused;
    EXPECT_FALSE(fs::exists(home_ / "INVENTORY.DB.NEW")) << refused;
    EXPECT_FALSE(fs::exists(home_ / "inv.tmp")) << refused;
  }
  refuse_restore_helper_threads(false);
}

// Five containers of 1 MiB more: a copy of several digest segments and more
// blocks than the check's stream holds at once.
void store_containers(uint8_t mark, int count) {
  std::vector<uint8_t> content(1 << 20);
  inventory_transaction transaction;
  for (int i = 0; i < count; ++i) {
    for (size_t j = 0; j < content.size(); ++j) content[j] = uint8_t(j * 13 + size_t(i) * 5 + (j >> 9));
    uint8_t sign[16] = {item_texture, uint8_t(i), 0, mark};
    store_inventory_container(item_texture, sign, content.data(), uint32_t(content.size()));
  }
  commit_or_fail(transaction, "test");
}

void store_five_containers(uint8_t mark) { store_containers(mark, 5); }

// Where the flushed "inv.tmp" is changed before it is read back: a byte
// offset to flip, or the file made one byte longer (-1).
int64_t changed_after_flush = 0;
std::string changed_work_file;

void change_the_flushed_copy(const char* step) {
  if (std::string(step) != "flush") return;
  int file = file_open(changed_work_file, file_access::read_write, file_disposition::open_existing);
  ASSERT_GE(file, 0);
  uint8_t byte = 0;
  if (changed_after_flush < 0) {
    ASSERT_EQ(file_write_at(file, &byte, 1, file_size(file)), 1);
  } else {
    ASSERT_EQ(file_read_at(file, &byte, 1, changed_after_flush), 1);
    byte ^= 0x01;
    ASSERT_EQ(file_write_at(file, &byte, 1, changed_after_flush), 1);
  }
  file_close(file);
}

// A copy that no longer equals its source when it is read back, wherever the
// change lies (the first digest segment, the second, the third, the last
// byte of the shorter last one, a byte added), is refused as damaged, with the read-back
// on its threads and in the restore's thread alone.
TEST_F(UsbCopies, ACopyChangedAfterItsFlushIsRefused) {
  store_containers(0x44, 10);
  const fs::path backup = back_up();
  const int64_t size = int64_t(fs::file_size(backup));
  const int64_t segment = int64_t(4 * restore_block_size);
  ASSERT_GT(size, 2 * segment + 4096);
  ASSERT_NE(size % segment, 0);
  changed_work_file = (home_ / "inv.tmp").string();
  set_restore_step_hook(change_the_flushed_copy);
  for (bool refused : {false, true}) {
    refuse_restore_helper_threads(refused);
    for (int64_t at : {int64_t(100), segment + 5, 2 * segment + 9, size - 1, int64_t(-1)}) {
      changed_after_flush = at;
      EXPECT_EQ(restore_from(backup), copy_check_failed) << at << " " << refused;
      EXPECT_TRUE(restore_copy_damaged.load()) << at << " " << refused;
      EXPECT_FALSE(fs::exists(home_ / "INVENTORY.DB.NEW")) << at << " " << refused;
      EXPECT_FALSE(fs::exists(home_ / "inv.tmp")) << at << " " << refused;
    }
  }
  refuse_restore_helper_threads(false);
  set_restore_step_hook(nullptr);
  ASSERT_EQ(restore_from(backup), 0);
  EXPECT_EQ(file_bytes(home_ / "INVENTORY.DB.NEW"), file_bytes(backup));
}

// A backup damaged in one block, early, in the middle or late (catalogue,
// index and record blocks among them): its restore, whose check reads the
// records through the stream deciphered on one, two or four threads of its
// own, gives the same code, refusal and crash report as without the stream;
// a backup of the sound inventory, checked with the stream and without, and
// copied with run-reader helpers and without, is taken, the same bytes each
// time.
TEST_F(UsbCopies, DamagedCopiesAreRefusedAlikeWithOrWithoutTheCheckStream) {
  store_five_containers(0x43);
  std::vector<uint8_t> first_backup;
  for (int form = 0; form < 3; ++form) {
    const bool streamed = form != 1, run_readers = form != 2;
    refuse_read_ahead_streams(!streamed);
    refuse_block_run_readers(!run_readers);
    fs::remove_all(key_ / "Tavrin-Inventory");
    fs::remove(home_ / "INVENTORY.DB.NEW");
    const fs::path backup = back_up();
    refuse_block_run_readers(false);
    EXPECT_EQ(restore_from(backup), 0) << form;
    EXPECT_EQ(file_bytes(home_ / "INVENTORY.DB.NEW"), file_bytes(backup)) << form;
    if (form == 0) first_backup = file_bytes(backup);
    EXPECT_TRUE(file_bytes(backup) == first_backup) << form;
  }
  refuse_read_ahead_streams(false);
  const std::vector<uint8_t> bytes = file_bytes(home_ / "INVENTORY.DB.NEW");
  fs::remove(home_ / "INVENTORY.DB.NEW");
  const size_t blocks = bytes.size() / 512;
  const fs::path reports = folder_ / "reports";
  fs::create_directories(reports);
  set_crash_report_folder(reports.string());
  for (size_t block : {size_t(1), size_t(2), size_t(5), blocks / 3, blocks / 2, blocks * 9 / 10, blocks - 2}) {
    std::vector<uint8_t> flipped = bytes;
    flipped[block * 512 + 200] ^= 0x24;
    const fs::path damaged = key_ / "2024-01-01 10h00 Bob INVENTORY.DB";
    write_bytes(damaged, flipped);
    // Without the stream, then with one, two and four threads reading ahead.
    const size_t ways = 4;
    int32_t codes[ways];
    bool refused_copy[ways];
    std::string report[ways];
    for (size_t way = 0; way < ways; ++way) {
      fs::remove(crash_report_path());
      refuse_read_ahead_streams(way == 0);
      set_read_ahead_stream_threads(way == 3 ? 4 : way);
      codes[way] = restore_from(damaged);
      refuse_read_ahead_streams(false);
      set_read_ahead_stream_threads(0);
      refused_copy[way] = restore_copy_damaged.load();
      read_whole_file(crash_report_path(), report[way]);
      EXPECT_FALSE(fs::exists(home_ / "inv.tmp")) << block;
      fs::remove(home_ / "INVENTORY.DB.NEW");
    }
    for (size_t way = 1; way < ways; ++way) {
      EXPECT_EQ(codes[way], codes[0]) << block << " " << way;
      EXPECT_EQ(refused_copy[way], refused_copy[0]) << block << " " << way;
      EXPECT_EQ(report[way], report[0]) << block << " " << way;
    }
  }
  set_crash_report_folder("");
}

TEST_F(UsbCopies, FailuresOfTheCopyEndWithANegativeCode) {
  struct row {
    const char* what;
    fs::path source;
  };
  fs::path empty = key_ / "empty.DB";
  touch(empty);
  fs::resize_file(empty, 0);
  const row rows[] = {{"missing source", key_ / "absent.DB"}, {"empty source", empty}};
  for (const row& r : rows) {
    EXPECT_LT(restore_from(r.source), 0) << r.what;
    EXPECT_FALSE(restore_copy_damaged.load()) << r.what;
    EXPECT_FALSE(fs::exists(home_ / "INVENTORY.DB.NEW")) << r.what;
  }
}

TEST_F(UsbCopies, ABackupThatCannotWriteLeavesNoFileOnTheKey) {
  set_usb_backup_job({(folder_ / "no such key").string(), "Bob"});
  backup_thread();
  EXPECT_LT(backup_result.load(), 0);
  EXPECT_FALSE(fs::exists(folder_ / "no such key"));
}

TEST_F(UsbCopies, TheKeysRoomIsItsFreeSpaceLessFourMebibytes) {
  int64_t room = key_free_bytes(key_.string());
  EXPECT_GT(room, 0);
  EXPECT_FALSE(fs::exists(key_ / "HDrdXpM$1.lcc"));
  EXPECT_LT(key_free_bytes((folder_ / "no such key").string()), 0);
}

size_t steps_seen = 0, stop_at_step = 0;
void count_or_stop(const char*) {
  if (++steps_seen == stop_at_step) _exit(0);
}

void reset_home(const fs::path& home, const std::vector<uint8_t>& old_inventory) {
  for (const char* name : {"INVENTORY.DB.NEW", "INVENTORY.DB.NEW.BAD", "INVENTORY.DB.OLD", "inv.tmp"})
    fs::remove(home / name);
  write_bytes(home / "INVENTORY.DB", old_inventory);
  fs::permissions(home / "INVENTORY.DB", fs::perms::owner_read | fs::perms::owner_write);
}

// A restore ended at each of its file steps in turn: the next start opens
// the old inventory or the restored one, whole.
TEST_F(UsbCopies, ARestoreEndedAtAnyStepLeavesTheOldOrTheNewInventory) {
  fs::path backup = back_up();
  inventory_dump restored_dump = dump_inventory();
  backup_reminder changed{};
  changed.fill(0xEE);
  save_backup_reminder(changed);
  inventory_dump old_dump = dump_inventory();
  ASSERT_NE(old_dump, restored_dump);
  close_inventory_database();
  std::vector<uint8_t> old_inventory = file_bytes(path_);

  reset_home(home_, old_inventory);
  steps_seen = 0, stop_at_step = 0;
  set_restore_step_hook(count_or_stop);
  ASSERT_EQ(restore_from(backup), 0);
  size_t steps = steps_seen;
  ASSERT_GE(steps, 4u);

  std::string home_inventory = (home_ / "INVENTORY.DB").string();
  for (size_t k = 1; k <= steps; ++k) {
    reset_home(home_, old_inventory);
    steps_seen = 0, stop_at_step = k;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      set_restore_source(backup.string());
      restore_thread();
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << k;
    take_restored_inventory(home_inventory);
    ASSERT_EQ(open_inventory_database(home_inventory), 0) << "step " << k;
    inventory_dump seen = dump_inventory();
    close_inventory_database();
    EXPECT_TRUE(seen == old_dump || seen == restored_dump) << "step " << k;
    if (k == steps) {
      EXPECT_EQ(seen, restored_dump);
    }
  }
  set_restore_step_hook(nullptr);
  ASSERT_EQ(open_inventory_database(path_), 0);
}

TEST_F(UsbCopies, ABackupEndedAtAnyStepLeavesAWholeBackupOrNoneUnderItsName) {
  const inventory_dump inventory = dump_inventory();
  steps_seen = 0, stop_at_step = 0;
  set_backup_step_hook(count_or_stop);
  fs::remove_all(key_ / "Tavrin-Inventory");
  back_up();
  const size_t steps = steps_seen;
  ASSERT_GE(steps, 2u);
  for (size_t k = 1; k <= steps; ++k) {
    fs::remove_all(key_ / "Tavrin-Inventory");
    steps_seen = 0, stop_at_step = k;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      set_usb_backup_job({key_.string(), "Bob"});
      backup_thread();
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << k;
    size_t named = 0;
    if (fs::exists(key_ / "Tavrin-Inventory"))
      for (const auto& entry : fs::directory_iterator(key_ / "Tavrin-Inventory")) {
        const std::string name = entry.path().filename().string();
        if (name.find(" INVENTORY.DB") == std::string::npos) continue;  // a work file left behind
        ++named;
        EXPECT_EQ(check_inventory_copy(entry.path().string()), 0) << "step " << k << ": " << name;
      }
    EXPECT_LE(named, 1u) << "step " << k;
    if (k == steps) {
      EXPECT_EQ(named, 0u) << "the last step comes before the rename";
    }
    EXPECT_EQ(dump_inventory(), inventory) << "step " << k;
  }
  set_backup_step_hook(nullptr);
}

// ---- The round trip while the client keeps writing ----

// Item n of the writer: a texture row with its own 4 KiB container, in the
// Textures folder, with a fixed creation time: the same n always makes the
// same records.
void add_numbered_item(uint32_t n) {
  const std::array<uint8_t, 16> sign = test_sign(100000 + n);
  const std::vector<uint8_t> content = pattern_bytes(4096, n);
  store_inventory_container(1, sign.data(), content.data(), uint32_t(content.size()));
  const int64_t key = add_inventory_item(1, sign.data(), "item " + std::to_string(n), 0, 990, nullptr, 0, -1, 0);
  item_row row;
  ASSERT_TRUE(find_item(key, row));
  std::memcpy(&row[item_field::created], "20240101000000", item_field::created_size);
  update_item(row, "add_numbered_item");
}

// The client's writer thread: one item per transaction until told to stop.
struct numbered_writer {
  std::atomic<uint32_t> started{0}, committed{0};
  std::atomic<bool> stop{false};
  std::atomic<int32_t> error{0};
  void run() {
    while (!stop.load()) {
      const uint32_t n = started.load() + 1;
      started = n;
      inventory_transaction transaction;
      add_numbered_item(n);
      if (transaction.commit() != 0) {
        error = -1;
        return;
      }
      committed = n;
    }
  }
};

numbered_writer* writer_in_child = nullptr;
uint32_t started_at_first_report = 0;
bool writer_went_on = false;

// At the backup's first report the copy has its starting point: note what
// the writer had begun by then, and let it commit one more item during the
// copy (ceiling of minutes; a busy machine only makes the wait longer).
void hold_until_the_writer_goes_on(const char* step) {
  if (std::string(step) != "progress" || started_at_first_report != 0) return;
  started_at_first_report = std::max<uint32_t>(1, writer_in_child->started.load());
  for (int i = 0; i < 240000 && writer_in_child->committed.load() <= started_at_first_report; ++i) usleep(500);
  writer_went_on = writer_in_child->committed.load() > started_at_first_report;
}

std::string sha256_of_file(const fs::path& path) {
  const std::vector<uint8_t> bytes = file_bytes(path);
  uint8_t digest[32];
  sha256(bytes.data(), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), 32);
}

// The child process is the client: it holds INVENTORY.DB, writes items
// from a second thread and makes the backup meanwhile; it reports the
// writer's counts at the backup's call and first report, and the result.
void run_client_backup(const std::string& inventory, const fs::path& key, const fs::path& report) {
  if (open_inventory_database(inventory) != 0) _exit(2);
  numbered_writer writer;
  writer_in_child = &writer;
  std::thread thread([&writer] { writer.run(); });
  for (int i = 0; i < 240000 && writer.committed.load() < 3; ++i) usleep(500);
  const uint32_t committed_before = writer.committed.load();
  set_backup_step_hook(hold_until_the_writer_goes_on);
  set_usb_backup_job({key.string(), "Bob"});
  backup_thread();
  writer.stop = true;
  thread.join();
  close_inventory_database();
  std::ofstream(report) << committed_before << " " << started_at_first_report << " " << (writer_went_on ? 1 : 0)
                        << " " << backup_result.load() << " " << writer.error.load();
  _exit(0);
}

TEST_F(UsbCopies, ABackupMadeWhileTheClientWritesRestoresTheLastCommitBeforeIt) {
  {
    inventory_transaction transaction;
    const std::vector<uint8_t> content = pattern_bytes(512 << 10, 50);
    store_inventory_container(1, test_sign(1).data(), content.data(), uint32_t(content.size()));
    ASSERT_EQ(transaction.commit(), 0);
  }
  close_inventory_database();
  const std::vector<uint8_t> first_inventory = file_bytes(path_);
  fs::remove_all(key_ / "Tavrin-Inventory");

  const fs::path report = folder_ / "client.txt";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) run_client_backup(path_, key_, report);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  uint32_t committed_before = 0, started_at_report = 0, went_on = 0;
  int32_t result = -99, writer_error = -99;
  std::ifstream(report) >> committed_before >> started_at_report >> went_on >> result >> writer_error;
  ASSERT_EQ(result, 0);
  ASSERT_EQ(writer_error, 0);
  ASSERT_EQ(went_on, 1u) << "the writer committed during the copy";
  std::vector<fs::path> backups;
  for (const auto& entry : fs::directory_iterator(key_ / "Tavrin-Inventory")) backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);

  // The client's inventory as it was left goes home; the restore replaces it
  // at the next start.
  reset_home(home_, file_bytes(path_));
  ASSERT_EQ(restore_from(backups[0]), 0);
  const std::string key_digest = sha256_of_file(backups[0]);
  EXPECT_EQ(sha256_of_file(home_ / "INVENTORY.DB.NEW"), key_digest);
  const std::string home_inventory = (home_ / "INVENTORY.DB").string();
  ASSERT_TRUE(take_restored_inventory(home_inventory));
  EXPECT_EQ(sha256_of_file(home_inventory), key_digest);
  ASSERT_EQ(open_inventory_database(home_inventory), 0);
  const inventory_dump restored = dump_inventory();
  close_inventory_database();
  EXPECT_EQ(check_inventory_copy(home_inventory), 0);

  // The same writes replayed on the first inventory: the restored records
  // are those after exactly one commit, made before the copy began.
  write_bytes(path_, first_inventory);
  ASSERT_EQ(open_inventory_database(path_), 0);
  int64_t matching = -1;
  for (uint32_t n = 0; n <= started_at_report + 1 && matching < 0; ++n) {
    if (n > 0) {
      inventory_transaction transaction;
      add_numbered_item(n);
      ASSERT_EQ(transaction.commit(), 0);
    }
    if (n + 1 >= committed_before && dump_inventory() == restored) matching = n;
  }
  ASSERT_GE(matching, 0) << "the restored records are those of one commit";
  EXPECT_GE(matching, int64_t(committed_before));
  EXPECT_LE(matching, int64_t(started_at_report));
}

}  // namespace
}  // namespace tavrin::test

/*
 * Plays the requester of a server backup against the real handlers, with a fake transport and
 * backup files in a temporary folder. A request is answered by one header job carrying a status;
 * when that is the data status, repeated calls of send_event_get_backup produce the data jobs,
 * which receive turns back into a file. Who may ask is decided from the settings file that each
 * test rewrites, together with the session or the connection's address. An accepted request holds
 * a process-wide transfer until end_backup_transfer is called for its slot, so tests must end one
 * before asking again.
 */
#include "server/services/remote_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "platform/file.h"
#include "platform/system_info.h"
#include "server/core/sessions.h"
#include "server/services/backup_files.h"
#include "tests/server/core/fake_server_io.h"
#include "tests/server/core/trace_capture.h"
#include "transport/job_types.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// A fake transport whose connections all come from one address.
struct addressed_io : fake_server_io {
  // With the default value the operator's address check passes; a test sets another one to look
  // like a different computer.
  net_address from{};
  void get_connection_address(connection_number, net_address& address, uint16_t& port) override {
    address = from;
    port = 13000;
  }
};

constexpr uint32_t slot = 5;
constexpr uint8_t ch = 7;

// The seed makes the content repeatable. Random blocks practically never coincide, so a block
// counts as unchanged only where a test copied it.
bytes random_blocks(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  bytes out(count * 512);
  for (auto& b : out) b = uint8_t(gen());
  return out;
}

// The stream is a temporary and closes at the end of the statement, so the data is in the file
// before a handler opens it.
void write_file(const fs::path& p, const bytes& data) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                           std::streamsize(data.size()));
}

struct received {
  bytes file;  // rebuilt as stored
  uint8_t md5[16]{};
  uint64_t bytes_sent = 0;
  uint32_t jobs = 0;
};

class RemoteBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured_trace_path();
    // Remembered so that TearDown removes the cipher only if this fixture installed it.
    had_cipher_ = db_page_cipher_installed();
    install_default_db_page_cipher();
    // The process id keeps test processes running at the same time out of each other's folders.
    folder_ = fs::path(testing::TempDir()) /
              ("tavrin_remote_backup_" + std::to_string(process_id()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    old_folder_ = current_folder();
    ASSERT_EQ(set_current_folder(folder_.string()), 0);
    io.active[slot] = true;
    io.used = 64;
    session_state& s = session_of(slot);
    s.clear();
    s.set_login_state(login_done);
    // Gives the signature A0 to AF, which the backup_op line at the end of SetUp spells out in
    // hex.
    for (int i = 0; i < 16; ++i) s.at(session_signature)[i] = uint8_t(0xA0 + i);
    avatar_name_record name;
    const std::u16string alice = u"Alice";
    std::copy(alice.begin(), alice.end(), name.name.begin());
    name.write(s.at(session_current_name));
    settings("backup_op = a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n");
  }
  // Ending the transfer comes first: a test may stop while it still holds it, and the next test
  // would then be told busy. The old current folder is restored before the temporary one is
  // deleted.
  void TearDown() override {
    end_backup_transfer(slot);
    daily_backup_busy = false;
    session_of(slot).clear();
    set_current_folder(old_folder_);
    fs::remove_all(folder_);
    if (!had_cipher_) remove_db_page_cipher();
  }
  // Rewrites the whole file, so keys from an earlier call are gone and each call must name every
  // key it needs.
  void settings(const std::string& lines) {
    std::ofstream(folder_ / "tavrin_server.ini")
        << "[settings]\nbackup_folder = " << folder_.string() << "/\n"
        << lines;
  }
  // The optional block is the first 512 bytes of the copy the requester holds; from it the server
  // tells whether that copy is the newest, the previous one or neither.
  bytes request(bool op, uint16_t sid, const uint8_t* have_block) {
    bytes job(backup_request_size, 0);
    put_u32le(job.data(), REQUEST_TYPE_GET_SERVER_BACKUP);
    job[4] = op ? 1 : 0;
    job[5] = have_block ? 1 : 0;
    put_u16le(job.data() + 6, sid);
    if (have_block) std::memcpy(job.data() + 8, have_block, 512);
    return job;
  }
  int32_t ask(bool op = true, const uint8_t* have = nullptr) {
    return treat_request_get_server_backup(ch, slot, request(op, session_id(slot), have).data());
  }
  // For answers that consist of the header alone. It also empties io.sent, so the next call again
  // expects exactly one job.
  uint32_t status_of_only_job() {
    EXPECT_EQ(io.sent.size(), 1u);
    if (io.sent.size() != 1) return 0xFFFFFFFF;
    bytes job = io.sent[0].job;
    io.sent.clear();
    EXPECT_EQ(job.size(), backup_data_header_size);
    return get_u32le(job.data() + 4);
  }
  // Takes the first header and every data job, rebuilding the file from a
  // copy the receiver holds (empty when it holds none).
  received receive(const bytes& held) {
    received r;
    EXPECT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), 0u);
    EXPECT_EQ(io.sent[0].job[8], 1);
    uint64_t total = get_u64le(io.sent[0].job.data() + 33);
    io.sent.clear();
    bool more = true;
    while (more) {
      EXPECT_EQ(send_event_get_backup(ch, slot, more), 0);
      EXPECT_EQ(io.sent.size(), 1u);
      // Without a job there is nothing to read below, and the loop might never see its last one.
      if (io.sent.size() != 1) break;
      const bytes& job = io.sent[0].job;
      ++r.jobs;
      r.bytes_sent += job.size();
      uint32_t n = get_u32le(job.data() + 41);
      EXPECT_LE(n, backup_records_per_job);
      EXPECT_EQ(job.size(), backup_data_header_size + size_t(n) * backup_record_size);
      EXPECT_EQ(job[8], more ? 1 : 0);
      EXPECT_EQ(get_u64le(job.data() + 33), total);
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = job.data() + backup_data_header_size + size_t(i) * backup_record_size;
        uint8_t block[512];
        std::memcpy(block, rec, 512);
        // The cipher depends on the block's position, so the index must be its place in the
        // rebuilt file, with blocks taken from the held copy counted too.
        crypt_db_page(int64_t(r.file.size() / 512), block);
        r.file.insert(r.file.end(), block, block + 512);
        // After its 512 bytes a record carries the number of blocks that follow unchanged. They
        // are taken from the held copy at the same position; a requester without a copy must
        // therefore get 0 here.
        for (uint64_t k = get_u64le(rec + 512); k > 0; --k) {
          size_t at = r.file.size();
          r.file.insert(r.file.end(), held.begin() + long(at), held.begin() + long(at + 512));
        }
      }
      // The header reports the blocks covered so far, including those that were not sent.
      EXPECT_EQ(get_u64le(job.data() + 25), r.file.size() / 512);
      // The checksum is taken from the last job, the one that reports no more to come.
      if (!more) std::memcpy(r.md5, job.data() + 9, 16);
      io.sent.clear();
    }
    return r;
  }

  addressed_io io;
  fs::path folder_;
  std::string old_folder_;
  bool had_cipher_ = false;
};

// An operator must be logged in, send the current session id, come from the session's address and
// be named in the settings. A refusal returns 0, so the connection stays; the trace tells which
// check failed.
TEST_F(RemoteBackupTest, OperatorChecks) {
  write_file(folder_ / backup_file_name, random_blocks(4, 1));
  struct refusal_case {
    const char* name;
    std::string settings;
    uint16_t sid_offset;
    bool other_address;
    const char* trace;
  };
  const refusal_case cases[] = {
      {"other generation", "backup_op = Alice\n", 1024, false, "backup error B"},
      {"other address", "backup_op = Alice\n", 0, true, "backup error C"},
      {"not named", "backup_op = Bob\nbackup_op_2 = 00000000000000000000000000000000\n", 0,
       false, "backup error D"},
  };
  for (const refusal_case& c : cases) {
    settings(c.settings);
    io.from = c.other_address ? make_ipv4_mapped(10, 0, 0, 9) : net_address{};
    // Made anew for each case, so text traced for an earlier one cannot satisfy the check.
    trace_capture trace;
    EXPECT_EQ(treat_request_get_server_backup(
                  ch, slot, request(true, uint16_t(session_id(slot) + c.sid_offset), nullptr).data()),
              0);
    EXPECT_EQ(status_of_only_job(), backup_status_refused) << c.name;
    EXPECT_NE(trace.text().find(c.trace), std::string::npos) << c.name;
    EXPECT_FALSE(transfer_busy.load()) << c.name;
    EXPECT_TRUE(io.room_requests.empty());
  }
  // A slot that is not logged in.
  io.from = {};
  session_of(slot).set_login_state(login_challenged);
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(status_of_only_job(), backup_status_refused);
  session_of(slot).set_login_state(login_done);
  // Matched by signature (third key), then by full name (first key).
  for (const char* ok : {"backup_op_3 = A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n", "backup_op = Alice\n"}) {
    settings(ok);
    EXPECT_EQ(ask(), 0);
    ASSERT_EQ(io.sent.size(), 1u) << ok;
    EXPECT_EQ(get_u32le(io.sent[0].job.data() + 4), backup_status_data);
    EXPECT_TRUE(transfer_busy.load());
    io.sent.clear();
    end_backup_transfer(slot);
    EXPECT_FALSE(transfer_busy.load());
  }
}

TEST_F(RemoteBackupTest, ServerMatchedByAnAddressOfItsName) {
  write_file(folder_ / backup_file_name, random_blocks(2, 2));
  // The first name cannot resolve, as .invalid is reserved for that, and the second key is
  // missing; neither may stop the search before the third.
  settings("backup_server = no-such-name.invalid\nbackup_server_3 = localhost\n");
  io.from = make_ipv4_mapped(10, 1, 2, 3);
  trace_capture trace;
  EXPECT_EQ(ask(false), 0);
  EXPECT_EQ(status_of_only_job(), backup_status_refused);
  EXPECT_NE(trace.text().find("error: mismatching ip : "), std::string::npos);
  io.from = make_ipv4_mapped(127, 0, 0, 1);
  EXPECT_EQ(ask(false), 0);
  received r = receive({});
  EXPECT_EQ(r.file.size(), 1024u);
}

TEST_F(RemoteBackupTest, BusyNoFileAndNewest) {
  // No backup file: status 1, and the transfer holds until the end.
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(status_of_only_job(), backup_status_no_file);
  EXPECT_TRUE(transfer_busy.load());
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(status_of_only_job(), backup_status_busy);
  end_backup_transfer(slot);
  // The daily backup blocks a request just as a running transfer does, though no transfer is held
  // at this point.
  daily_backup_busy = true;
  EXPECT_EQ(ask(), 0);
  EXPECT_EQ(status_of_only_job(), backup_status_busy);
  daily_backup_busy = false;
  bytes newest = random_blocks(3, 3);
  write_file(folder_ / backup_file_name, newest);
  EXPECT_EQ(ask(true, newest.data()), 0);
  EXPECT_EQ(status_of_only_job(), backup_status_requester_newest);
  end_backup_transfer(slot);
  // A finished connection of another session leaves the transfer alone.
  EXPECT_EQ(ask(), 0);
  io.sent.clear();
  // Only the slot that holds the transfer can release it.
  end_backup_transfer(slot + 1);
  EXPECT_TRUE(transfer_busy.load());
}

TEST_F(RemoteBackupTest, ChangedBlocksAgainstTheOldCopy) {
  // Large enough that sending every block takes two data jobs.
  bytes old_copy = random_blocks(21000, 4);
  bytes newest = old_copy;
  // Changed: the first block, a run in the middle, and added blocks at the end.
  bytes fresh = random_blocks(30, 5);
  std::copy(fresh.begin(), fresh.begin() + 512, newest.begin());
  // Replaces the nine blocks 7000 to 7008; the 20 blocks left in fresh are appended next, for
  // 21020 in all.
  std::copy(fresh.begin() + 512, fresh.begin() + 512 * 10, newest.begin() + 512 * 7000);
  newest.insert(newest.end(), fresh.begin() + 512 * 10, fresh.end());
  write_file(folder_ / previous_backup_file_name, old_copy);
  write_file(folder_ / backup_file_name, newest);
  uint8_t expected_md5[16];
  md5(newest.data(), newest.size(), expected_md5);

  EXPECT_EQ(ask(true, old_copy.data()), 0);
  received delta = receive(old_copy);
  EXPECT_EQ(delta.file, newest);
  EXPECT_EQ(std::memcmp(delta.md5, expected_md5, 16), 0);
  // Thirty records are enough: block 0 followed by 6999 unchanged, the nine from 7000 with 13991
  // unchanged after the last, and the 20 added ones.
  EXPECT_EQ(delta.jobs, 1u);
  end_backup_transfer(slot);

  // Without a copy every block comes in full, over two data jobs.
  EXPECT_EQ(ask(), 0);
  received full = receive({});
  EXPECT_EQ(full.file, newest);
  EXPECT_EQ(std::memcmp(full.md5, expected_md5, 16), 0);
  EXPECT_EQ(full.jobs, 2u);
  EXPECT_LT(delta.bytes_sent * 100, full.bytes_sent);
  std::printf("backup of %zu blocks: %llu bytes sent against the old copy, %llu without\n",
              newest.size() / 512, (unsigned long long)delta.bytes_sent,
              (unsigned long long)full.bytes_sent);
}

TEST_F(RemoteBackupTest, AFileThatShrinksDisconnects) {
  write_file(folder_ / backup_file_name, random_blocks(8, 6));
  EXPECT_EQ(ask(), 0);
  io.sent.clear();
  // Cut after the request was accepted but before the first data job, so reading fails in the
  // middle of the transfer.
  fs::resize_file(folder_ / backup_file_name, 512 * 3);
  trace_capture trace;
  bool more = true;
  // The failure returns -1 and clears more, so a sending loop stops; the blocks that could still
  // be read are not sent.
  EXPECT_EQ(send_event_get_backup(ch, slot, more), -1);
  EXPECT_FALSE(more);
  EXPECT_TRUE(io.sent.empty());
  EXPECT_NE(trace.text().find("error: cannot read backup file 2"), std::string::npos);
  // The transfer holds until the connection has finished.
  EXPECT_TRUE(transfer_busy.load());
  end_backup_transfer(slot);
  EXPECT_FALSE(transfer_busy.load());
}

}  // namespace
}  // namespace tavrin::test

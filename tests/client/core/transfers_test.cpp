// Channel 7: the executable exchange, the backup download, the server-list
// exchange, the money history and the lag list.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/core/backup_download.h"
#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/dialog_notes.h"
#include "client/core/executable_exchange.h"
#include "client/core/information_records.h"
#include "client/core/inventory_calls.h"
#include "client/core/lag_report.h"
#include "client/core/layout_known_servers.h"
#include "client/core/money_sync.h"
#include "client/core/server_list_exchange.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/layout_money_records.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "platform/clock.h"
#include "tests/support/file_text.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using note = std::pair<int32_t, int32_t>;

// Returns a zeroed job with its type in the first four bytes, little-endian. The size must be at
// least 4, because the type is written without a look at the length; the tests then fill in the
// fields they need, and what they leave alone stays zero.
std::vector<uint8_t> job_of(uint32_t type, uint32_t size) {
  std::vector<uint8_t> bytes(size, 0);
  put_u32le(bytes.data(), type);
  return bytes;
}

std::array<uint8_t, 16> md5_of(const std::string& bytes) {
  std::array<uint8_t, 16> out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_md5(), nullptr);
  return out;
}

class Transfers : public CacheFolder {
 protected:
  // The base class goes first, as the cache database is opened at a path it provides. The money
  // sync state, the information records and the login state outlive a single test, so they are put
  // in a known condition here. The dialog note probe captures this fixture and collects the notes
  // in the order they are raised.
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    reset_information_records();
    release_money_sync();
    login_state().server_identity = 0x1122334455667788ull;
    set_inventory_client_calls(client_core_inventory_calls());
    set_dialog_note_probe([this](int32_t id, int32_t value) { notes.push_back({id, value}); });
  }
  // Undoes what SetUp() and the tests have set outside the fixture. The probe holds a pointer to
  // this object and must be gone before the object is. The installer and exit hooks, the uploaded
  // executable and the backup folder are cleared so that the next test does not inherit them.
  void TearDown() override {
    set_dialog_note_probe({});
    set_inventory_client_calls({});
    login_state().server_identity = 0;
    set_executable_installer(nullptr);
    set_update_exit(nullptr);
    set_uploaded_executable("");
    set_backup_folder("");
    close_backup_download(uint32_t(backup_session()));
    CacheFolder::TearDown();
  }
  // Hands a job to the dispatcher as if it had arrived on channel 7. Session 3 stands for the
  // ordinary server connection; the backup tests pass 9 instead, which lets them tell the two
  // connections apart.
  client_job_outcome receive(const std::vector<uint8_t>& job, uint32_t session = 3) {
    return dispatch_client_job(7, session, job);
  }
  std::vector<note> notes;
  fake_client_io io;
  // Declared after io, so it is constructed later and destroyed earlier: the fake is alive for as
  // long as the scope refers to it.
  fake_io_scope scope{io};
};

// ---- Executables ----

std::string installed;
// Kept at namespace scope because the hooks below are lambdas without captures. The values carry
// over from one step to the next, so the test sets them again before each installation whose
// result it checks.
int32_t install_result = -1;
int32_t ended_with = 0;

TEST_F(Transfers, DownloadedExecutableIsInstalledWhenComplete) {
  set_executable_installer([](std::string_view bytes) {
    installed = std::string(bytes);
    return install_result;
  });
  set_update_exit([](int32_t code) { ended_with = code; });
  // 1048586 bytes make one full block and a rest of ten. The differing last byte shows up a tail
  // that was lost or taken from the wrong place.
  std::string executable(1048576 + 10, 'x');
  executable.back() = 'y';
  ASSERT_EQ(start_executable_download(uint32_t(executable.size())), 0);
  // The reply has one fixed size: 4 bytes of type, 4 of length and room for 1048576 bytes of data.
  // A short last block keeps that size, and only its length field tells how much counts.
  std::vector<uint8_t> block = job_of(REPLY_TYPE_GET_CLIENT_EXECUTABLE2, 1048584);
  put_u32le(block.data() + 4, 1048576);
  std::memcpy(block.data() + 8, executable.data(), 1048576);
  ASSERT_EQ(receive(block), client_job_outcome::handled);
  std::vector<std::vector<uint8_t>> asked = io.jobs_of(REQUEST_TYPE_GET_CLIENT_EXECUTABLE2);
  // The first request comes from the start of the download, the second from the handler once the
  // first block is in. The second one asks for offset 1048576, which is exactly the number of
  // bytes received so far.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(get_u32le(asked[1].data() + 4), 1048576u);
  // 1048576 of 1048586 bytes are 99.999 percent. The note carries 99, so 100 is not shown while
  // ten bytes are still to come.
  EXPECT_EQ(notes.back(), (note{2, 99}));

  // The rest, refused by the signature check: nothing starts.
  installed.clear();
  install_result = -1;
  ended_with = 0;
  // The buffer is reused, so behind the ten new bytes there is still data from the first block.
  // The installer must receive only the ten that the length field announces, or the comparison
  // with the whole executable fails.
  put_u32le(block.data() + 4, 10);
  std::memcpy(block.data() + 8, executable.data() + 1048576, 10);
  EXPECT_EQ(receive(block), client_job_outcome::failed);
  EXPECT_EQ(installed, executable);
  EXPECT_EQ(notes.back(), (note{2, update_failed_value}));
  EXPECT_EQ(ended_with, 0);

  // A start that fails ends the process after its message.
  ASSERT_EQ(start_executable_download(3), 0);
  install_result = -2;
  put_u32le(block.data() + 4, 3);
  EXPECT_EQ(receive(block), client_job_outcome::failed);
  EXPECT_EQ(installed, "xxx");
  EXPECT_EQ(ended_with, 1);
}

// The jobs have the right overall size, so only the length field is wrong: 101 is one more than
// the announced 100, 1048577 is one more than a block can hold, and 0 would bring the transfer no
// further.
TEST_F(Transfers, DownloadBlocksMustFitTheAnnouncedSize) {
  ASSERT_EQ(start_executable_download(100), 0);
  std::vector<uint8_t> block = job_of(REPLY_TYPE_GET_CLIENT_EXECUTABLE2, 1048584);
  put_u32le(block.data() + 4, 101);
  EXPECT_EQ(receive(block), client_job_outcome::failed);
  put_u32le(block.data() + 4, 1048577);
  EXPECT_EQ(receive(block), client_job_outcome::failed);
  put_u32le(block.data() + 4, 0);
  EXPECT_EQ(receive(block), client_job_outcome::failed);
}

TEST_F(Transfers, OwnExecutableLeavesBlockByBlock) {
  // Two full blocks and a rest of 5 bytes, so the upload takes three jobs of 1048576, 1048576 and
  // 5 data bytes.
  std::string own(2 * 1048576 + 5, 'e');
  set_uploaded_executable(own);
  ASSERT_EQ(start_executable_upload(), 0);
  // An acknowledgement carries the total received so far, not the size of the last block: 1048576
  // first, then 2097152. Each of these two releases the next block, while the first block leaves
  // with the start itself.
  std::vector<uint8_t> ack = job_of(REPLY_TYPE_PUT_CLIENT_EXECUTABLE, 8);
  put_u32le(ack.data() + 4, 1048576);
  ASSERT_EQ(receive(ack), client_job_outcome::handled);
  put_u32le(ack.data() + 4, 2 * 1048576);
  ASSERT_EQ(receive(ack), client_job_outcome::handled);
  std::vector<std::vector<uint8_t>> blocks = io.jobs_of(REQUEST_TYPE_PUT_CLIENT_EXECUTABLE);
  ASSERT_EQ(blocks.size(), 3u);
  uint32_t offset = 0;
  // Checks that the blocks join without gap or overlap. A job holds the offset at 4, the full size
  // at 8 and the data length at 12, with the data from byte 16. The last one has offset 2097152
  // and length 5, and is therefore 21 bytes long.
  for (const auto& b : blocks) {
    EXPECT_EQ(get_u32le(b.data() + 4), offset);
    EXPECT_EQ(get_u32le(b.data() + 8), own.size());
    EXPECT_EQ(b.size(), 16 + get_u32le(b.data() + 12));
    offset += get_u32le(b.data() + 12);
  }
  EXPECT_EQ(offset, own.size());
  put_u32le(ack.data() + 4, uint32_t(own.size()));
  EXPECT_EQ(receive(ack), client_job_outcome::failed);  // everything sent: the transfer is over
  // The new upload has sent one full block, so the only fitting total would be 1048576. An
  // acknowledgement of 5 does not match and ends in failure.
  ASSERT_EQ(start_executable_upload(), 0);
  put_u32le(ack.data() + 4, 5);
  EXPECT_EQ(receive(ack), client_job_outcome::failed);  // not what was sent
}

// ---- Backup ----

TEST_F(Transfers, BackupNameKeepsOnlyPlainCharacters) {
  // A replaced character becomes one dash, and runs are not merged: the closing bracket and the
  // separator after it give the two dashes before 13000. Month and day are padded to two digits.
  // Dots stay, but slashes do not, so "../x/y z" turns into a plain file name without a path
  // separator.
  EXPECT_EQ(backup_file_name("[2001:db8::1]", 13000, 2026, 3, 4),
            "-2001-db8--1--13000-2026-03-04-tavrin_server_database.db");
  EXPECT_EQ(backup_file_name("world.example", 14000, 2026, 12, 14),
            "world.example-14000-2026-12-14-tavrin_server_database.db");
  EXPECT_EQ(backup_file_name("../x/y z", 1, 2026, 1, 1), "..-x-y-z-1-2026-01-01-tavrin_server_database.db");
}

class BackupDownload : public Transfers {
 protected:
  void SetUp() override {
    Transfers::SetUp();
    set_backup_folder(folder_.string());
    login_state().host = "[::1]";
    login_state().port = 13000;
    // The fake has to know connection 9 before start_backup_download() runs, since that call opens
    // the connection which backup_session() must then report.
    io.next_connection = 9;
    io.peer_on_server_address = 9;
    backup_state().start_requested = true;
    start_backup_download();
    ASSERT_EQ(backup_session(), 9);
    // The name contains today's local date, so it is built from the same host, port and clock
    // instead of being written out as fixed text.
    name = backup_file_name("[::1]", 13000, local_time().year, local_time().month, local_time().day);
  }
  // A data job of `count` blocks after `written`, its blocks filled with `seed`.
  std::vector<uint8_t> data_job(uint64_t written, uint32_t count, bool more, uint8_t seed) {
    // The job has a head and then blocks of 520 bytes: 512 of content and 8 of trailer, which stay
    // zero. In the head, byte 8 tells whether more jobs follow, bytes 9 to 24 take the digest, and
    // the block count is at 41.
    std::vector<uint8_t> job = job_of(EVENT_TYPE_GET_SERVER_BACKUP_DATA, backup_job_head + count * 520);
    job[8] = more ? 1 : 0;
    // This field is the position after the job, not before it: with 2 blocks already written and 1
    // in the job, it reads 3.
    put_u64le(job.data() + 25, written + count);
    put_u64le(job.data() + 33, 3);
    put_u32le(job.data() + 41, count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* block = job.data() + backup_job_head + i * 520;
      for (uint32_t k = 0; k < 512; ++k) block[k] = uint8_t(seed + i + k);
      // The expected file content is the block after crypt_db_page() with its position in the
      // whole backup, so block i of this job uses written + i and a handler that counts from zero
      // in each job would produce other bytes. The content is appended to expected on every call,
      // even if the job is refused later.
      uint8_t plain[512];
      std::memcpy(plain, block, 512);
      crypt_db_page(int64_t(written + i), plain);
      expected.append(reinterpret_cast<const char*>(plain), 512);
    }
    return job;
  }
  // Writes the MD5 of all content collected so far into the head. The digest covers the whole file
  // as it lies on disk, not one job, so this is called after the last data_job() and before the
  // job is delivered.
  void seal(std::vector<uint8_t>& job) {
    std::array<uint8_t, 16> digest = md5_of(expected);
    std::memcpy(job.data() + 9, digest.data(), 16);
  }
  std::string expected, name;
};

TEST_F(BackupDownload, CompleteBackupIsRenamedAfterItsDigestMatches) {
  std::vector<std::vector<uint8_t>> asked = io.jobs_of(REQUEST_TYPE_GET_SERVER_BACKUP);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].size(), 520u);
  EXPECT_EQ(asked[0][4], 1);
  EXPECT_EQ(receive(data_job(0, 2, true, 1), 9), client_job_outcome::handled);
  // Building the refused job also adds its 512 bytes to expected. They are cut off again: 1024
  // bytes after the first job, 1536 with the refused one, back to 1024, then 1536 with the real
  // last block. Otherwise both the digest and the file comparison would be wrong.
  size_t kept = expected.size();
  EXPECT_EQ(receive(data_job(0, 1, true, 1), 3), client_job_outcome::failed);  // only the backup connection
  expected.resize(kept);
  std::vector<uint8_t> last = data_job(2, 1, false, 7);
  seal(last);
  // The failed outcome is how the handler has the connection dropped and does not mean a broken
  // backup here; the status tells the two apart.
  EXPECT_EQ(receive(last, 9), client_job_outcome::failed);  // done: the connection goes
  EXPECT_EQ(backup_state().status.load(), backup_done_status);
  EXPECT_EQ(backup_state().blocks_written.load(), 3u);
  EXPECT_TRUE(read_text(folder_ / name) == expected);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "inc.tmp"));
  EXPECT_EQ(notes, (std::vector<note>{{44, 100}, {44, 100}}));
}

TEST_F(BackupDownload, DigestMismatchKeepsOnlyTheTemporaryFile) {
  std::vector<uint8_t> last = data_job(0, 1, false, 1);
  // The job was never sealed, so its digest bytes are zero except for this one, which becomes 1.
  // That is not the MD5 of the block.
  last[9] ^= 1;
  EXPECT_EQ(receive(last, 9), client_job_outcome::failed);
  EXPECT_EQ(backup_state().status.load(), backup_digest_mismatch_status);
  EXPECT_FALSE(std::filesystem::exists(folder_ / name));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "inc.tmp"));
}

TEST_F(BackupDownload, MalformedDataJobsDropTheConnection) {
  // Each case changes one field of a job with one block at position 0. Its position field should
  // read 1, not 5. Byte 45 + 512 is the first trailer byte. The job has room for 45 + 520 = 565
  // bytes, while a count of 2 would need 1085. 20481 is one above the limit.
  struct {
    const char* what;
    void (*spoil)(std::vector<uint8_t>&);
  } cases[] = {
      {"position that skips blocks", [](std::vector<uint8_t>& j) { put_u64le(j.data() + 25, 5); }},
      {"a trailer that is not zero", [](std::vector<uint8_t>& j) { j[45 + 512] = 1; }},
      {"a count that does not fit", [](std::vector<uint8_t>& j) { put_u32le(j.data() + 41, 2); }},
      {"more than 20480 blocks", [](std::vector<uint8_t>& j) { put_u32le(j.data() + 41, 20481); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> job = data_job(0, 1, true, 1);
    c.spoil(job);
    EXPECT_EQ(receive(job, 9), client_job_outcome::failed);
  }
  // A job without blocks and with a nonzero word at 4 is a refusal by the server. The word itself
  // becomes the status, here 2.
  std::vector<uint8_t> refused = data_job(0, 0, false, 0);
  put_u32le(refused.data() + 4, 2);
  EXPECT_EQ(receive(refused, 9), client_job_outcome::failed);
  EXPECT_EQ(backup_state().status.load(), 2u);
  close_backup_download(9);
  EXPECT_EQ(backup_session(), -1);
}

// ---- Server lists ----

class ServerLists : public Transfers {
 protected:
  // Makes the 630 bytes of a server as they travel in a list: the key starts at 0, a text at 24,
  // and the period that decides which side is newer is at 606. One byte of key and text is enough
  // to recognise an entry.
  std::array<uint8_t, 630> entry(uint8_t key, uint32_t period, char text) {
    std::array<uint8_t, 630> e{};
    e[0] = key;
    e[24] = uint8_t(text);
    put_u32le(e.data() + 606, period);
    return e;
  }
  // The stored row is longer than the travelling entry. Bytes from 630 on exist only on this side,
  // and the mark at 700 lets the test see whether an update leaves them alone.
  void store(const std::array<uint8_t, 630>& e) {
    std::array<uint8_t, known_server_row_size> row{};
    std::memcpy(row.data(), e.data(), 630);
    row[700] = 0x42;  // a usage score: never sent
    inventory_transaction transaction;
    ASSERT_EQ(db_insert(inventory_tables.tables[inventory_server_urls], row.data(), row.size()), 0);
    transaction.commit();
  }
  // Reads the table row by row until db_retrieve() returns something other than 0. The map uses
  // just the first key byte, so entries in a test must differ in it.
  std::map<uint8_t, std::array<uint8_t, known_server_row_size>> rows() {
    std::map<uint8_t, std::array<uint8_t, known_server_row_size>> found;
    std::array<uint8_t, known_server_row_size> row{};
    inventory_transaction transaction;
    while (db_retrieve(inventory_tables.tables[inventory_server_urls], row.data(), row.size(), 4, "PRIMARY") == 0)
      found[row[0]] = row;
    transaction.commit();
    return found;
  }
  std::vector<uint8_t> list_job(std::vector<std::array<uint8_t, 630>> entries) {
    std::vector<uint8_t> job = job_of(EVENT_TYPE_URL_LIST, 8);
    put_u32le(job.data() + 4, uint32_t(entries.size()));
    for (const auto& e : entries) job.insert(job.end(), e.begin(), e.end());
    return job;
  }
  // The early return keeps back() from being called on an empty vector, because EXPECT_EQ reports
  // a missing reply but does not stop the function.
  std::set<uint8_t> replied_keys() {
    std::vector<std::vector<uint8_t>> replies = io.jobs_of(REQUEST_TYPE_URL_LIST);
    EXPECT_EQ(replies.size(), 1u);
    std::set<uint8_t> keys;
    if (replies.empty()) return keys;
    const std::vector<uint8_t>& reply = replies.back();
    EXPECT_EQ(reply.size(), 8 + 630 * get_u32le(reply.data() + 4));
    for (uint32_t i = 0; i < get_u32le(reply.data() + 4); ++i) keys.insert(reply[8 + 630 * i]);
    return keys;
  }
};

TEST_F(ServerLists, NewerEntriesUpdateOlderOnesGoBack) {
  // Ages are counted back from the current period: 1440 is the greatest that is kept, 1441 the
  // first that is deleted. A period ahead of now is removed as well.
  uint32_t now = current_server_list_period();
  store(entry(1, now - 10, 'a'));   // the server sends an older state
  store(entry(2, now - 10, 'b'));   // the server sends a newer state
  store(entry(3, now - 1441, 'c'));  // stale: deleted
  store(entry(4, now - 1440, 'd'));  // the server lacks it: sent back
  store(entry(5, now + 3, 'e'));     // ahead of now: deleted
  ASSERT_EQ(receive(list_job({entry(1, now - 20, 'A'), entry(2, now - 5, 'B'), entry(6, now, 'F')})),
            client_job_outcome::handled);
  auto stored = rows();
  EXPECT_EQ(std::set<uint8_t>({1, 2, 4, 6}), [&] {
    std::set<uint8_t> keys;
    for (auto& [k, r] : stored) keys.insert(k);
    return keys;
  }());
  EXPECT_EQ(stored[1][24], 'a');
  EXPECT_EQ(stored[2][24], 'B');
  EXPECT_EQ(stored[2][700], 0x42);  // the usage scores stay
  EXPECT_EQ(stored[6][24], 'F');
  // Entry 1 is newer here (now - 10 against now - 20) and entry 4 is not in the server's list, so
  // these two go back. Entries 2 and 6 have just come from the server, and 3 and 5 are gone before
  // they could be sent.
  EXPECT_EQ(replied_keys(), (std::set<uint8_t>{1, 4}));
  // 629 bytes after the head are one short of an entry, so the length cannot be that of a
  // well-formed list.
  EXPECT_EQ(receive(job_of(EVENT_TYPE_URL_LIST, 8 + 629)), client_job_outcome::failed);
}

// ---- Money ----

class MoneyHistory : public Transfers {
 protected:
  // The mark sits in the last of the 80 bytes, so finding it again shows which record it is and
  // that the record was carried to its end.
  std::array<uint8_t, 80> record(int64_t stamp, uint8_t mark) {
    std::array<uint8_t, 80> r{};
    put_i64le(r.data(), stamp);
    r[79] = mark;
    return r;
  }
  std::vector<uint8_t> trans1(std::vector<std::array<uint8_t, 80>> records) {
    std::vector<uint8_t> job = job_of(EVENT_TYPE_MONEY_TRANS1, 8);
    put_u32le(job.data() + 4, uint32_t(records.size()));
    for (const auto& r : records) job.insert(job.end(), r.begin(), r.end());
    return job;
  }
  // The CLI_TRI summaries of this server, newest first, as a trim job.
  std::vector<uint8_t> trim_of_own_summaries(int32_t skip_period) {
    std::vector<uint8_t> job = job_of(EVENT_TYPE_MONEY_TRIM2, 8);
    std::array<uint8_t, 36> row{};
    put_u64le(row.data(), login_state().server_identity);
    // The walk starts from the greatest possible period and goes down, first with mode 3 and then
    // with mode 1. It ends when no row is left or the row belongs to another server.
    put_i32le(row.data() + 8, 2147483647);
    uint32_t count = 0;
    inventory_transaction transaction;
    uint16_t mode = 3;
    while (db_retrieve(inventory_tables.tables[inventory_money_items], row.data(), row.size(), mode, "PRIMARY") == 0 &&
           get_u64le(row.data()) == login_state().server_identity) {
      // Must come before the skip: a bucket that is passed over has to move the walk on as well,
      // instead of starting the search anew.
      mode = 1;
      if (get_i32le(row.data() + 8) == skip_period) continue;
      // A summary loses its first 8 bytes, the server identity, so 28 of the 36 bytes travel.
      job.insert(job.end(), row.begin() + 8, row.end());
      ++count;
    }
    transaction.commit();
    put_u32le(job.data() + 4, count);
    return job;
  }
  std::vector<int64_t> sequences() {
    std::vector<int64_t> found;
    std::array<uint8_t, 96> row{};
    inventory_transaction transaction;
    while (db_retrieve(inventory_tables.tables[inventory_money_transactions], row.data(), row.size(), 4, "seq") == 0)
      found.push_back(get_i64le(row.data() + 8));
    transaction.commit();
    return found;
  }
  // The period is the part of a stamp above its low 46 bits. Period 5 starts at 351843720888320,
  // and all stamps below the start of period 6 belong to it.
  int64_t period_start(int64_t period) { return period << 46; }
};

TEST_F(MoneyHistory, RecordsAreInsertedOnceWithTheirSequenceNumbers) {
  ASSERT_EQ(receive(trans1({record(period_start(5) + 1, 1), record(period_start(5) + 2, 2)})),
            client_job_outcome::handled);
  // The first record repeats one from the job before and must not be stored twice. The sequence
  // numbers therefore end at 3, and the acknowledgements carry 2 and then 3, not 4.
  ASSERT_EQ(receive(trans1({record(period_start(5) + 2, 2), record(period_start(6), 3)})),
            client_job_outcome::handled);
  EXPECT_EQ(sequences(), (std::vector<int64_t>{1, 2, 3}));
  std::vector<std::vector<uint8_t>> acks = io.jobs_of(REQUEST_TYPE_MONEY_TRANS_ACK1);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].size(), 12u);
  EXPECT_EQ(get_u64le(acks[0].data() + 4), 2u);
  EXPECT_EQ(get_u64le(acks[1].data() + 4), 3u);
  EXPECT_EQ(receive(job_of(EVENT_TYPE_MONEY_TRANS1, 8 + 79)), client_job_outcome::failed);
}

TEST_F(MoneyHistory, TrimListingEveryBucketSendsAnEmptyBatch) {
  ASSERT_EQ(receive(trans1({record(period_start(5) + 1, 1), record(period_start(6) + 1, 2)})),
            client_job_outcome::handled);
  // The summaries are the client's own, so no bucket differs. The answer is still sent: 8 bytes of
  // head with a count of 0, and no range stays pending.
  ASSERT_EQ(receive(trim_of_own_summaries(-1)), client_job_outcome::handled);
  std::vector<std::vector<uint8_t>> batches = io.jobs_of(REQUEST_TYPE_MONEY_TRANS2);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].size(), 8u);
  EXPECT_EQ(get_u32le(batches[0].data() + 4), 0u);
  EXPECT_EQ(pending_money_ranges(), 0u);
}

TEST_F(MoneyHistory, DifferingBucketSendsItsRecords) {
  ASSERT_EQ(receive(trans1({record(period_start(5) + 1, 1), record(period_start(6) + 1, 2),
                            record(period_start(6) + 9, 3)})),
            client_job_outcome::handled);
  // Only period 6 is missing from the list, so its two records go out, while the one from period 5
  // stays. Their marks are at the end of each record: 8 + 79 for the first, 8 + 80 + 79 for the
  // second.
  ASSERT_EQ(receive(trim_of_own_summaries(6)), client_job_outcome::handled);
  std::vector<std::vector<uint8_t>> batches = io.jobs_of(REQUEST_TYPE_MONEY_TRANS2);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(get_u32le(batches[0].data() + 4), 2u);
  EXPECT_EQ(batches[0][8 + 79], 2);
  EXPECT_EQ(batches[0][8 + 80 + 79], 3);
  ASSERT_EQ(receive(job_of(EVENT_TYPE_MONEY_TRANS_ACK2, 4)), client_job_outcome::handled);
  EXPECT_EQ(io.jobs_of(REQUEST_TYPE_MONEY_TRANS2).size(), 1u);  // every range went out
  // A summary takes 28 bytes, so 27 after the head cannot be a whole one.
  EXPECT_EQ(receive(job_of(EVENT_TYPE_MONEY_TRIM2, 8 + 27)), client_job_outcome::failed);
}

// ---- Lag ----

TEST_F(Transfers, LagListReplacesThePreviousOne) {
  // Set first so that the test can see the arriving list clear it.
  set_lag_waiting();
  std::vector<uint8_t> lag = job_of(EVENT_TYPE_GET_LAG_INFO, 8 + 2 * 74);
  put_u32le(lag.data() + 4, 2);
  ASSERT_EQ(receive(lag), client_job_outcome::handled);
  lag_list list = copy_lag_list();
  EXPECT_EQ(list.count, 2u);
  EXPECT_FALSE(list.waiting);
  EXPECT_EQ(notes, (std::vector<note>{{23, 200}}));
  // The count now claims three entries, but the job still has room for two of 74 bytes.
  put_u32le(lag.data() + 4, 3);
  EXPECT_EQ(receive(lag), client_job_outcome::failed);
}

}  // namespace
}  // namespace tavrin

#include "transport/ring_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <vector>

#include "platform/owned_file.h"
#include "transport/recent_copy.h"

namespace tavrin {
namespace {

// A fresh folder per test, removed afterwards.
class RingStore : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("tavrin_ring_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder() const { return folder_.string(); }
  bool exists(uint32_t number) const { return std::filesystem::exists(cache_file_name(folder(), number)); }

  std::filesystem::path folder_;
};

TEST(RingLayout, MatchesTheFixedTable) {
  struct row {
    uint64_t incoming, outgoing;
    uint32_t size;
  } expected[channel_count] = {
      {0, 1048576, 1048576},        {2097152, 2101248, 4096},
      {2105344, 4202496, 2097152},  {6299648, 6561792, 262144},
      {6823936, 8921088, 2097152},  {11018240, 11019264, 1024},
      {11020288, 44574720, 33554432}, {78129152, 111683584, 33554432},
  };
  for (uint32_t c = 0; c < channel_count; ++c) {
    EXPECT_EQ(ring_store_layout.channels[c].incoming, expected[c].incoming) << c;
    EXPECT_EQ(ring_store_layout.channels[c].outgoing, expected[c].outgoing) << c;
    EXPECT_EQ(ring_store_layout.channels[c].size, expected[c].size) << c;
  }
  EXPECT_EQ(ring_store::incoming_position(3, 2), 3 * 145238016ull + 2105344);
  EXPECT_EQ(ring_store::outgoing_position(1023, 7), 1023 * 145238016ull + 111683584);
}

TEST_F(RingStore, RecordsWrapAroundTheRingEnd) {
  ring_store store;
  ASSERT_EQ(store.open(folder()), 0);
  const uint32_t size = 1024;  // channel 5
  uint64_t position = ring_store::incoming_position(2, 5);
  std::vector<uint8_t> record(300);
  std::iota(record.begin(), record.end(), uint8_t(7));
  // Starts 100 bytes before the end, at an offset that has wrapped u32 too.
  for (uint32_t start : {uint32_t(size - 100), uint32_t(0xFFFFFFFFu - 99), uint32_t(0)}) {
    uint32_t w = start, r = start;
    ASSERT_EQ(write_ring(store.file(), record.data(), uint32_t(record.size()), w, position, size), 0);
    EXPECT_EQ(w, start + 300);
    std::vector<uint8_t> back(300);
    ASSERT_EQ(read_ring(store.file(), back.data(), 300, r, position, size), 0);
    EXPECT_EQ(r, start + 300);
    EXPECT_EQ(back, record);
  }
  // Nothing spilled outside the ring.
  std::vector<uint8_t> before(16), after(16);
  EXPECT_EQ(file_read_at(store.file(), before.data(), 16, int64_t(position - 16)), 16);
  EXPECT_EQ(before, std::vector<uint8_t>(16, 0));
}

// A copy kept unwritten: reads see the stream as if it had been written
// (the ring with the copy laid over it), and a settle writes exactly the
// bytes the taking side has not taken, nothing else; a forgotten copy and
// a written one write nothing.
TEST_F(RingStore, UnwrittenCopyReadsAsTheStreamAndSettlesWhatIsNotTaken) {
  ring_store store;
  ASSERT_EQ(store.open(folder()), 0);
  const uint32_t size = 1024;  // channel 5
  const uint64_t position = ring_store::incoming_position(2, 5);
  const uint32_t length = 100;
  std::vector<uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), uint8_t(1));
  // The ring's own bytes before the copy is kept: all 0xEE.
  auto fill_ring = [&] {
    std::vector<uint8_t> old(size, 0xEE);
    uint32_t at = 0;
    ASSERT_EQ(write_ring(store.file(), old.data(), size, at, position, size), 0);
  };
  // What a stream byte is once written, and what the ring holds at the end.
  auto stream_byte = [&](uint32_t start, uint32_t offset) {
    uint32_t into = offset - start;
    return into < length ? bytes[into] : uint8_t(0xEE);
  };
  auto ring_bytes = [&](uint32_t start) {
    std::vector<uint8_t> out(size);
    uint32_t at = start;  // index i of the result: stream offset start + i
    EXPECT_EQ(read_ring(store.file(), out.data(), size, at, position, size), 0);
    return out;
  };
  struct row {
    const char* what;
    uint32_t start;
    int32_t taken;  // relative to start
  };
  const row rows[] = {
      {"nothing taken", 200, 0},
      {"taken behind the copy", 200, -50},
      {"partly taken", 200, 30},
      {"all taken", 200, 100},
      {"taken beyond", 200, 140},
      {"wraps the ring end", 970, 20},
      {"wraps the offsets", 0xFFFFFFC0u, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fill_ring();
    std::atomic<uint32_t> taken{r.start + uint32_t(r.taken)};
    recent_copy copy;
    EXPECT_EQ(copy.keep_unwritten(7, bytes.data(), length, r.start, {store.file(), position, size, &taken}).error, 0);
    // Reads in, across and beside the copy, before it is settled.
    struct request {
      int32_t from;  // relative to start
      uint32_t length;
    };
    for (request q : {request{10, 20}, request{-20, 40}, request{90, 30}, request{-10, 120},
                      request{105, 10}, request{-30, 20}}) {
      uint32_t offset = r.start + uint32_t(q.from);
      std::vector<uint8_t> got(q.length), want(q.length);
      for (uint32_t i = 0; i < q.length; ++i) want[i] = stream_byte(r.start, offset + i);
      ASSERT_EQ(copy.read_ring_through(7, got.data(), q.length, offset, store.file(), position, size), 0);
      EXPECT_EQ(got, want) << q.from << " " << q.length;
      // Another connection's ring is read as it is.
      ASSERT_EQ(copy.read_ring_through(8, got.data(), q.length, offset, store.file(), position, size), 0);
      EXPECT_EQ(got, std::vector<uint8_t>(q.length, 0xEE));
    }
    EXPECT_EQ(ring_bytes(r.start), std::vector<uint8_t>(size, 0xEE)) << "nothing written yet";
    EXPECT_TRUE(copy.unwritten());
    EXPECT_EQ(copy.settle().error, 0);
    EXPECT_FALSE(copy.unwritten());
    std::vector<uint8_t> want(size, 0xEE);
    for (int32_t i = std::max(r.taken, 0); i < int32_t(length); ++i) want[uint32_t(i)] = bytes[uint32_t(i)];
    EXPECT_EQ(ring_bytes(r.start), want);
    // Settled once only: a second settle or a drop writes nothing more.
    fill_ring();
    EXPECT_EQ(copy.settle().error, 0);
    EXPECT_EQ(copy.drop().error, 0);
    EXPECT_EQ(ring_bytes(r.start), std::vector<uint8_t>(size, 0xEE));
  }

  // Replacing or dropping an unwritten copy settles it; forgetting it or
  // replacing a written one does not; a failed settle names its connection.
  struct step_row {
    const char* what;
    int step;  // 0 keep, 1 keep_unwritten, 2 drop, 3 forget another then drop, 4 forget
    bool written;
  };
  for (const step_row& r : {step_row{"keep", 0, true}, step_row{"keep unwritten", 1, true},
                            step_row{"drop", 2, true}, step_row{"forget another, then drop", 3, true},
                            step_row{"forget", 4, false}}) {
    SCOPED_TRACE(r.what);
    fill_ring();
    std::atomic<uint32_t> taken{0};
    recent_copy copy;
    ASSERT_EQ(copy.keep_unwritten(7, bytes.data(), length, 0, {store.file(), position, size, &taken}).error, 0);
    uint8_t other[4] = {9, 9, 9, 9};
    settle_failure failure;
    if (r.step == 0) failure = copy.keep(3, other, 4, 500);
    if (r.step == 1) failure = copy.keep_unwritten(3, other, 4, 500, {store.file(), position, size, &taken});
    if (r.step == 2) failure = copy.drop();
    EXPECT_EQ(failure.error, 0);
    if (r.step == 3) {
      copy.forget(3);
      EXPECT_TRUE(copy.unwritten());
      EXPECT_EQ(copy.drop().error, 0);
    }
    if (r.step == 4) copy.forget(7);
    std::vector<uint8_t> want(size, 0xEE);
    if (r.written) std::copy(bytes.begin(), bytes.end(), want.begin());
    EXPECT_EQ(ring_bytes(0), want);
  }
  {
    std::atomic<uint32_t> taken{0};
    recent_copy copy;
    ASSERT_EQ(copy.keep_unwritten(7, bytes.data(), length, 0, {invalid_file, position, size, &taken}).error, 0);
    settle_failure failure = copy.keep(3, bytes.data(), 4, 0);
    EXPECT_LT(failure.error, 0);
    EXPECT_EQ(failure.connection, 7u);
    uint8_t out[4];
    EXPECT_TRUE(copy.read(3, out, 4, 0)) << "the new copy is kept all the same";
  }
}

TEST_F(RingStore, FarRingsAreSparse) {
  ring_store store;
  ASSERT_EQ(store.open(folder()), 0);
  uint8_t byte = 0x5A;
  uint32_t offset = 0;
  ASSERT_EQ(write_ring(store.file(), &byte, 1, offset, ring_store::outgoing_position(1023, 7),
                       ring_store_layout.channels[7].size), 0);
  struct stat st;
  ASSERT_EQ(::fstat(store.file(), &st), 0);
  EXPECT_GT(uint64_t(st.st_size), 148000000000ull);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20);
}

TEST_F(RingStore, ProcessesTakeDistinctNumbersAndStaleFilesGo) {
  // A crashed process left number 3 (no owner lock), and 0 is in use by a
  // living process (a child holding it).
  FILE* stale = std::fopen(cache_file_name(folder(), 3).c_str(), "w");
  ASSERT_NE(stale, nullptr);
  std::fclose(stale);

  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ring_store own;
    char number = own.open(folder()) == 0 ? char('0' + own.number()) : 'x';
    if (::write(from_child[1], &number, 1) != 1) ::_exit(2);
    char go;
    if (::read(to_child[0], &go, 1) != 1) ::_exit(3);
    ::_exit(0);  // ends without closing: the file stays, its lock goes
  }
  char child_number = 0;
  ASSERT_EQ(::read(from_child[0], &child_number, 1), 1);
  EXPECT_EQ(child_number, '0');
  EXPECT_FALSE(exists(3));  // the child's start removed the stale file

  ring_store mine;
  ASSERT_EQ(mine.open(folder()), 0);
  EXPECT_EQ(mine.number(), 1u);
  EXPECT_TRUE(exists(0));  // the living child's store was left alone

  char go = 'g';
  ASSERT_EQ(::write(to_child[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);

  // The dead child's file is stale now; ours is still owned.
  EXPECT_TRUE(exists(0));
  EXPECT_EQ(delete_stale_cache_files(folder()), 1);
  EXPECT_FALSE(exists(0));
  EXPECT_TRUE(exists(1));
  mine.close();
  EXPECT_FALSE(exists(1));
}

TEST_F(RingStore, RunsOutOfNames) {
  for (uint32_t n = 0; n < ring_store_names; ++n) {
    uint32_t number;
    file_handle file;
    ASSERT_EQ(create_cache_file(folder(), number, file), 0);
    ASSERT_EQ(number, n);
    file_close(file);  // the names stay taken; the files are stale now
  }
  // Without the clean-up every name is taken.
  uint32_t number;
  file_handle file;
  EXPECT_EQ(create_cache_file(folder(), number, file), ring_store_no_free_name);
  // With it, the stale files go and number 0 is free again.
  ring_store store;
  ASSERT_EQ(store.open(folder()), 0);
  EXPECT_EQ(store.number(), 0u);
  EXPECT_FALSE(exists(1));
}

TEST_F(RingStore, SpillContinuesTheStream) {
  ring_store store;
  ASSERT_EQ(store.open(folder()), 0);
  const uint32_t size = 262144;  // channel 3
  uint64_t position = ring_store::incoming_position(0, 3);
  // 100 unread bytes that straddle the ring end.
  uint32_t read = size * 5 - 40, received = read;
  std::vector<uint8_t> unread(100);
  std::iota(unread.begin(), unread.end(), uint8_t(1));
  ASSERT_EQ(write_ring(store.file(), unread.data(), 100, received, position, size), 0);

  spill_file spill;
  ASSERT_EQ(start_spill(spill, folder(), store.file(), position, size, read, received), 0);
  EXPECT_TRUE(spill.active);
  EXPECT_NE(spill.number, store.number());
  EXPECT_EQ(spill.base, read);
  EXPECT_EQ(start_spill(spill, folder(), store.file(), position, size, read, received), -1);

  std::vector<uint8_t> more(5000, 0xAB);
  ASSERT_EQ(write_spill(spill, more.data(), uint32_t(more.size()), received), 0);
  std::vector<uint8_t> all(5100);
  uint32_t r = read;
  ASSERT_EQ(read_spill(spill, all.data(), 5100, r), 0);
  EXPECT_EQ(r, received);
  EXPECT_TRUE(std::equal(unread.begin(), unread.end(), all.begin()));
  EXPECT_TRUE(std::equal(more.begin(), more.end(), all.begin() + 100));

  // Data may not run a full spill beyond its base.
  uint32_t far = spill.base + spill_capacity - 2;
  EXPECT_EQ(write_spill(spill, more.data(), 4, far), -1);

  uint32_t number = spill.number;
  ASSERT_EQ(close_spill_file(spill, folder()), 0);
  EXPECT_FALSE(spill.active);
  EXPECT_FALSE(exists(number));
  EXPECT_EQ(close_spill_file(spill, folder()), 0);
}

}  // namespace
}  // namespace tavrin

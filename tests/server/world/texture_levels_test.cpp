/*
 * Checks how the smaller levels of an uploaded texture are derived, and how an interrupted
 * derivation is resumed from a pending row in the parameter table. A test stores a picture
 * together with that row in one transaction, runs the derivation or the resume step, then compares
 * the stored levels, their blobs and the row. A probe is called as levels get stored: the fixture
 * installs one that records them, and the interruption test swaps it, in a forked child, for one
 * that ends the process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "server/core/tables/layout_parameter.h"
#include "images/container_blob.h"
#include "images/picture_levels.h"
#include "server/world/texture_levels.h"
#include "tests/images/picture_fixture.h"
#include "tests/server/world/world_fixture.h"

namespace tavrin::test {
namespace {

// The levels the probe saw stored, in order.
std::vector<uint8_t> probed_levels;
void record_level(uint8_t level) { probed_levels.push_back(level); }

// The level after which a forked child ends as if killed.
uint8_t stop_after_level = 0;
// _exit ends the process at once, without destructors or test teardown, so a transaction still
// open at that point is not finished. Status 0 tells the parent that the probe did the stopping,
// as the child itself uses 2 and 3.
void stop_process_after_level(uint8_t level) {
  if (level == stop_after_level) _exit(0);
}

struct pending_row {
  bool stored = false;
  uint8_t pending = 0, top_level = 0;
  bytes signature, rest_of_data;
};

// Looks the row up by its kind, with the rest of the buffer zero. The data bytes outside the three
// fields are gathered too, so that is_cleared notices a stray write there. The field values mean
// something only when stored is true.
pending_row read_pending_row() {
  uint8_t row[parameter_record_size] = {};
  put_u32le(row + parameter_kind, parameter_kind_texture_levels);
  pending_row out;
  server_transaction transaction;
  out.stored = find_row(server_tables[table_parameter], row, sizeof row, search_equal, "PRIMARY");
  out.pending = row[texture_levels_pending_offset];
  out.top_level = row[texture_levels_top_level_offset];
  out.signature.assign(row + texture_levels_signature_offset,
                       row + texture_levels_signature_offset + 16);
  // Every data byte apart from the three fields.
  for (uint32_t i = parameter_data_offset; i < parameter_record_size; ++i)
    if (i < texture_levels_pending_offset || i >= texture_levels_signature_offset + 16)
      out.rest_of_data.push_back(row[i]);
  return out;
}

// A missing row does not count as cleared: the row has to exist with its data zeroed.
bool is_cleared(const pending_row& row) {
  return row.stored && row.pending == 0 && row.top_level == 0 && row.signature == bytes(16, 0) &&
         std::all_of(row.rest_of_data.begin(), row.rest_of_data.end(), [](uint8_t b) { return b == 0; });
}

class TextureLevelsTest : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    signature_of(sig, 0x31);
    // The vector is a global, so levels recorded by an earlier test in the same process would
    // otherwise show up in this one.
    probed_levels.clear();
    set_texture_level_probe(record_level);
  }
  void TearDown() override {
    set_texture_level_probe(nullptr);
    WorldDatabaseTest::TearDown();
  }

  // The upload's transaction: the picture at its own level and the pending row.
  void upload(const bytes& blob, uint8_t level) {
    server_transaction transaction;
    // ASSERT_TRUE returns from upload on failure, so no pending row is set for a picture that was
    // not stored.
    ASSERT_TRUE(store_container(texture_container_kind, sig, level, uint32_t(blob.size()), blob.data()));
    set_pending_texture_levels(sig, level);
  }
  bytes level_blob(uint8_t level) {
    server_transaction transaction;
    return retrieve_container(texture_container_kind, sig, level);
  }
  std::vector<uint8_t> stored_levels() {
    std::vector<uint8_t> out;
    server_transaction transaction;
    // A level can span several pages, so counting page 0 lists it once. The comparisons with
    // levels_from also need the levels in ascending order.
    for (auto [level, page] : pages_of(texture_container_kind, sig))
      if (page == 0) out.push_back(level);
    return out;
  }

  uint8_t sig[16];
};

// Both ends are included and the result ascends: (8, 5) gives 5, 6, 7, 8.
std::vector<uint8_t> levels_from(int top, int bottom) {
  std::vector<uint8_t> out;
  for (int level = bottom; level <= top; ++level) out.push_back(uint8_t(level));
  return out;
}

TEST_F(TextureLevelsTest, UploadAtLevel8EndsWithEveryLevelAndAClearedRow) {
  rgba_image picture = photo_like(320, 256, 7);
  upload(upload_blob(picture, 0x01, 8, 0), 8);
  pending_row row = read_pending_row();
  EXPECT_EQ(row.pending, 1);
  EXPECT_EQ(row.top_level, 8);
  EXPECT_EQ(row.signature, bytes(sig, sig + 16));

  derive_texture_levels(sig, 8);

  // The order of the probe calls shows that the derivation works downwards, starting just below
  // the uploaded level.
  EXPECT_EQ(probed_levels, (std::vector<uint8_t>{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(stored_levels(), levels_from(8, 0));
  uint32_t width = 320, height = 256;
  for (int level = 7; level >= 0; --level) {
    // Halving rounds up, so no side can reach 0: width 320 goes 160, 80, 40, 20, 10, 5, 3, 2,
    // while height 256 reaches 1 at level 0.
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    bytes blob = level_blob(uint8_t(level));
    ASSERT_GE(blob.size(), container_blob_header_size);
    EXPECT_EQ(blob[blob_level], level);
    EXPECT_EQ(blob[blob_full_level], 8);
    rgba_image stored;
    ASSERT_EQ(unpack_container_blob(blob.data(), blob.size(), stored), 0) << level;
    EXPECT_EQ(stored.width, width) << level;
    EXPECT_EQ(stored.height, height) << level;
  }
  EXPECT_EQ(height, 1u);  // level 0: smaller side 1
  EXPECT_TRUE(is_cleared(read_pending_row()));
  // The derived level is stamped from the clock, while the uploaded one keeps its stamp of 0.
  EXPECT_GE(head_of(texture_container_kind, sig, 0).stamp, int64_t(fake_filetime));
  EXPECT_EQ(head_of(texture_container_kind, sig, 8).stamp, 0);
}

// A stored top level that cannot be decoded ends the derivation: a trace
// line, the row cleared, the levels stored before kept, nothing else made.
TEST_F(TextureLevelsTest, UndecodableTopLevelEndsTheDerivation) {
  struct unreadable {
    const char* what;
    bytes blob;
  };
  bytes good = upload_blob(photo_like(64, 64, 3), 0x01, 6, 0);
  bytes corrupt = good;
  // The header and the first 8 bytes after it stay intact, so the damage lies in the payload
  // alone.
  for (size_t i = container_blob_header_size + 8; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  bytes other_format = good;
  other_format[blob_format_and_class] = 0x02;
  bytes short_header(good.begin(), good.begin() + 12);
  const unreadable cases[] = {{"corrupt payload", corrupt},
                              {"format nibble 2", other_format},
                              {"shorter than the header", short_header}};
  uint8_t first = 0x40;
  for (const unreadable& c : cases) {
    SCOPED_TRACE(c.what);
    // A new signature per case keeps the levels stored by the case before out of stored_levels.
    signature_of(sig, first++);
    probed_levels.clear();
    bytes earlier = upload_blob(photo_like(32, 32, 4), 0x01, 5, 0);
    {
      server_transaction transaction;
      store_container(texture_container_kind, sig, 5, uint32_t(earlier.size()), earlier.data());
    }
    upload(c.blob, 6);
    trace_capture trace;

    derive_texture_levels(sig, 6);

    EXPECT_NE(trace.text().find("error: derive_texture_levels() : level 6 cannot be decoded"),
              std::string::npos);
    EXPECT_TRUE(probed_levels.empty());
    EXPECT_EQ(stored_levels(), levels_from(6, 5));
    EXPECT_EQ(level_blob(5), earlier);
    EXPECT_TRUE(is_cleared(read_pending_row()));
    // With the row cleared, a later start does not try the undecodable picture again.
    probed_levels.clear();
    resume_texture_levels();
    EXPECT_TRUE(probed_levels.empty());
  }
}

TEST_F(TextureLevelsTest, ResumeCreatesTheZeroedRowAndDerivesNothingWhenIdle) {
  EXPECT_FALSE(read_pending_row().stored);
  resume_texture_levels();
  EXPECT_TRUE(is_cleared(read_pending_row()));
  resume_texture_levels();
  EXPECT_TRUE(is_cleared(read_pending_row()));
  EXPECT_TRUE(probed_levels.empty());
}

// Level 0 has nothing below it, so the derivation stores no level and leaves the uploaded blob
// byte for byte as it was.
TEST_F(TextureLevelsTest, TopLevelZeroOnlyClearsTheRow) {
  bytes blob = upload_blob(photo_like(1, 3, 5), 0x01, 0, 0);
  upload(blob, 0);
  derive_texture_levels(sig, 0);
  EXPECT_TRUE(probed_levels.empty());
  EXPECT_EQ(stored_levels(), levels_from(0, 0));
  EXPECT_EQ(level_blob(0), blob);
  EXPECT_TRUE(is_cleared(read_pending_row()));
}

// A process that ends between two levels leaves the pending row; the next
// start stores the missing levels, keeps the stored ones as they were and
// clears the row, so a further start derives nothing.
TEST_F(TextureLevelsTest, KilledBetweenLevelsResumesAtTheNextStart) {
  bytes uploaded = upload_blob(photo_like(320, 256, 9), 0x01, 8, 0);
  std::string database = (folder_ / server_database_file).string();
  // The database is closed before the fork so that the child opens its own handle and the parent,
  // on reopening, sees what reached the file.
  ASSERT_EQ(close_server_database(), 0);
  stop_after_level = 5;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path, because returning would run the rest of the test
  // and the teardown a second time. A failure there reaches the parent through the exit status.
  if (child == 0) {
    if (open_server_database(database) != 0) _exit(2);
    {
      server_transaction transaction;
      store_container(texture_container_kind, sig, 8, uint32_t(uploaded.size()), uploaded.data());
      set_pending_texture_levels(sig, 8);
    }
    set_texture_level_probe(stop_process_after_level);
    derive_texture_levels(sig, 8);
    _exit(3);  // the probe did not stop it
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(open_server_database(database), 0);

  // Levels 7, 6 and 5 outlive the sudden end of the child, so a level is already committed when
  // the probe is called for it.
  EXPECT_EQ(stored_levels(), levels_from(8, 5));
  pending_row row = read_pending_row();
  EXPECT_EQ(row.pending, 1);
  EXPECT_EQ(row.top_level, 8);
  EXPECT_EQ(row.signature, bytes(sig, sig + 16));
  std::vector<bytes> before;
  for (uint8_t level = 5; level <= 8; ++level) before.push_back(level_blob(level));
  size_t pages_before = pages_of(texture_container_kind, sig).size();
  EXPECT_TRUE(listings().empty());  // level 0 not stored yet

  resume_texture_levels();

  EXPECT_EQ(stored_levels(), levels_from(8, 0));
  for (uint8_t level = 5; level <= 8; ++level) EXPECT_EQ(level_blob(level), before[level - 5]);
  // The five missing levels, 4 down to 0, take one page each.
  EXPECT_EQ(pages_of(texture_container_kind, sig).size(), pages_before + 5);
  EXPECT_EQ(listings().size(), 1u);
  EXPECT_TRUE(is_cleared(read_pending_row()));
  EXPECT_EQ(get_u16le(&level_blob(0)[blob_height]), 1);

  probed_levels.clear();
  resume_texture_levels();
  EXPECT_TRUE(probed_levels.empty());
  EXPECT_EQ(stored_levels(), levels_from(8, 0));
}

}  // namespace
}  // namespace tavrin::test

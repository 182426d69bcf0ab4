/*
 * Drives the queue that fetches containers the cache lacks over channel 7, using a cache database
 * in a test folder and a fake connection. Requests, cancellations and promotions are first queued,
 * then sorted into maps 0 to 2 by priority. A tick, run_steps, builds what the cache can serve,
 * sends the rest as a batch and keeps it in map 3 as in flight until a reply arrives. Tests that
 * look at a map before anything is sent call the single serve steps instead. Builds and mesh
 * arrivals are recorded through hooks, and batches() reads the sent jobs and empties the record.
 */
#include "client/core/container_download_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/cached_containers.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "protocol/jobs_containers.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/images/picture_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// Wraps the array so that a signature can be returned by value and passed as a temporary.
struct sig16 {
  uint8_t b[16] = {};
};
// The number sits in the first four bytes, where the hooks and batches() read it back. The fixed
// last byte keeps sig_of(0) from being all zero.
sig16 sig_of(uint32_t n) {
  sig16 s;
  put_u32le(s.b, n);
  s.b[15] = 0x5A;
  return s;
}

// The defaulted comparison lets a test compare the whole list of builds, order included.
struct built {
  uint8_t kind, level;
  uint32_t n;
  bool operator==(const built&) const = default;
};

// One container reply entry with its content.
void append_reply_entry(std::vector<uint8_t>& job, uint8_t kind, uint8_t level, const sig16& s,
                        const std::vector<uint8_t>& content) {
  uint8_t head[container_reply_entry::size] = {};
  head[container_reply_entry::kind] = kind;
  head[container_reply_entry::stored] = level;
  std::memcpy(head + container_reply_entry::signature, s.b, 16);
  // The length is taken from the content, so an entry made here fits its job; tests that need a
  // bad one damage the bytes afterwards.
  put_u32le(head + container_reply_entry::length, uint32_t(content.size()));
  job.insert(job.end(), head, head + sizeof head);
  job.insert(job.end(), content.begin(), content.end());
}

std::vector<uint8_t> reply_head(uint8_t tag) {
  std::vector<uint8_t> job(reply_containers_slow::head_size, 0);
  put_u32le(job.data(), REPLY_TYPE_CONTAINERS_SLOW);
  job[reply_containers_slow::tag] = tag;
  return job;
}

class DownloadQueue : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    make_queue();
  }
  // Replaces the queue with an empty one whose hooks read and write the fixture's members. A test
  // can thus change loading or radius_growing between two ticks.
  void make_queue() {
    download_queue_hooks hooks;
    hooks.world_loading = [this] { return loading; };
    hooks.loading_radius_growing = [this] { return radius_growing; };
    hooks.build = [this](uint8_t kind, uint8_t level, const uint8_t signature[16]) {
      builds.push_back({kind, level, get_u32le(signature)});
    };
    hooks.mesh_arrived = [this](const uint8_t signature[16]) { meshes.push_back(get_u32le(signature)); };
    queue = std::make_unique<container_download_queue>(hooks);
  }
  void TearDown() override {
    queue.reset();
    CacheFolder::TearDown();
  }
  void request(uint8_t priority, uint32_t n, uint8_t kind = 12, uint8_t level = 0) {
    queue->queue_container_request_kind(priority, sig_of(n).b, level, kind);
  }
  // Whatever its name suggests, the call without a priority queues a cancellation. For a mesh,
  // level names the build bit to withdraw.
  void cancel(uint32_t n, uint8_t kind = 12, uint8_t level = 0) {
    queue->queue_container_request(kind, level, sig_of(n).b);
  }
  // Maps 0 to 2 hold what waits at that priority, map 3 what has been sent and not yet answered.
  bool pending_in(uint32_t map, uint32_t n, uint8_t kind = 12) {
    return queue->map(map).count(container_key_of(kind, sig_of(n).b)) == 1;
  }
  // The signature numbers of the batches sent, one list per job.
  std::vector<std::vector<uint32_t>> batches() {
    std::vector<std::vector<uint32_t>> out;
    for (const put_record& r : io.puts) {
      EXPECT_EQ(r.channel, 7);
      EXPECT_EQ(r.connection, 3u);
      EXPECT_EQ(get_u32le(r.job.data()), uint32_t(REQUEST_TYPE_LOAD_CONTAINERS_SLOW));
      // Behind the 5-byte head there must be whole entries and nothing left over.
      EXPECT_EQ((r.job.size() - 5) % container_request_entry::size, 0u);
      std::vector<uint32_t> list;
      for (size_t at = 5; at + container_request_entry::size <= r.job.size(); at += container_request_entry::size)
        list.push_back(get_u32le(&r.job[at + container_request_entry::signature]));
      out.push_back(list);
    }
    // Emptied so that the next call reports only later jobs. Some tests call batches() just for
    // this.
    io.puts.clear();
    return out;
  }
  // Commits in a transaction of its own before the queue runs, so a tick afterwards finds the
  // container stored.
  void cache(uint32_t n, uint8_t kind = 12) {
    std::vector<uint8_t> content(40, uint8_t(n));
    ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
    cache_container_blob(kind, sig_of(n).b, content.data(), uint32_t(content.size()));
    ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  }

  fake_client_io io;
  fake_io_scope scope{io};
  bool loading = true, radius_growing = false;
  std::vector<built> builds;
  std::vector<uint32_t> meshes;
  std::unique_ptr<container_download_queue> queue;
};

// The build hook gets the level that was asked for, 3, and nothing stays pending at priority 1.
TEST_F(DownloadQueue, ACachedContainerIsBuiltInTheSameTickAndNeverRequested) {
  cache(7);
  request(1, 7, 12, 3);
  queue->run_steps();
  EXPECT_EQ(builds, (std::vector<built>{{12, 3, 7}}));
  EXPECT_TRUE(io.puts.empty());
  EXPECT_EQ(queue->pending_count(1), 0u);
}

TEST_F(DownloadQueue, APictureCachedAtItsFullLevelServesAHigherWantedLevel) {
  // 16 is 2 to the power 4, so nothing better than level 4 exists. The request for level 8 is met
  // from the cache, and the build is still told 8.
  rgba_image picture = photo_like(16, 16, 1);  // full level 4
  bytes blob = upload_blob(picture, 0x01, 4, 0);
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  ASSERT_TRUE(cache_container_blob(cached_picture_kind, sig_of(3).b, blob.data(), uint32_t(blob.size())));
  bytes lower = upload_blob(photo_like(64, 64, 2), 0x01, 2, 0);
  lower[blob_full_level] = 6;  // only level 2 of a level-6 picture
  ASSERT_TRUE(cache_container_blob(cached_picture_kind, sig_of(4).b, lower.data(), uint32_t(lower.size())));
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  request(0, 3, cached_picture_kind, 8);
  // Container 4 is cached at level 2 of 6. The requests for 2 and 5 become one entry: it is built
  // at level 2 with what is there, and asked for once because 5 is not met.
  request(0, 4, cached_picture_kind, 2);
  request(0, 4, cached_picture_kind, 5);  // merged: asked for
  queue->run_steps();
  EXPECT_EQ(builds, (std::vector<built>{{cached_picture_kind, 8, 3}, {cached_picture_kind, 2, 4}}));
  EXPECT_EQ(batches(), (std::vector<std::vector<uint32_t>>{{4}}));
}

// The two calls fare differently while loading is false: the request is kept for later, the
// cancellation is dropped at once. Had it been kept, it would have removed the older request and
// no batch would follow.
TEST_F(DownloadQueue, NothingRunsWhileTheWorldIsNotLoading) {
  loading = false;
  request(0, 1);
  cancel(1);
  queue->run_steps();
  EXPECT_TRUE(io.puts.empty());
  loading = true;
  queue->run_steps();  // the cancellation was never queued
  EXPECT_EQ(batches(), (std::vector<std::vector<uint32_t>>{{1}}));
}

TEST_F(DownloadQueue, TheSameSignatureTwiceAtOnePriorityGoesOnce) {
  request(1, 5);
  request(1, 5);
  request(1, 6);
  queue->run_steps();
  EXPECT_EQ(batches(), (std::vector<std::vector<uint32_t>>{{5, 6}}));
  EXPECT_EQ(queue->pending_count(3), 2u);
  EXPECT_EQ(queue->in_flight(), 2u);
  // More urgent than the first request, yet an entry in flight is neither moved to map 0 nor sent
  // again.
  request(0, 5);  // in flight: only updated
  queue->run_steps();
  EXPECT_TRUE(batches().empty());
}

TEST_F(DownloadQueue, CancellationRules) {
  struct row {
    const char* name;
    std::function<void()> steps;
    bool sent;
  } table[] = {
      {"a pending request is removed",
       [this] {
         request(2, 1);
         queue->serve_priority_queues();
         cancel(1);
       },
       false},
      {"a cancellation older than the request leaves it",
       [this] {
         // The request is already in its map when the tick serves the cancellation, so the order
         // of the two calls must decide, not the order of serving.
         cancel(1);
         request(2, 1);
         queue->serve_priority_queues();
       },
       true},
      {"a request already sent cannot be cancelled",
       [this] {
         request(0, 1);
         queue->run_steps();
         // Drops the first batch from the record, so the row's count shows only whether the second
         // request sends another.
         io.puts.clear();
         cancel(1);
         queue->serve_cancel_queue();
         EXPECT_TRUE(pending_in(3, 1));
         request(0, 1);  // merged into the one in flight
       },
       false},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    // A new queue for each row, because the second row leaves signature 1 in flight, and the third
    // would then be merged into it and send nothing.
    make_queue();
    r.steps();
    queue->run_steps();
    EXPECT_EQ(batches().size(), r.sent ? 1u : 0u);
  }
}

// For a mesh the level is a set of bits. Requests for 1 and 2 merge to 3, cancelling 1 leaves 2,
// and cancelling 2 leaves no bit, which removes the entry.
TEST_F(DownloadQueue, AMeshKeepsOneRequestPerBuildBit) {
  request(1, 9, cached_mesh_kind, 1);
  request(1, 9, cached_mesh_kind, 2);
  queue->serve_priority_queues();
  ASSERT_TRUE(pending_in(1, 9, cached_mesh_kind));
  EXPECT_EQ(queue->map(1).begin()->second.level, 3);
  cancel(9, cached_mesh_kind, 1);
  queue->serve_cancel_queue();
  ASSERT_TRUE(pending_in(1, 9, cached_mesh_kind));
  EXPECT_EQ(queue->map(1).begin()->second.level, 2);
  cancel(9, cached_mesh_kind, 2);
  queue->serve_cancel_queue();
  EXPECT_FALSE(pending_in(1, 9, cached_mesh_kind));
  EXPECT_EQ(queue->pending_count(1), 0u);
}

// Signature 1 goes from map 2 to map 0 by a second request, signature 2 from map 2 to map 1 by a
// promotion. The counts show that entries are moved, not copied.
TEST_F(DownloadQueue, AMoreUrgentRequestOrAPromotionMovesAPendingEntry) {
  request(2, 1);
  request(2, 2);
  queue->serve_priority_queues();
  request(0, 1);
  queue->queue_promotion(12, sig_of(2).b);
  queue->serve_priority_queues();
  queue->serve_promotion_queue();
  EXPECT_TRUE(pending_in(0, 1));
  EXPECT_TRUE(pending_in(1, 2));
  EXPECT_EQ(queue->pending_count(0), 1u);
  EXPECT_EQ(queue->pending_count(1), 1u);
  EXPECT_EQ(queue->pending_count(2), 0u);
}

TEST_F(DownloadQueue, PriorityTwoWaitsWhileTheLoadingRadiusGrows) {
  radius_growing = true;
  request(2, 3);
  request(1, 2);
  request(0, 1);
  queue->run_steps();
  // The requests came in the order 3, 2, 1; the batch lists priority 0 before priority 1, and 3
  // stays behind in map 2.
  EXPECT_EQ(batches(), (std::vector<std::vector<uint32_t>>{{1, 2}}));
  EXPECT_TRUE(pending_in(2, 3));
  radius_growing = false;
  queue->run_steps();
  EXPECT_EQ(batches(), (std::vector<std::vector<uint32_t>>{{3}}));
}

// The 120 requests of priority 0 go out together although they pass the limit. With 120 in flight
// there is no room below 100, so the five of priority 1 keep waiting.
TEST_F(DownloadQueue, OnlyPassZeroGoesBeyondOneHundredInFlight) {
  for (uint32_t n = 0; n < 120; ++n) request(0, n);
  for (uint32_t n = 1000; n < 1005; ++n) request(1, n);
  queue->run_steps();
  auto sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 120u);
  EXPECT_EQ(queue->pending_count(1), 5u);
}

// One tick sends one job. Of 9500 entries 9000 move to map 3, and the other 500 stay in map 0 for
// a later tick.
TEST_F(DownloadQueue, ABatchHoldsAtMostNineThousandEntries) {
  for (uint32_t n = 0; n < 9500; ++n) request(0, n);
  queue->run_steps();
  auto sent = batches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 9000u);
  EXPECT_EQ(queue->pending_count(0), 500u);
  EXPECT_EQ(queue->pending_count(3), 9000u);
}

TEST_F(DownloadQueue, AReplyIsStoredThenBuiltOnceForWhatWasAsked) {
  request(0, 4, 12, 0);
  request(0, 5, cached_mesh_kind, 2);
  queue->run_steps();
  // Called only to check and discard the sent batch.
  batches();
  std::vector<uint8_t> reply = reply_head(0);
  std::vector<uint8_t> sound(9000, 0x33);
  append_reply_entry(reply, 12, 0, sig_of(4), sound);
  append_reply_entry(reply, cached_mesh_kind, 0, sig_of(5), std::vector<uint8_t>(50, 1));
  ASSERT_EQ(queue->treat_reply_containers_slow(reply.data(), uint32_t(reply.size())), 0);
  // The mesh was stored as level 0 but asked for with bit 2, and the build gets the 2: what to
  // build comes from the request, not from the reply.
  EXPECT_EQ(builds, (std::vector<built>{{12, 0, 4}, {cached_mesh_kind, 2, 5}}));
  EXPECT_EQ(meshes, (std::vector<uint32_t>{5}));
  EXPECT_EQ(queue->pending_count(3), 0u);
  EXPECT_EQ(queue->in_flight(), 0u);
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  EXPECT_EQ(read_cached_container(12, 0, sig_of(4).b), sound);
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  // The same reply again: stored, not built twice.
  ASSERT_EQ(queue->treat_reply_containers_slow(reply.data(), uint32_t(reply.size())), 0);
  EXPECT_EQ(builds.size(), 2u);
}

TEST_F(DownloadQueue, AReplyEntryThatDoesNotFitRejectsTheJob) {
  std::vector<uint8_t> good = reply_head(0);
  append_reply_entry(good, 12, 0, sig_of(1), std::vector<uint8_t>(10, 1));
  std::vector<uint8_t> truncated = good;
  truncated.pop_back();
  std::vector<uint8_t> cut_head = good;
  // Taking off the 10 content bytes and 3 more leaves an entry head that is three bytes short.
  cut_head.resize(cut_head.size() - 10 - 3);
  std::vector<uint8_t> over_limit = reply_head(0);
  append_reply_entry(over_limit, 12, 0, sig_of(2), {});
  put_u32le(&over_limit[5 + container_reply_entry::length], download_content_limit + 1);
  // Appends as many bytes as the length claims, so the entry is complete and only the content
  // limit is exceeded.
  over_limit.resize(over_limit.size() + download_content_limit + 1);
  struct row {
    const char* name;
    const std::vector<uint8_t>* job;
  } table[] = {{"content cut", &truncated}, {"entry head cut", &cut_head}, {"over 10 MiB", &over_limit}};
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    EXPECT_LT(queue->treat_reply_containers_slow(r.job->data(), uint32_t(r.job->size())), 0);
  }
  // The same reply uncut is accepted, though nobody asked for its container. The first two
  // refusals are therefore due to the cuts alone.
  EXPECT_EQ(queue->treat_reply_containers_slow(good.data(), uint32_t(good.size())), 0);
}

}  // namespace
}  // namespace tavrin

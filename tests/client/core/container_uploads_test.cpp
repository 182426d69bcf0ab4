// The three upload queues against a recording transport: the server's
// answers are scripted replies to each TEST_CONTAINERS_EXIST, the contents
// come from a real INVENTORY.DB and land in a real client cache.
#include "client/core/container_uploads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "client/core/cached_containers.h"
#include "client/core/client_events.h"
#include "client/core/client_job_table.h"
#include "client/core/client_stand_ins.h"
#include "client/core/inventory_calls.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "inventory/appearance_senders.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_rows.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_objects.h"
#include "protocol/object_container_format.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/images/picture_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

std::array<uint8_t, 16> sig_of(uint8_t n) {
  std::array<uint8_t, 16> s{};
  s.fill(n);
  return s;
}

upload_entry entry(uint8_t kind, uint8_t n) { return upload_entry{kind, sig_of(n)}; }

// A job shorter than the four type bytes reads as type 0 instead of being read past its end.
uint32_t type_of(const std::vector<uint8_t>& job) { return job.size() >= 4 ? get_u32le(job.data()) : 0; }

class UploadQueues : public CacheFolder {
 protected:
  // The two take calls are made only to throw away what earlier tests left behind, so a later take
  // returns just what this test caused.
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    empty_rezz_upload_queue();
    empty_item_upload_queue();
    empty_attach_upload_queue();
    take_client_events();
    take_stand_in_calls();
  }
  // Emptied here as well as in SetUp, because a test that stops at a failed ASSERT can leave
  // records in the global queues.
  void TearDown() override {
    empty_rezz_upload_queue();
    empty_item_upload_queue();
    empty_attach_upload_queue();
    CacheFolder::TearDown();
  }

  // The inventory holds `content` under (kind, n).
  void store(uint8_t kind, uint8_t n, const std::vector<uint8_t>& content) {
    inventory_transaction transaction;
    store_inventory_container(kind, sig_of(n).data(), content.data(), uint32_t(content.size()));
    // A failed ASSERT ends only store(), not the test that called it, so later failures in the
    // same test may just follow from this one.
    ASSERT_EQ(transaction.commit(), 0);
  }
  // A picture container, as the inventory keeps it.
  std::vector<uint8_t> picture(uint32_t seed) {
    // The seed makes the pixels differ, so two pictures of one test can be told apart by their
    // content alone.
    bytes blob = upload_blob(photo_like(16, 16, seed), 0x01, 4, 0);
    return std::vector<uint8_t>(blob.begin(), blob.end());
  }
  bool fully_cached(uint8_t kind, uint8_t n) {
    // The lookup runs inside a cache transaction. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value. With true as the last argument a reduced copy does not count
    // as cached, which the reduced-level test relies on.
    EXPECT_EQ(db_begin_transaction(cache_tables.database), 0);
    bool is = is_container_cached(kind, sig_of(n).data(), true);
    EXPECT_EQ(db_end_transaction(cache_tables.database), 0);
    return is;
  }

  // Runs a queue to its end as the channel-6 thread would: one step per
  // READY_TO_SEND, and every test request answered through the job table
  // with `stored` (kind, signature byte) -> 1. Returns the jobs put.
  std::vector<std::vector<uint8_t>> run(const std::function<void()>& drive, const std::function<uint32_t()>& length,
                                        const std::map<std::pair<uint8_t, uint8_t>, uint8_t>& stored) {
    // Starts behind the jobs already recorded, so a test request the caller answered by hand is
    // not answered twice. The returned list still holds the earlier jobs: with one job put before
    // the call, jobs[0] is that one.
    size_t seen = io.puts.size();
    // The limit of 100 turns ends the loop when a queue stops moving, where waiting for an empty
    // queue alone would hang the test.
    for (int turn = 0; turn < 100 && length() != 0; ++turn) {
      drive();
      // The size is read again on each pass because answering a request steps the queue, and that
      // step may put further jobs.
      for (; seen < io.puts.size(); ++seen) {
        // Copied, not referenced: a job put while the answer is dispatched can grow io.puts and
        // move its records.
        const std::vector<uint8_t> test = io.puts[seen].job;
        if (type_of(test) != REQUEST_TYPE_TEST_CONTAINERS_EXIST) continue;
        answer(test, stored);
      }
    }
    std::vector<std::vector<uint8_t>> jobs;
    for (const put_record& r : io.puts) jobs.push_back(r.job);
    return jobs;
  }
  void answer(const std::vector<uint8_t>& test, const std::map<std::pair<uint8_t, uint8_t>, uint8_t>& stored) {
    std::vector<uint8_t> reply(reply_test_containers_exist::head_size);
    put_u32le(reply.data(), REPLY_TYPE_TEST_CONTAINERS_EXIST);
    // The five bytes behind the type are echoed from the request, so the reply carries the same
    // request fields back to the queue.
    std::memcpy(reply.data() + 4, test.data() + 4, 5);
    const uint8_t kind = test[request_test_containers_exist::kind];
    // One answer byte per 16-byte signature, in the order of the request, since the reply repeats
    // no signatures. The first byte is enough to look one up because sig_of() fills all 16 with
    // the same number. What `stored` does not list is answered 0: with only {12, 1} stored, a
    // request for 1 and 2 gets the bytes 1, 0.
    for (size_t at = request_test_containers_exist::head_size; at + 16 <= test.size(); at += 16) {
      auto found = stored.find({kind, test[at]});
      reply.push_back(found == stored.end() ? 0 : found->second);
    }
    ASSERT_EQ(dispatch_client_job(6, 3, reply), client_job_outcome::handled);
  }

  static std::vector<uint32_t> types(const std::vector<std::vector<uint8_t>>& jobs) {
    std::vector<uint32_t> out;
    for (const auto& j : jobs) out.push_back(type_of(j));
    return out;
  }
  // The kind and first signature byte of every PUT_CONTAINER, in order.
  static std::vector<std::pair<uint8_t, uint8_t>> puts_of(const std::vector<std::vector<uint8_t>>& jobs,
                                                          const std::map<std::vector<uint8_t>, uint8_t>& names) {
    std::vector<std::pair<uint8_t, uint8_t>> out;
    for (const auto& j : jobs) {
      if (type_of(j) != REQUEST_TYPE_PUT_CONTAINER) continue;
      std::vector<uint8_t> content(j.begin() + request_put_container::head_size, j.end());
      // A put job holds only type, kind and content, so the signature byte is found again through
      // the content. The contents in `names` must therefore differ from one another; an unknown
      // content shows up as 0.
      auto found = names.find(content);
      out.emplace_back(j[request_put_container::kind], found == names.end() ? 0 : found->second);
    }
    return out;
  }

  fake_client_io io;
  fake_io_scope scope{io};
};

constexpr uint32_t TEST = REQUEST_TYPE_TEST_CONTAINERS_EXIST, PUT = REQUEST_TYPE_PUT_CONTAINER;

// A mesh and its two textures, with the server holding some of them.
TEST_F(UploadQueues, OnlyWhatTheServerLacksGoesUpBeforeTheAttachRequest) {
  const std::vector<uint8_t> mesh(300, 7), texture_a = picture(1), texture_b = picture(2);
  store(0, 10, mesh);
  store(1, 11, texture_a);
  store(1, 12, texture_b);
  const std::map<std::vector<uint8_t>, uint8_t> names{{mesh, 10}, {texture_a, 11}, {texture_b, 12}};
  // The containers are listed as mesh 10, then textures 11 and 12, and the list is worked off from
  // its end, so with nothing stored they go up as 12, 11, 10.
  struct row {
    const char* name;
    std::map<std::pair<uint8_t, uint8_t>, uint8_t> stored;
    std::vector<std::pair<uint8_t, uint8_t>> uploads;  // in order
  } table[] = {
      {"everything stored", {{{0, 10}, 1}, {{1, 11}, 1}, {{1, 12}, 1}}, {}},
      {"one texture missing", {{{0, 10}, 1}, {{1, 11}, 1}}, {{1, 12}}},
      {"nothing stored: last entry first", {}, {{1, 12}, {1, 11}, {0, 10}}},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    // run() returns everything in io.puts, so jobs left from the previous row would show up in
    // this row's list.
    io.puts.clear();
    take_client_events();
    attach_upload_record record;
    record.slot = 5;
    record.object = sig_of(10);
    record.notify_id = 77;
    record.upload.containers = {entry(0, 10), entry(1, 11), entry(1, 12)};
    append_upload_record(record);
    // Clears the finished steps, so the check at the end of the row sees the attachments step
    // ended by this record and not by the row before.
    reset_appearance_senders();
    std::vector<std::vector<uint8_t>> jobs = run(drive_attach_uploads, attach_queue_length, r.stored);
    // One test request covers one kind. The three containers give two requests: kind 0 with one
    // signature and kind 1 with two, hence the 32 bytes behind the head of jobs[1]. With one
    // texture missing the whole list is TEST, TEST, PUT, ATTACH_OBJECT.
    std::vector<uint32_t> expected{TEST, TEST};  // kinds 0 and 1
    for (size_t i = 0; i < r.uploads.size(); ++i) expected.push_back(PUT);
    expected.push_back(REQUEST_TYPE_ATTACH_OBJECT);
    EXPECT_EQ(types(jobs), expected);
    EXPECT_EQ(puts_of(jobs, names), r.uploads);
    EXPECT_EQ(jobs[0][request_test_containers_exist::kind], 0);
    // The request number tells which queue the answer belongs to; the item queue sends
    // item_upload_code in the same place.
    EXPECT_EQ(get_u32le(jobs[0].data() + request_test_containers_exist::request_number), attach_upload_code);
    EXPECT_EQ(jobs[1].size(), request_test_containers_exist::head_size + 32);
    const std::vector<uint8_t>& attach = jobs.back();
    // The size is asserted first because the checks below read at fixed offsets.
    ASSERT_EQ(attach.size(), request_attach_object::size);
    EXPECT_EQ(get_u32le(attach.data() + request_attach_object::slot), 5u);
    EXPECT_EQ(get_u32le(attach.data() + request_attach_object::notify_id), 77u);
    std::vector<client_event> events = take_client_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, client_event_new_attachment);
    EXPECT_EQ(get_u32le(events[0].data.data()), 5u);
    EXPECT_TRUE(clothes_step_done(clothes_step_attachments));
  }
  // The test wrote this texture only to the inventory, so its presence in the cache comes from the
  // queue's own work.
  EXPECT_TRUE(fully_cached(1, 12));
}

TEST_F(UploadQueues, EachReadyToSendTakesOneUpload) {
  store(12, 1, std::vector<uint8_t>(40, 1));
  store(12, 2, std::vector<uint8_t>(40, 2));
  attach_upload_record record;
  record.upload.containers = {entry(12, 1), entry(12, 2)};
  append_upload_record(record);
  drive_attach_uploads();
  ASSERT_EQ(io.puts.size(), 1u);
  answer(io.puts[0].job, {});  // the reply's own step starts the record
  // Taking the answer puts no job by itself; the first put waits for the next drive.
  EXPECT_EQ(io.puts.size(), 1u);
  std::vector<size_t> after_each;
  for (int i = 0; i < 3; ++i) {
    drive_attach_uploads();
    after_each.push_back(io.puts.size());
  }
  // The test request is job 1. The three steps then put container 2, container 1 and the attach
  // request, one at a time, so the count goes 2, 3, 4.
  EXPECT_EQ(after_each, (std::vector<size_t>{2, 3, 4}));
  EXPECT_EQ(io.puts[1].job[request_put_container::head_size], 2);  // the last entry first
  EXPECT_EQ(type_of(io.puts[3].job), REQUEST_TYPE_ATTACH_OBJECT);
  EXPECT_EQ(attach_queue_length(), 0u);
}

// An answer that does not count the record's containers of its kind takes
// nothing off the list: everything of the kind goes up.
TEST_F(UploadQueues, AnAnswerOfTheWrongCountIsTracedAndEverythingGoesUp) {
  store(12, 1, std::vector<uint8_t>(40, 1));
  store(12, 2, std::vector<uint8_t>(40, 2));
  struct row {
    const char* name;
    std::vector<uint8_t> answers;
    size_t puts;
    bool traced;
  } table[] = {
      {"both stored", {1, 1}, 0, false},
      {"one answer short", {1}, 2, true},
      {"one answer over", {1, 1, 1}, 2, true},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    io.puts.clear();
    attach_upload_record record;
    record.upload.containers = {entry(12, 1), entry(12, 2)};
    append_upload_record(record);
    drive_attach_uploads();
    ASSERT_EQ(io.puts.size(), 1u);
    const std::vector<uint8_t> test = io.puts[0].job;
    ASSERT_EQ(type_of(test), TEST);
    // Built by hand because answer() gives exactly one byte per signature and so cannot produce a
    // wrong count.
    std::vector<uint8_t> reply(reply_test_containers_exist::head_size);
    put_u32le(reply.data(), REPLY_TYPE_TEST_CONTAINERS_EXIST);
    std::memcpy(reply.data() + 4, test.data() + 4, 5);
    reply.insert(reply.end(), r.answers.begin(), r.answers.end());
    // Tracing starts just before the answer is dispatched and runs until the queue is empty, so
    // the trace covers the answer and the steps after it.
    start_trace();
    ASSERT_EQ(dispatch_client_job(6, 3, reply), client_job_outcome::handled);
    for (int turn = 0; turn < 10 && attach_queue_length() != 0; ++turn) drive_attach_uploads();
    const std::string trace = stop_trace();
    // Checked in both directions: the row with the right count must leave no warning.
    EXPECT_EQ(trace.find("warning: upload_queue_answers() : ") != std::string::npos, r.traced) << trace;
    std::vector<uint32_t> expected{TEST};
    // Inserts r.puts copies of PUT. For the row with one answer too few that is TEST, PUT, PUT,
    // ATTACH_OBJECT, although the single answer said stored.
    expected.insert(expected.end(), r.puts, PUT);
    expected.push_back(REQUEST_TYPE_ATTACH_OBJECT);
    std::vector<std::vector<uint8_t>> jobs;
    for (const put_record& p : io.puts) jobs.push_back(p.job);
    EXPECT_EQ(types(jobs), expected);
    EXPECT_EQ(attach_queue_length(), 0u);
  }
}

TEST_F(UploadQueues, ACancelledAttachSendsNothingAndStillEndsTheStep) {
  attach_upload_record record;
  record.cancelled = true;
  append_upload_record(record);
  reset_appearance_senders();
  std::vector<std::vector<uint8_t>> jobs = run(drive_attach_uploads, attach_queue_length, {});
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(take_client_events().empty());
  EXPECT_TRUE(clothes_step_done(clothes_step_attachments));
}

// The wearing code's requests: a worn object names its own container, its
// meshes and its items; taking it off cancels what is still queued for the
// slot and sends the request with the null object.
TEST_F(UploadQueues, AWornObjectGoesUpWithItsContainersAndTakingItOffCancelsItsRequest) {
  namespace f = object_container_format;
  // A header and one item entry. The first part names mesh 21 and the entry names item content 22.
  // queue_worn_attach() is given only signature 20, so it can learn of the other two only from
  // this stored content.
  std::vector<uint8_t> object(f::header_size + f::entry_size);
  object[f::part_count] = 1;
  std::memcpy(&object[f::first_part + f::part_mesh], sig_of(21).data(), 16);
  object[f::header_size + f::entry_kind] = 12;
  std::memcpy(&object[f::header_size + f::entry_content], sig_of(22).data(), 16);
  store(2, 20, object);
  store(0, 21, std::vector<uint8_t>(300, 7));
  store(12, 22, std::vector<uint8_t>(64, 3));
  uint8_t name[32] = "hat";
  {
    inventory_transaction transaction;
    queue_worn_attach(4, sig_of(20).data(), -2, name);
    ASSERT_EQ(transaction.commit(), 0);
  }
  std::vector<std::vector<uint8_t>> jobs = run(drive_attach_uploads, attach_queue_length, {});
  std::vector<uint8_t> put_kinds;
  for (const auto& j : jobs)
    if (type_of(j) == PUT) put_kinds.push_back(j[request_put_container::kind]);
  // Sorted because this test is about which containers go up, not about their order.
  std::sort(put_kinds.begin(), put_kinds.end());
  EXPECT_EQ(put_kinds, (std::vector<uint8_t>{0, 2, 12}));
  ASSERT_EQ(type_of(jobs.back()), REQUEST_TYPE_ATTACH_OBJECT);
  EXPECT_EQ(get_u32le(jobs.back().data() + request_attach_object::slot), 4u);
  EXPECT_EQ(get_i32le(jobs.back().data() + request_attach_object::notify_id), -2);
  EXPECT_EQ(std::memcmp(jobs.back().data() + request_attach_object::object, sig_of(20).data(), 16), 0);

  io.puts.clear();
  {
    inventory_transaction transaction;
    queue_worn_attach(6, sig_of(20).data(), 0, name);
    // Both calls are made before the queue is driven, so the attach with object 20 is still
    // waiting when the detach arrives. Of the two, only the detach's request may go out.
    queue_worn_detach(6);
    ASSERT_EQ(transaction.commit(), 0);
  }
  // The server claims to hold all three containers here, which keeps uploads out of the way of the
  // attach requests being counted.
  jobs = run(drive_attach_uploads, attach_queue_length, {{{2, 20}, 1}, {{0, 21}, 1}, {{12, 22}, 1}});
  std::vector<std::vector<uint8_t>> attaches;
  for (const auto& j : jobs)
    if (type_of(j) == REQUEST_TYPE_ATTACH_OBJECT) attaches.push_back(j);
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_EQ(get_u32le(attaches[0].data() + request_attach_object::slot), 6u);
  EXPECT_EQ(std::memcmp(attaches[0].data() + request_attach_object::object, sig_of(0).data(), 16), 0);
}

TEST_F(UploadQueues, AnAddedItemAlwaysUploadsItsOwnContainer) {
  const std::vector<uint8_t> sound(64, 3);
  store(12, 40, sound);
  item_upload_record record;
  record.object_id = 123;
  record.item_type = 12;
  record.content = sig_of(40);
  record.name[0] = 'x';
  record.upload.containers = {entry(12, 40)};
  append_item_record(record);
  // The server answers 1 for this container and a put is expected all the same, whereas in the
  // attach queue an answer of 1 takes the container off the list.
  std::vector<std::vector<uint8_t>> jobs = run(drive_item_uploads, item_queue_length, {{{12, 40}, 1}});
  EXPECT_EQ(types(jobs), (std::vector<uint32_t>{TEST, PUT, REQUEST_TYPE_ADD_OBJECT_ITEM}));
  EXPECT_EQ(get_u32le(jobs[0].data() + request_test_containers_exist::request_number), item_upload_code);
  EXPECT_EQ(std::vector<uint8_t>(jobs[1].begin() + request_put_container::head_size, jobs[1].end()), sound);
  ASSERT_EQ(jobs[2].size(), request_add_object_item::size);
  EXPECT_EQ(get_u32le(jobs[2].data() + request_add_object_item::object_id), 123u);
  const uint8_t* item = jobs[2].data() + request_add_object_item::item;
  EXPECT_EQ(item[item_fields::type], 12);
  EXPECT_EQ(item[item_fields::name], 'x');
  EXPECT_EQ(item[item_fields::content], 40);
}

TEST_F(UploadQueues, ARezzSendsTheObjectContainerAtTheRoundedPlace) {
  std::vector<uint8_t> mesh(200, 9);
  store(0, 20, mesh);
  rezz_upload_record record;
  record.area = 0x1234;
  record.level = -2;
  record.position[0] = 1000.4f;
  record.position[1] = 2000.5f;
  record.position[2] = 65535.2f;
  record.header[object_container_format::part_count] = 1;
  std::memcpy(record.header.data() + object_container_format::first_part + object_container_format::part_mesh,
              sig_of(20).data(), 16);
  // Only the second entry is marked, so finding 0x55 at 2665 + 80 shows both the size of an entry
  // and their order.
  record.entries.resize(2);
  record.entries[1][0] = 0x55;
  record.upload.containers = {entry(0, 20)};
  append_rezz_record(record);
  std::vector<std::vector<uint8_t>> jobs = run(drive_rezz_uploads, rezz_queue_length, {{{0, 20}, 1}});
  EXPECT_EQ(types(jobs), (std::vector<uint32_t>{TEST, REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER}));
  const std::vector<uint8_t>& rezz = jobs.back();
  // The object header starts at byte 21 and takes 2640 bytes, and a four-byte entry count follows
  // at 2661, so the entries begin at 2665. Two entries of 80 bytes make 2825.
  ASSERT_EQ(rezz.size(), 2665u + 80 * 2);
  EXPECT_EQ(get_u16le(rezz.data() + request_rezz_object_from_container::area), 0x1234);
  const uint8_t* offsets = rezz.data() + request_rezz_object_from_container::offsets;
  EXPECT_EQ(get_u16le(offsets), 1000);
  EXPECT_EQ(get_u16le(offsets + 2), 2001);
  EXPECT_EQ(get_u16le(offsets + 4), 65535);
  EXPECT_EQ(int8_t(rezz[request_rezz_object_from_container::level]), -2);
  EXPECT_EQ(rezz[21 + object_container_format::part_count], 1);
  EXPECT_EQ(get_u32le(rezz.data() + 21 + 2640), 2u);
  EXPECT_EQ(rezz[2665 + 80], 0x55);

  // The same drop into the open mesh editor hands it the part instead.
  io.puts.clear();
  record.mesh_editor = true;
  // Starts from a fresh upload state, so nothing carries over from the first drop but the place
  // and the object.
  record.upload = {};
  record.upload.containers = {entry(0, 20)};
  append_rezz_record(record);
  take_stand_in_calls();
  jobs = run(drive_rezz_uploads, rezz_queue_length, {{{0, 20}, 1}});
  EXPECT_EQ(types(jobs), std::vector<uint32_t>{TEST});
  // The part is handed over at the same rounded place; 4660 is the area 0x1234 in decimal. The
  // test request still goes out, but no rezz request follows it.
  EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{"queue_mesh_editor_part(4660,-2,1000,2001,65535)"});
}

TEST_F(UploadQueues, ATextureCachedAtAReducedLevelIsTakenFromTheInventoryAgain) {
  std::vector<uint8_t> full = picture(3);
  store(1, 30, full);
  bytes reduced = upload_blob(photo_like(4, 4, 3), 0x01, 2, 0);
  // Raises the full level of the 4x4 blob to the 4 that picture() passes for its 16x16 image. The
  // cache then holds a reduced copy instead of a complete small picture.
  reduced[blob_full_level] = 4;
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  ASSERT_TRUE(cache_container_blob(1, sig_of(30).data(), reduced.data(), uint32_t(reduced.size())));
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  // Without this precondition the check after the first step could pass with no work done by the
  // queue.
  ASSERT_FALSE(fully_cached(1, 30));
  attach_upload_record record;
  record.upload.containers = {entry(1, 30)};
  append_upload_record(record);
  drive_attach_uploads();  // prepares: the test request is out
  // The full copy is in the cache as soon as the test request is out, before the server has
  // answered.
  EXPECT_TRUE(fully_cached(1, 30));
  ASSERT_EQ(io.puts.size(), 1u);
  answer(io.puts[0].job, {});
  EXPECT_EQ(types(run(drive_attach_uploads, attach_queue_length, {})),
            (std::vector<uint32_t>{TEST, PUT, REQUEST_TYPE_ATTACH_OBJECT}));
  EXPECT_EQ(std::vector<uint8_t>(io.puts[1].job.begin() + 5, io.puts[1].job.end()), full);
}

// Records that cannot be sent end with a trace; the queue goes on.
TEST_F(UploadQueues, ARecordThatCannotBeSentEndsAndTheNextOneGoesOn) {
  // Only container 1 exists in the inventory; 99 in the first row is the one that cannot be found.
  store(12, 1, std::vector<uint8_t>(10, 1));
  struct row {
    const char* name;
    std::function<void()> append_bad;
  } table[] = {
      {"a container missing from the inventory",
       [] {
         rezz_upload_record r;
         r.upload.containers = {entry(12, 1), entry(12, 99)};
         append_rezz_record(r);
       }},
      {"more than 9000 containers of one kind",
       [] {
         rezz_upload_record r;
         // One above the limit. The same existing container is repeated, so the count is the only
         // thing wrong with the record.
         r.upload.containers.assign(9001, entry(12, 1));
         append_rezz_record(r);
       }},
      {"more than 9000 item entries",
       [] {
         rezz_upload_record r;
         r.entries.resize(9001);
         append_rezz_record(r);
       }},
      {"a drop position outside the area",
       [] {
         rezz_upload_record r;
         // The smallest whole value outside the area; DropPosition below shows 65535.9 still
         // accepted.
         r.position[1] = 65536.0f;
         append_rezz_record(r);
       }},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    io.puts.clear();
    r.append_bad();
    rezz_upload_record good;
    // Area 7 marks the good record, so the last job can be shown to come from it and not from the
    // bad one queued ahead.
    good.area = 7;
    good.upload.containers = {entry(12, 1)};
    append_rezz_record(good);
    std::vector<std::vector<uint8_t>> jobs = run(drive_rezz_uploads, rezz_queue_length, {{{12, 1}, 1}});
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(type_of(jobs.back()), REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER);
    EXPECT_EQ(get_u16le(jobs.back().data() + 4), 7);
    EXPECT_EQ(rezz_queue_length(), 0u);
  }
}

TEST_F(UploadQueues, AContentAboveTenMebibytesIsRefusedWithAMessage) {
  // A single byte over the limit is enough for the refusal.
  store(12, 50, std::vector<uint8_t>(upload_content_limit + 1, 5));
  attach_upload_record record;
  record.upload.containers = {entry(12, 50)};
  append_upload_record(record);
  reset_appearance_senders();
  std::vector<std::vector<uint8_t>> jobs = run(drive_attach_uploads, attach_queue_length, {});
  // Not even a test request goes out, so the size is checked before the server is asked.
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(take_stand_in_calls(), std::vector<std::string>{"show_client_message"});
  EXPECT_TRUE(clothes_step_done(clothes_step_attachments));
}

TEST(DropPosition, ValuesRoundToTheNearestAndOutsideTheAreaIsRefused) {
  // The range is judged on the value before rounding: -0.01 would round to 0 and is still refused.
  // At the top 65535.9 is accepted but held at 65535, as 65536 does not fit in 16 bits. NaN is
  // refused too.
  struct row {
    float value;
    int32_t expected;  // -1: refused
  } table[] = {{0.0f, 0},           {0.49f, 0},     {0.5f, 1},      {1234.5f, 1235},
               {65535.49f, 65535},  {65535.9f, 65535}, {65536.0f, -1}, {-0.01f, -1},
               {std::nanf(""), -1}, {1e30f, -1}};
  for (const row& r : table) {
    SCOPED_TRACE(r.value);
    // Only the first coordinate varies; 1 and 2 stay valid, so a refusal is due to the value under
    // test.
    const float position[3] = {r.value, 1.0f, 2.0f};
    auto place = drop_position_to_u16(position);
    if (r.expected < 0) {
      EXPECT_FALSE(place.has_value());
    } else {
      ASSERT_TRUE(place.has_value());
      EXPECT_EQ((*place)[0], r.expected);
      EXPECT_EQ((*place)[1], 1);
      EXPECT_EQ((*place)[2], 2);
    }
  }
}

}  // namespace
}  // namespace tavrin

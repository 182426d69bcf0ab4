#include "client/core/container_replies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/core/cached_containers.h"
#include "client/core/channel2_events.h"
#include "client/core/client_job_table.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_waiting_lists.h"
#include "client/core/dialog_notes.h"
#include "client/core/inventory_hooks.h"
#include "client/core/object_mesh_upload.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_objects.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/images/picture_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

struct sig16 {
  uint8_t b[16] = {};
};
// Fills the whole signature with one value, so a party that reports only the first byte still
// identifies it.
sig16 sig_of(uint8_t n) {
  sig16 s;
  std::memset(s.b, n, 16);
  return s;
}

// A reply with exactly one entry. The entry's other head bytes stay zero, and the length always
// matches the content, so a test that wants a bad entry cuts the job afterwards.
std::vector<uint8_t> reply(uint8_t tag, uint8_t kind, const sig16& s, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> job(reply_containers::head_size, 0);
  put_u32le(job.data(), REPLY_TYPE_CONTAINERS);
  job[reply_containers::tag] = tag;
  uint8_t head[container_reply_entry::size] = {};
  head[container_reply_entry::kind] = kind;
  std::memcpy(head + container_reply_entry::signature, s.b, 16);
  put_u32le(head + container_reply_entry::length, uint32_t(content.size()));
  job.insert(job.end(), head, head + sizeof head);
  job.insert(job.end(), content.begin(), content.end());
  return job;
}

// Carries one answer byte for each container asked about, in the order of the request: 1 when the
// server holds it, 0 when it lacks it.
std::vector<uint8_t> exist_answer(uint32_t number, uint8_t kind, std::vector<uint8_t> answers) {
  std::vector<uint8_t> job(reply_test_containers_exist::head_size, 0);
  put_u32le(job.data(), REPLY_TYPE_TEST_CONTAINERS_EXIST);
  put_u32le(job.data() + reply_test_containers_exist::request_number, number);
  job[reply_test_containers_exist::kind] = kind;
  job.insert(job.end(), answers.begin(), answers.end());
  return job;
}

class ContainerReplies : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    // Discards calls logged before this test, so that the first comparison sees only its own.
    take_stand_in_calls();
  }
  // Opens and closes a transaction of its own to look. The held-reply test has one open already
  // and therefore asks is_container_cached directly.
  bool cached(uint8_t kind, const sig16& s) {
    EXPECT_EQ(db_begin_transaction(cache_tables.database), 0);
    bool is = is_container_cached(kind, s.b, false);
    EXPECT_EQ(db_end_transaction(cache_tables.database), 0);
    return is;
  }
  // Goes through the job table as a job on channel 6 of connection 3, so the result includes the
  // table's choice of handler.
  client_job_outcome dispatch(const std::vector<uint8_t>& job) { return dispatch_client_job(6, 3, job); }
  fake_client_io io;
  fake_io_scope scope{io};
};

TEST_F(ContainerReplies, EachTagStoresThenCallsItsParty) {
  const std::vector<uint8_t> sound(30, 9);
  struct row {
    uint8_t tag;
    std::vector<std::string> calls;
  } table[] = {
      {3, {"script_listing_arrived(33)"}},
      {4, {}},  // asks the channel-6 animation step to run
      {5, {"avatar_picture_arrived(33)"}},
      {6, {}},   // the inventory's, through its hook (below)
      {8, {"avatar_container_arrived(9)"}},
      {9, {"avatar_container_arrived(2)"}},
      {11, {"avatar_container_arrived(7)"}},
      {12, {}},  // kind 1 only
      {15, {"sky_container_arrived"}},
      {7, {}},
      {10, {}},
      {0, {}},
  };
  for (const row& r : table) {
    SCOPED_TRACE(int(r.tag));
    // 0x21 is 33, the number in the expected calls that report the signature. The calls for tags
    // 8, 9 and 11 carry a number tied to the tag instead.
    sig16 s = sig_of(0x21);
    EXPECT_EQ(dispatch(reply(r.tag, 12, s, sound)), client_job_outcome::handled);
    EXPECT_TRUE(cached(12, s));
    EXPECT_EQ(take_stand_in_calls(), r.calls);
    // Reads the flag and clears it in one step, so tag 4 does not make the next row look as if it
    // had asked for an animation step too.
    EXPECT_EQ(animation_requests_waiting.exchange(false), r.tag == 4);
  }
}

// The last argument, true, tells the handler that the caller's transaction is open. The container
// must be visible inside that transaction at once and still be there after the commit.
TEST_F(ContainerReplies, AHeldReplyIsStoredInTheEventCachesTransaction) {
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  std::vector<uint8_t> job = reply(7, 8, sig_of(2), std::vector<uint8_t>(100, 1));
  EXPECT_EQ(treat_reply_containers(6, 3, job.data(), uint32_t(job.size()), true), 0);
  EXPECT_TRUE(is_container_cached(8, sig_of(2).b, false));
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  EXPECT_TRUE(cached(8, sig_of(2)));
}

// Kind and signature must both match. The first reply has the right kind with signature 5, the
// second has signature 4 with kind 12, and only the third, kind 4 with signature 4, ends the wait.
TEST_F(ContainerReplies, TheEditorsKindFourWaitEndsOnlyForItsSignature) {
  await_editor_client_data(sig_of(4).b);
  EXPECT_EQ(dispatch(reply(2, 4, sig_of(5), {1, 2, 3})), client_job_outcome::handled);
  EXPECT_TRUE(editor_awaits_client_data());
  EXPECT_EQ(dispatch(reply(2, 12, sig_of(4), {1, 2, 3})), client_job_outcome::handled);
  EXPECT_TRUE(editor_awaits_client_data());
  EXPECT_EQ(dispatch(reply(2, 4, sig_of(4), {1, 2, 3})), client_job_outcome::handled);
  EXPECT_FALSE(editor_awaits_client_data());
}

// At namespace scope because the hooks below capture nothing. The test empties it at its end.
std::vector<std::string> inventory_arrivals;

TEST_F(ContainerReplies, TagsOneAndSixReachTheInventoryAndThirteenMarksTheEditorsList) {
  client_inventory_hooks hooks;
  hooks.copy_container_arrived = [](uint8_t kind, const uint8_t* s) {
    inventory_arrivals.push_back("copy " + std::to_string(kind) + ":" + std::to_string(s[0]));
  };
  hooks.drop_container_arrived = [](uint8_t kind, const uint8_t* s) {
    inventory_arrivals.push_back("drop " + std::to_string(kind) + ":" + std::to_string(s[0]));
  };
  set_client_inventory_hooks(hooks);
  // The object editor waits for one container, kind 12 with signature 6, the same pair that the
  // replies of tag 1 and tag 13 carry.
  container_waiting_record record;
  record.awaited.resize(1);
  record.awaited[0].kind = 12;
  std::memcpy(record.awaited[0].signature, sig_of(6).b, 16);
  object_editor_waiting_list().records.push_back(record);
  EXPECT_EQ(dispatch(reply(1, 12, sig_of(6), {1})), client_job_outcome::handled);
  EXPECT_EQ(dispatch(reply(6, 9, sig_of(7), {1})), client_job_outcome::handled);
  // Tag 1 has just delivered the very container the editor waits for, yet the record is unchanged:
  // only the reply with tag 13 marks the list.
  EXPECT_EQ(object_editor_waiting_list().records[0].awaited[0].state, awaited_container_waiting);
  EXPECT_EQ(dispatch(reply(13, 12, sig_of(6), {1})), client_job_outcome::handled);
  EXPECT_EQ(object_editor_waiting_list().records[0].awaited[0].state, awaited_container_arrived);
  EXPECT_EQ(take_stand_in_calls(), (std::vector<std::string>{"object_editor_containers_arrived"}));
  EXPECT_EQ(inventory_arrivals, (std::vector<std::string>{"copy 12:" + std::to_string(sig_of(6).b[0]),
                                                          "drop 9:" + std::to_string(sig_of(7).b[0])}));
  // The hooks and the waiting lists outlive the test, so both are set back.
  set_client_inventory_hooks({});
  inventory_arrivals.clear();
  reset_container_waiting_lists();
}

// Bad content and a bad job are treated differently. A picture that cannot be used is skipped and
// the job still counts as handled; an entry that runs past the end of the job fails it. Neither
// leaves anything in the cache.
TEST_F(ContainerReplies, ADamagedPictureLeavesTheClientRunningAndABadEntryDropsTheConnection) {
  std::vector<uint8_t> damaged(40, 0);
  damaged[0] = 1;
  damaged[1] = 3;
  EXPECT_EQ(dispatch(reply(0, cached_picture_kind, sig_of(8), damaged)), client_job_outcome::handled);
  EXPECT_FALSE(cached(cached_picture_kind, sig_of(8)));
  std::vector<uint8_t> cut = reply(0, 12, sig_of(9), {1, 2, 3});
  // One byte fewer than the entry's length promises.
  cut.pop_back();
  EXPECT_EQ(dispatch(cut), client_job_outcome::failed);
  EXPECT_FALSE(cached(12, sig_of(9)));
}

// Number and kind select the party together: 7 counts only with kind 0, and 8 only with kind 1.
// For chat pictures the serial is the number less 200000, so 200099 reports 99, while 200100 is
// out of range and calls nobody.
TEST_F(ContainerReplies, ExistAnswersGoToTheirRequestsParty) {
  struct row {
    uint32_t number;
    uint8_t kind;
    std::vector<uint8_t> answers;
    std::vector<std::string> calls;
  } table[] = {
      {7, 0, {1}, {"object_editor_mesh_stored(1)"}},
      {7, 1, {1}, {}},
      {8, 1, {0}, {"mesh_editor_texture_stored(0)"}},
      {8, 0, {0}, {}},
      // 15, 3001, 3002 and 100000 + serial reach the upload queues and the
      // drop slots, whose tests follow them (empty here: nothing happens).
      {15, 12, {1, 1, 1}, {}},
      {3001, 0, {0}, {}},
      {3002, 1, {1, 0}, {}},
      {3000, 0, {0}, {}},  // no import waiting: ignored
      {100000 + 65535, 1, {0}, {}},
      {200000 + 99, 1, {1}, {"complete_chat_picture_upload(99,1)"}},
      {200000 + 100, 1, {1}, {}},
      {15, 12, {}, {}},  // no answer
      {42, 1, {1}, {}},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.number);
    // An answer that nobody waits for, or one without answer bytes, is still handled; it must not
    // cost the connection.
    EXPECT_EQ(dispatch(exist_answer(r.number, r.kind, r.answers)), client_job_outcome::handled);
    EXPECT_EQ(take_stand_in_calls(), r.calls);
  }
}

TEST_F(ContainerReplies, AnUploadSendsTheHighestCachedLevelAndSkipsAMissingContainer) {
  rgba_image picture = photo_like(32, 32, 5);
  bytes blob = upload_blob(picture, 0x01, 5, 0);
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  ASSERT_TRUE(cache_container_blob(cached_picture_kind, sig_of(10).b, blob.data(), uint32_t(blob.size())));
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  EXPECT_TRUE(upload_cached_container(cached_picture_kind, sig_of(10).b));
  start_trace();
  // Nothing is cached under signature 11. The call reports this by its return value and in the
  // trace, and the single job counted below shows that it sent nothing.
  EXPECT_FALSE(upload_cached_container(cached_picture_kind, sig_of(11).b));
  EXPECT_NE(stop_trace().find("is not cached"), std::string::npos);
  auto puts = io.jobs_of(REQUEST_TYPE_PUT_CONTAINER);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(io.puts[0].channel, 6);
  EXPECT_EQ(puts[0][request_put_container::kind], cached_picture_kind);
  // Behind the job's head comes the cached blob, byte for byte.
  EXPECT_EQ(std::vector<uint8_t>(puts[0].begin() + request_put_container::head_size, puts[0].end()), blob);
}

// An import's upload: the textures the server lacks go first, then the mesh
// when it lacks it too, then the mesh is attached and the editor told.
TEST_F(ContainerReplies, AnImportedMeshUploadsWhatTheServerLacksThenAttachesIt) {
  std::vector<std::pair<int32_t, int32_t>> notes;
  // The probe holds a reference to the local notes, so it has to be removed before the test
  // returns.
  set_dialog_note_probe([&](int32_t id, int32_t value) { notes.push_back({id, value}); });
  rgba_image picture = photo_like(16, 16, 3);
  const bytes texture_a = upload_blob(picture, 0x01, 5, 0);
  const bytes texture_b = upload_blob(picture, 0x01, 6, 0);
  const bytes mesh(300, 0x5A);
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  ASSERT_TRUE(cache_container_blob(cached_picture_kind, sig_of(21).b, texture_a.data(), uint32_t(texture_a.size())));
  ASSERT_TRUE(cache_container_blob(cached_picture_kind, sig_of(22).b, texture_b.data(), uint32_t(texture_b.size())));
  ASSERT_TRUE(cache_container_blob(cached_mesh_kind, sig_of(30).b, mesh.data(), uint32_t(mesh.size())));
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  // Gives the same bytes as sig_of for the same number, so key(21) names the texture cached above
  // under sig_of(21).
  const auto key = [](uint8_t n) {
    object_mesh_key k;
    k.fill(n);
    return k;
  };

  // The answers the server gives and the uploads that must follow. The order in uploads counts:
  // missing textures in the order they were listed, then the mesh.
  const struct {
    std::string name;
    std::vector<uint8_t> texture_answers, mesh_answer;
    std::vector<std::vector<uint8_t>> uploads;  // the content of each upload in order
  } cases[] = {
      {"server lacks everything", {0, 0}, {0}, {texture_a, texture_b, mesh}},
      {"server lacks the second texture", {1, 0}, {1}, {texture_b}},
      {"server holds everything", {1, 1}, {1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records grow over the whole table, so each case starts with empty ones.
    io.puts.clear();
    notes.clear();
    begin_object_mesh_upload(77, {key(21), key(22)}, key(30), 3);
    EXPECT_TRUE(object_mesh_upload_pending());
    // The texture answer, kind 1, comes first, with one byte for each texture passed to
    // begin_object_mesh_upload. It does not finish the import, so no note may have been given yet.
    EXPECT_EQ(dispatch(exist_answer(3000, 1, c.texture_answers)), client_job_outcome::handled);
    EXPECT_TRUE(notes.empty());
    // The mesh answer, kind 0, is the last step: it sends the mesh if the server lacks it,
    // attaches it, tells the editor and ends the pending state.
    EXPECT_EQ(dispatch(exist_answer(3000, 0, c.mesh_answer)), client_job_outcome::handled);
    EXPECT_FALSE(object_mesh_upload_pending());
    auto uploads = io.jobs_of(REQUEST_TYPE_PUT_CONTAINER);
    ASSERT_EQ(uploads.size(), c.uploads.size());
    for (size_t k = 0; k < uploads.size(); ++k)
      EXPECT_EQ(std::vector<uint8_t>(uploads[k].begin() + request_put_container::head_size, uploads[k].end()),
                c.uploads[k]);
    auto sets = io.jobs_of(REQUEST_TYPE_SET_OBJECT_MESH);
    // The mesh is attached exactly once in each case, also when nothing had to be uploaded.
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0].size(), 26u);
    EXPECT_EQ(get_u32le(sets[0].data() + request_set_object_mesh::object_id), 77u);
    EXPECT_EQ(sets[0][request_set_object_mesh::operation], 1);
    EXPECT_EQ(sets[0][request_set_object_mesh::mesh_nr], 3);
    EXPECT_EQ(std::memcmp(sets[0].data() + request_set_object_mesh::signature, sig_of(30).b, 16), 0);
    // The job that attaches the mesh must be the last one sent, so the server has received the
    // content before it is told to use it.
    EXPECT_EQ(io.puts.back().job, sets[0]);
    EXPECT_EQ(notes, (std::vector<std::pair<int32_t, int32_t>>{{7, 2000}}));
  }

  // Once attached, or after the editor cleared it, answers change nothing.
  io.puts.clear();
  // The upload has ended, so a mesh answer of 0, which would have caused an upload before, sends
  // nothing.
  EXPECT_EQ(dispatch(exist_answer(3000, 0, {0})), client_job_outcome::handled);
  begin_object_mesh_upload(77, {key(21)}, key(30), 0);
  // Ends the import between the question and its answer. The empty record below also shows that
  // begin_object_mesh_upload puts no job itself.
  clear_object_mesh_upload();
  EXPECT_EQ(dispatch(exist_answer(3000, 1, {0})), client_job_outcome::handled);
  EXPECT_TRUE(io.puts.empty());
  set_dialog_note_probe({});
}

}  // namespace
}  // namespace tavrin

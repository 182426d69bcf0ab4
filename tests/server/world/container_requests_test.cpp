/*
 * Exercises the upload of containers and the test for their existence, from the job handlers down
 * to the stored rows. upload() passes a content to the put handler and returns a signature
 * computed here, with which the tests look up rows and reference counts. Small helpers build the
 * contents, so a test can spoil one field and leave the rest valid. Two probes report from inside
 * the server: one records the picture levels derived, the other counts decoded JPEG rows and can
 * hold a decode. Both write to globals, which a test has to reset before it relies on them.
 */
#include "server/world/container_requests.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "images/image_reader.h"
#include "images/image_writer.h"
#include "images/jpeg_reader.h"
#include "server/core/sessions.h"
#include "server/core/tables/layout_parameter.h"
#include "images/container_blob.h"
#include "server/world/container_loading.h"
#include "server/world/container_references.h"
#include "images/picture_levels.h"
#include "server/world/texture_levels.h"
#include "server/world/world_sessions.h"
#include "tests/server/core/trace_capture.h"
#include "tests/images/picture_fixture.h"
#include "tests/support/mesh_blob_fixture.h"
#include "transport/job_types.h"
#include "world_fixture.h"

namespace tavrin::test {
namespace {

constexpr uint32_t user = 1;

// The derived levels stored, in order.
std::vector<uint8_t> derived_levels;
void record_level(uint8_t level) { derived_levels.push_back(level); }

// Takes the first 16 of the digest's 32 bytes. It is computed apart from the server, so finding a
// container under it proves the name the server chose.
bytes sha256_signature(const bytes& content) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(content.data(), content.size(), digest);
  return bytes(digest, digest + 16);
}

mesh_texture_key key_of(const bytes& signature) {
  mesh_texture_key key;
  std::memcpy(key.data(), signature.data(), 16);
  return key;
}

// An object container: one mesh part per mesh, then one entry per item.
struct named_item {
  uint8_t kind;
  bytes signature;
};
// Fills in the fields the tests need and leaves the rest 0: the mesh count at 143, mesh signatures
// 78 bytes apart from 206, then for an item its kind at 4 and signature at 40. The 32nd mesh
// signature ends at 206 + 78 * 31 + 16 = 2640, the end of the header, so the loop stops there.
bytes object_container(const std::vector<bytes>& meshes, const std::vector<named_item>& items) {
  bytes out(object_container_header_size, 0);
  out[143] = uint8_t(meshes.size());
  for (size_t i = 0; i < meshes.size() && i < 32; ++i)
    std::memcpy(&out[206 + 78 * i], meshes[i].data(), 16);
  for (const named_item& item : items) {
    bytes entry(object_container_item_size, 0);
    entry[4] = item.kind;
    std::memcpy(&entry[40], item.signature.data(), 16);
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

// The picture's signature takes bytes 8 to 23. A content shorter than 24 bytes has no room for it
// and keeps the filler.
bytes particle_naming(const bytes& picture, uint32_t length = 40) {
  bytes out(length, 0x5A);
  if (length >= 24) std::memcpy(&out[8], picture.data(), 16);
  return out;
}

// A picture file of smooth rows, encoded row by row (so that a large one
// needs no large buffer).
bytes streamed_picture(uint32_t width, uint32_t height, uint32_t format) {
  image_handle record;
  open_memory_output(record.output);
  image_save_options options;
  options.format = format;
  options.quality = 80;
  // EXPECT and not ASSERT, here and in the other helpers that return a value: ASSERT returns
  // without one and would not compile.
  EXPECT_EQ(open_image_writer(record, width, height, options), 0);
  // One row serves the whole picture: at 9000 a side it takes 36000 bytes, where all the pixels
  // would take 324000000. Bytes 2 and 3 of a pixel keep the 255.
  bytes row(size_t(width) * 4, 255);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      row[4 * x] = uint8_t(x * 255 / width);
      row[4 * x + 1] = uint8_t(y * 255 / height);
    }
    EXPECT_EQ(write_image_rows(record, uint32_t(row.size()), row.data()), 0);
  }
  std::optional<std::vector<uint8_t>> out;
  EXPECT_EQ(close_image_codec(record, &out, 0), 0);
  return out ? *out : bytes{};
}

// A picture upload: a header stating width x height, then the file.
bytes picture_upload(const bytes& file, uint32_t width, uint32_t height) {
  // The stated size need not be that of the file: the budget tests pass headers both smaller and
  // larger than the picture.
  bytes blob(container_blob_header_size, 0);
  blob[blob_format_and_class] = 0x01;
  // The level follows the shorter side, rounded up to a power of two: 96 x 64 gives 6 and 2250 x
  // 2250 gives 12.
  blob[blob_level] = uint8_t(ceiling_log2(std::min(width, height)));
  put_u16le(&blob[blob_width], uint16_t(width));
  put_u16le(&blob[blob_height], uint16_t(height));
  blob[blob_full_level] = blob[blob_level];
  blob[blob_encoded] = 1;
  blob.insert(blob.end(), file.begin(), file.end());
  return blob;
}

// The offset of the first marker FF `code` of a JPEG file.
size_t jpeg_marker(const bytes& file, uint8_t code) {
  for (size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == code) return i;
  ADD_FAILURE() << "no marker " << int(code);
  return 0;
}

// A JPEG whose frame states 23170 x 23170 pixels and whose scan has no data.
bytes jpeg_bomb() {
  bytes file = streamed_picture(16, 16, image_format_jpeg);
  size_t sof = jpeg_marker(file, 0xC0);
  // The frame header has the height 5 and the width 7 bytes after its marker. Writing 0x825A in
  // little-endian order puts down 5A 82, which a reader takes as 0x5A82 = 23170. At 4 bytes a
  // pixel the picture would need 2147395600 bytes.
  for (size_t at : {sof + 5, sof + 7}) put_u16le(&file[at], 0x825A);  // 23170, big-endian
  size_t sos = jpeg_marker(file, 0xDA);
  // The length in the scan header counts its own two bytes but not the marker, hence the + 2. The
  // coded pixels behind it are cut off, and an end marker takes their place.
  file.resize(sos + 2 + (size_t(file[sos + 2]) << 8 | file[sos + 3]));
  file.insert(file.end(), {0xFF, 0xD9});
  return file;
}

// Counts the JPEG rows decoded; a test may hold the first decoded row until
// it lets it go.
struct row_gate {
  std::mutex lock;
  std::condition_variable changed;
  uint32_t rows = 0;
  bool hold = false;
  bool held = false;  // a decode waits at the gate
};
row_gate gate;

// Runs in the decoding thread. The wait gives up the lock, so the test can take it to clear
// `hold`; the 5 minutes end the wait if that never happens. Once `hold` is false, later rows leave
// at the early return.
void pass_row() {
  std::unique_lock<std::mutex> guard(gate.lock);
  ++gate.rows;
  if (!gate.hold) return;
  gate.held = true;
  gate.changed.notify_all();
  gate.changed.wait_for(guard, std::chrono::minutes(5), [] { return !gate.hold; });
}

class ContainerRequests : public WorldDatabaseTest {
 protected:
  void SetUp() override {
    WorldDatabaseTest::SetUp();
    log_in(user, 0x11);
    set_texture_level_probe(record_level);
    derived_levels.clear();
    // An 8 x 8 picture at level 3, which leaves levels 2, 1 and 0 to be derived.
    picture = upload_blob(photo_like(8, 8, 3), 0x01, 3, 0);
  }
  void TearDown() override {
    set_texture_level_probe(nullptr);
    release_world_session(user);
    WorldDatabaseTest::TearDown();
  }

  int32_t put(uint8_t kind, const bytes& content) {
    return treat_request_put_container(6, user, kind, uint32_t(content.size()), content.data());
  }
  // Uploads a content that must be accepted; its signature.
  bytes upload(uint8_t kind, const bytes& content) {
    EXPECT_EQ(put(kind, content), 0);
    return sha256_signature(content);
  }
  std::vector<uint8_t> test_exist(uint8_t kind, const bytes& signatures) {
    // Emptied first, so that the one job found afterwards is this reply. The 77 passed below comes
    // back at offset 4 of it.
    io.sent.clear();
    EXPECT_EQ(treat_request_test_containers_exist(6, user, 77, kind, uint32_t(signatures.size()),
                                                  signatures.data()),
              0);
    EXPECT_EQ(io.sent.size(), 1u);
    return io.sent.empty() ? bytes{} : io.sent[0].job;
  }
  static uint32_t count_of(uint8_t kind, const bytes& signature) {
    // This opens its own transaction. A test that already holds one reads head_of() directly, or
    // closes its own in a block before calling this.
    server_transaction transaction;
    return head_of(kind, signature.data()).count;
  }
  // Every row of the tables an upload writes.
  static std::vector<bytes> snapshot() {
    std::vector<bytes> rows;
    const std::pair<server_table_slot, const char*> tables[] = {
        {table_container2, "PRIMARY"}, {table_async_delete3, "PRIMARY"},
        {table_parameter, "PRIMARY"}};
    server_transaction transaction;
    for (auto [table, index] : tables) {
      bytes row(catalogue_record_size(table), 0);
      uint16_t mode = search_first;
      // The row just read is the key from which the next search goes on, so the buffer must stay
      // unchanged between two calls.
      while (find_row(server_tables[table], row.data(), row.size(), mode, index)) {
        rows.push_back(row);
        mode = search_greater;
      }
      // Marks where a table ends, so that rows of neighbouring tables cannot be taken for each
      // other.
      rows.push_back({});
    }
    return rows;
  }

  bytes picture;
};

// A good upload is stored under the first 16 bytes of its SHA-256; a picture
// at its header's level with every lower level derived; new containers
// hold one reference on each container they name, taken once.
TEST_F(ContainerRequests, UploadsAreStoredUnderTheirDigestAndReferenceWhatTheyName) {
  const bytes picture_sig = upload(texture_container_kind, picture);
  {
    server_transaction transaction;
    for (uint8_t level = 0; level <= 3; ++level)
      EXPECT_TRUE(head_of(texture_container_kind, picture_sig.data(), level).stored) << int(level);
    EXPECT_FALSE(head_of(texture_container_kind, picture_sig.data(), 4).stored);
    // Level 3 has the length of the whole upload, blob header included.
    EXPECT_EQ(head_of(texture_container_kind, picture_sig.data(), 3).length, picture.size());
  }
  EXPECT_EQ(derived_levels, (std::vector<uint8_t>{2, 1, 0}));

  const bytes mesh = mesh_blob_naming_textures({key_of(picture_sig), key_of(picture_sig), {}});
  const bytes mesh_sig = upload(mesh_container_kind, mesh);
  const bytes object = object_container({mesh_sig, bytes(16, 0)},
                                        {{texture_container_kind, picture_sig}, {5, bytes(16, 0)}});
  const bytes object_sig = upload(object_container_kind, object);
  upload(particle_container_kind, particle_naming(picture_sig));
  upload(particle_container_kind, particle_naming(bytes(16, 0)));
  const bytes opaque_sig = upload(7, bytes{1, 2, 3});

  // The mesh names the picture twice, the object container and the particle
  // once each.
  EXPECT_EQ(count_of(texture_container_kind, picture_sig), 4u);
  EXPECT_EQ(count_of(mesh_container_kind, mesh_sig), 1u);
  // No container names the object container, so it stays at 0 and is due for deletion once its
  // lifetime has passed.
  EXPECT_EQ(count_of(object_container_kind, object_sig), 0u);
  {
    server_transaction transaction;
    EXPECT_EQ(head_of(7, opaque_sig.data()).length, 3u);
  }

  // Again: nothing new is referenced.
  upload(object_container_kind, object);
  upload(mesh_container_kind, mesh);
  // Had the repeated uploads taken their references again, the picture would stand at 4 + 1 + 2 =
  // 7 and the mesh at 2.
  EXPECT_EQ(count_of(texture_container_kind, picture_sig), 4u);
  EXPECT_EQ(count_of(mesh_container_kind, mesh_sig), 1u);
  EXPECT_EQ(session_of(user).u32(session_activity_mask) & activity_container_uploaded,
            activity_container_uploaded);
}

TEST_F(ContainerRequests, ThePictureUploadedTwiceIsDerivedOnceAndServesItsWaiters) {
  // A wish for level 1 of the picture before it is uploaded.
  const bytes signature = sha256_signature(picture);
  bytes wait(23, 0);
  put_u32le(wait.data(), REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER);
  wait[4] = 9;
  wait[5] = texture_container_kind;
  // The upload below states level 3. The wish keeps its own level and tag when it moves to the
  // queue, so the entry there asks for level 1.
  wait[6] = 1;
  std::memcpy(&wait[7], signature.data(), 16);
  ASSERT_EQ(treat_request_wait_then_load_container(6, user, wait.data()), 0);
  ASSERT_EQ(container_waiter_count(), 1u);

  upload(texture_container_kind, picture);
  // The second upload finds the container stored: it derives no level again and adds no second
  // entry to the queue.
  upload(texture_container_kind, picture);
  EXPECT_EQ(derived_levels, (std::vector<uint8_t>{2, 1, 0}));
  EXPECT_EQ(container_waiter_count(), 0u);
  const container_queue& queue = world_session_of(user).containers;
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].level, 1);
  EXPECT_EQ(queue[0].request_tag, 9);
  EXPECT_EQ(bytes(queue[0].signature, queue[0].signature + 16), signature);
  // The pending derivation is cleared.
  uint8_t row[parameter_record_size] = {};
  put_u32le(row + parameter_kind, parameter_kind_texture_levels);
  server_transaction transaction;
  ASSERT_TRUE(find_row(server_tables[table_parameter], row, sizeof row, search_equal, "PRIMARY"));
  EXPECT_EQ(row[texture_levels_pending_offset], 0);
}

// The reference an uploaded particle adds is the one its deletion releases.
TEST_F(ContainerRequests, AnUploadedParticleHoldsItsPictureUntilItIsDeleted) {
  const bytes picture_sig = upload(texture_container_kind, picture);
  const bytes particle_sig = upload(particle_container_kind, particle_naming(picture_sig));
  EXPECT_EQ(count_of(texture_container_kind, picture_sig), 1u);
  fake_filetime += uint64_t(unreferenced_container_lifetime + one_day);
  server_transaction transaction;
  // A call returns true while another listing is due, so the loop works off all that the advanced
  // clock has made due.
  while (delete_next_unreferenced_container()) {
  }

  EXPECT_FALSE(head_of(particle_container_kind, particle_sig.data()).stored);
  const head picture_head = head_of(texture_container_kind, picture_sig.data());
  // The picture survives the pass that deletes the particle: its release stamps it anew, and its
  // lifetime starts over from there.
  EXPECT_TRUE(picture_head.stored);
  EXPECT_EQ(picture_head.count, 0u);
}

// Every refused upload disconnects (-1) and writes nothing.
TEST_F(ContainerRequests, BadUploadsAreRefusedBeforeAnythingIsStored) {
  const bytes picture_sig = upload(texture_container_kind, picture);
  const bytes mesh_sig = upload(mesh_container_kind, mesh_blob_naming_textures({key_of(picture_sig)}));
  const bytes missing(16, 0x77);

  bytes wrong_format = upload_blob(photo_like(8, 8, 4), 0x02, 3, 0);
  bytes unreadable = upload_blob(photo_like(8, 8, 5), 0x01, 3, 0);
  // The header and 20 bytes of the file are kept, so the header still reads well and the refusal
  // comes from reading the picture.
  unreadable.resize(container_blob_header_size + 20);
  bytes raw_too_short(container_blob_header_size + 10, 0);  // raw 4x4 pixels need 64 bytes
  // blob_encoded stays 0, so what follows the header counts as raw pixels: 4 x 4 x 4 = 64 bytes
  // are needed and 10 are there.
  raw_too_short[blob_format_and_class] = 1;
  raw_too_short[blob_width] = 4;
  raw_too_short[blob_height] = 4;
  bytes broken_mesh = mesh_blob_naming_textures({});
  broken_mesh.resize(broken_mesh.size() - 1);
  bytes too_many_parts = object_container({}, {});
  too_many_parts[143] = 33;

  struct bad_upload {
    const char* what;
    uint8_t kind;
    bytes content;
    const char* reason;  // as the trace gives it
  };
  // Where a case names several containers, stored ones come before the missing one, so a reference
  // taken before all names were checked would show in the snapshot. Names are looked up by kind as
  // well: the signature of a stored picture is no answer where a mesh is named.
  const bad_upload cases[] = {
      {"a mesh failing the check", mesh_container_kind, broken_mesh, "the mesh check fails"},
      {"a mesh of garbage", mesh_container_kind, bytes(100, 0xFF), "the mesh check fails"},
      {"a mesh naming a missing texture", mesh_container_kind,
       mesh_blob_naming_textures({key_of(picture_sig), key_of(missing)}), "a texture is not stored"},
      {"a picture of 12 bytes", texture_container_kind, bytes(picture.begin(), picture.begin() + 12),
       "the picture is too short"},
      {"a picture of format 2", texture_container_kind, wrong_format, "the picture format is unknown"},
      {"an unreadable picture", texture_container_kind, unreadable, "the picture cannot be read"},
      {"raw pixels cut short", texture_container_kind, raw_too_short, "the picture cannot be read"},
      {"an object container of 2639 bytes", object_container_kind, bytes(2639, 0),
       "the object container cannot be read"},
      {"an object container of 33 parts", object_container_kind, too_many_parts,
       "the object container cannot be read"},
      {"an object container naming a missing mesh", object_container_kind,
       object_container({mesh_sig, missing}, {}), "a named container is not stored"},
      {"an object container naming a missing item", object_container_kind,
       object_container({mesh_sig}, {{texture_container_kind, picture_sig}, {12, missing}}),
       "a named container is not stored"},
      {"an object container naming a picture as a mesh", object_container_kind,
       object_container({picture_sig}, {}), "a named container is not stored"},
      {"a particle of 31 bytes", particle_container_kind, particle_naming(picture_sig, 31),
       "the particle is too short"},
      {"a particle naming a missing picture", particle_container_kind, particle_naming(missing),
       "the particle's picture is not stored"},
  };
  // The two good uploads above have left an activity mark and derived levels. These are cleared,
  // and the rows are recorded, so that the checks below measure the refusals alone.
  session_of(user).set_u32(session_activity_mask, 0);
  derived_levels.clear();
  io.sent.clear();
  const std::vector<bytes> before = snapshot();
  for (const bad_upload& c : cases) {
    // A new capture for each case, so that a reason traced by an earlier one cannot satisfy this
    // check.
    trace_capture trace;
    EXPECT_EQ(put(c.kind, c.content), -1) << c.what;
    EXPECT_NE(trace.text().find(std::string("refused: ") + c.reason), std::string::npos) << c.what;
    EXPECT_TRUE(snapshot() == before) << c.what;
  }
  EXPECT_TRUE(derived_levels.empty());
  EXPECT_TRUE(io.sent.empty());
  EXPECT_TRUE(io.room_requests.empty());
  EXPECT_EQ(session_of(user).u32(session_activity_mask), 0u);
  EXPECT_EQ(count_of(texture_container_kind, picture_sig), 1u);
}

// A picture's budget is its header's size, at most 4096 a side; hostile
// pictures are refused before a row of pixels is decoded.
TEST_F(ContainerRequests, PicturesAreDecodedWithinTheirHeadersBudget) {
  const bytes bomb = jpeg_bomb();
  const bytes jpeg = streamed_picture(96, 64, image_format_jpeg);
  const bytes cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
  const bytes png = streamed_picture(64, 64, image_format_png);
  struct refused_case {
    const char* what;
    bytes upload;
    const char* reason;
  };
  // A JPEG whose frame is larger than its header is not over the budget for that alone, since it
  // can be decoded at a smaller scale; the first case fails for its missing scan data. A PNG
  // larger than its header is over it, and so is a header above 4096 a side although the file is
  // just 64 x 64.
  const refused_case cases[] = {
      {"a JPEG of 23170 x 23170 without scan data", picture_upload(bomb, 4096, 4096),
       "the picture cannot be read"},
      {"the same under its own size", picture_upload(bomb, 23170, 23170),
       "the picture is over its budget"},
      {"a JPEG cut before its last scan line", picture_upload(cut, 96, 64),
       "the picture cannot be read"},
      {"a PNG larger than its header", picture_upload(png, 32, 64),
       "the picture is over its budget"},
      {"a header of 4097 a side", picture_upload(png, 4097, 4097),
       "the picture is over its budget"},
  };
  gate.rows = 0;
  set_jpeg_row_probe(pass_row);
  for (const refused_case& c : cases) {
    trace_capture trace;
    EXPECT_EQ(put(texture_container_kind, c.upload), -1) << c.what;
    EXPECT_NE(trace.text().find(std::string("refused: ") + c.reason), std::string::npos)
        << c.what;
  }
  // The cut JPEG gave no row either, so its missing end is found before decoding starts.
  EXPECT_EQ(gate.rows, 0u);

  // The client's largest pictures: 4096 a side, and a JPEG kept at 9000 a
  // side under a header halved twice, which decodes scaled to the header.
  const char* reason = "";
  const bytes large_png = picture_upload(streamed_picture(4096, 4096, image_format_png), 4096, 4096);
  EXPECT_TRUE(is_upload_readable(texture_container_kind, large_png.data(),
                                 uint32_t(large_png.size()), reason))
      << reason;
  const bytes large_jpeg =
      picture_upload(streamed_picture(9000, 9000, image_format_jpeg), 2250, 2250);
  EXPECT_TRUE(is_upload_readable(texture_container_kind, large_jpeg.data(),
                                 uint32_t(large_jpeg.size()), reason))
      << reason;
  // 9000 / 4 = 2250: the rows come out at a quarter of the frame's size. The PNG added nothing, as
  // the probe counts JPEG rows.
  EXPECT_EQ(gate.rows, 2250u);
  set_jpeg_row_probe(nullptr);
}

// While an upload's picture is being decoded, another session's database
// work goes on.
TEST_F(ContainerRequests, APictureIsDecodedOutsideTheDatabaseLock) {
  constexpr uint32_t other = 2;
  log_in(other, 0x22);
  const bytes upload = picture_upload(streamed_picture(1024, 768, image_format_jpeg), 1024, 768);
  {
    // The gate has to be closed before the uploader starts, or its first rows could pass.
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.rows = 0;
    gate.hold = true;
    gate.held = false;
  }
  set_jpeg_row_probe(pass_row);
  int32_t uploaded = 1;
  std::thread uploader([&] { uploaded = put(texture_container_kind, upload); });
  bool held = false, answered = false;
  {
    std::unique_lock<std::mutex> guard(gate.lock);
    // When this succeeds, the uploader stands inside a decode. The result is kept and checked
    // after the joins, so that both threads have finished before the test can end.
    held = gate.changed.wait_for(guard, std::chrono::minutes(5), [] { return gate.held; });
  }
  std::mutex done_lock;
  std::condition_variable done;
  bool tested = false;
  // If the decode held the database lock, this request would block behind it and `tested` would
  // stay false while the main thread waits.
  std::thread tester([&] {
    bytes signatures(16, 0x44);
    EXPECT_EQ(treat_request_test_containers_exist(6, other, 5, 5, 16, signatures.data()), 0);
    std::lock_guard<std::mutex> guard(done_lock);
    tested = true;
    done.notify_all();
  });
  {
    std::unique_lock<std::mutex> guard(done_lock);
    answered = done.wait_for(guard, std::chrono::minutes(5), [&] { return tested; });
  }
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    // The uploader can finish only once the gate opens, so this comes before the joins. `hold` is
    // a global, and left set it would also stall later tests that decode under this probe.
    gate.hold = false;
    gate.changed.notify_all();
  }
  tester.join();
  uploader.join();
  set_jpeg_row_probe(nullptr);
  EXPECT_TRUE(held);
  EXPECT_TRUE(answered);
  EXPECT_EQ(uploaded, 0);
  ASSERT_FALSE(io.sent.empty());
  EXPECT_EQ(get_u32le(io.sent[0].job.data()), uint32_t(REPLY_TYPE_TEST_CONTAINERS_EXIST));
  // The first job sent is the answer to the other session, given while the upload was held.
  EXPECT_EQ(io.sent[0].session, other);
  // TearDown releases `user` alone, so the second session is cleared here.
  session_of(other).clear();
}

TEST_F(ContainerRequests, TestingAnswersOneBytePerSignatureAndTouchesWhatIsStored) {
  const bytes stored = upload(5, bytes(30, 4));
  const bytes missing(16, 0x66);

  // No signature: a 9-byte reply.
  bytes reply = test_exist(5, {});
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(get_u32le(reply.data()), uint32_t(REPLY_TYPE_TEST_CONTAINERS_EXIST));
  EXPECT_EQ(get_u32le(reply.data() + 4), 77u);
  EXPECT_EQ(reply[8], 5);

  // Stored, missing, stored under another kind; trailing bytes ignored. The
  // stored one's release stamp moves to now.
  fake_filetime += uint64_t(3 * one_day);
  bytes request = stored;
  request.insert(request.end(), missing.begin(), missing.end());
  request.insert(request.end(), stored.begin(), stored.end());
  // 48 bytes of signatures and 15 more make 63, which holds 3 whole signatures, so three answers
  // follow the kind byte.
  request.insert(request.end(), 15, 0xEE);
  reply = test_exist(5, request);
  EXPECT_EQ(bytes(reply.begin() + 8, reply.end()), (bytes{5, 1, 0, 1}));
  {
    server_transaction transaction;
    // Nothing references this container, so testing for it also counts as a touch and postpones
    // its deletion.
    EXPECT_GE(head_of(5, stored.data()).stamp, int64_t(fake_filetime));
  }
  EXPECT_EQ(test_exist(6, stored).back(), 0);

  // 9001 signatures: the first 9000 answered.
  bytes many;
  for (int i = 0; i < 9001; ++i) many.insert(many.end(), stored.begin(), stored.end());
  reply = test_exist(5, many);
  // The request is not refused for its length: the 9001st signature just gets no byte in the
  // reply.
  ASSERT_EQ(reply.size(), 9u + 9000u);
  EXPECT_EQ(std::count(reply.begin() + 9, reply.end(), 1), 9000);
}

}  // namespace
}  // namespace tavrin::test

// The attach upload queue and the unknown-skin answer against a real server
// process: the client core's jobs go out through a scripted world client, and
// the server's answers come back into the client core's handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/core/appearance_events.h"
#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/client_stand_ins.h"
#include "client/core/container_replies.h"
#include "client/core/container_uploads.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "inventory/inventory_containers.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "protocol/object_container_format.h"
#include "tests/images/picture_fixture.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The client core's transport: every job put goes out through the world
// client; nothing else is asked of it here.
class world_client_io final : public transport_io {
 public:
  // Keeps a reference, so the world client must outlive this object.
  explicit world_client_io(test::world_client& client) : client_(client) {}
  // Never delivers a job. Answers from the server are read from the world client by the test,
  // which passes them to the handlers itself.
  get_job_result get_job(channel_number, connection_number& connection, std::vector<uint8_t>&, uint32_t) override {
    connection = connection_number{0xFFFFFFFFu};
    return job_time_out;
  }
  // Ignores the connection number, as there is just one world client to send through. The bytes
  // are copied into a vector, and the channel is passed on unchanged.
  void put_job(channel_number channel, connection_number, const uint8_t* job, uint32_t size) override {
    client_.send(uint8_t(to_index(channel)), std::vector<uint8_t>(job, job + size));
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1; }
  uint32_t tick_count() override { return 0; }

 private:
  test::world_client& client_;
};

// Puts the area into the top byte and the millimetres from bit 8 on. Area 2 with 1000 mm gives
// 0x0203E800. The distance must stay below 65536 mm, or it runs into the area byte.
uint32_t x_of(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

// The position appears twice in the job, at 4 and 8 and again at 40 and 44, and both copies are
// kept equal. Everything else stays zero.
std::vector<uint8_t> move_request(uint32_t x) {
  std::vector<uint8_t> job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(job.data() + 4, x);
  put_u32le(job.data() + 8, uint32_t(row_y) << 24);
  put_u32le(job.data() + 40, x);
  put_u32le(job.data() + 44, uint32_t(row_y) << 24);
  return job;
}

class UploadsOverTheWire : public WorldOverTheWire {
 protected:
  // The client gets its own databases in a subfolder, which must exist before they are opened. The
  // upload queue and the transport pointer live outside the fixture, so the queue is emptied here
  // to start without records from an earlier test.
  void SetUp() override {
    WorldOverTheWire::SetUp();
    client_folder_ = folder_ / "client";
    std::filesystem::create_directories(client_folder_);
    ASSERT_EQ(open_inventory_database((client_folder_ / "INVENTORY.DB").string()), 0);
    ASSERT_EQ(open_cache_database((client_folder_ / "client-cache.db").string()), 0);
    set_client_io(&io_);
    set_server_connection(3, {});
    empty_attach_upload_queue();
  }
  // The transport pointer refers to a member of this fixture, so it is cleared before the object
  // goes. The client's databases are closed before the base class takes down its part.
  void TearDown() override {
    empty_attach_upload_queue();
    set_skin_signature_reader(nullptr);
    set_client_io(nullptr);
    set_server_connection(-1, {});
    close_cache_database();
    close_inventory_database();
    WorldOverTheWire::TearDown();
  }
  // Puts a container into the client's inventory under the signature of its content and returns
  // that signature, which is how records and objects refer to it.
  static std::vector<uint8_t> store(uint8_t kind, const std::vector<uint8_t>& content) {
    std::vector<uint8_t> sig = signature_of(content);
    inventory_transaction transaction;
    store_inventory_container(kind, sig.data(), content.data(), uint32_t(content.size()));
    EXPECT_EQ(transaction.commit(), 0);
    return sig;
  }
  // Hands the server's existence answers to the client core until the
  // queue is empty, one step per round as READY_TO_SEND would.
  void drive_until_done() {
    // The round limit turns an upload that never finishes into a failed assertion on the queue
    // length instead of an endless loop.
    for (int round = 0; round < 200 && attach_queue_length() != 0; ++round) {
      {
        // The inner braces end this transaction before the wait for an answer, so that the handler
        // below can run in one of its own.
        inventory_transaction transaction;
        drive_attach_uploads();
      }
      std::vector<uint8_t> reply = a_.receive(6, 200);
      // The size is tested first because reading the type needs four bytes. Anything but an
      // existence answer is dropped, and the next round carries on.
      if (reply.size() >= 4 && get_u32le(reply.data()) == REPLY_TYPE_TEST_CONTAINERS_EXIST) {
        inventory_transaction transaction;
        treat_reply_test_containers_exist(6, 3, reply.data(), uint32_t(reply.size()));
      }
    }
  }

  std::filesystem::path client_folder_;
  // Declared before io_, which binds a reference to a_: the client is constructed first and
  // destroyed last.
  test::world_client a_, b_;
  world_client_io io_{a_};
};

TEST_F(UploadsOverTheWire, AnAttachedObjectAndAnUnknownSkinReachTheServer) {
  start();
  log_in(a_, *builder_account_);
  log_in(b_, *watcher_account_);
  // Both avatars are put into the same area, 10 m apart (1000 and 11000 mm). The second client is
  // the witness: what it receives must have passed through the server.
  a_.send(0, move_request(x_of(first_x, 1000)));
  b_.send(0, move_request(x_of(first_x, 11000)));
  ASSERT_EQ(b_.receive_type(2, EVENT_TYPE_STOP_ALL_ANIMATIONS).size(), 6u) << server_.trace_of_this_start();

  // An object whose two items are pictures that the server does not hold.
  const bytes picture_a = upload_blob(photo_like(8, 8, 1), 0x01, 3, 0);
  const bytes picture_b = upload_blob(photo_like(8, 8, 2), 0x01, 3, 0);
  // The object holds no picture data, only the kind and the 16-byte signature of each picture. It
  // has to be filled in completely before store() computes its own signature from these bytes.
  std::vector<uint8_t> object(object_container_format::header_size + 2 * object_container_format::entry_size, 0);
  for (int i = 0; i < 2; ++i) {
    uint8_t* e = object.data() + object_container_format::header_size + object_container_format::entry_size * i;
    e[object_container_format::entry_kind] = 1;
    std::vector<uint8_t> sig = signature_of(i == 0 ? picture_a : picture_b);
    std::memcpy(e + object_container_format::entry_content, sig.data(), 16);
  }
  const std::vector<uint8_t> sig_a = store(1, picture_a), sig_b = store(1, picture_b), sig_o = store(2, object);

  attach_upload_record record;
  record.slot = 3;
  std::memcpy(record.object.data(), sig_o.data(), 16);
  record.notify_id = 5;
  record.name[0] = 'h';
  // The object comes first and its two pictures follow, with the same kinds under which they were
  // stored: 2 for the object, 1 for a picture. The signatures are empty at this point and are
  // copied in below.
  record.upload.containers = {{2, {}}, {1, {}}, {1, {}}};
  std::memcpy(record.upload.containers[0].signature.data(), sig_o.data(), 16);
  std::memcpy(record.upload.containers[1].signature.data(), sig_a.data(), 16);
  std::memcpy(record.upload.containers[2].signature.data(), sig_b.data(), 16);
  append_upload_record(record);
  drive_until_done();
  ASSERT_EQ(attach_queue_length(), 0u) << server_.trace_of_this_start();

  // The event has 10 bytes of head, with the slot at 6, and then the 16-byte signature. Slot 3 and
  // the object's signature are those of the queued record.
  std::vector<uint8_t> worn = b_.receive_type(2, EVENT_TYPE_NEW_ATTACHMENT);
  ASSERT_EQ(worn.size(), 26u) << server_.trace_of_this_start();
  EXPECT_EQ(get_u32le(worn.data() + 6), 3u);
  EXPECT_EQ(std::vector<uint8_t>(worn.begin() + 10, worn.end()), sig_o);

  // A skin slot the server does not know: told, uploaded, set.
  const bytes skin = upload_blob(photo_like(8, 8, 3), 0x01, 3, 0);
  const std::vector<uint8_t> skin_sig = signature_of(skin);
  // Unlike the object, the skin is put into the cache database and not the inventory. It must be
  // there before the server's answer is handled, because the upload needs its content.
  ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
  ASSERT_TRUE(cache_container_blob(1, skin_sig.data(), skin.data(), uint32_t(skin.size())));
  ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
  // Captures the signature by value. Slot 4 is the only one filled, and it is the slot asked for
  // in the request below.
  set_skin_signature_reader([skin_sig] {
    skin_signatures s{};
    std::memcpy(s[4].data(), skin_sig.data(), 16);
    return s;
  });
  // The request names the slot at 4 and the signature at 8 but carries no picture. As the server
  // has never received this skin, it replies that the skin is unknown.
  std::vector<uint8_t> set_skin(24, 0);
  put_u32le(set_skin.data(), REQUEST_TYPE_SET_SKIN);
  put_u32le(set_skin.data() + 4, 4);
  std::memcpy(set_skin.data() + 8, skin_sig.data(), 16);
  a_.send(6, set_skin);
  std::vector<uint8_t> unknown = a_.receive_type(6, EVENT_TYPE_SKIN_UNKNOWN);
  ASSERT_EQ(unknown.size(), 8u) << server_.trace_of_this_start();
  // The test passes the answer to the client core by hand. The resulting jobs leave through io_,
  // and the watcher's event below proves that the skin was uploaded and set.
  treat_event_skin_unknown(3, unknown.data(), uint32_t(unknown.size()), false);
  std::vector<uint8_t> new_skin = b_.receive_type(2, EVENT_TYPE_NEW_SKIN);
  ASSERT_EQ(new_skin.size(), 26u) << server_.trace_of_this_start();
  EXPECT_EQ(get_u32le(new_skin.data() + 6), 4u);
  EXPECT_EQ(std::vector<uint8_t>(new_skin.begin() + 10, new_skin.end()), skin_sig);
}

}  // namespace
}  // namespace tavrin

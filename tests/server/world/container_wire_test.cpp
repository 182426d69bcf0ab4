// Containers written into a database reach a client of a real server
// process byte for byte, on channel 6 and on channel 7.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/page_cipher.h"
#include "platform/system_info.h"
#include "server/core/server_database.h"
#include "server/core/server_transaction.h"
#include "server/world/containers.h"
#include "tests/server/services/login_fixture.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/world_client.h"
#include "tests/support/free_port.h"

namespace tavrin {
namespace {

// The term i >> 8 shifts each 256-byte block by one, since i * 13 alone repeats after 256 bytes.
// With seed 1, byte 0 is 31 and byte 256 is 32, so a block sent twice or out of place shows in the
// comparison.
std::vector<uint8_t> content_of(uint32_t length, uint8_t seed) {
  std::vector<uint8_t> v(length);
  for (uint32_t i = 0; i < length; ++i) v[i] = uint8_t(seed * 31 + i * 13 + (i >> 8));
  return v;
}

// Appends one container as the reply carries it: kind, level, 16 signature bytes, a little-endian
// length, then the content. The prefix takes 22 bytes, so a content of 300 bytes adds 322.
void reply_entry(std::vector<uint8_t>& reply, uint8_t kind, uint8_t level, const uint8_t sig[16],
                 const std::vector<uint8_t>& content) {
  reply.push_back(kind);
  reply.push_back(level);
  reply.insert(reply.end(), sig, sig + 16);
  uint8_t length[4];
  put_u32le(length, uint32_t(content.size()));
  reply.insert(reply.end(), length, length + 4);
  reply.insert(reply.end(), content.begin(), content.end());
}

class ContainerWire : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("tavrin_container_wire_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    port_ = free_port(13000, 15900);
    prepare_server_folder(folder_, port_);
  }
  void TearDown() override {
    // A failed ASSERT leaves the test body early, possibly with the database still open here, so
    // it is closed before its folder is removed.
    if (server_database >= 0) close_server_database();
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
  uint16_t port_ = 0;
};

TEST_F(ContainerWire, LoadContainersRepliesOnChannels6And7) {
  uint8_t mesh[16] = {0xE1, 2, 3}, picture[16] = {0xE2, 4, 5};
  std::vector<uint8_t> mesh_content = content_of(20000, 1);
  std::vector<uint8_t> picture_levels[3] = {content_of(300, 2), content_of(1200, 3),
                                            content_of(9000, 4)};
  // The database, made with the server's page cipher.
  install_default_db_page_cipher();
  ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
  {
    // The inner scope ends the transaction before the database is closed.
    server_transaction transaction;
    store_container(0, mesh, 0, uint32_t(mesh_content.size()), mesh_content.data());
    for (uint8_t level = 0; level < 3; ++level)
      store_container(1, picture, level, uint32_t(picture_levels[level].size()),
                      picture_levels[level].data());
  }
  ASSERT_EQ(close_server_database(), 0);
  // This process has closed the file and dropped its cipher before the server process starts on
  // the same folder.
  remove_db_page_cipher();

  server_process server(folder_);
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.trace_shows("info: starting channel threads ..")) << server.errors();

  test::world_client client;
  ASSERT_EQ(client.connect(folder_.string(), port_), 0);
  test::response_fields fields;
  fields.port = port_;
  ASSERT_EQ(client.log_in(test::shared_account(0), fields).size(), 604u)
      << server.trace();

  // Channel 6: the mesh, and the picture asked at level 5 comes at level 2.
  test::container_wish mesh_wish{0, 0, {}}, picture_wish{1, 5, {}};
  std::memcpy(mesh_wish.signature, mesh, 16);
  std::memcpy(picture_wish.signature, picture, 16);
  client.load_containers(6, 4, {mesh_wish, picture_wish});
  // Five bytes open the reply: the type, then the number given with the request, here 4. The
  // entries follow in the order of the wishes.
  std::vector<uint8_t> expected(5);
  put_u32le(expected.data(), 6002101);
  expected[4] = 4;
  reply_entry(expected, 0, 0, mesh, mesh_content);
  // The entry names the level found, 2, not the 5 asked for. The whole reply is 5 + 20022 + 9022 =
  // 29049 bytes.
  reply_entry(expected, 1, 2, picture, picture_levels[2]);
  EXPECT_EQ(client.receive_type(6, 6002101), expected) << server.trace();

  // Channel 7: level 1 of the picture.
  picture_wish.level = 1;
  client.load_containers(7, 14, {picture_wish});
  // assign also drops the entries of the channel 6 reply. Level 1 is stored, so it comes as asked
  // although level 2 exists too.
  expected.assign(5, 0);
  put_u32le(expected.data(), 7002101);
  expected[4] = 14;
  reply_entry(expected, 1, 1, picture, picture_levels[1]);
  EXPECT_EQ(client.receive_type(7, 7002101), expected) << server.trace();
  EXPECT_TRUE(server.trace_shows("info: channel 6 : all containers sent for session"));
  EXPECT_TRUE(server.trace_shows("info: channel 7 : all containers sent for session"));
}

}  // namespace
}  // namespace tavrin

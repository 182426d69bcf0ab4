// The inventory's appearance over the real transport: a picture imported
// from a file and worn makes the skin sender compose and send SET_SKIN to a
// server process; the server asks for the composed picture it lacks, the
// client core answers with it through the wearing code's signatures, and
// another client in the area hears the new skin. Deleting the worn picture
// and purging the Trash leave a sound tree.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "client/core/appearance_events.h"
#include "client/core/cache_database.h"
#include "client/core/inventory_calls.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "images/image_writer.h"
#include "images/rgba_image.h"
#include "inventory/appearance_senders.h"
#include "inventory/client_seam.h"
#include "inventory/default_tree.h"
#include "inventory/inventory_commands.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/inventory_tree.h"
#include "inventory/item_import.h"
#include "inventory/skin_composition.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/world_client.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The client core's transport: every job put goes out through the world
// client, and the SET_SKIN requests are counted.
class world_client_io final : public transport_io {
 public:
  explicit world_client_io(test::world_client& client) : client_(client) {}
  get_job_result get_job(channel_number, connection_number& connection, std::vector<uint8_t>&, uint32_t) override {
    connection = connection_number{0xFFFFFFFFu};
    return job_time_out;
  }
  void put_job(channel_number channel, connection_number, const uint8_t* job, uint32_t size) override {
    if (size >= 4 && get_u32le(job) == REQUEST_TYPE_SET_SKIN) {
      std::lock_guard<std::mutex> hold(lock_);
      ++skin_requests_;
    }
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
  uint32_t skin_requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return skin_requests_;
  }

 private:
  test::world_client& client_;
  std::mutex lock_;
  uint32_t skin_requests_ = 0;
};

uint32_t x_of(uint8_t area, uint32_t mm) { return uint32_t(area) << 24 | mm << 8; }

std::vector<uint8_t> move_request(uint32_t x) {
  std::vector<uint8_t> job(52, 0);
  put_u32le(job.data(), REQUEST_TYPE_MY_AVATAR_MOVE);
  put_u32le(job.data() + 4, x);
  put_u32le(job.data() + 8, uint32_t(row_y) << 24);
  put_u32le(job.data() + 40, x);
  put_u32le(job.data() + 44, uint32_t(row_y) << 24);
  return job;
}

class InventoryOverTheWire : public WorldOverTheWire {
 protected:
  void SetUp() override {
    WorldOverTheWire::SetUp();
    client_folder_ = folder_ / "client";
    std::filesystem::create_directories(client_folder_);
    ASSERT_EQ(open_inventory_database((client_folder_ / "INVENTORY.DB").string()), 0);
    ASSERT_EQ(open_cache_database((client_folder_ / "client-cache.db").string()), 0);
    create_default_tree();
    set_client_io(&io_);
    set_server_connection(3, {});
    set_inventory_client_calls(client_core_inventory_calls());
    set_skin_signature_reader(skin_texture_signatures);  // as the program binds it
    reset_appearance_senders();
  }
  void TearDown() override {
    join_appearance_senders();
    set_skin_signature_reader(nullptr);
    set_inventory_client_calls({});
    set_client_io(nullptr);
    set_server_connection(-1, {});
    close_cache_database();
    close_inventory_database();
    WorldOverTheWire::TearDown();
  }
  std::string write_picture(const std::string& name) {
    rgba_image picture;
    picture.width = picture.height = 16;
    for (uint32_t i = 0; i < 16 * 16; ++i) picture.pixels.insert(picture.pixels.end(), {40, 90, uint8_t(i), 255});
    image_save_options options;
    options.format = image_format_png;
    std::optional<std::vector<uint8_t>> bytes;
    EXPECT_GE(save_image(picture, options, bytes), 0);
    const std::string path = (client_folder_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr && bytes) {
      std::fwrite(bytes->data(), 1, bytes->size(), f);
      std::fclose(f);
    }
    return path;
  }
  int64_t first_child(int64_t folder) {
    inventory_transaction transaction;
    const int64_t key = item_link(require_item(folder, "test"), item_field::first_child);
    EXPECT_EQ(transaction.commit(), 0);
    return key;
  }

  std::filesystem::path client_folder_;
  test::world_client a_, b_;
  world_client_io io_{a_};
  inventory_clipboard clipboard_;
};

TEST_F(InventoryOverTheWire, AnImportedPictureWornReachesTheServerAndTheOthers) {
  start();
  log_in(a_, *builder_account_);
  log_in(b_, *watcher_account_);
  a_.send(0, move_request(x_of(first_x, 1000)));
  b_.send(0, move_request(x_of(first_x, 11000)));
  ASSERT_EQ(b_.receive_type(2, EVENT_TYPE_STOP_ALL_ANIMATIONS).size(), 6u) << server_.trace_of_this_start();

  const std::string path = write_picture("Sky Blue.png");
  import_file(next_import_serial(), {std::u16string(path.begin(), path.end()), path});
  const int64_t key = first_child(textures_folder);
  ASSERT_NE(key, no_item);

  // Worn as the menu's Wear runs it: the skin sender composes and sends.
  const command_result worn = apply_inventory_command(command_wear, {key}, clipboard_, "");
  EXPECT_TRUE(worn.skin_changed);
  join_appearance_senders();
  const uint32_t sent = io_.skin_requests();
  ASSERT_GT(sent, 0u);
  const skin_signatures composed = skin_texture_signatures();

  // The server knows none of the composed pictures: it asks for each.
  for (uint32_t i = 0; i < sent; ++i) {
    std::vector<uint8_t> unknown = a_.receive_type(6, EVENT_TYPE_SKIN_UNKNOWN);
    ASSERT_EQ(unknown.size(), 8u) << server_.trace_of_this_start();
    treat_event_skin_unknown(3, unknown.data(), uint32_t(unknown.size()), false);
  }
  EXPECT_EQ(io_.skin_requests(), 2 * sent);  // each sent again after its picture
  // The other client hears each new skin part with its composed picture.
  for (uint32_t i = 0; i < sent; ++i) {
    std::vector<uint8_t> new_skin = b_.receive_type(2, EVENT_TYPE_NEW_SKIN);
    ASSERT_EQ(new_skin.size(), 26u) << server_.trace_of_this_start();
    const uint32_t part = get_u32le(new_skin.data() + 6);
    ASSERT_LT(part, composed.size());
    EXPECT_EQ(std::vector<uint8_t>(new_skin.begin() + 10, new_skin.end()),
              std::vector<uint8_t>(composed[part].begin(), composed[part].end()))
        << part;
  }

  // Deleted and purged: the worn picture stays in the Trash, the tree whole.
  apply_inventory_command(command_delete, {key}, clipboard_, "");
  apply_inventory_command(command_purge_trash, {trash_folder}, clipboard_, "");
  join_appearance_senders();
  inventory_transaction transaction;
  check_inventory_tree();
  EXPECT_EQ(item_link(require_item(key, "test"), item_field::parent), trash_folder);
  EXPECT_EQ(transaction.commit(), 0);
}

}  // namespace
}  // namespace tavrin

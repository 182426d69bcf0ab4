// tests/server/services/messages_fixture.h: the server-to-server database
// (links_fixture.h, own id eight bytes of 0xAA on port 13000) with a clock of
// FILETIMEs that the test moves, every script event queued for an item
// recorded, and helpers that plant peers, home servers and script items and
// read back the inter-server messages sent.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "links_fixture.h"
#include "server/core/server_database.h"
#include "server/core/server_hooks.h"
#include "server/services/app_service.h"
#include "server/services/intertavrin_messages.h"
#include "server/services/server_trust.h"
#include "server/core/tables/layout_object_item2.h"
#include "server/core/tables/layout_rhs.h"
#include "server/core/tables/layout_server_url2.h"
#include "transport/job_types.h"

namespace tavrin::test {

// One call of the queue_script_event hook, as recorded by the lambda in SetUp. The data is copied
// into a vector, so an entry stays readable after the caller's buffer is gone.
struct queued_script_event {
  uint32_t object_id;
  uint32_t item;
  uint32_t event;
  std::vector<uint8_t> data;
};

// The hook lambdas capture nothing, so what they write has to live outside the fixture object.
// Being inline, the list is one object for every source that includes this header.
inline std::vector<queued_script_event> script_events;
// Counts 100-nanosecond steps, as a FILETIME does: a test moves the clock on by one second by
// adding 10,000,000.
inline uint64_t fake_filetime = 0;

// A message as it left this server.
struct sent_message {
  uint32_t connection;
  uint32_t number;
  uint8_t sender;  // first byte of each id
  uint32_t object;
  uint8_t user;
  uint8_t target;
  uint32_t kind;
  uint16_t length;
  std::vector<uint8_t> text;
};

class MessagesTest : public LinksDatabaseTest {
 protected:
  // The base fixture comes first, since it makes the database the rest relies on. The hooks are
  // saved before any is replaced, so TearDown can put back the whole set.
  void SetUp() override {
    LinksDatabaseTest::SetUp();
    saved_ = core_hooks();
    core_hooks().queue_event_for_item = [](uint32_t, const uint8_t*) { return true; };
    core_hooks().count_queued_script_events = [](const uint8_t*) { return 0xFFFFFFFFu; };
    core_hooks().count_script_event = [](uint8_t*) {};
    // Records the event and reports success without running anything. The two flags are dropped,
    // so tests cannot check them here.
    core_hooks().queue_script_event = [](const uint8_t* row, uint32_t event, uint32_t length,
                                         const uint8_t* data, bool, bool) {
      script_events.push_back({get_u32le(row + item_object_id), get_u32le(row + item_number),
                               event, std::vector<uint8_t>(data, data + length)});
      return true;
    };
    script_events.clear();
    // Set before the source is switched, so no stamp of this test starts from the value an earlier
    // test left behind.
    fake_filetime = 133000000000000000ull;
    set_time_stamp_source([] { return fake_filetime; });
    reset_time_stamps();
    reset_message_connections();
    reset_app_wait_slots();
  }
  // The hooks and the time source outlive the fixture object, so they are put back here; otherwise
  // a later test would run on this clock. The base goes last, mirroring SetUp.
  void TearDown() override {
    core_hooks() = saved_;
    set_time_stamp_source(nullptr);
    reset_time_stamps();
    reset_message_connections();
    reset_app_wait_slots();
    LinksDatabaseTest::TearDown();
  }

  // Ids in these tests repeat a single byte, which is why sent_message can keep just the first
  // byte of each.
  static std::vector<uint8_t> id(uint8_t b) { return std::vector<uint8_t>(8, b); }
  static std::vector<uint8_t> sig(uint8_t b) { return std::vector<uint8_t>(16, b); }
  // The text may have at most 32 characters, as nothing checks the length; with exactly 32 no
  // terminating zero is left.
  static std::vector<uint8_t> name32(const char* text) {
    std::vector<uint8_t> out(32, 0);
    std::memcpy(out.data(), text, std::strlen(text));
    return out;
  }

  // A SERVER_URL2 row of a server on 127.0.0.1; trusted as if this server's
  // poll of it had been answered.
  void store_server(uint8_t server, uint16_t port, uint8_t key, bool trusted = true) {
    uint8_t row[server_url_row_size] = {};
    std::memset(row + server_url_checksum, key, 16);
    std::memset(row + server_url_server_id, server, 8);
    std::memcpy(row + server_url_host, "127.0.0.1", 9);
    put_u16le(row + server_url_port, port);
    put_u32le(row + server_url_info_time, 1000);
    ASSERT_EQ(db_insert(server_tables[table_server_url2], row, sizeof row), 0);
    if (trusted) trust_polled_server(polled_server_of(row));
  }
  // Looks a row up by the key given to store_server. The buffer must hold server_url_row_size
  // bytes; it is cleared and given its key before the lookup fills it.
  uint8_t* read_server_row(uint8_t key, uint8_t* row) {
    std::memset(row, 0, server_url_row_size);
    std::memset(row + server_url_checksum, key, 16);
    EXPECT_EQ(db_retrieve(server_tables[table_server_url2], row, server_url_row_size,
                          search_equal, "PRIMARY"),
              0);
    return row;
  }
  // The user's RHS row naming the given servers.
  void store_home_servers(uint8_t user, std::vector<uint8_t> servers, int64_t stamp = 1) {
    // Entries of the list that are not named stay zero. Server i goes to offset 8 * i, so {0xAA,
    // 0xBB} fills bytes 0 to 7 and 8 to 15; the caller keeps the list within the row.
    uint8_t row[home_servers_row_size] = {};
    std::memset(row + home_servers_user, user, 16);
    put_i64le(row + home_servers_time, stamp);
    for (size_t i = 0; i < servers.size(); ++i)
      std::memset(row + home_servers_list + 8 * i, servers[i], 8);
    ASSERT_EQ(db_insert(server_tables[table_rhs], row, sizeof row), 0);
  }
  void store_script_item(uint32_t object_id, uint32_t item, const char* name,
                         uint8_t state = item_state_running, uint8_t type = item_type_script) {
    uint8_t row[item_row_size] = {};
    put_u32le(row + item_object_id, object_id);
    put_u32le(row + item_number, item);
    row[item_type] = type;
    std::memcpy(row + item_name, name, std::strlen(name));
    row[item_state] = state;
    ASSERT_EQ(db_insert(server_tables[table_object_item2], row, sizeof row), 0);
  }
  // A connection whose address is 127.0.0.1 and the port.
  void connect_from(uint32_t connection, uint16_t port) {
    // Pairs with store_server, which writes the same host: giving both the same port makes the
    // connection's address match that row.
    io.addresses[connection] = {make_ipv4_mapped(127, 0, 0, 1), port};
  }

  // Builds the job as a peer would send it, with fields at the offsets sent_messages reads back.
  // The name field spans bytes 48 to 79, so a longer name would run into the length at 80.
  static std::vector<uint8_t> message_job(uint32_t number, uint8_t sender, uint32_t object,
                                          uint8_t user, uint8_t target, uint32_t kind,
                                          const char* name, std::vector<uint8_t> text) {
    // The length counts 16-bit units, not bytes: ten bytes of text give 5.
    uint16_t length = uint16_t(text.size() / 2);
    std::vector<uint8_t> job(intertavrin_header_size, 0);
    put_u32le(job.data(), REQUEST_TYPE_INTERTAVRIN_MESSAGE);
    put_u32le(job.data() + 4, number);
    std::memset(job.data() + 8, sender, 8);
    put_u32le(job.data() + 16, object);
    std::memset(job.data() + 20, user, 16);
    std::memset(job.data() + 36, target, 8);
    put_u32le(job.data() + 44, kind);
    std::memcpy(job.data() + 48, name, std::strlen(name));
    put_u16le(job.data() + 80, length);
    job.insert(job.end(), text.begin(), text.end());
    return job;
  }

  // The inter-server messages sent since the last look.
  std::vector<sent_message> sent_messages() {
    // Clearing io.sent at the end also discards jobs of other types and channels, so a test that
    // wants those must look at them before calling this.
    std::vector<sent_message> out;
    for (const sent_job& s : io.sent) {
      if (s.channel != 6 || get_u32le(s.job.data()) != REQUEST_TYPE_INTERTAVRIN_MESSAGE) continue;
      const uint8_t* j = s.job.data();
      out.push_back({s.session, get_u32le(j + 4), j[8], get_u32le(j + 16), j[20], j[36],
                     get_u32le(j + 44), get_u16le(j + 80),
                     std::vector<uint8_t>(s.job.begin() + 82, s.job.end())});
    }
    io.sent.clear();
    return out;
  }
  // Swapping leaves the shared list empty, so a second call returns just the events queued in
  // between.
  std::vector<queued_script_event> take_script_events() {
    std::vector<queued_script_event> out;
    out.swap(script_events);
    return out;
  }

  server_hooks saved_;
};

}  // namespace tavrin::test

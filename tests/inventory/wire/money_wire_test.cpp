// The money and server records of one user against a server process: the
// login reply's arrival card lands in the user's CLIENT_URL2 row and its
// picture is requested; a payment the server makes changes the balance and
// the period digest; the next world entry sends that digest.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/cached_containers.h"
#include "client/core/client_job_table.h"
#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/channel4_events.h"
#include "database/database.h"
#include "foundation/crypto/signature.h"
#include "inventory/known_server_info.h"
#include "inventory/layout_money_records.h"
#include "inventory/money_records.h"
#include "protocol/jobs_money.h"
#include "protocol/jobs_photos.h"
#include "protocol/jobs_login.h"
#include "server/core/tables/layout_signature2.h"
#include "server/world/account_rows.h"
#include "tests/inventory/wire/inventory_wire_fixture.h"

namespace tavrin::test {
namespace {

// The client core's transport here: every job goes out through the world
// client and is kept whole.
class recording_io final : public transport_io {
 public:
  explicit recording_io(world_client& client) : client_(client) {}
  get_job_result get_job(channel_number, connection_number& connection, std::vector<uint8_t>&, uint32_t) override {
    connection = connection_number{0xFFFFFFFFu};
    return job_time_out;
  }
  void put_job(channel_number channel, connection_number, const uint8_t* job, uint32_t size) override {
    std::vector<uint8_t> bytes(job, job + size);
    {
      std::lock_guard<std::mutex> hold(lock_);
      sent_.push_back(bytes);
    }
    client_.send(uint8_t(to_index(channel)), bytes);
  }
  void disconnect_session(connection_number, bool) override {}
  void request_output_room(channel_number, connection_number) override {}
  void close_connection_after_output(connection_number, uint32_t) override {}
  void begin_job_batch(channel_number) override {}
  void end_job_batch(channel_number) override {}
  bool is_connection_active(connection_number) override { return true; }
  uint32_t used_connection_count() override { return 1; }
  uint32_t tick_count() override { return 0; }
  // The last job of that type sent, or empty.
  std::vector<uint8_t> last_of(uint32_t type) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
      if (it->size() >= 4 && get_u32le(it->data()) == type) return *it;
    return {};
  }

 private:
  world_client& client_;
  std::mutex lock_;
  std::vector<std::vector<uint8_t>> sent_;
};

constexpr int64_t starting_money = 50000;  // hundredths
constexpr int32_t paid_amount = 10;

class MoneyOverTheWire : public InventoryOverTheWire {
 protected:
  void SetUp() override {
    InventoryOverTheWire::SetUp();
    set_client_io(&recording_);
    picture_ = std::vector<uint8_t>(64, 0x5A);
    picture_signature_ = signature_of(picture_);
    address_ = "tavrin://127.0.0.1:" + std::to_string(port_) + "/domain1";
  }
  void TearDown() override {
    set_client_state(CHECK_KEYS);
    login_state() = login_record{};
    InventoryOverTheWire::TearDown();
  }

  // A first start makes the builder's account; then domain 1 rents both
  // areas and is listed with an arrival card (name, text, picture), and the
  // builder holds some money.
  void start_with_arrival_domain() {
    start();
    {
      world_client first;
      log_in(first, *builder_account_);
    }
    server_.stop();
    plant_domain();
    ASSERT_EQ(open_server_database((folder_ / server_database_file).string()), 0);
    {
      server_transaction transaction;
      uint8_t domain[domain_row_size] = {};
      put_u32le(domain + domain_row_id, domain_id);
      ASSERT_EQ(db_retrieve(server_tables[table_domain5], domain, sizeof domain, search_equal, "primary"), 0);
      for (size_t i = 0; i < title_.size(); ++i) put_u16le(domain + domain_name + 2 * i, title_[i]);
      std::memcpy(domain + domain_description, text_.data(), text_.size());
      std::memcpy(domain + domain_picture, picture_signature_.data(), 16);
      domain[domain_listed] = 1;
      domain[domain_arrival_flag] = 1;
      domain[domain_card_byte] = 7;
      ASSERT_EQ(db_update(server_tables[table_domain5], domain, sizeof domain, "primary"), 0);
      account_record account;
      ASSERT_TRUE(read_account(builder_account_->sig, account));
      put_i64le(account.data() + account_money_balance, starting_money);
      ASSERT_EQ(db_update(server_tables[table_signature2], account.data(), account.size(), "signature"), 0);
    }
    close_server_database();
    start();
  }

  // The user's login with the domain's arrival path; the PROCEED reply.
  std::vector<uint8_t> log_in_to_domain() {
    EXPECT_EQ(own_.connect(folder_.string(), port_), 0);
    response_fields fields;
    fields.port = port_;
    fields.path = "/domain1";
    fields.new_token[0] = uint8_t(++logins_);
    fields.token_number = 255;
    return own_.log_in(*builder_account_, fields);
  }

  // The reply goes through the client core's channel-2 table while the
  // login waits, as a login chosen from the known servers does.
  void take_proceed(const std::vector<uint8_t>& proceed) {
    ASSERT_EQ(proceed[reply_proceed::card], 1);
    login_state().server_url = address_;
    login_state().url_from_command_line = false;
    set_client_state(LOGIN_SENT);
    ASSERT_EQ(dispatch_client_job(2, server_session, proceed), client_job_outcome::handled);
    ASSERT_EQ(client_state.load(), uint32_t(IN_WORLD));
    ASSERT_EQ(login_state().server_identity, get_u64le(proceed.data() + reply_proceed::server_id));
  }

  // PUT_PHOTO4 on channel 4, ahead of the client core's request there.
  void hand_in_picture() {
    std::vector<uint8_t> job(request_put_photo4::head_size, 0);
    put_u32le(job.data(), REQUEST_TYPE_PUT_PHOTO4);
    std::memcpy(job.data() + request_put_photo4::signature, picture_signature_.data(), 16);
    job.insert(job.end(), picture_.begin(), picture_.end());
    own_.send(4, job);
  }

  bool picture_cached() {
    EXPECT_EQ(db_begin_transaction(cache_tables.database), 0);
    const bool cached = is_container_cached(photo_kind, picture_signature_.data(), false);
    EXPECT_EQ(db_end_transaction(cache_tables.database), 0);
    return cached;
  }

  std::array<uint8_t, client_url_domain::row_size> known_server_row() {
    std::array<uint8_t, client_url_domain::row_size> row{};
    const std::array<uint8_t, 16> checksum = known_server_checksum(address_);
    std::memcpy(row.data(), checksum.data(), 16);
    inventory_transaction transaction;
    EXPECT_EQ(db_retrieve(inventory_tables.tables[inventory_client_urls], row.data(), row.size(), search_equal,
                          "checksum"),
              0);
    return row;
  }

  // The digest row of the connected server and the period, zeros when none.
  std::array<uint8_t, transaction_digest_row::size> digest_row(int32_t period) {
    std::array<uint8_t, transaction_digest_row::size> row{};
    put_u64le(&row[transaction_digest_row::tid], login_state().server_identity);
    put_i32le(&row[transaction_digest_row::tri], period);
    inventory_transaction transaction;
    if (db_retrieve(inventory_tables.tables[inventory_money_items], row.data(), row.size(), search_equal,
                    "PRIMARY") != 0)
      row.fill(0);
    return row;
  }

  recording_io recording_{own_};
  std::u16string title_ = u"Harbour";
  std::string text_ = "Boats, a pier and a lighthouse";
  std::vector<uint8_t> picture_, picture_signature_;
  std::string address_;
};

TEST_F(MoneyOverTheWire, ArrivalCardPaymentAndDigestAtTheNextEntry) {
  ASSERT_NO_FATAL_FAILURE(start_with_arrival_domain());
  const std::vector<uint8_t> proceed = log_in_to_domain();
  ASSERT_EQ(proceed.size(), 604u) << server_.trace_of_this_start();
  hand_in_picture();
  ASSERT_NO_FATAL_FAILURE(take_proceed(proceed));

  EXPECT_FALSE(picture_cached());
  // The known server's row holds the domain's texts, picture and byte.
  const auto row = known_server_row();
  uint8_t title[64] = {};
  for (size_t i = 0; i < title_.size(); ++i) put_u16le(title + 2 * i, title_[i]);
  EXPECT_EQ(std::memcmp(&row[client_url_domain::title], title, 64), 0);
  EXPECT_EQ(std::memcmp(&row[client_url_domain::text], text_.data(), text_.size()), 0);
  EXPECT_EQ(row[client_url_domain::text + text_.size()], 0);
  EXPECT_EQ(std::memcmp(&row[client_url_domain::picture], picture_signature_.data(), 16), 0);
  EXPECT_EQ(row[client_url_domain::setting], 7);

  // The picture was not cached: the server is asked for it, and its reply
  // lands in the client cache.
  const std::vector<uint8_t> asked = recording_.last_of(REQUEST_TYPE_GET_PHOTO);
  ASSERT_EQ(asked.size(), request_get_photo::size);
  EXPECT_EQ(std::memcmp(asked.data() + request_get_photo::signature, picture_signature_.data(), 16), 0);
  const std::vector<uint8_t> photo = own_.receive_type(4, REPLY_TYPE_GET_PHOTO);
  ASSERT_EQ(photo.size(), reply_get_photo::head_size + picture_.size()) << server_.trace_of_this_start();
  ASSERT_EQ(treat_reply_get_photo(4, server_session, photo.data(), uint32_t(photo.size())), 0);
  EXPECT_TRUE(picture_cached());

  // The user pays the bank; the server's event goes through the client
  // core's channel-6 table.
  const int64_t balance_before = load_money_balance();
  std::vector<uint8_t> pays(request_user_pays::size, 0);
  put_u32le(pays.data(), REQUEST_TYPE_USER_PAYS);
  put_i32le(pays.data() + request_user_pays::amount, paid_amount);
  std::memcpy(pays.data() + request_user_pays::reason, "ferry ticket", 12);
  own_.send(6, pays);
  const std::vector<uint8_t> paid = own_.receive_type(6, EVENT_TYPE_PAY_MONEY);
  ASSERT_EQ(paid.size(), event_pay_money::size) << server_.trace_of_this_start();
  ASSERT_EQ(run_cnet6_job(server_session, paid.data(), uint32_t(paid.size()), false), 0);

  const uint8_t* transaction = paid.data() + event_pay_money::transaction;
  EXPECT_EQ(std::memcmp(transaction + transaction_record::payer, builder_account_->sig, 16), 0);
  EXPECT_EQ(load_money_balance(), balance_before - int64_t(paid_amount) * 100);
  const int64_t stamp = get_i64le(transaction + transaction_record::stamp);
  const int32_t period = int32_t(stamp >> period_shift);
  const auto digest = digest_row(period);
  signature stamp_signature;
  compute_signature(transaction + transaction_record::stamp, 8, stamp_signature);
  EXPECT_EQ(get_u64le(&digest[transaction_digest_row::count]), 1u);
  EXPECT_EQ(get_u64le(&digest[transaction_digest_row::sum_low]), get_u64le(stamp_signature.bytes));
  EXPECT_EQ(get_u64le(&digest[transaction_digest_row::sum_high]), get_u64le(stamp_signature.bytes + 8));

  // The next world entry sends that digest; the server, holding the same
  // period, lists it back unchanged.
  send_transaction_digests();
  const std::vector<uint8_t> trim = recording_.last_of(REQUEST_TYPE_MONEY_TRIM1);
  ASSERT_EQ(trim.size(), 8u + transaction_digest_row::digest_size);
  EXPECT_EQ(get_u32le(trim.data() + 4), 1u);
  EXPECT_EQ(std::memcmp(trim.data() + 8, &digest[transaction_digest_row::digest], transaction_digest_row::digest_size),
            0);
  const std::vector<uint8_t> listed = own_.receive_type(7, EVENT_TYPE_MONEY_TRIM2);
  ASSERT_GE(listed.size(), 8u) << server_.trace_of_this_start();
  bool same = false;
  for (size_t at = 8; at + transaction_digest_row::digest_size <= listed.size(); at += transaction_digest_row::digest_size)
    same |= std::memcmp(&listed[at], &digest[transaction_digest_row::digest], transaction_digest_row::digest_size) == 0;
  EXPECT_TRUE(same);
}

}  // namespace
}  // namespace tavrin::test

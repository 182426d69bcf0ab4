// The money balance, the transaction digests per server and period, the
// digest request, and the arrival domain of a known server. Digest sums
// and the address checksum are checked against Python's hashlib.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/database.h"
#include "foundation/bytes.h"
#include "inventory/client_seam.h"
#include "inventory/inventory_database.h"
#include "inventory/inventory_rows.h"
#include "inventory/known_server_info.h"
#include "inventory/layout_money_records.h"
#include "inventory/money_records.h"
#include "inventory/parameters_record.h"
#include "protocol/jobs_money.h"
#include "tests/inventory/inventory_fixture.h"

namespace tavrin {
namespace {

constexpr uint64_t this_server = 0x1122334455667788ull;
constexpr uint64_t other_server = 0x0102030405060708ull;

// SetUp reports this signature as the user's, so a payment counts as made or received by the user
// only when it carries these bytes.
std::array<uint8_t, 16> own() { return test::test_sign(7); }
std::array<uint8_t, 16> someone() { return test::test_sign(8); }

// The output of a Python expression printed by the oracle.
std::string python(const std::string& program) {
  // The program is put between double quotes for the shell, so its own strings must use single
  // quotes.
  std::string command = "python3 -c \"" + program + "\"";
  std::FILE* pipe = popen(command.c_str(), "r");
  // An empty result makes the caller's comparison fail, so a pipe that can't be opened does not
  // pass unnoticed.
  if (!pipe) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string hex(const uint8_t* bytes, size_t size) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char two[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::array<uint8_t, 80> payment(int64_t stamp, const std::array<uint8_t, 16>& payer,
                                const std::array<uint8_t, 16>& payee, int32_t amount, bool commission) {
  // Starts as zeros, so fields not set below read as 0 and two payments with equal arguments are
  // equal byte for byte.
  std::array<uint8_t, 80> t{};
  put_i64le(&t[transaction_record::stamp], stamp);
  std::memcpy(&t[transaction_record::payer], payer.data(), 16);
  std::memcpy(&t[transaction_record::payee], payee.data(), 16);
  put_i32le(&t[transaction_record::amount], amount);
  t[transaction_record::commission] = commission ? 1 : 0;
  return t;
}

// Fixture that replaces the client's calls with recorders. The server id is read from server_ at
// the time of each call, so a test switches servers by assigning to it before storing or sending.
class MoneyRecords : public test::InventoryTest {
 protected:
  void SetUp() override {
    test::InventoryTest::SetUp();
    inventory_client_calls calls;
    calls.own_signature = [] { return own(); };
    calls.connected_server_id = [this] { return server_; };
    calls.send_server_job = [this](uint8_t channel, const uint8_t* job, uint32_t size) {
      sent_channel_ = channel;
      // Replaces the previous job, so sent_ holds just the latest one, whereas fetched_ grows with
      // each picture asked for.
      sent_.assign(job, job + size);
    };
    calls.fetch_cached_picture = [this](const uint8_t* signature) {
      fetched_.push_back(std::vector<uint8_t>(signature, signature + 16));
    };
    set_inventory_client_calls(calls);
  }
  void TearDown() override {
    // The recorders hold a pointer to this fixture, so they are taken out before it is torn down
    // and destroyed.
    set_inventory_client_calls({});
    test::InventoryTest::TearDown();
  }

  // The record and the balance change are committed together, as one payment. A failed ASSERT here
  // leaves this helper only; the calling test goes on.
  void store(const std::array<uint8_t, 80>& t) {
    inventory_transaction transaction;
    store_client_transaction(t.data());
    update_money_balance(t.data());
    ASSERT_EQ(transaction.commit(), 0);
  }

  std::array<uint8_t, transaction_digest_row::size> digest_row(uint64_t server, int32_t period) {
    std::array<uint8_t, transaction_digest_row::size> row{};
    // Server and period form the key to search by. The retrieval then fills the rest of the same
    // buffer, and a missing row fails the expectation.
    put_u64le(&row[transaction_digest_row::tid], server);
    put_i32le(&row[transaction_digest_row::tri], period);
    inventory_transaction transaction;
    EXPECT_EQ(db_retrieve(inventory_tables.tables[inventory_money_items], row.data(), row.size(), search_equal,
                          "PRIMARY"),
              0);
    transaction.commit();
    return row;
  }

  int64_t balance() {
    inventory_transaction transaction;
    int64_t b = load_money_balance();
    transaction.commit();
    return b;
  }

  uint64_t server_ = this_server;
  uint8_t sent_channel_ = 0;
  std::vector<uint8_t> sent_;
  std::vector<std::vector<uint8_t>> fetched_;
};

TEST_F(MoneyRecords, PaymentsMoveTheBalanceByHundredths) {
  // The change is in hundredths: an amount of 10 moves 1000, and a commission of 5 in 100 leaves
  // the payee 950. In a payment to oneself the flag takes nothing off, so the sum is 0.
  struct step {
    std::array<uint8_t, 16> payer, payee;
    int32_t amount;
    bool commission;
    int64_t change;
  };
  const step steps[] = {
      {own(), someone(), 10, false, -1000},      // paid by the user
      {someone(), own(), 10, true, 950},         // received, commission taken
      {someone(), own(), 10, false, 1000},       // received whole
      {own(), own(), 10, true, 0},               // to oneself: -1000 then +1000
      {someone(), someone(), 10, false, 0},      // not the user's
      {own(), someone(), 2147483647, false, -214748364700},  // no wrap in 64 bits
  };
  EXPECT_EQ(balance(), 0);
  int64_t expected = 0;
  int64_t stamp = 1000;
  // Balances add up over the steps: -1000, -50, 950, 950, 950 and finally -214748363750. Each
  // payment gets a stamp of its own.
  for (const step& s : steps) {
    store(payment(stamp++, s.payer, s.payee, s.amount, s.commission));
    expected += s.change;
    EXPECT_EQ(balance(), expected) << "amount " << s.amount;
  }
}

TEST_F(MoneyRecords, TwoStampsOfOnePeriodGiveOneRowWhateverTheirOrder) {
  const int64_t period = 3;
  // A stamp's period is what remains above its low period_shift bits. Both offsets must fit in
  // those bits or the stamps would fall into different periods; 123456789 needs 27 of them.
  const int64_t first = (period << period_shift) + 17, second = (period << period_shift) + 123456789;
  std::string expected_low, expected_high;
  {
    // Sums of the first and last 8 bytes (little-endian) of the SHA-256 of each 8-byte stamp.
    std::string program =
        "import hashlib,struct;"
        "d=[hashlib.sha256(struct.pack('<q',s)).digest()[:16] for s in (" +
        std::to_string(first) + "," + std::to_string(second) +
        ")];"
        "m=2**64;"
        "print('%016x %016x'%(sum(struct.unpack('<Q',x[:8])[0] for x in d)%m,sum(struct.unpack('<Q',x[8:])[0] for x in d)%m))";
    // The program cuts each hash to 16 bytes, so the second sum covers bytes 8 to 15. Python
    // integers don't wrap, hence the modulo 2**64 to match unsigned 64-bit addition.
    std::string out = python(program);
    // Two numbers of 16 digits and the space between them; the second starts at position 17.
    ASSERT_EQ(out.size(), 33u) << out;
    expected_low = out.substr(0, 16);
    expected_high = out.substr(17);
  }
  std::vector<std::array<uint8_t, transaction_digest_row::size>> rows;
  for (bool reversed : {false, true}) {
    reopen();
    server_ = reversed ? other_server : this_server;
    // Adding is independent of order, so the reversed pass must reach the same count and sums
    // under the other server's id.
    for (int64_t stamp : reversed ? std::vector<int64_t>{second, first} : std::vector<int64_t>{first, second})
      store(payment(stamp, someone(), someone(), 1, false));
    rows.push_back(digest_row(server_, int32_t(period)));
    const auto& row = rows.back();
    EXPECT_EQ(get_u64le(&row[transaction_digest_row::count]), 2u);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)get_u64le(&row[transaction_digest_row::sum_low]));
    EXPECT_EQ(text, expected_low);
    std::snprintf(text, sizeof text, "%016llx", (unsigned long long)get_u64le(&row[transaction_digest_row::sum_high]));
    EXPECT_EQ(text, expected_high);
  }
  // The first eight bytes are skipped because the server id differs between the passes. The
  // period, count and sums must agree.
  EXPECT_TRUE(std::equal(rows[0].begin() + 8, rows[0].end(), rows[1].begin() + 8));
}

TEST_F(MoneyRecords, TheDigestRequestCarriesTheHundredNewestPeriodsOfThisServer) {
  for (int64_t period = 1; period <= 150; ++period) {
    server_ = this_server;
    store(payment(period << period_shift, someone(), someone(), 1, false));
    server_ = other_server;
    // The other server's periods run from 1001 to 1150, all newer than this server's. If the
    // request did not filter by server, they would take all hundred places.
    store(payment((period + 1000) << period_shift, someone(), someone(), 1, false));
  }
  server_ = this_server;
  send_transaction_digests();
  EXPECT_EQ(sent_channel_, 7);
  // Each digest takes 28 bytes: four for the period, eight for the count and the remaining 16 for
  // the two sums.
  ASSERT_EQ(sent_.size(), request_money_trim1::head_size + 100u * 28u);
  EXPECT_EQ(get_u32le(sent_.data()), request_money_trim1::code);
  EXPECT_EQ(get_u32le(sent_.data() + request_money_trim1::count), 100u);
  for (uint32_t i = 0; i < 100; ++i) {
    const uint8_t* digest = sent_.data() + request_money_trim1::head_size + 28 * i;
    // Newest first: entry 0 is period 150 and entry 99 is period 51, so periods 1 to 50 are left
    // out.
    EXPECT_EQ(get_i32le(digest), int32_t(150 - i)) << i;
    EXPECT_EQ(get_u64le(digest + 4), 1u);
  }
  // A server without rows still gets a request, made of the head alone with a count of 0.
  server_ = 99;  // no rows at all
  send_transaction_digests();
  ASSERT_EQ(sent_.size(), request_money_trim1::head_size);
  EXPECT_EQ(get_u32le(sent_.data() + request_money_trim1::count), 0u);
}

TEST_F(MoneyRecords, TheSkinCompositionReadsAsZerosWhenMissing) {
  EXPECT_EQ(load_skin_composition(), (std::array<uint8_t, 192>{}));
  parameters_row_bytes row;
  key_parameters_row(row, parameters_skin_composition);
  // The data begins with its length in four bytes, and the composition follows at offset 4.
  put_u32le(&row[parameters_row::data], 192);
  // Every byte differs from its neighbours, so a shifted read shows. Reading from the length field
  // instead would give 192 as the first byte, not 1.
  for (int i = 0; i < 192; ++i) row[parameters_row::data + 4 + i] = uint8_t(i + 1);
  {
    inventory_transaction transaction;
    write_parameters_record(row, "test");
    ASSERT_EQ(transaction.commit(), 0);
  }
  const auto bytes = load_skin_composition();
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[191], 192);
}

TEST_F(MoneyRecords, AKnownServerKeepsTheArrivalDomainAndAnUnknownOneChangesNothing) {
  const std::string address = "tavrin://example.org:13000/";
  const auto checksum = known_server_checksum(address);
  // The checksum is the MD5 of the address padded with zeros to 300 bytes. This address has 27
  // characters, so 273 zeros follow it.
  const std::string oracle = python("import hashlib;a=b'" + address + "';print(hashlib.md5(a+bytes(300-len(a))).hexdigest())");
  EXPECT_EQ(hex(checksum.data(), 16), oracle);

  std::array<uint8_t, client_url_domain::row_size> row{};
  std::memcpy(&row[client_url_domain::checksum], checksum.data(), 16);
  std::memcpy(&row[client_url_domain::data], address.data(), address.size());
  {
    inventory_transaction transaction;
    ASSERT_EQ(db_insert(inventory_tables.tables[inventory_client_urls], row.data(), row.size()), 0);
    ASSERT_EQ(transaction.commit(), 0);
  }
  std::array<uint8_t, domain_info_record::size> info{};
  info[domain_info_record::present] = 1;
  // Seven letters are copied without a terminator; the zeroed record supplies it. The check on the
  // stored title compares eight bytes to include that zero.
  std::memcpy(&info[domain_info_record::title], "Harbour", 7);
  std::memcpy(&info[domain_info_record::text], "A quiet place", 13);
  const auto picture = test::test_sign(42);
  std::memcpy(&info[domain_info_record::picture], picture.data(), 16);
  info[domain_info_record::setting] = 5;
  const test::inventory_dump before = test::dump_inventory();
  // An address with no row returns false, writes nothing and asks for no picture. These checks
  // come before the known address, whose update does fetch one.
  EXPECT_FALSE(update_known_server_info("tavrin://unknown.org/", info.data()));
  EXPECT_EQ(test::dump_inventory(), before);
  EXPECT_TRUE(fetched_.empty());

  EXPECT_TRUE(update_known_server_info(address, info.data()));
  {
    inventory_transaction transaction;
    // The buffer still holds the checksum, which serves as the search key; the stored row then
    // overwrites the copy from before the update.
    ASSERT_EQ(db_retrieve(inventory_tables.tables[inventory_client_urls], row.data(), row.size(), search_equal,
                          "checksum"),
              0);
    transaction.commit();
  }
  // The update must leave the address as it was and change only what came with the domain's
  // information.
  EXPECT_EQ(std::memcmp(&row[client_url_domain::data], address.data(), address.size()), 0);
  EXPECT_EQ(std::memcmp(&row[client_url_domain::title], "Harbour", 8), 0);
  EXPECT_EQ(std::memcmp(&row[client_url_domain::text], "A quiet place", 14), 0);
  EXPECT_EQ(std::memcmp(&row[client_url_domain::picture], picture.data(), 16), 0);
  EXPECT_EQ(row[client_url_domain::setting], 5);
  ASSERT_EQ(fetched_.size(), 1u);
  EXPECT_EQ(std::memcmp(fetched_[0].data(), picture.data(), 16), 0);
}

}  // namespace
}  // namespace tavrin

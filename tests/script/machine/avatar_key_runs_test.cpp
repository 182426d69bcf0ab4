// avatar_key on the server's store: a walk longer than one run's accounts
// suspends the run, keeps its place in the stored event area and ends in a
// later run with the account one walk finds.
#include <cstring>
#include <vector>

#include "event_runs_fixture.h"
#include "script/machine/avatar_lookup.h"
#include "script/machine/server_builtins.h"
#include "server/core/avatar_name.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_signature2.h"

namespace tavrin::test {
namespace {

void put_named_row(uint32_t number, uint8_t fill, const std::u16string& name, uint32_t day) {
  uint8_t row[account_record_size] = {};
  std::memset(row + account_signature, fill, 16);
  put_u32le(row + account_signature, number);
  avatar_name_record record;
  std::copy(name.begin(), name.end(), record.name.begin());
  record.number = number;
  record.write(row + account_current_name);
  put_u32le(row + account_server_day_last_login, day);
  insert_row(server_tables[table_signature2], row, sizeof row);
}

class AvatarKeyRuns : public EventRunTest {
 protected:
  void SetUp() override {
    EventRunTest::SetUp();
    builtins_ = script::server_builtins();
    set_event_builtins(&builtins_);
  }
  script::builtin_table builtins_;
};

TEST_F(AvatarKeyRuns, AWalkOverManyRunsEndsWithTheAccountOfOneWalk) {
  server_transaction transaction;
  for (uint32_t n = 1; n <= 600; n++) put_named_row(n, 0, u"Wwwwwwwwww", 1000 + n);
  put_named_row(0, 0xA6, u"Zora", 1);  // read last
  ASSERT_EQ(start(30, 1, "key found; int calls; event start() { found = avatar_key(\"zora\"); calls += 1; }"), "");
  // A walk that lost its place would start again in every run and never end.
  run_all(100);
  EXPECT_TRUE(queued_events().empty());
  uint8_t expected[16];
  uint32_t visited = 0;
  script::find_avatar_key(u"zora", 4, expected, visited);
  EXPECT_EQ(expected[4], 0xA6);
  const running_script r = instance_of(30, 1);
  ASSERT_TRUE(r.bss && r.bss->size() >= 20);
  EXPECT_EQ(std::vector<uint8_t>(r.bss->begin(), r.bss->begin() + 16), std::vector<uint8_t>(expected, expected + 16));
  EXPECT_EQ(global_int(30, 1, 16), 1);  // the call ended once
  EXPECT_EQ(state_of(30, 1), item_state_running);
}

}  // namespace
}  // namespace tavrin::test

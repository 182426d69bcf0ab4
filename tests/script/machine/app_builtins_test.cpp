// register_app and query_app run by scripts of worn and placed objects.
#include <gtest/gtest.h>

#include <string>

#include "server/core/attachment_ids.h"
#include "server/services/app_service.h"
#include "server_builtins_fixture.h"

namespace tavrin::test {
namespace {

using namespace tavrin::script;

// Each script runs in full and its whole outcome text is compared, so the error code and the
// message are both pinned. Object 100 lies on an area and has both calls refused. The same calls
// then run from an object attached to session 6, whose registered flag shows whether a call took
// effect. The wait slots are cleared before and after, so none carries over between tests.
class AppBuiltinsTest : public ServerBuiltinsTest {
 protected:
  void SetUp() override {
    ServerBuiltinsTest::SetUp();
    reset_app_wait_slots();
    put_object(owned_object(100, area_of(3, 4), 1, 0x11));
  }
  void TearDown() override {
    reset_app_wait_slots();
    ServerBuiltinsTest::TearDown();
  }
};

TEST_F(AppBuiltinsTest, OnlyWornObjectsRegisterAndQueryApps) {
  struct row_case {
    std::string source;
    std::string outcome;
  };
  const row_case placed[] = {
      {"key[20] f; event start() { register_app(\"chess\", 1, f); }",
       "E_BAD_ARGUMENT | globals | error: only allowed for worn object\n"},
      {"key k; event start() { query_app(\"chess\", k); }",
       "E_BAD_ARGUMENT | globals | error: only allowed for worn object\n"},
  };
  for (const row_case& c : placed) EXPECT_EQ(run(c.source, 100), c.outcome) << c.source;

  log_in(6, 0x66);
  // The script runs under an id built from the session and an attachment number, so session 6 must
  // be logged in first.
  const uint32_t worn = attachment_id(session_id(6), 2);
  const row_case refused[] = {
      {"key[20] f; event start() { register_app(\"chess\", 3, f); }",
       "E_BAD_ARGUMENT | globals | error: bad status, must be 0, 1 or 2\n"},
      {"key[20] f; event start() { register_app(\"chess\", -1, f); }",
       "E_BAD_ARGUMENT | globals | error: bad status, must be 0, 1 or 2\n"},
      {"key[20] f; event start() { register_app(\"" + std::string(33, 'a') + "\", 1, f); }",
       "E_BAD_ARGUMENT | globals | error: app name invalid\n"},
  };
  for (const row_case& c : refused) EXPECT_EQ(run(c.source, worn), c.outcome) << c.source;
  // Three refused calls, for status 3, status -1 and a 33-character name, must leave the flag at
  // 0; otherwise the 1 expected below would prove nothing.
  EXPECT_EQ(session_of(6).u8(session_app_registered), 0);

  EXPECT_EQ(run("key[20] f; event start() { register_app(\"chess\", 1, f); }", worn), "SUCCESS | globals");
  EXPECT_EQ(session_of(6).u8(session_app_registered), 1);
  EXPECT_EQ(run("key k; event start() { query_app(\"chess\", k); }", worn), "SUCCESS | globals");
}

}  // namespace
}  // namespace tavrin::test

// Two chat editions on the null host lose each other and their server:
// B is ended by its PID, and A's people list marks B gone while A's
// conversation keeps B's last line; the server ends, and A shows the
// Connect window with its usual hints; the server starts again on the same
// port, and A's Connect button brings A back into the world, its
// conversation window (which stays open through a disconnection) still
// holding the earlier lines. The windows are checked against reviewed pictures
// (tests/e2e/people_before_leaving.png, people_after_leaving.png,
// connect_after_server_end.png).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/chat_client_process.h"
#include "tests/e2e/chat_e2e_fixture.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/support/client_inventory.h"
#include "tests/support/golden_picture.h"

namespace tavrin {
namespace {

class ChatEditionReconnect : public test::chat_e2e_fixture {
 protected:
  std::string folder_prefix() const override { return "tavrin_chat_reconnect_"; }

  void SetUp() override {
    test::chat_e2e_fixture::SetUp();
    // The server, too, gives up a silent client after 60 s.
    std::ofstream(base_ / "server" / "tavrin_server.ini", std::ios::app) << "[test]\r\nsilence_limit_ms=60000\r\n";
  }
  // A's script line `line` has run.
  bool a_did(int line) { return a_->trace_shows("info: test script line " + std::to_string(line) + " done\n"); }
  std::filesystem::path golden(const char* name) const {
    return std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/e2e" / name;
  }
};

TEST_F(ChatEditionReconnect, APersonWhoLeavesStaysGoneAndARestartedServerTakesTheClientBack) {
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();

  std::filesystem::create_directories(base_ / "b");
  ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "b" / "INVENTORY.DB", "Bert"));
  b_ = std::make_unique<test::chat_client_process>(base_ / "b", test::quick_silence);
  b_->start("wait_dialog 1000\n"
            "wait_chat Anna : hi\n"
            "type bye\n"
            "key Enter\n"
            "wait_chat Bert : bye\n",
            link());

  std::filesystem::create_directories(base_ / "a");
  ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "a" / "INVENTORY.DB", "Anna"));
  a_ = std::make_unique<test::chat_client_process>(
      base_ / "a", "default_server_0=\ndefault_server_1=\ndefault_server_2=\n" + test::quick_silence);
  const std::filesystem::path people_before = base_ / "a" / "people_before.png";
  const std::filesystem::path people_after = base_ / "a" / "people_after.png", connect = base_ / "a" / "connect.png";
  const std::filesystem::path server_again = base_ / "server_again";
  a_->start("wait_dialog 4\n"                                       // 1
            "click 4 101\n"                                         // 2
            "type 127.0.0.1:" + std::to_string(port_) + "\n"        // 3
            "click 4 102\n"                                         // 4
            "wait info: state IN_WORLD\n"                           // 5
            "wait_dialog 1000\n"                                    // 6
            "wait_person Bert\n"                                    // 7
            "type hi\n"                                             // 8
            "key Enter\n"                                           // 9
            "wait_chat Bert : bye\n"                                // 10
            "dump 5 " + people_before.string() + "\n"               // 11
            "wait_gone Bert\n"                                      // 12
            "dump 5 " + people_after.string() + "\n"                // 13
            "wait info: client_state 16 -> 17\n"                    // 14
            "wait info: client_state 8 -> 9\n"                      // 15
            "wait_dialog 4\n"                                       // 16
            "dump 4 " + connect.string() + "\n"                     // 17
            "wait_file " + server_again.string() + "\n"             // 18
            "click 4 102\n"                                         // 19
            "wait info: state IN_WORLD\n"                           // 20
            "wait_dialog 1000\n");                                  // 21

  // B has said its line and A has read it; then B is ended by its PID.
  ASSERT_TRUE(b_->trace_shows("info: test script ended\n")) << reports();
  ASSERT_TRUE(a_did(11)) << reports();
  // The title and the name column (the distance depends on where each
  // avatar was placed, at random near the start place).
  rgba_image before = test::png_file(people_before);
  ASSERT_GE(before.width, 150u) << reports();
  ASSERT_GE(before.height, 60u) << reports();
  EXPECT_TRUE(matches_golden(test::cut_picture(before, 0, 0, 150, 60), golden("people_before_leaving.png")));
  b_->stop();

  // The server notices B's silence and tells A: B's entry is marked gone
  // (and no longer within the listed range, so the window shows nobody),
  // and A's conversation keeps B's line.
  ASSERT_TRUE(a_did(13)) << reports();
  EXPECT_NE(a_->chat_dump().find("Bert : bye"), std::string::npos) << a_->chat_dump();
  EXPECT_TRUE(matches_golden(test::png_file(people_after), golden("people_after_leaving.png")));

  // The server ends: A is back at the Connect window, with the hints of a
  // user who has logged in before.
  server_->stop();
  ASSERT_TRUE(a_did(17)) << reports();
  // The hint lines (the server line above them holds the test's port).
  rgba_image connect_window = test::png_file(connect);
  ASSERT_GE(connect_window.width, 630u) << reports();
  ASSERT_GE(connect_window.height, 124u) << reports();
  EXPECT_TRUE(matches_golden(test::cut_picture(connect_window, 0, 64, 630, 60), golden("connect_after_server_end.png")));
  const std::string conversation = "[12:00] Anna : hi\n[12:00] Bert : bye\n";
  EXPECT_EQ(a_->chat_dump(), conversation) << "the conversation window stays open through the disconnection";

  // The server starts again on the same port; A connects with its button.
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();
  std::ofstream(server_again) << "up\n";
  ASSERT_TRUE(a_->trace_shows("info: test script ended\n")) << reports();
  EXPECT_TRUE(a_->trace_shows("info: state IN_WORLD\n", 2)) << reports();
  EXPECT_EQ(a_->chat_dump(), conversation);
}

}  // namespace
}  // namespace tavrin

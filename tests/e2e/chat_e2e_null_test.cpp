// Two chat editions on the null host talk through a real server process,
// driven by their input scripts: A chooses the server in its Connect
// window, B starts with a tavrin:// link; A says "hello :)", B shouts an
// answer. Both stored conversations and B's conversation window (against
// the reviewed picture tests/e2e/chat_conversation.png) are checked; a
// third copy in A's folder only raises A; the server's end brings both
// clients back to choosing a server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "database/page_cipher.h"
#include "platform/system_info.h"
#include "tests/e2e/chat_client_process.h"
#include "tests/e2e/chat_e2e_fixture.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/support/client_inventory.h"
#include "tests/support/file_text.h"
#include "tests/support/golden_picture.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"

namespace tavrin {
namespace {

class ChatEdition : public test::chat_e2e_fixture {
 protected:
  std::string folder_prefix() const override { return "tavrin_chat_e2e_"; }
};

TEST_F(ChatEdition, TwoNullHostClientsTalkThroughAServer) {
  ASSERT_TRUE(server_->start());
  ASSERT_TRUE(server_->trace_shows("info: starting channel threads ..")) << reports();

  // B: a folder prepared through the client core's own calls, started with
  // a link, so it never shows the Connect window.
  std::filesystem::create_directories(base_ / "b");
  ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "b" / "INVENTORY.DB", "Bert"));
  b_ = std::make_unique<test::chat_client_process>(base_ / "b", test::quick_silence);
  b_->start(
      "wait_dialog 1000\n"
      "wait_chat hello\n"
      "type /shout hi there\n"
      "key Enter\n"
      "wait_chat Anna\n"
      "wait_chat Bert shouts hi there\n",
      link(), "1000");
  // Lines that come before the conversation window opens are dropped.
  ASSERT_TRUE(b_->trace_shows("info: test script line 1 done\n")) << reports();

  // A: its own key pair and profile, no known server: it chooses the
  // server in the Connect window.
  std::filesystem::create_directories(base_ / "a");
  ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(base_ / "a" / "INVENTORY.DB", "Anna"));
  a_ = std::make_unique<test::chat_client_process>(
      base_ / "a", "default_server_0=\ndefault_server_1=\ndefault_server_2=\n" + test::quick_silence);
  a_->start("wait_dialog 4\n"
            "click 4 101\n"
            "type 127.0.0.1:" + std::to_string(port_) + "\n"
            "click 4 102\n"
            "wait info: state IN_WORLD\n"
            "wait_dialog 1000\n"
            "type hello :)\n"
            "key Enter\n"
            "wait_chat Anna\n"
            "wait_chat Bert shouts hi there\n");
  ASSERT_TRUE(a_->trace_shows("info: state IN_WORLD\n")) << reports();
  EXPECT_NE(a_->trace().find("info: client_state 9 -> 10\n"), std::string::npos) << "A connected from its window";
  const std::string b_trace = b_->trace();
  size_t b_connects = b_trace.find("info: client_state 9 -> 10\n");
  EXPECT_NE(b_connects, std::string::npos);
  EXPECT_EQ(b_connects, b_trace.rfind("info: client_state 9 -> 10\n")) << "B connected once, with its link";

  ASSERT_TRUE(a_->trace_shows("info: test script ended\n")) << reports();
  ASSERT_TRUE(b_->trace_shows("info: test script ended\n")) << reports();

  // Both speakers named in both stores; the shout in its shouted form, the
  // emoticon as its marker.
  const std::string conversation = "[12:00] Anna : hello {0:0}\n{2:2}[12:00] Bert shouts hi there\n";
  EXPECT_EQ(a_->chat_dump(), conversation);
  EXPECT_EQ(b_->chat_dump(), conversation);

  // A third copy started in A's folder asks A to come to the front and ends.
  EXPECT_EQ(a_->run_another(), 0) << read_text(a_->folder() / "another.err");
  EXPECT_TRUE(a_->trace_shows("info: another client asked to raise the main window\n")) << reports();

  rgba_image picture = test::png_file(b_->dump_file());
  ASSERT_GT(picture.width, 0u) << reports();
  EXPECT_TRUE(matches_golden(picture, std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests/e2e/chat_conversation.png"));

  // The server ends: both clients lose it and show the Connect window again.
  server_->stop();
  for (auto* client : {a_.get(), b_.get()}) {
    EXPECT_TRUE(client->trace_shows("info: client_state 16 -> 17\n")) << reports();
    EXPECT_TRUE(client->trace_shows("info: client_state 8 -> 9\n", 2)) << reports();
  }
}

}  // namespace
}  // namespace tavrin

// A chat client logs in to a real server process with a tavrin:// link,
// enters the world, and goes back to choosing a server when the server ends.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/installation_keys.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"
#include "tests/support/client_inventory.h"
#include "tests/app/client_environment.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "transport/net_thread.h"
#include "tests/support/free_port.h"

extern char** environ;

namespace tavrin {
namespace {

// The client's silence limit here (a test-build setting): it gives up the
// stopped server after this instead of the transport's 180 s.
constexpr uint32_t silence_limit_ms = 20000;

class ClientLoginProcess : public ::testing::Test {
 protected:
  // Everything lies under one base folder, with the server and the client in folders of their own.
  // The member initialisers build the same path as base_, so removing the base removes both.
  void SetUp() override {
    install_default_db_page_cipher();
    base_ = std::filesystem::path(testing::TempDir()) / ("tavrin_client_login_" + std::to_string(process_id()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(server_folder_);
    std::filesystem::create_directories(client_folder_ / "home");
    port_ = free_port(13000, 15900);
    prepare_server_folder(server_folder_, port_);
    // The trace is the test's only view into the client. The short silence limit keeps the wait
    // for the lost server to about 20 s.
    std::ofstream(client_folder_ / "tavrin.ini") << "[settings]\ntrace=yes\n[test]\nsilence_limit_ms=" << silence_limit_ms << "\n";
    std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", client_folder_ / "tavrin_chat");
    // A failure while seeding ends the set-up here. The name Anna comes back in the server's
    // trace, where the test looks for it.
    ASSERT_NO_FATAL_FAILURE(test::seed_client_inventory(client_folder_ / "INVENTORY.DB", "Anna"));
  }
  void TearDown() override {
    // Zero means that no client is left to end. The test for a positive number matters: kill with
    // 0 would signal the test's own process group, and with -1, a failed fork, every process it
    // may signal.
    if (client_ > 0) {
      ::kill(client_, SIGKILL);
      ::waitpid(client_, nullptr, 0);
    }
    server_.stop();
    std::filesystem::remove_all(base_);
  }


  void start_client(const std::string& link) {
    std::vector<std::string> env = client_environment(client_folder_);
    std::string path = (client_folder_ / "tavrin_chat").string();
    std::string out = (client_folder_ / "client.out").string();
    // A copy of the link, because argv needs writable characters and the parameter is const.
    std::string argument = link;
    std::vector<char*> argv{path.data(), argument.data(), nullptr}, envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    client_ = ::fork();
    if (client_ == 0) {
      // The child moves into the client's folder, so files named without a path are found there.
      // If that or the redirection fails it leaves with 127, without running the test's own
      // clean-up.
      if (::chdir(client_folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  // The client's trace, its lines ending with "\n" alone.
  std::string client_trace() const {
    // Offsets that a caller keeps count in this text without carriage returns. The trace is
    // appended to, so an offset from one call still fits the longer text of the next.
    std::string text = read_text(client_folder_ / "tavrin.tra");
    std::erase(text, '\r');
    return text;
  }
  // Waits (the ceiling plus `extra`) until the client's trace holds the text
  // after `from`: its offset; npos when `failed` comes first.
  size_t wait_client_trace(const std::string& text, size_t from = 0, const std::string& failed = "",
                           std::chrono::milliseconds extra = {}) {
    auto end = std::chrono::steady_clock::now() + wait_ceiling + extra;
    for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      // The file is read afresh on each turn. The wanted text is looked for before the failure
      // text, so it wins when both are present.
      std::string trace = client_trace();
      size_t at = trace.find(text, from);
      if (at != std::string::npos) return at;
      if (!failed.empty() && trace.find(failed, from) != std::string::npos) break;
      // A client that has ended writes no more, so waiting on would be useless. The call also
      // reaps it, and the zero keeps TearDown from signalling a number that may belong to another
      // process by then.
      if (::waitpid(client_, nullptr, WNOHANG) == client_) {
        client_ = 0;
        break;
      }
    }
    return std::string::npos;
  }

  std::filesystem::path base_;
  // Members are initialised in the order they are declared, so this path must stay above
  // client_folder_ and server_, which are both built from it.
  std::filesystem::path server_folder_ = std::filesystem::path(testing::TempDir()) /
                                         ("tavrin_client_login_" + std::to_string(process_id())) / "server";
  std::filesystem::path client_folder_ = server_folder_.parent_path() / "client";
  uint16_t port_ = 0;
  server_process server_{server_folder_};
  pid_t client_ = 0;
};

TEST_F(ClientLoginProcess, ALinkLogsInAndALostServerBringsBackTheServerChoice) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  start_client("tavrin://127.0.0.1:" + std::to_string(port_) + "/");
  // State 14 to 16 marks the entry into the world. Falling back from 10 to 9 ends the wait early,
  // so a failed connection is reported without using up the whole ceiling.
  size_t in_world = wait_client_trace("info: client_state 14 -> 16\n", 0, "info: client_state 10 -> 9\n");
  ASSERT_NE(in_world, std::string::npos) << client_trace() << server_.trace();
  std::string trace = client_trace();
  // These steps come before the one already found, so a single reading of the trace is enough.
  EXPECT_NE(trace.find("info: client_state 8 -> 9\n"), std::string::npos);
  EXPECT_NE(trace.find("info: client_state 9 -> 10\n"), std::string::npos) << "the connect window used the link";
  EXPECT_NE(trace.find("info: client_state 10 -> 14\n"), std::string::npos);
  EXPECT_NE(trace.find("info: state IN_WORLD\n"), std::string::npos);
  EXPECT_TRUE(server_.trace_shows("REQUEST_TYPE_PUBLIC_KEY")) << server_.trace();
  EXPECT_TRUE(server_.trace_shows("REQUEST_TYPE_RESPONSE")) << server_.trace();
  EXPECT_TRUE(server_.trace_shows("put_job reply_type_proceed")) << server_.trace();
  EXPECT_TRUE(server_.trace_shows("(USER=Anna IP=127.0.0.1:")) << server_.trace();

  // A chat client in the world sends nothing, so it learns of the ended
  // server only when the transport's silence deadline passes.
  server_.stop();
  // The search starts at the entry into the world. The transport's deadline is added to the usual
  // ceiling, because the client can't notice the loss any sooner.
  size_t lost = wait_client_trace("info: client_state 16 -> 17\n", in_world, "",
                                  std::chrono::milliseconds(connection_deadline_ms));
  ASSERT_NE(lost, std::string::npos) << client_trace();
  // The client went from 8 to 9 at its start too, so the search begins at the loss; from the
  // beginning it would find the old line at once.
  size_t back = wait_client_trace("info: client_state 8 -> 9\n", lost);
  ASSERT_NE(back, std::string::npos) << client_trace();
  trace = client_trace();
  size_t at = lost;
  for (const char* step : {"17 -> 18\n", "18 -> 7\n", "7 -> 8\n", "8 -> 9\n"}) {
    // Each search starts where the last step was found, so the steps must appear in this order.
    // After a miss the offset is npos, and the remaining steps fail as well.
    at = trace.find(std::string("info: client_state ") + step, at);
    EXPECT_NE(at, std::string::npos) << step;
  }
  // The first login wrote this line too, so only the part after the loss counts. Finding it there
  // would mean that the client had connected again by itself.
  EXPECT_EQ(trace.find("9 -> 10\n", lost), std::string::npos) << "the link is used once";
  ::kill(client_, SIGKILL);
  // Getting the client's own number back shows that it was still there to be reaped: it had
  // outlived the loss of the server.
  EXPECT_EQ(::waitpid(client_, nullptr, 0), client_);
  // The client is reaped, so TearDown must not signal this number again.
  client_ = 0;
  EXPECT_FALSE(server_.running());
}

}  // namespace
}  // namespace tavrin

// Chat over the real transport: two chat-edition client processes log in
// to a server process and each hears the line the other shouts. A client
// newer than its server hands the server its own executable; an older one
// downloads the server's and refuses it when its signature fails. With a
// program signed by the test key pair (trusted by the receiver in place of
// the built-in key) the exchange goes through: the receiver writes the
// program next to itself and becomes it. An administrator downloads the
// server's database backup.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "client/core/installation_keys.h"
#include "client/core/profile.h"
#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "inventory/inventory_catalogue.h"
#include "inventory/inventory_database.h"
#include "platform/system_info.h"
#include "tests/foundation/crypto/test_keys.h"
#include "tests/support/client_inventory.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/free_port.h"

namespace tavrin {
namespace {

class ChatProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    install_default_db_page_cipher();
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(server_folder_);
    port_ = free_port(13000, 15900);
    prepare_server_folder(server_folder_, port_);
    for (const char* who : {"Bruno", "Clara"}) {
      std::filesystem::create_directories(base_ / who);
      test::seed_client_inventory(base_ / who / "INVENTORY.DB", who);
    }
  }
  void TearDown() override {
    server_.stop();
    std::filesystem::remove_all(base_);
  }
  pid_t start_client(const std::string& who, const std::string& line, const std::string& awaited,
                     std::string program = TAVRIN_CHAT_CLIENT) {
    std::filesystem::path folder = base_ / who;
    std::string out = (folder / "client.out").string();
    std::string link = "tavrin://127.0.0.1:" + std::to_string(port_) + "/";
    std::string own = line, other = awaited;
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(folder.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the process may become another program
      char* argv[] = {program.data(), link.data(), own.data(), other.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    return pid;
  }
  static int exit_status(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  std::string client_trace(const std::string& who) const { return read_text(base_ / who / "tavrin.tra"); }
  std::string heard(const std::string& who) const { return read_text(base_ / who / "client.out"); }

  std::filesystem::path base_ = std::filesystem::path(::testing::TempDir()) / ("tavrin_chat_" + std::to_string(process_id()));
  std::filesystem::path server_folder_ = base_ / "server";
  uint16_t port_ = 0;
  server_process server_{server_folder_};
};

TEST_F(ChatProcess, TwoClientsHearEachOther) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  pid_t bruno = start_client("Bruno", "hello from bruno", "hello from clara");
  pid_t clara = start_client("Clara", "hello from clara", "hello from bruno");
  int bruno_status = exit_status(bruno), clara_status = exit_status(clara);
  EXPECT_EQ(bruno_status, 0) << client_trace("Bruno") << server_.trace();
  EXPECT_EQ(clara_status, 0) << client_trace("Clara");
  EXPECT_NE(heard("Bruno").find("heard hello from clara\n"), std::string::npos) << heard("Bruno");
  EXPECT_NE(heard("Clara").find("heard hello from bruno\n"), std::string::npos) << heard("Clara");
}

TEST_F(ChatProcess, ANewerClientHandsItsExecutableToTheServer) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  pid_t client = start_client("Bruno", "upload", "");
  std::string expected = "info: server exec reception complete (" +
                         std::to_string(std::filesystem::file_size(TAVRIN_CHAT_CLIENT)) + "  bytes)";
  bool complete = server_.trace_shows(expected);
  // An unsigned program is never installed by the server.
  bool refused = server_.trace_shows("error: executable_authentication_successful() failed - abort upgrade");
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  EXPECT_TRUE(complete) << server_.trace() << client_trace("Bruno");
  EXPECT_TRUE(refused) << server_.trace();
}

TEST_F(ChatProcess, AnOlderClientDownloadsTheServersExecutableAndChecksIt) {
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  pid_t client = start_client("Bruno", "download", "");
  std::filesystem::path trace = base_ / "Bruno" / "tavrin.tra";
  bool refused = server_.shows(trace, "error: executable_authentication_successful() failed - abort upgrade");
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  // The test build's server is not signed: the client never writes or starts it.
  EXPECT_TRUE(refused) << client_trace("Bruno") << server_.trace();
  EXPECT_FALSE(std::filesystem::exists(std::string(TAVRIN_CHAT_CLIENT) + ".NEW-VERSION.EXE"));
}

// The backup named by the settings' administrator reaches the client over
// its second connection, block by block through the page cipher, and is
// kept under its day's name only once its MD5 matched the server's.
TEST_F(ChatProcess, AnAdministratorDownloadsTheServersBackup) {
  std::ofstream(server_folder_ / "tavrin_server.ini", std::ios::app)
      << "backup_folder=backup/\r\nbackup_op=Bruno\r\n";
  std::filesystem::create_directories(server_folder_ / "backup");
  std::string backup(1500 * 512, '\0');
  for (size_t i = 0; i < backup.size(); ++i) backup[i] = char((i * 7 + i / 512) & 0xFF);
  std::ofstream(server_folder_ / "backup" / "tavrin_server_database.db.BACKUP", std::ios::binary) << backup;
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  pid_t client = start_client("Bruno", "backup", "");
  ASSERT_EQ(exit_status(client), 0) << client_trace("Bruno") << server_.trace();
  EXPECT_EQ(heard("Bruno"), "backup 100\n") << client_trace("Bruno") << server_.trace();
  std::string prefix = "127.0.0.1-" + std::to_string(port_) + "-", suffix = "-tavrin_server_database.db";
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(base_ / "Bruno")) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(read_text(base_ / "Bruno" / kept[0]) == backup) << "the copy equals the server's backup";
  EXPECT_FALSE(std::filesystem::exists(base_ / "Bruno" / "inc.tmp"));
}

// The test key pair as the signing tool reads it (key.block) and as a
// program trusts it (key.pub).
void write_test_key_files(const std::filesystem::path& folder) {
  const tavrin::testing::key_pair& pair = tavrin::testing::fixed_key_pair();
  uint8_t block[key_pair_block_size];
  key_pair_to_block(pair.public_part, pair.private_part, block);
  std::ofstream(folder / "key.block", std::ios::binary).write(reinterpret_cast<const char*>(block), sizeof block);
  std::ofstream(folder / "key.pub", std::ios::binary).write(reinterpret_cast<const char*>(block), public_key_size);
}

// The signed probe: the self-update probe with a tail of its own, signed with
// the test key by the signing tool, as the makers sign a release.
std::string write_signed_probe(const std::filesystem::path& path, const std::filesystem::path& key_block,
                               const std::string& tail) {
  std::ofstream(path, std::ios::binary) << read_text(UPDATE_PROBE_PATH) << tail;
  const std::string sign = std::string(SIGN_TOOL_PATH) + " '" + path.string() + "' '" + key_block.string() + "'";
  EXPECT_EQ(std::system(sign.c_str()), 0) << sign;
  return read_text(path);
}

// A server whose version is newer hands out a small signed program (the
// self-update probe with a tail of its own) in place of its own; the client,
// trusting the test key, checks it, writes it next to itself and starts it,
// and the program completes the exchange under the client's name.
TEST_F(ChatProcess, AnOlderClientWritesAndStartsTheSignedExecutableItsServerHandsOut) {
  write_test_key_files(base_);
  const std::filesystem::path served = server_folder_ / "served_executable";
  const std::string signed_program = write_signed_probe(served, base_ / "key.block", "served by the test server");
  std::ofstream(server_folder_ / "tavrin_server.ini", std::ios::app)
      << "[test]\r\ndistributed_executable=" << served.string() << "\r\n";

  // The client runs from its own folder, where its new version is written.
  const std::filesystem::path own = base_ / "Bruno" / "tavrin_chat";
  std::filesystem::copy_file(TAVRIN_CHAT_CLIENT, own);
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  pid_t client = start_client("Bruno", "download", (base_ / "key.pub").string(), own.string());

  const bool restarted = server_.shows(base_ / "Bruno" / "starts.log", "start " + own.string() + " upgraded=1\n");
  const int status = restarted ? exit_status(client) : -1;
  if (!restarted) {
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
  }
  ASSERT_TRUE(restarted) << client_trace("Bruno") << server_.trace();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(read_text(own) == signed_program) << "the client's file is the served program";
  EXPECT_FALSE(std::filesystem::exists(own.string() + ".NEW-VERSION.EXE"));
  EXPECT_EQ(client_trace("Bruno").find("executable_authentication_successful() failed"), std::string::npos);
}

// A client newer than its server sends a signed program (in place of its
// own, which the test build does not sign); the server, trusting the test
// key, warns, writes it next to itself and becomes it, and the program
// completes the exchange under the server's name.
TEST_F(ChatProcess, AServerOlderThanItsClientInstallsTheSignedExecutableItReceives) {
  write_test_key_files(base_);
  const std::filesystem::path upload = base_ / "uploaded_executable";
  const std::string signed_program = write_signed_probe(upload, base_ / "key.block", "sent by a newer client");
  std::ofstream(server_folder_ / "tavrin_server.ini", std::ios::app)
      << "[test]\r\nexecutable_key=" << (base_ / "key.pub").string() << "\r\n";
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.trace_shows("info: starting channel threads ..")) << server_.trace();
  pid_t client = start_client("Bruno", "upload", upload.string());

  const std::filesystem::path server_program = server_folder_ / "tavrin_server", starts = server_folder_ / "starts.log";
  const std::string started = "start " + server_program.string() + " upgraded=1\n";
  // The program ends once it logged its start: a last look after the wait.
  const bool restarted = server_.shows(starts, started) || read_text(starts).find(started) != std::string::npos;
  ::kill(client, SIGKILL);
  ::waitpid(client, nullptr, 0);
  ASSERT_TRUE(restarted) << server_.trace() << client_trace("Bruno");
  EXPECT_NE(server_.trace_of_this_start().find("info: server exec reception complete (" +
                                               std::to_string(signed_program.size()) + "  bytes)"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::is_symlink(server_program)) << "the new program replaced the link by a rename";
  EXPECT_TRUE(read_text(server_program) == signed_program);
  EXPECT_FALSE(std::filesystem::exists(server_program.string() + ".NEW-VERSION.EXE"));
}

}  // namespace
}  // namespace tavrin

// tests/e2e/chat_e2e_fixture.h: the set-up both chat edition tests share: a
// temporary folder of the test's own, a server process prepared in it on a
// free port of the server's range, the places of clients A and B, and the
// report a failure attaches (both clients' traces and the server's).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "database/page_cipher.h"
#include "platform/system_info.h"
#include "tests/e2e/chat_client_process.h"
#include "tests/e2e/chat_e2e_support.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"

namespace tavrin::test {

// Test builds: a client given these settings gives up a silent server after
// 60 s instead of the transport's 180 s. An idle peer's keep-alive comes
// every 25 s, so a shorter limit would drop a client that only waits.
inline const std::string quick_silence = "[test]\nsilence_limit_ms=60000\n";

class chat_e2e_fixture : public ::testing::Test {
 protected:
  // The name of the test's folder under the temporary folder, before the
  // process id.
  virtual std::string folder_prefix() const = 0;

  void SetUp() override {
    install_default_db_page_cipher();
    base_ = std::filesystem::path(testing::TempDir()) / (folder_prefix() + std::to_string(process_id()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "server");
    port_ = free_server_port();
    ASSERT_NE(port_, 0);
    prepare_server_folder(base_ / "server", port_);
    server_ = std::make_unique<server_process>(base_ / "server");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    server_.reset();
    std::filesystem::remove_all(base_);
  }

  // Everything a failure needs: both clients' traces and the server's.
  std::string reports() const {
    std::string text;
    if (a_) text += a_->report("client A");
    if (b_) text += b_->report("client B");
    return text + server_report(*server_);
  }
  std::string link() const { return "tavrin://127.0.0.1:" + std::to_string(port_) + "/"; }

  std::filesystem::path base_;
  uint16_t port_ = 0;
  std::unique_ptr<server_process> server_;
  std::unique_ptr<chat_client_process> a_, b_;
};

}  // namespace tavrin::test

/*
 * Checks how an installation's identity is made, validated and kept in step between its file and a
 * second store. An identity is twelve bytes followed by their Adler-32 value, lowest byte first.
 * The fixture points XDG_CONFIG_HOME into the test's folder, so the file can be planted or spoiled
 * without touching the user's own. get_installation_identity joins the two places: a valid file
 * supplies the identity when none is stored, and a stored one replaces a differing file.
 */
#include "client/core/installation_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "foundation/bytes.h"
#include "inventory/layout_parameters.h"
#include "tests/client/core/cache_fixture.h"

namespace tavrin {
namespace {

TEST(InstallationIdentity, CheckValueIsAdler32) {
  // The fixed seed gives the same fifty inputs on every run, so a failure can be repeated.
  std::mt19937 random(47);
  for (int round = 0; round < 50; ++round) {
    uint8_t bytes[12];
    for (uint8_t& b : bytes) b = uint8_t(random());
    EXPECT_EQ(serial_check_value(bytes), uint32_t(::adler32(1, bytes, 12)));
  }
}

class IdentityStore : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Unset and empty are different states, so a flag records which one to restore. The value is
    // copied because setenv may invalidate the pointer from getenv.
    had_config_ = old != nullptr;
    if (had_config_) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
  }
  void TearDown() override {
    if (had_config_)
      ::setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    CacheFolder::TearDown();
  }
  static installation_identity valid_identity(uint8_t seed) {
    installation_identity id{};
    // Seed 1 gives the bytes 1 to 12 and seed 50 gives 50 to 61; the check value then fills bytes
    // 12 to 15.
    for (size_t i = 0; i < 12; ++i) id[i] = uint8_t(seed + i);
    put_u32le(&id[12], serial_check_value(id.data()));
    return id;
  }
  void write_file(const std::string& bytes) {
    std::filesystem::create_directories(folder_ / "config" / "tavrin");
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is read back.
    std::ofstream(serial_file_path(), std::ios::binary) << bytes;
  }
  bool had_config_ = false;
  std::string old_config_;
};

TEST_F(IdentityStore, AFirstIdentityIsMadeAndKeptInBothPlaces) {
  EXPECT_EQ(serial_file_path(), path("config") + "/tavrin/serial");
  installation_identity id{};
  // Starts at 9 so that the zero expected below must have been written by the call.
  uint8_t reserved = 9;
  get_installation_identity(id, reserved);
  EXPECT_EQ(reserved, 0);
  EXPECT_TRUE(is_valid_serial(id.data(), id.size()));
  installation_identity from_file{};
  ASSERT_TRUE(read_registry_serial(from_file));
  EXPECT_EQ(from_file, id);
  struct stat info{};
  ASSERT_EQ(::stat(serial_file_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  installation_identity again{};
  get_installation_identity(again, reserved);
  EXPECT_EQ(again, id);
}

TEST_F(IdentityStore, BadFilesAreIgnored) {
  installation_identity good = valid_identity(1);
  std::string bytes(reinterpret_cast<const char*>(good.data()), good.size());
  std::string wrong_check = bytes;
  // Flips one bit in the check value's highest byte, leaving length and serial bytes intact.
  wrong_check[15] ^= 1;
  // One byte too short, one too long, and the right length with a wrong check value.
  for (const std::string& content : {bytes.substr(0, 15), bytes + "x", wrong_check}) {
    write_file(content);
    installation_identity id{};
    EXPECT_FALSE(read_registry_serial(id)) << content.size();
  }
  write_file(bytes);
  installation_identity id{};
  uint8_t reserved;
  get_installation_identity(id, reserved);
  EXPECT_EQ(id, good) << "a new inventory takes the identity back from the file";
}

TEST_F(IdentityStore, TheStoredIdentityOverwritesAChangedFile) {
  installation_identity id{};
  uint8_t reserved;
  get_installation_identity(id, reserved);
  installation_identity other = valid_identity(50);
  ASSERT_TRUE(write_registry_serial(other));
  installation_identity again{};
  get_installation_identity(again, reserved);
  EXPECT_EQ(again, id);
  installation_identity from_file{};
  ASSERT_TRUE(read_registry_serial(from_file));
  EXPECT_EQ(from_file, id);
}

}  // namespace
}  // namespace tavrin

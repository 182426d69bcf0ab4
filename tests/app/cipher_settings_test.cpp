/*
 * Checks that cipher keys in a settings file replace the built-in ones, and that unusable keys
 * leave them alone. Each test writes an ini file, installs from it and looks at the effect: the
 * frame key is read back, while the page cipher is judged by what it does to a block of zeros.
 * Both ciphers and the ini cache are shared by the whole process, so the fixture puts them back
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "database/page_cipher.h"
#include "foundation/settings.h"
#include "app/cipher_settings.h"
#include "transport/frame_header.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

class CipherSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() / ("tavrin-keys-" + std::to_string(getpid()) + ".ini")).string();
    get_frame_header_key(saved_frame_key_);
    flush_ini_cache();
  }
  void TearDown() override {
    set_frame_header_key(saved_frame_key_);
    install_default_db_page_cipher();
    flush_ini_cache();
    fs::remove(path_);
  }
  void write(const std::string& text) { std::ofstream(path_) << text; }
  // The first enciphered bytes of an all-zero block 7 under the installed cipher.
  std::string page_sample() {
    uint8_t block[512] = {};
    crypt_db_page(7, block);
    return std::string(reinterpret_cast<char*>(block), 16);
  }
  std::string path_;
  uint8_t saved_frame_key_[frame_key_size];
};

TEST_F(CipherSettings, KeysFromTheSettingsFileReplaceTheDefaults) {
  install_default_db_page_cipher();
  std::string default_page = page_sample();
  // The last digit is a capital F, so hex digits of either case have to be accepted. The bytes run
  // from 0 to 15, which lets the loop below compare each with its index.
  write("[settings]\nframe_key = 000102030405060708090a0b0c0d0e0F\n"
        "db_page_key = ffeeddccbbaa99887766554433221100\ndb_page_addend = 00000005\n");
  EXPECT_EQ(install_cipher_settings(path_), 0);
  uint8_t key[frame_key_size];
  get_frame_header_key(key);
  for (size_t i = 0; i < frame_key_size; ++i) EXPECT_EQ(key[i], i);
  EXPECT_NE(page_sample(), default_page);
}

TEST_F(CipherSettings, MissingOrMalformedKeysKeepTheDefaults) {
  install_default_db_page_cipher();
  std::string default_page = page_sample();
  uint8_t before[frame_key_size], after[frame_key_size];
  get_frame_header_key(before);
  write("[settings]\nframe_key = 0001\ndb_page_key = not hex at all, not hex at all!!\n");
  // The result counts the malformed keys: one too short, one not hex. The missing addend isn't
  // counted.
  EXPECT_EQ(install_cipher_settings(path_), 2);
  get_frame_header_key(after);
  EXPECT_EQ(std::memcmp(before, after, frame_key_size), 0);
  EXPECT_EQ(page_sample(), default_page);
  write("[other]\nx=1\n");
  // The same path has been read before, so without the flush the cached text could be used in
  // place of the new file.
  flush_ini_cache();
  EXPECT_EQ(install_cipher_settings(path_), 0);
  EXPECT_EQ(page_sample(), default_page);
}

}  // namespace
}  // namespace tavrin

/*
 * Writes small ini files into a temporary folder and reads them back through the settings reader.
 * The reader remembers what it has seen of a file, including that it was missing, until
 * flush_ini_cache is called, so a test that changes a file must flush before it can see the
 * change. The port rule at the end works on plain text and needs no file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "foundation/server_settings.h"
#include "foundation/settings.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The process id in the folder name keeps test processes running at the same time apart. The cache
// outlives a single test, so it is flushed on both sides of each one.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tavrin-ini-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    flush_ini_cache();
  }
  void TearDown() override {
    flush_ini_cache();
    fs::remove_all(folder_);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = (folder_ / name).string();
    // Binary mode keeps the line ends and byte order marks exactly as the test spells them.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path folder_;
};

ini_text read(const std::string& file, const char* section, const char* key, size_t capacity = 64) {
  return read_ini_text(file, section, key, "DEFAULT", capacity);
}

TEST_F(Settings, LookupsFollowTheGrammar) {
  // Lines before the first header belong to no section. Names match without regard to case, and
  // text after the closing bracket is ignored. A doubled # gives one #, while a semicolon ends the
  // value. Of two equal keys the first wins, and a second [settings] is not searched, so "later"
  // is not found. A lone carriage return ends a line too. An empty value is a found value, so
  // backup_folder gives "" and not the default.
  std::string file = write("a.ini",
                           "early=ignored\r\n"
                           "[ LISTEN ]  trailing words\r\n"
                           "Port = 13005 ; the port\r\n"
                           "[settings]\n"
                           "hash = a##b\n"
                           "semi = a;b\n"
                           "trace = first\n"
                           "trace = second\n"
                           "x[y]=z\n"
                           "x=[y]\n"
                           "\r"
                           "lone=cr\r"
                           "backup_folder=\n"
                           "  spaced key  =  v = w  \t\n"
                           "no separator here\n"
                           "[settings]\n"
                           "later = never\n"
                           "[]\n");
  struct {
    const char* section;
    const char* key;
    int32_t result;
    const char* value;
  } cases[] = {
      {"listen", "port", ini_ok, "13005"},
      {"settings", "hash", ini_ok, "a#b"},
      {"settings", "semi", ini_ok, "a"},
      {"settings", "trace", ini_ok, "first"},
      {"settings", "x", ini_ok, "[y]"},
      {"settings", "backup_folder", ini_ok, ""},
      {"settings", "spaced key", ini_ok, "v = w"},
      {"SETTINGS", "TRACE", ini_ok, "first"},
      {"settings", "later", ini_no_key, "DEFAULT"},
      {"settings", "lone", ini_ok, "cr"},
      {"listen", "early", ini_no_key, "DEFAULT"},
      {"nowhere", "port", ini_no_section, "DEFAULT"},
      {"settings", "x[y]", ini_no_key, "DEFAULT"},
  };
  for (auto& c : cases) {
    ini_text t = read(file, c.section, c.key);
    EXPECT_EQ(t.result, c.result) << c.section << "/" << c.key;
    EXPECT_EQ(t.value, c.value) << c.section << "/" << c.key;
  }
}

TEST_F(Settings, BufferRulesAndReadsByIndex) {
  std::string file = write("b.ini", "[s]\nk=abcdef\nk=second\nz=1\n");
  char buffer[8];
  // The X filling shows that the bytes after a short value are zeroed, not left alone.
  std::memset(buffer, 'X', sizeof buffer);
  EXPECT_EQ(read_ini_value(file, "s", "k", out_buffer(buffer, 8), ""), ini_ok);
  EXPECT_EQ(std::string(buffer, 8), std::string("abcdef\0\0", 8));
  EXPECT_EQ(read_ini_value(file, "s", "k", out_buffer(buffer, 4), ""), ini_value_too_long);
  // A value that is too long fills all four bytes, with no room for a terminator, so the buffer
  // can't be read as a C string.
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(read(file, "s", "k", 3).value, "abc");
  // The index counts the section's entries from 0, so it reaches the repeated k that a lookup by
  // name can't.
  EXPECT_EQ(read_ini_value_by_index(file, "s", 1, out_buffer(buffer, 8)), ini_ok);
  EXPECT_STREQ(buffer, "second");
  EXPECT_EQ(read_ini_value_by_index(file, "s", 3, out_buffer(buffer, 8)), ini_bad_index);
  EXPECT_EQ(read_ini_value_by_index(file, "s", -1, out_buffer(buffer, 8)), ini_bad_index);
  EXPECT_EQ(read_ini_value_by_index(file, "t", 0, out_buffer(buffer, 8)), ini_no_section);
  // A failed read must not leave the earlier "second" behind.
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(Settings, MissingFileIsRememberedUntilFlush) {
  std::string path = (folder_ / "late.ini").string();
  EXPECT_EQ(read(path, "s", "k").result, ini_no_file);
  EXPECT_EQ(read(path, "s", "k").value, "DEFAULT");
  write("late.ini", "[s]\nk=v\n");
  // The miss itself was remembered, so the new file stays unseen until the flush.
  EXPECT_EQ(read(path, "s", "k").result, ini_no_file);
  flush_ini_cache();
  EXPECT_EQ(read(path, "s", "k").value, "v");
  write("late.ini", "[s]\nk=edited\n");
  EXPECT_EQ(read(path, "s", "k").value, "v");
  flush_ini_cache();
  EXPECT_EQ(read(path, "s", "k").value, "edited");
}

TEST_F(Settings, ByteOrderMarksReadLikeTheEightBitTwin) {
  std::string text = "[settings]\r\ntrace = Y\r\nname=caf\xe9\r\n";
  std::string utf8 = "\xEF\xBB\xBF[settings]\r\ntrace = Y\r\nname=caf\xC3\xA9\r\n";
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  // Each byte becomes one 16-bit unit with a zero high half; this works for 0xE9 because the first
  // 256 Unicode values match Latin-1.
  for (unsigned char c : text) {
    le += char(c);
    le += '\0';
    be += '\0';
    be += char(c);
  }
  for (auto& [name, bytes] : {std::pair<std::string, std::string>{"plain", text},
                              {"utf8", utf8}, {"le", le}, {"be", be}}) {
    std::string file = write(name + ".ini", bytes);
    EXPECT_EQ(read(file, "settings", "trace").value, "Y") << name;
    EXPECT_EQ(read(file, "settings", "name").value, "caf\xe9") << name;
  }
}

TEST_F(Settings, LongLinesContinueAsTheNextLine) {
  // The line is cut after 4097 characters, "k=" and 4095 v's, and "next=1" is then read as a line
  // of its own.
  std::string file = write("long.ini", "[s]\nk=" + std::string(4095, 'v') + "next=1\n");
  EXPECT_EQ(read(file, "s", "k", 5000).value, std::string(4095, 'v'));
  EXPECT_EQ(read(file, "s", "next").value, "1");
}

TEST(ServerSettings, PortRule) {
  // Ports from 13000 to 15999 are kept and everything else falls back to 13000. The eleven-digit
  // row checks that a number too large for 32 bits does not wrap into the range.
  struct {
    const char* text;
    uint16_t port;
  } cases[] = {{"13005", 13005}, {"13000", 13000}, {"15999", 15999}, {"12999", 13000},
               {"16000", 13000}, {"13000x", 13000}, {"", 13000},      {"A", 13000},
               {"-13005", 13000}, {" 14000", 14000}, {"99999999999", 13000}};
  for (auto& c : cases) EXPECT_EQ(parse_server_port(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace tavrin

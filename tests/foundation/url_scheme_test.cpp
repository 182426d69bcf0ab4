/*
 * Checks the desktop entry that makes the program the handler of tavrin: links, first as generated
 * text, then as the file that register_url_scheme leaves behind. The fixture points HOME and the
 * XDG folders at a temporary place, so the user's own settings stay out of it. Registration is
 * judged by the written file and by the default that xdg-mime reports.
 */
#include "foundation/url_scheme.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/system_info.h"

namespace tavrin {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exit status is dropped. A pipe that cannot be opened gives an empty text, just like a
// command that prints nothing.
std::string command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string output;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

TEST(UrlScheme, EntryText) {
  EXPECT_EQ(url_scheme_entry_text("/opt/tavrin game/tavrin_chat"),
            "[Desktop Entry]\nType=Application\nName=Tavrin\n"
            "Exec=\"/opt/tavrin game/tavrin_chat\" %u\nIcon=tavrin_chat\n"
            "MimeType=x-scheme-handler/tavrin;\nNoDisplay=true\n");
  // Quoting of the Exec key: '"', '`', '$' and '\' escaped (and the escape
  // itself escaped for the string value), '%' doubled.
  std::string text = url_scheme_entry_text("/a$b/c%d/e\\f/g\"h");
  // Without the C++ escapes: '$' and '"' get two backslashes before them, one backslash becomes
  // four, and the final %u stays single because it is the field code for the URL.
  EXPECT_NE(text.find("Exec=\"/a\\\\$b/c%%d/e\\\\\\\\f/g\\\\\"h\" %u\n"), std::string::npos) << text;
}

class UrlSchemeHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::path(testing::TempDir()) /
            ("tavrin_url_scheme_" + std::to_string(process_id()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(UrlSchemeHome, WritesTheEntryOnceAndMakesItTheDefault) {
  std::filesystem::path entry = home_ / ".local/share/applications/tavrin-url.desktop";
  register_url_scheme("/opt/tavrin/tavrin");
  std::string first = read_text(entry);
  EXPECT_EQ(first, url_scheme_entry_text("/opt/tavrin/tavrin"));
  // A second registration of the same path must leave the same text and no temporary file.
  register_url_scheme("/opt/tavrin/tavrin");
  EXPECT_EQ(read_text(entry), first);
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));
  // The checks of the file have already run by now; only the question to the desktop is skipped.
  if (command_output("command -v xdg-mime").empty()) GTEST_SKIP() << "xdg-mime is not installed";
  EXPECT_EQ(command_output("xdg-mime query default x-scheme-handler/tavrin"),
            "tavrin-url.desktop\n");
}

TEST_F(UrlSchemeHome, DataHomeSettingAndUnwritableFolders) {
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  EXPECT_EQ(url_scheme_entry_folder(), (home_ / "data/applications").string());
  register_url_scheme("/x/tavrin");
  EXPECT_TRUE(std::filesystem::exists(home_ / "data/applications/tavrin-url.desktop"));
  // A folder that cannot be made: ignored, nothing else happens.
  ::setenv("XDG_DATA_HOME", "/proc/no-such-folder", 1);
  register_url_scheme("/x/tavrin");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // With neither variable set there is no folder to name, and registering must still return
  // quietly.
  EXPECT_EQ(url_scheme_entry_folder(), "");
  register_url_scheme("/x/tavrin");
}

}  // namespace
}  // namespace tavrin

/*
 * Checks split_command_line on literal lines, then as the inverse of join_command_line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/command_line.h"

namespace tavrin {
namespace {

std::vector<std::string> split(std::string_view line) {
  auto list = split_command_line(line);
  return std::vector<std::string>(list.arguments.begin(), list.arguments.end());
}

// Outside quotes a doubled quote stands for one literal quote, so a""b gives a"b; in "a""b" the
// first of the middle pair closes the quoted part and the second opens another, giving ab.
TEST(CommandLine, SplitsAsTheProgramReadsItsLine) {
  struct {
    std::string line;
    std::vector<std::string> arguments;
  } cases[] = {
      {"tavrin.exe", {"tavrin.exe"}},
      {"  tavrin.exe  ", {"tavrin.exe"}},
      {"tavrin.exe \"tavrin://host:13000/a b\" np", {"tavrin.exe", "tavrin://host:13000/a b", "np"}},
      {"a\tb\x01" "c", {"a", "b", "c"}},
      {"\"a b\"\t\"c\td\"", {"a b", "c\td"}},
      {"a\"\"b", {"a\"b"}},
      {"\"\"", {"\""}},
      {"\"a\"\"b\"", {"ab"}},
      {"x \"unclosed rest", {"x", "unclosed rest"}},
      {"x \"", {"x", ""}},
      {"", {}},
  };
  for (auto& c : cases) EXPECT_EQ(split(c.line), c.arguments) << c.line;
}

TEST(CommandLine, JoinedArgvSplitsBackToTheSameArguments) {
  const char* argv[] = {"/usr/bin/tavrin", "a b", "q\"uote", "tab\there", "\"", "plain", ""};
  int argc = int(std::size(argv));
  auto list = split_command_line(join_command_line(argc, argv));
  // The count must match before the loop indexes up to argc; losing the empty last argument would
  // stop the test here.
  ASSERT_EQ(list.count(), uint32_t(argc));
  for (int i = 0; i < argc; ++i) EXPECT_EQ(list.arguments[size_t(i)], argv[i]) << i;
}

}  // namespace
}  // namespace tavrin

// The part list of spooled multipart bodies.
#include "web/multipart.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/web/web_fixture.h"

namespace tavrin {
namespace {

// Each test spools a body to a file, scans it into list_ and checks the nodes. A node stores
// offsets into the file, so the data is read back from disk.
class PartList : public ::testing::Test {
 protected:
  // Writes the body to a spool file and scans it.
  int scan(const std::string& body) {
    std::ofstream("0.post.temp", std::ios::binary) << body;
    return setup_part_list("0.post.temp", config_, list_);
  }
  // Reads data_length bytes at data_offset in binary mode, so NUL bytes and line ends come back
  // unchanged. The file must still be the one the part was scanned from.
  std::string data_of(const post_part& part) {
    std::ifstream in("0.post.temp", std::ios::binary);
    in.seekg(part.data_offset);
    std::string data(size_t(part.data_length), '\0');
    in.read(data.data(), std::streamsize(data.size()));
    return data;
  }
  // Counts the nodes with the nameless last one included, so a body with one part gives 2. A
  // failed scan leaves no list and gives 0.
  size_t node_count() const {
    size_t n = 0;
    for (const post_part* p = list_.get(); p; p = p->next.get()) ++n;
    return n;
  }
  current_test_folder folder_;
  http_server_config config_;
  std::unique_ptr<post_part> list_;
};

const std::string sep = "--abcdefghij";

// One complete part: separator line, header, blank line, data and the line end that belongs to the
// next separator. A body still needs sep followed by "--" at its end.
std::string part(const std::string& header, const std::string& data) {
  return sep + "\r\n" + header + "\r\n\r\n" + data + "\r\n";
}

TEST_F(PartList, EdgeCases) {
  struct row {
    const char* name;
    std::string body;
    int result;
    size_t nodes;
  };
  // A separator of 5 characters is too short and one of 1102 too long. Empty data is valid, but a
  // part without a name, a blank line after its header or a closing separator is not. The rows
  // reuse one list, so the failures also show that the nodes of an earlier success are dropped.
  const row rows[] = {
      {"one part", part("Content-Disposition: form-data; name=\"a\"", "xyz") + sep + "--\r\n", 0,
       2},
      {"empty data", part("Content-Disposition: form-data; name=\"a\"", "") + sep + "--\r\n", 0, 2},
      {"short separator",
       "--abc\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--abc--\r\n", -1, 0},
      {"long separator", "--" + std::string(1100, 'q') + "\r\n", -1, 0},
      {"no closing minus", part("Content-Disposition: form-data; name=\"a\"", "x") + sep + "\r\n",
       -1, 0},
      {"no name", part("Content-Disposition: form-data; filename=\"f\"", "x") + sep + "--\r\n", -1,
       0},
      {"no header end",
       sep + "\r\nContent-Disposition: form-data; name=\"a\"\r\nx\r\n" + sep + "--\r\n", -1, 0},
      {"separator alone", sep + "--\r\n", -1, 0},
      {"empty file", "", -1, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(scan(r.body), r.result);
    EXPECT_EQ(node_count(), r.nodes);
  }
}

TEST_F(PartList, NamesFileNamesAndData) {
  // The data of the first part contains a line end, and that of the second a NUL and the start of
  // a separator, "\r\n--x". Neither may end the part. The explicit length 6 keeps the string from
  // stopping at the NUL.
  std::string body = part("Content-Disposition: form-data; name=\"text\"", "hello\r\nworld") +
                     part(
                         "Content-Disposition: form-data; name=\"up\"; filename=\"a b.png\"\r\n"
                         "Content-Type: image/png",
                         std::string("\0\r\n--x", 6)) +
                     sep + "--\r\n";
  ASSERT_EQ(scan(body), 0);
  ASSERT_EQ(node_count(), 3u);
  const post_part& first = *list_;
  const post_part& second = *first.next;
  EXPECT_EQ(*first.name, "text");
  EXPECT_FALSE(first.file_name);
  EXPECT_EQ(data_of(first), "hello\r\nworld");
  EXPECT_EQ(*second.name, "up");
  EXPECT_EQ(*second.file_name, "a b.png");
  EXPECT_EQ(data_of(second), std::string("\0\r\n--x", 6));
  // The last node carries no name; it only marks the end of the list.
  EXPECT_FALSE(second.next->name);
  // The references first and second point into the list and must not be used after this call.
  free_part_list(list_);
  EXPECT_FALSE(list_);
}

TEST_F(PartList, SeparatorAcrossTwoWindowsAndLargeRandomParts) {
  // The fixed seed makes the random data the same in each run, so a failure can be repeated.
  std::mt19937 random(7);
  auto random_bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(random() & 0xFF);
    return s;
  };
  // The first part's data puts the second separator across the first
  // window's end.
  std::string head = part("Content-Disposition: form-data; name=\"a\"", "");
  // With this much data the first part ends 5 bytes before the window does. The 12-byte separator
  // that follows then has 5 bytes in the first window and 7 in the next. The head already counts
  // the line end after the data.
  size_t first_data = multipart_window_size - head.size() - 5;
  std::string a(first_data, 'a');
  std::string b = random_bytes(1 << 20), c = random_bytes(1 << 20);
  std::string body = part("Content-Disposition: form-data; name=\"a\"", a) +
                     part("Content-Disposition: form-data; name=\"b\"; filename=\"b\"", b) +
                     part("Content-Disposition: form-data; name=\"c\"", c) + sep + "--\r\n";
  ASSERT_EQ(scan(body), 0);
  ASSERT_EQ(node_count(), 4u);
  // Confirms the setup: the separator starts inside the first window and the header after it lies
  // beyond. If the separator or the header text changes, this fails before the test loses its
  // purpose.
  EXPECT_LT(list_->next->header_offset - sep.size(), multipart_window_size);
  EXPECT_GT(list_->next->header_offset, multipart_window_size);
  EXPECT_EQ(data_of(*list_), a);
  // Compared as a boolean, so a mismatch does not print a megabyte of random bytes.
  EXPECT_TRUE(data_of(*list_->next) == b);
  EXPECT_TRUE(data_of(*list_->next->next) == c);
}

TEST(HeaderAttribute, FindsQuotedValuesOfWholeWords) {
  struct row {
    const char* line;
    const char* attribute;
    const char* value;  // null: none
  };
  // The name must be a whole word, so filename is not taken for name, and case is ignored. The
  // value runs to the next quote even after a backslash, which gives "has name=\" with the rest
  // dropped. A missing closing quote takes the rest of the line, and an empty value is distinct
  // from none.
  const row rows[] = {
      {"form-data; name=\"a\"", "name", "a"},
      {"form-data; filename=\"f.txt\"; name=\"n\"", "name", "n"},
      {"form-data; filename=\"f.txt\"", "name", nullptr},
      {"form-data; NAME=\"x\"", "name", "x"},
      {"form-data; name=\"has name=\\\"in\"", "name", "has name=\\"},
      {"form-data; name=", "name", nullptr},
      {"form-data; name=\"unterminated", "name", "unterminated"},
      {"form-data; name=\"\"", "name", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    auto value = get_header_attribute(r.line, r.attribute);
    if (r.value) {
      ASSERT_TRUE(value);
      EXPECT_EQ(*value, r.value);
    } else {
      EXPECT_FALSE(value);
    }
  }
}

}  // namespace
}  // namespace tavrin

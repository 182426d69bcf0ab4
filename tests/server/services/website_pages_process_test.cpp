// Two servers as processes on loopback: A (13xxx) stores a page put by the
// administration tool from loopback; B (14xxx), whose administration tool
// address is set elsewhere, refuses a logged-in user's page and copies A's
// page, with A's number, when it next polls A.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "linked_servers.h"
#include "loopback_login.h"
#include "server/core/server_clock.h"
#include "server/core/server_database.h"
#include "server/core/tables/layout_wsbc.h"
#include "server/core/tables/layout_wsbu.h"
#include "tests/support/file_text.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

std::vector<uint8_t> put_page_job(const std::string& url, uint64_t stamp,
                                  const std::vector<uint8_t>& content) {
  std::vector<uint8_t> job(112 + content.size(), 0);
  put_u32le(job.data(), REQUEST_TYPE_PUT_WEBSITE_PAGE);
  std::memcpy(job.data() + 4, url.data(), url.size());
  put_u64le(job.data() + 84, stamp);
  put_u32le(job.data() + 108, uint32_t(content.size()));
  if (!content.empty()) std::memcpy(job.data() + 112, content.data(), content.size());
  std::vector<uint8_t> digested(job.begin() + 4, job.begin() + 92);
  digested.insert(digested.end(), content.begin(), content.end());
  md5(digested.data(), digested.size(), job.data() + 92);
  return job;
}

struct page_on_disk {
  int64_t nr = 0;
  uint32_t parts = 0;
  std::vector<uint8_t> content;
};

// The page of the url in the open database, or false.
bool read_page(const std::string& url, page_on_disk& page) {
  uint8_t row[wsbu_row_size] = {};
  std::memcpy(row + wsbu_url, url.data(), url.size());
  if (db_retrieve(server_tables[table_wsbu], row, sizeof row, search_equal, "url") != 0)
    return false;
  page.nr = get_i64le(row + wsbu_nr);
  uint32_t length = get_u32le(row + wsbu_length);
  std::vector<uint8_t> part(wsbc_row_size, 0);
  put_i64le(part.data(), page.nr);
  uint16_t mode = search_greater_or_equal;
  while (db_retrieve(server_tables[table_wsbc], part.data(), part.size(), mode, "PRIMARY") == 0 &&
         get_i64le(part.data()) == page.nr) {
    mode = search_greater;
    uint32_t n = std::min<uint32_t>(8192, length - uint32_t(page.content.size()));
    page.content.insert(page.content.end(), part.begin() + wsbc_content,
                        part.begin() + wsbc_content + n);
    ++page.parts;
  }
  return true;
}

class WebsitePagesProcess : public LinkedServerPair {
 protected:
  void plant(linked_server& s) {
    open_and_take_id(s);
    ASSERT_EQ(close_server_database(), 0);
  }
};

TEST_F(WebsitePagesProcess, PagePutOnAReachesBWithItsNumber) {
  a.prepare("pages_a", free_port(13000, 14000));
  b.prepare("pages_b", free_port(14000, 15000));
  ASSERT_TRUE(a.port && b.port);
  // B takes administration requests from another address only.
  std::string ini = read_text(b.folder / "tavrin_server.ini");
  size_t at = ini.find("trace=yes\r\n");
  ASSERT_NE(at, std::string::npos);
  ini.insert(at + 11, "admin_tool_from=192.0.2.9\r\n");
  std::ofstream(b.folder / "tavrin_server.ini", std::ios::trunc) << ini;
  plant(a);
  plant(b);
  a.start();
  b.start();
  ASSERT_TRUE(started(a));
  ASSERT_TRUE(started(b));

  // The administration tool on loopback puts a page of 8193 bytes on A.
  std::vector<uint8_t> content(8193);
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 31 + 7);
  test::loopback_client tool;
  ASSERT_EQ(tool.connect(a.folder.string(), a.port), 0);
  tool.send(7, put_page_job("/index.html", 42, content));
  std::vector<uint8_t> ack = tool.receive(7, wait_ceiling_ms);
  ASSERT_EQ(ack.size(), 8u);
  EXPECT_EQ(get_u32le(ack.data()), uint32_t(EVENT_TYPE_PUT_WEBSITE_PAGE));

  // A logged-in user without flag 4 tells B about A, then puts a page: refused.
  test::loopback_client user;
  ASSERT_EQ(user.connect(b.folder.string(), b.port), 0);
  test::response_fields f;
  f.port = b.port;
  ASSERT_FALSE(user.log_in(*account, f).empty());
  user.send(7, url_list_of({&a}));
  user.send(7, put_page_job("/refused.html", 1, {1, 2, 3}));
  EXPECT_TRUE(wait_until(
      [&] { return b.trace().find("website page refused: session=") != std::string::npos; }));

  // B's next poll of A copies the page.
  EXPECT_TRUE(wait_until(
      [&] {
        return b.trace().find("info: website page nr=1 copied, 8193 bytes, url=/index.html") !=
               std::string::npos;
      }));
  EXPECT_TRUE(a.running());
  EXPECT_TRUE(b.running());
  a.stop();
  b.stop();

  for (linked_server* s : {&a, &b}) {
    SCOPED_TRACE(s->folder.string());
    ASSERT_EQ(open_server_database(s->database().string()), 0);
    page_on_disk page;
    ASSERT_TRUE(read_page("/index.html", page));
    EXPECT_EQ(page.nr, 1);
    EXPECT_EQ(page.parts, 2u);
    EXPECT_EQ(page.content, content);
    EXPECT_FALSE(read_page("/refused.html", page));
    ASSERT_EQ(close_server_database(), 0);
  }
}

}  // namespace
}  // namespace tavrin

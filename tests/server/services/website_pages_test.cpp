/*
 * Checks how website pages are stored, replaced, reported and copied between servers, using a
 * database fixture and a transport that records sent jobs in io.sent. A test builds a job byte by
 * byte, hands it to the server's handler, then compares the reply with expected bytes and reads
 * the stored rows back. Puts and questions go straight to their handlers, while copies go through
 * the dispatcher, which wants a polled peer connection first. A page is one wsbu row, and its
 * content lies in wsbc rows under the same number. Settings and addresses therefore have to be in
 * place before a job is sent.
 */
#include "server/services/website_pages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dispatched_job.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/crypto/md5.h"
#include "foundation/server_settings.h"
#include "foundation/settings.h"
#include "links_fixture.h"
#include "server/core/login_settings.h"
#include "server/core/sessions.h"
#include "server/services/server_links.h"
#include "server/core/tables/layout_server_url2.h"
#include "server/core/tables/layout_wsbc.h"
#include "server/core/tables/layout_wsbu.h"
#include "tests/server/core/trace_capture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

using bytes = std::vector<uint8_t>;

constexpr uint8_t ch = 7;
constexpr uint32_t tool = 5;    // a connection without a login
constexpr uint32_t polled = 100;  // the export cycle's first connection

// The i * 13 term alone repeats after 256 bytes, which would make full 8192-byte parts identical.
// Adding i >> 8 tells them apart: with seed 1, byte 0 is 1 and byte 8192 is 33, so swapped or
// repeated parts show up in a comparison.
bytes content_of(uint32_t length, uint8_t seed) {
  bytes c(length);
  for (uint32_t i = 0; i < length; ++i) c[i] = uint8_t(seed + i * 13 + (i >> 8));
  return c;
}

// The field is zero-filled to 80 bytes. The copy has no length check, so url must be at most 80
// bytes long.
bytes url_field(const std::string& url) {
  bytes u(80, 0);
  std::memcpy(u.data(), url.data(), url.size());
  return u;
}

// A PUT job with its digest over url, stamp and content.
bytes put_job(const std::string& url, uint64_t stamp, const bytes& content) {
  // The type is at 0, the url at 4, the stamp at 84, the digest at 92, the content length at 108
  // and the content at 112.
  bytes job(112 + content.size(), 0);
  put_u32le(job.data(), REQUEST_TYPE_PUT_WEBSITE_PAGE);
  std::memcpy(job.data() + 4, url_field(url).data(), 80);
  put_u64le(job.data() + 84, stamp);
  put_u32le(job.data() + 108, uint32_t(content.size()));
  if (!content.empty()) std::memcpy(job.data() + 112, content.data(), content.size());
  // The digest takes bytes 4 to 91 (80 of url, 8 of stamp) and then the content. The type and the
  // length field stay outside it, so a test can alter the length and leave the digest matching.
  bytes digested(job.begin() + 4, job.begin() + 92);
  digested.insert(digested.end(), content.begin(), content.end());
  md5(digested.data(), digested.size(), job.data() + 92);
  return job;
}

// A website update as a peer sends it, digest over url, nr, stamp, content.
bytes update_job(const std::string& url, int64_t nr, uint64_t stamp, const bytes& content) {
  // The page number at 84 moves the later fields 8 bytes on from their places in a put: stamp at
  // 92, digest at 100, length at 116, content at 120.
  bytes job(120 + content.size(), 0);
  put_u32le(job.data(), EVENT_TYPE_GET_WEBSITE_UPDATE);
  std::memcpy(job.data() + 4, url_field(url).data(), 80);
  put_i64le(job.data() + 84, nr);
  put_u64le(job.data() + 92, stamp);
  put_u32le(job.data() + 116, uint32_t(content.size()));
  if (!content.empty()) std::memcpy(job.data() + 120, content.data(), content.size());
  bytes digested(job.begin() + 4, job.begin() + 100);
  digested.insert(digested.end(), content.begin(), content.end());
  md5(digested.data(), digested.size(), job.data() + 100);
  return job;
}

// The number is the highest one the asking peer holds. The answer expected is a page above it, so
// 0 asks from the start.
bytes ask_update(int64_t highest) {
  bytes job(12, 0);
  put_u32le(job.data(), REQUEST_TYPE_GET_WEBSITE_UPDATE);
  put_i64le(job.data() + 4, highest);
  return job;
}

// The number, stamp and length come from the page's wsbu row. The part count and the content are
// gathered from its wsbc rows, so comparing length with content checks one table against the
// other.
struct stored_page {
  int64_t nr = 0;
  uint64_t stamp = 0;
  uint32_t length = 0;
  uint32_t parts = 0;
  bytes content;
};

// Points the login settings at a file in the test's folder and gives the tool connection a
// loopback address, which is enough to put pages while admin_tool_from is not set.
class WebsitePagesTest : public test::LinksDatabaseTest {
 protected:
  void SetUp() override {
    LinksDatabaseTest::SetUp();
    settings_path_ = (folder_ / "settings.ini").string();
    settings("");
    set_login_settings_file(settings_path_);
    io.addresses[tool] = {make_ipv4_mapped(127, 0, 0, 1), 0};
  }
  void TearDown() override {
    // The path set in SetUp outlives the test object, so the default goes back here, followed by a
    // flush so that later reads do not use values of the test's file.
    set_login_settings_file(server_settings_file);
    flush_ini_cache();
    LinksDatabaseTest::TearDown();
  }
  // Replaces the whole file, so lines of an earlier call are gone. The temporary stream closes at
  // the end of its statement, so the text is written out before the cache is flushed.
  void settings(const std::string& lines) {
    std::ofstream(settings_path_) << "[settings]\n" << lines;
    flush_ini_cache();
  }
  // Calls the handler directly with the job's real size, so a job cut short reaches the handler's
  // own size check.
  int32_t put(uint32_t session, const bytes& job) {
    return treat_request_put_website_page(ch, session, uint32_t(job.size()), job.data());
  }
  // Through the dispatcher, which admits the polled connection only.
  int32_t copy(uint32_t session, const bytes& job) {
    return test::dispatched_result(session, job);
  }
  // The export cycle polls a peer on connection 100.
  void poll_a_peer() {
    uint8_t row[server_url_row_size] = {};
    std::memset(row + server_url_checksum, 1, 16);
    std::memcpy(row + server_url_host, "127.0.0.1", 9);
    put_u16le(row + server_url_port, 13500);
    ASSERT_EQ(db_insert(server_tables[table_server_url2], row, sizeof row), 0);
    poll_next_peer();
    ASSERT_EQ(peer_connection(), int32_t(polled));
    // Drops what the polling itself sent, so a test that expects an empty io.sent sees just the
    // effect of its own jobs.
    io.sent.clear();
  }
  // The stored page of the url, its parts counted and its content joined.
  bool read_page(const std::string& url, stored_page& page) {
    // The row buffer is both key and result: the url goes in its first 80 bytes and the found row
    // is read from the same buffer.
    uint8_t row[wsbu_row_size] = {};
    std::memcpy(row, url_field(url).data(), 80);
    if (db_retrieve(server_tables[table_wsbu], row, sizeof row, search_equal, "url") != 0)
      return false;
    // Reset only once the row is found, so a reused page does not add to old content, and a failed
    // search leaves the caller's value as it was.
    page = stored_page{};
    page.nr = get_i64le(row + wsbu_nr);
    page.stamp = get_u64le(row + wsbu_stamp);
    page.length = get_u32le(row + wsbu_length);
    // With the part number left at zero, a search for this key or a greater one lands on the
    // number's first part.
    bytes part(wsbc_row_size, 0);
    put_i64le(part.data(), page.nr);
    // The first search may match the key itself. Later ones must be strictly greater than the row
    // in the buffer, or the loop would find the same part again. It ends at another number or at
    // the end of the table.
    uint16_t mode = search_greater_or_equal;
    while (db_retrieve(server_tables[table_wsbc], part.data(), part.size(), mode, "PRIMARY") == 0 &&
           get_i64le(part.data()) == page.nr) {
      mode = search_greater;
      // page.parts is the count so far, so this requires the parts to be numbered from 0 without a
      // gap.
      EXPECT_EQ(get_u32le(part.data() + wsbc_part), page.parts);
      EXPECT_EQ(get_u32le(part.data() + wsbc_total), page.length);
      // The last part holds what is left: for a length of 8193 the first part gives 8192 bytes and
      // the second 1. The content begins at byte 16 of the row, and the bytes after it must be
      // zero.
      uint32_t n = std::min<uint32_t>(8192, page.length - uint32_t(page.content.size()));
      page.content.insert(page.content.end(), part.begin() + 16, part.begin() + 16 + n);
      for (uint32_t i = 16 + n; i < wsbc_row_size; ++i) EXPECT_EQ(part[i], 0) << "zero fill";
      ++page.parts;
    }
    return true;
  }
  // Content parts stored under a number.
  uint32_t parts_of(int64_t nr) {
    // Walks the parts without looking at the page's own row, so it also finds parts left behind
    // under a number whose page has been replaced.
    bytes part(wsbc_row_size, 0);
    put_i64le(part.data(), nr);
    uint32_t n = 0;
    uint16_t mode = search_greater_or_equal;
    while (db_retrieve(server_tables[table_wsbc], part.data(), part.size(), mode, "PRIMARY") == 0 &&
           get_i64le(part.data()) == nr) {
      mode = search_greater;
      ++n;
    }
    return n;
  }
  uint32_t replies_of(uint32_t type) {
    uint32_t n = 0;
    for (const auto& s : io.sent)
      if (s.job.size() >= 4 && get_u32le(s.job.data()) == type) ++n;
    return n;
  }

  std::string settings_path_;
};

TEST_F(WebsitePagesTest, PutStoresEachPageInPartsUnderTheNextNumber) {
  struct size_case {
    uint32_t length;
    uint32_t parts;
  };
  // The lengths sit around the part size of 8192: an empty page has no part row, 8193 bytes spill
  // one byte into a second part, and 24581 bytes make three full parts and one of 5 bytes.
  const size_case cases[] = {{0, 0}, {1, 1}, {8192, 1}, {8193, 2}, {3 * 8192 + 5, 4}};
  int64_t nr = 0;
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string url = "/page" + std::to_string(c.length) + ".html";
    bytes content = content_of(c.length, uint8_t(c.length));
    io.sent.clear();
    ASSERT_EQ(put(tool, put_job(url, 77 + c.length, content)), 0);
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].channel, ch);
    EXPECT_EQ(io.sent[0].session, tool);
    // The acknowledgement is the type followed by four zero bytes.
    bytes ack(8, 0);
    put_u32le(ack.data(), EVENT_TYPE_PUT_WEBSITE_PAGE);
    EXPECT_EQ(io.sent[0].job, ack);
    stored_page page;
    ASSERT_TRUE(read_page(url, page));
    // The increment also moves nr on for the info and update checks below, which use the number
    // just stored.
    EXPECT_EQ(page.nr, ++nr);
    EXPECT_EQ(page.stamp, 77u + c.length);
    EXPECT_EQ(page.length, c.length);
    EXPECT_EQ(page.parts, c.parts);
    EXPECT_EQ(page.content, content);

    // The page's info, and the update a peer that holds the number before
    // it receives: the same bytes a peer builds.
    io.sent.clear();
    bytes info(84, 0);
    put_u32le(info.data(), REQUEST_TYPE_GET_WEBSITE_PAGE_INFO);
    std::memcpy(info.data() + 4, url_field(url).data(), 80);
    ASSERT_EQ(treat_request_get_website_page_info(ch, tool, info.data()), 0);
    ASSERT_EQ(io.sent.size(), 1u);
    bytes expected(24, 0);
    put_u32le(expected.data(), EVENT_TYPE_GET_WEBSITE_PAGE_INFO);
    put_i64le(expected.data() + 4, nr);
    put_u64le(expected.data() + 12, 77u + c.length);
    put_u32le(expected.data() + 20, c.length);
    EXPECT_EQ(io.sent[0].job, expected);
    io.sent.clear();
    // Asking with nr - 1 must give the page just stored, as no higher number exists yet. On the
    // first round that is 0.
    ASSERT_EQ(treat_request_get_website_update(ch, polled, ask_update(nr - 1).data()), 0);
    ASSERT_EQ(io.sent.size(), 1u);
    EXPECT_EQ(io.sent[0].session, polled);
    EXPECT_EQ(io.sent[0].job, update_job(url, nr, 77 + c.length, content));
  }
  // The highest number gets no update; an unknown url an info of zeros.
  io.sent.clear();
  ASSERT_EQ(treat_request_get_website_update(ch, polled, ask_update(nr).data()), 0);
  EXPECT_TRUE(io.sent.empty());
  bytes info(84, 0);
  put_u32le(info.data(), REQUEST_TYPE_GET_WEBSITE_PAGE_INFO);
  std::memcpy(info.data() + 4, "/none", 5);
  ASSERT_EQ(treat_request_get_website_page_info(ch, tool, info.data()), 0);
  ASSERT_EQ(io.sent.size(), 1u);
  bytes zeros(24, 0);
  put_u32le(zeros.data(), EVENT_TYPE_GET_WEBSITE_PAGE_INFO);
  EXPECT_EQ(io.sent[0].job, zeros);
}

TEST_F(WebsitePagesTest, PutOfAStoredUrl) {
  // 9000 bytes take two parts, so the first replacement has more than one part to remove.
  const bytes first = content_of(9000, 1);
  ASSERT_EQ(put(tool, put_job("/a", 10, first)), 0);
  ASSERT_EQ(put(tool, put_job("/b", 10, content_of(5, 2))), 0);
  struct repeat_case {
    const char* what;
    uint64_t stamp;
    uint32_t length;
    bool replaced;
  };
  // Each case puts "/a" again; a replacement takes the next number and
  // leaves no part of the page it replaces.
  const repeat_case cases[] = {
      {"same stamp and length, other bytes: unchanged", 10, 9000, false},
      {"another stamp", 11, 9000, true},
      {"same stamp, another length", 11, 100, true},
      {"the same again", 11, 100, false},
  };
  // "/a" holds number 1 and "/b" number 2, so the replacements take 3 and then 4. nr follows "/a",
  // while highest follows the last number given out.
  int64_t nr = 1, highest = 2;
  bytes content = first;
  for (const repeat_case& c : cases) {
    SCOPED_TRACE(c.what);
    io.sent.clear();
    // The seed differs from that of the first put, so in the unchanged case the bytes are new
    // while stamp and length are not. This pins down that stamp and length decide, not the
    // content.
    bytes next = content_of(c.length, 9);
    ASSERT_EQ(put(tool, put_job("/a", c.stamp, next)), 0);
    // A put that changes nothing still returns 0, but sends no acknowledgement.
    EXPECT_EQ(replies_of(EVENT_TYPE_PUT_WEBSITE_PAGE), c.replaced ? 1u : 0u);
    if (c.replaced) {
      // nr is still the replaced page's number here, so this check has to come before it moves on.
      EXPECT_EQ(parts_of(nr), 0u);
      nr = ++highest;
      content = next;
    }
    stored_page page;
    ASSERT_TRUE(read_page("/a", page));
    EXPECT_EQ(page.nr, nr);
    EXPECT_EQ(page.content, content);
  }
  stored_page b;
  ASSERT_TRUE(read_page("/b", b));
  EXPECT_EQ(b.nr, 2);
}

TEST_F(WebsitePagesTest, PutIsStoredOnlyForAnAdministrator) {
  const net_address loopback = make_ipv4_mapped(127, 0, 0, 1);
  const net_address other = make_ipv4_mapped(192, 0, 2, 7);
  struct access_case {
    const char* what;
    const char* setting;
    net_address from;
    bool logged_in;
    bool flag4;
    bool stored;
  };
  // A list in admin_tool_from takes the place of the loopback default, so loopback is refused when
  // the list names another address. Flag 4 counts only together with a login, and such an
  // administrator is admitted whatever the list says.
  const access_case cases[] = {
      {"loopback tool, no setting", "", loopback, false, false, true},
      {"IPv6 loopback tool, no setting", "", net_address{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, false, false, true},
      {"tool elsewhere, no setting", "", other, false, false, false},
      {"user without flag 4", "", other, true, false, false},
      {"administrator with flag 4", "", other, true, true, true},
      {"flag 4 without a login", "", other, false, true, false},
      {"loopback tool, listed elsewhere", "admin_tool_from = 192.0.2.9\n", loopback, false, false, false},
      {"listed tool", "admin_tool_from = 10.0.0.1, 192.0.2.7\n", other, false, false, true},
      {"administrator, listed elsewhere", "admin_tool_from = 10.0.0.1\n", other, true, true, true},
  };
  const uint32_t slot = 9;
  int64_t stored = 0;
  for (const access_case& c : cases) {
    SCOPED_TRACE(c.what);
    settings(c.setting);
    io.addresses[slot] = {c.from, 0};
    // The cases share one slot, so the login and flags of the previous case must be wiped before
    // this case sets its own.
    session_of(slot).clear();
    if (c.logged_in) session_of(slot).set_login_state(login_done);
    session_of(slot).set_u8(session_admin_flags + admin_flag_server_admin, c.flag4 ? 1 : 0);
    io.sent.clear();
    test::trace_capture trace;
    std::string url = std::string("/") + c.what;
    EXPECT_EQ(put(slot, put_job(url, 1, content_of(20, 3))), c.stored ? 0 : -1);
    stored_page page;
    EXPECT_EQ(read_page(url, page), c.stored);
    EXPECT_EQ(replies_of(EVENT_TYPE_PUT_WEBSITE_PAGE), c.stored ? 1u : 0u);
    // Numbers advance for stored pages alone: the five admitted cases get 1 to 5, and a refusal in
    // between uses none up.
    if (c.stored) { EXPECT_EQ(page.nr, ++stored); }
    EXPECT_EQ(trace.text().find("website page refused: session=9 is no administrator") !=
                  std::string::npos,
              !c.stored)
        << trace.text();
  }
  session_of(slot).clear();
}

TEST_F(WebsitePagesTest, BadPutsAreRefused) {
  bytes good = put_job("/p", 5, content_of(30, 4));
  struct bad_case {
    const char* what;
    bytes job;
  };
  bytes wrong_digest = good;
  // Byte 92 is the first byte of the digest.
  wrong_digest[92] ^= 1;
  bytes changed_content = good;
  // Byte 120 is the ninth content byte. The digest stays that of the unchanged content.
  changed_content[120] ^= 1;
  bytes longer = good;
  // Claims 31 bytes where 30 follow. The digest does not cover this field, so it still fits the
  // bytes sent.
  put_u32le(longer.data() + 108, 31);
  // 111 bytes is one less than the fixed part of a put job.
  bytes short_header(good.begin(), good.begin() + 111);
  const bad_case cases[] = {{"wrong digest", wrong_digest},
                            {"content not the digested one", changed_content},
                            {"length above the size", longer},
                            {"shorter than its header", short_header}};
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(put(tool, c.job), -1);
    stored_page page;
    EXPECT_FALSE(read_page("/p", page));
  }
  EXPECT_TRUE(io.sent.empty());
}

TEST_F(WebsitePagesTest, CopiesFromThePolledPeer) {
  // Own pages 1 ("/own") and 2 ("/shared").
  ASSERT_EQ(put(tool, put_job("/own", 1, content_of(10, 1))), 0);
  ASSERT_EQ(put(tool, put_job("/shared", 1, content_of(8200, 2))), 0);
  poll_a_peer();
  struct copy_case {
    const char* what;
    uint32_t session;
    std::string url;
    int64_t nr;
    int corrupt;  // 0 none, 1 digest, 2 length field, 3 cut
    bool stored;
  };
  // The order matters. The highest number is 2 until 7 is stored, then 7 until 9 is stored, which
  // makes the last row a repeat. The refused rows that use 7 carry a number that would be
  // accepted, so each fails for the reason it names.
  const copy_case cases[] = {
      {"not above the highest", polled, "/x", 2, 0, false},
      {"below the highest", polled, "/x", 1, 0, false},
      {"wrong digest", polled, "/x", 7, 1, false},
      {"length field above the size", polled, "/x", 7, 2, false},
      {"shorter than its header", polled, "/x", 7, 3, false},
      {"a connection that was not polled", 101, "/x", 7, 0, false},
      {"a logged-out tool connection", tool, "/x", 7, 0, false},
      {"above the highest", polled, "/x", 7, 0, true},
      {"replaces a stored url", polled, "/shared", 9, 0, true},
      {"the same number again", polled, "/y", 9, 0, false},
  };
  for (const copy_case& c : cases) {
    SCOPED_TRACE(c.what);
    // 8193 bytes make two parts, which the part count below relies on.
    bytes content = content_of(8193, uint8_t(c.nr));
    bytes job = update_job(c.url, c.nr, 300 + c.nr, content);
    if (c.corrupt == 1) job[100] ^= 1;
    // One more than the 8193 bytes present. The cut below leaves 119 bytes, one short of the 120
    // before the content.
    if (c.corrupt == 2) put_u32le(job.data() + 116, 8194);
    if (c.corrupt == 3) job.resize(119);
    stored_page before;
    // Remembers the page before the copy. A refused copy must leave it in place, and an accepted
    // one must leave no part under its old number, as with "/shared" moving from 2 to 9.
    bool had = read_page(c.url, before);
    io.sent.clear();
    EXPECT_EQ(copy(c.session, job), c.stored ? 0 : -1);
    EXPECT_TRUE(io.sent.empty());
    stored_page page;
    if (!c.stored) {
      EXPECT_EQ(read_page(c.url, page), had);
      if (had) { EXPECT_EQ(page.nr, before.nr); }
      continue;
    }
    ASSERT_TRUE(read_page(c.url, page));
    // A copy keeps the number and stamp the peer sent, unlike a put, which takes the next number
    // here.
    EXPECT_EQ(page.nr, c.nr);
    EXPECT_EQ(page.stamp, uint64_t(300 + c.nr));
    EXPECT_EQ(page.parts, 2u);
    EXPECT_EQ(page.content, content);
    if (had) { EXPECT_EQ(parts_of(before.nr), 0u); }
  }
  stored_page own;
  ASSERT_TRUE(read_page("/own", own));
  EXPECT_EQ(own.nr, 1);
}

TEST_F(WebsitePagesTest, AStoredCopyShortensTheNextExportCycle) {
  uint8_t row[server_url_row_size] = {};
  std::memset(row + server_url_checksum, 1, 16);
  std::memcpy(row + server_url_host, "127.0.0.1", 9);
  put_u16le(row + server_url_port, 13500);
  ASSERT_EQ(db_insert(server_tables[table_server_url2], row, sizeof row), 0);
  io.now = 0;
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted);
    // The first step polls the only peer, the next ends the cycle; the
    // cycle after it starts 15 minutes later, or 5 after a stored copy.
    reset_server_links();
    io.connects.clear();
    io.now += 5000000;
    poll_peer_domain_lists();
    ASSERT_EQ(io.connects.size(), 1u);
    int64_t nr = accepted ? 1 : 0;  // 0 is never above the highest
    bytes job = update_job("/z", nr, 1, content_of(3, 1));
    // Uses the connection just polled in both rounds, so the dispatcher lets the job through and
    // the page number alone decides the result.
    EXPECT_EQ(copy(uint32_t(peer_connection()), job), accepted ? 0 : -1);
    // The clock counts milliseconds, so this is just over 15 minutes. The step ends the cycle
    // without a connect, and the count stays 1.
    io.now += 900001;
    poll_peer_domain_lists();
    ASSERT_EQ(io.connects.size(), 1u);
    // Just over 5 minutes. That is enough for the shortened wait after a stored copy, giving a
    // second connect, but well below the usual 15 minutes.
    io.now += 300001;
    poll_peer_domain_lists();
    EXPECT_EQ(io.connects.size(), accepted ? 2u : 1u);
  }
}

}  // namespace
}  // namespace tavrin

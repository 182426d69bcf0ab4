// The GET page dispatch over a raw client: the path table, the style sheet
// and site icon, photos and forum pictures, stored pages, the portal, the
// description page, login codes and the statistics page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/compression/program_resources.h"
#include "foundation/settings.h"
#include "images/container_blob.h"
#include "images/image_reader.h"
#include "images/texture_preparation.h"
#include "server/core/activity_hours.h"
#include "server/services/cabins.h"
#include "server/services/url_list.h"
#include "server/core/tables/layout_domain5.h"
#include "server/core/tables/layout_forum.h"
#include "server/core/tables/layout_parameter.h"
#include "server/core/tables/layout_server_url2.h"
#include "server/core/tables/layout_signature2.h"
#include "server/core/tables/layout_wsbc.h"
#include "server/core/tables/layout_wsbu.h"
#include "server/world/containers.h"
#include "tcpip/tcp_blocks.h"
#include "tests/images/png_oracle.h"
#include "tests/web/web_db_fixture.h"
#include "tests/web/web_fixture.h"
#include "web/forum_model.h"
#include "web/get_page_dispatch.h"
#include "web/handler_state.h"
#include "web/login_codes.h"
#include "web/picture_pages.h"
#include "web/portal_pages.h"
#include "web/reply_headers.h"
#include "web/statistics_page.h"

namespace tavrin::test {
namespace {

// The whole body of a redirected request, so tests can compare it for equality.
const std::string redirect =
    "<!DOCTYPE html><html><head></head><body><script>document.location.href=\"/\";</script>"
    "</body></html>";

// The defaults describe a group open to everybody: level 6, no web lock, visits on. A test names
// just what differs.
struct domain_seed {
  uint32_t id;
  std::u16string name;
  uint8_t group_level = 6;
  uint8_t web_lock = 0;
  uint8_t visit = 1;
  uint8_t photo = 0;  // the first byte of the photo signature; 0: none
  std::u16string line = u"";
};

// Builds an uncompressed picture container: the header, then four bytes for each pixel. A 5 by 3
// picture has 60 bytes after the header.
std::vector<uint8_t> raw_picture_blob(uint32_t width, uint32_t height, uint8_t option) {
  std::vector<uint8_t> blob(container_blob_header_size + 4 * width * height);
  blob[blob_format_and_class] = 1;
  put_u16le(blob.data() + blob_width, uint16_t(width));
  put_u16le(blob.data() + blob_height, uint16_t(height));
  blob[blob_encoder_option] = option;
  blob[blob_encoded] = 0;
  for (uint32_t i = 0; i < width * height; ++i) {
    uint8_t* p = blob.data() + container_blob_header_size + 4 * i;
    // The three colour bytes change at different rates, so swapped channels or misplaced pixels
    // show: pixel 0 is 0, 0, 255 and pixel 1 is 7, 13, 254. The fourth byte stays 255.
    p[0] = uint8_t(i * 7), p[1] = uint8_t(i * 13), p[2] = uint8_t(255 - i), p[3] = 255;
  }
  return blob;
}

// Serves the real pages and reply headers from a test database. Access is open and posts go to an
// empty hook unless the dispatch handles them elsewhere.
class GetPages : public WebDatabaseTest {
 protected:
  void SetUp() override {
    WebDatabaseTest::SetUp();
    load_own_host_names(13001);
    config_.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
    config_.get_page_hook = serve_get_page;
    config_.post_action_hook = [](uint32_t, tcp_handler&, http_path, http_request&) {};
    config_.reply_header_hook = add_reply_headers;
    listener_ = std::make_unique<web_listener>(config_);
    ASSERT_TRUE(listener_->ready());
  }
  // The listener stops before the login codes and the database go, so no request can still be
  // using them.
  void TearDown() override {
    listener_.reset();
    clear_login_codes();
    WebDatabaseTest::TearDown();
  }

  // The extra text must be whole header lines, each with its own line end, as cookie_header
  // returns them; the last "\r\n" here closes the header.
  std::string get(const std::string& path, const std::string& extra = "") {
    return exchange(listener_->port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n");
  }
  // From the loopback address 127.0.0.<source>.
  std::string get_from(uint8_t source, const std::string& path) {
    // Another source address makes the server see a different visitor, here without a cookie.
    int s = connect_loopback(listener_->port(), false, source);
    if (s < 0) return "(no connection)";
    send_text(s, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Reads until the server closes the connection, so the reply is complete without looking at
    // its length.
    std::string reply = read_until_close(s);
    ::close(s);
    return reply;
  }
  std::string body(const std::string& path, const std::string& extra = "") {
    return reply_body(get(path, extra));
  }
  // Content-Length is taken from the form, which must already be URL-encoded.
  std::string post(const std::string& path, const std::string& form, const std::string& extra) {
    return exchange(listener_->port(),
                    "POST " + path +
                        " HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                        extra + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" +
                        form);
  }
  // Turns a reply's cookie into a request header line: 19 is the length of "Set-Cookie: tavrin=",
  // and the value is the next 32 characters. A reply without the cookie gives an empty string,
  // which tests check before relying on it.
  static std::string cookie_header(const std::string& reply) {
    size_t at = reply.find("Set-Cookie: tavrin=");
    return at == std::string::npos ? "" : "Cookie: tavrin=" + reply.substr(at + 19, 32) + "\r\n";
  }

  // The row starts zeroed and the text is copied without a length check, so names and lines must
  // fit their fields.
  static void put_domain(const domain_seed& seed) {
    uint8_t row[domain_row_size] = {};
    put_u32le(row + domain_row_id, seed.id);
    for (size_t i = 0; i < seed.name.size(); ++i) put_u16le(row + domain_name + 2 * i, seed.name[i]);
    for (size_t i = 0; i < seed.line.size(); ++i)
      put_u16le(row + domain_description + 2 * i, seed.line[i]);
    row[domain_group_level] = seed.group_level;
    row[domain_web_lock] = seed.web_lock;
    // The one visit value sets both flags, so visit 0 clears the two together.
    row[domain_listed] = seed.visit;
    row[domain_arrival_flag] = seed.visit;
    // The signature is one byte repeated, so photo 0x55 is linked as /img/ followed by 32 fives.
    if (seed.photo) std::memset(row + domain_picture, seed.photo, 16);
    server_transaction transaction;
    insert_row(server_tables[table_domain5], row, sizeof row);
  }
  // Adds one topic with its message count, visible at level 6. The portal test gives a group two
  // of them to check that their counts are added.
  static void put_panel(uint32_t domain, uint32_t topic, uint32_t messages) {
    uint8_t row[topic_row_size] = {};
    put_u32le(row + topic_domain, domain);
    put_u32le(row + topic_id, topic);
    put_u32le(row + topic_order, topic);
    put_u32le(row + topic_message_count, messages);
    row[topic_view_level] = 6;
    server_transaction transaction;
    insert_row(server_tables[table_topic], row, sizeof row);
  }
  // The id is repeated through the checksum and the server id, so different ids give different
  // servers. The time seen is in five-minute units, as five_minutes_now returns it.
  static void put_server(uint8_t id, const std::string& host, uint16_t port,
                         const std::u16string& name, float score, uint32_t seen,
                         uint8_t listed = 0) {
    uint8_t row[server_url_row_size] = {};
    std::memset(row + server_url_checksum, id, 16);
    std::memset(row + server_url_server_id, id, 8);
    std::memcpy(row + server_url_host, host.data(), host.size());
    put_u16le(row + server_url_port, port);
    for (size_t i = 0; i < name.size(); ++i)
      put_u16le(row + server_url_domain_name + 2 * i, name[i]);
    put_f32le(row + server_url_daily_mean, score);
    put_u32le(row + server_url_info_time, seen);
    row[server_url_listed] = listed;
    server_transaction transaction;
    insert_row(server_tables[table_server_url2], row, sizeof row);
  }
  // The clock counts units of 100 nanoseconds; 3,000,000,000 of them are 300 seconds.
  static uint32_t five_minutes_now() { return uint32_t(test_filetime().load() / 3000000000ull); }
  // Stores the blob under a signature of one repeated byte: fill 0x22 is then served at /img/ plus
  // 32 twos.
  static void put_photo(uint8_t fill, const std::vector<uint8_t>& blob) {
    uint8_t signature[16];
    std::memset(signature, fill, 16);
    server_transaction transaction;
    store_container(photo_container_kind, signature, 0, uint32_t(blob.size()), blob.data());
  }

  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

// Covers three kinds of answer: the redirect for a path or domain the server does not know, an
// empty body for a known kind of path with nothing to send, and a real page.
TEST_F(GetPages, PathTable) {
  // Domains 4 and 7 are the only rows, so /domain99 takes the redirect.
  put_domain({4, u"Four"});
  put_domain({7, u"Seven"});
  const program_resource* css = find_program_resource(style_sheet_resource);
  ASSERT_NE(css, nullptr);
  // The first five bytes of the resource are not part of what is served, so the comparison leaves
  // them out.
  std::string sheet(reinterpret_cast<const char*>(css->data) + 5, css->size - 5);
  struct row {
    const char* path;
    std::string expected;  // whole body, or "~" + a text it contains
  } rows[] = {
      {"/tz/-60.html", ""},
      {"/domain/messages.html", redirect},
      {"/domain123456789/messages.html", redirect},
      {"/domain99/messages.html", redirect},  // no such domain
      {"/domain7/messages.html?a=3", ""},
      {"/domain7/other.html", redirect},
      {"/TAVRIN3.CSS", redirect},
      {"/tavrin3.css", sheet},
      {"/somewhere.html", redirect},
      {"/img/zz.png", ""},
      {"/img/12.jpg", ""},
      {"/icon7.gif", ""},
      {"/tavrin/none.html", ""},
      {"/", "~Welcome on our 3D server !"},
      {"/default.html?id=0", "~Welcome on our 3D server !"},
      {"/default.html?id=15105", "~<a href='/domain4/messages.html'>"},
      {"/default.html?id=7", "~place a phone booth on your land."},
      {"/domain7/tavrin.html", "~tavrin://127.0.0.1:13001/domain7"},
  };
  for (const row& r : rows) {
    std::string got = body(r.path);
    // rfind with position 0 can match at the start alone, so this asks whether the text begins
    // with "~".
    if (r.expected.rfind("~", 0) == 0)
      EXPECT_NE(got.find(r.expected.substr(1)), std::string::npos) << r.path << "\n" << got;
    else
      EXPECT_EQ(got, r.expected) << r.path;
  }
  // The icon answers to a name in capitals, while the style sheet's name in capitals is
  // redirected.
  std::string icon = get("/ICON3D.JPG");
  EXPECT_NE(icon.find("Content-Type: image/jpeg"), std::string::npos);
  // Must stop the test on a short body, since the next checks index its first two bytes: FF D8,
  // the start of a JPEG file.
  ASSERT_GT(reply_body(icon).size(), 2u);
  EXPECT_EQ(uint8_t(reply_body(icon)[0]), 0xFF);
  EXPECT_EQ(uint8_t(reply_body(icon)[1]), 0xD8);
}

TEST_F(GetPages, StoredPagesArriveWholeAndAMissingPartGivesNothing) {
  std::string content(40000, 0);
  // 8192 leaves a remainder of 2 when divided by 26, so the parts start with a, c, e, g and i.
  // Parts joined in the wrong order would therefore change the text.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
  // Writes a head row with the full length, then the given number of parts under the same nr,
  // counted from 0. The length does not depend on how many parts are stored, which is how a page
  // with a missing part is made.
  auto store = [&](const char* url, int64_t nr, uint32_t parts) {
    uint8_t head[wsbu_row_size] = {};
    std::memcpy(head + wsbu_url, url, std::strlen(url));
    put_i64le(head + wsbu_nr, nr);
    put_u32le(head + wsbu_length, uint32_t(content.size()));
    server_transaction transaction;
    insert_row(server_tables[table_wsbu], head, sizeof head);
    for (uint32_t part = 0; part < parts; ++part) {
      std::vector<uint8_t> row(wsbc_row_size, 0);
      put_i64le(row.data() + wsbc_nr, nr);
      put_u32le(row.data() + wsbc_part, part);
      // 40000 bytes make four full parts and a last one of 7232. More than five parts would make
      // the subtraction wrap below zero, so callers must not ask for them.
      size_t take = std::min<size_t>(8192, content.size() - part * 8192);
      std::memcpy(row.data() + wsbc_content, content.data() + part * 8192, take);
      insert_row(server_tables[table_wsbc], row.data(), row.size());
    }
  };
  store("en.html", 1, 5);
  // Four parts hold 32768 bytes while the head row still promises 40000. The page must come back
  // empty, not shortened.
  store("de.html", 2, 4);  // its last part is missing
  EXPECT_EQ(body("/tavrin/en.html"), content);
  EXPECT_EQ(body("/tavrin/de.html"), "");
  EXPECT_EQ(body("/tavrin/en.html"), content);  // the server goes on
}

TEST_F(GetPages, ForumUploadsAreServedToTheirOwnerOnly) {
  // The first visit creates the visitor whose cookie is used below; the link row names that
  // visitor as user 1.
  std::string first = get("/login.html");
  std::string owner = cookie_header(first);
  ASSERT_NE(owner, "");
  std::string picture = "\xFF\xD8 a forum picture \xFF\xD9";
  {
    server_transaction transaction;
    signature sig = store_forum_image(picture.size(), reinterpret_cast<const uint8_t*>(picture.data()));
    uint8_t link[forum_link_row_size] = {};
    link[forum_link_typ] = forum_link_upload;
    std::memcpy(link + forum_link_sig, sig.bytes, 16);
    put_i64le(link + forum_link_user, 1);
    // The returned link number is the one in the URL, so this first row is /img/1.jpg.
    EXPECT_EQ(insert_forum_link(link), 1u);
  }
  EXPECT_EQ(body("/img/1.jpg", owner), picture);
  EXPECT_EQ(reply_body(get_from(2, "/img/1.jpg")), "");  // a visitor from another address
  EXPECT_EQ(body("/img/2.jpg", owner), "");
}

// Stores the same picture raw and as PNG, plus two blobs that cannot be shown. Both good ones must
// give the same pixels, and both bad ones an empty body.
TEST_F(GetPages, PhotosAreServedAsPngAndABrokenOneGivesNothing) {
  std::vector<uint8_t> raw = raw_picture_blob(5, 3, 0);
  put_photo(0x11, raw);
  // The same picture stored as a PNG file.
  rgba_image picture;
  picture.width = 5, picture.height = 3;
  // The pixel bytes are taken over unchanged, so this image is also the expected result for both
  // photos.
  picture.pixels.assign(raw.begin() + container_blob_header_size, raw.end());
  std::optional<std::vector<uint8_t>> png;
  ASSERT_EQ(save_image_as_png(picture, 0, png), 0);
  // Keeps the raw blob's header for the size and format and changes just the two encoding bytes;
  // the PNG file then takes the place of the pixels.
  std::vector<uint8_t> packed(raw.begin(), raw.begin() + container_blob_header_size);
  packed[blob_encoded] = 1;
  packed[blob_encoder_option] = 1;
  packed.insert(packed.end(), png->begin(), png->end());
  put_photo(0x22, packed);
  std::vector<uint8_t> broken = packed;
  // Keeps 20 bytes of the PNG file. The next step also spoils its first byte, so it fails as a PNG
  // at once.
  broken.resize(container_blob_header_size + 20);  // the PNG file cut short
  broken[container_blob_header_size] = 0xFF;       // and no longer a PNG
  put_photo(0x33, broken);
  std::vector<uint8_t> bad_format = raw;
  // The pixels stay good; the changed format byte alone must be enough to have the photo refused.
  bad_format[blob_format_and_class] = 2;
  put_photo(0x44, bad_format);

  for (uint8_t fill : {0x11, 0x22}) {
    std::string path = "/img/" + std::string(32, fill == 0x11 ? '1' : '2') + ".png";
    std::string served = body(path);
    rgba_image decoded;
    // Decoding must succeed before the size and pixels are compared.
    ASSERT_EQ(load_image_from_memory(reinterpret_cast<const uint8_t*>(served.data()),
                                     served.size(), decoded),
              0)
        << path;
    EXPECT_EQ(decoded.width, 5u);
    EXPECT_EQ(decoded.height, 3u);
    EXPECT_EQ(decoded.pixels, picture.pixels) << path;
    // Decoded a second time with libpng, because an error shared by the project's own PNG writer
    // and reader would go unseen in the first check.
    libpng_decoded reference;
    ASSERT_TRUE(libpng_read(std::vector<uint8_t>(served.begin(), served.end()), reference)) << path;
    EXPECT_EQ(reference.rgba, picture.pixels) << path;
  }
  EXPECT_EQ(body("/img/" + std::string(32, '3') + ".png"), "");
  EXPECT_EQ(body("/img/" + std::string(32, '4') + ".png"), "");
  EXPECT_EQ(body("/img/" + std::string(32, '5') + ".png"), "");  // none stored
  EXPECT_NE(body("/img/" + std::string(32, '1') + ".jpg"), "");  // the server goes on
}

// Groups are ordered by their messages and other servers by a score that fades with age. The seeds
// left out have high figures, so they would stand out if they got through.
TEST_F(GetPages, PortalOrdersGroupsAndServers) {
  put_domain({1, u"Ten", 6, 0, 1, 0x55, u"first line"});
  put_domain({2, u"Thirty"});
  put_domain({3, u"Members<only>", 5});
  put_domain({5, u"Locked", 6, 1, 1, 0x66, u"secret line"});
  // Two topics of 4 and 6 messages: the group counts as 10 and comes after the one with 30.
  put_panel(1, 1, 4);
  put_panel(1, 2, 6);
  put_panel(2, 1, 30);
  put_panel(3, 1, 50);
  put_panel(5, 1, 1);
  uint32_t now = five_minutes_now();
  // 288 units of five minutes are one day, so this server was last seen two days ago. Its 8.0 has
  // dropped to a quarter, 2.0, which puts it behind a fresh 3.0.
  put_server(0x10, "old.example", 13000, u"Old", 8.0f, now - 2 * 288);
  put_server(0x20, "new.example", 13005, u"New", 3.0f, now);
  // Has the highest score, yet must not be listed; its port is 14000. The next server has a usual
  // port but its listed flag is set, and it is left out too.
  put_server(0x30, "other.example", 14000, u"Elsewhere", 50.0f, now);
  put_server(0x40, "self.example", 13000, u"Self", 50.0f, now, 1);
  std::string page = body("/");
  size_t thirty = page.find("Thirty"), ten = page.find(">Ten<");
  ASSERT_NE(thirty, std::string::npos) << page;
  ASSERT_NE(ten, std::string::npos) << page;
  EXPECT_LT(thirty, ten);
  EXPECT_EQ(page.find("Members"), std::string::npos);  // level 5: accounts only
  EXPECT_NE(page.find("first line"), std::string::npos);
  EXPECT_NE(page.find("/img/" + std::string(32, '5') + ".jpg"), std::string::npos);
  EXPECT_EQ(page.find("secret line"), std::string::npos);  // the web lock hides it
  // Port 13005 is written into the link, while 13000 is left off.
  size_t fresh = page.find("http://new.example:13005/"), old = page.find("http://old.example/");
  ASSERT_NE(fresh, std::string::npos) << page;
  ASSERT_NE(old, std::string::npos) << page;
  EXPECT_LT(fresh, old);  // 8.0 two days ago weighs 2.0
  EXPECT_EQ(page.find("Elsewhere"), std::string::npos);
  EXPECT_EQ(page.find("Self"), std::string::npos);
}

// The web lock bars the group to visitors who are not exempt; an observer
// who sees every group gets its name without its photo and lines.
TEST_F(GetPages, TheWebLockHidesPhotoAndLines) {
  put_domain({5, u"Locked", 6, 1, 1, 0x66, u"secret line"});
  put_panel(5, 1, 1);
  // An ordinary visitor does not even see the name of the locked group.
  EXPECT_EQ(body("/").find("Locked"), std::string::npos);
  // The page is written in-process on handler 9, so the test can set state fields directly that a
  // request would not give it.
  clear_handler_state(9);
  handler_state(9).restricted = 1;
  tcp_handler handler;
  handler.index = 9;
  std::string reply;
  // Output for this handler now collects in the string; it is read only after end_reply_buffer.
  begin_reply_buffer(handler, reply);
  {
    // The page reads tables, so the caller opens the transaction around it.
    server_transaction transaction;
    write_portal_page(9, handler);
  }
  end_reply_buffer(handler);
  EXPECT_NE(reply.find("<a href=domain5/group.html>Locked<br></a>"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("secret line"), std::string::npos);
  // With the exemption added, the same page must show the line and the photo link. The reply is
  // emptied first, so nothing from the first run can satisfy the checks.
  handler_state(9).domain_bar_exempt = 1;
  reply.clear();
  begin_reply_buffer(handler, reply);
  {
    server_transaction transaction;
    write_portal_page(9, handler);
  }
  end_reply_buffer(handler);
  EXPECT_NE(reply.find("secret line"), std::string::npos);
  EXPECT_NE(reply.find(std::string(32, '6')), std::string::npos);
  // Handler state outlives the test, so the two flags must not be left set.
  clear_handler_state(9);
}

// Follows a visitor through linking: a first visit gives a cookie, the account's code is posted
// with it, and the cookie from that reply opens the level 5 group.
TEST_F(GetPages, AGroupForAccountsShowsOnceTheVisitorIsLinked) {
  put_domain({3, u"Members", 5});
  put_panel(3, 1, 2);
  uint8_t account[account_record_size] = {};
  // The same byte fills the signature the code is asked for below, which ties the code to this
  // account row.
  std::memset(account + account_signature, 0xAB, 16);
  put_u16le(account + account_current_name, u'Z');
  {
    server_transaction transaction;
    insert_row(server_tables[table_signature2], account, sizeof account);
  }
  std::string first = get("/");
  EXPECT_EQ(reply_body(first).find("Members"), std::string::npos);
  std::string cookie = cookie_header(first);
  std::string code;
  uint8_t signature[16];
  std::memset(signature, 0xAB, 16);
  // The code is drawn directly, in place of the account holder asking for it.
  ASSERT_TRUE(get_login_code(code, signature));
  std::string linked = cookie_header(post("/login2.html", "code=" + code, cookie));
  ASSERT_NE(linked, "");
  EXPECT_NE(body("/", linked).find("Members"), std::string::npos);
}

TEST_F(GetPages, MiniChatPages) {
  put_domain({7, u"Seven"});
  {
    // The server's handlers share this table, so it is changed under its lock. The block ends
    // before the page is requested, which frees the lock for the handler.
    section_guard guard(cabin_lock());
    cabin_record cabin;
    // A cabin in domain 7 is what turns the phone booth hint into the chat page.
    cabin.domain_id = 7;
    cabin_table().push_back(cabin);
  }
  std::string open = body("/default.html?id=7");
  EXPECT_NE(open.find("<table id='Chat'><tbody>"), std::string::npos) << open;
  EXPECT_NE(open.find("add (\"Welcome to the Mini-Chat !\");add ('Enter a nickname on top "
                      "right, then type a line of text to chat.');myTimer(); </script>"),
            std::string::npos)
      << open;
  EXPECT_EQ(open.find("phone booth"), std::string::npos);
  {
    section_guard guard(cabin_lock());
    // The table is global; a cabin left in it would give later tests a chat page.
    cabin_table().clear();
  }
  // Domain 9 has no row: the page has no section and no domain menu.
  std::string other = body("/default.html?id=9");
  EXPECT_NE(other.find("phone booth"), std::string::npos);
  EXPECT_EQ(other.find("section"), std::string::npos);
}

TEST_F(GetPages, DescriptionPage) {
  put_domain({7, u"A<b>", 6, 0, 1, 0, u"line & more"});
  put_domain({8, u"Hidden visit", 6, 0, 0});
  std::string seven = body("/domain7/tavrin.html");
  EXPECT_NE(seven.find("<h2>A&lt;b&gt;</h2>"), std::string::npos);
  EXPECT_NE(seven.find("line &amp; more<br>"), std::string::npos);
  EXPECT_NE(seven.find("<a href='tavrin://127.0.0.1:13001/domain7'>tavrin://127.0.0.1:13001/domain7</a>"),
            std::string::npos);
  EXPECT_EQ(body("/domain8/tavrin.html").find("tavrin://"), std::string::npos);
  // Port 13000 is left off the link, as in the portal's server links.
  load_own_host_names(13000);
  EXPECT_NE(body("/domain7/tavrin.html").find("'tavrin://127.0.0.1/domain7'"), std::string::npos);
  // Without a row the page keeps the title "-" (written in-process: the
  // dispatch redirects such a domain).
  clear_handler_state(9);
  tcp_handler handler;
  handler.index = 9;
  std::string reply;
  begin_reply_buffer(handler, reply);
  {
    server_transaction transaction;
    write_domain_description_page(9, handler, 12);
  }
  end_reply_buffer(handler);
  EXPECT_NE(reply.find("<div class=bar-title0>-</div>"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("tavrindesc"), std::string::npos);
}

// Letters, digits, dots, colons and square brackets stay as they are, so IPv6 addresses survive.
// Quotes, angle brackets, spaces and "&" become percent codes: the apostrophe gives %27.
TEST_F(GetPages, LinkHostsArePercentEncodedAndEscaped) {
  EXPECT_EQ(link_host_text("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(link_host_text("[::1]"), "[::1]");
  EXPECT_EQ(link_host_text("a'><script>"), "a%27%3E%3Cscript%3E");
  EXPECT_EQ(link_host_text("x y&z"), "x%20y%26z");
}

TEST(LoginCodePage, CodesLastThreeMinutesForThreeAccounts) {
  // Codes age by this tick, in milliseconds, so the test moves time by adding to it.
  set_web_clock(nullptr, [] { return test_tick().load(); });
  test_tick() = 1000;
  clear_login_codes();
  uint8_t a[16] = {1}, b[16] = {2}, c[16] = {3}, d[16] = {4};
  std::string first, again, code;
  ASSERT_TRUE(get_login_code(first, a));
  // At 179 seconds the code is still live, and asking again gives the same one.
  test_tick() += 179000;
  ASSERT_TRUE(get_login_code(again, a));
  EXPECT_EQ(again, first);
  ASSERT_TRUE(get_login_code(code, b));
  ASSERT_TRUE(get_login_code(code, c));
  EXPECT_FALSE(get_login_code(code, d));  // three live codes of others
  EXPECT_EQ(code, "");
  // The tick is now 182000, 181 seconds after the first code was drawn at 1000. Asking for it
  // again at 179 seconds did not extend its life. The codes of b and c are two seconds old.
  test_tick() += 2000;  // the first code has expired
  ASSERT_TRUE(get_login_code(again, a));
  EXPECT_NE(again, first);
  // The first account's new code makes three live codes again, so the fourth account is still
  // refused.
  EXPECT_FALSE(get_login_code(code, d));
  clear_login_codes();
  // The clock and the codes are global, so both are put back for the tests that follow.
  set_web_clock(nullptr, nullptr);
}

TEST(LoginCodePage, CodesUseTheirAlphabetOnly) {
  std::vector<uint32_t> seen(128, 0);
  // 60,000 characters over 33 allowed ones: with an even draw, each comes up well over a thousand
  // times, so a count of zero means that it cannot be drawn.
  for (int i = 0; i < 10000; ++i) {
    std::string code = draw_login_code();
    ASSERT_EQ(code.size(), 6u);
    // The mask keeps the index inside the 128 counters.
    for (char ch : code) ++seen[uint8_t(ch) & 127];
  }
  for (char banned : {'0', 'O', 'Z'}) EXPECT_EQ(seen[uint8_t(banned)], 0u) << banned;
  for (int ch = 0; ch < 128; ++ch) {
    // The allowed set is 1 to 9 and A to Y without O: 33 characters. The check goes both ways, so
    // a missing character fails as well as a foreign one.
    bool allowed = (ch >= '1' && ch <= '9') || (ch >= 'A' && ch <= 'Y' && ch != 'O');
    EXPECT_EQ(seen[ch] > 0, allowed) << ch;
  }
  // P collects its own draws and those of O, about twice the share of Q, so the comparison does
  // not hang on chance.
  EXPECT_GT(seen['P'], seen['Q']);  // "O" is drawn as "P"
}

// The colours of the 31 cells of each month line.
std::vector<std::string> month_colours(const std::string& html) {
  // Walks the HTML once and notes one letter for each block character, using the colour of the
  // last font tag. A line counts when its "<br>" is reached, so cells after the last one would be
  // dropped.
  std::vector<std::string> lines;
  std::string current, colour;
  for (size_t at = 0; at < html.size();) {
    if (html.compare(at, 13, "<font color=#") == 0) {
      colour = html.substr(at + 13, 6);
      // 13 characters of tag, 6 of colour and the closing bracket.
      at += 20;
    } else if (html.compare(at, 9, "&#x2588; ") == 0) {
      // An unknown colour becomes "?", which matches no expected line.
      current += colour == "ffffff" ? 'w' : colour == "00ff00" ? 'g' : colour == "ffc000" ? 'o'
                 : colour == "ff0000" ? 'r' : colour == "000000" ? 'b' : '?';
      at += 9;
    } else if (html.compare(at, 4, "<br>") == 0) {
      // Breaks without cells before them, as around the year headings, add no line.
      if (!current.empty()) lines.push_back(current);
      current.clear();
      at += 4;
    } else {
      ++at;
    }
  }
  return lines;
}

TEST_F(GetPages, AvailabilityLines) {
  auto put_month = [](uint32_t year, uint32_t month, std::vector<std::pair<int, int8_t>> days) {
    uint8_t row[parameter_record_size] = {};
    put_u32le(row + parameter_kind, activity_month_kind(year, month));
    // Each day has a four-byte word, day 1 first. The hours go into its lowest byte.
    for (auto [day, hours] : days) row[keep_alive_day_words + 4 * (day - 1)] = uint8_t(hours);
    server_transaction transaction;
    insert_row(server_tables[table_parameter], row, sizeof row);
  };
  // Day 2 is the first with data and stays white. Then 24 and 30 hours give green, 23 orange, 22
  // and 12 red, and 11 black, which tests the values next to each limit.
  put_month(2029, 1, {{2, 5}, {3, 24}, {4, 23}, {5, 12}, {6, 11}, {7, 22}, {8, 30}});
  put_month(2029, 3, {{1, 24}});
  put_month(2029, 4, {{30, 24}});
  // Both days have 24 hours, but the 15th is passed as today below, so it must be white while the
  // 14th is green.
  put_month(2030, 3, {{14, 24}, {15, 24}});
  page_buffer page;
  {
    server_transaction transaction;
    append_availability_months(page, 2030, 3, 15);
  }
  std::vector<std::string> lines = month_colours(std::string(page.text()));
  // Twelve months of 2029 and three of 2030. Months without a row get a line too, so the index is
  // the number of months since January 2029.
  ASSERT_EQ(lines.size(), 15u) << page.text();  // Jan 2029 .. Mar 2030
  struct expectation {
    size_t line;
    std::string cells;
  } table[] = {
      {0, "wwgorbrg" + std::string(23, 'b')},             // the first data day is white
      {1, std::string(28, 'b') + "www"},                  // February 2029 has no row
      {2, "g" + std::string(30, 'b')},                    // March
      {3, std::string(29, 'b') + "gw"},                   // 30 days: the 31st white
      {13, std::string(28, 'b') + "www"},                 // February 2030 has no row
      {14, std::string(13, 'b') + "g" + std::string(17, 'w')},  // today and after white
  };
  for (const expectation& e : table) EXPECT_EQ(lines[e.line], e.cells) << e.line;
  // The year stands on a line of its own before its January.
  EXPECT_NE(page.text().find("<br>2029<br>01 "), std::string::npos);
  EXPECT_NE(page.text().find("<br>2030<br>01 "), std::string::npos);
}

TEST_F(GetPages, StatisticsPage) {
  // The ini file is written to the current folder, so the test first moves to one of its own.
  current_test_folder folder;
  // There is no admin_3, and the list ends at that gap, so admin_4 must not appear. The stream is
  // a temporary, closed at the end of the statement, so the file is complete before the page is
  // asked for.
  std::ofstream("tavrin_server.ini") << "[settings]\nadmin=Alice <A>\nadmin_2=Bob\nadmin_4=Dan\n";
  // The last two figures are bytes: 5 * 1024 shows as 5 Kbytes and 2048 as 2.
  bind_script_machine_figures([] { return script_figures{3, 7, 5 * 1024, 2048}; });
  std::string page = body("/statistics.html");
  EXPECT_NE(page.find("This server is managed by Alice &lt;A&gt;, Bob</div>"), std::string::npos)
      << page;
  EXPECT_EQ(page.find("Dan"), std::string::npos);
  EXPECT_NE(page.find("Number of different scripts loaded<td>3<tr>"), std::string::npos);
  EXPECT_NE(page.find("Number of running scripts<td>7<tr>"), std::string::npos);
  EXPECT_NE(page.find("(Shared between scripts)<td>5 Kbytes"), std::string::npos);
  EXPECT_NE(page.find("Bss Memory (non-shared)<td>2 Kbytes"), std::string::npos);
  EXPECT_NE(page.find("Server availability statistics"), std::string::npos);
  EXPECT_NE(page.find("Navigable Oceans"), std::string::npos);
  // With own port 14000 the page must come without the availability part.
  load_own_host_names(14000);
  EXPECT_EQ(body("/statistics.html").find("availability"), std::string::npos);
  // The bound function and the cached ini values are global; without these two steps later tests
  // would see this test's figures and names.
  bind_script_machine_figures(nullptr);
  flush_ini_cache();
}

}  // namespace
}  // namespace tavrin::test

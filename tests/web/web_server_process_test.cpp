// The server process with its web port set by [listen] web_port: it answers
// HTTP there, and a port it cannot listen on is reported while the server
// goes on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/server_settings.h"
#include "platform/udp_socket.h"
#include "tests/support/browser_driver.h"
#include "tests/support/server_process.h"
#include "tests/web/web_fixture.h"
#include "web/http_server_start.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Probes from a start that depends on the process id, so that test processes running together
// seldom meet: id 5000 gives 13100 + 2200 = 15300, and each busy port moves on by 7. The probe
// sockets are closed before returning, so the port is only known to have been free at that moment,
// and the loop runs until one is found.
uint16_t free_udp_port() {
  for (uint16_t port = uint16_t(13100 + ::getpid() % 2800);; port = uint16_t(port + 7)) {
    // Keeps the result within 13001 to 15998, which has ports on both sides of the 14000 limit the
    // statistics test depends on.
    if (port >= 15999) port = 13001;
    udp_socket_set probe{};
    if (open_udp_sockets(probe, port, udp_families::both) == 0) {
      close_udp_sockets(probe);
      return port;
    }
  }
}

// Each test gets an empty folder holding a link to the built server. Settings and stale files have
// to be put there before the server is started.
class WebServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tavrin_web_process_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::create_symlink(std::string(TAVRIN_BINARY_DIR) + "/tavrin", folder_ / "tavrin_server");
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Opening the stream truncates the file, so a further attempt replaces the settings of the one
  // before. The trace is switched on because tests read the land figures and the error line from
  // it.
  void write_settings(uint16_t port, uint16_t web_port) {
    std::ofstream(folder_ / "tavrin_server.ini")
        << "[listen]\r\nport=" << port << "\r\nweb_port=" << web_port
        << "\r\n[settings]\r\ntrace=yes\r\n";
  }
  // Starts the server with a free web port and waits until that port
  // answers; a port another process took between its choice and the
  // server's listen is given up for another. The port, or 0 when none
  // answered.
  uint16_t start_answering(server_process& server, uint16_t port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      uint16_t web_port = free_tcp_port();
      write_settings(port, web_port);
      if (!server.start()) return 0;
      // The text holds the port number, so a refusal left from an earlier attempt on another port
      // does not match.
      const std::string refused = "web server cannot listen on port " + std::to_string(web_port);
      // Ends without an answer when the wait ceiling passes or the server exits; both lead to the
      // next attempt with a new port.
      for (wait_deadline d; d.open() && server.running();) {
        // Only a failed connect yields this text, so any reply at all, whatever its status, counts
        // as answering.
        if (exchange(web_port, "GET /tavrin3.css HTTP/1.1\r\n\r\n") != "(no connection)")
          return web_port;
        // Leaves the waiting loop only; the outer loop then chooses another web port.
        if (server.output().find(refused) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return 0;
  }
  fs::path folder_;
};

// The leftovers are written before the start, since it is the starting server that has to remove
// them.
TEST_F(WebServerProcess, AnswersOnItsWebPortAndRemovesStaleFiles) {
  for (const char* stale : {"3.post.temp", "ihandler7.tmp", "tf2.tmp"})
    std::ofstream(folder_ / stale) << "old";
  // Shares its ending with two of the stale files but not their name patterns, so it shows that
  // the removal does not take every .tmp file.
  std::ofstream(folder_ / "keep.tmp") << "mine";
  server_process server(folder_);
  uint16_t web_port = start_answering(server, free_udp_port());
  ASSERT_NE(web_port, 0) << server.output() << server.errors();
  std::string reply = exchange(web_port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // The portal names its visitor with a new cookie.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
      "Set-Cookie: tavrin=";
  const std::string tail =
      "; path=/; SameSite=Strict; Max-Age=2592000; HttpOnly\r\n"
      "Cache-Control: no-cache, no-store\r\n\r\n<!DOCTYPE html>";
  // The cookie value is 32 characters between two fixed texts. The size is asserted first because
  // substr throws when its start lies past the end of a short reply.
  ASSERT_GT(reply.size(), head.size() + 32 + tail.size()) << reply;
  EXPECT_EQ(reply.substr(0, head.size()), head);
  EXPECT_EQ(reply.substr(head.size() + 32, tail.size()), tail);
  EXPECT_NE(reply.find("Welcome on our 3D server !"), std::string::npos);
  std::string cookie = reply.substr(head.size(), 32);
  std::string again =
      tavrin::exchange(web_port, "GET / HTTP/1.1\r\nHost: x\r\nCookie: tavrin=" + cookie + "\r\n\r\n");
  // The whole replies are compared, so the second must also carry the same Set-Cookie line.
  EXPECT_EQ(again, reply);  // the same visitor keeps its cookie
  EXPECT_FALSE(fs::exists(folder_ / "3.post.temp"));
  EXPECT_FALSE(fs::exists(folder_ / "ihandler7.tmp"));
  EXPECT_FALSE(fs::exists(folder_ / "tf2.tmp"));
  EXPECT_TRUE(fs::exists(folder_ / "keep.tmp"));
}

// Land figures as the map log wrote them in the trace ("nb_rented  = %d").
uint32_t traced_count(const std::string& trace, const std::string& name) {
  // Searches from the end, so the latest figure counts when the log wrote several. The number is
  // read after the next equals sign, where strtoul skips blanks: "nb_rented  = 12" gives 12. A
  // name that is absent gives 0.
  size_t at = trace.rfind(name);
  if (at == std::string::npos) return 0;
  at = trace.find('=', at);
  return uint32_t(std::strtoul(trace.c_str() + at + 1, nullptr, 10));
}

TEST_F(WebServerProcess, ANewVisitorFollowsStatisticsToTheLandOfTheMapLog) {
  if (!fs::exists("/usr/bin/chromium"))
    GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh test)";
  uint16_t port = free_udp_port();
  server_process server(folder_);
  uint16_t web_port = start_answering(server, port);
  ASSERT_NE(web_port, 0) << server.output() << server.errors();
  // The figures can be read only once the map log has reached the trace.
  ASSERT_TRUE(server.trace_shows("nb_total")) << server.errors();
  std::string trace = server.trace();
  uint32_t rented = traced_count(trace, "nb_rented"), free_areas = traced_count(trace, "nb_free");
  // With no land at all both expected texts would be "0.0 km" and the comparison would say little.
  ASSERT_GT(rented + free_areas, 0u) << trace;
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  ASSERT_TRUE(browser.navigate("http://127.0.0.1:" + std::to_string(web_port) + "/"));
  EXPECT_NE(browser.body_text().find("Welcome on our 3D server !"), std::string::npos)
      << browser.body_text();
  ASSERT_TRUE(browser.submit("document.querySelector(\"a[href='/statistics.html']\").click()"));
  std::string text = browser.body_text();
  char expected[64];
  // The product is formed in float and widened only for printing, so the rounding is that of float
  // arithmetic. With 1000 areas it is about 4.295, and the page has to contain "4.3 km".
  std::snprintf(expected, sizeof expected, "%.1f km",
                double(float(rented + free_areas) * 0.0042949673f));
  EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  std::snprintf(expected, sizeof expected, "%.1f km",
                double(float(free_areas) * 0.0042949673f));
  EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The availability is shown on the ports of the servers that list domains.
  EXPECT_EQ(text.find("Server availability statistics") != std::string::npos, port < 14000);
}

// The test itself holds the port, and must already be listening on it when the server starts.
TEST_F(WebServerProcess, APortInUseIsReportedAndTheServerGoesOn) {
  uint16_t web_port = free_tcp_port();
  int holder = ::socket(AF_INET6, SOCK_STREAM, 0);
  // Restricts the holder to IPv6, so only the IPv6 side of the port is taken and the refusal has
  // to come from there.
  int on = 1;
  ::setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(web_port);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 4), 0);
  write_settings(free_udp_port(), web_port);
  server_process server(folder_);
  ASSERT_TRUE(server.start());
  std::string line =
      "web server cannot listen on port " + std::to_string(web_port) + ": address already in use";
  // The same line is expected twice: plain on standard output and with an "error: " prefix in the
  // trace.
  EXPECT_TRUE(server.shows(folder_ / "stdout.txt", line));
  EXPECT_TRUE(server.trace_shows("error: " + line));
  // The UDP service must still come up, which shows that the refused web port did not end the
  // start.
  EXPECT_TRUE(server.shows(folder_ / "stdout.txt", "serves udp port"));
  EXPECT_TRUE(server.running());
  ::close(holder);
}

// A setting of -1 stands for unset: server port 13000 then gives 80, while 13001 gives its own
// number. A set value wins, including 0. The parser accepts blanks around the number and answers
// -1 for text it refuses, so an unusable setting looks like an unset one.
TEST(WebPort, FollowsTheServerPortUnlessSet) {
  EXPECT_EQ(web_port_for(13000, -1), 80);
  EXPECT_EQ(web_port_for(13001, -1), 13001);
  EXPECT_EQ(web_port_for(13000, 8080), 8080);
  EXPECT_EQ(web_port_for(13001, 0), 0);
  EXPECT_EQ(parse_web_port(" 8080 "), 8080);
  EXPECT_EQ(parse_web_port("0"), 0);
  // Covers empty text, letters, a trailing letter, a sign, and numbers above 65535, the largest
  // port.
  for (const char* bad : {"", "x", "70000", "80x", "-1", "123456"})
    EXPECT_EQ(parse_web_port(bad), -1) << bad;
}

}  // namespace
}  // namespace tavrin

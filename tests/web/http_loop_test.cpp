// The request loop over a raw loopback socket: which requests get a hook's
// reply and which close silently, and what is left behind.
#include "web/http_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/web/echo_config.h"
#include "tests/web/web_fixture.h"

namespace tavrin {
namespace {

// Sends hand-written requests to a listener on the loopback interface and compares what comes
// back, byte for byte where it matters. The fixture fills the configuration and starts the
// listener; a test that needs other behaviour replaces a hook in that configuration before it
// connects. Uploads are followed from outside, by counting the .post.temp files in the test folder
// and the spool files the server holds open. The server works while the test runs, so tests wait
// for a state in loops bounded by a deadline and then assert it, which makes a timeout show up as
// a failed check.
std::string multipart_body(const std::string& boundary, const std::string& field,
                           const std::string& file_data) {
  // The line break before a boundary belongs to the boundary, so file_data comes back without it.
  // The two minus signs after the last boundary mark the end of the body.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + field +
         "\r\n--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"up\"; filename=\"f.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         file_data + "\r\n--" + boundary + "--\r\n";
}

// Content-Length counts the whole body. Tests that cut the returned text short therefore leave the
// server waiting for bytes that do not come.
std::string post(const std::string& type, const std::string& body) {
  return "POST /act.html HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct request_row {
  const char* name;
  std::string request;
  std::string expected_body;  // empty: the connection closes without a reply
};

// Members are destroyed in reverse order, so the listener goes before the configuration and the
// folder it works with. Tests change config_ after the listener exists and rely on the change
// being seen.
class HttpLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_echo_config(config_);
    listener_ = std::make_unique<web_listener>(config_);
    // A failed assertion here keeps the test body from running against a listener that is not
    // ready.
    ASSERT_TRUE(listener_->ready());
  }
  current_test_folder folder_;
  http_server_config config_;
  std::unique_ptr<web_listener> listener_;
};

TEST_F(HttpLoop, RequestsGetTheHookReplyOrCloseSilently) {
  // The same 40,000 bytes are refused as a plain form and accepted as a file in a multipart post,
  // so the two rows show that the limits differ by content type.
  std::string big_form(40000, 'x');
  std::string boundary = "----------boundary42";
  std::string big_multipart = multipart_body(boundary, "v", std::string(40000, 'y'));
  // In the expected text of a multipart post each part reads name, file name and data, with a
  // minus where there is no file name. Of two pipelined requests only the first is answered, since
  // the connection closes after its reply.
  const request_row rows[] = {
      {"root is the default page", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET /default.html "},
      {"query kept apart", "GET /p.html?a=1&b=2 HTTP/1.1\r\n\r\n", "GET /p.html ?a=1&b=2"},
      {"method case", "get /x.html HTTP/1.1\r\n\r\n", "GET /x.html "},
      {"HEAD refused", "HEAD / HTTP/1.1\r\n\r\n", ""},
      {"no version", "GET /\r\n\r\n", ""},
      {"no version with a header line", "GET /\r\nHost: x\r\n\r\n", ""},
      {"garbage", "\x01\x02\x03\x04 / HTTP/1.1\r\n\r\n", ""},
      {"header without its end", "GET / HTTP/1.1\r\n" + std::string(8200, 'a'), ""},
      {"dot segments above the root", "GET /../etc/passwd HTTP/1.1\r\n\r\n", ""},
      {"encoded climb", "GET /%2e%2e/x HTTP/1.1\r\n\r\n", ""},
      {"control character", "GET /a%01b HTTP/1.1\r\n\r\n", ""},
      {"form post", post("application/x-www-form-urlencoded", "a=1&b=2"),
       "POST /act.html kind 1 [a=1&b=2]"},
      {"form post too large", post("application/x-www-form-urlencoded", big_form), ""},
      {"multipart post",
       post("multipart/form-data; boundary=" + boundary, multipart_body(boundary, "v", "DATA")),
       "POST /act.html kind 2 {a|-|v} {up|f.bin|DATA}"},
      {"large multipart spooled", post("multipart/form-data; boundary=" + boundary, big_multipart),
       "POST /act.html kind 2 {a|-|v} {up|f.bin|" + std::string(40000, 'y') + "}"},
      {"multipart without closing minus",
       post("multipart/form-data; boundary=" + boundary,
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--" +
                boundary + "\r\n"),
       ""},
      {"post without length", "POST /act.html HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nab", ""},
      {"two pipelined requests", "GET /one.html HTTP/1.1\r\n\r\nGET /two.html HTTP/1.1\r\n\r\n",
       "GET /one.html "},
  };
  for (const request_row& row : rows) {
    SCOPED_TRACE(row.name);
    bool closed = false;
    std::string reply = exchange(listener_->port(), row.request, &closed);
    // Holds for answered rows as well: the server ends each of these connections itself.
    EXPECT_TRUE(closed);
    if (row.expected_body.empty()) {
      // A refusal sends no bytes at all, not even an error status.
      EXPECT_EQ(reply, "");
    } else {
      // Searching backwards from position 0 tests for a prefix. On failure only the first 200
      // bytes are printed, as one row's body is over 40,000 bytes long.
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                            "X-Test: yes\r\n\r\n",
                            0),
                0u)
          << reply.substr(0, 200);
      EXPECT_EQ(reply_body(reply), row.expected_body);
    }
    // Checked within the loop so that a leftover file is blamed on the row that made it. There is
    // no wait: the file has to be gone by the time the client sees the close.
    EXPECT_EQ(folder_.count_files_ending(".post.temp"), 0);
  }
  EXPECT_EQ(open_spool_files(), 0u);
}

TEST_F(HttpLoop, AnswersOnIpv6AndIpv4Loopback) {
  // Both address families use the same port of the one listener.
  for (bool ipv6 : {true, false}) {
    int s = connect_loopback(listener_->port(), ipv6);
    ASSERT_GE(s, 0);
    send_text(s, "GET /v.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply_body(read_until_close(s)), "GET /v.html ");
    ::close(s);
  }
}

TEST_F(HttpLoop, ContentTypeFollowsThePathExtension) {
  // The upper-case extension shows that the lookup ignores case.
  std::string reply = exchange(listener_->port(), "GET /pic.JPG HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("Content-Type: image/jpeg\r\n"), std::string::npos);
}

TEST_F(HttpLoop, ClientGoneMidBodyLeavesNoSpoolFile) {
  int s = connect_loopback(listener_->port());
  std::string body = multipart_body("----------boundary42", "v", std::string(100000, 'z'));
  // The header promises more than 100,000 bytes and 50,000 characters are sent, so the upload is
  // still unfinished when the socket closes.
  send_text(s, post("multipart/form-data; boundary=----------boundary42", body).substr(0, 50000));
  // Without this wait the socket could close before a spool file exists, and the final count of 0
  // would prove nothing.
  for (wait_deadline d; d.open() && folder_.count_files_ending(".post.temp") == 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(folder_.count_files_ending(".post.temp"), 1);
  ::close(s);
  // The server notices the closed socket in its own time, so the file may outlive the close for a
  // moment.
  for (wait_deadline d; d.open() && folder_.count_files_ending(".post.temp") != 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(folder_.count_files_ending(".post.temp"), 0);
}

TEST_F(HttpLoop, HookWritesAreSentAfterTheHookReturns) {
  // The hook writes 3 MiB while it holds a lock (as a page holds the
  // database's lock); the client reads nothing. The hook's writes are
  // gathered, so the lock is free again at once for another thread.
  static std::mutex world_lock;
  // Atomic because the test thread polls these while the hook runs on another thread. Being
  // static, they can be used by a hook without captures, and they have to be reset at the start of
  // a run.
  static std::atomic<bool> hook_done{false};
  static std::atomic<size_t> gathered{0};
  hook_done = false;
  config_.get_page_hook = [](uint32_t, tcp_handler& handler, http_path, http_request&) {
    std::lock_guard<std::mutex> guard(world_lock);
    std::string block(1 << 20, 'p');
    for (int i = 0; i < 3; ++i) CS_write(handler, block, 6);
    // Without a buffer this stays 0, and the comparison with the reply's size at the end fails.
    gathered = handler.reply_buffer ? handler.reply_buffer->size() : 0;
    hook_done = true;
  };
  int s = connect_loopback(listener_->port());
  send_text(s, "GET /big.html HTTP/1.1\r\n\r\n");
  for (wait_deadline d; d.open() && !hook_done;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(hook_done);
  // Deferred so that the lock is only ever tried: a hook that kept it would fail the test instead
  // of hanging it.
  std::unique_lock<std::mutex> other(world_lock, std::defer_lock);
  bool taken = false;
  // hook_done is set while the hook still holds the lock, so the first try may fail and has to be
  // repeated. Nothing has been read from the socket yet, so success shows the lock does not wait
  // for the client.
  for (wait_deadline d; d.open() && !taken;) taken = other.try_lock();
  EXPECT_TRUE(taken);
  if (taken) other.unlock();
  std::string reply = read_until_close(s);
  // Three blocks of 1 MiB, 3,145,728 bytes.
  EXPECT_EQ(reply_body(reply).size(), size_t(3) << 20);
  // The buffer held the 200 header and every write of the hook.
  EXPECT_EQ(gathered.load(), reply.size());
  ::close(s);
}

// A client that sends its next request while the first reply is still
// coming (the reply is larger than the server's send buffer, so the server
// is still sending it then) reads the whole first reply, then sees the
// stream end, not a reset that would drop what the server still held.
TEST_F(HttpLoop, ASecondRequestDuringTheFirstReplyLeavesItWhole) {
  static const std::string big(12 << 20, 'r');
  // Returns false for /file.html alone, whose reply is expected to come from www/file.html; other
  // paths go on to the page hook.
  config_.access_hook = [](uint32_t, tcp_handler&, http_path path, http_request&) {
    return std::string(path) != "/file.html";
  };
  config_.get_page_hook = [](uint32_t, tcp_handler& handler, http_path, http_request&) {
    CS_write(handler, big, 6);
  };
  std::filesystem::create_directories("www");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is requested.
  std::ofstream("www/file.html", std::ios::binary) << big;
  // header is everything expected before the body. The file's reply has a Content-Length and no
  // Connection line, yet its connection has to end too, as the request is HTTP/1.0.
  struct row {
    const char* name;
    std::string first, header;
  };
  const row rows[] = {
      {"page hook", "GET /page.html HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nX-Test: yes\r\n\r\n"},
      {"file closing after HTTP/1.0", "GET /file.html HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(big.size()) + "\r\nX-Test: yes\r\n\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small receive buffer, set before connecting so that it shapes the advertised window, keeps
    // most of the 12 MiB on the server's side while the client does not read.
    int small = 65536;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(listener_->port());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    send_text(s, r.first);
    pollfd p{s, POLLIN, 0};
    // Waits until the first reply has begun to arrive but reads none of it, so the reply is still
    // under way when the second request goes out.
    for (wait_deadline d; d.open() && ::poll(&p, 1, 200) <= 0;) {
    }
    // These bytes reach a server that will not answer them. Closing a TCP socket with unread input
    // can send a reset, which could cost the client the rest of the reply.
    send_text(s, "GET /second.html HTTP/1.1\r\n\r\n");
    std::string reply;
    int end = 1;  // 0: the stream ended; -1: an error such as a reset
    std::vector<char> buffer(1 << 16);
    // If the deadline passes first, end stays 1 and the check for 0 fails.
    for (wait_deadline d; d.open() && end == 1;) {
      if (::poll(&p, 1, 200) <= 0) continue;
      ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
      if (n > 0)
        reply.append(buffer.data(), size_t(n));
      else
        end = n == 0 ? 0 : -1;
    }
    EXPECT_EQ(end, 0);
    EXPECT_EQ(reply.size(), r.header.size() + big.size());
    // Compared as a bool so that a mismatch does not print 12 MiB twice; the size check above
    // gives the readable hint.
    EXPECT_TRUE(reply == r.header + big);
    ::close(s);
  }
}

TEST_F(HttpLoop, AtMostSixteenUploadsAtOnce) {
  std::string boundary = "----------boundary42";
  // The length is that of the full body but only 20,000 bytes are kept, so each upload stays open
  // and holds its place.
  std::string head = post("multipart/form-data; boundary=" + boundary,
                          multipart_body(boundary, "v", std::string(100000, 'u')))
                         .substr(0, 20000);
  std::vector<int> uploads;
  for (int i = 0; i < 16; ++i) {
    uploads.push_back(connect_loopback(listener_->port()));
    send_text(uploads.back(), head);
  }
  // All sixteen have to be under way before the next one is tried, or it could take a free place
  // and be accepted.
  for (wait_deadline d; d.open() && folder_.count_files_ending(".post.temp") < 16;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(folder_.count_files_ending(".post.temp"), 16);
  bool closed = false;
  // The seventeenth upload is closed without a reply and not queued.
  EXPECT_EQ(exchange(listener_->port(), head, &closed), "");
  EXPECT_TRUE(closed);
  for (int s : uploads) ::close(s);
  for (wait_deadline d; d.open() && folder_.count_files_ending(".post.temp") != 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(open_spool_files(), 0u);
}

TEST_F(HttpLoop, OversizedMultipartIsRefusedUnread) {
  // The declared length is 32 MiB plus one byte (33,554,432 + 1). Only a few bytes of body follow,
  // so the refusal has to come from the header alone.
  std::string request =
      "POST /act.html HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
      "Content-Length: 33554433\r\n\r\n--xxxxxxxxxx\r\n";
  bool closed = false;
  EXPECT_EQ(exchange(listener_->port(), request, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_EQ(folder_.count_files_ending(".post.temp"), 0);
}

TEST_F(HttpLoop, BasicAuthenticationRefusalGetsTheLoginReply) {
  config_.basic_authentication_hook = [](uint32_t, tcp_handler&, http_path, const std::string& user,
                                         const std::string& password, std::string& realm) {
    // The hook hands back the realm, which appears in both the header and the page of the refusal.
    // It is set before the verdict so that a refusal has it too.
    realm = "tavrin";
    return user == "ann" && password == "pw:1";
  };
  // No credentials are sent, yet the reply names the realm, so the hook is asked in this case as
  // well.
  std::string refused = exchange(listener_->port(), "GET /a.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(refused,
            "HTTP/1.1 401 LOGIN\r\nWWW-Authenticate: Basic realm=\"tavrin\"\r\nConnection: close"
            "\r\n\r\n<HTML><HEAD><TITLE>LOGIN</TITLE></HEAD>\r\n<BODY><H1><CENTER>Please login "
            "to tavrin</H1></BODY></HTML>\r\n");
  // "ann:pw:1": the password keeps the colons after the first.
  std::string allowed = exchange(
      listener_->port(), "GET /a.html HTTP/1.1\r\nAuthorization: basic YW5uOnB3OjE=\r\n\r\n");
  // The scheme was sent as lower-case basic, so its name is matched without regard to case.
  EXPECT_EQ(reply_body(allowed), "GET /a.html ");
}

TEST_F(HttpLoop, SlowBodyIsDroppedWithItsSpoolFile) {
  // Set before connecting, so that the whole upload is timed by the clock the test moves.
  set_tcp_clock(manual_clock);
  std::string boundary = "----------boundary42";
  int s = connect_loopback(listener_->port());
  send_text(s, post("multipart/form-data; boundary=" + boundary,
                    multipart_body(boundary, "v", std::string(200000, 's')))
                   .substr(0, 1000));
  // The clock may move only once the body has started, so that the rule for slow bodies is what
  // ends the connection.
  for (wait_deadline d; d.open() && folder_.count_files_ending(".post.temp") == 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A body must average 1 KiB/s after its first 10 s: 400 s pass with no
  // more bytes.
  bool closed = false;
  // At most 1,000 bytes have arrived, against the roughly 400 KiB that 400 s at this rate ask for.
  // The clock moves again on each pass in case the server had not yet looked at it.
  for (wait_deadline d; d.open() && !closed;) {
    advance_manual_clock(400);
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 300) > 0) {
      char c;
      // Both an orderly end and a reset count as closed; a byte of reply would not.
      closed = ::recv(s, &c, 1, 0) <= 0;
    }
  }
  EXPECT_TRUE(closed);
  for (wait_deadline d; d.open() && folder_.count_files_ending(".post.temp") != 0;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(folder_.count_files_ending(".post.temp"), 0);
  ::close(s);
  // The clock is set for the whole process, so later tests would run on the manual one without
  // this. The checks above are of the kind that continue after a failure, so this line is still
  // reached.
  set_tcp_clock(nullptr);
}

}  // namespace
}  // namespace tavrin

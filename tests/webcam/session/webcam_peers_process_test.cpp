// Webcam sessions between two clients with the server in between, each side
// a process of its own (tests/webcam/session/peer: a logged-in client's
// webcam module with a synthetic camera, driven by a command file, reporting
// what it puts and shows). The server is the real one (server_process).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "platform/system_info.h"
#include "tests/support/file_text.h"
#include "tests/support/server_folder.h"
#include "tests/support/server_process.h"
#include "tests/support/wait_ceiling.h"
#include "transport/datagram_port.h"
#include "transport/job_types.h"
#include "transport/transport.h"
#include "webcam/session/webcam_session_frames.h"
#include "tests/support/free_port.h"

namespace tavrin {
namespace {

// A report line of a peer, split into words.
using report_line = std::vector<std::string>;

class webcam_peer_process {
 public:
  explicit webcam_peer_process(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~webcam_peer_process() { stop(); }

  bool start(uint16_t server_port, uint8_t last, uint16_t local_port) {
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "commands.txt");
    std::string program = TAVRIN_WEBCAM_PEER, out = (folder_ / "out.txt").string(),
                err = (folder_ / "err.txt").string(), folder = folder_.string();
    std::string a = std::to_string(server_port), b = std::to_string(last), c = std::to_string(local_port);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
      char* argv[] = {program.data(), a.data(), b.data(), c.data(), folder.data(), nullptr};
      ::execv(program.c_str(), argv);
      ::_exit(127);
    }
    return true;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  void command(const std::string& line) { std::ofstream(folder_ / "commands.txt", std::ios::app) << line << "\n"; }

  std::vector<report_line> lines() const {
    std::vector<report_line> out;
    std::istringstream text(read_text(folder_ / "out.txt"));
    std::string line;
    while (std::getline(text, line)) {
      std::istringstream words(line);
      report_line split;
      for (std::string w; words >> w;) split.push_back(w);
      if (!split.empty()) out.push_back(split);
    }
    return out;
  }
  std::vector<report_line> lines_of(const std::string& kind) const {
    std::vector<report_line> out;
    for (report_line& l : lines())
      if (l[0] == kind) out.push_back(l);
    return out;
  }
  // Waits (at most the ceiling) until the condition holds on the lines.
  bool wait_until(const std::function<bool(const std::vector<report_line>&)>& condition,
                  std::chrono::seconds ceiling = wait_ceiling) const {
    auto deadline = std::chrono::steady_clock::now() + ceiling;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition(lines())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  size_t count(const std::string& kind) const { return lines_of(kind).size(); }
  std::string output() const { return read_text(folder_ / "out.txt") + read_text(folder_ / "err.txt"); }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

size_t count_in(const std::vector<report_line>& lines, const std::string& kind) {
  size_t n = 0;
  for (const report_line& l : lines) n += l[0] == kind;
  return n;
}

// The direct frames a viewer showed (the relayed pictures are 160 x 90).
std::vector<report_line> direct_frames(const webcam_peer_process& peer) {
  std::vector<report_line> out;
  for (report_line& l : peer.lines_of("shown"))
    if (!(l[2] == "160" && l[3] == "90")) out.push_back(l);
  return out;
}
std::vector<report_line> relayed_pictures(const webcam_peer_process& peer) {
  std::vector<report_line> out;
  for (report_line& l : peer.lines_of("shown"))
    if (l[2] == "160" && l[3] == "90") out.push_back(l);
  return out;
}

class WebcamPeersWithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "server");
    port_ = free_port(13000, 15900);
    prepare_server_folder(folder_ / "server", port_);
    ASSERT_TRUE(server_.start());
    ASSERT_TRUE(server_.trace_shows("info: starting channel threads")) << server_.trace_of_this_start();
  }
  void TearDown() override {
    viewer_.stop();
    broadcaster_.stop();
    server_.stop();
    std::filesystem::remove_all(folder_);
  }
  uint16_t peer_port(uint32_t n) const { return uint16_t(20000 + (process_id() * 13u + n * 7u) % 9000); }

  // The session id a peer reported after its log-in.
  std::string logged_in(webcam_peer_process& peer) {
    EXPECT_TRUE(peer.wait_until([](const std::vector<report_line>& l) { return count_in(l, "id") > 0; }))
        << peer.output() << server_.trace_of_this_start();
    std::vector<report_line> id = peer.lines_of("id");
    return id.empty() ? std::string() : id[0][1];
  }

  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() / ("tavrin_webcam_peers_" + std::to_string(process_id()));
  uint16_t port_ = 0;
  server_process server_{folder_ / "server"};
  webcam_peer_process broadcaster_{folder_ / "b"}, viewer_{folder_ / "a"};
};

TEST_F(WebcamPeersWithServer, FramesFlowDirectlyTheRelayStandsInWhileTheyAreBlockedAndAStrangerGetsNothing) {
  ASSERT_TRUE(broadcaster_.start(port_, 2, peer_port(1)));
  ASSERT_TRUE(viewer_.start(port_, 3, peer_port(2)));
  std::string b = logged_in(broadcaster_), a = logged_in(viewer_);
  ASSERT_FALSE(b.empty());
  ASSERT_FALSE(a.empty());

  broadcaster_.command("capture");
  ASSERT_TRUE(broadcaster_.wait_until([](const auto& l) { return count_in(l, "capturing") > 0; }));
  ASSERT_EQ(broadcaster_.count("capture_failed"), 0u);
  // The announcement and the view request travel on two connections: ask
  // again until the server introduces the two.
  bool introduced = false;
  for (int attempt = 0; attempt < 20 && !introduced; ++attempt) {
    viewer_.command("view " + b);
    introduced = viewer_.wait_until([](const auto& l) { return count_in(l, "introduced") > 0; },
                                    std::chrono::seconds(10));
  }
  ASSERT_TRUE(introduced) << viewer_.output() << server_.trace_of_this_start();
  report_line event = viewer_.lines_of("introduced")[0];
  EXPECT_EQ(event[1], b);
  EXPECT_EQ(event[2], "1");
  EXPECT_EQ(event[3], "0");

  // 1. Direct frames, each the broadcaster's reference picture, one request
  //    outstanding at a time.
  ASSERT_TRUE(viewer_.wait_until([&](const auto&) { return direct_frames(viewer_).size() >= 6; }))
      << viewer_.output() << broadcaster_.output();
  {
    std::vector<report_line> shown = direct_frames(viewer_);
    std::vector<report_line> sent = broadcaster_.lines_of("sent");
    ASSERT_GE(sent.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(shown[i][1], b);
      EXPECT_EQ(shown[i][2], sent[i][3]);  // width
      EXPECT_EQ(shown[i][3], sent[i][4]);  // height
      EXPECT_EQ(shown[i][4], sent[i][5]);  // the pixels' CRC
    }
    EXPECT_EQ(shown[0][2], "1280") << "one viewer gets the largest size";
    EXPECT_EQ(viewer_.count("outstanding"), 0u);
    // The pace is the slower side's: never more frames than requests, and
    // never one camera picture twice.
    EXPECT_LE(broadcaster_.count("sent"), viewer_.count("request"));
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_NE(sent[i][5], sent[i - 1][5]) << i;
  }

  // 1b. A viewer that draws a frame every 200 ms: its requests carry its
  //     frame time (the average, close to 200) and the broadcaster serves
  //     it no faster (sends at least that less 32 ms apart on its clock).
  //     The frame time is an average that climbs towards 200 request by
  //     request, so the sends are looked at once the requests carry it.
  viewer_.command("frames 200");
  auto last_frame_ms = [](const std::vector<report_line>& l) -> uint32_t {
    for (size_t i = l.size(); i-- > 0;)
      if (!l[i].empty() && l[i][0] == "request" && l[i].size() > 3) return uint32_t(std::stoul(l[i][3]));
    return 0;
  };
  ASSERT_TRUE(viewer_.wait_until([&](const auto& l) { return last_frame_ms(l) >= 190; })) << viewer_.output();
  size_t slow_from = broadcaster_.count("sent");
  ASSERT_TRUE(broadcaster_.wait_until([&](const auto& l) { return count_in(l, "sent") >= slow_from + 6; }))
      << broadcaster_.output();
  {
    uint32_t frame_ms = uint32_t(std::stoul(viewer_.lines_of("request").back()[3]));
    EXPECT_GE(frame_ms, 190u);
    EXPECT_LE(frame_ms, 200u);
    // The first send after the climb may answer a request made before it.
    // One gap can be shortened by when a request reached the broadcaster;
    // over the sends the gaps keep the viewer's pace.
    std::vector<report_line> sent = broadcaster_.lines_of("sent");
    const size_t first = slow_from + 1, last = sent.size() - 1;
    ASSERT_GT(last, first);
    const double mean_gap = double(std::stoul(sent[last][6]) - std::stoul(sent[first][6])) / double(last - first);
    EXPECT_GE(mean_gap, 190.0 - 32.0);
  }
  viewer_.command("frames 33");

  // 2. Direct replies held back: after 10 s of the module's clock the
  //    viewer asks the server's relay and shows its pictures, at most one a
  //    second, with the caption band.
  viewer_.command("hold");
  size_t before_hold = direct_frames(viewer_).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  viewer_.command("clock 10000");
  ASSERT_TRUE(viewer_.wait_until([&](const auto&) { return relayed_pictures(viewer_).size() >= 1; }))
      << viewer_.output() << server_.trace_of_this_start();
  EXPECT_GE(viewer_.count("ask_relay"), 1u);
  EXPECT_GE(broadcaster_.count("relay_served"), 1u);
  viewer_.command("clock 1100");
  ASSERT_TRUE(viewer_.wait_until([&](const auto&) { return relayed_pictures(viewer_).size() >= 2; }))
      << viewer_.output();
  {
    std::vector<report_line> relayed = relayed_pictures(viewer_);
    for (size_t i = 0; i < relayed.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(relayed[i][6], "000000") << "the caption band is black";
      if (i > 0) {
        EXPECT_GE(std::stoul(relayed[i][5]) - std::stoul(relayed[i - 1][5]), 1000u);
      }
    }
  }
  EXPECT_LE(direct_frames(viewer_).size(), before_hold + 2) << "direct frames were held";

  // 3. Direct replies return: the frames flow again and the relay is no
  //    longer asked.
  viewer_.command("release");
  size_t after_release = direct_frames(viewer_).size();
  ASSERT_TRUE(viewer_.wait_until([&](const auto&) { return direct_frames(viewer_).size() >= after_release + 3; }))
      << viewer_.output();
  size_t asks = viewer_.count("ask_relay");
  ASSERT_TRUE(viewer_.wait_until([&](const auto&) { return direct_frames(viewer_).size() >= after_release + 8; }))
      << viewer_.output();
  EXPECT_EQ(viewer_.count("ask_relay"), asks);

  // 4. A third client connects straight to the broadcaster naming the
  //    viewer: only the empty reply, and the viewer's frames keep flowing.
  {
    std::filesystem::create_directories(folder_ / "c");
    udp_datagram_port port;
    ASSERT_EQ(port.open(peer_port(3), udp_families::ipv4_only, (127u << 24) | 4), 0);
    transport_options options;
    options.folder = (folder_ / "c").string();
    options.port = &port;
    transport stranger;
    ASSERT_EQ(stranger.init(peer_port(3), true, options), 0);
    int32_t connection = stranger.net_connect(make_ipv4_mapped(127, 0, 0, 2), peer_port(1));
    ASSERT_GE(connection, 0);
    std::vector<uint8_t> request(webcam_request_size);
    put_u32le(request.data(), REQUEST_TYPE_WEBCAM_IMAGE);
    request[webcam_request::first] = 1;
    put_u16le(&request[webcam_request::requester], uint16_t(std::stoul(a)));
    put_u32le(&request[webcam_request::scale], 1);
    put_u32le(&request[webcam_request::quality], 70);
    stranger.put_job(channel_number{7}, connection_number{uint32_t(connection)}, request);
    std::vector<uint8_t> reply;
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
      connection_number from{};
      if (stranger.get_job(channel_number{7}, from, reply, 50) != job_received) reply.clear();
    }
    ASSERT_EQ(reply.size(), webcam_reply_header_size);
    EXPECT_EQ(get_u32le(reply.data()), REPLY_TYPE_WEBCAM_IMAGE);
    EXPECT_EQ(reply[webcam_reply::first], 1);
    EXPECT_EQ(get_u32le(&reply[webcam_reply::scale]), 0u);
    size_t flowing = direct_frames(viewer_).size();
    ASSERT_TRUE(viewer_.wait_until([&](const auto&) { return direct_frames(viewer_).size() >= flowing + 3; }))
        << viewer_.output();
  }

  // 5. The view stops: both ends close the direct connection.
  viewer_.command("unview " + b);
  EXPECT_TRUE(viewer_.wait_until([](const auto& l) { return count_in(l, "disconnect") > 0; })) << viewer_.output();
  EXPECT_TRUE(broadcaster_.wait_until([](const auto& l) { return count_in(l, "disconnect") > 0; }))
      << broadcaster_.output();
  EXPECT_EQ(viewer_.count("outstanding"), 0u);
}

}  // namespace
}  // namespace tavrin

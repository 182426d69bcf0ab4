// tests/media/media_fixture.h: the media player's tests in a temporary
// folder: clips made once by the ffmpeg tool from its test sources, served
// by Python's http.server on 127.0.0.1 (started and ended by PID), SDL's
// disk audio driver writing what is played into the folder, jobs built by
// hand and waits for the player's states with the ceiling of minutes.
#pragma once
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "media/ffmpeg_entries.h"
#include "media/media_client.h"
#include "platform/audio.h"
#include "tests/support/wait_ceiling.h"
#include "transport/job_types.h"

namespace tavrin::test {

// Gives the media tests their clips, server, jobs and waits. A suite first makes the clips, and
// the HTTP server starts when a test first asks for a clip's URL. play and act build job bytes and
// hand them straight to the event handlers; the player's own thread does the work, so tests then
// poll its state through wait_until or reaches. Preferences, server and folder name are
// function-local statics shared by the whole process: SetUp resets the preferences, and the
// suite's end stops the server and removes the folder.
inline std::filesystem::path media_folder() {
  static const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("tavrin_media_" + std::to_string(::getpid()));
  return folder;
}

inline int run_command(const std::string& command) { return std::system(command.c_str()); }

// The clips, made once per build by the first test process that needs
// them: into a folder of its own, then renamed into place.
inline std::filesystem::path clip_folder() { return std::filesystem::path(TAVRIN_BINARY_DIR) / "media_clips"; }

inline void make_clips_in(const std::filesystem::path& f) {
  const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
  const std::string bars = "-f lavfi -i smptebars=size=320x240:rate=30:duration=3 ";
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 ";
  ASSERT_EQ(run_command(ff + bars + tone + "-c:v libvpx -b:v 1M -c:a libvorbis -shortest " + (f / "clip.webm").string()), 0);
  ASSERT_EQ(run_command(ff + bars + tone + "-c:v mpeg4 -q:v 2 -c:a aac -shortest -movflags +faststart " +
                        (f / "clip.mp4").string()),
            0);
  ASSERT_EQ(run_command(ff + tone + "-c:a libmp3lame " + (f / "tone.mp3").string()), 0);
  ASSERT_EQ(run_command(ff + "-f lavfi -i smptebars=size=1280x720:rate=30:duration=2 -c:v mpeg4 -q:v 2 "
                             "-movflags +faststart " + (f / "wide.mp4").string()),
            0);
  // The clips' first pictures as the ffmpeg tool decodes them.
  ASSERT_EQ(run_command(ff + "-i " + (f / "clip.mp4").string() + " -frames:v 1 -f rawvideo -pix_fmt rgba " +
                        (f / "clip.rgba").string()),
            0);
  ASSERT_EQ(run_command(ff + "-i " + (f / "wide.mp4").string() + " -frames:v 1 -f rawvideo -pix_fmt rgba " +
                        (f / "wide.rgba").string()),
            0);
  // Written last, once every ffmpeg call has passed its ASSERT, so make_clips can take this file
  // as the mark of a complete set. Its single entry names a local file, which a playlist fetched
  // over HTTP must not be able to open.
  std::ofstream playlist(f / "list.m3u8");
  playlist << "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n";
}

inline void make_clips() {
  std::filesystem::remove_all(media_folder());
  std::filesystem::create_directories(media_folder());
  if (std::filesystem::exists(clip_folder() / "list.m3u8")) return;
  // The PID in the name keeps test processes running at the same time from writing into each
  // other's folder.
  const std::filesystem::path own = clip_folder().string() + "." + std::to_string(::getpid());
  std::filesystem::remove_all(own);
  std::filesystem::create_directories(own);
  make_clips_in(own);
  std::error_code ignored;
  // If another process has put its full folder there first, the rename fails. The error is dropped
  // because that process's clips serve as well, and the next line removes this copy.
  std::filesystem::rename(own, clip_folder(), ignored);
  std::filesystem::remove_all(own, ignored);
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Python's http.server over the media folder on 127.0.0.1, one per process.
class clip_server {
 public:
  ~clip_server() { stop(); }
  uint16_t port() {
    if (pid_ <= 0) start();
    return port_;
  }
  // Clearing pid_ makes a second call, such as the destructor's after the suite's end, do nothing,
  // and makes the next port() start a new server. waitpid leaves no zombie behind.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  // Python is given port 0, so the system picks a free one and the number has to be read back from
  // the server's log. The -u keeps Python from holding that line in a buffer, as its output is a
  // file.
  void start() {
    const std::string log = (media_folder() / "http.log").string();
    const std::string folder = clip_folder().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // From here to exec the child is a copy of the test process. It leaves by _exit on failure,
      // so that the parent's exit handlers and buffered output don't run twice.
      FILE* out = std::freopen(log.c_str(), "w", stdout);
      if (!out || ::dup2(1, 2) < 0) ::_exit(127);
      ::execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
              folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (wait_deadline d; d.open();) {
      const std::string text = file_bytes(log);
      const size_t at = text.find(" port ");
      // Waiting for the closing bracket after the number makes sure it is written whole: from
      // "port 40123 (...)" a read too early could give 401. The 6 below skips " port " with both
      // its spaces.
      if (at != std::string::npos && text.find(')', at) != std::string::npos) {
        port_ = uint16_t(std::atoi(text.c_str() + at + 6));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

inline clip_server& clips() {
  static clip_server server;
  return server;
}

inline std::string clip_url(const std::string& name) {
  return "http://127.0.0.1:" + std::to_string(clips().port()) + "/" + name;
}

// The job starts zero-filled, so a shorter URL is followed by a zero unit. One of media_url_units
// or more is cut to the field and has no terminator.
inline std::vector<uint8_t> play_job(int32_t object, const std::u16string& url) {
  std::vector<uint8_t> job(media_play_event_size, 0);
  put_u32le(job.data(), EVENT_TYPE_MEDIA_PLAY);
  put_i32le(job.data() + media_play_at::object_id, object);
  for (size_t i = 0; i < url.size() && i < media_url_units; ++i)
    put_u16le(job.data() + media_play_at::url + 2 * i, uint16_t(url[i]));
  return job;
}

// Copies each char to one UTF-16 unit, which is right for ASCII only.
inline std::u16string utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline void play(int32_t object, const std::string& url) {
  const std::vector<uint8_t> job = play_job(object, utf16(url));
  treat_event_media_play(job.data());
}

// All fields are written whatever the action; callers pass 0 for those their action doesn't use.
inline void act(uint32_t action, uint8_t pause, uint32_t mode, float value) {
  uint8_t job[media_action_event_size] = {};
  put_u32le(job, EVENT_TYPE_MEDIA_ACTION);
  put_u32le(job + media_action_at::action, action);
  job[media_action_at::pause] = pause;
  put_u32le(job + media_action_at::mode, mode);
  put_f32le(job + media_action_at::value, value);
  treat_event_media_action(job);
}

// The last call after the deadline catches a condition that came true during the final sleep.
template <class Done>
bool wait_until(Done done) {
  for (wait_deadline d; d.open();) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Having no player yet counts as not reached. It returns at once if the state already holds, and a
// state that lasts less than the 5 ms between polls can be missed, so wait for states that stay.
inline bool reaches(int32_t state) {
  return wait_until([&] {
    media_player* p = current_media_player_for_test();
    return p && p->state == state;
  });
}

// Has no null check: call it only after something has made a player.
inline media_player& player() { return *current_media_player_for_test(); }

inline uint64_t f32_bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Preferences the tests change.
struct media_preferences {
  bool streams = true;
  // In percent: 37 reaches the player as a gain of 0.37.
  uint32_t streaming_volume = 100;
};
inline media_preferences& test_preferences() {
  static media_preferences p;
  return p;
}

class MediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { make_clips(); }
  static void TearDownTestSuite() {
    // The server goes first, as its log lies in the folder removed next.
    clips().stop();
    std::filesystem::remove_all(media_folder());
  }
  void SetUp() override {
    test_preferences() = media_preferences{};
    // The hooks capture nothing and reach the preferences through the static, so a test can change
    // a preference after SetUp and the client sees it.
    media_client_hooks hooks;
    hooks.streams_on = [] { return test_preferences().streams; };
    hooks.streaming_volume = [] { return test_preferences().streaming_volume; };
    hooks.store_streaming_volume = [](uint32_t v) { test_preferences().streaming_volume = v; };
    set_media_client_hooks(hooks);
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", played_path().c_str(), 1);
    // Removes the sound of the test before, so that a size or frequency check measures this test's
    // output alone.
    std::filesystem::remove(played_path());
    open_trace((media_folder() / "tavrin.tra").string(), trace_size_limit, true, true, true);
  }
  void TearDown() override {
    // The player's thread must have ended before the audio and the trace are closed under it.
    stop_media_player();
    stop_audio_subsystem();
    process_trace().close();
    set_media_texture_calls({});
  }
  static std::string played_path() { return (media_folder() / "played.raw").string(); }
};

// A TCP port on 127.0.0.1 that accepts connections (the kernel completes
// them) and never answers; or, after close, one where nothing listens.
class silent_listener {
 public:
  // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
  // back. If a call fails, port_ stays 0.
  silent_listener() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(socket_, 8) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~silent_listener() { close(); }
  // May be called more than once, as the destructor does after a test's own call. port_ keeps its
  // number.
  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tavrin::test

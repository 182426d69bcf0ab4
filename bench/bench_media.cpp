// The media player's decoding beside the ffmpeg tool, in one run: the clip
// (made by the tool at start) is served over HTTP on 127.0.0.1 to the
// player, which decodes every frame to RGBA and letterboxes it into its 4:3
// canvas as the render thread does; the tool decodes the same file to raw
// RGBA into /dev/null with the same thread count (as many as the machine
// has). Times are CPU seconds of every thread of the decoding process.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "graphics/gl/video_frames.h"
#include "media/ffmpeg_entries.h"
#include "media/media_player.h"
#include "media/media_stream.h"

namespace tavrin {
namespace {

// The path is fixed on the first call, which server() makes before either fork, so a child that
// asks for it later still gets the parent's process id in the name.
std::filesystem::path bench_folder() {
  static const std::filesystem::path f =
      std::filesystem::temp_directory_path() / ("tavrin_bench_media_" + std::to_string(::getpid()));
  return f;
}
std::string clip_path() { return (bench_folder() / "clip.mp4").string(); }

// Adds user and system time. RUSAGE_SELF covers the threads of this process, ended ones included;
// RUSAGE_CHILDREN covers only children that have ended and been waited for.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The second field of statm is the resident set in pages, so the page size turns it into bytes.
// When the file cannot be read the result is 0.
double resident_mib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Owns the HTTP server's process: the destructor stops it and reaps it. The one instance is a
// static in server(), so this happens after main returns.
struct clip_server {
  pid_t pid = -1;
  uint16_t port = 0;
  ~clip_server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Makes the clip and starts the HTTP server on the first call; later calls return the running one.
// Both benchmarks call it, so either can run alone.
clip_server& server() {
  static clip_server s;
  if (s.pid > 0) return s;
  std::filesystem::create_directories(bench_folder());
  // 10 seconds at 30 frames per second give 300 frames of 1280 x 720. The faststart flag puts the
  // index ahead of the media data, so a reader can begin from the front of the file.
  const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=30:duration=10 "
                           "-c:v mpeg4 -q:v 3 -movflags +faststart " + clip_path();
  if (std::system(make.c_str()) != 0) std::abort();
  const std::string log = (bench_folder() / "http.log").string();
  const std::string folder = bench_folder().string();
  s.pid = ::fork();
  if (s.pid == 0) {
    // Both output streams go to the log, because the parent learns the port from there. Port 0
    // lets the system choose a free one, and -u keeps Python from holding the line back in a
    // buffer.
    if (!std::freopen(log.c_str(), "w", stdout) || ::dup2(1, 2) < 0) ::_exit(127);
    ::execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
            folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls every 10 ms, for about 60 seconds at most.
  for (int i = 0; i < 6000 && s.port == 0; ++i) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    const size_t at = t.find(" port ");
    // Waits for the closing bracket that follows the number, so a half-written line is not parsed.
    // " port " is 6 characters long: in "port 43211 (...)" the digits start at at + 6.
    if (at != std::string::npos && t.find(')', at) != std::string::npos) s.port = uint16_t(std::atoi(t.c_str() + at + 6));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}

// Left by the benchmarks for main, which prints the ratio only when both CPU times are above 0.
double player_cpu = 0, tool_cpu = 0, player_memory_mib = 0;

void BM_player_decodes_to_letterboxed_rgba(benchmark::State& state) {
  if (init_media_player_mf() != 1) {
    state.SkipWithError("FFmpeg's libraries do not load");
    return;
  }
  // The server is started here, ahead of the timed loop. It is a process of its own, so what it
  // spends on serving is not in RUSAGE_SELF.
  const std::string url = "http://127.0.0.1:" + std::to_string(server().port) + "/clip.mp4";
  int64_t frames = 0;
  double total = 0;
  for (auto _ : state) {
    // The span runs from before the player is constructed until the stream is closed, so opening
    // and closing count as well as decoding.
    const double before = cpu_seconds(RUSAGE_SELF);
    const double memory_before = resident_mib();
    double memory_peak = memory_before;
    media_player player;
    media_stream* stream = nullptr;
    if (open_media_stream(*media_library(), player, url, stream) != media_opened) {
      state.SkipWithError("the clip does not open");
      return;
    }
    rgba_image picture, canvas;
    while (decode_next_frame_now(player, *stream)) {
      // A decoding step need not yield a picture; only grabbed pictures are letterboxed and
      // counted.
      if (grab_video_image(player, picture)) {
        letterbox_to_4_3(picture, canvas);
        ++frames;
      }
      // Reading statm on each step would add to the measured CPU time, so memory is sampled when
      // the count is a multiple of 32: at 0, 32, 64 and so on.
      if ((frames & 31) == 0) memory_peak = std::max(memory_peak, resident_mib());
    }
    benchmark::DoNotOptimize(canvas.pixels.data());
    close_media_stream(stream);
    const double spent = cpu_seconds(RUSAGE_SELF) - before;
    total += spent;
    // CPU seconds are handed over as the manual time, so the reported time is CPU time and not
    // elapsed time.
    state.SetIterationTime(spent);
    player_memory_mib = std::max(player_memory_mib, memory_peak - memory_before);
  }
  player_cpu = total / double(state.iterations());
  state.counters["frames"] = double(frames) / double(state.iterations());
  state.counters["memory_MiB"] = player_memory_mib;
}
BENCHMARK(BM_player_decodes_to_letterboxed_rgba)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ffmpeg_tool_decodes_to_raw_rgba(benchmark::State& state) {
  server();
  double total = 0;
  for (auto _ : state) {
    // The tool's cost is the growth of the reaped children's total. The ffmpeg run that made the
    // clip is already in this first reading and cancels out; the HTTP server is still running and
    // is not in either.
    const double before = cpu_seconds(RUSAGE_CHILDREN);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string clip = clip_path();
      ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "0", "-i", clip.c_str(), "-f",
               "rawvideo", "-pix_fmt", "rgba", "-y", "/dev/null", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The child's time joins RUSAGE_CHILDREN only once it has been waited for, so the second
    // reading has to follow this call.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double spent = cpu_seconds(RUSAGE_CHILDREN) - before;
    total += spent;
    state.SetIterationTime(spent);
  }
  tool_cpu = total / double(state.iterations());
}
BENCHMARK(BM_ffmpeg_tool_decodes_to_raw_rgba)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tavrin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (tavrin::tool_cpu > 0 && tavrin::player_cpu > 0)
    std::printf("ratio player / ffmpeg tool CPU time: %.3f (target at most 1.2); player memory %.1f MiB (target at most 64)\n",
                tavrin::player_cpu / tavrin::tool_cpu, tavrin::player_memory_mib);
  benchmark::Shutdown();
  std::filesystem::remove_all(tavrin::bench_folder());
  return 0;
}

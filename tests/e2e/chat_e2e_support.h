// tests/e2e/chat_e2e_support.h: what both chat edition tests share: a free
// port of the server's range, the server's trace for a failure, pictures
// read from PNG files and cut, and waits on a changing text.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "images/image_reader.h"
#include "images/rgba_image.h"
#include "platform/system_info.h"
#include "tests/e2e/chat_client_process.h"
#include "tests/support/file_text.h"
#include "tests/support/server_process.h"

namespace tavrin::test {

// True when nobody holds the port (`type`: SOCK_DGRAM or SOCK_STREAM).
inline bool port_is_free(uint16_t port, int type) {
  int s = ::socket(AF_INET, type, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return free;
}

// A port of the server's range (13000..15999) free for UDP and for the web
// server's TCP, tried from a place chosen by the process id; 0 when none is.
inline uint16_t free_server_port() {
  const uint32_t first = 13000, count = 3000, start = (process_id() * 7 + 1500) % count;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t port = uint16_t(first + (start + i) % count);
    if (port_is_free(port, SOCK_DGRAM) && port_is_free(port, SOCK_STREAM)) return port;
  }
  return 0;
}

// The server's trace from its channel threads on (its start-up map is long).
inline std::string server_report(const server_process& server) {
  std::string trace = server.trace();
  size_t channels = trace.find("info: starting channel threads");
  return "---- server trace (from its channel threads):\n" +
         (channels == std::string::npos ? trace : trace.substr(channels));
}

// The picture of a PNG file; an empty picture when it cannot be read.
inline rgba_image png_file(const std::filesystem::path& path) {
  std::string bytes = read_text(path);
  rgba_image picture;
  if (!bytes.empty() &&
      load_image_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), picture) < 0)
    picture = {};
  return picture;
}

// The rectangle (inside the picture) as a picture of its own.
inline rgba_image cut_picture(const rgba_image& picture, int32_t left, int32_t top, uint32_t width,
                              uint32_t height) {
  rgba_image cut;
  cut.width = width;
  cut.height = height;
  cut.pixels.resize(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(&cut.pixels[size_t(y) * width * 4],
                &picture.pixels[(size_t(top + int32_t(y)) * picture.width + size_t(left)) * 4], size_t(width) * 4);
  return cut;
}

// Waits (at most the clients' ceiling) until `text()` holds `wanted`.
template <class Text>
bool wait_for_text(Text text, const std::string& wanted) {
  auto end = std::chrono::steady_clock::now() + client_trace_ceiling;
  for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    if (text().find(wanted) != std::string::npos) return true;
  return false;
}

}  // namespace tavrin::test

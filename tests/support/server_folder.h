// tests/support/server_folder.h: a folder in which a test starts the server
// as a process: its settings file (the given port, trace on) and the
// program linked in under the server's name.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrin {

inline void prepare_server_folder(const std::filesystem::path& folder, uint16_t port) {
  std::ofstream(folder / "tavrin_server.ini")
      << "[listen]\r\nport=" << port << "\r\n[settings]\r\ntrace=yes\r\n";
  std::filesystem::create_symlink(std::string(TAVRIN_BINARY_DIR) + "/tavrin",
                                  folder / "tavrin_server");
}

}  // namespace tavrin

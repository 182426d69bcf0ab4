// tests/app/client_environment.h: the environment a client process started by
// a test runs in: this process's own, without its home, language, XDG and
// TAVRIN_ variables, then a null window host, plenty of free disk (no
// low-disk box, whatever the machine has) and home and XDG folders inside
// `folder`.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

inline std::vector<std::string> client_environment(const std::filesystem::path& folder) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name == "LANG" || name.rfind("XDG_", 0) == 0 || name.rfind("TAVRIN_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("LANG=C");
  env.push_back("TAVRIN_HOST=null");
  env.push_back("TAVRIN_TEST_FREE_DISK_BYTES=1099511627776");
  env.push_back("HOME=" + (folder / "home").string());
  env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
  return env;
}

}  // namespace tavrin

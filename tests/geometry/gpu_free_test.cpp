// The math, world positions and shape records are linked into the server, so
// geometry/ (and the scene's merge code beside it) include no GPU, window or
// display header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view gpu_markers[] = {"SDL", "EGL", "epoxy", "GL/", "gl.h",
                                            "platform/gl/", "platform/window/", "vulkan"};

// The target of an #include line ("" for any other line).
std::string include_target(std::string_view line) {
  const size_t hash = line.find_first_not_of(" \t");
  if (hash == std::string_view::npos || line[hash] != '#') return "";
  const size_t word = line.find("include", hash);
  if (word == std::string_view::npos) return "";
  const size_t open = line.find_first_of("<\"", word);
  const size_t close = open == std::string_view::npos ? open : line.find_first_of(">\"", open + 1);
  return close == std::string_view::npos ? "" : std::string(line.substr(open + 1, close - open - 1));
}

bool names_gpu(const std::string& target) {
  for (std::string_view marker : gpu_markers)
    if (target.find(marker) != std::string::npos) return true;
  return false;
}

TEST(GpuFree, GeometryAndSceneIncludeNoGpuHeader) {
  EXPECT_TRUE(names_gpu(include_target("#include <SDL2/SDL.h>")));
  EXPECT_TRUE(names_gpu(include_target("  #  include \"platform/gl/gl_context.h\"")));
  EXPECT_FALSE(names_gpu(include_target("#include \"geometry/math3d.h\"")));

  int files = 0;
  for (const char* folder : {"geometry", "scene"}) {
    const fs::path root = fs::path(TAVRIN_SOURCE_DIR) / folder;
    if (!fs::exists(root)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line))
        EXPECT_FALSE(names_gpu(include_target(line))) << entry.path() << ": " << line;
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace tavrin::test

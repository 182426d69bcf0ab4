// The server's folders are layers: core/tables < core < services < world < voice.
// A file includes its own layer and the layers below it, never a higher one,
// and no server folder includes client/, gui/, app/, the client's drawing folders
// (graphics/, scene/; shared geometry is in geometry/) or the web service
// (web/), which the start-up wires to the world through hooks. The stored schema
// (server/core/tables) stands on database/ and foundation/ alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_info.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view server_layers[] = {"tables", "core", "services", "world", "voice"};
constexpr std::string_view never_included[] = {"client/", "gui/",   "app/",
                                                 "graphics/", "scene/", "web/"};
constexpr std::string_view tables_may_include[] = {"server/core/tables/", "database/", "foundation/"};

// The layer's rank, lowest first; -1 for a folder that is not a layer.
int layer_rank(std::string_view folder) {
  for (size_t i = 0; i < std::size(server_layers); ++i)
    if (server_layers[i] == folder) return int(i);
  return -1;
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  for (std::string_view prefix : prefixes)
    if (text.starts_with(prefix)) return true;
  return false;
}

// The layer of a path below server/: "tables" for the stored schema under
// core/tables/, else its first folder ("" for a file of server/ itself).
std::string server_folder_of(std::string_view path_below_server) {
  if (path_below_server.starts_with("core/tables/")) return "tables";
  size_t slash = path_below_server.find('/');
  return slash == std::string_view::npos ? "" : std::string(path_below_server.substr(0, slash));
}

// Why a file of `folder` may not include `target`; "" when it may.
std::string include_fault(const std::string& folder, const std::string& target) {
  int rank = layer_rank(folder);
  if (rank < 0) return "its folder is not a server layer";
  if (starts_with_any(target, never_included)) return "the server never includes this folder";
  if (target.starts_with("server/")) {
    std::string to = server_folder_of(std::string_view(target).substr(7));
    int to_rank = layer_rank(to);
    if (to_rank < 0) return "not a server layer";
    if (to_rank > rank) return "a higher layer";
  }
  if (rank == 0 && target.find('/') != std::string::npos &&
      !starts_with_any(target, tables_may_include))
    return "the schema includes database/ and foundation/ only";
  return "";
}

// The quoted target of an #include line; "" for any other line.
std::string quoted_include(std::string_view line) {
  auto skip_blanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with('#')) return "";
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with("include")) return "";
  line.remove_prefix(7);
  skip_blanks();
  if (!line.starts_with('"')) return "";
  line.remove_prefix(1);
  size_t end = line.find('"');
  return end == std::string_view::npos ? "" : std::string(line.substr(0, end));
}

// Every include of a server/ file under `root` that breaks the layers, as
// "file: #include \"target\" (reason)".
std::vector<std::string> find_layer_faults(const fs::path& root) {
  std::vector<std::string> faults;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / "server")) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
    std::string below = fs::relative(entry.path(), root / "server").generic_string();
    std::string folder = server_folder_of(below);
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::string target = quoted_include(line);
      if (target.empty()) continue;
      std::string reason = include_fault(folder, target);
      if (!reason.empty())
        faults.push_back("server/" + below + ": #include \"" + target + "\" (" + reason + ")");
    }
  }
  return faults;
}

TEST(ServerLayers, EachFolderIncludesOnlyTheLayersBelowIt) {
  std::vector<std::string> faults = find_layer_faults(TAVRIN_SOURCE_DIR);
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  EXPECT_TRUE(faults.empty());
}

// The check itself, on a made-up tree: one file per case.
TEST(ServerLayers, TheCheckFindsEveryKindOfUpwardInclude) {
  struct include_case {
    const char* folder;
    const char* line;
    bool fault;
  };
  const include_case cases[] = {
      {"core/tables", "#include \"server/core/tables/row_layout.h\"", false},
      {"core/tables", "#include \"database/database.h\"", false},
      {"core/tables", "#include \"foundation/bytes.h\"", false},
      {"core/tables", "#include \"server/core/sessions.h\"", true},
      {"core/tables", "#include \"transport/job_types.h\"", true},
      {"core/tables", "#include \"platform/sync.h\"", true},
      {"core", "#include \"server/core/tables/row_layout.h\"", false},
      {"core", "#include \"transport/transport.h\"", false},
      {"core", "#include <vector>", false},
      {"core", "#include \"server/services/chat_relay.h\"", true},
      {"core", "  #  include \"server/world/land.h\"", true},
      {"services", "#include \"server/core/sessions.h\"", false},
      {"services", "#include \"server/world/land.h\"", true},
      {"services", "#include \"gui/dialog.h\"", true},
      {"world", "#include \"server/services/chat_relay.h\"", false},
      {"world", "#include \"client/core/client.h\"", true},
      {"world", "#include \"app/server_start.h\"", true},
      {"world", "#include \"web/web_settings.h\"", true},
      {"world", "#include \"server/extras/x.h\"", true},
      {"world", "#include \"server/voice/voice_mix.h\"", true},
      {"voice", "#include \"server/world/relay_queries.h\"", false},
      {"extras", "#include \"foundation/bytes.h\"", true},
  };
  fs::path root = fs::temp_directory_path() /
                  ("tavrin_server_layers_" + std::to_string(process_id()));
  fs::remove_all(root);
  for (size_t i = 0; i < std::size(cases); ++i) {
    fs::create_directories(root / "server" / cases[i].folder);
    std::ofstream(root / "server" / cases[i].folder / ("f" + std::to_string(i) + ".cpp"))
        << "// case\n" << cases[i].line << "\n";
  }
  std::vector<std::string> faults = find_layer_faults(root);
  fs::remove_all(root);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string file = "server/" + std::string(cases[i].folder) + "/f" + std::to_string(i) + ".cpp:";
    bool found = false;
    for (const std::string& fault : faults) found = found || fault.starts_with(file);
    EXPECT_EQ(found, cases[i].fault) << cases[i].folder << ": " << cases[i].line;
  }
}

}  // namespace
}  // namespace tavrin

/*
 * Checks how the client starts, first by calling its argument and locale readers in this process,
 * then by running a copy of the program as a child in a folder of its own. Each child run replaces
 * the captured stdout and stderr, and the tests judge the start by these, the trace file and the
 * databases. What one run leaves in the folder is what the next run of the same test starts from.
 * This process and the child open the same inventory file, so a test closes its own handle before
 * the next run.
 */
#include "app/client_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/preferences.h"
#include "client/core/start_messages.h"
#include "database/database_slots.h"
#include "database/page_cipher.h"
#include "foundation/bytes.h"
#include "foundation/language.h"
#include "inventory/inventory_database.h"
#include "inventory/layout_parameters.h"
#include "platform/system_info.h"
#include "tests/support/wait_ceiling.h"

extern char** environ;

namespace tavrin {
namespace {

TEST(ClientStart, CommandLineArguments) {
  // The prefix is 27 bytes long, so 273 more make 300, well past the 260 bytes that the last case
  // still accepts.
  const std::string long_url = "tavrin://example.org:13000/" + std::string(273, 'p');
  ASSERT_EQ(long_url.size(), 300u);
  struct argument_case {
    std::vector<std::string> arguments;
    bool url_given;
    bool keep_placement;
  };
  // The URL and the flag are judged apart: "np" counts even after a refused URL, as in the sixth
  // case, and "NP" does not count because case matters. A URL that is too long is refused whole,
  // not cut.
  const argument_case cases[] = {
      {{"tavrin"}, false, false},
      {{"tavrin", "not a URL"}, false, false},
      {{"tavrin", "tavrin://example.org:13000/"}, true, false},
      {{"tavrin", "tavrin://example.org:13000/", "np"}, true, true},
      {{"tavrin", "tavrin://example.org:13000/", "NP"}, true, false},
      {{"tavrin", "not a URL", "np"}, false, true},
      {{"tavrin", long_url}, false, false},
      {{"tavrin", "tavrin://h/" + std::string(249, 'p')}, true, false},  // 260 bytes
  };
  for (const argument_case& c : cases) {
    std::vector<str_desc> arguments(c.arguments.begin(), c.arguments.end());
    client_start_state state;
    read_client_arguments(uint32_t(arguments.size()), arguments.data(), state);
    EXPECT_EQ(state.server_url_given, c.url_given) << c.arguments.size();
    EXPECT_EQ(state.keep_window_placement, c.keep_placement) << c.arguments.size();
    if (c.url_given) {
      // The length is bounded by server_url_size, so a URL that fills the buffer with no closing
      // zero is still read within it.
      EXPECT_EQ(std::string(state.server_url, ::strnlen(state.server_url, server_url_size)),
                c.arguments[1]);
    } else {
      // Without an accepted URL the buffer must read as an empty string, so no part of a refused
      // argument may be left in it.
      EXPECT_EQ(state.server_url[0], 0);
    }
  }
}

TEST(ClientStart, LanguageFromTheLocaleVariables) {
  struct locale_case {
    const char *all, *messages, *lang;
    uint8_t language;
  };
  // LC_ALL wins over LANG, and so does LC_MESSAGES. An empty LC_ALL counts as unset, which lets
  // "fr_CA" through in the sixth case. The language code must stand alone or end at a separator:
  // "fr" is French, while "french" falls back to English.
  const locale_case cases[] = {
      {nullptr, nullptr, "fr_FR.UTF-8", language_french},
      {nullptr, nullptr, "de_DE.UTF-8", language_german},
      {nullptr, nullptr, "C", language_english},
      {nullptr, nullptr, nullptr, language_english},
      {"de_AT", nullptr, "fr_FR", language_german},
      {"", "fr_CA", "de_DE", language_french},
      {nullptr, nullptr, "french", language_english},
      {nullptr, nullptr, "fr", language_french},
  };
  for (const locale_case& c : cases) {
    // A null removes the variable, while "" sets it to nothing, and the table needs both. All
    // three names are written for each case, so neither the machine's own locale nor the case
    // before it can decide the result.
    auto set = [](const char* name, const char* value) {
      if (value) ::setenv(name, value, 1); else ::unsetenv(name);
    };
    set("LC_ALL", c.all);
    set("LC_MESSAGES", c.messages);
    set("LANG", c.lang);
    choose_language();
    EXPECT_EQ(language_index, c.language) << (c.lang ? c.lang : "-");
  }
}

// Binary mode keeps the "\r\n" line ends that the trace checks look for. A file that cannot be
// opened gives an empty string, so a missing file shows up as a failed text check.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The client as a process: a copy of the program in a folder of its own,
// with its own home and XDG folders.
class ClientProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests open the client's databases in this process too, so the page cipher has to be in
    // place here before the first open.
    install_default_db_page_cipher();
    // The process id keeps test processes that run at the same time out of each other's folders. A
    // folder left under the same id is removed before use.
    folder_ = std::filesystem::path(testing::TempDir()) /
              ("tavrin_client_start_" + std::to_string(process_id()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "home");
    // Tracing is switched on because several tests read tavrin.tra. The temporary stream closes at
    // the end of the statement, so the file is complete before a child reads it.
    std::ofstream(folder_ / "tavrin.ini") << "[settings]\r\ntrace=yes\r\n";
    std::filesystem::copy_file(std::string(TAVRIN_BINARY_DIR) + "/tavrin", folder_ / "tavrin");
  }
  void TearDown() override {
    // A failed ASSERT leaves a test before its own close, so the inventory is closed here as well,
    // ahead of the removal of its folder.
    close_inventory_database();
    std::filesystem::remove_all(folder_);
  }

  // Builds the child's environment from this process's own, less the variables that would steer
  // the start, plus fixed values for them.
  std::vector<std::string> environment(const std::string& lang) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      // Inherited entries are dropped and not just followed by new ones, because a name that
      // stands twice is commonly looked up at its first entry. LC_ALL and LC_MESSAGES get no new
      // value, as either would override the LANG that a test passes in.
      if (name == "LC_ALL" || name == "LC_MESSAGES" || name == "LANG" || name == "HOME" ||
          name.rfind("XDG_", 0) == 0 || name == "TAVRIN_TEST_FREE_DISK_BYTES" || name == "TAVRIN_HOST")
        continue;
      env.push_back(entry);
    }
    env.push_back("LANG=" + lang);
    env.push_back("TAVRIN_HOST=null");  // messages on standard error, whatever display the machine has
    env.push_back("TAVRIN_TEST_CLOSE_AT_START=1");  // the main window closes once it opened
    env.push_back("HOME=" + (folder_ / "home").string());
    env.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    // With an empty free_bytes_ the variable is left out altogether.
    if (!free_bytes_.empty()) env.push_back("TAVRIN_TEST_FREE_DISK_BYTES=" + free_bytes_);
    return env;
  }

  // Runs the program under the name with the arguments; its exit status
  // (-1 when it did not end normally within the wait ceiling).
  int run(const std::vector<std::string>& arguments = {}, const std::string& name = "tavrin",
          const std::string& lang = "C") {
    // The copy under another name is made once and reused by later runs in the same test.
    if (name != "tavrin" && !std::filesystem::exists(folder_ / name))
      std::filesystem::copy_file(folder_ / "tavrin", folder_ / name);
    std::string path = (folder_ / name).string();
    std::string out = (folder_ / "stdout").string(), err = (folder_ / "stderr").string();
    // env and args own the bytes that envp and argv point into. Neither vector may grow or go away
    // between here and the fork, or the pointers would dangle.
    std::vector<std::string> env = environment(lang);
    std::vector<char*> argv{path.data()}, envp;
    std::vector<std::string> args = arguments;
    for (std::string& a : args) argv.push_back(a.data());
    // execve finds the end of both arrays by their null entry.
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The paths, argv and envp are built before the fork, so the child only makes plain system
    // calls until execve and does not touch the heap, which another thread might have locked at
    // that moment.
    pid_t pid = ::fork();
    if (pid == 0) {
      // O_TRUNC makes output() and errors() show the latest run only.
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Exit code 127 marks a child that never became the program. Callers expect 0, so a failed
      // redirection fails the test.
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
      if (::chdir("/") != 0) ::_exit(127);  // the program moves to its own folder
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + wait_ceiling;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG waitpid returns 0 while the child still runs, so the loop polls every 10 ms
      // until the deadline. A child ended by a signal gives -1, the same as a timeout.
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The late child has been killed and reaped by now, so it cannot hold the databases open into
    // the next run.
    return -1;
  }

  std::string output() { return read_text(folder_ / "stdout"); }
  std::string errors() { return read_text(folder_ / "stderr"); }
  std::string file(const char* name) { return (folder_ / name).string(); }
  bool reached_main_window() {
    // rfind with position 0 tests for a prefix: the line must come first in the output, and
    // anything printed before it makes this false.
    return output().rfind("The main window opened.\n", 0) == 0;
  }

  // Opens the client's inventory in this process and loads its preferences.
  void open_preferences() {
    // A failing ASSERT leaves only this helper, not the test that called it. On success the
    // inventory stays open, and the caller has to close it before the next run().
    ASSERT_EQ(open_inventory_database(file("INVENTORY.DB")), 0);
    // The global is reset first, so that a second call in the same test does not build on values
    // the first one left.
    preferences = preferences_start_values();
    load_preferences();
  }

  std::filesystem::path folder_;
  // The value is 2^40 bytes (1 TiB), held as text because it goes straight into an environment
  // entry.
  std::string free_bytes_ = "1099511627776";  // the machine's real figure must not show; tests set their own
};

TEST_F(ClientProcess, FirstStartCreatesItsFilesAndReachesTheMainWindow) {
  // The first pass starts in an empty folder and creates the files; the second, under the other
  // program name, starts on files that already exist.
  for (const char* name : {"tavrin", "tavrin_chat"}) {
    ASSERT_EQ(run({}, name), 0) << name << errors();
    EXPECT_TRUE(reached_main_window()) << name << output() << errors();
  }
  struct stat info{};
  ASSERT_EQ(::stat(file("INVENTORY.DB").c_str(), &info), 0);
  // The mask keeps the permission bits alone: 0600 lets the owner read and write and gives group
  // and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "client-cache.db"));
  ASSERT_EQ(open_inventory_database(file("INVENTORY.DB")), 0);
  for (table_handle table : inventory_tables.tables) EXPECT_GT(table, 0);
  close_inventory_database();

  std::string trace = read_text(folder_ / "tavrin.tra");
  EXPECT_NE(trace.find(std::string(83, '=') + "\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("tavrin client version 305.119 64bits\r\n"), std::string::npos);
  EXPECT_NE(trace.find("info: creating new database 'INVENTORY.DB'"), std::string::npos);
  EXPECT_NE(trace.find("info: creating new database 'client-cache.db'"), std::string::npos);

  // The data folder is the XDG_DATA_HOME from environment(), so the user's own desktop entries
  // stay untouched. tavrin_chat ran last, and its path is the one expected in the entry.
  std::string entry = read_text(folder_ / "data/applications/tavrin-url.desktop");
  EXPECT_NE(entry.find("Exec=\"" + file("tavrin_chat") + "\" %u\n"), std::string::npos) << entry;
  // xdg-mime is optional on the machine; without it only this last check is skipped.
  if (std::system("command -v xdg-mime > /dev/null") == 0) {
    // The child's folders are repeated on the command line because this process still has the
    // user's own values, and the query would otherwise answer for the user's desktop.
    std::string command = "XDG_CONFIG_HOME='" + (folder_ / "config").string() +
                          "' XDG_DATA_HOME='" + (folder_ / "data").string() + "' HOME='" +
                          (folder_ / "home").string() +
                          "' xdg-mime query default x-scheme-handler/tavrin";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char answer[128] = {};
    // One byte of the buffer is left unread, and the string is built from the count, so the
    // comparison covers the answer's closing newline.
    size_t n = std::fread(answer, 1, sizeof answer - 1, pipe);
    ::pclose(pipe);
    EXPECT_EQ(std::string(answer, n), "tavrin-url.desktop\n");
  }
}

TEST_F(ClientProcess, HeldDatabasesShowTheBlockedMessageInTheUsersLanguage) {
  // A first undisturbed run creates both databases, so that there is something to hold.
  ASSERT_EQ(run(), 0);
  const std::pair<const char*, uint8_t> languages[] = {
      {"fr_FR.UTF-8", language_french}, {"de_DE.UTF-8", language_german}, {"C", language_english}};
  for (const char* held : {"INVENTORY.DB", "client-cache.db"}) {
    db_handle holder = intern_db_open_database(file(held), true, true);
    ASSERT_GE(holder, 0) << held;
    for (auto [lang, language] : languages) {
      // A blocked start also exits with 0, so the status alone proves little. The empty stdout
      // shows that the main window did not open, and stderr must hold the message and nothing
      // else.
      EXPECT_EQ(run({}, "tavrin", lang), 0) << held << " " << lang;
      EXPECT_EQ(output(), "") << held << " " << lang;
      EXPECT_EQ(errors(), "Tavrin: " + std::string(cache_blocked_text(language)) + "\n")
          << held << " " << lang;
    }
    // The first file is released before the second is held, so each one is shown to block the
    // start by itself.
    db_close_database(holder);
  }
  // With both files free again the start succeeds: the blocked runs left nothing behind that stops
  // a later one.
  ASSERT_EQ(run(), 0);
  EXPECT_TRUE(reached_main_window());
}

TEST_F(ClientProcess, RestoredInventoryIsTakenInOrSetAside) {
  ASSERT_EQ(run(), 0);
  // A restored inventory: a copy of the current one with an extra record.
  std::filesystem::copy_file(folder_ / "INVENTORY.DB", folder_ / "restored.db");
  // This puts the copy behind the global inventory_tables, so the insert below goes into
  // restored.db and not into the current inventory. It is closed again before the rename.
  ASSERT_EQ(open_inventory_database(file("restored.db")), 0);
  uint8_t row[parameters_row::size] = {};
  // Record 7 is the marker that tells the restored inventory from the one it replaces.
  put_u32le(&row[parameters_row::nr], 7);
  row[parameters_row::data] = 42;
  ASSERT_EQ(db_insert(inventory_tables.tables[inventory_parameters], row, sizeof row), 0);
  close_inventory_database();
  // The next start looks for this name. It takes the file in as INVENTORY.DB and keeps the former
  // one as INVENTORY.DB.OLD.
  std::filesystem::rename(folder_ / "restored.db", folder_ / "INVENTORY.DB.NEW");
  ASSERT_EQ(run(), 0);
  EXPECT_TRUE(reached_main_window());
  EXPECT_FALSE(std::filesystem::exists(folder_ / "INVENTORY.DB.NEW"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "INVENTORY.DB.OLD"));
  // Looks the marker up by its number through the primary key and closes the inventory again, so a
  // run() can follow directly.
  auto has_record_7 = [&] {
    EXPECT_EQ(open_inventory_database(file("INVENTORY.DB")), 0);
    uint8_t key[parameters_row::size] = {};
    put_u32le(&key[parameters_row::nr], 7);
    int32_t rc = db_retrieve(inventory_tables.tables[inventory_parameters], key, sizeof key,
                             search_equal, "PRIMARY");
    close_inventory_database();
    return rc == 0;
  };
  EXPECT_TRUE(has_record_7());

  // 2048 question marks are no database. The start must set them aside as .BAD and go on with the
  // inventory in place, which still has record 7 from the restore above.
  std::ofstream(folder_ / "INVENTORY.DB.NEW") << std::string(2048, '?');
  ASSERT_EQ(run(), 0);
  EXPECT_TRUE(reached_main_window());
  EXPECT_TRUE(std::filesystem::exists(folder_ / "INVENTORY.DB.NEW.BAD"));
  EXPECT_TRUE(has_record_7());
  EXPECT_NE(read_text(folder_ / "tavrin.tra").find("is damaged, kept as"), std::string::npos);
  EXPECT_NE(errors().find("Restore Inventory: The file on the key is damaged; your current inventory stays in place."),
            std::string::npos)
      << errors();
}

TEST_F(ClientProcess, AnotherComputersInventoryResetsThePreferencesOnly) {
  ASSERT_EQ(run(), 0);
  open_preferences();
  EXPECT_EQ(preference_computer_name(), computer_name_for_preferences(computer_name()));
  EXPECT_EQ(preferences[preference::initialised], 1);
  EXPECT_EQ(preferences[preference::editor_option], 1);  // no profile yet
  // A saved name that differs from this machine's makes the next start treat the inventory as
  // coming from elsewhere.
  set_preference_computer_name("another-computer");
  // 500 differs from the 32 expected after the reset, so an untouched field would be noticed.
  set_preference_u32(preference::light_count, 500);
  preferences[300] = 42;  // not a field of the reset
  save_preferences();
  uint8_t row[parameters_row::size] = {};
  // Record 7 stands for the rest of the inventory: it must survive while the preferences are
  // reset.
  put_u32le(&row[parameters_row::nr], 7);
  ASSERT_EQ(db_insert(inventory_tables.tables[inventory_parameters], row, sizeof row), 0);
  close_inventory_database();

  ASSERT_EQ(run(), 0);
  open_preferences();
  EXPECT_EQ(preference_computer_name(), computer_name_for_preferences(computer_name()));
  EXPECT_EQ(preference_u32(preference::light_count), 32u);
  EXPECT_EQ(preferences[300], 42);
  put_u32le(&row[parameters_row::nr], 7);
  EXPECT_EQ(db_retrieve(inventory_tables.tables[inventory_parameters], row, sizeof row,
                        search_equal, "PRIMARY"),
            0);
  close_inventory_database();
}

TEST_F(ClientProcess, DefragmentRequestDefragmentsBothFilesOnce) {
  ASSERT_EQ(run(), 0);
  open_preferences();
  preferences[preference::defragment_at_start] = 1;
  save_preferences();
  close_inventory_database();
  ASSERT_EQ(run(), 0);
  EXPECT_TRUE(reached_main_window());
  // The comparison is for equality, so the defragment notice has to be the only message of this
  // run.
  EXPECT_EQ(errors(), "Tavrin: " + std::string(cache_defragment_text(language_english)) + "\n");
  std::string trace = read_text(folder_ / "tavrin.tra");
  EXPECT_NE(trace.find("defrag INVENTORY.DB : 0"), std::string::npos) << trace;
  EXPECT_NE(trace.find("defrag client-cache.db : 0"), std::string::npos) << trace;
  open_preferences();
  // The start clears the request itself, which is why the run after this one prints no message.
  EXPECT_EQ(preferences[preference::defragment_at_start], 0);
  close_inventory_database();
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(errors(), "");
}

TEST_F(ClientProcess, ArgumentsDoNotStopTheStart) {
  const std::vector<std::vector<std::string>> cases = {
      {"not a URL"},
      {"tavrin://example.org:13000/", "np"},
      {"tavrin://example.org:13000/", "NP"},
      {"tavrin://example.org:13000/" + std::string(273, 'p')},
  };
  // The first pass creates the client's files and the later ones reuse them. Refused URLs, among
  // them the 300-byte one, must still lead to the main window.
  for (const std::vector<std::string>& arguments : cases) {
    EXPECT_EQ(run(arguments), 0) << arguments[0];
    EXPECT_TRUE(reached_main_window()) << arguments[0] << errors();
  }
}

TEST_F(ClientProcess, LowDiskSpaceDropsTheCacheAndGoesOn) {
  ASSERT_EQ(run(), 0);
  // An unchanged inode number shows that the file was neither deleted nor made anew; 0 stands for
  // a missing file. The opposite does not hold, as a freed number may be given out again, so the
  // second half goes by the trace.
  auto cache_inode = [&] {
    struct stat info{};
    return ::stat(file("client-cache.db").c_str(), &info) == 0 ? info.st_ino : 0;
  };
  // Enough space: the cache stays.
  free_bytes_ = std::to_string(low_disk_threshold);
  ino_t before = cache_inode();
  // Free space equal to the threshold still counts as enough; the cache is dropped only below it.
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(cache_inode(), before);
  EXPECT_EQ(errors(), "");
  // One byte less: a fresh cache and the message.
  free_bytes_ = std::to_string(low_disk_threshold - 1);
  ASSERT_EQ(run({}, "tavrin", "de_DE.UTF-8"), 0);
  EXPECT_TRUE(reached_main_window());
  EXPECT_EQ(errors(), "Problem: " + std::string(low_disk_text(language_german)) + "\n");
  std::string trace = read_text(folder_ / "tavrin.tra");
  const std::string created = "info: creating new database 'client-cache.db'";
  // The trace carries on across runs. The first creation line comes from the very first start, so
  // a second one, searched for from first + 1, shows that the cache was made again.
  size_t first = trace.find(created);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(trace.find(created, first + 1), std::string::npos) << trace;
  EXPECT_NE(trace.find("delete client-cache.db rc=0"), std::string::npos) << trace;
}

}  // namespace
}  // namespace tavrin

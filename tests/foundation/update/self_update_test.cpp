// Self-update: the three starts of an upgrade on a small program in a
// temporary folder, the signing tool, and the edge cases of the start step.
#include "foundation/update/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/crypto/executable_signature.h"
#include "foundation/trace.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "tests/foundation/crypto/test_keys.h"
#include "tests/support/file_text.h"
#include "tests/support/wait_ceiling.h"

namespace tavrin {
namespace {

void write_text(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string shell_quoted(const std::string& path) { return "'" + path + "'"; }

// Each test gets a fresh folder under /tmp with the key pair in two files and the probe's bytes in
// memory. Programs go into a subfolder with a blank in its name, so that starting them also tests
// such paths.
class self_update : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin_update_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ + "/with blank";
    ASSERT_EQ(folder_create(folder_), 0);
    const tavrin::testing::key_pair& pair = tavrin::testing::fixed_key_pair();
    uint8_t block[key_pair_block_size];
    key_pair_to_block(pair.public_part, pair.private_part, block);
    // The signing tool gets the whole pair; the running program gets just the public part, which
    // is the first public_key_size bytes of the block.
    write_text(root_ + "/key.block", std::string(reinterpret_cast<char*>(block), sizeof block));
    write_text(root_ + "/key.pub", std::string(reinterpret_cast<char*>(block), public_key_size));
    probe_ = read_text(UPDATE_PROBE_PATH);
    ASSERT_FALSE(probe_.empty());
  }
  void TearDown() override { std::system(("rm -rf " + shell_quoted(root_)).c_str()); }

  void install_program(const std::string& name, const std::string& bytes) {
    write_text(folder_ + "/" + name, bytes);
    ::chmod((folder_ + "/" + name).c_str(), 0755);
  }
  // A second version of the probe: the same code with other trailing bytes, signed.
  std::string signed_version(const std::string& tail) {
    // Kept outside the programs' folder. The tool signs the file in place, so the signed bytes are
    // read back from the same path.
    std::string path = root_ + "/version2";
    write_text(path, probe_ + tail);
    std::string sign = std::string(SIGN_TOOL_PATH) + " " + shell_quoted(path) + " " + shell_quoted(root_ + "/key.block");
    EXPECT_EQ(std::system(sign.c_str()), 0);
    return read_text(path);
  }
  int run(const std::string& command_line) {
    // The result is the raw status of system(). The tests ignore it and judge by the files left
    // behind.
    return std::system(("ASAN_OPTIONS=detect_leaks=0 " + command_line + " >/dev/null 2>&1").c_str());
  }

  std::string root_, folder_, probe_;
};

// The first start runs the old program, which installs the signed file as
// tavrin_server.NEW-VERSION.EXE and has it started. That second process waits until the old file
// is gone, saves itself under the old name and starts it. The third start waits for the suffixed
// file to go and reports upgraded=1. starts.log gets just two lines: the second process hands over
// before its line, and after a successful install control does not come back to the probe.
TEST_F(self_update, signed_upload_replaces_the_old_name_over_three_starts) {
  install_program("tavrin_server", probe_);
  std::string version2 = signed_version("second version");
  ASSERT_NE(version2, probe_ + "second version");  // the field was filled
  std::string server = folder_ + "/tavrin_server";
  run(shell_quoted(server) + " install " + shell_quoted(root_ + "/version2") + " " + shell_quoted(root_ + "/key.pub"));

  EXPECT_EQ(read_text(server), version2);
  EXPECT_FALSE(file_exists(server + ".NEW-VERSION.EXE"));
  struct stat info{};
  ASSERT_EQ(::stat(server.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_EQ(read_text(folder_ + "/starts.log"),
            "start " + server + " upgraded=0\n" +
            "start " + server + " upgraded=1\n");
  std::string trace = read_text(folder_ + "/probe.tra");
  const std::string steps[] = {
      "info: this is process " + server + "\r\n",
      "info: waiting until " + server + ".NEW-VERSION.EXE is deleted\r\n",
      "info: done\r\n",
      "info: this is process " + server + ".NEW-VERSION.EXE\r\n",
      "info: waiting until " + server + " is deleted\r\n",
      "info: saving server exec\r\n",
      "info: starting process " + server + "\r\n",
      "info: this is process " + server + "\r\n",
      "info: waiting until " + server + ".NEW-VERSION.EXE is deleted\r\n",
      "info: done\r\n",
  };
  // The steps must occur in this order, with other lines allowed between them. The first three and
  // the last three are the same text, so each search begins after the previous hit; searching from
  // 0 would find the first start twice.
  size_t at = 0;
  for (const std::string& step : steps) {
    size_t found = trace.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << "\n" << trace;
    at = found + step.size();
  }
}

TEST_F(self_update, badly_signed_executable_changes_nothing) {
  install_program("tavrin_server", probe_);
  std::string version2 = signed_version("second version");
  // One bit changed after signing is enough for a refusal. The install then returns -1, and the
  // old program goes on to log its rc line.
  version2[version2.size() - 1] ^= 1;
  write_text(root_ + "/version2", version2);
  std::string server = folder_ + "/tavrin_server";
  run(shell_quoted(server) + " install " + shell_quoted(root_ + "/version2") + " " + shell_quoted(root_ + "/key.pub"));
  EXPECT_EQ(read_text(server), probe_);
  EXPECT_FALSE(file_exists(server + ".NEW-VERSION.EXE"));
  EXPECT_EQ(read_text(folder_ + "/starts.log"), "start " + server + " upgraded=0\ninstall rc=-1\n");
}

TEST_F(self_update, start_step_edge_cases) {
  // A lower-case suffix is a new executable too: it takes the old name and runs it.
  install_program("tavrin_server", "old bytes");
  install_program("tavrin_server.new-version.exe", probe_);
  // Started directly, with no install before it. The log shows upgraded=0 here, unlike the
  // upper-case suffix in the first test.
  run(shell_quoted(folder_ + "/tavrin_server.new-version.exe"));
  EXPECT_EQ(read_text(folder_ + "/tavrin_server"), probe_);
  EXPECT_NE(read_text(folder_ + "/starts.log").find("start " + folder_ + "/tavrin_server upgraded=0\n"),
            std::string::npos);

  struct row {
    const char* path;
    bool new_version;
  };
  // At least one character must come before the suffix. Case is ignored, but the suffix must be
  // complete: ".NEW-VERSION.EX" does not count.
  const row rows[] = {
      {".NEW-VERSION.EXE", false},      // exactly 16 characters
      {"a.NEW-VERSION.EXE", true},
      {"/x/tavrin.new-version.exe", true},
      {"/x/tavrin.NEW-VERSION.EX", false},
      {"/x/tavrin", false},
  };
  for (const row& r : rows) EXPECT_EQ(is_new_version_path(r.path), r.new_version) << r.path;

  // A normal start without a waiting file returns false at once and says so.
  std::string trace_path = root_ + "/own.tra";
  open_trace(trace_path, trace_size_limit, false, false, false);
  EXPECT_FALSE(run_self_update_step(update_role::server));
  // The trace belongs to the whole process, so it is closed here instead of writing on into a
  // folder that TearDown removes.
  process_trace().close();
  std::string trace = read_text(trace_path);
  EXPECT_NE(trace.find("info: this is process "), std::string::npos);
  EXPECT_TRUE(trace.ends_with("is deleted\r\ninfo: done\r\n")) << trace;
}

TEST_F(self_update, start_process_quotes_a_path_with_a_blank) {
  EXPECT_EQ(start_command_line("/a b/c", ""), "\"/a b/c\"");
  EXPECT_EQ(start_command_line("/a b/c", "-x y"), "\"/a b/c\" -x y");
  EXPECT_EQ(start_command_line("/a/c", "-x"), "/a/c -x");
  // 4 + 1 + 700 = 705 characters are asked for, and the line is cut at longest_command_line.
  EXPECT_EQ(start_command_line("/a/c", std::string(700, 'x')).size(), longest_command_line);

  std::string script = folder_ + "/mark";
  // Written aside and renamed, so the file appears with its whole text.
  install_program("mark",
                  "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho \"$1\" > \"$d/marked.part\" && mv \"$d/marked.part\" \"$d/marked\"\n");
  EXPECT_EQ(start_process(script, "hello", true), 0);
  // The script may still be running when start_process returns, so its mark is polled for every 10
  // ms until the deadline.
  for (wait_deadline d; d.open() && !file_exists(folder_ + "/marked");) usleep(10000);
  EXPECT_EQ(read_text(folder_ + "/marked"), "hello\n");
  EXPECT_LT(start_process(folder_ + "/missing", "", false), 0);
}

// Collects what show_start_error shows.
class recording_box : public message_box_presenter {
 public:
  void show(std::string_view caption, std::string_view text) override {
    shown = std::string(caption) + "|" + std::string(text);
  }
  std::string shown;
};

TEST(start_error, message_in_three_languages) {
  recording_box box;
  // The presenter is set for the whole process and points at a local object, so it must be reset
  // before box goes out of scope.
  set_message_box_presenter(&box);
  // The code is shown as an unsigned 32-bit hex number: -2 becomes 0xfffffffe.
  show_start_error(-2, "/x/tavrin.NEW-VERSION.EXE");
  set_message_box_presenter(nullptr);
  EXPECT_EQ(box.shown,
            "Tavrin|error 0xfffffffe while starting /x/tavrin.NEW-VERSION.EXE\n\n"
            "Your antivirus has probably deleted Tavrin !");
  EXPECT_EQ(start_error_text(5, "p", message_language::french),
            "erreur 0x5 lors du d\xc3\xa9marrage de p\n\nVotre antivirus a probablement effac\xc3\xa9 Tavrin !");
  EXPECT_EQ(start_error_text(5, "p", message_language::german),
            "Fehler 0x5 beim starten von p\n\nIhr Antivirus hat vermutlich Tavrin gel\xc3\xb6scht !");
}

}  // namespace
}  // namespace tavrin

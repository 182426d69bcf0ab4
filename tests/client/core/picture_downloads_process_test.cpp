// Picture downloads over the real transport: a scripted builder stores three
// pictures on a server process; a full-client process logs in, asks for them
// at priorities 0, 1 and 2 through the download queue, and lists what its
// cache holds of each: the level the builder sent, byte for byte, and every
// level below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "images/container_blob.h"
#include "platform/system_info.h"
#include "tests/images/picture_fixture.h"
#include "tests/server/world/world_wire_fixture.h"
#include "tests/support/client_inventory.h"
#include "tests/support/container_requests.h"
#include "tests/support/file_text.h"

namespace tavrin {
namespace {

constexpr uint8_t picture_kind = 1;

// Two lowercase digits per byte, high half first: 0x0A gives 0a. The client's arguments and the
// keys looked up in its answer both use this form, so the client must print signatures in the same
// spelling.
std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// What the client reports of one picture: the highest level held, the number of levels held, and 1
// in same when the top level equals what was sent. The start value -1 matches no level in the
// table.
struct listed_picture {
  int full = -1, levels = 0, same = 0;
};

class PictureDownloadsProcess : public WorldOverTheWire {
 protected:
  // The client works on its own copy of the suite's inventory, so nothing a run writes there
  // reaches the next test.
  void SetUp() override {
    WorldOverTheWire::SetUp();
    std::filesystem::create_directories(client_folder_);
    std::filesystem::copy_file(seeded_inventory(), client_folder_ / "INVENTORY.DB");
  }

  static std::filesystem::path seeded_inventory() { return test::suite_inventory_path("picture_downloads"); }
  static void SetUpTestSuite() { test::make_suite_inventory("picture_downloads", "Bruno"); }
  static void TearDownTestSuite() { std::filesystem::remove(seeded_inventory()); }

  // Whether the server holds the container (TEST_CONTAINERS_EXIST).
  bool server_holds(uint8_t kind, const std::vector<uint8_t>& signature) {
    // The request holds its type at 0, a number at 4, the kind at 8 and the signature from 9. The
    // answer has 10 bytes, the last being 1 when the container is there.
    std::vector<uint8_t> job(9, 0);
    put_u32le(job.data(), REQUEST_TYPE_TEST_CONTAINERS_EXIST);
    put_u32le(job.data() + 4, 41);
    job[8] = kind;
    job.insert(job.end(), signature.begin(), signature.end());
    builder.send(6, job);
    // Replies of other types on this channel are passed over; an empty one ends the wait with
    // false.
    for (;;) {
      std::vector<uint8_t> reply = builder.receive(6, wait_ceiling_ms);
      if (reply.empty()) return false;
      if (get_u32le(reply.data()) != REPLY_TYPE_TEST_CONTAINERS_EXIST) continue;
      return reply.size() == 10 && reply[9] == 1;
    }
  }

  // Runs the client to its end; its lines by picture signature.
  std::map<std::string, listed_picture> run_client(const std::vector<std::vector<uint8_t>>& signatures) {
    std::string program = TAVRIN_AREA_LOADING_CLIENT, out = (client_folder_ / "client.out").string();
    std::vector<std::string> args = {program, "pictures", "tavrin://127.0.0.1:" + std::to_string(port_) + "/"};
    for (const std::vector<uint8_t>& s : signatures) args.push_back(hex_of(s));
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves through _exit, so it neither runs the test program's exit handlers nor
      // flushes output buffers copied by fork. Status 127 then fails the parent's check.
      if (::chdir(client_folder_.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) ::_exit(127);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    EXPECT_GT(pid, 0);
    // After a failed fork pid is -1, which waitpid would take to mean any child.
    if (pid > 0) {
      EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client_trace();
    std::map<std::string, listed_picture> listed;
    std::istringstream lines(read_text(client_folder_ / "client.out"));
    for (std::string word; lines >> word;) {
      if (word != "picture") continue;
      std::string signature;
      listed_picture p;
      lines >> signature >> p.full >> p.levels >> p.same;
      listed[signature] = p;
    }
    return listed;
  }

  std::string client_trace() const { return read_text(client_folder_ / "tavrin.tra"); }

  std::filesystem::path client_folder_ = folder_ / "client";
};

TEST_F(PictureDownloadsProcess, ThreePicturesAskedForAtEachPriorityArriveWithTheirLowerLevels) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(log_in(builder, *builder_account_));
  // Each side is 2 to the power of its level: 64 is level 6, and levels 6 down to 0 make the 7
  // expected below.
  struct wanted {
    uint32_t side;
    uint8_t level;
  } table[] = {{64, 6}, {32, 5}, {128, 7}};  // asked for at priority 0, 1, 2
  std::vector<std::vector<uint8_t>> signatures;
  std::ofstream sent(client_folder_ / "sent");
  for (const wanted& w : table) {
    const bytes upload = upload_blob(photo_like(w.side, w.side, w.side), 0x01, w.level, 0);
    builder.send(6, put_request(picture_kind, upload));
    signatures.push_back(signature_of(upload));
    sent << hex_of(upload) << "\n";
  }
  // Closing writes out the buffered lines before the client starts.
  sent.close();
  // The client runs only once the server holds every picture, so one missing later is not an
  // upload still under way.
  for (const std::vector<uint8_t>& s : signatures)
    ASSERT_TRUE(server_holds(picture_kind, s)) << server_.trace_of_this_start();

  std::map<std::string, listed_picture> listed = run_client(signatures);
  for (size_t i = 0; i < signatures.size(); ++i) {
    SCOPED_TRACE(i);
    // Checked before operator[] below, which would add an empty entry for a signature the client
    // did not list.
    ASSERT_EQ(listed.count(hex_of(signatures[i])), 1u) << client_trace();
    const listed_picture& p = listed[hex_of(signatures[i])];
    EXPECT_EQ(p.full, int(table[i].level)) << client_trace();
    EXPECT_EQ(p.levels, int(table[i].level) + 1) << "every level down to 0";
    EXPECT_EQ(p.same, 1) << "the top level as the builder sent it";
  }
}

}  // namespace
}  // namespace tavrin

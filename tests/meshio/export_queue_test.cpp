// The export front and its queues with a fake client around them: a cache
// held in a map, a server that records the requests, a clock the test
// moves, threads the fixture joins, and the messages and notices caught.
#include "meshio/export_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/bytes.h"
#include "foundation/language.h"
#include "geometry/math3d.h"
#include "meshio/collada_writer.h"
#include "meshio/export_front.h"
#include "meshio/export_services.h"
#include "meshio/export_textures.h"
#include "transport/job_types.h"
#include "tests/meshio/collada_check.h"
#include "tests/meshio/export_fixture.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// The cases fix the rules: a byte outside the permitted set becomes an underscore, so a two-byte
// accented letter gives two; a zero byte ends the name; at most 32 characters remain; an empty
// name becomes a lone underscore. Device names in either case get an underscore at the end, COM
// and LPT when exactly one digit follows, 0 included, so COM1x and LPTx stay as they are.
TEST(ExportNames, CleanedForEverySystem) {
  const struct {
    std::string name, cleaned;
  } cases[] = {
      {"a b.c", "a_b_c"},
      {"", "_"},
      {"aux", "aux_"},
      {"CON", "CON_"},
      {"Nul", "Nul_"},
      {"prn", "prn_"},
      {"COM", "COM"},
      {"COM1x", "COM1x"},
      {"lpt9", "lpt9_"},
      {"com0", "com0_"},
      {"LPTx", "LPTx"},
      {"caf\xc3\xa9", "caf__"},
      {"a!#$+-Z9", "a!#$+-Z9"},
      {"../up", "___up"},
      {std::string("ab\0cd", 5), "ab"},
      {std::string(40, 'x'), std::string(32, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_export_name(c.name), c.cleaned) << c.name;
}

TEST(ExportNames, MessagesInTheUsersLanguage) {
  // The language is a global shared with the other tests, so it is put back at the end. The checks
  // are EXPECT and not ASSERT, since an early return would skip that.
  const uint8_t saved = language_index;
  language_index = language_french;
  EXPECT_EQ(exported_message("chair.2"), u"export\u00e9: chair.2");
  language_index = language_german;
  EXPECT_EQ(exported_message("chair.2"), u"exportiert: chair.2");
  language_index = language_english;
  EXPECT_EQ(exported_message("chair.2"), u"exported: chair.2");
  EXPECT_EQ(containers_missing_message(), u"export: containers missing");
  language_index = saved;
}

struct cache_key {
  uint8_t kind;
  export_key key;
  // Kind is compared first, then key, so a mesh and a picture with the same key are separate
  // entries of the map.
  bool operator<(const cache_key& o) const { return std::tie(kind, key) < std::tie(o.kind, o.key); }
};

// Set-up hands the export code callbacks that work on the members below; the tests then store
// containers, queue exports and wait for the recorded events. The callbacks hold `this`, so they
// must be withdrawn before the object ends.
class ExportQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    export_services s;
    // Begin and end map to one plain mutex, so both must run on the same thread and a transaction
    // cannot be nested. find_cached takes no lock itself and counts on being called between them.
    s.begin_transaction = [this] { transaction_.lock(); };
    s.end_transaction = [this] { transaction_.unlock(); };
    s.find_cached = [this](uint8_t kind, const export_key& key) -> std::optional<std::vector<uint8_t>> {
      const auto found = cache_.find({kind, key});
      if (found == cache_.end()) return std::nullopt;
      return found->second;
    };
    s.send_request = [this](const std::vector<uint8_t>& job) {
      std::lock_guard<std::mutex> lock(events_lock_);
      requests_.push_back(job);
      events_.notify_all();
    };
    s.author = [] { return std::u16string(u"Ann"); };
    s.client_folder = [this] { return folder_.path(); };
    s.show_info_message = [this](const std::u16string& text) {
      std::lock_guard<std::mutex> lock(events_lock_);
      messages_.push_back(text);
      events_.notify_all();
    };
    s.notify_dialog = [this](int32_t dialog, int32_t value) {
      std::lock_guard<std::mutex> lock(events_lock_);
      notices_.push_back({dialog, value});
      events_.notify_all();
    };
    s.start_thread = [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(threads_lock_);
      threads_.emplace_back(std::move(work));
    };
    s.now_ms = [this] { return clock_.load(); };
    // The requested time is ignored: two real milliseconds let a loop that watches the test's
    // clock notice a change soon, without waiting out the real interval.
    s.sleep_ms = [](uint32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    set_export_services(s);
    saved_language_ = language_index;
    language_index = language_english;
  }

  void TearDown() override {
    reset_export_queues();
    for (;;) {
      // One thread at a time is moved out under the lock and joined outside it. A thread being
      // joined may itself start another, which needs threads_lock_, and a join under the lock
      // would then hang. The loop looks again after each join, so such late threads are joined
      // too.
      std::thread t;
      {
        std::lock_guard<std::mutex> lock(threads_lock_);
        if (threads_.empty()) break;
        t = std::move(threads_.back());
        threads_.pop_back();
      }
      t.join();
    }
    // This follows the last join, since a running thread could still call a callback that uses
    // this object.
    set_export_services({});
    language_index = saved_language_;
  }

  // Putting a container in the cache tells nobody; the tests announce it to a waiting job through
  // export_container_arrived. The lock is the transaction's, so this must not be called within one
  // on the same thread.
  void store(uint8_t kind, const export_key& key, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(transaction_);
    cache_[{kind, key}] = std::move(bytes);
  }

  // Waits (a ceiling of minutes) until the condition holds on the events.
  template <typename Condition>
  bool wait_for(Condition condition) {
    // The condition runs with events_lock_ held, so it can read the recorded vectors but must not
    // take that lock. A false result means the time ran out.
    std::unique_lock<std::mutex> lock(events_lock_);
    return events_.wait_for(lock, std::chrono::minutes(3), condition);
  }
  bool wait_for_notices(size_t n) {
    return wait_for([&] { return notices_.size() >= n; });
  }

  static std::vector<export_part> parts_of(const std::vector<export_key>& meshes) {
    std::vector<export_part> parts;
    for (const export_key& key : meshes) {
      export_part part;
      pack_rotation(quat{0, 0, 0, 1}, part.packed_rotation);
      part.mesh_key = key;
      parts.push_back(part);
    }
    return parts;
  }

  // The entries of a request job: kind, level and key.
  static std::vector<std::tuple<uint8_t, uint8_t, export_key>> entries_of(const std::vector<uint8_t>& job) {
    std::vector<std::tuple<uint8_t, uint8_t, export_key>> out;
    // A request has 5 leading bytes, then entries of 18: kind, level and a 16-byte key. Three
    // entries make 5 + 54 = 59 bytes, read at 5, 23 and 41; a shorter rest at the end is ignored.
    for (size_t at = 5; at + 18 <= job.size(); at += 18) {
      export_key key;
      std::memcpy(key.data(), job.data() + at + 2, 16);
      out.emplace_back(job[at], job[at + 1], key);
    }
    return out;
  }

  std::vector<std::string> folder_entries(const std::string& sub = "") {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path() + "/" + sub))
      names.push_back(entry.path().filename().string());
    // The file system gives entries in no set order, so they are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
  }

  export_folder folder_;
  std::mutex transaction_;
  std::map<cache_key, std::vector<uint8_t>> cache_;
  // Guards requests_, messages_ and notices_, which callbacks on other threads may fill; events_
  // signals each addition.
  std::mutex events_lock_;
  std::condition_variable events_;
  std::vector<std::vector<uint8_t>> requests_;
  std::vector<std::u16string> messages_;
  std::vector<std::pair<int32_t, int32_t>> notices_;
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;
  // Atomic because the test moves it while other threads may read it through now_ms.
  std::atomic<uint64_t> clock_{1000};
  uint8_t saved_language_ = 0;
};

// A cube naming two textures and a triangle sharing one of them.
struct textured_object {
  export_key cube_key = key_of(0x21), triangle_key = key_of(0x22);
  export_key red = key_of(0x44), blue = key_of(0x55);
  std::vector<uint8_t> cube, triangle;
  textured_object() {
    mesh_blob_fixture f = cube_fixture();
    f.groups[0].key = red;
    // The second group gives the cube a texture that the triangle lacks, so an export of the cube
    // alone has two pictures and one of the triangle has one.
    f.groups.push_back(triangle_group(1, 0, blue));
    cube = f.build();
    mesh_blob_fixture t = triangle_fixture({0, 0, 0}, {100000, 0, 0}, {0, 100000, 0});
    t.groups[0].key = red;
    triangle = t.build();
  }
};

std::string hex_name(const export_key& key, const char* extension) {
  char hex[32];
  format_key_hex(hex, key.data());
  return "tex_" + std::string(hex, 32) + "." + extension;
}

TEST_F(ExportQueue, ContainersInTheCacheAreWrittenWithoutARequest) {
  const textured_object o;
  store(0, o.cube_key, o.cube);
  store(0, o.triangle_key, o.triangle);
  store(1, o.red, picture_container(4, 2, 0));
  store(1, o.blue, picture_container(4, 2, 2));
  const std::vector<export_part> parts = parts_of({o.cube_key, o.triangle_key});
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(queue_mesh_export("chair", parts));
  ASSERT_TRUE(wait_for([&] { return messages_.size() >= 3; }));
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"chair", "chair.2", "chair.3"}));
  const std::vector<std::string> files = {"chair.dae", "chair.glb",         "chair.mtl",
                                          "chair.obj", "chair_groups8.dae", hex_name(o.red, "jpg"),
                                          hex_name(o.blue, "png")};
  std::vector<std::string> sorted = files;
  std::sort(sorted.begin(), sorted.end());
  for (const char* sub : {"chair", "chair.2", "chair.3"}) EXPECT_EQ(folder_entries(sub), sorted) << sub;
  // Sorted, as the order in which the three jobs finish is not fixed.
  std::vector<std::u16string> sorted_messages = messages_;
  std::sort(sorted_messages.begin(), sorted_messages.end());
  EXPECT_EQ(sorted_messages, (std::vector<std::u16string>{u"exported: chair", u"exported: chair.2",
                                                          u"exported: chair.3"}));
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notices_[0], std::make_pair(7, 2000));
  export_job job = job_of({o.cube, o.triangle});
  expect_valid_collada(folder_.file("chair/chair.dae"), folder_.path(), count_written_triangles(job));
}

TEST_F(ExportQueue, MissingContainersAreAskedOnceAndTheJobGoesOnWhenTheLastArrives) {
  const textured_object o;
  store(0, o.triangle_key, o.triangle);
  // Part order sets item order: cube, triangle, cube and zero key are items 0 to 3, and the loaded
  // triangle's textures follow as 4 and 5. The cube's own textures are unknown until its mesh is
  // there.
  ASSERT_TRUE(queue_mesh_export("stool", parts_of({o.cube_key, o.triangle_key, o.cube_key, key_of(0)})));
  // The triangle's texture and the cube twice (two parts use it) are asked
  // for; the zero key is nothing to load.
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(get_u32le(requests_[0].data()), uint32_t(REQUEST_TYPE_LOAD_CONTAINERS));
  EXPECT_EQ(requests_[0][4], 13);
  EXPECT_EQ(entries_of(requests_[0]),
            (std::vector<std::tuple<uint8_t, uint8_t, export_key>>{
                {0, 255, o.cube_key}, {0, 255, o.cube_key}, {1, 255, o.red}}));
  // The triangle's texture list gives the red key and the zero key of its
  // empty slots, listed once.
  std::vector<export_item> items = first_waiting_export_items();
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[1].state, export_item_loaded);
  EXPECT_EQ(items[3].state, export_item_nothing);
  EXPECT_EQ(items[4].state, export_item_requested);
  EXPECT_EQ(items[5].key, key_of(0));
  EXPECT_EQ(items[5].state, export_item_nothing);

  // A picture without its full level does not count.
  std::vector<uint8_t> partial = picture_container(4, 2, 0);
  partial[7] = 2;
  store(1, o.red, partial);
  // The arrival makes the job look in the cache again, where the picture still lacks a level, so
  // the same key is requested once more.
  export_container_arrived(1, o.red);
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(entries_of(requests_[1]),
            (std::vector<std::tuple<uint8_t, uint8_t, export_key>>{{1, 255, o.red}}));
  store(1, o.red, picture_container(4, 2, 0));
  export_container_arrived(1, o.red);
  EXPECT_EQ(waiting_export_count(), 1u);

  // The cube brings its second texture, asked in a request of its own.
  store(0, o.cube_key, o.cube);
  // One arrival serves both parts that use the cube; its red texture is loaded by now, so the new
  // request names blue alone.
  export_container_arrived(0, o.cube_key);
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_EQ(entries_of(requests_[2]),
            (std::vector<std::tuple<uint8_t, uint8_t, export_key>>{{1, 255, o.blue}}));
  items = first_waiting_export_items();
  ASSERT_EQ(items.size(), 7u);  // the red texture and the zero key are listed once
  export_container_arrived(1, o.blue);  // not in the cache yet: asked again
  ASSERT_EQ(requests_.size(), 4u);
  store(1, o.blue, picture_container(4, 2, 2));
  export_container_arrived(1, o.blue);
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(waiting_export_count(), 0u);
  EXPECT_EQ(messages_, std::vector<std::u16string>{u"exported: stool"});
  EXPECT_EQ(folder_entries("stool").size(), 7u);
  EXPECT_EQ(requests_.size(), 4u);
}

TEST_F(ExportQueue, TwoJobsReadyCloseTogetherGoToTwoFolders) {
  const textured_object o;
  store(0, o.triangle_key, o.triangle);
  store(1, o.red, picture_container(4, 2, 0));
  ASSERT_TRUE(queue_mesh_export("lamp", parts_of({o.cube_key})));
  ASSERT_TRUE(queue_mesh_export("lamp", parts_of({o.triangle_key})));
  EXPECT_EQ(waiting_export_count(), 2u);  // the second waits behind the first
  store(0, o.cube_key, o.cube);
  store(1, o.blue, picture_container(4, 2, 2));
  // The blue picture is already in the cache when the cube arrives, so no further arrival is
  // needed: the first job is ready, and the second, complete from the start, can follow.
  export_container_arrived(0, o.cube_key);
  ASSERT_TRUE(wait_for([&] { return messages_.size() >= 2; }));
  EXPECT_EQ(folder_entries(), (std::vector<std::string>{"lamp", "lamp.2"}));
  // Either job may take the plain name, so the smaller and the larger count are compared: five
  // model files plus one picture, or plus two.
  const size_t first = folder_entries("lamp").size(), second = folder_entries("lamp.2").size();
  EXPECT_EQ(std::min(first, second), 6u);  // the triangle's object: one texture
  EXPECT_EQ(std::max(first, second), 7u);
}

TEST_F(ExportQueue, AContainerThatNeverArrivesFailsItsJobAndTheNextGoesOn) {
  const textured_object o;
  store(0, o.triangle_key, o.triangle);
  store(1, o.red, picture_container(4, 2, 0));
  ASSERT_TRUE(queue_mesh_export("ghost", parts_of({o.cube_key})));
  ASSERT_TRUE(queue_mesh_export("table", parts_of({o.triangle_key})));
  // One millisecond short of the limit both jobs must stay; the next millisecond makes the first
  // too old. The test makes no call after that second step, so it is the export code's own watch
  // that fails the job.
  clock_ += export_arrival_limit_ms - 1;
  check_export_arrivals();
  EXPECT_EQ(waiting_export_count(), 2u);
  clock_ += 1;  // the watch finds the job too old
  ASSERT_TRUE(wait_for([&] { return messages_.size() >= 2; }));
  // The failure is told before the next job's success, as the second job waits behind the first,
  // and the failed one makes no folder.
  EXPECT_EQ(messages_[0], u"export: containers missing");
  EXPECT_EQ(messages_[1], u"exported: table");
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"table"});
  ASSERT_TRUE(wait_for_notices(2));
}

TEST_F(ExportQueue, AnAllZeroMeshKeyLeavesItsPartOut) {
  const textured_object o;
  store(0, o.triangle_key, o.triangle);
  store(1, o.red, picture_container(4, 2, 0));
  // Nodes take their number from the part's place, so the second part stays mesh2 and mesh1 is
  // absent, instead of the numbers closing up.
  ASSERT_TRUE(queue_mesh_export("shelf", parts_of({key_of(0), o.triangle_key})));
  ASSERT_TRUE(wait_for_notices(1));
  std::ifstream in(folder_.file("shelf/shelf.dae"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("<node id=\"mesh1\""), std::string::npos);
  EXPECT_NE(text.str().find("<node id=\"mesh2\""), std::string::npos);
}

TEST_F(ExportQueue, AnObjectWithoutPartsIsNotQueued) {
  EXPECT_FALSE(queue_mesh_export("empty", {}));
  EXPECT_EQ(waiting_export_count(), 0u);
  EXPECT_TRUE(requests_.empty());
}

TEST_F(ExportQueue, NoFreeFolderNameWritesNothingButEndsTheExport) {
  const textured_object o;
  store(0, o.triangle_key, o.triangle);
  store(1, o.red, picture_container(4, 2, 0));
  // Every candidate name from 1 to the limit is taken in advance.
  for (int32_t n = 1; n <= export_folder_candidates; ++n)
    fs::create_directory(folder_.path() + "/" + export_folder_candidate("desk", n));
  // Queuing still succeeds, although no folder can be made; the export then gives its notice but
  // no message, and the number of folders stays the same.
  ASSERT_TRUE(queue_mesh_export("desk", parts_of({o.triangle_key})));
  ASSERT_TRUE(wait_for_notices(1));
  EXPECT_EQ(notices_[0], std::make_pair(7, 2000));
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(folder_entries().size(), size_t(export_folder_candidates));
  EXPECT_TRUE(folder_entries("desk").empty());
  EXPECT_TRUE(folder_entries("desk.999").empty());
}

}  // namespace
}  // namespace tavrin

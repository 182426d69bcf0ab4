// The land textures: the request for missing containers, the loader thread
// (a container gone gives the default texture and the loader goes back to
// idle), the install with its land layering and the loader joined at every
// reset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "scene/view/environment.h"
#include "scene/view/land_textures.h"
#include "scene/view/sky.h"
#include "scene/view/sky_clock.h"

namespace tavrin {
namespace {

std::vector<std::vector<uint8_t>> jobs;
std::vector<std::string> traces;
// The flags are atomic because the loader thread can read them through the hooks while the test
// thread sets them.
std::atomic<bool> everything_cached{true};
std::atomic<bool> containers_readable{true};
std::vector<gpu_handle> created, released;
// The clock stands still until a test adds to it. SetUp does not put it back, so time never runs
// backwards from one test to the next.
uint32_t tick = 1000;

// A signature starting with 0xAA counts as cached even while everything_cached is false, so one
// request can mix cached and missing containers.
bool is_cached(const uint8_t signature[16]) { return everything_cached.load() || signature[0] == 0xAA; }
void put_job(uint8_t channel, const uint8_t* job, uint32_t size) {
  EXPECT_EQ(channel, containers_channel);
  jobs.emplace_back(job, job + size);
}
// A 4 x 4 picture of 4 bytes a pixel, 64 bytes in all, filled with the first signature byte.
// Signature 3 therefore ends up as handle 4003.
bool read_picture(const uint8_t signature[16], rgba_image& out) {
  if (!containers_readable.load()) return false;
  out.width = out.height = 4;
  out.pixels.assign(64, signature[0]);
  return true;
}
// The 2 x 2 size keeps the default apart from a container's picture: its handle is 2007, never one
// in the 4000s.
bool default_picture(rgba_image& out) {
  out.width = out.height = 2;
  out.pixels.assign(16, 7);
  return true;
}
// The handle tells the picture: width x 1000 + first byte.
gpu_handle create_texture(const rgba_image& picture, bool srgb) {
  // A linear texture gets 100000 on top, so the default picture is 2007 as sRGB and 102007 as
  // linear. Equal pictures give equal handles, so a handle names the content and not one creation.
  const gpu_handle h = gpu_handle(picture.width * 1000 + picture.pixels[0]) + (srgb ? 0 : 100000);
  created.push_back(h);
  return h;
}
void release_texture(gpu_handle h) { released.push_back(h); }
void trace(const char* line) { traces.emplace_back(line); }
uint32_t tick_now() { return tick; }

// The set last byte keeps the signature from being all zero and shows up a copy that stops short
// of 16 bytes.
std::array<uint8_t, 16> signature(uint8_t first) {
  std::array<uint8_t, 16> s{};
  s[0] = first;
  s[15] = 0x5C;
  return s;
}

void set_world_textures(uint8_t first, uint8_t second) {
  std::array<uint8_t, world_colours_size> world = start_world_colours();
  // A first byte of 0 means no signature: the slot stays as start_world_colours() has it.
  if (first) std::memcpy(world.data() + world_colours_at::land_texture_1, signature(first).data(), 16);
  if (second) std::memcpy(world.data() + world_colours_at::land_texture_2, signature(second).data(), 16);
  set_world_colours(world.data());
}

// A domain with its own land textures (each write counts as a change).
void enter_domain_with_textures(uint8_t first, uint8_t second) {
  uint8_t domain[domain_environment_size] = {};
  const uint8_t extras[domain_extras_size] = {};
  const std::array<uint8_t, world_colours_size> world = start_world_colours();
  // The land colour block comes from the start world, so the domains made here differ from each
  // other only in their textures.
  std::memcpy(domain + domain_environment_at::land_colour, world.data() + world_colours_at::land_colour, 56);
  domain[domain_environment_at::land_flag] = 1;
  if (first) std::memcpy(domain, signature(first).data(), 16);
  if (second) std::memcpy(domain + 16, signature(second).data(), 16);
  set_domain_environment(domain, extras);
}

// The key is the two signatures back to back, first texture in bytes 0 to 15, second in 16 to 31.
// A half given as 0 stays all zero.
land_key key_of(uint8_t first, uint8_t second) {
  land_key key{};
  if (first) std::memcpy(key.data(), signature(first).data(), 16);
  if (second) std::memcpy(key.data() + 16, signature(second).data(), 16);
  return key;
}

// Frames until `key` is installed (a ceiling of minutes).
bool run_until_installed(const land_key& key) {
  // Every round sleeps at least 1 ms, so giving up takes two minutes or more. The fake tick does
  // not move meanwhile, so waiting here cannot run a transition to its end.
  for (int i = 0; i < 120000; ++i) {
    if (land_textures_now().current_key == key) return true;
    update_sky();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Linux keeps one directory entry here for each live thread of the process.
size_t thread_count() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

class LandTexturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jobs.clear();
    traces.clear();
    created.clear();
    released.clear();
    everything_cached = true;
    containers_readable = true;
    land_texture_hooks hooks;
    hooks.is_cached = is_cached;
    hooks.put_job = put_job;
    hooks.read_picture = read_picture;
    hooks.default_picture = default_picture;
    hooks.create_texture = create_texture;
    hooks.release_texture = release_texture;
    hooks.trace = trace;
    set_land_texture_hooks(hooks);
    set_sky_clock({nullptr, tick_now});
    // Reset comes last, when the hooks and the clock it may need are in place.
    reset_sky();
  }
  void TearDown() override {
    // The reset must run while the hooks are still set: it joins the loader, which reads through
    // them, and hands the textures to release_texture.
    reset_sky();
    set_land_texture_hooks({});
    set_sky_clock({});
  }
};

TEST_F(LandTexturesTest, RequestListsOnlyTheMissingContainers) {
  everything_cached = false;
  std::vector<uint8_t> signatures(48, 0);
  signatures[0] = 0xAA;                                 // cached
  std::memcpy(&signatures[16], signature(3).data(), 16);  // missing
  // The third is all zero: the program's own picture, never requested.
  EXPECT_FALSE(request_land_textures(signatures.data(), 3));
  ASSERT_EQ(jobs.size(), 1u);
  const std::vector<uint8_t>& job = jobs[0];
  // The job is a head of 5 bytes and 18 for each entry, two bytes before the 16 of the signature.
  // One missing container out of three gives 23 bytes.
  ASSERT_EQ(job.size(), 5u + 18u);
  EXPECT_EQ(get_u32le(job.data()), 6002100u);
  EXPECT_EQ(job[4], 15);
  EXPECT_EQ(job[5], 1);
  EXPECT_EQ(job[6], 255);
  EXPECT_EQ(std::memcmp(job.data() + 7, signature(3).data(), 16), 0);

  everything_cached = true;
  // With nothing missing the call answers true and the job count stays at 1.
  EXPECT_TRUE(request_land_textures(signatures.data(), 3));
  EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(LandTexturesTest, RequestHoldsAtMostNineThousandEntries) {
  everything_cached = false;
  // One signature more than fits, all of them missing and all alike. Duplicates are not merged:
  // the job holds 9000 entries, 162005 bytes, and the last one is dropped.
  std::vector<uint8_t> signatures(16 * 9001, 0x11);
  EXPECT_EQ(land_textures_request(signatures.data(), 9001).size(), 5u + 18u * 9000u);
}

TEST_F(LandTexturesTest, MissingContainerWaitsUntilItArrives) {
  everything_cached = false;
  set_world_textures(3, 0);
  update_sky();
  EXPECT_EQ(jobs.size(), 1u);
  // While a container is missing the frame only sends the request: the loader is not started and
  // the new environment does not begin its transition.
  EXPECT_EQ(land_textures_now().loader_state, land_loader_idle);
  EXPECT_FALSE(environment().transition_running);

  everything_cached = true;
  mark_environment_changed();  // what the container reply does
  ASSERT_TRUE(run_until_installed(key_of(3, 0)));
  EXPECT_EQ(land_textures_now().current.textures[0], gpu_handle(4003));
  EXPECT_EQ(land_textures_now().current.textures[1], 0u);
  EXPECT_TRUE(traces.empty());
}

TEST_F(LandTexturesTest, ContainerGoneGivesTheDefaultTextureAndIdle) {
  // The containers still count as cached, so no request holds the load back and the failure
  // happens in the loader's read.
  containers_readable = false;
  set_world_textures(3, 4);
  ASSERT_TRUE(run_until_installed(key_of(3, 4)));
  const land_textures_view v = land_textures_now();
  EXPECT_EQ(v.loader_state, land_loader_idle);
  EXPECT_EQ(v.current.textures[0], gpu_handle(2007));           // the default, sRGB
  EXPECT_EQ(v.current.textures[1], gpu_handle(100000 + 2007));  // the default, linear
  EXPECT_EQ(traces.size(), 2u);
}

TEST_F(LandTexturesTest, AllZeroKeyGivesTheDefaultFirstTextureOnly) {
  update_sky();
  EXPECT_EQ(sky_land_materials().single.colour[0], 1.0f);  // no environment yet: the default look
  mark_environment_changed();
  ASSERT_TRUE(run_until_installed(key_of(0, 0)));
  // An all-zero first signature still gets a texture, the default one, while an all-zero second
  // leaves handle 0.
  EXPECT_EQ(land_textures_now().current.textures[0], gpu_handle(2007));
  EXPECT_EQ(land_textures_now().current.textures[1], 0u);
  EXPECT_EQ(sky_land_materials().single.textures.base, gpu_handle(2007));
  EXPECT_FLOAT_EQ(sky_land_materials().single.colour[0], 160.0f / 255);
}

TEST_F(LandTexturesTest, NewKeyLayersTheOldSetAndReleasesItAtTheNextInstall) {
  enter_domain_with_textures(3, 0);
  ASSERT_TRUE(run_until_installed(key_of(3, 0)));
  EXPECT_FALSE(environment().transition_running);  // the first environment applies at once
  EXPECT_FALSE(land_textures_now().layering);

  enter_domain_with_textures(5, 0);
  ASSERT_TRUE(run_until_installed(key_of(5, 0)));
  // The tick has not moved since the install, so the transition is still at work and both sets are
  // needed.
  EXPECT_TRUE(environment().transition_running);
  land_textures_view v = land_textures_now();
  EXPECT_TRUE(v.layering);
  EXPECT_EQ(v.previous.textures[0], gpu_handle(4003));
  EXPECT_EQ(v.current.textures[0], gpu_handle(4005));
  EXPECT_TRUE(sky_land_materials().layering);
  EXPECT_EQ(sky_land_materials().first.textures.base, gpu_handle(4003));
  EXPECT_EQ(sky_land_materials().second.textures.base, gpu_handle(4005));
  EXPECT_TRUE(released.empty());

  // 5000 ticks are enough to finish the transition. That ends the layering, but the old set is
  // kept until another install replaces it.
  tick += 5000;
  update_sky();
  EXPECT_FALSE(environment().transition_running);
  EXPECT_FALSE(land_textures_now().layering);
  enter_domain_with_textures(6, 0);
  ASSERT_TRUE(run_until_installed(key_of(6, 0)));
  // Installing 4006 makes 4005 the previous set, so only 4003 may go. The reset below then
  // releases the two that are left.
  EXPECT_EQ(released, std::vector<gpu_handle>{4003});
  reset_sky();
  EXPECT_EQ(released.size(), created.size());
}

TEST_F(LandTexturesTest, LoaderJoinedAtEveryReset) {
  const size_t before = thread_count();
  for (uint8_t round = 1; round <= 10; ++round) {
    // Each round uses a fresh pair, from 1 and 21 up to 10 and 30, so the loader has new work
    // every time.
    set_world_textures(round, uint8_t(round + 20));
    update_sky();  // starts the loader
    reset_sky();   // joins it, whatever it was doing
    EXPECT_EQ(land_textures_now().loader_state, land_loader_idle);
    // Threads of other tests' engines may still be ending: never more than before.
    EXPECT_LE(thread_count(), before) << int(round);
  }
  // Cutting a load short must not leak: as many textures are released as were created, however far
  // each round got.
  EXPECT_EQ(released.size(), created.size());
}

}  // namespace
}  // namespace tavrin

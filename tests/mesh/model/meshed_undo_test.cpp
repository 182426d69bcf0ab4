/*
 * Exercises the undo history of a meshed_model: its depth limits, redo, checkpoints, trials and
 * the release of textures. Edits gather in the live image until meshed_end_operation closes them
 * as one step, and a step that changes nothing is not recorded. The last two tests compare whole
 * images, the final one against a list of deep copies that is moved back and forth together with
 * the model.
 */
#include "mesh/model/meshed_undo.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/mesh/model/meshed_test_util.h"

namespace tavrin {
namespace {

// Closes the edit at once, so one call makes one undo step; x tells the points apart.
void one_operation(meshed_model& m, int32_t x) {
  meshed_add_point(m, {x, 0, 0});
  meshed_end_operation(m);
}

// Only the 63 newest snapshots survive 70 steps, but the live model keeps its 70 points, so one
// undo gives 69.
TEST(MeshedUndo, SeventyOperationsLeaveDepthAt63) {
  meshed_model m;
  for (int i = 0; i < 70; ++i) one_operation(m, i);
  EXPECT_EQ(m.undo.depth, 63);
  meshed_undo(m);
  EXPECT_EQ(meshed_point_count(m), 69);
}

// Tests both limits at their edge: exactly at the low limit all 20 steps stay, one less keeps 8,
// and one below the very low limit keeps 4. The snapshots lost are old ones, so undo still leads
// from 20 points to 19.
TEST(MeshedUndo, LowMemoryKeepsFewerSnapshots) {
  struct row {
    uint64_t available;
    int32_t depth;
  };
  const row rows[] = {{meshed_undo_low_memory, 20}, {meshed_undo_low_memory - 1, 8}, {meshed_undo_very_low_memory - 1, 4}};
  for (const row& r : rows) {
    meshed_model m;
    m.available_memory = [&] { return r.available; };
    for (int i = 0; i < 20; ++i) one_operation(m, i);
    EXPECT_EQ(m.undo.depth, r.depth) << r.available;
    meshed_undo(m);
    EXPECT_EQ(meshed_point_count(m), 19);
  }
}

// One operation must shed several snapshots: 12 are held when memory falls, and the thirteenth
// step brings the depth straight to 8. The callback captures the variable by reference, so it
// reports the new value.
TEST(MeshedUndo, MemoryFallingLateDropsDownToTheLimit) {
  uint64_t available = UINT64_MAX;
  meshed_model m;
  m.available_memory = [&] { return available; };
  for (int i = 0; i < 12; ++i) one_operation(m, i);
  available = meshed_undo_low_memory - 1;
  one_operation(m, 12);
  EXPECT_EQ(m.undo.depth, 8);
}

// Writing x = 1 over x = 1 must leave the depth at 1, otherwise the next undo would appear to do
// nothing.
TEST(MeshedUndo, AnOperationThatChangesNothingLeavesNoStep) {
  meshed_model m;
  one_operation(m, 1);
  const int32_t depth = m.undo.depth;
  meshed_set_point(m, 0, {1, 0, 0});  // same value
  meshed_end_operation(m);
  EXPECT_EQ(m.undo.depth, depth);
  EXPECT_FALSE(meshed_can_redo(m));
}

// The point count runs 2, 1, 2, 0, 1. At that moment the second step is still available as redo;
// the new operation discards it and its point takes index 1.
TEST(MeshedUndo, UndoRedoAndAChangeAfterUndoDropsRedo) {
  meshed_model m;
  one_operation(m, 1);
  one_operation(m, 2);
  meshed_undo(m);
  EXPECT_EQ(meshed_point_count(m), 1);
  ASSERT_TRUE(meshed_can_redo(m));
  meshed_redo(m);
  EXPECT_EQ(meshed_point_count(m), 2);
  meshed_undo(m);
  meshed_undo(m);
  EXPECT_FALSE(meshed_can_undo(m));
  meshed_redo(m);
  EXPECT_EQ(meshed_point_count(m), 1);
  EXPECT_TRUE(meshed_can_redo(m));
  one_operation(m, 3);
  EXPECT_FALSE(meshed_can_redo(m));
  EXPECT_EQ(meshed_get_point(m, 1).x, 3);
}

// A checkpoint lives inside an open operation and takes up one level of depth until it is popped.
// Here x goes 1, 5, checkpoint, 9, and the pop gives 5 or keeps 9. The final undo reaches 1 both
// times, so edits before and after the checkpoint form one step.
TEST(MeshedUndo, CheckpointRevertedAndKept) {
  for (bool keep : {false, true}) {
    meshed_model m;
    one_operation(m, 1);
    meshed_set_point(m, 0, {5, 0, 0});
    meshed_push_checkpoint(m);
    const int32_t depth = m.undo.depth;
    meshed_set_point(m, 0, {9, 0, 0});
    meshed_pop_checkpoint(m, keep);
    EXPECT_EQ(m.undo.depth, depth - 1) << keep;
    EXPECT_EQ(meshed_get_point(m, 0).x, keep ? 9 : 5) << keep;
    meshed_end_operation(m);
    meshed_undo(m);
    EXPECT_EQ(meshed_get_point(m, 0).x, 1) << keep;
  }
}

// A failed trial removes its own point without an undo call. A successful one leaves its point in
// the open operation, so one undo takes it back.
TEST(MeshedUndo, TrialFailureRestoresTheModel) {
  meshed_model m;
  one_operation(m, 1);
  meshed_begin_trial(m);
  meshed_add_point(m, {2, 0, 0});
  meshed_end_trial(m, false);
  EXPECT_EQ(meshed_point_count(m), 1);
  meshed_begin_trial(m);
  meshed_add_point(m, {3, 0, 0});
  meshed_end_trial(m, true);
  meshed_end_operation(m);
  EXPECT_EQ(meshed_point_count(m), 2);
  meshed_undo(m);
  EXPECT_EQ(meshed_point_count(m), 1);
}

// A texture may be released only when no image can bring it back. After b replaces a, a snapshot
// still needs texture 1; after the undo only the redo side holds texture 2, so dropping redo
// releases it. The reset then yields 1 alone, because take_all has already handed out 2.
TEST(MeshedUndo, ReplacedTextureHeldBySnapshotIsReleasedOnlyWithIt) {
  meshed_model m;
  meshed_add_material(m);
  m.load_texture = [&](const meshed_texture_key& key, int, meshed_texture& out) {
    // The first key element becomes the GPU id, so keys a and b make textures 1 and 2.
    out = meshed_make_texture(m, key[0]);
    return 0;
  };
  meshed_texture_key a{}, b{};
  a.fill(1);
  b.fill(2);
  meshed_set_texture_key(m, a, 0, true);
  meshed_end_operation(m);
  meshed_set_texture_key(m, b, 0, true);
  meshed_end_operation(m);
  EXPECT_TRUE(m.texture_releases->take_all().empty()) << "the snapshot still holds texture 1";
  meshed_undo(m);
  EXPECT_EQ(m.live.materials[0].textures[0]->gpu_id(), 1u);
  meshed_undo_drop_redo(m);
  EXPECT_EQ(m.texture_releases->take_all(), (std::vector<uint64_t>{2}));
  meshed_texture_key missing{};
  missing.fill(9);
  m.load_texture = [](const meshed_texture_key&, int, meshed_texture&) { return -1; };
  EXPECT_EQ(meshed_set_texture_key(m, missing, 0, true), -1);
  EXPECT_EQ(m.live.materials[0].texture_keys[0], a) << "a texture that cannot be made changes nothing";
  EXPECT_EQ(meshed_set_texture_key(m, missing, 3, true), 0) << "slot 3 has no GPU texture";
  meshed_reset(m);
  EXPECT_EQ(m.texture_releases->take_all(), (std::vector<uint64_t>{1}));
}

TEST(MeshedUndo, ChangesInLargeModelsAreUndoneChunkByChunk) {
  meshed_model m;
  add_test_points(m, 10000);
  for (uint32_t i = 0; i + 2 < 10000; i += 2) add_test_polygon(m, {i, i + 1, i + 2});
  const meshed_model_image before = m.live;
  meshed_set_point(m, 9000, {1, 1, 1});
  meshed_set_corner_point(m, 4500, 0, 1, 3);
  std::vector<uint8_t> points(10000, 0), polygons(5000, 0);
  polygons[10] = 1;
  meshed_delete_marked(m, points, polygons, nullptr, nullptr);
  meshed_end_operation(m);
  // Polygon k spans points 2k to 2k + 2 and the last index is 4998. Deleting polygon 10 moves that
  // last polygon into its place, hence 9996 to 9998.
  EXPECT_EQ(points_of(m, 10), (std::vector<uint32_t>{9996, 9997, 9998}));
  meshed_undo(m);
  EXPECT_TRUE(meshed_images_equal(before, m.live));
  EXPECT_EQ(points_of(m, 4500), (std::vector<uint32_t>{9000, 9001, 9002}));
  EXPECT_EQ(meshed_get_point(m, 9000).x, 900000);
}

// A plain deep copy of an image, for the reference model.
meshed_model_image deep_copy(const meshed_model_image& image) {
  meshed_model_image copy = image;
  copy.positions.assign(image.positions.to_vector());
  copy.skins.assign(image.skins.to_vector());
  copy.seams.assign(image.seams.to_vector());
  copy.materials.assign(image.materials.to_vector());
  std::vector<meshed_polygon> polygons = image.polygons.to_vector();
  // A copied polygon still points to the lists of the original, so each list is rebuilt. Otherwise
  // an in-place write by the model would alter the reference as well and go unnoticed.
  for (meshed_polygon& p : polygons) {
    p.contour_sizes = make_meshed_list(*p.contour_sizes);
    p.point_numbers = make_meshed_list(*p.point_numbers);
    if (p.corner_data) p.corner_data = make_meshed_list(*p.corner_data);
  }
  copy.polygons.assign(std::move(polygons));
  for (meshed_uv_map& map : copy.uv_maps)
    if (map.pins) map.pins = make_meshed_list(*map.pins);
  return copy;
}

// Makes at most one of eight edits and leaves the operation open, so the caller can group several.
// The guards also keep pick from taking a remainder by 0.
void random_change(meshed_model& m, std::mt19937& rng) {
  const uint32_t points = m.live.point_count(), polygons = m.live.polygon_count();
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  switch (rng() % 8) {
    case 0:
      meshed_add_point(m, {int32_t(rng() % 1000), 0, 0});
      break;
    case 1:
      if (points >= 3) {
        const int32_t p = meshed_add_polygon(m);
        for (int k = 0; k < 3; ++k) meshed_set_corner_point(m, p, 0, k, pick(points));
      }
      break;
    case 2:
      if (points) meshed_set_point(m, int32_t(pick(points)), {int32_t(rng() % 1000), 1, 2});
      break;
    case 3:
      if (polygons) meshed_set_corner_data(m, int32_t(pick(polygons)), 0, 0, {float(rng() % 10), 0.5f});
      break;
    case 4:
      if (polygons && points) {
        const int32_t p = int32_t(pick(polygons));
        if (meshed_contour_size(m, p, 0) < 64) meshed_model_operation(m, p, 0, 0, pick(points), {1, 1});
      }
      break;
    case 5:
      if (polygons) {
        const int32_t p = int32_t(pick(polygons));
        // Starting from four or more corners, the removal leaves at least three.
        if (meshed_contour_size(m, p, 0) >= 4) meshed_remove_corner(m, p, 0, 1);
      }
      break;
    case 6:
      if (polygons || points) {
        std::vector<uint8_t> pm(points, 0), qm(polygons, 0);
        if (polygons) qm[pick(polygons)] = 1;
        if (points) pm[pick(points)] = 1;
        meshed_delete_marked(m, pm, qm, nullptr, nullptr);
      }
      break;
    case 7:
      if (polygons) {
        const int32_t p = int32_t(pick(polygons));
        if (meshed_polygon_contour_count(m, p) < 17) meshed_insert_contour(m, p, 1, 2 + int32_t(rng() % 3));
      }
      break;
  }
}

// The index `position` doubles as the expected undo depth, and the entries after it are the
// expected redo states. The seed is fixed, so a reported step number can be reached again.
TEST(MeshedUndo, RandomOperationsMatchADeepCopyReference) {
  meshed_model m;
  meshed_add_material(m);
  std::vector<meshed_model_image> history{deep_copy(m.live)};  // history.back() == live
  size_t position = 0;  // index of the live state in history
  std::mt19937 rng(1234);
  for (int step = 0; step < 10000; ++step) {
    const uint32_t action = rng() % 10;
    if (action == 0 && meshed_can_undo(m)) {
      meshed_undo(m);
      --position;
    } else if (action == 1 && meshed_can_redo(m)) {
      meshed_redo(m);
      ++position;
    } else {
      const int changes = 1 + int(rng() % 3);
      for (int c = 0; c < changes; ++c) random_change(m, rng);
      meshed_end_operation(m);
      // Random edits can cancel out or do nothing, so a new step is expected only if the state
      // differs. The redo tail is cut before the new state is appended.
      if (!meshed_images_equal(history[position], m.live)) {
        history.resize(position + 1);
        history.push_back(deep_copy(m.live));
        ++position;
        // The live state takes one entry without being a snapshot, so position peaks at one less
        // than meshed_undo_slots.
        if (history.size() > size_t(meshed_undo_slots)) history.erase(history.begin()), --position;
      } else {
        // An empty step at full depth still cost the oldest snapshot.
        while (position > size_t(m.undo.depth)) history.erase(history.begin()), --position;
        // Whether redo survives an empty step is read from the model, not predicted.
        if (!meshed_can_redo(m)) history.resize(position + 1);
      }
    }
    ASSERT_EQ(size_t(m.undo.depth), position) << step;
    ASSERT_EQ(meshed_can_redo(m), position + 1 < history.size()) << step;
    ASSERT_TRUE(meshed_images_equal(deep_copy(m.live), history[position])) << step;
    for (uint32_t p = 0; p < m.live.polygon_count(); ++p) ASSERT_TRUE(meshed_polygon_is_sound(m.live, p));
  }
  // Undo all the way back: every snapshot still holds what it held.
  while (meshed_can_undo(m)) {
    meshed_undo(m);
    --position;
    ASSERT_TRUE(meshed_images_equal(deep_copy(m.live), history[position]));
  }
}

}  // namespace
}  // namespace tavrin

/*
 * Supplies placeholder results for poses and a mesh editor step that only reports its name.
 */
#include "graphics/passes/schedule_stand_ins.h"

#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/pass_calls.h"

namespace tavrin {

void update_object_pose(int32_t, int32_t) {}
std::vector<float> part_skinning_matrices(int32_t count) {
  // A negative count gives an empty vector. Elements 0, 5, 10 and 15 of each matrix form its
  // diagonal, so setting them to 1 makes identities.
  std::vector<float> matrices(size_t(count > 0 ? count : 0) * 16, 0.0f);
  for (size_t i = 0; i < matrices.size(); i += 16) matrices[i] = matrices[i + 5] = matrices[i + 10] = matrices[i + 15] = 1;
  return matrices;
}
void run_mesh_editor_step() { note_pass_step("run_mesh_editor_step"); }

}  // namespace tavrin

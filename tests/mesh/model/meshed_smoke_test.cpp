/*
 * Checks that a default-constructed meshed_model reports zero points.
 */
#include <gtest/gtest.h>

#include "mesh/model/meshed_model.h"

namespace tavrin {
TEST(MeshedModel, StartsEmpty) {
  meshed_model m;
  EXPECT_EQ(meshed_point_count(m), 0);
}
}  // namespace tavrin

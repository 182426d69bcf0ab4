// The world's tests run against the server as the start-up assembles
// it: every dispatch row and hook step bound, the stand-ins of what is not
// served yet included.
#include <gtest/gtest.h>

#include "app/server_assembly.h"

namespace tavrin {
namespace {

class assembled_server : public ::testing::Environment {
 public:
  void SetUp() override { assemble_server(); }
};

[[maybe_unused]] const ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new assembled_server);

}  // namespace
}  // namespace tavrin

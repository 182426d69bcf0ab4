// tests/support/assembled_server.h: included by one source file of a test
// binary, it makes that binary's tests run against the server as the
// start-up assembles it: every dispatch row and hook step bound, the
// stand-ins of what is not served yet included.
#pragma once
#include <gtest/gtest.h>

#include "app/server_assembly.h"

namespace tavrin::test {

class assembled_server : public ::testing::Environment {
 public:
  void SetUp() override { assemble_server(); }
};

inline const ::testing::Environment* const assembled_server_registered =
    ::testing::AddGlobalTestEnvironment(new assembled_server);

}  // namespace tavrin::test

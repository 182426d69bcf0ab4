// tests/script/machine/server_builtins_fixture.h: runs scripts with the
// server's built-in bodies (and the printing say) on a fresh server
// database, and clears the sessions the test logged in.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine_test_support.h"
#include "platform/sync.h"
#include "script/machine/call_preparation.h"
#include "script/machine/script_runner.h"
#include "script/machine/server_builtins.h"
#include "script_machine_fixture.h"
#include "server/core/sessions.h"
#include "server/world/relay_records.h"

namespace tavrin::test {

inline uint16_t area_of(uint8_t x, uint8_t y) { return static_cast<uint16_t>(x | y << 8); }

class ServerBuiltinsTest : public ScriptMachineTest {
 protected:
  void TearDown() override {
    for (uint32_t s = 0; s < session_count; s++) {
      section_guard guard(session_lock());
      relay_record(s) = session_relay_record{};
      session_of(s).clear();
    }
    ScriptMachineTest::TearDown();
  }

  // Compiles `source` with the server's bodies (and the printing say) for
  // the script (object_id, item 4).
  static bool load(const std::string& source, uint32_t object_id, script::script_instance& instance,
                   bool by_owner = false) {
    std::string error;
    if (!script::testing::load_utf8_script(source, instance, &error, by_owner)) {
      ADD_FAILURE() << error;
      return false;
    }
    const script::builtin_body say = instance.builtins.bodies[script::slot_of_opcode(script::P_SAY)];
    instance.builtins = script::server_builtins();
    instance.builtins.bodies[script::slot_of_opcode(script::P_SAY)] = say;
    instance.context->object_id = object_id;
    instance.context->item_number = 4;
    return true;
  }
  // Runs the event and describes it on one line, with the error line (as
  // the object's owner started the script when `by_owner`).
  static std::string run(const std::string& source, uint32_t object_id, uint32_t event = 0,
                         const uint8_t* avatar = nullptr, bool by_owner = false) {
    script::script_instance instance;
    if (!load(source, object_id, instance, by_owner)) return "compile error";
    if (avatar) std::memcpy(instance.context->parameters, avatar, 16);
    const script::event_outcome outcome = script::run_event(instance, event);
    std::string line = script::testing::outcome_line(instance, outcome);
    // The globals' bytes are the tests' own business.
    const size_t globals = line.find("| globals");
    if (globals != std::string::npos) line.resize(globals + 9);
    if (!outcome.error_text.empty()) line += " | " + outcome.error_text;
    return line;
  }
  // Runs START and gives the global memory.
  static std::vector<uint8_t> globals_after(const std::string& source, uint32_t object_id) {
    script::script_instance instance;
    if (!load(source, object_id, instance)) return {};
    const script::event_outcome outcome = script::run_event(instance, 0);
    EXPECT_EQ(outcome.result, script::SUCCESS) << outcome.error_text;
    return instance.globals;
  }
  static std::vector<uint8_t> owned_object(uint32_t id, uint16_t area, uint16_t nr, uint8_t owner) {
    std::vector<uint8_t> row = object_record(area, nr, id);
    std::memset(row.data() + object_owner, owner, 16);
    return row;
  }
};

}  // namespace tavrin::test

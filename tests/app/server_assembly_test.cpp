/*
 * Checks how the server's dispatch table and hooks are filled from the binding functions of its
 * subsystems. The first three tests run the whole assembly on an empty table and empty hooks, then
 * compare the bound handlers and steps with the functions expected there. The death tests call
 * single binding functions in wrong combinations and expect the process to end with a message that
 * tells what was bound twice or left out. Each test builds its own table and hooks, so no binding
 * carries over.
 */
#include "app/server_assembly.h"

#include <gtest/gtest.h>

#include <set>

#include "app/not_served_yet.h"
#include "server/voice/voice_bindings.h"
#include "server/voice/voice_mix.h"
#include "server/voice/voice_requests.h"
#include "server/voice/voice_tables.h"
#include "app/session_end_steps.h"
#include "script/machine/listeners.h"
#include "script/machine/shot_events.h"
#include "script/machine/tcp_events.h"
#include "script/machine/timers.h"
#include "server/core/core_bindings.h"

namespace tavrin {
namespace {

// The two checks before the assembly show that an empty table and empty hooks are reported as
// unbound; without them the clean result afterwards could come from a check that finds nothing.
TEST(ServerAssembly, BindsEveryRowAndEveryHookOnce) {
  dispatch_table table;
  server_hooks hooks;
  EXPECT_NE(table.first_unbound_type(), 0u);
  EXPECT_NE(first_unbound_hook(hooks), nullptr);
  assemble_server(table, hooks);
  EXPECT_EQ(table.first_unbound_type(), 0u);
  EXPECT_EQ(first_unbound_hook(hooks), nullptr);
  // Exactly the rows of the not-served list get the stand-in; every other
  // row is served by its owner.
  std::set<uint32_t> not_served;
// The row list is a macro that applies its argument to each entry, so this definition turns the
// entries into inserts and ignores their handlers.
#define TAVRIN_NOT_SERVED_TYPE(type, handler) not_served.insert(type);
  TAVRIN_NOT_SERVED_ROWS(TAVRIN_NOT_SERVED_TYPE)
#undef TAVRIN_NOT_SERVED_TYPE
  for (const dispatch_row& row : table.rows()) {
    bool stand_in = table.handler_of(row).stand_in != nullptr;
    EXPECT_EQ(stand_in, not_served.count(row.type) == 1) << row.type;
  }
  // The loop would accept a login row that had been added to the not-served list, so this row is
  // checked by itself.
  EXPECT_EQ(table.handler_of(*table.find(2, REQUEST_TYPE_CLIENT_LOGIN)).stand_in, nullptr);
}

TEST(ServerAssembly, TheScriptMachineTakesTheTickStepsAndTheShots) {
  dispatch_table table;
  server_hooks hooks;
  assemble_server(table, hooks);
  EXPECT_EQ(hooks.deliver_chat_lines_to_scripts, treat_listen_lines);
  EXPECT_EQ(hooks.step_script_tcp_slots, treat_tcp_input);
  EXPECT_EQ(hooks.treat_elapsed_timers, treat_elapsed_timers);
  EXPECT_EQ(table.handler_of(*table.find(6, REQUEST_TYPE_SHOT)).fixed, treat_request_shot);
}

TEST(ServerAssembly, TheVoiceMixerTakesItsRowItsTickAndItsSessionEnd) {
  dispatch_table table;
  server_hooks hooks;
  assemble_server(table, hooks);
  EXPECT_EQ(table.handler_of(*table.find(0, REQUEST_TYPE_VOICE_DATA)).sized, treat_request_voice_data);
  EXPECT_EQ(hooks.mix_voice, mix_voice);
  bool released = false;
  // The hook holds a list of steps for several channels, so the voice step is searched by channel
  // and function, wherever it stands.
  for (const session_end_step& step : hooks.on_session_released)
    released |= step.channel == 0 && step.run == release_voice_session;
  EXPECT_TRUE(released);
}

// Each statement runs in a child process, so its objects are built inside it, and the text is
// matched against what the child writes to standard error.
TEST(ServerAssemblyDeathTest, ARowOrHookServedTwiceOrNotAtAllStopsTheStart) {
  // Two subsystems that bind the same row or step.
  EXPECT_DEATH(
      {
        dispatch_table table;
        bind_core_rows(table);
        table.bind(REQUEST_TYPE_VOICE_DATA,
                   [](uint8_t, uint32_t, uint32_t, const uint8_t*) { return 0; });
        bind_voice_rows(table);
      },
      "bound twice");
  // The empty lambda takes the mix_voice hook first, so the voice subsystem's own binding is the
  // second one.
  EXPECT_DEATH(
      {
        server_hooks hooks;
        TAVRIN_BIND_HOOK(hooks, mix_voice, [] {});
        bind_voice_hooks(hooks);
      },
      "bound twice: mix_voice");

  EXPECT_DEATH(
      {
        server_hooks hooks;
        bind_session_end_steps(hooks);
        bind_session_end_steps(hooks);
      },
      "bound twice: on_session_dropped");
  // A row that nobody serves.
  EXPECT_DEATH(
      {
        dispatch_table table;
        bind_not_served_rows(table);
        table.require_every_row_bound();
      },
      "has no handler");
  // With nothing bound, the check stops at the first hook it finds empty, so the expected name
  // depends on the order in which it goes through them.
  EXPECT_DEATH(require_every_hook_bound(server_hooks{}), "no binding: dispatch_job");
  // Every plain step bound, but no session-end lists.
  EXPECT_DEATH(
      {
        dispatch_table table;
        server_hooks hooks;
        assemble_server(table, hooks);
        hooks.on_session_released = {};
        require_every_hook_bound(hooks);
      },
      "no binding: on_session_released");
}

}  // namespace
}  // namespace tavrin
